// The real engine on the test display: pre-flight check, frame files, overlays in recorded frames,
// write failures, the microphone, pause and discard.
//
// The frame cache is the engine's `temp_dir` field pointed at a temporary folder, and the log
// goes to LOCALAPPDATA set to another; the user's own folders are never touched.
#include "capture/recorder.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <regex>
#include <sstream>

#include "capture/alloc_counter.h"
#include "capture_test_util.h"
#include "platform/audio_input.h"
#include "platform/key_hook.h"
#include "settings/config.h"
#include "support/private_xvfb.h"

namespace fs = std::filesystem;
using capturetest::bgr;
using capturetest::move_pointer;
using capturetest::wait_for;
using capturetest::xdotool;

namespace {

double wall_now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Seconds on the steady clock, the one the engine stamps its first sample with.
double steady_now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Waits for the first block of sound, then until `seconds` of sound have come in since it began.
// False when none came.
bool wait_for_sound(const ScreenRecorder& rec, double seconds) {
    if (!wait_for([&] { return rec._first_sample_at > 0; }, 20.0)) return false;
    return wait_for([&] { return steady_now() >= rec._first_sample_at + seconds; }, seconds + 5);
}

std::string frame_name(long long i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "frame_%06lld.png", i);
    return buf;
}

class Recorder : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::have_display());
        rec.temp_dir = (tmp / "cache").string();
        rec.mic_enabled = false;
        move_pointer(1900, 1060);
        xdotool({"mouseup", "1"});
    }
    void TearDown() override { finish(); }

    // What the main window's close does, then the waits of stop.
    void finish() {
        rec.is_recording = false;
        if (rec.video_thread.joinable()) rec.video_thread.join();
        if (rec.audio_thread.joinable()) rec.audio_thread.join();
    }

    void record_frames(const CaptureArea& a, long long n) {
        ASSERT_TRUE(rec.start(a));
        ASSERT_TRUE(wait_for([&] { return rec.frames_recorded >= n; }));
        finish();
    }

    // Log messages without their time stamps; every line must end in CR LF.
    std::vector<std::string> log_lines() {
        std::vector<std::string> lines;
        const auto path = tmp / "local" / "Castwick" / "recorder.log";
        if (!fs::exists(path)) return lines;
        const std::string text = testsupport::read_file(path);
        static const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )");
        std::size_t pos = 0;
        while (pos < text.size()) {
            const std::size_t end = text.find("\r\n", pos);
            EXPECT_NE(end, std::string::npos) << "line without CR LF";
            if (end == std::string::npos) break;
            std::string line = text.substr(pos, end - pos);
            EXPECT_TRUE(std::regex_search(line, stamp)) << line;
            line = line.size() >= 20 ? line.substr(20) : line;
            // On a busy machine the writers fall behind and the end of the recording says how
            // many slots it filled; a recording with sound says where its times came from. Neither
            // is a failure, and these tests count failures.
            if (line.rfind("Кадры дополнены копиями предыдущих: ", 0) != 0 &&
                line.rfind("Время звука: ", 0) != 0)
                lines.push_back(line);
            pos = end + 2;
        }
        return lines;
    }

    bool log_has(const std::string& line) {
        auto lines = log_lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // The frame files, checked to be dense from 0 and as many as the engine counted.
    std::vector<std::string> frames_on_disk() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(rec.temp_dir))
            if (e.is_regular_file()) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], frame_name(i));
        EXPECT_EQ(static_cast<long long>(names.size()), rec.frames_recorded.load());
        return names;
    }

    cv::Mat last_frame() {
        auto names = frames_on_disk();
        if (names.empty()) return {};
        return cv::imread((fs::path(rec.temp_dir) / names.back()).string(), cv::IMREAD_UNCHANGED);
    }

    std::string frame_path(long long i) {
        return (fs::path(rec.temp_dir) / frame_name(i)).string();
    }

    testsupport::TempDir tmp;
    const std::string local_dir = (tmp / "local").string();
    testsupport::ScopedEnv local{"LOCALAPPDATA", local_dir.c_str()};
    ScreenRecorder rec;
};

