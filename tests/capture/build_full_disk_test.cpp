// Builds on a full disk, the cache's or the output's: a small file system of its own, filled up;
// and into a folder whose file system takes nothing at all.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>

#include "capture/build_fixture.h"
#include "capture/video_build_frames.h"

using namespace buildtest;

namespace {

// A tmpfs of `bytes` mounted on `folder` for the life of the object (the tests run as root, as CI
// does); detached at the end, so a file still open cannot keep it.
class SmallDisk {
  public:
    SmallDisk(const fs::path& folder, std::size_t bytes) : folder_(folder) {
        fs::create_directories(folder);
        const std::string size = "size=" + std::to_string(bytes);
        mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, size.c_str()) == 0;
        if (!mounted_)
            ADD_FAILURE() << "cannot mount a small file system on " << folder << ": "
                          << std::strerror(errno) << " (the test needs root)";
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    bool ok() const { return mounted_; }

    // Nothing can be written on it from now on.
    void make_read_only() {
        ASSERT_EQ(::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
            << std::strerror(errno);
    }

    // Fills the file system with "filler" until about `left` bytes are free.
    void fill_leaving(std::size_t left) {
        const fs::path filler = folder_ / "filler";
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'x');
        off_t size = 0;
        for (ssize_t n; (n = ::write(fd, block.data(), block.size())) > 0;) size += n;
        ASSERT_GT(size, static_cast<off_t>(left));
        ASSERT_EQ(::ftruncate(fd, size - static_cast<off_t>(left)), 0);
        ::close(fd);
    }

  private:
    fs::path folder_;
    bool mounted_ = false;
};

// Frames of noise, which neither PNG nor the video writers can make small.
void write_noise_frames(const fs::path& cache, int count) {
    cv::RNG rng(7);
    for (int i = 0; i < count; ++i) {
        cv::Mat img(240, 320, CV_8UC3);
        rng.fill(img, cv::RNG::UNIFORM, 0, 256);
        char name[32];
        std::snprintf(name, sizeof name, "frame_%06d.png", i);
        ASSERT_TRUE(cv::imwrite((cache / name).string(), img));
    }
}

std::string content_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

constexpr std::size_t kMiB = 1024 * 1024;
// As a user found it: a few tens of kilobytes left.
constexpr std::size_t kLeft = 40 * 1024;
constexpr int kFrames = 20;

}  // namespace

using BuildFullDisk = BuildFixture;

