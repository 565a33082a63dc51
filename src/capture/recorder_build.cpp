// Stopping a recording and building the output video: the frame cache becomes a silent
// intermediate video, the audio an intermediate WAV, and the external encoder joins them into
// H.264 with sound. Without a working encoder the OpenCV writers produce a silent file.
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <future>
#include <iostream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <stdexcept>

#include "capture/recorder.h"
#include "capture/video_build.h"
#include "capture/video_build_frames.h"
#include "capture/video_read_back.h"
#include "platform/disk_space.h"
#include "platform/process.h"
#include "settings/config.h"

namespace fs = std::filesystem;
namespace vb = recorder::video_build;

namespace {

// clang-format off
const char* const MSG_FALLBACK = "⚠️ ffmpeg недоступен, используем запасной вариант записи через OpenCV";
const char* const MSG_NO_SOUND = "⚠️ Предупреждение: без ffmpeg звук в файл не будет добавлен.";
const char* const MSG_ENCODER_FAILED = "⚠️ ffmpeg не смог собрать файл, используем запасной вариант записи через OpenCV: ";
const char* const MSG_NO_SOUND_FAILED = "⚠️ Предупреждение: звук в файл не добавлен.";
const char* const MSG_ENCODER_FAILED_DISK_FULL = "⚠️ ffmpeg не смог собрать файл, на диске нет места: ";
// clang-format on

// The longest encoder line passed on: enough for any message of its own, not a whole dump.
constexpr std::size_t kMaxReasonLength = 300;

// The encoder must answer "-version" within this time to count as present.
constexpr std::chrono::seconds ENCODER_PROBE_LIMIT{10};

void say(const std::string& line) { std::cout << line << std::endl; }

// Counts a build as running for the life of the object, in the engine and with the frame
// cache's owner; `counted` adds it, else it was added before the build's thread started.
class BuildMark {
  public:
    BuildMark(std::atomic<int>& running, FrameCache& cache, bool counted)
        : running_(running), cache_(cache) {
        if (!counted) return;
        ++running_;
        cache_.build_started();
    }
    ~BuildMark() {
        cache_.build_ended();
        --running_;
    }
    BuildMark(const BuildMark&) = delete;
    BuildMark& operator=(const BuildMark&) = delete;

