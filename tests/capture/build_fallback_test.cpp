// The silent fallback writers, and builds that fail.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "capture/build_fixture.h"
#include "capture/video_build.h"
#include "support/cache_peer.h"
#include "support/wait_until.h"

using namespace buildtest;

using BuildFallback = BuildFixture;

namespace {

// Found once at start-up, before any test changes PATH.
const std::string REAL_FFMPEG = platform::find_program("ffmpeg").value_or("ffmpeg");

// The real encoder's run, then the `size` and `pos` of the picture's last packet in the file and
// the file's `total` bytes, for a fake's body that cuts the file.
const std::string kEncodeThenCut =
    "'" + REAL_FFMPEG + "' \"$@\" || exit 1\nline=$('" + FFPROBE +
    "' -v error -select_streams v:0 -show_entries packet=size,pos -of csv=p=0 \"$last\" | "
    "sort -t, -k2 -n | tail -n 1)\nsize=${line%,*}; pos=${line#*,}; total=$(stat -c %s "
    "\"$last\")\n";

}  // namespace

// With PATH holding no ffmpeg at all, every output name still gets a video. The 1.5 s of tone is
// recorded, but each file is expected to have no audio stream.
TEST_F(BuildFallback, NoEncoderWritesASilentFileOfTheContainer) {
    struct Case {
        const char* name;
        const char* tag;
    };
    // Each case pairs an output name with the codec tag its container gets. The .mkv name is
    // expected to get the same mp4v tag as .mp4, matching output_extension mapping any extension
    // other than .avi to ".mp4".
    const Case cases[] = {{"out.mp4", "mp4v"}, {"out.avi", "XVID"}, {"out.mkv", "mp4v"}};
    NoEncoder none;
    // Slots 0 to 29 inclusive make 30 frames, which is where the 30 packets expected per file come
    // from.
    write_frames(0, 29);
    add_tone(1.5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same frames are built into each name in turn. Only the output path changes between
        // cases.
        rec.output_path = (dir / c.name).string();
        auto result = build();
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.path, rec.output_path.get());
        auto streams = probe(dir / c.name);
        auto v = stream_of(streams, "video");
        ASSERT_TRUE(v);
        EXPECT_EQ(v->codec, "mpeg4");
        EXPECT_EQ(v->tag, c.tag);
        EXPECT_EQ(v->rate, "20/1");
        EXPECT_EQ(v->packets, 30);
        EXPECT_FALSE(stream_of(streams, "audio"));
        // After each build only the cache and its lock remain beside it, so any work folder or
        // part file the fallback used has gone.
        EXPECT_EQ(listing(dir / "Castwick"), kCacheAndItsLock);
    }
}