TEST_F(BuildFullDisk, NothingTakesAVideoNameAndTheFullDiskIsNamed) {
    struct Case {
        const char* what;
        bool cache_on_small_disk, output_on_small_disk;
        const char* output;
        bool encoder, sound;
    };
    const Case cases[] = {
        // The intermediate video is cut off; it once took the output's name as the fallback.
        {"cache and output on one full disk, no encoder", true, true, "out.mp4", false, false},
        {"cache and output on one full disk, the encoder", true, true, "out.mp4", true, true},
        // Once told only that the file could not be written, after writing the sound.
        {"the cache's disk is full, with sound", true, false, "out.mp4", true, true},
        {"the output's disk is full, the encoder", false, true, "out.mp4", true, true},
        {"the output's disk is full, no encoder", false, true, "out.mp4", false, false},
        // The fallback's own writer, whose failures no call reports.
        {"the output's disk is full, AVI, no encoder", false, true, "out.avi", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir root;
        const fs::path castwick = root.path() / "Castwick";
        const fs::path out_dir =
            c.output_on_small_disk && c.cache_on_small_disk ? castwick : root.path() / "Videos";
        std::optional<SmallDisk> cache_disk, out_disk;
        if (c.cache_on_small_disk) cache_disk.emplace(castwick, 16 * kMiB);
        if (c.output_on_small_disk && !c.cache_on_small_disk) out_disk.emplace(out_dir, 4 * kMiB);
        if ((cache_disk && !cache_disk->ok()) || (out_disk && !out_disk->ok())) return;
        fs::create_directories(out_dir);
        const fs::path cache_dir = castwick / "temp_recording";
        fs::create_directories(cache_dir);
        rec.temp_dir = cache_dir.string();
        rec.audio_frames.clear();
        write_noise_frames(cache_dir, kFrames);
        if (c.sound) add_tone(1.0);
        rec.mic_enabled = c.sound;
        const fs::path output = out_dir / c.output;
        testsupport::write_file(output, "the earlier video");
        rec.output_path = output.string();
        const auto before = listing(out_dir);
        SmallDisk& full = cache_disk ? *cache_disk : *out_disk;
        full.fill_leaving(kLeft);

        std::optional<NoEncoder> none;
        if (!c.encoder) none.emplace();
        testing::internal::CaptureStdout();
        const auto result = build();
        const std::string printed = testing::internal::GetCapturedStdout();

        EXPECT_FALSE(result.ok) << result.path;
        EXPECT_EQ(result.failure, recorder::BuildFailure::disk_full) << result.error;
        // The encoder was there: no fallback was tried, so none is told of.
        if (c.encoder) {
            EXPECT_EQ(printed.find("запасной вариант"), std::string::npos) << printed;
        }
        EXPECT_EQ(result.folder, (c.cache_on_small_disk ? cache_dir : out_dir).string());
        // Nothing new in the output's folder (no part file either), the earlier file as it was,
        // every frame still there.
        auto after = listing(out_dir);
        for (const char* made : {"filler", "temp_recording.lock"})
            after.erase(std::remove(after.begin(), after.end(), made), after.end());
        EXPECT_EQ(after, before);
        EXPECT_EQ(content_of(output), "the earlier video");
        EXPECT_EQ(rec.frame_cache().list().size(), static_cast<std::size_t>(kFrames));
    }
}

TEST_F(BuildFullDisk, TheEncodersLastLineOutlivesAFullCacheDisk) {
    // The encoder fills the disk of the work folder, beside the cache, before it says why it
    // failed; its error output once went to a file there.
    const fs::path castwick = dir / "Castwick";
    SmallDisk disk(castwick, 16 * kMiB);
    if (!disk.ok()) return;
    fs::create_directories(cache);
    write_noise_frames(cache, kFrames);
    testsupport::ScopedEnv fill("CASTWICK_TEST_FILL", (castwick / "filler").c_str());
    FakeEncoder fake(
        "[ \"$1\" = -version ] && exit 0\n"
        "cat /dev/zero > \"$CASTWICK_TEST_FILL\" 2>/dev/null\n"
        "echo 'Error writing trailer: the last words' >&2\n"
        "exit 1");
    const auto result = build();
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_TRUE(result.encoder_failure);
    EXPECT_EQ(result.encoder_failure->said, "Error writing trailer: the last words");
    EXPECT_EQ(recorder::video_build::playable_frames(result.path),
              static_cast<std::size_t>(kFrames));
}

TEST_F(BuildFullDisk, AFolderThatTakesNoFileIsNamedAndTheFramesStay) {
    struct Case {
        const char* what;
        const char* output;
        bool encoder;
    };
    const Case cases[] = {
        {"the encoder", "out.mp4", true},
        {"no encoder, AVI", "out.avi", false},
    };
    const fs::path out_dir = dir / "Videos";
    SmallDisk disk(out_dir, 4 * kMiB);
    if (!disk.ok()) return;
    disk.make_read_only();
    write_frames(0, 4);
    add_tone(0.25);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<NoEncoder> none;
        if (!c.encoder) none.emplace();
        rec.output_path = (out_dir / c.output).string();
        const auto result = build();
        EXPECT_FALSE(result.ok) << result.path;
        EXPECT_EQ(result.failure, recorder::BuildFailure::output_read_only) << result.error;
        EXPECT_EQ(result.folder, out_dir.string());
        EXPECT_EQ(result.detail, std::strerror(EROFS));
        EXPECT_TRUE(fs::is_empty(out_dir));
        EXPECT_EQ(rec.frame_cache().list().size(), 5u);
        EXPECT_EQ(listing(dir / "Castwick"), kCacheAndItsLock);
    }
}
