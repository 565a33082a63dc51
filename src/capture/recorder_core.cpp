// The capture engine's core: start with the pre-flight check, the video and audio threads, pause,
// discard and the diagnostic log.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <opencv2/imgproc.hpp>

#include "capture/frame_pacer.h"
#include "capture/frame_writer_pool.h"
#include "capture/recorder.h"
#include "capture/recorder_internal.h"
#include "platform/audio_input.h"
#include "platform/thread_priority.h"
#include "platform/x11_capture.h"
#include "settings/config.h"

namespace {

// Frames queued or being written beyond one per writer: enough to ride out a slow write without
// holding more than a few frames in memory.
constexpr std::size_t kExtraPendingFrames = 2;
// A failed frame is tried again after this pause, with the same file index.
constexpr double kRetryDelay = 0.1;
// The idle poll of the paused video thread and of the audio thread.
constexpr double kPollInterval = 0.05;
// More failures in a row than this end the capture by itself.
constexpr int kMaxConsecutiveErrors = 20;
// How many nice levels the grabbing thread asks above the process, where the system grants it.
constexpr int kGrabPriorityRaise = 5;
// How long the first frame waits for the microphone's stream to start; a device that takes
// longer records late rather than holding the picture.
constexpr double kAudioStartLimit = 0.5;
constexpr double kAudioStartPoll = 0.002;
// How much sound the ring between the stream's callback and the audio thread holds: the audio
// thread empties it every kPollInterval, so this rides out a stall of that thread of seconds.
constexpr double kAudioRingSeconds = 4.0;
// The furthest a microphone's measured rate may lie from AUDIO_FS and still count as its clock's
// error (real ones are off by tens to hundreds of ppm); beyond it the clock is broken or the
// measure is, and the sound stays as recorded.
constexpr double kMaxClockError = 0.01;
// While paused, this much of the pause's sound after its start and before the current moment is
// held: the grid cuts within a slot of the toggle, and the sound comes some time after its moment.
constexpr double kPauseMargin = 1.0;
// The cause of a failure that is no std::exception.
constexpr const char* kUnknownFailure = "неизвестная ошибка";

void sleep_seconds(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

std::string render_rect(int left, int top, int width, int height) {
    return "{'left': " + std::to_string(left) + ", 'top': " + std::to_string(top) +
           ", 'width': " + std::to_string(width) + ", 'height': " + std::to_string(height) + "}";
}

std::string render(const CaptureArea& a) { return render_rect(a.left, a.top, a.width, a.height); }
std::string render(const platform::Rect& r) {
    return render_rect(r.left, r.top, r.width, r.height);
}

}  // namespace

namespace recorder {

double wall_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string diagnostic_log_path() { return config::log_path(); }

void append_diagnostic_log(const std::string& msg) {
    try {
        const std::string path = diagnostic_log_path();
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);

        char stamp[32];
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);

        std::string line = std::string(stamp) + " ";
        line.reserve(line.size() + msg.size() + 2);
        for (std::size_t i = 0; i < msg.size(); ++i) {
            if (msg[i] == '\n' && (i == 0 || msg[i - 1] != '\r')) line += '\r';
            line += msg[i];
        }
        line += "\r\n";

        int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return;
        // One write per line, so lines of two threads never interleave.
        ssize_t n;
        do {
            n = ::write(fd, line.data(), line.size());
        } while (n < 0 && errno == EINTR);
        ::close(fd);
    } catch (...) {
        // The log is best effort: a lost line must never stop a capture.
    }
}

}  // namespace recorder

ScreenRecorder::ScreenRecorder()
    : output_path(config::get_default_output_path()),
      _hidden_combos{{"ctrl", "space"}, {"ctrl", "shift", "space"}, {"ctrl", "shift", "a"}},
      _vk_map{{"ctrl", 17}, {"shift", 16},    {"alt", 18},       {"space", 32},   {"enter", 13},
              {"tab", 9},   {"backspace", 8}, {"delete", 46},    {"esc", 27},     {"up", 38},
              {"down", 40}, {"left", 37},     {"right", 39},     {"page up", 33}, {"page down", 34},
              {"home", 36}, {"end", 35},      {"caps lock", 20}, {"windows", 91}},
      temp_dir(config::TEMP_DIR) {}

