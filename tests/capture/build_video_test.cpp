// Building the output video with the real encoder, checked with ffprobe.
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <thread>

#include "capture/build_fixture.h"
#include "support/sound_probe.h"
#include "support/wait_until.h"

using namespace buildtest;
using testsupport::ScopedCwd;

namespace {

// What a build that had to succeed made, as ffprobe reads it back.
struct Built {
    recorder::BuildResult result;
    std::vector<Stream> streams;
    Stream video;
};

}  // namespace

class BuildVideo : public BuildFixture {
  protected:
    // Builds and probes the file; a failed build or a file without a video stream fails the test
    // (callers wrap it in ASSERT_NO_FATAL_FAILURE).
    void build_video(Built& out) {
        out.result = build();
        ASSERT_TRUE(out.result.ok) << out.result.error;
        out.streams = probe(out.result.path);
        auto v = stream_of(out.streams, "video");
        ASSERT_TRUE(v);
        out.video = *v;
    }
};

TEST_F(BuildVideo, NothingToBuildCallsBackAtOnceAndWritesNothing) {
    struct Case {
        const char* what;
        bool folder;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {"missing cache", false, {}},
        {"empty cache", true, {}},
        {"no name ends in .png", true, {"frame_000000.PNG", "notes.txt", "frame_000001.png.bak"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(cache);
        if (c.folder) fs::create_directories(cache);
        for (const auto& f : c.files) testsupport::write_file(cache / f, "x");
        rec.audio_frames.clear();
        add_tone(0.5);
        auto before = listing(dir / "Castwick");

        auto result = build();
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.path, rec.output_path.get());
        EXPECT_FALSE(result.error.empty());
        EXPECT_FALSE(fs::exists(rec.output_path.get()));
        EXPECT_EQ(listing(dir / "Castwick"), before);
    }
}

TEST_F(BuildVideo, CutFramesCloseUpIntoADenseVideo) {
    write_frames(0, 99);
    for (int i = 40; i <= 59; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%06d.png", i);
        fs::remove(cache / name);
    }
    Built b;
    ASSERT_NO_FATAL_FAILURE(build_video(b));
    EXPECT_EQ(b.video.codec, "h264");
    EXPECT_EQ(b.video.pix_fmt, "yuv420p");
    EXPECT_EQ(b.video.rate, "20/1");
    EXPECT_EQ(b.video.packets, 80);
    EXPECT_NEAR(b.video.duration, 4.0, 0.06);
    EXPECT_FALSE(stream_of(b.streams, "audio"));
    // The frame cache stays for a rebuild; nothing but its lock is left beside it.
    EXPECT_EQ(listing(cache).size(), 80u);
    EXPECT_EQ(listing(dir / "Castwick"), kCacheAndItsLock);
}

TEST_F(BuildVideo, ContainerAndSoundFollowTheNameAndTheMicrophone) {
    struct Case {
        const char* name;
        bool mic;
        const char* audio_codec;  // nullptr: no audio stream
    };
    const Case cases[] = {
        {"clip.mp4", true, "aac"},
        {"clip.AVI", true, "mp3"},
        {"clip.mkv", true, "aac"},
        {"clip.avi", false, nullptr},
    };
    write_frames(0, 39);
    add_tone(2.0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rec.output_path = (dir / c.name).string();
        rec.mic_enabled = c.mic;
        Built b;
        ASSERT_NO_FATAL_FAILURE(build_video(b));
        EXPECT_EQ(b.result.path, (dir / c.name).string());
        EXPECT_EQ(b.video.codec, "h264");
        EXPECT_EQ(b.video.packets, 40);
        auto a = stream_of(b.streams, "audio");
        if (c.audio_codec) {
            ASSERT_TRUE(a);
            EXPECT_EQ(a->codec, c.audio_codec);
        } else {
            EXPECT_FALSE(a);
        }
    }
    EXPECT_FALSE(rec.audio_frames.empty());  // the build leaves the audio for a rebuild
}

TEST_F(BuildVideo, AShortVideoWithSoundIsWhole) {
    // A container may count a frame more than it holds; what decodes is what the video plays.
    struct Case {
        const char* name;
        int frames;
        const char* audio_codec;
    };
    const Case cases[] = {
        {"one.avi", 1, "mp3"}, {"two.avi", 2, "mp3"}, {"three.avi", 3, "mp3"},
        {"one.mp4", 1, "aac"}, {"two.mp4", 2, "aac"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(cache);
        fs::create_directories(cache);
        write_frames(0, c.frames - 1);
        rec.audio_frames.clear();
        add_tone(c.frames / 20.0);
        rec.output_path = (dir / c.name).string();
        Built b;
        ASSERT_NO_FATAL_FAILURE(build_video(b));
        EXPECT_EQ(b.result.path, (dir / c.name).string());
        EXPECT_FALSE(b.result.encoder_failure);
        EXPECT_EQ(b.video.codec, "h264");
        EXPECT_EQ(b.video.packets, c.frames);
        EXPECT_EQ(plays(b.result.path), static_cast<std::size_t>(c.frames));
        auto a = stream_of(b.streams, "audio");
        ASSERT_TRUE(a);
        EXPECT_EQ(a->codec, c.audio_codec);
    }
}

TEST_F(BuildVideo, OddSizeIsPaddedAndKeepsItsSound) {
    // Dark frames whose last column and last row are white: the padding repeats them, so the
    // video's edges are white where a crop to 1000 x 700 would lose them.
    cv::Mat frame(701, 1001, CV_8UC3, cv::Scalar(40, 40, 40));
    frame.col(1000).setTo(cv::Scalar(255, 255, 255));
    frame.row(700).setTo(cv::Scalar(255, 255, 255));
    for (int i = 0; i < 20; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%06d.png", i);
        ASSERT_TRUE(cv::imwrite((cache / name).string(), frame));
    }
    add_tone(1.0, 2);
    Built b;
    ASSERT_NO_FATAL_FAILURE(build_video(b));
    EXPECT_EQ(b.video.codec, "h264");
    EXPECT_EQ(b.video.width, 1002);
    EXPECT_EQ(b.video.height, 702);
    EXPECT_EQ(b.video.packets, 20);
    cv::VideoCapture video(b.result.path);
    cv::Mat shown;
    ASSERT_TRUE(video.read(shown));
    ASSERT_EQ(shown.size(), cv::Size(1002, 702));
    cv::Mat grey;
    cv::cvtColor(shown, grey, cv::COLOR_BGR2GRAY);
    EXPECT_GT(cv::mean(grey.colRange(1000, 1002).rowRange(0, 700))[0], 200);  // the last column
    EXPECT_GT(cv::mean(grey.rowRange(700, 702).colRange(0, 1000))[0], 200);   // the last row
    EXPECT_LT(cv::mean(grey(cv::Rect(100, 100, 800, 500)))[0], 60);
    auto a = stream_of(b.streams, "audio");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->codec, "aac");
    EXPECT_NEAR(a->duration, 1.0, 0.1);
}

TEST_F(BuildVideo, WorkingDirectoryIsNeitherUsedNorTouched) {
    // A read-only working directory holding files with the intermediates' names: the build
    // neither needs to write there nor deletes the user's files.
    auto cwd = dir / "cwd";
    fs::create_directories(cwd);
    testsupport::write_file(cwd / "temp_audio.wav", "mine");
    testsupport::write_file(cwd / "temp_silent.mp4", "mine too");
    fs::permissions(cwd, fs::perms(0555));
    write_frames(0, 9);
    add_tone(0.5);
    {
        ScopedCwd in(cwd);
        auto result = build();
        EXPECT_TRUE(result.ok) << result.error;
    }
    fs::permissions(cwd, fs::perms(0755));
    EXPECT_EQ(testsupport::read_file(cwd / "temp_audio.wav"), "mine");
    EXPECT_EQ(testsupport::read_file(cwd / "temp_silent.mp4"), "mine too");
    EXPECT_EQ(listing(cwd), (std::vector<std::string>{"temp_audio.wav", "temp_silent.mp4"}));
    EXPECT_EQ(listing(dir / "Castwick"), kCacheAndItsLock);
}

TEST_F(BuildVideo, NameStartingWithDashIsAFileNotAnOption) {
    write_frames(0, 9);
    ScopedCwd in(dir.path());
    rec.output_path = "-y.mp4";
    auto result = build();
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.path, "-y.mp4");
    auto v = stream_of(probe(dir / "-y.mp4"), "video");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->codec, "h264");
}

