#pragma once
// The capture engine: one ScreenRecorder records a rectangle of the screen into the frame cache at
// FPS frames per second, with cursor, click badge and key caption drawn in, keeps the microphone's
// blocks in memory, and builds the output video from both. It includes no Tk header.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "capture/audio_ring.h"
#include "capture/frame_cache.h"
#include "capture/sound_clock.h"
#include "capture/sound_grid.h"
#include "platform/audio_input.h"
#include "platform/key_hook.h"
#include "platform/x11_capture.h"

// A rectangle of the virtual screen in physical pixels.
struct CaptureArea {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool operator==(const CaptureArea&) const = default;
};

// One microphone entry of the main window: no id means the system's default input device.
struct MicrophoneChoice {
    std::optional<int> id;
    int channels = 1;
};

// One block of microphone input as it arrived: frames x channels 32-bit floats, interleaved.
struct AudioBlock {
    int channels = 1;
    std::vector<float> samples;
    std::size_t frames() const { return channels > 0 ? samples.size() / channels : 0; }
};

// The recorded blocks. A deque: an append never moves the blocks already held, so the cost of
// taking in more sound stays flat however long the recording runs. While a recording runs, the
// blocks as the audio thread took them from the ring the stream's callback writes (pauses
// included); once both capture threads have ended, the sound of the recording's frame slots
// (see sound_grid.h).
using AudioBlocks = std::deque<AudioBlock>;

// A value that several threads read and write whole; every access takes its own lock.
template <typename T>
class Guarded {
  public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    T get() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard<std::mutex> lock(mutex_);
        value_ = std::move(value);
    }
    // Stores the value only when the current one is empty; true when it was stored.
    template <typename U>
    bool set_if_empty(U&& value) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (value_) return false;
        value_ = std::forward<U>(value);
        return true;
    }
    Guarded& operator=(T value) {
        set(std::move(value));
        return *this;
    }

  private:
    mutable std::mutex mutex_;
    T value_{};
};