ScreenRecorder::~ScreenRecorder() {
    // A running build reads the fields; it must end before any of them goes.
    _join_build();
    is_recording = false;
    if (video_thread.joinable()) video_thread.join();
    if (audio_thread.joinable()) audio_thread.join();
    frame_cache().set_recording_running(false);
}

bool ScreenRecorder::start(const CaptureArea& area, std::optional<MicrophoneChoice> mic_info) {
    // A build reads the frame cache and audio_frames until it ends; emptying them under it
    // would cut its video short or read freed audio. Refused at once: waiting here would hold
    // the window for the whole encode.
    if (_builds_running > 0) {
        _log_error("Запись не начата: ещё идёт сборка предыдущей записи");
        return false;
    }
    _join_build();  // a build thread that has ended

    // Threads of a recording that ended by itself have not been joined yet; a std::thread that is
    // still joinable cannot take a new thread, and a live one would outlast the flag set below.
    if (video_thread.joinable() || audio_thread.joinable()) {
        is_recording = false;
        if (video_thread.joinable()) video_thread.join();
        if (audio_thread.joinable()) audio_thread.join();
    }

    start_time = recorder::wall_seconds();
    is_recording = true;
    is_paused = false;
    _set_sound_state(recorder::SoundState::none);
    audio_frames = {};
    _audio_from = {};
    _audio_drained = 0;
    _pause_drained = ~0ULL;
    _trim_next = 0;
    _grid.clear();
    _grid_slots = 0;
    audio_loss.set(std::nullopt);
    _audio_blocks_delivered = 0;
    _audio_rate = 0.0;
    _audio_requested = false;
    _captures_reported = 0;
    _captures_estimated = 0;
    _sound_silence = {};
    _audio_dropped = {};
    capture_area = area;
    _caption_font.reset();
    frames_recorded = 0;
    video_error.set(std::nullopt);

    FrameCache& cache = frame_cache();
    _sound_recording = cache.reset();

    if (!_preflight_check()) {
        is_recording = false;
        return false;
    }
    cache.set_recording_running(true);

    // The microphone's stream starts first and the video thread waits for it (not longer than
    // kAudioStartLimit): opening a stream takes tens of milliseconds, and the sound would
    // otherwise begin that much after the first frame and lag the picture all through.
    _first_frame_at = 0.0;
    _first_sample_at = 0.0;
    _paused_at = 0.0;
    _resumed_at = 0.0;
    _frames_filled_late = 0;
    _frames_filled_behind = 0;
    const bool with_audio = mic_enabled && mic_info.has_value();
    if (mic_enabled && !mic_info)
        audio_loss.set(recorder::SoundLoss{recorder::SoundLoss::Cause::no_microphone, ""});
    _audio_pending = with_audio;
    _audio_requested = with_audio;
    {
        std::lock_guard lock(_sound_mutex);
        _capture_threads_left = with_audio ? 2 : 0;
        _sound_state = with_audio ? recorder::SoundState::recording : recorder::SoundState::none;
    }
    if (with_audio) {
        MicrophoneChoice mic = *mic_info;
        try {
            audio_thread = std::thread([this, mic] { _record_audio(mic); });
        } catch (const std::exception& e) {
            // The picture goes on without sound, and nothing waits for an audio thread that never
            // ran: neither the video thread's first grab nor a build.
            _audio_pending = false;
            _audio_failed(false, e.what(), e.what());
            _capture_thread_ended();
        }
    }
    try {
        video_thread = std::thread([this] { _record_video(); });
    } catch (...) {
        // The audio thread must not wait for a grid that never comes.
        is_recording = false;
        _capture_thread_ended();
        throw;
    }
    return true;
}

