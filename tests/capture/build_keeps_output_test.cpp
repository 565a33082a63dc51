// A build never destroys a file at its output path: the encoder and the fallback writers write a
// hidden file beside it, which takes the output's name only when whole.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "capture/build_fixture.h"
#include "capture/video_build.h"
#include "platform/file_lock.h"
#include "support/other_program_lock.h"
#include "support/wait_until.h"

using namespace buildtest;

using BuildKeepsOutput = BuildFixture;

namespace {

const std::string kOldVideo = "the last good video, with its sound";

// Hidden part files a build left in `folder`.
std::vector<std::string> part_files(const fs::path& folder) {
    std::vector<std::string> parts;
    for (const auto& e : fs::directory_iterator(folder)) {
        std::string name = e.path().filename().string();
        if (name.rfind(".castwick-part-", 0) == 0) parts.push_back(name);
    }
    return parts;
}

std::string fake_run(const std::string& body) {
    return "[ \"$1\" = -version ] && exit 0\nfor last; do :; done\n" + body;
}

bool busy_for_others(const std::string& lock_path) {
    platform::FileLock probe;
    return probe.try_take(lock_path) == platform::FileLock::Result::busy;
}

// A build of `rec`'s frames killed while its encoder writes "partial" into the hidden file;
// `dir` takes the encoder's mark that it runs.
void kill_a_build_mid_encode(ScreenRecorder& rec, const fs::path& dir) {
    const fs::path encoding = dir / "encoding";
    FakeEncoder slow(fake_run("printf partial > \"$last\"; touch '" + encoding.string() +
                              "'; sleep 30; exit 1"));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rec.compile_file();
        _exit(0);
    }
    const bool started =
        testsupport::wait_until([&] { return fs::exists(encoding); }, std::chrono::seconds(60));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(started);
    fs::remove(encoding);
}

}  // namespace

TEST_F(BuildKeepsOutput, AnExistingFileOutlivesEveryBuildThatCannotEncode) {
    struct Case {
        const char* what;
        const char* encoder;  // fake body for a real run; nullptr: no encoder at all
        const char* name;
        const char* silent_name;  // where the silent fallback goes instead
        const char* tag;
    };
    const Case cases[] = {
        {"the encoder fails", "exit 1", "out.mp4", "out_1.mp4", "mp4v"},
        {"the encoder fails after a partial file", "printf partial > \"$last\"; exit 1",
         "out_3.mp4", "out_1.mp4", "mp4v"},
        {"the encoder is killed mid-encode", "printf partial > \"$last\"; kill -KILL $$", "out.mp4",
         "out_1.mp4", "mp4v"},
        {"the encoder leaves 0 bytes", ": > \"$last\"", "out.avi", "out_1.avi", "XVID"},
        {"no encoder", nullptr, "out.mp4", "out_1.mp4", "mp4v"},
        {"no encoder, avi", nullptr, "out.avi", "out_1.avi", "XVID"},
    };
    write_frames(0, 9);
    add_tone(0.5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<FakeEncoder> fake;
        std::optional<NoEncoder> none;
        if (c.encoder)
            fake.emplace(fake_run(c.encoder));
        else
            none.emplace();
        testsupport::write_file(dir / c.name, kOldVideo);
        rec.output_path = (dir / c.name).string();
        auto result = build();
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(testsupport::read_file(dir / c.name), kOldVideo);
        EXPECT_EQ(result.path, (dir / c.silent_name).string());
        auto v = stream_of(probe(dir / c.silent_name), "video");
        ASSERT_TRUE(v);
        EXPECT_EQ(v->tag, c.tag);
        EXPECT_EQ(v->packets, 10);
        EXPECT_TRUE(part_files(dir.path()).empty());
        fs::remove(dir / c.name);
        fs::remove(dir / c.silent_name);
    }
}

TEST_F(BuildKeepsOutput, AWholeEncodeReplacesTheFileAndNothingIsLeftBeside) {
    write_frames(0, 4);
    testsupport::write_file(dir / "out.mp4", kOldVideo);
    const mode_t old_mask = umask(022);
    {
        // What the encoder writes takes the output's name only once the encoder has ended well.
        FakeEncoder fake(fake_run(kEncodeByCopy));
        auto result = build();
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.path, (dir / "out.mp4").string());
    }
    umask(old_mask);
    EXPECT_EQ(plays(dir / "out.mp4"), 5u);
    // As any new file of the user: the hidden file's private mode does not stay.
    EXPECT_EQ(fs::status(dir / "out.mp4").permissions(), fs::perms(0644));
    EXPECT_TRUE(part_files(dir.path()).empty());
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"Castwick", "out.mp4"}));
}

TEST_F(BuildKeepsOutput, ABuildKilledMidEncodeLeavesNoCutOffFileAndTheNextBuildClearsUp) {
    write_frames(0, 4);
    testsupport::write_file(dir / "out.mp4", kOldVideo);
    kill_a_build_mid_encode(rec, dir.path());
    if (HasFatalFailure()) return;
    // The old file is whole; the cut-off encode is only under a hidden name.
    EXPECT_EQ(testsupport::read_file(dir / "out.mp4"), kOldVideo);
    const auto stale = part_files(dir.path());
    ASSERT_EQ(stale.size(), 1u);
    EXPECT_EQ(testsupport::read_file(dir / stale[0]), "partial");

    // Beside it, the part file of a build still running (its lock held) stays.
    recorder::video_build::PartFile running(dir / "other.mp4");

    NoEncoder none;
    rec.output_path = (dir / "next.mp4").string();
    auto result = build();
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(part_files(dir.path()), std::vector<std::string>{running.path().filename().string()});
    EXPECT_EQ(testsupport::read_file(dir / "out.mp4"), kOldVideo);
}