TEST_F(Recorder, ConstructorSetsTheInitialState) {
    ScreenRecorder fresh;
    EXPECT_EQ(fresh.frames_recorded, -1);
    EXPECT_FALSE(fresh.video_error.get().has_value());
    EXPECT_FALSE(fresh.is_recording);
    EXPECT_TRUE(fresh.mic_enabled);
    EXPECT_EQ(fresh.output_path.get(), config::get_default_output_path());
    EXPECT_EQ(fresh.temp_dir, config::TEMP_DIR);
    EXPECT_EQ(fresh.key_display_time, 5.0);
    EXPECT_FALSE(fs::exists(tmp / "cache"));
}

TEST_F(Recorder, PreflightFitsTheAreaToTheScreen) {
    struct Case {
        const char* what;
        CaptureArea area;
        std::optional<CaptureArea> fitted;  // no value: the check fails
    };
    const std::vector<Case> cases{
        {"inside", {100, 50, 640, 480}, CaptureArea{100, 50, 640, 480}},
        {"100 px over the right edge", {1380, 0, 640, 480}, CaptureArea{1380, 0, 540, 480}},
        {"10 columns and rows visible", {1910, -90, 100, 100}, CaptureArea{1910, 0, 10, 10}},
        {"9 columns visible", {1911, 0, 100, 100}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(tmp / "local");
        const bool ok = rec.start(c.area);
        EXPECT_EQ(ok, c.fitted.has_value());
        const auto lines = log_lines();
        if (c.fitted) {
            EXPECT_EQ(rec.capture_area, c.fitted);
            ASSERT_TRUE(wait_for([&] { return rec.frames_recorded >= 1; }));
            finish();
            cv::Mat f = last_frame();
            EXPECT_EQ(f.cols, c.fitted->width);
            EXPECT_EQ(f.rows, c.fitted->height);
            if (c.fitted == c.area) {
                EXPECT_TRUE(lines.empty());
            } else {
                ASSERT_EQ(lines.size(), 1u);
                EXPECT_EQ(lines[0].rfind("Область подогнана под экраны: ", 0), 0u) << lines[0];
            }
        } else {
            const std::string expected_error =
                "Область захвата вне всех экранов: {'left': 1911, 'top': 0, 'width': 100, "
                "'height': 100}; виртуальный экран: {'left': 0, 'top': 0, 'width': 1920, "
                "'height': 1080}";
            EXPECT_EQ(rec.video_error.get(), expected_error);
            EXPECT_FALSE(rec.is_recording);
            EXPECT_FALSE(rec.video_thread.joinable());
            EXPECT_TRUE(fs::is_directory(rec.temp_dir));
            EXPECT_TRUE(fs::is_empty(rec.temp_dir));
            EXPECT_EQ(lines, std::vector<std::string>{
                                 "Предстартовая проверка захвата НЕ ПРОЙДЕНА: " + expected_error});
        }
    }
}

TEST_F(Recorder, PreflightLogsTheFittedRectangle) {
    ASSERT_TRUE(rec.start({1380, 0, 640, 480}));
    finish();
    EXPECT_EQ(log_lines(), std::vector<std::string>{
                               "Область подогнана под экраны: {'left': 1380, 'top': 0, 'width': "
                               "640, 'height': 480} -> {'left': 1380, 'top': 0, 'width': 540, "
                               "'height': 480}"});
}

TEST_F(Recorder, FramesShowTheScreenDenseFromZero) {
    ASSERT_EQ(testsupport::run_command({"xsetroot", "-solid", "#336699"}).exit_code, 0);
    fs::create_directories(rec.temp_dir);
    testsupport::write_file(fs::path(rec.temp_dir) / "stale.png", "old");
    record_frames({200, 200, 320, 240}, 5);
    EXPECT_FALSE(fs::exists(fs::path(rec.temp_dir) / "stale.png"));  // start empties the cache
    cv::Mat f = last_frame();
    ASSERT_EQ(f.type(), CV_8UC3);
    EXPECT_EQ(f.at<cv::Vec3b>(120, 160), bgr(0x33, 0x66, 0x99));
    EXPECT_GE(rec.frames_recorded, 5);
    EXPECT_FALSE(rec.video_error.get().has_value());
}

TEST_F(Recorder, CursorAndClickBadgeAreInTheFrames) {
    ASSERT_EQ(testsupport::run_command({"xsetroot", "-solid", "#336699"}).exit_code, 0);
    move_pointer(400, 300);
    xdotool({"mousedown", "1"});
    record_frames({200, 200, 640, 480}, 3);  // rel = (200, 100)
    xdotool({"mouseup", "1"});
    cv::Mat f = last_frame();
    EXPECT_EQ(f.at<cv::Vec3b>(108, 204), bgr(255, 255, 255));
    EXPECT_EQ(f.at<cv::Vec3b>(114, 205), bgr(0, 0, 0));
    EXPECT_EQ(f.at<cv::Vec3b>(99, 227), bgr(0x2e, 0xcc, 0x71));
    EXPECT_EQ(f.at<cv::Vec3b>(20, 20), bgr(0x33, 0x66, 0x99));
}

TEST_F(Recorder, KeyCaptionFromTheSystemHookButNotForTheHotkey) {
    platform::KeyboardHook hook;
    ASSERT_TRUE(hook.hook([this](const platform::KeyEvent& e) { rec.on_key_event(e); }));
    const CaptureArea area{0, 0, 800, 600};
    ASSERT_TRUE(rec.start(area));
    // Held until the caption shows: a press and release faster than the hook's delivery would
    // meet the pruning of keys the server already reports released.
    xdotool({"keydown", "ctrl", "keydown", "c"});
    const bool shown = wait_for([&] { return rec._keycast_state().first == "Ctrl + C"; });
    xdotool({"keyup", "c", "keyup", "ctrl"});
    ASSERT_TRUE(shown);
    long long n = rec.frames_recorded;
    ASSERT_TRUE(wait_for([&] { return rec.frames_recorded >= n + 12; }));
    finish();
    EXPECT_GT(capturetest::caption_pixels(last_frame()), 500);

    ASSERT_TRUE(rec.start(area));
    xdotool({"key", "ctrl+space"});
    ASSERT_TRUE(wait_for([&] { return rec._keycast_state().first.empty(); }));
    n = rec.frames_recorded;
    ASSERT_TRUE(wait_for([&] { return rec.frames_recorded >= n + 12; }));
    finish();
    hook.unhook_all();
    EXPECT_EQ(capturetest::caption_pixels(last_frame()), 0);
}

TEST_F(Recorder, FailedWriteIsRetriedOnTheSameIndex) {
    ASSERT_TRUE(rec.start({0, 0, 320, 240}));
    ASSERT_TRUE(wait_for([&] { return rec.frames_recorded >= 2; }));
    // A folder in the way of a frame file a second or so ahead.
    const long long k = rec.frames_recorded + 25;
    fs::create_directories(frame_path(k));
    const std::string message = "Не удалось сохранить кадр: " + frame_path(k);
    ASSERT_TRUE(wait_for([&] { return log_has("Ошибка захвата кадра (1): " + message); }));
    fs::remove(frame_path(k));
    ASSERT_TRUE(wait_for([&] { return rec.frames_recorded > k + 2; }));
    finish();
    frames_on_disk();
    EXPECT_EQ(rec.video_error.get(), message);
    for (const auto& line : log_lines())
        EXPECT_EQ(line.rfind("Ошибка захвата кадра (", 0), 0u) << line;
}

TEST_F(Recorder, TwentyOneFailuresInARowStopTheCapture) {
    rec.mic_enabled = true;
    ASSERT_TRUE(rec.start({0, 0, 320, 240}, MicrophoneChoice{std::nullopt, 2}));
    ASSERT_TRUE(wait_for([&] { return rec.frames_recorded >= 2; }));
    const long long k = rec.frames_recorded + 25;
    fs::create_directories(frame_path(k));
    ASSERT_TRUE(wait_for([&] { return !rec.is_recording; }, 15.0));
    finish();  // the audio thread ends by itself as well
    const std::string message = "Не удалось сохранить кадр: " + frame_path(k);
    std::vector<std::string> expected;
    for (int i = 1; i <= 21; ++i)
        expected.push_back("Ошибка захвата кадра (" + std::to_string(i) + "): " + message);
    expected.push_back("Захват остановлен: слишком много ошибок подряд");
    EXPECT_EQ(log_lines(), expected);
    EXPECT_EQ(rec.frames_recorded, k);
    EXPECT_EQ(frames_on_disk().size(), static_cast<std::size_t>(k));
    EXPECT_EQ(rec.video_error.get(), message);
}

TEST_F(Recorder, VideoThreadFailureStopsTheCaptureAndKeepsTheAudio) {
    // Thread stacks larger than the address space: the frame writers cannot start, which is
    // what running out of threads or memory looks like to the video thread.
    pthread_attr_t normal, huge;
    ASSERT_EQ(pthread_getattr_default_np(&normal), 0);
    ASSERT_EQ(pthread_attr_init(&huge), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&huge, std::size_t{1} << 46), 0);
    ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
    AudioBlock held;
    held.samples = {0.5f};
    rec.audio_frames.push_back(held);
    rec.capture_area = CaptureArea{0, 0, 160, 120};
    rec.is_recording = true;
    rec._record_video();  // on this thread: an exception escaping it would end the test
    pthread_setattr_default_np(&normal);
    pthread_attr_destroy(&huge);
    pthread_attr_destroy(&normal);

    EXPECT_FALSE(rec.is_recording);
    ASSERT_EQ(rec.audio_frames.size(), 1u);
    const auto error = rec.video_error.get();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(log_lines(), std::vector<std::string>{"Захват остановлен из-за сбоя: " + *error});
}