bool ScreenRecorder::_preflight_check() {
    _handover_context.reset();
    try {
        auto ctx = std::make_unique<platform::CaptureContext>();
        const std::vector<platform::Rect> monitors = ctx->monitors();
        if (monitors.empty()) throw std::runtime_error("Список мониторов пуст");
        const platform::Rect vs = monitors[0];
        if (!capture_area) throw std::runtime_error("Область захвата не задана");
        const CaptureArea a = *capture_area;

        const int left = std::max(a.left, vs.left);
        const int top = std::max(a.top, vs.top);
        const int right = std::min(a.left + a.width, vs.left + vs.width);
        const int bottom = std::min(a.top + a.height, vs.top + vs.height);
        if (right - left < 10 || bottom - top < 10)
            throw std::runtime_error("Область захвата вне всех экранов: " + render(a) +
                                     "; виртуальный экран: " + render(vs));

        const CaptureArea fitted{left, top, right - left, bottom - top};
        if (left != a.left || top != a.top || right != a.left + a.width ||
            bottom != a.top + a.height)
            _log_error("Область подогнана под экраны: " + render(a) + " -> " + render(fitted));
        capture_area = fitted;

        ctx->grab(platform::Rect{fitted.left, fitted.top, fitted.width, fitted.height});
        _handover_context = std::move(ctx);
        return true;
    } catch (const std::exception& e) {
        video_error.set(std::string(e.what()));
        _log_error(std::string("Предстартовая проверка захвата НЕ ПРОЙДЕНА: ") + e.what());
        return false;
    }
}

void ScreenRecorder::_record_video() {
    // Nothing may leave this thread: an escaping exception ends the process, and with it the
    // audio held in memory. Frames already handed to the writers are on disk by now.
    try {
        _capture_frames();
    } catch (const std::exception& e) {
        _stop_on_failure(e.what());
    } catch (...) {
        _stop_on_failure(kUnknownFailure);
    }
    // However the capture ended, no more frames come: the editor may change the cache again.
    if (!is_recording) frame_cache().set_recording_running(false);
    _grid_slots = frames_recorded.load();
    _capture_thread_ended();
}

void ScreenRecorder::_stop_on_failure(const char* message) noexcept {
    // Telling why may itself run out of memory; the capture stops all the same.
    try {
        video_error.set_if_empty(std::string(message));
        _log_error(std::string("Захват остановлен из-за сбоя: ") + message);
    } catch (...) {
    }
    is_recording = false;
    try {
        frame_cache().set_recording_running(false);
    } catch (...) {
    }
}