namespace recorder {

namespace video_build {
struct SlotSound;
}

// The diagnostic log "recorder.log" in the per-user data folder "Castwick" (created when missing).
std::string diagnostic_log_path();
// Appends "YYYY-mm-dd HH:MM:SS message" with CR LF line ends in one write; failures are swallowed.
void append_diagnostic_log(const std::string& msg);

// Why a recording with the microphone on has no usable sound in its video.
struct SoundLoss {
    enum class Cause {
        stream_failed,    // the microphone's stream did not open or start
        stream_stopped,   // it failed while the recording ran: the sound stops there
        no_sound,         // it ran but delivered nothing
        encoder_failed,   // the encoder ran and failed: the video was written without sound
        encoder_missing,  // no encoder: the video was written without sound
        no_microphone,    // switched on, but there was no microphone to record from
        not_kept,         // the frames are of a recording whose sound this program does not hold
        renumbered,       // another program renumbered the frames: their sound has no place
        still_recording,  // a paused recording's rebuild: its sound takes its slots at the stop
        microphone_off,   // the sound is held, but the microphone was switched off since
    };
    Cause cause = Cause::no_sound;
    std::string detail;  // one line: the audio system's or the encoder's own words, may be empty
    bool operator==(const SoundLoss&) const = default;
};

// Where the recording's sound stands for a build.
enum class SoundState {
    none,       // no recording with the microphone since the start, or its sound was dropped
    recording,  // the capture threads still take it in; the build has none yet
    laying,     // the last capture thread lays it on the frame slots
    laid,       // audio_frames holds the slots' sound (empty when none came)
};

// Why the encoder gave no video, when one was looked for.
struct EncoderFailure {
    enum class Kind {
        missing,       // none was found
        not_started,   // it could not be started; `said` holds the system's words
        signalled,     // ended by signal `number`
        exit_code,     // ended with exit code `number`
        no_output,     // ended well but left no file
        empty_output,  // ended well but left an empty file
        unplayable,    // ended well but left a file that does not play every frame
    };
    Kind kind = Kind::missing;
    int number = 0;
    std::string said;  // the last line of its error output that is not a progress line
    bool operator==(const EncoderFailure&) const = default;
};

// ==== BEGIN build section (module functions of recorder_build.cpp) ====
// What stopped a build, so that the window can say it in the user's language.
enum class BuildFailure {
    none,
    no_frames,          // no frame cache, or no frame file in it
    unreadable_frames,  // frame files, but not one of them decodes
    bad_output,         // no output path
    output_is_folder,   // a folder at the output path
    cache_busy,         // another program records into the frame cache
    disk_full,          // no space left on the disk of `folder` (the cache's or the output's)
    incomplete,         // a written video does not play all its frames, for no cause known
    output_read_only,   // the output's `folder` takes no file: read-only, or not the user's
    write_failed,       // anything else: the intermediate or the output could not be written
};
// A failed build step with its kind; what() is the technical cause.
class BuildError : public std::runtime_error {
  public:
    BuildError(BuildFailure failure_, const std::string& cause, std::string folder_ = {},
               std::string detail_ = {})
        : std::runtime_error(cause),
          failure(failure_),
          folder(std::move(folder_)),
          detail(std::move(detail_)) {}
    BuildFailure failure;
    std::string folder;  // for disk_full and output_read_only: the folder it is about
    std::string detail;  // the system's own words, when it gave any
};
// How a build ended, as its completion callback receives it.
struct BuildResult {
    std::string path;   // output_path as the build read it
    bool ok = false;    // true only when this build wrote a playable video at `path`
    std::string error;  // why it failed (empty on success)
    BuildFailure failure = BuildFailure::none;
    // Set when the microphone is on and the video lacks the recording's sound, or part of it.
    std::optional<SoundLoss> sound_lost{};
    // What else the build did less than asked, for the one box that tells it.
    std::optional<EncoderFailure> encoder_failure{};  // the video is in the fallback format
    bool mic_on = false;                              // mic_enabled as the build read it
    std::string kept{};  // the output name whose earlier file was kept; `path` went beside it
    // Seconds into the video where the recorded sound ends before the picture (-1: it does not).
    double sound_ends_at = -1.0;
    // Seconds of sound the microphone's ring could not take, silent in the video.
    double sound_lost_seconds = 0.0;
    // Times the microphone's input broke off within the recorded slots, and the seconds of them
    // that are silent in the video.
    long long sound_breaks = 0;
    double sound_break_seconds = 0.0;
    // The system's own words on a failure (an error string), for a line of its own; may be empty.
    std::string detail{};
    // The id of the recording whose frames the build read ("" for a cache that names none).
    std::string recording{};
    // The file of another recording that a rebuild left alone; `path` went beside it.
    std::string other_recording_kept{};
    std::string folder{};  // for disk_full and output_read_only: the folder it is about
};
// Called exactly once at the end of every build, on the thread that ran it.
using CompileCallback = std::function<void(const BuildResult& result)>;

// Process-creation flags for child processes: X11 has no console window to hide, so none.
int _hidden_subprocess_flags();
// ==== END build section ====

}  // namespace recorder

class ScreenRecorder {
  public:
    ScreenRecorder();
    ~ScreenRecorder();  // ends and joins every thread it started
    ScreenRecorder(const ScreenRecorder&) = delete;
    ScreenRecorder& operator=(const ScreenRecorder&) = delete;