TEST_F(Recorder, LostXServerEndsTheCaptureAndKeepsTheFrames) {
    testsupport::PrivateXvfb server;
    ASSERT_NE(server.name(), ":");
    ASSERT_TRUE(rec.start({0, 0, 320, 240}));
    ASSERT_TRUE(wait_for([&] { return rec.frames_recorded >= 5; }, 30.0));
    server.kill();  // the process must go on: no exit() from whichever thread notices first
    ASSERT_TRUE(wait_for([&] { return !rec.is_recording; }, 30.0));
    finish();
    EXPECT_TRUE(log_has("Соединение с X-сервером потеряно: захват остановлен"));
    const auto names = frames_on_disk();
    ASSERT_GE(names.size(), 5u);
    for (const auto& name : names)
        EXPECT_FALSE(cv::imread((fs::path(rec.temp_dir) / name).string()).empty()) << name;
}

TEST_F(Recorder, DiscardDeletesTheCacheOnlyWhileRecording) {
    record_frames({0, 0, 160, 120}, 2);
    rec.discard();  // idle: nothing happens
    EXPECT_TRUE(fs::exists(rec.temp_dir));
    ASSERT_TRUE(rec.start({0, 0, 160, 120}));
    ASSERT_TRUE(wait_for([&] { return rec.frames_recorded >= 2; }));
    rec.toggle_pause();
    rec.discard();
    EXPECT_FALSE(rec.is_recording);
    EXPECT_FALSE(rec.is_paused);
    EXPECT_FALSE(rec.video_thread.joinable());
    EXPECT_FALSE(fs::exists(rec.temp_dir));
    EXPECT_GE(rec.frames_recorded, 2);  // kept
}