void ScreenRecorder::_capture_frames() {
    long long frame_count = 0;
    const double frame_delay = 1.0 / config::FPS;
    int consecutive_errors = 0;
    recorder::SteadyPaceClock clock;
    recorder::FramePacer pacer(clock, frame_delay);

    std::unique_ptr<platform::CaptureContext> ctx = std::move(_handover_context);
    try {
        if (!ctx) ctx = std::make_unique<platform::CaptureContext>();
    } catch (const std::exception& e) {
        // A capture that cannot even start must look dead to the window, not like a recording
        // that films nothing: say why, and clear the flag.
        std::cerr << "Не удалось открыть захват экрана: " << e.what() << std::endl;
        video_error.set_if_empty(std::string(e.what()));
        _log_error(std::string("Не удалось открыть захват экрана: ") + e.what());
        is_recording = false;
        return;
    }

    const CaptureArea area = *capture_area;
    const platform::Rect rect{area.left, area.top, area.width, area.height};
    // A busy machine must not delay the grab; the writers may lag behind it. They start with the
    // grab's priority and go at least kWriterNice levels below it, but never above the process's
    // own: once the grab is raised, a nicer writer would only lose its share to other programs.
    const int nice_before = platform::thread_nice();
    const int grab_nice = platform::raise_thread_priority(kGrabPriorityRaise);
    const int workers = recorder::FrameWriterPool::default_workers();
    recorder::FrameWriterPool pool(
        workers, static_cast<std::size_t>(workers) + kExtraPendingFrames,
        std::max(recorder::FrameWriterPool::kWriterNice, nice_before - grab_nice));
    // The cache notes each slot's frame as it names it: the slots go with the frames through
    // the editor's cuts and renumbering, a pause's included.
    FrameCache& cache = frame_cache();
    auto path_of = [&](long long index) { return cache.slot_frame_path(index); };
    // Everything the first pass needs is ready; it starts as soon as the sound does.
    for (const double until = clock.now() + kAudioStartLimit;
         _audio_pending && is_recording && clock.now() < until;)
        sleep_seconds(kAudioStartPoll);

    // One failed attempt at the next index; true when the capture must stop.
    auto fail = [&](const std::string& message) {
        ++consecutive_errors;
        video_error.set_if_empty(message);
        _log_error("Ошибка захвата кадра (" + std::to_string(consecutive_errors) + "): " + message);
        if (consecutive_errors > kMaxConsecutiveErrors) {
            _log_error("Захват остановлен: слишком много ошибок подряд");
            is_recording = false;
            return true;
        }
        return false;
    };

    // Takes in the writers' outcomes in index order. Written slots count; a failed one rolls the
    // index back to it (slots handed over after it are given up and their files removed), so the
    // files stay dense and the same index is tried again. Returns the failure's text.
    auto settle = [&](bool wait) -> std::optional<std::string> {
        while (auto out = pool.next_outcome(wait)) {
            if (out->count > 0) frames_recorded = out->index + out->count;
            if (!out->error) {
                consecutive_errors = 0;
                continue;
            }
            pool.discard_from(out->index + out->count);
            frame_count = out->index + out->count;
            return out->error;
        }
        return std::nullopt;
    };

    // Where the slots lie in time, for the sound: a new stretch wherever the grid begins anew or
    // the slots stop following it (a failed write rolls the index back, a fill refused).
    auto note_grid = [&] {
        const double at = pacer.slot_at();
        while (!_grid.empty() && _grid.back().first_slot >= frame_count) _grid.pop_back();
        if (!_grid.empty()) {
            const recorder::GridStretch& g = _grid.back();
            const double on_grid =
                g.at + static_cast<double>(frame_count - g.first_slot) * frame_delay;
            if (std::fabs(on_grid - at) < frame_delay / 4) return;
        }
        _grid.push_back({frame_count, at});
    };

    // Slots whose frame is the one before: the pass that ran late, or a slot that came while the
    // writers held as many frames as they may.
    long long filled_late = 0;
    long long filled_behind = 0;
    auto fill = [&](long long slots, long long& counter) {
        for (long long i = 0; i < slots && pool.fill(frame_count, path_of(frame_count)); ++i) {
            ++frame_count;
            ++counter;
        }
    };

    // Every frame handed over is on disk (or accounted as failed) before the thread ends, so stop
    // and discard find a complete cache once they have joined this thread; also when the loop
    // fails.
    auto drain = [&] {
        while (auto error = settle(true)) {
            if (fail(*error)) break;
        }
        _frames_filled_late = filled_late;
        _frames_filled_behind = filled_behind;
        if (filled_late + filled_behind > 0)
            _log_error("Кадры дополнены копиями предыдущих: " +
                       std::to_string(filled_late + filled_behind) +
                       " (проход опоздал: " + std::to_string(filled_late) +
                       ", запись PNG отставала: " + std::to_string(filled_behind) + ")");
    };
    try {
        while (is_recording) {
            if (auto error = settle(false)) {
                pacer.restart();
                if (fail(*error)) break;
                sleep_seconds(kRetryDelay);
                continue;
            }
            if (is_paused) {
                pacer.restart();
                sleep_seconds(kPollInterval);
                continue;
            }
            // The first pass after a pause begins the grid where the pause ended, so the picture
            // starts again with the sound. A pause that ended before it is over.
            if (const double resumed = _resumed_at.exchange(0.0); resumed > 0.0) {
                pacer.restart(resumed);
                double paused = _paused_at.load();
                if (paused > 0.0 && paused <= resumed)
                    _paused_at.compare_exchange_strong(paused, 0.0);
            }
            pacer.pass_started();
            if (_first_frame_at == 0.0) _first_frame_at = clock.now();
            note_grid();
            if (pacer.slot() > 0 && !pool.has_room()) {
                // The writers are behind: this slot shows the last frame, and no grab waits on
                // them. Not the first slot after a pause: that one shows the screen of now.
                fill(1, filled_behind);
            } else {
                try {
                    const platform::BgraView view = ctx->grab(rect);
                    const cv::Mat bgra(view.height, view.width, CV_8UC4,
                                       const_cast<std::uint8_t*>(view.data), view.stride);
                    cv::Mat frame = pool.take_buffer(view.height, view.width, CV_8UC3);
                    cv::cvtColor(bgra, frame, cv::COLOR_BGRA2BGR);
                    frame = _draw_cursor_and_clicks(std::move(frame), area);
                    pool.submit(frame_count, path_of(frame_count), std::move(frame));
                    ++frame_count;
                } catch (const std::exception& e) {
                    // Frames handed over before this one come first: one of them may have failed
                    // too.
                    pacer.restart();
                    if (ctx->connection_lost()) {
                        // No frame can come any more: end as cleanly as a stop, frames kept.
                        video_error.set_if_empty(std::string(e.what()));
                        _log_error("Соединение с X-сервером потеряно: захват остановлен");
                        is_recording = false;
                        break;
                    }
                    std::string message = e.what();
                    if (auto earlier = settle(true)) message = *earlier;
                    if (fail(message)) break;
                    sleep_seconds(kRetryDelay);
                    continue;
                }
            }
            // Slots whose deadlines passed while this pass ran get its frame; with a pause begun
            // meanwhile, only those before the pause.
            const double paused = _paused_at.exchange(0.0);
            fill(pacer.pass_finished(paused > 0.0 ? std::optional<double>(paused) : std::nullopt),
                 filled_late);
            pacer.sleep_until_next();
        }
    } catch (...) {
        drain();
        throw;
    }
    drain();
}