  private:
    std::atomic<int>& running_;
    FrameCache& cache_;
};

// The encoder's running report, such as "frame=  296 fps= 63 q=28.0 size= 512kB time=...":
// the line that was current when it stopped, never why it stopped.
bool progress_line(const std::string& line) {
    return line.rfind("frame=", 0) == 0 || line.rfind("size=", 0) == 0 ||
           line.rfind("Press [q]", 0) == 0;
}

// The last line the encoder wrote to its error output that is neither blank nor a progress
// line; its progress lines end in a carriage return, so that ends a line too.
std::string last_line(const std::string& text) {
    const char* blanks = " \t\r\n\f\v";
    std::size_t end = text.size();
    while (end > 0) {
        const std::size_t cut = text.find_last_of("\r\n", end - 1);
        const std::size_t from = cut == std::string::npos ? 0 : cut + 1;
        std::string line = text.substr(from, end - from);
        end = cut == std::string::npos ? 0 : cut;
        line.erase(0, line.find_first_not_of(blanks));
        line.erase(line.find_last_not_of(blanks) + 1);
        if (line.empty() || progress_line(line)) continue;
        if (line.size() > kMaxReasonLength) line = line.substr(0, kMaxReasonLength) + "...";
        return line;
    }
    return "";
}

// How an encoder run that gave no video ended, for the log.
std::string encoder_outcome(const platform::ProcessOutcome& run, bool file_left, bool broken) {
    using State = platform::ProcessOutcome::State;
    switch (run.state) {
        case State::not_started:
            return "не запустился: " + run.error;
        case State::signalled:
            return "прерван сигналом " + std::to_string(run.signal);
        case State::timed_out:
            return "прерван: " + run.error;
        case State::exited:
            break;
    }
    if (run.exit_code != 0) return "код выхода " + std::to_string(run.exit_code);
    if (broken) return "оставил файл, который не воспроизводится целиком";
    return file_left ? "оставил пустой файл" : "не оставил файла";
}

// The same, for the user: a signal is the cause whatever the encoder last said; otherwise its
// own last words are.
recorder::EncoderFailure encoder_failure(const platform::ProcessOutcome& run, bool file_left,
                                         bool broken, const std::string& said) {
    using State = platform::ProcessOutcome::State;
    using Kind = recorder::EncoderFailure::Kind;
    switch (run.state) {
        case State::not_started:
            return {Kind::not_started, 0, run.error};
        case State::signalled:
            return {Kind::signalled, run.signal, ""};
        case State::timed_out:
            return {Kind::signalled, SIGKILL, ""};
        case State::exited:
            break;
    }
    if (run.exit_code != 0) return {Kind::exit_code, run.exit_code, said};
    if (broken) return {Kind::unplayable, 0, said};
    return {file_left ? Kind::empty_output : Kind::no_output, 0, said};
}

// Less free space than this after a write that failed for no known cause means the disk was
// full: the writers buffer more than this, so a disk with more left took all it was given.
constexpr unsigned long long kFullDiskBytes = 1ull << 20;

// Whether a write into `folder` that failed with `err` (0 or EIO: not known) failed for a full
// disk.
bool disk_full(const fs::path& folder, int err) {
    if (err == ENOSPC || err == EDQUOT) return true;
    if (err != 0 && err != EIO) return false;
    try {
        return platform::disk_space(folder.string()).free_bytes < kFullDiskBytes;
    } catch (const std::exception&) {
        return false;
    }
}

recorder::BuildError full_disk(const fs::path& folder, const std::string& what) {
    return recorder::BuildError(recorder::BuildFailure::disk_full, what + " (disk full)",
                                folder.string());
}

// Runs `step`, which writes into `folder`: a failure there for a full disk becomes the build's
// failure that names the folder; any other passes as it is.
template <class Step>
auto writing_in(const fs::path& folder, Step&& step) -> decltype(step()) {
    try {
        return step();
    } catch (const recorder::BuildError&) {
        throw;
    } catch (const std::system_error& e) {
        if (disk_full(folder, e.code().value())) throw full_disk(folder, e.what());
        throw;
    } catch (const std::exception& e) {
        if (disk_full(folder, 0)) throw full_disk(folder, e.what());
        throw;
    }
}

// The same for a step that writes into the output's folder: a folder that takes no file at all
// (read-only, or not the user's to write) is named too, since choosing another one helps there.
template <class Step>
auto writing_output(const fs::path& folder, Step&& step) -> decltype(step()) {
    try {
        return writing_in(folder, step);
    } catch (const std::system_error& e) {
        const int err = e.code().value();
        if (err != EROFS && err != EACCES && err != EPERM) throw;
        throw recorder::BuildError(recorder::BuildFailure::output_read_only, e.what(),
                                   folder.string(), e.code().message());
    }
}

// A video written into `folder` that plays `plays` of the `frames` written into it: unless all,
// nothing may take a video's name, and the build fails for a full disk or else for the
// incomplete file.
void check_frames(const fs::path& video, std::size_t plays, std::size_t frames,
                  const fs::path& folder) {
    if (plays >= frames && frames > 0) return;
    const std::string what = video.string() + " plays " + std::to_string(plays) + " of " +
                             std::to_string(frames) + " frames";
    if (disk_full(folder, 0)) throw full_disk(folder, what);
    throw recorder::BuildError(recorder::BuildFailure::incomplete, what);
}

void check_video(const fs::path& video, std::size_t frames, const fs::path& folder) {
    check_frames(video, vb::playable_frames(video), frames, folder);
}

// The frames the encoder read, as its last progress line ("frame=  296 fps=...") says; none
// when it wrote none.
std::optional<std::size_t> frames_encoded(const std::string& said) {
    const std::size_t at = said.rfind("frame=");
    if (at == std::string::npos) return std::nullopt;
    std::size_t digits = said.find_first_not_of(' ', at + 6);
    if (digits == std::string::npos || !std::isdigit(static_cast<unsigned char>(said[digits])))
        return std::nullopt;
    std::size_t frames = 0;
    for (; digits < said.size() && std::isdigit(static_cast<unsigned char>(said[digits])); ++digits)
        frames = frames * 10 + static_cast<std::size_t>(said[digits] - '0');
    return frames;
}

void open_writer(cv::VideoWriter& writer, const fs::path& path, const char* fourcc,
                 const cv::Size& size) {
    // FFmpeg's writer by name: the other backends differ in what these FourCCs give.
    writer.open(path.string(), cv::CAP_FFMPEG,
                cv::VideoWriter::fourcc(fourcc[0], fourcc[1], fourcc[2], fourcc[3]), config::FPS,
                size);
    if (!writer.isOpened())
        throw std::runtime_error("cannot open a video writer on " + path.string());
}

// What a build plays under the frames of the cache, chosen under the cache's lock, which it holds
// until the build has ended: the recording it was chosen for stays the cache's.
struct ChosenSound {
    std::optional<FrameCache::Guard> hold;
    std::string recording;                      // the cache's recording id
    std::optional<vb::SlotSound> sound;         // none: a silent video
    std::optional<recorder::SoundLoss> loss{};  // why the cache's recording has no sound here
};

// The recorded sound belongs to the recording it was captured for: it plays only under that
// recording's frames, each frame over its own slot of it.
ChosenSound choose_sound(ScreenRecorder& rec) {
    using Cause = recorder::SoundLoss::Cause;
    ChosenSound chosen;
    FrameCache& frames = rec.frame_cache();
    std::vector<std::string> names;
    try {
        if (frames.exists()) names = frames.list();
    } catch (const std::exception&) {
        // The build says why it cannot read the frames.
    }
    // Nothing to build makes nothing, not even the lock file beside the cache.
    if (names.empty()) return chosen;
    chosen.hold.emplace(frames.guard());
    if (!chosen.hold->ok()) return chosen;  // the build refuses the busy cache
    chosen.recording = frames.recording_id();
    if (!rec.mic_enabled) {
        // The user wants no sound now; yet the recording has some, which a video built before
        // may have carried: the box says where it went.
        if (!chosen.recording.empty() && chosen.recording == rec._sound_recording.get() &&
            rec._settled_sound() != recorder::SoundState::recording && !rec.audio_frames.empty())
            chosen.loss = recorder::SoundLoss{Cause::microphone_off, ""};
        return chosen;
    }
    // A cache that names no recording holds none of this program's, recorded or not.
    if (chosen.recording.empty() || chosen.recording != rec._sound_recording.get()) {
        chosen.loss = recorder::SoundLoss{Cause::not_kept, ""};
        return chosen;
    }
    // While a recording runs the audio thread still appends to the sound, which is laid on the
    // frame slots only when both capture threads have ended: a paused recording's rebuild is
    // silent, its stop's build has the sound. A capture that is ending is waited for.
    if (rec._settled_sound() == recorder::SoundState::recording) {
        chosen.loss = recorder::SoundLoss{Cause::still_recording, ""};
        return chosen;
    }
    if (rec.audio_frames.empty()) return chosen;  // the recording's own loss says why
    names = frames.list();
    const auto slots = frames.slots_of(chosen.recording, names);
    if (!slots) {
        chosen.loss = recorder::SoundLoss{Cause::renumbered, ""};
        return chosen;
    }
    vb::SlotSound sound;
    sound.blocks = &rec.audio_frames;
    sound.rate = rec._audio_rate.load();
    sound.silence = &rec._sound_silence;
    for (std::size_t i = 0; i < names.size(); ++i)
        if ((*slots)[i] >= 0) sound.slot_of_name.emplace(names[i], (*slots)[i]);
    chosen.sound = std::move(sound);
    return chosen;
}

std::string absolute_key(const std::string& path) {
    std::error_code ec;
    const fs::path p = fs::absolute(fs::path(path), ec);
    return (ec ? fs::path(path) : p).lexically_normal().string();
}

// The file at `path` as it is now; none when there is none.
std::optional<ScreenRecorder::BuiltFile> file_now(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    ScreenRecorder::BuiltFile f;
    f.device = st.st_dev;
    f.inode = st.st_ino;
    f.modified_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return f;
}

using recorder::BuildError;
using recorder::BuildFailure;

BuildError no_frames_in(const fs::path& cache) {
    return BuildError(BuildFailure::no_frames, "no frames in " + cache.string());
}

// The frame cache held for the build: no other program's recording empties it while it is read.
// In this program the guard shares the recording's own claim.
FrameCache::Guard hold_cache(FrameCache& frames) {
    if (!frames.exists())
        throw BuildError(BuildFailure::no_frames, "no frame cache at " + frames.dir());
    // Nothing to build makes nothing, not even the lock file beside the cache.
    if (frames.list().empty()) throw no_frames_in(frames.dir());
    FrameCache::Guard guard = frames.guard();
    if (!guard.ok())
        throw BuildError(BuildFailure::cache_busy,
                         "the frame cache is in use by another program's recording");
    return guard;
}

// The picture of one build: the frames listed under the cache's lock, and the silent
// intermediate video made of them.
struct Picture {
    fs::path cache;
    std::vector<std::string> images;
    cv::Size size;
    fs::path silent;
    std::size_t frames = 0;             // written into `silent`
    std::vector<std::string> pictured;  // the names written, in the video's order
};

// Listed again under the lock: another program may have emptied the cache since the first look.
Picture list_picture(FrameCache& frames) {
    Picture picture;
    picture.cache = frames.dir();
    picture.images = frames.list();
    if (picture.images.empty()) throw no_frames_in(picture.cache);
    return picture;
}

// The output of one build.
struct Output {
    std::string name;  // output_path as the build read it
    fs::path target;   // absolute, so that a name beginning with "-" never reads as an option
    fs::path folder;
    std::string ext;  // ".mp4" or ".avi"
};

Output output_of(const std::string& out) {
    if (out.empty()) throw BuildError(BuildFailure::bad_output, "no output file chosen");
    Output output{out, fs::absolute(out), {}, vb::output_extension(out)};
    output.folder = output.target.parent_path();
    // The fallback gives the output's name to its file; a folder there is never the user's video.
    if (fs::is_directory(fs::symlink_status(output.target)))
        throw BuildError(BuildFailure::output_is_folder, output.target.string() + " is a folder");
    return output;
}

// The size comes from the first frame that decodes: one broken file (a crash, a full disk) costs
// that frame, not the whole recording. Frames that do not decode are skipped when written.
cv::Size frame_size(const Picture& picture) {
    for (const auto& name : picture.images) {
        const cv::Mat first = cv::imread((picture.cache / name).string(), cv::IMREAD_COLOR);
        if (!first.empty()) return vb::even_size(first.size());
    }
    throw BuildError(BuildFailure::unreadable_frames,
                     "no frame in " + picture.cache.string() + " decodes");
}

// The work folder stands beside the cache, on its disk: a full disk there is the cache's. It
// goes with everything in it on every way out of the build; what a build killed with its process
// left goes first. It names the output's folder, so that what this build leaves there if it is
// killed goes too, whatever output a later build has.
vb::WorkFolder make_work_folder(const fs::path& cache, const fs::path& output_folder) {
    vb::remove_stale_work_folders(cache);
    return writing_in(cache, [&] { return vb::WorkFolder(cache, output_folder); });
}

void write_silent_video(Picture& picture, const vb::WorkFolder& work) {
    picture.silent = work.path() / "temp_silent.mp4";
    writing_in(picture.cache, [&] {
        cv::VideoWriter writer;
        open_writer(writer, picture.silent, "mp4v", picture.size);
        picture.frames = vb::copy_frames(picture.cache, picture.images, writer, &picture.pictured);
    });
    // Every frame has gone since the listing: another program emptied the cache.
    if (picture.frames == 0) throw no_frames_in(picture.cache);
    // The writer tells of no failed write: its container's index, written last, must hold every
    // frame before anything uses the file. The frames themselves are read by the encoder, which
    // tells how many it read, or by the read-back of the fallback that takes the file.
    check_frames(picture.silent, vb::indexed_frames(picture.silent), picture.frames, picture.cache);
}

// Nothing is written under the output's name until a whole file can take it, so a failed or
// killed build never leaves a cut-off video there. What killed builds left goes first.
vb::PartFile make_part_file(const Output& output) {
    vb::remove_stale_part_files(output.folder);
    return writing_output(output.folder, [&] { return vb::PartFile(output.target); });
}

// What the encoder made of one build.
struct Encoding {
    bool encoded = false;
    // Without an encoder the sound cannot be added: that loss stands unless one runs and works.
    std::optional<recorder::SoundLoss> lost =
        recorder::SoundLoss{recorder::SoundLoss::Cause::encoder_missing, ""};
    std::optional<recorder::EncoderFailure> failure = recorder::EncoderFailure{};
    std::string failed;  // why the encoder that was found gave no video; empty: none was found
};

// Runs the encoder, when one was found, from the intermediate files into the part file.
Encoding encode(const std::optional<std::string>& encoder, const Picture& picture,
                const std::optional<std::string>& wav, const Output& output,
                const vb::PartFile& part) {
    Encoding result;
    if (!encoder) return result;
    auto cmd = vb::encoder_command(
        {*encoder, picture.silent.string(), wav, output.ext, part.path().string()});
    // Its error output is read into memory, not a file: on a full disk its last line, what the
    // user is told when it fails, would be lost.
    auto run = platform::run_process(cmd, std::nullopt, platform::StderrToMemory{});
    // A non-zero exit leaves a cut-off file at best, which is no video; an exit of 0 is believed
    // only when the encoder read every frame and its file plays them all.
    const auto encoded = frames_encoded(run.stderr_tail);
    if (run.succeeded() && (!encoded || *encoded >= picture.frames) &&
        vb::playable_frames(part.path()) >= picture.frames) {
        std::string container = output.ext.substr(1);  // the extension without its dot
        for (auto& c : container)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        say("🗜️ ffmpeg: сжато в " + container + " (libx264, crf 28, preset slow)");
        return {true, std::nullopt, std::nullopt, ""};
    }
    std::error_code ec;
    const bool file_left = fs::exists(fs::symlink_status(part.path(), ec));
    const bool broken = run.succeeded() && file_left && fs::file_size(part.path(), ec) > 0;
    const std::string outcome = encoder_outcome(run, file_left, broken);
    const std::string said = last_line(run.stderr_tail);
    result.failed = said.empty() ? outcome : outcome + ": " + said;
    // On a full disk no fallback fits either; the disk is the cause, not the encoder.
    if (disk_full(output.folder, 0)) {
        say(MSG_ENCODER_FAILED_DISK_FULL + result.failed);
        throw full_disk(output.folder, "the encoder failed: " + result.failed);
    }
    result.lost = recorder::SoundLoss{recorder::SoundLoss::Cause::encoder_failed,
                                      said.empty() ? outcome : said};
    result.failure = encoder_failure(run, file_left, broken, said);
    return result;
}

// The silent video in the output's container, written into the part file. Returns the name it
// is to take: the output's, or the next free number beside it when a video is there already (the
// last recording's, with its sound, for a rebuild), which is never given up for a silent one.
std::string write_fallback(const Picture& picture, const Output& output, vb::PartFile& part,
                           recorder::BuildResult& report) {
    std::string written = output.name;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(output.target, ec))) {
        written = vb::first_free_numbered(output.target.string());
        report.kept = output.name;
    }
    std::size_t frames = picture.frames;
    writing_output(output.folder, [&] {
        if (output.ext == ".avi") {
            cv::VideoWriter writer;
            open_writer(writer, part.path(), "XVID", picture.size);
            frames = vb::copy_frames(picture.cache, picture.images, writer);
        } else {
            part.take(picture.silent);
        }
    });
    check_video(part.path(), frames, output.folder);
    return written;
}