    // ---- capture core (recorder_core.cpp) ----
    // False when the pre-flight check fails, or (with a log line, nothing changed) while a build
    // still runs. Throws std::filesystem::filesystem_error when the frame cache cannot be emptied
    // or created.
    bool start(const CaptureArea& area, std::optional<MicrophoneChoice> mic_info = std::nullopt);
    bool toggle_pause();
    void discard();
    bool _preflight_check();
    void _record_video();
    void _capture_frames();  // the video thread's loop; may throw
    // Ends the capture after a failure that left the video thread; never throws.
    void _stop_on_failure(const char* message) noexcept;
    void _record_audio(MicrophoneChoice mic_info);
    // The audio thread's failure: the sound stops, the picture goes on; never throws.
    void _audio_failed(bool opened, const char* message, const char* detail) noexcept;
    // The input stream's block: frames x channels interleaved floats (PortAudio's thread), paused
    // or not; `input_overflow`: input was lost before it; `captured`: when its first frame was
    // captured. It copies into _audio_ring and notes the capture and the arrival in _sound_clock,
    // nothing else: no allocation, no lock, no wait.
    void callback(const float* indata, unsigned long frames, int channels,
                  bool input_overflow = false, const platform::BlockCapture& captured = {});
    // Moves what waits in _audio_ring into audio_frames (the audio thread, or after it ended).
    void _drain_audio();
    // While paused, frees the held sound of the pause beyond its first and last seconds, which
    // no slot takes (the audio thread).
    void _trim_paused_sound(bool paused);
    // Each capture thread at its end; the last one lays the sound on the frame grid.
    void _capture_thread_ended() noexcept;
    // The sound's state for a build: while the capture is ending (is_recording false, the sound
    // not laid yet) it waits until the sound is laid; `recording` only while a recording runs.
    recorder::SoundState _settled_sound();
    // Replaces the sound as it came in audio_frames by the sound of the frame slots, once both
    // capture threads are done with it.
    void _fit_sound_to_grid();
    // Sets _audio_rate from _sound_clock once the stream has closed (the audio thread).
    void _take_sound_rate();
    void _log_error(const std::string& msg);

    // ---- frame overlays and key caption (recorder_overlay.cpp, recorder_keys.cpp) ----
    cv::Mat _draw_cursor_and_clicks(cv::Mat screenshot, const CaptureArea& area);
    void _draw_pressed_keys(cv::Mat& frame, const CaptureArea& area);
    std::pair<int, int> _get_cursor_info();
    void on_key_event(const platform::KeyEvent& event);
    static std::string _normalize_key_name(const std::string& name);
    static std::string _pretty_key(const std::string& name);
    std::optional<int> _vk_for_key(const std::string& name) const;
    void _prune_released_keys();
    // The caption's font file (absolute; empty: the default font), resolved at its first use in
    // a recording. Only the video thread uses it while one runs.
    std::string _caption_font_file();
    // Consistent copies of the key state, for readers outside the hook and video threads.
    std::vector<std::string> _pressed_keys_snapshot() const;
    std::pair<std::string, double> _keycast_state() const;

    // ==== BEGIN build section (stop, compile_file, _get_ffmpeg_cmd, callback type) ====
    // Owned by recorder_build.cpp. It reads the frame cache through `temp_dir`, the output
    // through output_path.get(), and audio_frames only after both capture threads are joined.
    //
    // Ends the capture threads and builds on a new thread; returns once it has started.
    void stop(recorder::CompileCallback compile_callback = nullptr);
    // Builds output_path from the frame cache and, with the microphone on, audio_frames. Never
    // throws: a failure reaches the callback as a BuildResult with ok false.
    void compile_file(recorder::CompileCallback callback = nullptr);
    // The encoder program (absolute path) when one is found and answers "-version" in 10 s.
    std::optional<std::string> _get_ffmpeg_cmd();
    // Waits for the build thread that stop started; the destructor must call it before any
    // field goes, since that build reads them.
    void _join_build();
    // Removes what builds killed with their process left: the work folders beside the frame
    // cache and the part files in the output's folder. Nothing goes while another program holds
    // the cache. For the start of the program; a build does the same itself.
    void remove_build_leftovers();
    // The build's steps; throws on a failure. Returns the file written: `out`, or beside it
    // when a silent fallback would have replaced a video already there. `encoder_loss` gives why
    // the video lacks the sound it should have had, when the encoder is to blame; `report` gets
    // what else the build did less than asked (the encoder's failure, the kept file, the sound's
    // length against the picture's).
    // `sound`: what to play under the frames, none for a silent video.
    std::string _build_video(const std::string& out,
                             std::optional<recorder::SoundLoss>& encoder_loss,
                             recorder::BuildResult& report,
                             const recorder::video_build::SlotSound* sound);
    // The build's sound step: the intermediate WAV in the work folder (on the disk of `cache`)
    // with `sound` under the frames `pictured` (in the video's order), at least as long as the
    // picture; its path, or none for a silent build. `report` gets the sound's length against
    // the picture's.
    std::optional<std::string> _write_sound(const std::filesystem::path& work,
                                            const std::filesystem::path& cache,
                                            const std::vector<std::string>& pictured,
                                            const recorder::video_build::SlotSound* sound,
                                            recorder::BuildResult& report);
    // Why the built video lacks the recording's sound, if it does; after _build_video.
    std::optional<recorder::SoundLoss> _sound_lost(std::optional<recorder::SoundLoss> encoder);
    // True when `path` holds what a build of this program wrote there from the recording
    // `recording`, unchanged since. Any thread.
    bool built_here_from(const std::string& path, const std::string& recording) const;
    // Notes the file a build wrote and the recording it holds (compile_file).
    void _remember_built(const recorder::BuildResult& result);
    struct BuiltFile {
        std::string recording;
        unsigned long long device = 0, inode = 0;
        long long modified_ns = 0;  // the file as the build left it: another write changes it
    };
    mutable std::mutex _built_mutex;
    std::map<std::string, BuiltFile> _built_files;  // by absolute path, under _built_mutex
    // The last build thread of stop; joined before the next one starts and by _join_build.
    std::jthread _build_thread;
    // Builds under way (stop's thread from its start, or a direct compile_file): start refuses to
    // empty the frame cache and the audio they read.
    std::atomic<int> _builds_running{0};
    // ==== END build section ====