void ScreenRecorder::_record_audio(MicrophoneChoice mic_info) {
    const int channels = std::min(mic_info.channels, 2);
    // The video thread waits for this however the stream's start ends.
    struct Started {
        std::atomic<bool>& pending;
        ~Started() { pending = false; }
    } started{_audio_pending};
    bool opened = false;
    try {
        // All the memory the callback writes to, before it can run.
        _audio_ring.reset(static_cast<std::size_t>(kAudioRingSeconds * config::AUDIO_FS), channels);
        _sound_clock.reset(config::AUDIO_FS);
        _input_latency = 0.0;
        platform::AudioInputStream stream(
            mic_info.id, channels, config::AUDIO_FS,
            [this](const float* indata, unsigned long frames, int ch, bool overflow,
                   const platform::BlockCapture& captured) {
                callback(indata, frames, ch, overflow, captured);
            });
        _input_latency = stream.input_latency();
        opened = true;
        _audio_pending = false;
        while (is_recording) {
            sleep_seconds(kPollInterval);
            _sound_clock.keep_room();
            _drain_audio();
            _trim_paused_sound(is_paused);
            stream.check_alive();
        }
    } catch (const std::exception& e) {
        // The box says the cause in the user's language; only the system's own words go on.
        const auto* audio = dynamic_cast<const platform::AudioError*>(&e);
        _audio_failed(opened, e.what(), audio ? audio->detail().c_str() : e.what());
    } catch (...) {
        _audio_failed(opened, kUnknownFailure, kUnknownFailure);
    }
    // Nothing may leave this thread either: an escaping exception ends the process, and with it
    // the recording.
    try {
        // The stream is closed: what its last blocks left in the ring is taken in too.
        _drain_audio();
        if (const unsigned long long lost = _audio_ring.lost_frames()) {
            _log_error("Звук потерян: " + std::to_string(lost) +
                       " сэмплов не поместились в буфер микрофона, заменены тишиной");
        }
        if (opened && !audio_loss.get() && _audio_blocks_delivered == 0) {
            _log_error("Микрофон не передал ни одного блока звука");
            audio_loss.set(recorder::SoundLoss{recorder::SoundLoss::Cause::no_sound, ""});
        }
        _take_sound_rate();
        if (const std::size_t gaps = _sound_clock.gaps())
            _log_error("Микрофон прерывался: " + std::to_string(gaps) +
                       " раз, потерянное время заменено тишиной");
        // Where the sound lies in time rests on this: say which it was.
        const unsigned long long reported = _captures_reported, estimated = _captures_estimated;
        if (reported + estimated > 0) {
            char line[300];
            if (const auto lag = _sound_clock.delay())
                std::snprintf(line, sizeof line,
                              "Время звука: по времени захвата от звуковой системы (%llu из %llu "
                              "блоков), звук приходил через %.1f мс",
                              reported, reported + estimated, *lag * 1000.0);
            else
                std::snprintf(line, sizeof line,
                              "Время звука: звуковая система не дала времени захвата, взято время "
                              "прихода минус задержка входа потока %.1f мс",
                              _input_latency.load() * 1000.0);
            _log_error(line);
        }
    } catch (const std::exception& e) {
        _audio_failed(true, e.what(), e.what());
    } catch (...) {
        _audio_failed(true, kUnknownFailure, kUnknownFailure);
    }
    _capture_thread_ended();
}