// The part file takes its name: the build's end.
std::string commit(vb::PartFile& part, const Output& output, const std::string& name) {
    writing_output(output.folder, [&] { part.commit(name); });
    say("🎉 Сохранено в: " + name);
    return name;
}

}  // namespace

namespace recorder {

int _hidden_subprocess_flags() { return 0; }

}  // namespace recorder

void ScreenRecorder::stop(recorder::CompileCallback compile_callback) {
    is_recording = false;
    is_paused = false;
    if (video_thread.joinable()) video_thread.join();
    if (audio_thread.joinable()) audio_thread.join();
    frame_cache().set_recording_running(false);
    // The callers run one build at a time; an earlier build thread has ended or is ending.
    _join_build();
    // Counted from here, not from the thread's first step, so a start right after stop sees it.
    ++_builds_running;
    frame_cache().build_started();
    _build_thread = std::jthread([this, cb = std::move(compile_callback)] {
        BuildMark mark(_builds_running, frame_cache(), false);
        try {
            compile_file(cb);
        } catch (const std::exception& e) {
            // Only the callback itself can throw here; the thread must not take the process down.
            say(std::string("❌ Ошибка в обработчике завершения сборки: ") + e.what());
        } catch (...) {
            say("❌ Ошибка в обработчике завершения сборки");
        }
    });
}