// The fake is found, since its -version probe exits 0, but every real run leaves a missing, empty,
// partial or cut file. The build is expected to notice and write the mpeg4 fallback with all 15
// frames.
TEST_F(BuildFallback, EncoderThatLeavesNoVideoIsReplaced) {
    struct Case {
        const char* what;
        std::string run;  // the fake's body for a real run (the probe always succeeds)
    };
    // kEncodeThenCut leaves `size` and `pos` of the last video packet, taken from ffprobe's
    // "size,pos" line sorted by pos. For example, with pos 1000, size 200 and total 1600, vend is
    // 1200, the sound case cuts to 1400 and the picture case cuts to 1100.
    const Case cases[] = {
        {"0 bytes", ": > \"$last\""},
        {"no file", "exit 0"},
        {"non-zero exit after a partial file", "printf partial > \"$last\"; exit 1"},
        {"killed", "printf partial > \"$last\"; kill -KILL $$"},
        // The real encoder's file, cut short as a full disk cuts it, and an exit of 0. The sound
        // after the picture's last packet is cut (a file that has none there is left whole, and
        // its H.264 fails the test).
        {"cut short in its sound", kEncodeThenCut + "vend=$((pos + size))\n"
                                   "[ \"$total\" -gt \"$vend\" ] || exit 0\n"
                                   "truncate -s $((vend + (total - vend) / 2)) \"$last\""},
        {"cut short in its picture", kEncodeThenCut + "truncate -s $((pos + size / 2)) \"$last\""},
    };
    write_frames(0, 14);
    add_tone(0.75);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The `for last` loop leaves $last set to the final argument, the output path, which each
        // case's body then damages.
        FakeEncoder fake(std::string("[ \"$1\" = -version ] && exit 0\nfor last; do :; done\n") +
                         c.run);
        // A silent fallback never replaces a file already there. Each case therefore starts
        // without the previous case's output.
        fs::remove(rec.output_path.get());
        auto result = build();
        ASSERT_TRUE(result.ok) << result.error;
        auto streams = probe(result.path);
        auto v = stream_of(streams, "video");
        ASSERT_TRUE(v);
        EXPECT_EQ(v->codec, "mpeg4");
        // Slots 0 to 14 give 15 frames. Fewer packets would mean the damaged encoder file was
        // kept.
        EXPECT_EQ(v->packets, 15);
        EXPECT_EQ(listing(dir / "Castwick"), kCacheAndItsLock);
    }
}

// Every failing build must still call back once with ok false, a non-empty error and the requested
// path echoed. It must leave no file at that path and nothing beside the cache.
TEST_F(BuildFallback, FailuresReachTheCallbackAndLeaveNothingBehind) {
    struct Case {
        const char* what;
        std::string output;
        bool corrupt_frames;
        bool encoder;
    };
    // The corrupting case must stay last, because it overwrites the cache's frames for the rest of
    // the loop.
    const Case cases[] = {
        {"mp4 into a missing folder", (dir / "gone" / "out.mp4").string(), false, true},
        {"avi into a missing folder, no encoder", (dir / "gone" / "out.avi").string(), false,
         false},
        {"mp4 into a missing folder, no encoder", (dir / "gone" / "out.mp4").string(), false,
         false},
        {"no output path", "", false, false},
        {"no frame decodes", (dir / "out.mp4").string(), true, true},
    };
    write_frames(0, 4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // NoEncoder is created only for cases without an encoder. Because it lives in the loop
        // body, PATH is restored at the end of each iteration.
        std::optional<NoEncoder> none;
        if (!c.encoder) none.emplace();
        // Every name inside the cache is overwritten with text that is not a PNG, so no frame can
        // be decoded. The lock sits beside the cache and is left alone.
        if (c.corrupt_frames)
            for (const auto& name : listing(cache))
                testsupport::write_file(cache / name, "not a png");
        rec.output_path = c.output;
        auto result = build();
        EXPECT_FALSE(result.ok);
        // The path is echoed even when it is empty.
        EXPECT_EQ(result.path, c.output);
        EXPECT_FALSE(result.error.empty());
        // The empty path is not checked with fs::exists.
        if (!c.output.empty()) {
            EXPECT_FALSE(fs::exists(c.output));
        }
        EXPECT_EQ(listing(dir / "Castwick"), kCacheAndItsLock);
    }
}

