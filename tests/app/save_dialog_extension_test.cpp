// A name from the save dialog without an extension gets the format box's one, so the encoder can
// pick its container and the video keeps its sound.
#include <cmath>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>

#include "app/app_fixture.h"
#include "capture/frame_cache.h"

using apptest::AppTest;
using SaveDialogExtension = AppTest;
namespace fs = std::filesystem;

namespace {

// "h264,video" and "aac,audio" lines of ffprobe.
std::string streams_of(const std::string& file) {
    return testsupport::run_command({"ffprobe", "-v", "error", "-show_entries",
                                     "stream=codec_type,codec_name", "-of", "csv=p=0", file})
        .output;
}

}  // namespace

TEST_F(SaveDialogExtension, ANameWithoutExtensionGetsTheFormatsAndKeepsTheSound) {
    struct Case {
        const char* format;
        const char* typed;
        const char* built;
        const char* audio_codec;
    };
    const Case cases[] = {
        {"MP4", "$x", "$x_1.mp4", "aac"},
        {"AVI", "$y", "$y_1.avi", "mp3"},
        {"MP4", "{x} [y]", "{x} [y]_1.mp4", "aac"},
    };
    testsupport::TempDir work;
    ScreenRecorder& rec = *app->recorder;
    rec.temp_dir = (work.path() / "temp_recording").string();
    fs::create_directories(rec.temp_dir);
    // The cache holds this program's recording, as after a start; the sound added is its.
    rec._sound_recording = rec.frame_cache().reset();
    for (int i = 0; i < 20; ++i) {
        cv::Mat img(48, 64, CV_8UC3, cv::Scalar(i * 11 % 256, 80, 160));
        ASSERT_TRUE(cv::imwrite(rec.frame_cache().slot_frame_path(i), img));
    }
    for (int b = 0; b < 100; ++b) {
        AudioBlock block;
        for (int i = 0; i < 441; ++i)
            block.samples.push_back(0.4f * std::sin(2 * M_PI * 440.0 * (b * 441 + i) / 44100));
        rec.audio_frames.push_back(std::move(block));
    }
    rec.mic_enabled = true;

    std::string answer;
    app->save_file_dialog = [&](const kit::Args&) { return answer; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        app->combo_format->set(c.format);
        answer = (work.path() / c.typed).string();
        app->btn_path->invoke();
        const std::string built = (work.path() / c.built).string();
        ASSERT_EQ(rec.output_path.get(), built);

        std::optional<recorder::BuildResult> result;
        rec.compile_file([&](const recorder::BuildResult& r) { result = r; });
        ASSERT_TRUE(result && result->ok) << (result ? result->error : "no callback");
        EXPECT_EQ(result->path, built);
        EXPECT_EQ(streams_of(built), std::string("h264,video\n") + c.audio_codec + ",audio\n");
    }
}