bool ScreenRecorder::built_here_from(const std::string& path, const std::string& recording) const {
    const auto now = file_now(path);
    if (!now) return false;
    std::lock_guard<std::mutex> lock(_built_mutex);
    const auto built = _built_files.find(absolute_key(path));
    return built != _built_files.end() && built->second.recording == recording &&
           built->second.device == now->device && built->second.inode == now->inode &&
           built->second.modified_ns == now->modified_ns;
}

void ScreenRecorder::_remember_built(const recorder::BuildResult& result) {
    if (!result.ok) return;
    auto file = file_now(result.path);
    if (!file) return;
    file->recording = result.recording;
    std::lock_guard<std::mutex> lock(_built_mutex);
    _built_files[absolute_key(result.path)] = std::move(*file);
}

void ScreenRecorder::_join_build() {
    if (_build_thread.joinable()) _build_thread.join();
}

void ScreenRecorder::remove_build_leftovers() {
    FrameCache& frames = frame_cache();
    // No program has used this cache, so no build has left anything; nor does a look make the
    // lock file.
    std::error_code ec;
    if (!fs::exists(frames.lock_path(), ec)) return;
    const FrameCache::Guard guard = frames.guard();
    if (!guard.ok()) return;
    vb::remove_stale_work_folders(frames.dir());
    const std::string out = output_path.get();
    if (out.empty()) return;
    const fs::path folder = fs::absolute(out, ec).parent_path();
    if (!ec) vb::remove_stale_part_files(folder);
}

