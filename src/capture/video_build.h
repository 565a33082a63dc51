#pragma once
// The steps of a video build that need no engine: the output format, the private
// work folder, the intermediate WAV, the encoder's command line and the hidden output file.
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "capture/recorder.h"
#include "capture/sound_grid.h"

namespace recorder::video_build {

// The extension of the path's file name part with its dot and letter case, or "" when it has
// none: from the name's last dot, when some character before that dot is not a dot (so ".avi"
// and "notes" have none).
std::string file_extension(const std::string& path);

// ".avi" when file_extension is ".avi" in any letter case, else ".mp4".
std::string output_extension(const std::string& output_path);

// Even sizes for libx264 with yuv420p, which refuses odd ones; a no-op for even sizes.
inline constexpr const char* EVEN_SIZE_FILTER = "pad=ceil(iw/2)*2:ceil(ih/2)*2";

struct EncoderJob {
    std::string encoder;               // the program, as found by the lookup
    std::string silent_video;          // the intermediate video, absolute
    std::optional<std::string> audio;  // the intermediate WAV when the build has sound
    std::string out_ext;               // ".mp4" or ".avi"
    std::string output;                // absolute, so a name starting with "-" is no option
};

// The encoder's argument vector, argv[0] included.
std::vector<std::string> encoder_command(const EncoderJob& job);

// Joins the blocks end to end into a 16-bit PCM WAV at `sample_rate`, clipping out-of-range
// samples instead of letting them wrap, and adds silence at the end up to `min_frames`, so a
// sound shorter than the picture never ends the video early. Blocks whose microphone really
// delivered `source_rate` frames per second (0: `sample_rate`) are stretched to play at their true
// speed. Returns the frames of recorded sound, as written, without that silence. Throws
// std::runtime_error on any failure.
std::size_t write_wav(const std::filesystem::path& path, const AudioBlocks& blocks, int sample_rate,
                      std::size_t min_frames = 0, double source_rate = 0);

// The recorded sound a build puts under its frames, and each frame's slot in it: slot k's sound
// begins k x rate / fps sample frames after slot 0's, back to back across pauses.
struct SlotSound {
    const AudioBlocks* blocks = nullptr;
    // Sample frames per second the blocks really hold (the measured rate); 0: the output's rate.
    double rate = 0;
    // The slot of each frame name; a name not here has no sound of its own (silence).
    std::unordered_map<std::string, long long> slot_of_name;
    // Where the slots' sound is silence for want of input; none: nowhere.
    const recorder::SlotSilence* silence = nullptr;
};

// What of the sound under the frames written is silence for want of input: breaks of the
// microphone's input (how many, how long) and sound its buffer could not take in time.
struct SilenceUnder {
    std::size_t breaks = 0;
    double break_seconds = 0.0;
    double dropped_seconds = 0.0;
};

// Writes under each frame of `frames` (the names in the video's order) the sound of its own slot,
// played at `sample_rate` into a 16-bit PCM WAV, so a frame keeps its sound through any cut and
// renumbering. A slot past the recorded sound is silent; silence at the end fills up to
// `min_frames`. Returns the frames written before the recorded sound runs out (`min_frames` at
// least, when it never does). `under`, when given, gets what of it is silence for want of input.
// Throws std::runtime_error on any failure.
std::size_t write_slot_wav(const std::filesystem::path& path, const SlotSound& sound,
                           const std::vector<std::string>& frames, int sample_rate, double fps,
                           std::size_t min_frames = 0, SilenceUnder* under = nullptr);

// A private folder (mode 0700, unique name) beside the frame cache for one build's intermediate
// files; removed with its content when the object goes, whatever way the build ended. While it
// lives it holds a lock on a file inside, which the system releases when the process dies; that
// file names the folder of the build's output, where the build's part file lies.
class WorkFolder {
  public:
    // Throws std::runtime_error (std::system_error) when the folder cannot be made.
    explicit WorkFolder(const std::filesystem::path& frame_cache,
                        const std::filesystem::path& output_folder = {});
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    int lock_fd_ = -1;
};

// The longest file name `folder` takes, in bytes, as its file system tells (pathconf); NAME_MAX
// when it cannot be asked.
std::size_t name_limit(const std::string& folder);

// The first free numbered name for `base_path`: its folder, its name without one trailing
// "_" and digits, then "_1", "_2", ... and its extension as it is; the first that does not exist
// (a path that cannot be tested counts as free). The name never passes the folder's name_limit:
// the stem is cut, at a character's end, to leave room for the number.
std::string first_free_numbered(const std::string& base_path);

// The length in bytes of the name first_free_numbered would give `base_path` if no stem were ever
// cut; over name_limit, the file system cannot hold the name as chosen.
std::size_t numbered_name_bytes(const std::string& base_path);

// A hidden file in the folder of an output video, for a build to write in full before it takes
// the output's name: a build that fails or is killed never leaves a cut-off file under that name,
// nor touches a file already there. The name is short and ends in the output's container
// extension (output_extension), which the encoder reads the container from. A build elsewhere
// removes such a file as a killed build's leftover when nobody holds its lock, so the object holds
// a lock on whatever file bears the name from the moment it appears until the object goes,
// through every take; the system releases it when the process dies. The file goes with the object
// unless it was committed.
class PartFile {
  public:
    // Throws std::system_error (or std::runtime_error) when the file cannot be made.
    explicit PartFile(const std::filesystem::path& output);
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // Makes the file `from` (a finished video) this one: renamed onto the name, locked before it
    // gets there, or across file systems copied into this file; `from` is gone after. Throws
    // std::system_error.
    void take(const std::filesystem::path& from);
    // Renames the file to `to` in the same folder, replacing what is there. Throws
    // std::filesystem::filesystem_error.
    void commit(const std::filesystem::path& to);

  private:
    std::filesystem::path path_;
    int fd_ = -1;  // the file at path_, open and locked
    // Files that bore the name before a take: another process that opened one before the rename
    // must still find it locked, or it would remove the name, which is now fd_'s.
    std::vector<int> replaced_;
    bool committed_ = false;
};

// Removes the part files in `folder` that builds killed with their process left: those of this
// user whose lock nobody holds. Failures are ignored.
void remove_stale_part_files(const std::filesystem::path& folder);

// Removes the work folders beside the frame cache that builds killed with their process left:
// those of this user whose lock nobody holds (and, for a folder without a lock file, that are
// older than a minute), and first the part files those builds left in their output's folder,
// wherever it was. A folder of a build still running, here or in another process, stays.
// Failures are ignored.
void remove_stale_work_folders(const std::filesystem::path& frame_cache);

}  // namespace recorder::video_build