// A build killed mid-encode leaves its work folder behind. The next build removes such folders. It
// keeps a folder whose lock is held, a folder owned by another user, and an unlocked folder that
// is still recent.
TEST_F(BuildFallback, WorkFoldersOfKilledBuildsGoAtTheNextBuild) {
    write_frames(0, 4);
    const fs::path castwick = dir / "Castwick";
    {
        // A build killed with its process while the encoder runs leaves its work folder.
        const fs::path encoding = dir / "encoding";
        // The fake's real run touches a marker file, so the parent knows the encoder is running.
        // It then sleeps long enough to be killed.
        FakeEncoder slow("[ \"$1\" = -version ] && exit 0\ntouch '" + encoding.string() +
                         "'\nsleep 1\nexit 1");
        // The child inherits the fixture and runs the build. `_exit` stops it from running the
        // parent's exit handlers or gtest's cleanup.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            rec.compile_file();
            _exit(0);
        }
        const bool started =
            testsupport::wait_until([&] { return fs::exists(encoding); }, std::chrono::seconds(60));
        // The child is killed and reaped before `started` is checked, so a timed-out wait still
        // leaves no stray process.
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(started);
    }
    std::vector<std::string> left;
    // Everything except the cache and its lock is collected. Exactly one folder with the
    // ".castwick-build-" prefix must be left; rfind at position 0 is a starts-with test.
    for (const auto& name : listing(castwick))
        if (name != "temp_recording" && name != "temp_recording.lock") left.push_back(name);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind(".castwick-build-", 0), 0u) << left[0];

    // Beside it: the folder of a build still running (its lock held), one of another user, one
    // without a lock file just made, and one without a lock file an hour old.
    auto folder = [&](const std::string& name, bool with_lock) {
        // Each folder gets a dummy temp_silent.mp4, so it is not empty. A lock file is added only
        // when asked for.
        fs::create_directories(castwick / name);
        testsupport::write_file(castwick / name / "temp_silent.mp4", "x");
        if (with_lock) testsupport::write_file(castwick / name / "lock", "");
        return castwick / name;
    };
    // The lock stays open and flock-held across the build, so this folder looks like one whose
    // build is still running.
    const int held = ::open(folder(".castwick-build-running", true).append("lock").c_str(),
                            O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // Changing the owner to uid 4242 needs root. The tests in this suite run as root.
    ASSERT_EQ(::chown(folder(".castwick-build-other", true).c_str(), 4242, 4242), 0);
    folder(".castwick-build-new", false);
    const fs::path old = folder(".castwick-build-old", false);
    // Both unlocked folders are alike except for age. The one backdated an hour is expected to go,
    // while the fresh one stays.
    fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(1));

    NoEncoder none;
    auto result = build();
    ::close(held);
    EXPECT_TRUE(result.ok) << result.error;
    // The sorted listing no longer has the killed build's folder or the hour-old one. The running,
    // other-user and new folders remain.
    EXPECT_EQ(listing(castwick),
              (std::vector<std::string>{".castwick-build-new", ".castwick-build-other",
                                        ".castwick-build-running", "temp_recording",
                                        "temp_recording.lock"}));
}

TEST_F(BuildFallback, FolderAtTheOutputPathIsKept) {
    // An empty folder would go with a plain remove; it is not the user's video to replace.
    NoEncoder none;
    write_frames(0, 4);
    // A directory takes the output's name. The fallback must fail rather than remove it, even
    // though it is empty.
    fs::create_directories(dir / "folder.mp4");
    rec.output_path = (dir / "folder.mp4").string();
    auto result = build();
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(fs::is_directory(dir / "folder.mp4"));
    EXPECT_EQ(listing(dir / "Castwick"), kCacheAndItsLock);
}

// The cache and the target are on different file systems, where a rename(2) between them fails
// with EXDEV. The built mp4 must still arrive intact.
TEST_F(BuildFallback, Mp4FallbackMovesAcrossFileSystems) {
    const fs::path other = "/dev/shm";
    struct stat a {
    }, b{};
    // The test is skipped unless /dev/shm exists and is writable.
    if (::stat(other.c_str(), &b) != 0 || ::access(other.c_str(), W_OK) != 0)
        GTEST_SKIP() << "no writable /dev/shm";
    ASSERT_EQ(::stat(cache.c_str(), &a), 0);
    // Matching st_dev values mean the same file system, which would not test the move.
    if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm is on the same file system";

    NoEncoder none;
    write_frames(0, 9);
    // The process id keeps parallel runs from sharing one target name.
    auto target = other / ("castwick-build-test-" + std::to_string(::getpid()) + ".mp4");
    // The destructor removes the target even when an ASSERT returns early. The error_code overload
    // keeps a missing file from throwing.
    struct Cleanup {
        fs::path p;
        ~Cleanup() {
            std::error_code ec;
            fs::remove(p, ec);
        }
    } cleanup{target};
    rec.output_path = target.string();
    auto result = build();
    ASSERT_TRUE(result.ok) << result.error;
    auto v = stream_of(probe(target), "video");
    ASSERT_TRUE(v);
    // Slots 0 to 9 give 10 frames.
    EXPECT_EQ(v->packets, 10);
    EXPECT_EQ(listing(dir / "Castwick"), kCacheAndItsLock);
}