TEST_F(Recorder, PauseWritesNoFramesAndMovesTheStartTime) {
    ASSERT_TRUE(rec.start({0, 0, 160, 120}));
    ASSERT_TRUE(wait_for([&] { return rec.frames_recorded >= 2; }));
    const double started = rec.start_time;
    const double pause_earliest = wall_now();
    ASSERT_TRUE(rec.toggle_pause());
    const double pause_latest = wall_now();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // in-flight frames land
    const long long during = rec.frames_recorded;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(rec.frames_recorded, during);
    const double resume_earliest = wall_now();
    EXPECT_FALSE(rec.toggle_pause());
    const double resume_latest = wall_now();
    // The start moves by the pause's length, as long as it was by the clock.
    EXPECT_GE(rec.start_time - started, resume_earliest - pause_latest - 0.001);
    EXPECT_LE(rec.start_time - started, resume_latest - pause_earliest + 0.001);
    ASSERT_TRUE(wait_for([&] { return rec.frames_recorded > during; }));
    finish();
    frames_on_disk();
}

// Sums the recorded audio and measures how much of it is the 1 kHz tone.
struct AudioSummary {
    double seconds = 0;
    double tone_share = 0;  // power at 1 kHz against power at 1.7 kHz
    int channels = 0;
};

AudioSummary summarise(const AudioBlocks& blocks) {
    AudioSummary s;
    std::vector<float> mono;
    for (const auto& b : blocks) {
        s.channels = b.channels;
        for (std::size_t i = 0; i < b.frames(); ++i) mono.push_back(b.samples[i * b.channels]);
    }
    s.seconds = static_cast<double>(mono.size()) / config::AUDIO_FS;
    auto goertzel = [&](double freq) {
        const double w = 2 * M_PI * freq / config::AUDIO_FS, c = 2 * std::cos(w);
        double s1 = 0, s2 = 0;
        for (float x : mono) {
            const double s0 = x + c * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        return s1 * s1 + s2 * s2 - c * s1 * s2;
    };
    const double tone = goertzel(1000), other = goertzel(1700);
    s.tone_share = tone / (tone + other + 1e-12);
    return s;
}

TEST(RecorderAudio, TakingInBlocksNeverMovesTheOnesHeld) {
    // An hour of 441-frame blocks is about 10^5 blocks: taking them in may not move the blocks
    // already held (a growing array copies them all), and no sample may go missing.
    ScreenRecorder rec;
    rec._audio_ring.reset(44100, 2);
    rec.is_recording = true;
    std::vector<float> input(441 * 2);
    for (std::size_t f = 0; f < 441; ++f) {
        input[2 * f] = static_cast<float>(f);
        input[2 * f + 1] = -static_cast<float>(f);
    }
    rec.callback(input.data(), 441, 2);
    rec._drain_audio();
    const AudioBlock* first = &rec.audio_frames.front();
    const float* first_samples = rec.audio_frames.front().samples.data();
    for (int i = 1; i < 20000; ++i) {
        rec.callback(input.data(), 441, 2);
        if (i % 7 == 0) rec._drain_audio();  // the audio thread's poll, between blocks
    }
    rec._drain_audio();
    rec.is_recording = false;
    EXPECT_EQ(&rec.audio_frames.front(), first);
    EXPECT_EQ(rec.audio_frames.front().samples.data(), first_samples);
    std::size_t frames = 0;
    bool in_order = true;
    for (const AudioBlock& b : rec.audio_frames) {
        EXPECT_EQ(b.channels, 2);
        for (std::size_t f = 0; f < b.frames(); ++f, ++frames)
            in_order = in_order && b.samples[f * 2] == static_cast<float>(frames % 441);
    }
    EXPECT_EQ(frames, 20000u * 441u);
    EXPECT_TRUE(in_order);
    EXPECT_EQ(rec._audio_ring.lost_frames(), 0u);
}

TEST(RecorderAudio, TheCallbackAllocatesNothing) {
    ScreenRecorder rec;
    rec._audio_ring.reset(44100, 2);
    rec._sound_clock.reset(44100);
    rec.is_recording = true;
    std::vector<float> input(1024 * 2, 0.25f);
    rec.callback(input.data(), 1024, 2);  // the first block also notes when the sound began
    rec._drain_audio();
    {
        capturetest::CountAllocations count;
        // Input lost before every block: each begins a stretch of the sound clock, more than
        // one piece of its storage holds.
        for (int i = 0; i < 600; ++i) {
            rec.callback(input.data(), 1024, 2, true);
            if (i % 10 == 0) {
                capturetest::AllowAllocations drain;  // the audio thread's work, not the callback's
                rec._drain_audio();
                rec._sound_clock.keep_room();
            }
        }
        rec.is_paused = true;
        rec.callback(input.data(), 1024, 2);
        EXPECT_EQ(count.allocations(), 0u);
    }
    rec._drain_audio();
    std::size_t frames = 0;
    for (const AudioBlock& b : rec.audio_frames) frames += b.frames();
    // The paused block is taken in too: the frame grid's own instants cut the pause out later.
    EXPECT_EQ(frames, 602u * 1024u);
    EXPECT_EQ(rec._sound_clock.gaps(), 600u);
}

TEST(RecorderAudio, AFullRingKeepsTheLostFramesPlaceAsSilence) {
    // The thread that drains the ring falls behind: what the ring cannot take becomes silence of
    // its length at its place, so the sound keeps its length and everything after stays in time.
    ScreenRecorder rec;
    rec._audio_ring.reset(1000, 1);
    rec.is_recording = true;
    std::vector<float> input(400);
    auto block_of = [&](int block) {
        for (int i = 0; i < 400; ++i) input[i] = static_cast<float>(1 + block * 400 + i);
    };
    for (int block = 0; block < 3; ++block) {
        block_of(block);
        rec.callback(input.data(), 400, 1);
    }
    rec.callback(input.data(), 10, 2);  // another channel count: lost whole
    block_of(3);                        // still full: joins the silence
    rec.callback(input.data(), 400, 1);
    EXPECT_EQ(rec._audio_ring.lost_frames(), 200u + 10u + 400u);
    rec._drain_audio();
    // Taken in again after the silence, also where the ring wraps around its end.
    for (int block = 4; block < 6; ++block) {
        block_of(block);
        rec.callback(input.data(), 400, 1);
        rec._drain_audio();
    }
    std::vector<float> all;
    for (const AudioBlock& b : rec.audio_frames)
        all.insert(all.end(), b.samples.begin(), b.samples.end());
    ASSERT_EQ(all.size(), 6u * 400u + 10u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(all[i], static_cast<float>(1 + i)) << i;
    for (int i = 1000; i < 1610; ++i) ASSERT_EQ(all[i], 0.0f) << i;
    for (int i = 0; i < 800; ++i) ASSERT_EQ(all[1610 + i], static_cast<float>(1 + 1600 + i)) << i;
    EXPECT_EQ(rec._audio_ring.readable().silence_after, 0u);

    // A reader that freed room without taking the silence (it read before the loss): later
    // frames still join the silence, which must stay right after the frames before it.
    recorder::AudioRing ring;
    ring.reset(4, 1);
    const float six[] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(ring.write(six, 6, 1), 4u);
    ring.consume(2);
    EXPECT_EQ(ring.write(six, 1, 1), 0u);
    const auto span = ring.readable();
    EXPECT_EQ(span.frames(), 2u);
    EXPECT_EQ(span.silence_after, 3u);
    ring.consume(span.frames(), span.silence_after);
    EXPECT_EQ(ring.write(six, 1, 1), 1u);
}

TEST_F(Recorder, MicrophoneRecordsThreeSecondsOfTheTone) {
    platform::list_audio_devices();  // the main window's device scan at start-up
    rec.mic_enabled = true;
    ASSERT_TRUE(rec.start({0, 0, 160, 120}, MicrophoneChoice{std::nullopt, 8}));
    ASSERT_TRUE(wait_for_sound(rec, 3.0));
    finish();
    const AudioSummary s = summarise(rec.audio_frames);
    EXPECT_NEAR(s.seconds, 3.0, 0.1);
    EXPECT_EQ(s.channels, 2);  // at most two channels are opened
    EXPECT_GT(s.tone_share, 0.99);
    EXPECT_EQ(rec.audio_loss.get(), std::nullopt);
    EXPECT_EQ(rec._audio_ring.lost_frames(), 0u);
}

TEST_F(Recorder, PausedMicrophoneDropsItsBlocks) {
    platform::list_audio_devices();
    rec.mic_enabled = true;
    ASSERT_TRUE(rec.start({0, 0, 160, 120}, MicrophoneChoice{std::nullopt, 1}));
    ASSERT_TRUE(wait_for_sound(rec, 1.0));
    // The spans of sound to keep and to drop: their lengths are what is measured.
    rec.toggle_pause();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    rec.toggle_pause();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    finish();
    const AudioSummary s = summarise(rec.audio_frames);
    EXPECT_NEAR(s.seconds, 2.0, 0.15);
    EXPECT_EQ(s.channels, 1);
}

TEST_F(Recorder, MicrophoneThatCannotOpenLeavesTheVideoAndLogsWhy) {
    rec.mic_enabled = true;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(rec.start({0, 0, 160, 120}, MicrophoneChoice{9999, 1}));
    ASSERT_TRUE(wait_for([&] { return rec.frames_recorded >= 3; }));
    finish();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Ошибка аудио-потока: "), std::string::npos) << out;
    EXPECT_TRUE(rec.audio_frames.empty());
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Ошибка аудио-потока: ", 0), 0u) << lines[0];
    // Kept for the build, which tells the user.
    EXPECT_EQ(rec.audio_loss.get(),
              (recorder::SoundLoss{recorder::SoundLoss::Cause::stream_failed, "Invalid device"}));
}

TEST_F(Recorder, AudioThreadOutOfMemoryStopsTheSoundAndSaysWhy) {
    platform::list_audio_devices();
    rec.mic_enabled = true;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(rec.start({0, 0, 160, 120}, MicrophoneChoice{std::nullopt, 1}));
    ASSERT_TRUE(wait_for_sound(rec, 0.5));
    {
        // Taking in a poll's sound needs kilobytes; the texts that say why need less.
        capturetest::FailLargeAllocations no_memory(rec.audio_thread.get_id(), 1024);
        ASSERT_TRUE(wait_for([&] { return rec.audio_loss.get().has_value(); }));
        rec.audio_thread.join();  // it ends by itself, also past the drain after its stream
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Ошибка аудио-потока: std::bad_alloc"), std::string::npos) << out;
    EXPECT_EQ(rec.audio_loss.get(),
              (recorder::SoundLoss{recorder::SoundLoss::Cause::stream_stopped, "std::bad_alloc"}));
    EXPECT_TRUE(log_has("Ошибка аудио-потока: std::bad_alloc"));
    // The picture goes on without the sound.
    EXPECT_TRUE(rec.is_recording);
    const long long frames = rec.frames_recorded;
    EXPECT_TRUE(wait_for([&] { return rec.frames_recorded > frames; }));
    finish();
}

TEST_F(Recorder, MicrophoneSwitchedOffStartsNoAudioThread) {
    ASSERT_TRUE(rec.start({0, 0, 160, 120}, MicrophoneChoice{std::nullopt, 2}));
    EXPECT_FALSE(rec.audio_thread.joinable());
    finish();
    rec.mic_enabled = true;
    ASSERT_TRUE(rec.start({0, 0, 160, 120}));  // switched on, but no microphone chosen
    EXPECT_FALSE(rec.audio_thread.joinable());
    finish();
    EXPECT_TRUE(rec.audio_frames.empty());
}

}  // namespace