TEST_F(BuildVideo, StopWhileIdleBuildsTheCacheOnItsOwnThread) {
    write_frames(0, 9);
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    recorder::BuildResult got;
    std::thread::id build_thread;
    rec.stop([&](const recorder::BuildResult& r) {
        std::lock_guard<std::mutex> lock(m);
        ++calls;
        got = r;
        build_thread = std::this_thread::get_id();
        cv.notify_all();
    });
    EXPECT_FALSE(rec.is_recording);
    EXPECT_FALSE(rec.is_paused);
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(120), [&] { return calls > 0; }));
    }
    rec._join_build();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(got.ok) << got.error;
    EXPECT_NE(build_thread, std::this_thread::get_id());
    EXPECT_EQ(stream_of(probe(got.path), "video")->packets, 10);
}

TEST_F(BuildVideo, StartIsRefusedWhileABuildStillReadsTheCache) {
    const std::string local = (dir / "local").string();
    testsupport::ScopedEnv log_dir("LOCALAPPDATA", local.c_str());
    const fs::path encoding = dir / "encoding";
    // An encoder that takes its time, so the build is still under way when start comes.
    FakeEncoder slow("[ \"$1\" = -version ] && exit 0\ntouch '" + encoding.string() +
                     "'\nsleep 2\nexit 1");
    write_frames(0, 9);
    add_tone(0.5);
    const std::size_t blocks = rec.audio_frames.size();
    std::atomic<bool> done{false};
    recorder::BuildResult got;
    rec.stop([&](const recorder::BuildResult& r) {
        got = r;
        done = true;
    });
    ASSERT_TRUE(testsupport::wait_until([&] { return fs::exists(encoding); },
                                        std::chrono::seconds(60), std::chrono::milliseconds(10)));

    EXPECT_FALSE(rec.start({0, 0, 160, 120}));
    EXPECT_FALSE(rec.is_recording);
    EXPECT_EQ(rec.audio_frames.size(), blocks);
    EXPECT_EQ(listing(cache).size(), 10u);
    EXPECT_EQ(testsupport::read_file(fs::path(local) / "Castwick" / "recorder.log")
                  .find("Запись не начата: ещё идёт сборка предыдущей записи\r\n"),
              20u);

    ASSERT_TRUE(testsupport::wait_until([&] { return done.load(); }, std::chrono::seconds(60),
                                        std::chrono::milliseconds(10)));
    rec._join_build();
    EXPECT_TRUE(got.ok) << got.error;  // the fallback, from all ten frames
    EXPECT_EQ(stream_of(probe(got.path), "video")->packets, 10);
    // Once the build has ended, a recording starts as usual.
    rec.mic_enabled = false;
    ASSERT_TRUE(rec.start({0, 0, 160, 120}));
    rec.is_recording = false;
    rec.video_thread.join();
}