TEST(BuildSteps, OutputExtensionDecidesTheContainer) {
    struct Case {
        const char* path;
        const char* ext;
    };
    // Only a final ".avi", in any letter case, on a name with something before the dot gives
    // ".avi". Examples are "a.aVi", ".a.avi" and "a.mp4.avi". Everything else gives ".mp4": no
    // extension, a bare "a.", ".avi", "..avi", a dot only in a folder, and "a.avi.mp4".
    const Case cases[] = {
        {"/v/a.mp4", ".mp4"},     {"/v/a.avi", ".avi"},     {"/v/a.AVI", ".avi"},
        {"/v/a.aVi", ".avi"},     {"/v/a.mkv", ".mp4"},     {"/v/a", ".mp4"},
        {"/v/.avi", ".mp4"},      {"/v/..avi", ".mp4"},     {"/v/x.y/a", ".mp4"},
        {"/v/a.avi.mp4", ".mp4"}, {"/v/a.mp4.avi", ".avi"}, {"a.avi", ".avi"},
        {"/v/a.", ".mp4"},        {"/v/.a.avi", ".avi"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(recorder::video_build::output_extension(c.path), c.ext) << c.path;
}

// Blocks are written back to back as one 16-bit PCM stream.
TEST(BuildSteps, WavJoinsBlocksAndClips) {
    testsupport::TempDir d;
    AudioBlocks blocks(3);
    for (auto& b : blocks) b.channels = 2;
    blocks[0].samples = {0.5f, -0.5f, 2.0f, -2.0f};  // out of range: clipped, not wrapped
    // An empty block adds no frames. The file holds the 4 + 0 + 2 = 6 samples of the other blocks.
    blocks[1].samples = {};
    blocks[2].samples = {0.25f, 1.0f};
    auto wav = d / "a.wav";
    recorder::video_build::write_wav(wav, blocks, 44100);
    auto info = testsupport::run_command({FFPROBE, "-v", "error", "-show_entries",
                                          "stream=codec_name,sample_rate,channels", "-of",
                                          "csv=p=0", wav.string()});
    EXPECT_EQ(info.output, "pcm_s16le,44100,2\n");
    // 44-byte header, then 3 frames of 2 16-bit samples.
    auto bytes = testsupport::read_file(wav);
    // Six samples of 2 bytes make 12 bytes after the 44-byte header.
    ASSERT_EQ(bytes.size(), 44u + 12u);
    // The two bytes are read little-endian. Each is cast to uint8_t first, so a signed char cannot
    // sign-extend into the high byte.
    auto sample = [&](int i) {
        return static_cast<int16_t>(static_cast<uint8_t>(bytes[44 + 2 * i]) |
                                    (static_cast<uint8_t>(bytes[45 + 2 * i]) << 8));
    };
    // The tolerance of 1 accepts 0.5 scaled by either 32767 or 32768.
    EXPECT_NEAR(sample(0), 16384, 1);
    EXPECT_NEAR(sample(1), -16384, 1);
    EXPECT_EQ(sample(2), 32767);
    // A clipped -2.0 may land on -32767 or -32768.
    EXPECT_LE(sample(3), -32767);
    EXPECT_NEAR(sample(4), 8192, 1);
    EXPECT_EQ(sample(5), 32767);

    // Once one block's channel count differs from the others, write_wav must throw rather than mix
    // layouts.
    blocks[2].channels = 1;
    EXPECT_THROW(recorder::video_build::write_wav(wav, blocks, 44100), std::runtime_error);
}

// The printed stdout must be exactly the start line, the route's middle lines and the saved line,
// in that order. This also shows that an encoder that ran and failed is told apart from a missing
// one.
TEST_F(BuildFallback, DiagnosticLinesTellWhichRouteTheBuildTook) {
    // clang-format off
    const std::string start = "🔧 Начат сбор файла...";
    const std::string fallback = "⚠️ ffmpeg недоступен, используем запасной вариант записи через OpenCV";
    const std::string no_sound = "⚠️ Предупреждение: без ffmpeg звук в файл не будет добавлен.";
    // An encoder that was found and failed is not called missing.
    const std::string failed = "⚠️ ffmpeg не смог собрать файл, используем запасной вариант записи через OpenCV: оставил пустой файл";
    const std::string failed_no_sound = "⚠️ Предупреждение: звук в файл не добавлен.";
    // clang-format on
    struct Case {
        const char* what;
        const char* encoder;  // fake body for a real run; nullptr: no encoder at all
        const char* name;
        bool sound;
        std::vector<std::string> middle;
    };
    // The middle lines depend on both the route and whether sound was recorded. For example, with
    // no encoder, the avi case with sound expects `fallback` then `no_sound`, while the silent mp4
    // case expects `fallback` alone.
    const Case cases[] = {
        {"encoded",
         kEncodeByCopy.c_str(),
         "a.mp4",
         true,
         {"🗜️ ffmpeg: сжато в MP4 (libx264, crf 28, preset slow)"}},
        {"encoded avi",
         kEncodeByCopy.c_str(),
         "a.AVI",
         false,
         {"🗜️ ffmpeg: сжато в AVI (libx264, crf 28, preset slow)"}},
        // A file the build refuses was not encoded.
        {"empty output", ": > \"$last\"", "a.mkv", true, {failed, failed_no_sound}},
        {"no encoder, sound", nullptr, "a.avi", true, {fallback, no_sound}},
        {"no encoder, silent", nullptr, "a.mp4", false, {fallback}},
    };
    write_frames(0, 4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // At most one of the two optionals is engaged. Either way PATH is restored when the
        // iteration ends.
        std::optional<FakeEncoder> fake;
        std::optional<NoEncoder> none;
        if (c.encoder)
            fake.emplace(std::string("[ \"$1\" = -version ] && exit 0\nfor last; do :; done\n") +
                         c.encoder);
        else
            none.emplace();
        // add_tone appends, so earlier cases' sound is cleared first.
        rec.audio_frames.clear();
        if (c.sound) add_tone(0.25);
        rec.output_path = (dir / c.name).string();
        fs::remove(dir / c.name);  // a silent file never replaces one there (its own case)
        // Only the build's output is captured, so the lines compared are the build's alone.
        testing::internal::CaptureStdout();
        auto result = build();
        std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(result.ok) << result.error;
        std::vector<std::string> expected{start};
        expected.insert(expected.end(), c.middle.begin(), c.middle.end());
        expected.push_back("🎉 Сохранено в: " + (dir / c.name).string());
        std::vector<std::string> lines;
        std::istringstream in(printed);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        EXPECT_EQ(lines, expected);
    }
}

// Each case sets what the recording had: the seconds of sound, the microphone switch at build
// time, whether audio was requested, and what the stream reported. It then checks the build's
// sound_lost and the diagnostic log.
TEST_F(BuildFallback, ABuildWithoutTheRecordingsSoundSaysWhy) {
    using Cause = recorder::SoundLoss::Cause;
    using Loss = std::optional<recorder::SoundLoss>;
    // The engine's log goes under the test's folder, read back as data/Castwick/recorder.log.
    testsupport::ScopedEnv log_home("LOCALAPPDATA", (dir / "data").c_str());
    // This prefix makes the fake count as found. It also sets $last to the output path.
    const std::string probe_ok = "[ \"$1\" = -version ] && exit 0\nfor last; do :; done\n";
    // What a failing encoder writes: its banner, progress ending in a carriage return, the reason.
    const std::string failing =
        probe_ok +
        "echo 'ffmpeg version 5.1' >&2\nprintf 'frame=   10 fps=0.0 q=0.0\\r' >&2\n"
        "echo '[aac @ 0x1] Too many bits per frame requested' >&2\n"
        "printf 'Error while opening encoder for output stream #0:1\\n\\n' >&2\nexit 1";
    struct Case {
        const char* what;
        const char* encoder;  // nullptr: no encoder; "ok": one that works
        double sound;         // seconds of blocks recorded (the picture has 0.25 s)
        bool mic_on_at_build;
        bool audio_requested;  // the recording had an audio thread
        Loss stream_loss;      // what the audio thread left
        Loss expected;
        const char* log_part;  // in the diagnostic log, or nullptr
    };
    // Reading the table: a microphone switched off overrides an encoder failure, and an encoder
    // failure overrides a stream stop. A stop is reported only when the sound falls short of the
    // 0.25 s picture (0.1 s does, 0.25 s does not). Requested audio that delivered nothing is
    // reported as no_sound.
    const Case cases[] = {
        {"the encoder fails: its last line", "fail", 0.25, true, true, std::nullopt,
         recorder::SoundLoss{Cause::encoder_failed,
                             "Error while opening encoder for output stream #0:1"},
         "ffmpeg не смог собрать файл, используем запасной вариант записи через OpenCV: код "
         "выхода 1: Error while opening encoder for output stream #0:1"},
        {"the encoder leaves an empty file and says nothing", "empty", 0.25, true, true,
         std::nullopt, recorder::SoundLoss{Cause::encoder_failed, "оставил пустой файл"},
         "ffmpeg не смог собрать файл, используем запасной вариант записи через OpenCV: "
         "оставил пустой файл"},
        {"the encoder fails on a silent recording", "fail", 0.0, true, false, std::nullopt,
         std::nullopt, "код выхода 1"},
        // The recording's sound is left out by the switch, not by the encoder.
        {"the encoder fails, the microphone was switched off since", "fail", 0.25, false, true,
         std::nullopt, recorder::SoundLoss{Cause::microphone_off, ""}, nullptr},
        {"the microphone was switched off since, encoded", "ok", 0.25, false, true, std::nullopt,
         recorder::SoundLoss{Cause::microphone_off, ""}, nullptr},
        {"the microphone was off, nothing recorded", "ok", 0.0, false, false, std::nullopt,
         std::nullopt, nullptr},
        {"no encoder", nullptr, 0.25, true, true, std::nullopt,
         recorder::SoundLoss{Cause::encoder_missing, ""}, nullptr},
        {"no encoder, no microphone", nullptr, 0.0, true, false, std::nullopt, std::nullopt,
         nullptr},
        {"encoded with sound", "ok", 0.25, true, true, std::nullopt, std::nullopt, nullptr},
        {"the stream stopped midway, encoded", "ok", 0.1, true, true,
         recorder::SoundLoss{Cause::stream_stopped, ""},
         recorder::SoundLoss{Cause::stream_stopped, ""}, nullptr},
        {"the stream stopped after the last frame, encoded: nothing is missing", "ok", 0.25, true,
         true, recorder::SoundLoss{Cause::stream_stopped, ""}, std::nullopt, nullptr},
        {"the stream never opened, encoded", "ok", 0.0, true, true,
         recorder::SoundLoss{Cause::stream_failed, "Invalid device"},
         recorder::SoundLoss{Cause::stream_failed, "Invalid device"}, nullptr},
        {"the stream stopped and the encoder failed: the encoder's loss is the whole sound", "fail",
         0.25, true, true, recorder::SoundLoss{Cause::stream_stopped, "gone"},
         recorder::SoundLoss{Cause::encoder_failed,
                             "Error while opening encoder for output stream #0:1"},
         nullptr},
        {"a stream that delivered nothing", "ok", 0.0, true, true, std::nullopt,
         recorder::SoundLoss{Cause::no_sound, ""}, nullptr},
    };
    // Slots 0 to 4 make 5 frames, which at 20 fps is the 0.25 s picture the cases compare sound
    // against.
    write_frames(0, 4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<FakeEncoder> fake;
        std::optional<NoEncoder> none;
        // Both nullptr and an unknown name fall through to the NoEncoder branch.
        const std::string encoder = c.encoder ? c.encoder : "";
        if (encoder == "fail")
            fake.emplace(failing);
        else if (encoder == "empty")
            fake.emplace(probe_ok + ": > \"$last\"");
        else if (encoder == "ok")
            fake.emplace(probe_ok + kEncodeByCopy);
        else
            none.emplace();
        rec.audio_frames.clear();
        // A sound of 0 adds no blocks, as for a recording that delivered nothing.
        if (c.sound > 0) add_tone(c.sound);
        rec.mic_enabled = c.mic_on_at_build;
        rec._audio_requested = c.audio_requested;
        rec.audio_loss.set(c.stream_loss);
        // The log folder is cleared, so a log_part cannot be matched by an earlier case's log.
        fs::remove_all(dir / "data");
        testing::internal::CaptureStdout();
        auto result = build();
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.sound_lost, c.expected);
        // In the first case the trailing blank line and the carriage-return progress do not become
        // the reason. The error line before the blank line does.
        const std::string log = testsupport::read_file(dir / "data" / "Castwick" / "recorder.log");
        if (c.log_part) {
            EXPECT_NE(log.find(c.log_part), std::string::npos) << log;
        }
        // These checks apply only when a fake encoder is on PATH.
        if (fake) {
            // Found and failed is never reported as missing.
            EXPECT_EQ(printed.find("ffmpeg недоступен"), std::string::npos) << printed;
            EXPECT_EQ(log.find("недоступен"), std::string::npos) << log;
        }
        EXPECT_EQ(listing(dir / "Castwick"), kCacheAndItsLock);
    }
}

// 20 frames with 9-channel sound make the real encoder exit non-zero. The fallback must still
// reach the output's name with all 20 frames while the peer clears leftovers.
TEST_F(BuildFallback, AFallbackFileIsNoLeftoverForAnotherProgram) {
    // Another program that shares the output's folder, not the cache, clears what killed builds
    // left there at every change in the folder. The real encoder fails (its AAC encoder takes at
    // most eight channels), and the silent fallback takes the hidden file's place: it must stay
    // this build's until it has the output's name.
    testsupport::TempDir other;
    testsupport::PeerClearsLeftovers peer((other / "temp_recording").string(),
                                          (dir / "theirs.mp4").string());
    ASSERT_TRUE(peer.ready());
    write_frames(0, 19);
    // The second argument gives every sample 9 channels, one more than the limit named above.
    add_tone(1.0, 9);
    auto result = build();
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_TRUE(result.encoder_failure);
    // The failure is expected to be reported as an exit code, not as a file the encoder left empty
    // or cut.
    EXPECT_EQ(result.encoder_failure->kind, recorder::EncoderFailure::Kind::exit_code);
    EXPECT_EQ(result.path, rec.output_path.get());
    auto v = stream_of(probe(result.path), "video");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->codec, "mpeg4");
    // Slots 0 to 19 give 20 frames.
    EXPECT_EQ(v->packets, 20);
}