    // ---- state ----
    // Written by the UI thread (start, toggle_pause, the status line reads them).
    std::atomic<double> start_time{0.0};
    std::atomic<double> pause_start_time{0.0};
    // Written by the UI thread and by the video thread (false at the 21st failed frame in a row);
    // polled by both capture threads and the audio callback.
    std::atomic<bool> is_recording{false};
    std::atomic<bool> is_paused{false};
    std::atomic<bool> mic_enabled{true};
    // The sound of the recording's frame slots 0 .. frames_recorded - 1, back to back, across
    // pauses and gaps in the microphone's input: read at _audio_rate (AUDIO_FS when 0), slot k's
    // sound begins llround(k * rate / FPS) frames in. It ends early only where the microphone's
    // sound does. Appended to only by the audio thread while it runs; replaced by the last capture
    // thread to end; replaced or read by others only while neither runs (before they start, after
    // they have been joined).
    AudioBlocks audio_frames;
    // While recording: the index among all frames the stream delivered of each block's first
    // frame in audio_frames, and the frames taken from the ring so far (audio thread).
    std::deque<unsigned long long> _audio_from;
    unsigned long long _audio_drained = 0;
    // Frames taken when the audio thread first saw the current pause (none: not paused), and the
    // first block it has not looked at for trimming since.
    unsigned long long _pause_drained = ~0ULL;
    std::size_t _trim_next = 0;
    // The id of the recording audio_frames were captured for (FrameCache::recording_id): a build
    // plays them only under that recording's frames. Set by start, emptied by discard.
    Guarded<std::string> _sound_recording;
    // Written by the stream's callback, read by the audio thread; sized by that thread before it
    // opens the stream.
    recorder::AudioRing _audio_ring;
    // Blocks the stream delivered while the recording ran, paused or not (the callback counts).
    std::atomic<unsigned long long> _audio_blocks_delivered{0};
    // The microphone's delivery against the steady clock the frame grid runs on: the callback's
    // while the stream runs, the audio thread's before it opens and after it closes.
    recorder::SoundClock _sound_clock;
    // Sample frames per second that the microphone really delivered in the recording that
    // audio_frames holds, for every build of them (a rebuild after cuts too): the build plays
    // them at that speed. 0: as recorded (unknown, or too far off to be a clock's error). Set by
    // the audio thread at its end, reset by start and discard.
    std::atomic<double> _audio_rate{0.0};
    // Set by start: this recording has an audio thread.
    std::atomic<bool> _audio_requested{false};
    // Why the current recording's sound is missing or cut short; set by the audio thread, reset
    // by start, read by the build.
    Guarded<std::optional<recorder::SoundLoss>> audio_loss;
    std::thread video_thread;
    std::thread audio_thread;
    // Set by start/_preflight_check before the video thread exists; read-only while it runs.
    std::optional<CaptureArea> capture_area;
    // Written by the UI thread (output choice), read by the build.
    Guarded<std::string> output_path;
    // Click state: the video thread's alone.
    std::optional<std::string> last_click_type;
    double click_display_until = 0;
    // Key state, shared by the hook thread, the video thread and the UI thread: every single step
    // on these three fields takes _key_lock and releases it before any outside call.
    std::vector<std::string> pressed_keys;
    const double key_display_time = 5.0;
    std::string _keycast_label;
    double _keycast_until = 0.0;
    const std::vector<std::set<std::string>> _hidden_combos;
    const std::vector<std::pair<std::string, int>> _vk_map;