TEST_F(BuildVideo, FramesThatDoNotDecodeAreSkipped) {
    // A cut-off file in the middle, or as the very first frame: the size comes from the first
    // frame that decodes, and only the broken frame is lost.
    for (const char* broken : {"frame_000005.png", "frame_000000.png"}) {
        SCOPED_TRACE(broken);
        write_frames(0, 9, 66, 50);
        testsupport::write_file(cache / broken, "cut off");
        Built b;
        ASSERT_NO_FATAL_FAILURE(build_video(b));
        EXPECT_EQ(b.video.packets, 9);
        EXPECT_EQ(b.video.width, 66);
        EXPECT_EQ(b.video.height, 50);
    }
}

TEST_F(BuildVideo, TheVideoEndsWithThePictureWhateverTheSoundsLength) {
    struct Case {
        const char* what;
        int frames;
        double sound;
        double ends_at;  // where the build says the sound ends; -1: it does not end early
    };
    const Case cases[] = {
        // The sound broke off after 2 s of a 6 s picture: silence to the end, every frame kept.
        {"sound shorter than the picture", 120, 2.0, 2.0},
        // Frames were cut after the recording: the sound runs on and ends with the picture.
        {"picture cut shorter than the sound", 40, 5.0, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(cache);
        fs::create_directories(cache);
        rec.audio_frames.clear();
        write_frames(0, c.frames - 1);
        add_tone(c.sound);
        Built b;
        ASSERT_NO_FATAL_FAILURE(build_video(b));
        const double picture = c.frames / 20.0;
        EXPECT_EQ(b.video.packets, c.frames);
        EXPECT_NEAR(b.video.duration, picture, 0.06);
        auto a = stream_of(b.streams, "audio");
        ASSERT_TRUE(a);
        EXPECT_NEAR(a->duration, picture, 0.1);
        EXPECT_NEAR(b.result.sound_ends_at, c.ends_at, 0.01);
    }
}

// The silence where input was lost is counted under the frames the build writes: what a cut took
// away is no longer told, also in a rebuild after the stop's build told it.
TEST_F(BuildVideo, TheBoxCountsTheSilenceUnderTheFramesItWrites) {
    // 4 s of frames. Break 0 silent in slots 10..13, break 1 in slots 50..55, and 0.1 s the ring
    // could not take in slot 70 on.
    const recorder::SlotSilence silence = {
        {10 * 2205, 14 * 2205, 0}, {50 * 2205, 56 * 2205, 1}, {70 * 2205, 70 * 2205 + 4410, -1}};
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> cut;  // frames taken away, first to last
        long long breaks;
        double break_seconds;
        double dropped_seconds;
    };
    const Case cases[] = {
        {"every frame", {}, 2, 0.5, 0.1},
        {"the first break cut away", {{5, 20}}, 1, 0.3, 0.1},
        {"half of the second break and the dropped sound cut away", {{53, 79}}, 2, 0.35, 0.0},
        {"no silence left", {{0, 79}}, 0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(cache);
        fs::create_directories(cache);
        rec.audio_frames.clear();
        write_frames(0, 79);
        add_tone(4.0);
        rec._sound_silence = silence;
        for (const auto& [first, last] : c.cut)
            for (int i = first; i <= last; ++i) fs::remove(rec.frame_cache().slot_frame_path(i));
        if (c.cut.size() == 1 && c.cut[0] == std::pair{0, 79}) write_frames(80, 81);
        const recorder::BuildResult r = build();
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.sound_breaks, c.breaks);
        EXPECT_NEAR(r.sound_break_seconds, c.break_seconds, 1e-3);
        EXPECT_NEAR(r.sound_lost_seconds, c.dropped_seconds, 1e-3);
    }
    rec._sound_silence = {};
}

