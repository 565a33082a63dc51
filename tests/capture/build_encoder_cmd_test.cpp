// The encoder's argument vector, as a fake "ffmpeg" first on PATH records it.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

#include "capture/build_fixture.h"
#include "capture/video_build.h"

using namespace buildtest;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The hidden file beside `output` that the encoder writes, which takes the output's name once
// the encoder has ended well: a short name of fixed length with the container's extension.
bool is_part_file_of(const std::string& arg, const fs::path& output) {
    const fs::path p(arg);
    const std::string name = p.filename().string();
    const std::string ext = recorder::video_build::output_extension(output.string());
    return p.parent_path() == output.parent_path() && name.rfind(".castwick-part-", 0) == 0 &&
           name.size() == std::string(".castwick-part-XXXXXX").size() + ext.size() &&
           name.compare(name.size() - ext.size(), ext.size(), ext) == 0;
}

const std::vector<std::string> MP4_SOUND = {
    "ENC",        "-y",      "-i",        "SILENT",
    "-i",         "WAV",     "-c:v",      "libx264",
    "-crf",       "28",      "-preset",   "slow",
    "-pix_fmt",   "yuv420p", "-vf",       "pad=ceil(iw/2)*2:ceil(ih/2)*2",
    "-c:a",       "aac",     "-b:a",      "128k",
    "-async",     "1",       "-shortest", "-movflags",
    "+faststart", "OUT"};
const std::vector<std::string> MP4_SILENT = {"ENC",       "-y",
                                             "-i",        "SILENT",
                                             "-c:v",      "libx264",
                                             "-crf",      "28",
                                             "-preset",   "slow",
                                             "-pix_fmt",  "yuv420p",
                                             "-vf",       "pad=ceil(iw/2)*2:ceil(ih/2)*2",
                                             "-movflags", "+faststart",
                                             "OUT"};
const std::vector<std::string> AVI_SOUND = {
    "ENC",      "-y",         "-i",        "SILENT",
    "-i",       "WAV",        "-c:v",      "libx264",
    "-crf",     "28",         "-preset",   "slow",
    "-pix_fmt", "yuv420p",    "-vf",       "pad=ceil(iw/2)*2:ceil(ih/2)*2",
    "-c:a",     "libmp3lame", "-b:a",      "128k",
    "-async",   "1",          "-shortest", "OUT"};
const std::vector<std::string> AVI_SILENT = {
    "ENC", "-y",      "-i",   "SILENT",   "-c:v",    "libx264", "-crf",
    "28",  "-preset", "slow", "-pix_fmt", "yuv420p", "-vf",     "pad=ceil(iw/2)*2:ceil(ih/2)*2",
    "OUT"};

}  // namespace

class EncoderCmd : public BuildFixture {
  protected:
    void SetUp() override {
        BuildFixture::SetUp();
        log = dir / "argv.txt";
        probes = dir / "probes.txt";
        // Records a probe, or the argument vector of a run and then writes a video.
        fake.emplace("if [ \"$1\" = -version ]; then echo probe >> '" + probes.string() +
                     "'; exit 0; fi\n"
                     "printf '%s\\n' \"$0\" \"$@\" > '" +
                     log.string() + "'\n" + kEncodeByCopy);
    }
    fs::path log, probes;
    std::optional<FakeEncoder> fake;
};