    // Set by start: -1 until the first recording; then the number of frames on disk (video thread).
    std::atomic<long long> frames_recorded{-1};
    // The first capture failure of the current recording (preflight check or video thread).
    Guarded<std::optional<std::string>> video_error;

    // The frame cache folder: config::TEMP_DIR. Tests point it elsewhere before start; every
    // reader and writer of the cache (the build included) goes through this field and the
    // cache's owner at it.
    std::string temp_dir;
    FrameCache& frame_cache() const { return FrameCache::at(temp_dir); }

  private:
    mutable std::mutex _key_lock;
    // Held keys listed when the video thread last asked the server which keys are down, and at
    // the query before; a press handled since takes its key out of both. Under _key_lock.
    std::set<std::string> _keys_listed_at_query;
    std::set<std::string> _keys_listed_before_query;
    std::optional<std::string> _caption_font;  // see _caption_font_file; start forgets it

  public:
    // Set by start while the audio thread opens its stream; the video thread's first grab waits
    // for it to clear (the audio thread clears it once the stream runs or has failed).
    std::atomic<bool> _audio_pending{false};
    // Steady-clock seconds of the recording's first grab (video thread) and of its first sample's
    // capture (audio callback, placed anew once the sound is laid); 0 until then. How far apart
    // picture and sound begin.
    std::atomic<double> _first_frame_at{0.0};
    std::atomic<double> _first_sample_at{0.0};
    // Steady-clock moments for the video thread's pacing, set by toggle_pause before it flips
    // is_paused: the earliest pause and the latest resume the video thread has not taken (0: none).
    // The video thread takes them; start clears them.
    std::atomic<double> _paused_at{0.0};
    std::atomic<double> _resumed_at{0.0};
    // The stretches of the frame grid of the recording, in slot order (video thread), and its
    // slots, set when the video thread ends; the sound is laid on them.
    std::vector<recorder::GridStretch> _grid;
    std::atomic<long long> _grid_slots{0};
    // Capture threads of the recording that have not ended yet, when it has an audio thread;
    // changed under _sound_mutex, with _sound_state.
    std::atomic<int> _capture_threads_left{0};
    std::mutex _sound_mutex;
    std::condition_variable _sound_settled;
    recorder::SoundState _sound_state = recorder::SoundState::none;  // under _sound_mutex
    void _set_sound_state(recorder::SoundState state);
    // The stream's own input latency, for a host API that tells no capture times (audio thread).
    std::atomic<double> _input_latency{0.0};
    // Blocks whose capture time the audio system gave, and those it gave none for (callback).
    std::atomic<unsigned long long> _captures_reported{0};
    std::atomic<unsigned long long> _captures_estimated{0};
    // Where the sound laid on the slots is silence for want of input (set by the fit): each
    // build counts what of it lies under the frames it writes.
    recorder::SlotSilence _sound_silence;
    // The frames the ring could not take, held as silence (audio thread).
    recorder::DroppedFrames _audio_dropped;
    // Slots of the last recording that hold a copy of the frame before them, set by the video
    // thread at its end: after a pass that ran late, and while the writers were behind.
    std::atomic<long long> _frames_filled_late{0};
    std::atomic<long long> _frames_filled_behind{0};
    // The pre-flight check's context, handed to the video thread that start launches next: its
    // shared-memory segment is already made and mapped, which at 4K costs over 100 ms, so the
    // first frame keeps the pace. Only one thread uses it at a time.
    std::unique_ptr<platform::CaptureContext> _handover_context;
};