std::optional<std::string> ScreenRecorder::_get_ffmpeg_cmd() {
    // Beside the executable, else on PATH; never the working directory, where a planted
    // program would run with the user's rights.
    auto program = platform::find_program("ffmpeg");
    if (!program) return std::nullopt;
    auto probe = platform::run_process({program->string(), "-version"}, ENCODER_PROBE_LIMIT);
    if (!probe.ran_to_end()) return std::nullopt;
    return program->string();
}

void ScreenRecorder::compile_file(recorder::CompileCallback callback) {
    BuildMark mark(_builds_running, frame_cache(), true);
    say("🔧 Начат сбор файла...");
    recorder::BuildResult result;
    result.path = output_path.get();
    result.mic_on = mic_enabled;
    try {
        std::optional<recorder::SoundLoss> encoder_loss;
        const std::string requested = result.path;
        const ChosenSound chosen = choose_sound(*this);
        result.recording = chosen.recording;
        result.path =
            _build_video(requested, encoder_loss, result, chosen.sound ? &*chosen.sound : nullptr);
        result.sound_lost = chosen.loss ? chosen.loss : _sound_lost(encoder_loss);
        // The sound of a stream that stopped breaks off only where it ends before the picture.
        if (result.sound_lost &&
            result.sound_lost->cause == recorder::SoundLoss::Cause::stream_stopped &&
            !audio_frames.empty() && result.sound_ends_at < 0)
            result.sound_lost.reset();
        result.ok = true;
        _remember_built(result);
    } catch (const recorder::BuildError& e) {
        result.error = e.what();
        result.failure = e.failure;
        result.folder = e.folder;
        result.detail = e.detail;
        say("❌ Ошибка сборки видео: " + result.error);
    } catch (const std::system_error& e) {
        // filesystem_error too: the system's words are its error code's.
        result.error = e.what();
        result.detail = e.code().message();
        result.failure = recorder::BuildFailure::write_failed;
        say("❌ Ошибка сборки видео: " + result.error);
    } catch (const std::exception& e) {
        result.error = e.what();
        result.failure = recorder::BuildFailure::write_failed;
        say("❌ Ошибка сборки видео: " + result.error);
    } catch (...) {
        result.error = "unknown failure";
        result.failure = recorder::BuildFailure::write_failed;
        say("❌ Ошибка сборки видео: " + result.error);
    }
    if (callback) callback(result);
}