void ScreenRecorder::_capture_thread_ended() noexcept {
    {
        std::lock_guard lock(_sound_mutex);
        if (_capture_threads_left.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        _sound_state = recorder::SoundState::laying;
    }
    try {
        _fit_sound_to_grid();
    } catch (const std::exception& e) {
        _audio_failed(true, e.what(), e.what());
    } catch (...) {
        _audio_failed(true, kUnknownFailure, kUnknownFailure);
    }
    _set_sound_state(recorder::SoundState::laid);
}

void ScreenRecorder::_set_sound_state(recorder::SoundState state) {
    {
        std::lock_guard lock(_sound_mutex);
        _sound_state = state;
    }
    _sound_settled.notify_all();
}

recorder::SoundState ScreenRecorder::_settled_sound() {
    using State = recorder::SoundState;
    std::unique_lock lock(_sound_mutex);
    // A capture that ended by itself still lays its sound down; the poll sees is_recording fall,
    // which no one announces.
    while (_sound_state == State::laying || (_sound_state == State::recording && !is_recording))
        _sound_settled.wait_for(lock, std::chrono::milliseconds(10));
    return _sound_state;
}

void ScreenRecorder::_fit_sound_to_grid() {
    const int channels = _audio_ring.channels();
    recorder::SoundOnGrid how;
    how.rate = _audio_rate > 0 ? _audio_rate.load() : config::AUDIO_FS;
    how.slope = _sound_clock.rate().value_or(how.rate);
    how.fps = config::FPS;
    // The lines place every sample where it was captured: the slots take the sound of their own
    // instants, and a stream that starts late leaves those before its first sound silent.
    const auto lines = _sound_clock.lines(how.slope);
    AudioBlocks held = std::move(audio_frames);
    audio_frames = {};
    recorder::SlotSilence silence;
    audio_frames = recorder::sound_of_slots({held, _audio_from}, channels, lines, _grid,
                                            _grid_slots.load(), how, &silence, _audio_dropped);
    _audio_from = {};
    _audio_dropped = {};
    _sound_silence = std::move(silence);
    if (!lines.empty()) _first_sample_at = lines.front().at;
}

void ScreenRecorder::_trim_paused_sound(bool paused) {
    if (!paused) {
        _pause_drained = ~0ULL;
        return;
    }
    const auto margin = static_cast<unsigned long long>(kPauseMargin * config::AUDIO_FS);
    if (_pause_drained == ~0ULL) {
        _pause_drained = _audio_drained;
        _trim_next = audio_frames.size();
    }
    for (; _trim_next < audio_frames.size(); ++_trim_next) {
        AudioBlock& block = audio_frames[_trim_next];
        const unsigned long long from = _audio_from[_trim_next];
        // Among the latest: the resume may take it.
        if (from + block.frames() + margin > _audio_drained) break;
        if (from >= _pause_drained + margin) block.samples = {};
    }
}

void ScreenRecorder::_audio_failed(bool opened, const char* message, const char* detail) noexcept {
    try {
        std::cout << "Ошибка аудио-потока: " << message << std::endl;
        // Also in the log: it is the only trace of why a video came out silent.
        _log_error(std::string("Ошибка аудио-потока: ") + message);
        // The first cause is the one the user is told.
        using Cause = recorder::SoundLoss::Cause;
        audio_loss.set_if_empty(
            recorder::SoundLoss{opened ? Cause::stream_stopped : Cause::stream_failed, detail});
    } catch (...) {
    }
}

void ScreenRecorder::callback(const float* indata, unsigned long frames, int channels,
                              bool input_overflow, const platform::BlockCapture& captured) {
    if (!is_recording || !indata || channels <= 0) return;
    _audio_blocks_delivered.fetch_add(1, std::memory_order_relaxed);
    const double now = recorder::SteadyPaceClock().now();
    const double length = static_cast<double>(frames) / static_cast<double>(config::AUDIO_FS);
    // From the capture of the block's last frame to now, as the stream tells it now: the sound
    // clock weighs every block's figure against the samples, so a passing error of the server's
    // counts for nothing and a latency that changes for good is taken as it is.
    const double lag = std::max(0.0, captured.ago - length);
    (captured.reported ? _captures_reported : _captures_estimated)
        .fetch_add(1, std::memory_order_relaxed);
    // Till the sound clock places it, the latest the first sample can have been captured: a
    // stream's first figures are often far too old.
    if (_first_sample_at == 0.0) _first_sample_at = now - length;
    // Also while paused: the clock's line runs on through the pause, and the grid's own instants
    // cut the sound later. Frames the ring loses still came from the microphone: they count too.
    _sound_clock.delivered(now - lag, frames, input_overflow, now);
    _audio_ring.write(indata, frames, channels);
}

void ScreenRecorder::_take_sound_rate() {
    const std::optional<double> rate = _sound_clock.rate();
    if (!rate) return;
    const double error = *rate / config::AUDIO_FS - 1.0;
    if (std::fabs(error) > kMaxClockError) {
        char line[400];
        std::snprintf(line, sizeof line,
                      "Часы микрофона расходятся с часами записи: %.1f сэмплов в секунду вместо "
                      "%d (%+.2f %%) за %.1f с; звук оставлен как записан",
                      *rate, config::AUDIO_FS, error * 100.0, _sound_clock.seconds());
        _log_error(line);
        return;
    }
    _audio_rate = *rate;
}

void ScreenRecorder::_drain_audio() {
    const recorder::AudioRing::Span span = _audio_ring.readable();
    if (span.frames() + span.silence_after == 0 || _audio_ring.channels() <= 0) return;
    const std::size_t ch = static_cast<std::size_t>(_audio_ring.channels());
    AudioBlock block;
    block.channels = _audio_ring.channels();
    block.samples.reserve((span.frames() + span.silence_after) * ch);
    block.samples.insert(block.samples.end(), span.first, span.first + span.first_frames * ch);
    block.samples.insert(block.samples.end(), span.second, span.second + span.second_frames * ch);
    // What the ring could not take keeps its place as silence, so later sound stays in time.
    block.samples.resize(block.samples.size() + span.silence_after * ch, 0.0f);
    const std::size_t frames = block.frames();
    if (span.silence_after > 0) {
        const unsigned long long lost = _audio_drained + span.frames();
        _audio_dropped.emplace_back(lost, lost + span.silence_after);
    }
    _audio_from.push_back(_audio_drained);
    try {
        audio_frames.push_back(std::move(block));
    } catch (...) {
        _audio_from.pop_back();
        throw;
    }
    _audio_drained += frames;
    _audio_ring.consume(span.frames(), span.silence_after);
}

bool ScreenRecorder::toggle_pause() {
    {
        std::lock_guard<std::mutex> lock(_key_lock);
        pressed_keys = {};
        _keycast_label.clear();
        _keycast_until = 0.0;
    }
    const bool paused = !is_paused;
    // The video thread's pacing reads these once it sees the flag: set them first.
    const double steady = recorder::SteadyPaceClock().now();
    if (paused) {
        double none = 0.0;
        _paused_at.compare_exchange_strong(none, steady);
    } else {
        _resumed_at = steady;
    }
    is_paused = paused;
    frame_cache().set_recording_running(is_recording && !paused);
    const double now = recorder::wall_seconds();
    if (paused) {
        pause_start_time = now;
    } else {
        const double pause_duration = now - pause_start_time;
        start_time = start_time + pause_duration;
    }
    return paused;
}

void ScreenRecorder::discard() {
    // A capture that ended by itself is still this recording until it is stopped or discarded:
    // its threads have not been joined yet.
    if (!is_recording && !video_thread.joinable() && !audio_thread.joinable()) return;
    is_recording = false;
    is_paused = false;
    if (video_thread.joinable()) video_thread.join();
    if (audio_thread.joinable()) audio_thread.join();
    frame_cache().set_recording_running(false);
    _set_sound_state(recorder::SoundState::none);
    audio_frames = {};
    _audio_from = {};
    _audio_rate = 0.0;
    _sound_recording = std::string();
    frame_cache().remove();
}

void ScreenRecorder::_log_error(const std::string& msg) { recorder::append_diagnostic_log(msg); }
