#pragma once
// Shared set-up of the video build tests: an engine over a temporary frame cache, frame and audio
// fixtures, a fake encoder, and ffprobe's view of a built file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>
#include <vector>

#include "capture/recorder.h"
#include "capture/video_build_frames.h"
#include "platform/process.h"
#include "support/test_support.h"
#include "support/wait_until.h"

namespace buildtest {

namespace fs = std::filesystem;

// The folder holds the frame cache "cache" and nothing else, so that anything a build leaves
// beside the cache shows up in a listing.
class BuildFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        cache = dir / "Castwick" / "temp_recording";
        rec.temp_dir = cache.string();
        rec.output_path = (dir / "out.mp4").string();
        // The cache holds this program's recording, as after a start; the sound added is its.
        rec._sound_recording = rec.frame_cache().reset();
    }

    // Frames of slots `first` to `last` of the recording, named as the engine writes them, each
    // with its own colour so none are equal.
    void write_frames(int first, int last, int width = 64, int height = 48) {
        for (int i = first; i <= last; ++i) {
            cv::Mat img(height, width, CV_8UC3,
                        cv::Scalar((i * 37) % 256, (i * 91) % 256, (i * 13) % 256));
            cv::rectangle(img, {i % width, 0}, {i % width + 8, height / 2}, {255, 255, 255},
                          cv::FILLED);
            ASSERT_TRUE(cv::imwrite(rec.frame_cache().slot_frame_path(i), img));
        }
    }

    // `seconds` of a 1 kHz tone at the engine's rate, in blocks of uneven length as a stream
    // delivers them.
    void add_tone(double seconds, int channels = 1) {
        const int total = static_cast<int>(seconds * 44100);
        int done = 0;
        for (int n = 0; done < total; ++n) {
            int len = std::min(total - done, n % 2 ? 512 : 441);
            AudioBlock block;
            block.channels = channels;
            for (int i = 0; i < len; ++i) {
                float v =
                    0.5f * static_cast<float>(std::sin(2 * M_PI * 1000.0 * (done + i) / 44100));
                for (int c = 0; c < channels; ++c) block.samples.push_back(v);
            }
            rec.audio_frames.push_back(std::move(block));
            done += len;
        }
    }

    // Stops the recording and returns what the build it started gave its callback; none when
    // it gave nothing within three minutes. The build has ended either way.
    std::optional<recorder::BuildResult> stop_and_build() {
        std::mutex m;
        std::condition_variable cv;
        std::optional<recorder::BuildResult> result;
        rec.stop([&](const recorder::BuildResult& r) {
            std::lock_guard<std::mutex> lock(m);
            result = r;
            cv.notify_all();
        });
        {
            std::unique_lock<std::mutex> lock(m);
            cv.wait_for(lock, std::chrono::minutes(3), [&] { return result.has_value(); });
        }
        rec._join_build();
        return result;
    }

    // Runs one build on this thread and returns what the callback got; fails the test unless
    // the callback ran exactly once.
    recorder::BuildResult build() {
        int calls = 0;
        recorder::BuildResult got;
        rec.compile_file([&](const recorder::BuildResult& r) {
            ++calls;
            got = r;
        });
        EXPECT_EQ(calls, 1);
        return got;
    }

    // Starts recording a corner of the screen with the default microphone; the steady clock's
    // moment of the first frame, 0 when the recording did not start or no frame came.
    double start_with_microphone() {
        rec.mic_enabled = true;
        if (!rec.start({0, 0, 320, 240}, MicrophoneChoice{std::nullopt, 1})) return 0.0;
        testsupport::wait_until([&] { return rec._first_frame_at > 0.0; },
                                std::chrono::seconds(20));
        return rec._first_frame_at;
    }

    // Names directly inside `folder`.
    static std::vector<std::string> listing(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    testsupport::TempDir dir;
    fs::path cache;
    ScreenRecorder rec;
};

// For tests that record the real display: the engine writes its log under the test's folder.
class RecordingFixture : public BuildFixture {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::have_display());
        BuildFixture::SetUp();
    }
    testsupport::ScopedEnv log_home{"LOCALAPPDATA", (dir / "data").c_str()};
};

// What a build leaves in the folder of the frame cache: the cache, and its lock, which the build
// held while it read the frames.
inline const std::vector<std::string> kCacheAndItsLock = {"temp_recording", "temp_recording.lock"};

// A folder first on PATH with a program named "ffmpeg" (a shell script body).
class FakeEncoder {
  public:
    explicit FakeEncoder(const std::string& body)
        : path_env_("PATH", (bin_.path().string() + ":/usr/bin:/bin").c_str()) {
        auto prog = bin_ / "ffmpeg";
        testsupport::write_file(prog, "#!/bin/sh\n" + body + "\n");
        fs::permissions(prog, fs::perms(0755));
    }
    fs::path path() const { return bin_ / "ffmpeg"; }

  private:
    testsupport::TempDir bin_;
    testsupport::ScopedEnv path_env_;
};

// PATH without any ffmpeg.
class NoEncoder {
  public:
    NoEncoder() : path_env_("PATH", empty_.path().c_str()) {}

  private:
    testsupport::TempDir empty_;
    testsupport::ScopedEnv path_env_;
};

// The body of a fake encoder's run that works: it writes its picture input ("$3") to its
// output, a video that plays every frame, as the build checks before it takes the output's name.
inline const std::string kEncodeByCopy = "for last; do :; done\ncp \"$3\" \"$last\"";

// The frames a built file plays, as the build reads a video back.
inline std::size_t plays(const fs::path& file) {
    return recorder::video_build::playable_frames(file);
}

// Found once at start-up, before any test changes PATH.
inline const std::string FFPROBE = platform::find_program("ffprobe").value_or("ffprobe");

struct Stream {
    std::string type, codec, pix_fmt, tag, rate;
    int width = 0, height = 0;
    long packets = 0;
    double duration = 0;
};

// The streams of a media file as ffprobe reads them; packets are counted, one per video frame.
inline std::vector<Stream> probe(const fs::path& file) {
    auto r = testsupport::run_command(
        {FFPROBE, "-v", "error", "-count_packets", "-show_entries",
         "stream=codec_type,codec_name,pix_fmt,codec_tag_string,r_frame_rate,width,height,"
         "nb_read_packets,duration",
         "-of", "json", file.string()});
    std::vector<Stream> out;
    if (r.exit_code != 0) {
        ADD_FAILURE() << "ffprobe " << file << ": " << r.output;
        return out;
    }
    auto j = nlohmann::json::parse(r.output);
    for (const auto& s : j.value("streams", nlohmann::json::array())) {
        Stream st;
        st.type = s.value("codec_type", "");
        st.codec = s.value("codec_name", "");
        st.pix_fmt = s.value("pix_fmt", "");
        st.tag = s.value("codec_tag_string", "");
        st.rate = s.value("r_frame_rate", "");
        st.width = s.value("width", 0);
        st.height = s.value("height", 0);
        st.packets = std::stol(s.value("nb_read_packets", "0"));
        st.duration = std::stod(s.value("duration", "0"));
        out.push_back(st);
    }
    return out;
}

inline std::optional<Stream> stream_of(const std::vector<Stream>& streams,
                                       const std::string& type) {
    for (const auto& s : streams)
        if (s.type == type) return s;
    return std::nullopt;
}

}  // namespace buildtest