std::optional<recorder::SoundLoss> ScreenRecorder::_sound_lost(
    std::optional<recorder::SoundLoss> encoder) {
    // The microphone switched off since: the user wants no sound, so none is missing.
    if (!mic_enabled) return std::nullopt;
    // The encoder dropped all of it, whatever the stream did.
    if (encoder) return encoder;
    if (auto loss = audio_loss.get()) return loss;
    if (_audio_requested && audio_frames.empty())
        return recorder::SoundLoss{recorder::SoundLoss::Cause::no_sound, ""};
    return std::nullopt;
}

std::string ScreenRecorder::_build_video(const std::string& out,
                                         std::optional<recorder::SoundLoss>& encoder_loss,
                                         recorder::BuildResult& report,
                                         const vb::SlotSound* sound) {
    // Held to the end of the build.
    const FrameCache::Guard guard = hold_cache(frame_cache());
    Picture picture = list_picture(frame_cache());
    const Output output = output_of(out);
    picture.size = frame_size(picture);

    // Starting the encoder only to ask its version takes a noticeable share of a short build;
    // it runs while the intermediate files are written.
    auto encoder_lookup = std::async(std::launch::async, [this] { return _get_ffmpeg_cmd(); });
    const vb::WorkFolder work = make_work_folder(picture.cache, output.folder);
    write_silent_video(picture, work);
    const std::optional<std::string> wav =
        _write_sound(work.path(), picture.cache, picture.pictured, sound, report);

    vb::PartFile part = make_part_file(output);
    const Encoding encoding = encode(encoder_lookup.get(), picture, wav, output, part);
    report.encoder_failure = encoding.failure;
    encoder_loss = wav ? encoding.lost : std::nullopt;
    if (encoding.encoded) return commit(part, output, out);

    if (encoding.failed.empty()) {
        say(MSG_FALLBACK);
    } else {
        say(MSG_ENCODER_FAILED + encoding.failed);
        _log_error(MSG_ENCODER_FAILED + encoding.failed);
    }
    const std::string written = write_fallback(picture, output, part, report);
    if (wav) say(encoding.failed.empty() ? MSG_NO_SOUND : MSG_NO_SOUND_FAILED);
    return commit(part, output, written);
}