// A build killed while it encodes into another folder than the output's of now (another disk):
// the next start, or the next build, clears its hidden file there, and its work folder.
TEST_F(BuildKeepsOutput, AKilledBuildsHiddenFileGoesWhereverItsOutputWas) {
    write_frames(0, 4);
    const fs::path elsewhere = dir / "other disk";
    fs::create_directories(elsewhere);
    for (const bool by_build : {false, true}) {
        SCOPED_TRACE(by_build ? "the next build" : "the next start");
        rec.output_path = (elsewhere / "out.mp4").string();
        kill_a_build_mid_encode(rec, dir.path());
        if (HasFatalFailure()) return;
        ASSERT_EQ(part_files(elsewhere).size(), 1u);
        ASSERT_NE(listing(dir / "Castwick"), kCacheAndItsLock);  // the killed build's work folder
        rec.output_path = (dir / "out.mp4").string();
        if (by_build) {
            NoEncoder none;
            const auto result = build();
            ASSERT_TRUE(result.ok) << result.error;
        } else {
            ScreenRecorder next;
            next.temp_dir = rec.temp_dir;
            next.output_path = rec.output_path.get();
            next.remove_build_leftovers();
        }
        EXPECT_TRUE(part_files(elsewhere).empty());
        EXPECT_EQ(listing(dir / "Castwick"), kCacheAndItsLock);
    }
}

TEST_F(BuildKeepsOutput, ARebuildOwnsTheFrameCacheFromItsListingToItsEnd) {
    write_frames(0, 4);
    FrameCache& frames = rec.frame_cache();
    const fs::path castwick = dir / "Castwick";
    {
        // Another program records into the cache: the build is refused at once and changes
        // nothing, neither the cache nor the file at the output name.
        testsupport::OtherProgramLock other(frames.lock_path());
        ASSERT_TRUE(other.held());
        testsupport::write_file(dir / "out.mp4", kOldVideo);
        const auto beside_cache = listing(castwick);
        const auto frames_before = listing(cache);
        FakeEncoder fake(fake_run(kEncodeByCopy));
        auto result = build();
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.failure, recorder::BuildFailure::cache_busy) << result.error;
        EXPECT_EQ(testsupport::read_file(dir / "out.mp4"), kOldVideo);
        EXPECT_EQ(listing(castwick), beside_cache);
        EXPECT_EQ(listing(cache), frames_before);
        EXPECT_TRUE(part_files(dir.path()).empty());
    }
    ASSERT_TRUE(testsupport::wait_until([&] { return !busy_for_others(frames.lock_path()); },
                                        std::chrono::seconds(5)));

    // While the build runs, another program's start (a child that takes the same kind of lock)
    // is refused; with this program's recording claim held (the build after stop) the build
    // shares it, and the claim still holds the lock afterwards.
    const fs::path asked = dir / "other_program";
    const std::string encoder =
        "if flock -n '" + frames.lock_path() + "' true; then echo taken > '" + asked.string() +
        "'; else echo refused > '" + asked.string() + "'; fi\n" + kEncodeByCopy;
    for (bool claimed : {false, true}) {
        SCOPED_TRACE(claimed ? "with the recording's claim" : "a rebuild");
        if (claimed) {
            ASSERT_EQ(frames.claim_for_recording(), FrameCache::Claim::taken);
        }
        FakeEncoder fake(fake_run(encoder));
        auto result = build();
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(testsupport::read_file(asked), "refused\n");
        EXPECT_FALSE(result.encoder_failure);
        EXPECT_EQ(plays(dir / "out.mp4"), 5u);
        EXPECT_EQ(busy_for_others(frames.lock_path()), claimed);
        frames.release_recording_claim();
        EXPECT_FALSE(busy_for_others(frames.lock_path()));
        fs::remove(asked);
    }
}

TEST_F(BuildKeepsOutput, AnyNameTheFolderTakesCanBeBuilt) {
    write_frames(0, 4);
    std::string cyrillic;
    for (int i = 0; i < 118; ++i) cyrillic += "в";
    struct Case {
        const char* what;
        std::string name;
        bool encoder;
    };
    const Case cases[] = {
        {"240 bytes, encoded", cyrillic + ".mp4", true},
        {"255 bytes, encoded", std::string(251, 'a') + ".mp4", true},
        {"255 bytes, silent avi", std::string(251, 'b') + ".avi", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<FakeEncoder> fake;
        std::optional<NoEncoder> none;
        if (c.encoder)
            fake.emplace(fake_run(kEncodeByCopy));
        else
            none.emplace();
        rec.output_path = (dir / c.name).string();
        auto result = build();
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.path, (dir / c.name).string());
        if (c.encoder) {
            EXPECT_FALSE(result.encoder_failure);
            EXPECT_EQ(plays(dir / c.name), 5u);
        } else {
            auto v = stream_of(probe(dir / c.name), "video");
            ASSERT_TRUE(v);
            EXPECT_EQ(v->packets, 5);
        }
        EXPECT_TRUE(part_files(dir.path()).empty());
    }
}
