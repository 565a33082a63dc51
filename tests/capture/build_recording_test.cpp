// A real recording on the test display with the virtual microphone, stopped while paused and
// built by the real encoder, then rebuilt as AVI from the same cache and audio.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "capture/build_fixture.h"

using namespace buildtest;

namespace {

// Collects the completion of a build that runs on another thread.
struct Completion {
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    recorder::BuildResult result;

    recorder::CompileCallback callback() {
        return [this](const recorder::BuildResult& r) {
            std::lock_guard<std::mutex> lock(m);
            ++calls;
            result = r;
            cv.notify_all();
        };
    }
    bool wait(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, limit, [&] { return calls > 0; });
    }
};

}  // namespace

class BuildRecording : public RecordingFixture {};

TEST_F(BuildRecording, ThreeSecondsWithTheMicrophoneBecomeMp4AndAvi) {
    rec.mic_enabled = true;
    ASSERT_TRUE(rec.start({0, 0, 640, 480}, MicrophoneChoice{std::nullopt, 1}));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_TRUE(rec.toggle_pause());

    Completion done;
    rec.stop(done.callback());
    // Stopped while paused: both flags end false and both capture threads have ended.
    EXPECT_FALSE(rec.is_recording);
    EXPECT_FALSE(rec.is_paused);
    EXPECT_FALSE(rec.video_thread.joinable());
    EXPECT_FALSE(rec.audio_thread.joinable());
    ASSERT_TRUE(done.wait(std::chrono::seconds(180)));
    rec._join_build();
    EXPECT_EQ(done.calls, 1);
    ASSERT_TRUE(done.result.ok) << done.result.error;
    EXPECT_EQ(done.result.path, (dir / "out.mp4").string());

    const long frames = static_cast<long>(listing(cache).size());
    ASSERT_GT(frames, 20);
    ASSERT_FALSE(rec.audio_frames.empty());
    size_t samples = 0;
    for (const auto& b : rec.audio_frames) samples += b.frames();
    // "-shortest" would cut the video if the sound were much shorter; say so on a failure.
    SCOPED_TRACE("recorded sound: " + std::to_string(samples / 44100.0) + " s");

    auto streams = probe(dir / "out.mp4");
    auto v = stream_of(streams, "video");
    auto a = stream_of(streams, "audio");
    ASSERT_TRUE(v);
    ASSERT_TRUE(a);
    EXPECT_EQ(v->codec, "h264");
    EXPECT_EQ(v->pix_fmt, "yuv420p");
    EXPECT_EQ(v->rate, "20/1");
    EXPECT_EQ(v->width, 640);
    EXPECT_EQ(v->height, 480);
    EXPECT_EQ(v->packets, frames);
    EXPECT_EQ(a->codec, "aac");
    EXPECT_NEAR(a->duration, frames / 20.0, 0.35);

    // A rebuild as AVI from what the recording left.
    rec.output_path = (dir / "out.avi").string();
    auto result = build();
    ASSERT_TRUE(result.ok) << result.error;
    streams = probe(dir / "out.avi");
    v = stream_of(streams, "video");
    a = stream_of(streams, "audio");
    ASSERT_TRUE(v);
    ASSERT_TRUE(a);
    EXPECT_EQ(v->codec, "h264");
    EXPECT_EQ(v->packets, frames);
    EXPECT_EQ(a->codec, "mp3");
    EXPECT_NEAR(a->duration, frames / 20.0, 0.35);
    EXPECT_EQ(listing(dir / "Castwick"), kCacheAndItsLock);
}