std::optional<std::string> ScreenRecorder::_write_sound(const fs::path& work, const fs::path& cache,
                                                        const std::vector<std::string>& pictured,
                                                        const vb::SlotSound* sound,
                                                        recorder::BuildResult& report) {
    if (!sound) return std::nullopt;
    const std::size_t picture_frames = pictured.size();
    const std::string wav = (work / "temp_audio.wav").string();
    // The sound lasts at least as long as the picture, so "-shortest" only ever ends a sound
    // that runs on past the last frame (after cuts), never the picture.
    const auto picture_samples = static_cast<std::size_t>(
        std::ceil(static_cast<double>(picture_frames) * config::AUDIO_FS / config::FPS));
    // The work folder is on the cache's disk.
    vb::SilenceUnder under;
    const std::size_t recorded = writing_in(cache, [&] {
        return vb::write_slot_wav(wav, *sound, pictured, config::AUDIO_FS, config::FPS,
                                  picture_samples, &under);
    });
    if (recorded < picture_samples)
        report.sound_ends_at = static_cast<double>(recorded) / config::AUDIO_FS;
    // Only what lies under the frames this build writes: a cut may have taken the rest away.
    report.sound_lost_seconds = under.dropped_seconds;
    report.sound_breaks = static_cast<long long>(under.breaks);
    report.sound_break_seconds = under.break_seconds;
    return wav;
}