// A capture that ended by itself: its last thread lays the sound on the frame slots while a build
// from the editor starts. The build waits for the laid sound, and plays it.
TEST_F(BuildVideo, ABuildWaitsForTheSoundToBeLaidOnTheSlots) {
    write_frames(0, 39);
    // Five minutes of slots, so laying their sound takes a while; a tone delivered from the first
    // slot's instant on, in blocks of 10 ms.
    constexpr long long kSlots = 6000;
    constexpr int kBlock = 441;
    const double t0 = 50.0;
    rec._audio_ring.reset(1024, 1);
    rec._sound_clock.reset(44100.0);
    rec.audio_frames.clear();
    rec._audio_from.clear();
    const long long blocks = kSlots / 20 * 100;
    for (long long b = 0; b < blocks; ++b) {
        AudioBlock block;
        for (int i = 0; i < kBlock; ++i)
            block.samples.push_back(static_cast<float>(
                0.5 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(b * kBlock + i) / 44100)));
        rec.audio_frames.push_back(std::move(block));
        rec._audio_from.push_back(static_cast<unsigned long long>(b * kBlock));
        rec._sound_clock.delivered(t0 + 0.01 * static_cast<double>(b + 1), kBlock);
        if (b % 5 == 0) rec._sound_clock.keep_room();
    }
    rec._grid = {{0, t0}};
    rec._grid_slots = kSlots;
    rec._capture_threads_left = 1;
    rec.is_recording = false;

    std::thread last_thread([&] { rec._capture_thread_ended(); });
    ASSERT_TRUE(testsupport::wait_until([&] { return rec._capture_threads_left.load() == 0; }));
    Built b;
    build_video(b);
    last_thread.join();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(b.result.sound_lost);
    const auto sound = testsupport::decode_sound(b.result.path, dir.path());
    ASSERT_TRUE(sound);
    double sum = 0.0;
    for (float v : sound->samples) sum += static_cast<double>(v) * v;
    // The tone all through: its mean square is 0.125.
    EXPECT_GT(sum / std::max<std::size_t>(sound->samples.size(), 1), 0.1);
}