TEST_F(EncoderCmd, ArgumentVectorFollowsContainerAndSound) {
    struct Case {
        std::string name;
        bool mic;
        bool blocks;
        const std::vector<std::string>* expected;
    };
    const Case cases[] = {
        {"out.mp4", true, true, &MP4_SOUND},     {"out.mp4", false, true, &MP4_SILENT},
        {"out.mp4", true, false, &MP4_SILENT},   {"out.avi", true, true, &AVI_SOUND},
        {"out.avi", false, true, &AVI_SILENT},   {"clip.mkv", true, true, &MP4_SOUND},
        {"clip.mkv", true, false, &MP4_SILENT},  {"clip.AVI", true, true, &AVI_SOUND},
        {"clip.AVI", false, false, &AVI_SILENT}, {"noext", true, true, &MP4_SOUND},
    };
    write_frames(0, 4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + (c.mic ? " mic" : " no mic") + (c.blocks ? " blocks" : " none"));
        fs::remove(log);
        fs::remove(probes);
        rec.audio_frames.clear();
        if (c.blocks) add_tone(0.25);
        rec.mic_enabled = c.mic;
        rec.output_path = (dir / c.name).string();

        auto result = build();
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_FALSE(result.encoder_failure);
        EXPECT_EQ(plays(dir / c.name), 5u);
        EXPECT_EQ(testsupport::read_file(probes), "probe\n");  // probed once per build

        // The intermediates lie together in a private folder beside the frame cache; put
        // placeholders in for them before comparing.
        auto argv = lines_of(testsupport::read_file(log));
        ASSERT_GE(argv.size(), 4u);
        EXPECT_EQ(argv[0], fake->path().string());
        argv[0] = "ENC";
        fs::path work = fs::path(argv[3]).parent_path();
        EXPECT_EQ(work.parent_path(), dir / "Castwick");
        for (auto& a : argv) {
            if (a == (work / "temp_silent.mp4").string()) a = "SILENT";
            if (a == (work / "temp_audio.wav").string()) a = "WAV";
            if (is_part_file_of(a, dir / c.name)) a = "OUT";
        }
        EXPECT_EQ(argv, *c.expected);
        EXPECT_FALSE(fs::exists(work));
    }
}

TEST_F(EncoderCmd, RelativeOutputReachesTheEncoderAbsolute) {
    write_frames(0, 4);
    auto old = fs::current_path();
    fs::current_path(dir.path());
    rec.output_path = "-clip.mp4";
    auto result = build();
    fs::current_path(old);
    ASSERT_TRUE(result.ok) << result.error;
    auto argv = lines_of(testsupport::read_file(log));
    ASSERT_FALSE(argv.empty());
    EXPECT_TRUE(is_part_file_of(argv.back(), dir / "-clip.mp4")) << argv.back();
    EXPECT_EQ(argv.back().front(), '/');
    EXPECT_FALSE(result.encoder_failure);
    EXPECT_EQ(plays(dir / "-clip.mp4"), 5u);
}

TEST_F(EncoderCmd, WorkingDirectoryProgramIsNeverTheEncoder) {
    // An "ffmpeg" planted in the working directory, and PATH without one (an empty entry and
    // "." both mean the working directory): the build falls back instead of running it.
    auto cwd = dir / "cwd";
    fs::create_directories(cwd);
    auto marker = dir / "planted-ran";
    testsupport::write_file(cwd / "ffmpeg", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
    fs::permissions(cwd / "ffmpeg", fs::perms(0755));
    testsupport::ScopedEnv path("PATH", ":.");
    write_frames(0, 4);
    auto old = fs::current_path();
    fs::current_path(cwd);
    auto result = build();
    fs::current_path(old);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_FALSE(fs::exists(marker));
    auto v = stream_of(probe(rec.output_path.get()), "video");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->codec, "mpeg4");  // the silent fallback
}

// An encoder wrapper that starts a helper and leaves it running with the error pipe: the build
// ends when the encoder does, and its video and last words are kept.
TEST_F(EncoderCmd, BuildEndsWithTheEncoderNotWithWhatItLeftBehind) {
    const fs::path pid_file = dir / "helper.pid";
    FakeEncoder fake("[ \"$1\" = -version ] && exit 0\nsleep 600 &\necho $! > '" +
                     pid_file.string() + "'\n" + kEncodeByCopy + "\necho encoded >&2");
    write_frames(0, 9);
    auto build = std::async(std::launch::async, [this] {
        recorder::BuildResult got;
        rec.compile_file([&](const recorder::BuildResult& r) { got = r; });
        return got;
    });
    const bool ended = build.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    pid_t helper = 0;
    std::ifstream(pid_file) >> helper;
    ASSERT_GT(helper, 0);
    EXPECT_TRUE(ended);
    EXPECT_EQ(::kill(helper, 0), 0) << "the helper still runs: the build did not wait for it";
    ::kill(helper, SIGKILL);
    const auto result = build.get();
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(plays(result.path), 10u);
}
