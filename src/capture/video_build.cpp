#include "capture/video_build.h"

#include <fcntl.h>
#include <limits.h>
#include <sndfile.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <system_error>

#include "capture/sound_stretch.h"

namespace fs = std::filesystem;

namespace recorder::video_build {

std::string file_extension(const std::string& path) {
    auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    auto first = name.find_first_not_of('.');
    auto dot = name.rfind('.');
    if (first == std::string::npos || dot == std::string::npos || dot < first) return "";
    return name.substr(dot);
}

std::string output_extension(const std::string& output_path) {
    std::string ext = file_extension(output_path);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c);
    });
    return ext == ".avi" ? ".avi" : ".mp4";
}

std::vector<std::string> encoder_command(const EncoderJob& job) {
    std::vector<std::string> cmd = {job.encoder, "-y", "-i", job.silent_video};
    if (job.audio) cmd.insert(cmd.end(), {"-i", *job.audio});
    cmd.insert(cmd.end(), {"-c:v", "libx264", "-crf", "28", "-preset", "slow", "-pix_fmt",
                           "yuv420p", "-vf", EVEN_SIZE_FILTER});
    if (job.audio) {
        if (job.out_ext == ".avi")
            cmd.insert(cmd.end(), {"-c:a", "libmp3lame", "-b:a", "128k"});
        else
            cmd.insert(cmd.end(), {"-c:a", "aac", "-b:a", "128k"});
        cmd.insert(cmd.end(), {"-async", "1", "-shortest"});
    }
    if (job.out_ext == ".mp4") cmd.insert(cmd.end(), {"-movflags", "+faststart"});
    cmd.push_back(job.output);
    return cmd;
}

namespace {

// libsndfile keeps the system's error only in its text; errno still holds it after the call.
[[noreturn]] void write_failed(const std::string& what) {
    const int err = errno;
    if (err != 0) throw std::system_error(err, std::generic_category(), what);
    throw std::runtime_error(what);
}

// A 16-bit PCM WAV being written: out-of-range samples clip instead of wrapping.
class WavOut {
  public:
    WavOut(const fs::path& path, int sample_rate, int channels)
        : path_(path), rate_(sample_rate), channels_(channels) {
        SF_INFO info{};
        info.samplerate = sample_rate;
        info.channels = channels;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        errno = 0;
        file_ = sf_open(path.c_str(), SFM_WRITE, &info);
        if (!file_) write_failed("cannot write " + path.string() + ": " + sf_strerror(nullptr));
        sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    }
    ~WavOut() {
        if (file_) sf_close(file_);
    }
    WavOut(const WavOut&) = delete;
    WavOut& operator=(const WavOut&) = delete;

    void put(const float* samples, std::size_t frames) {
        errno = 0;
        const auto count = static_cast<sf_count_t>(frames);
        if (sf_writef_float(file_, samples, count) != count)
            write_failed("cannot write " + path_.string() + ": " + sf_strerror(file_));
        written_ += frames;
    }
    // Silence up to `frames` in all, a second at a time: it may be as long as the recording.
    void pad_to(std::size_t frames) {
        if (written_ >= frames) return;
        const auto step = static_cast<std::size_t>(rate_ > 0 ? rate_ : 1);
        const std::vector<float> silence(step * static_cast<std::size_t>(channels_), 0.0f);
        for (std::size_t left = frames - written_; left > 0;) {
            const std::size_t n = std::min(left, step);
            put(silence.data(), n);
            left -= n;
        }
    }
    void close() {
        SNDFILE* file = file_;
        file_ = nullptr;
        errno = 0;
        if (sf_close(file) != 0) write_failed("cannot finish " + path_.string());
    }
    std::size_t written() const { return written_; }

  private:
    const fs::path path_;
    const int rate_;
    const int channels_;
    SNDFILE* file_ = nullptr;
    std::size_t written_ = 0;
};

}  // namespace

std::size_t write_wav(const fs::path& path, const AudioBlocks& blocks, int sample_rate,
                      std::size_t min_frames, double source_rate) {
    if (blocks.empty()) throw std::runtime_error("no audio to write");
    const int channels = blocks.front().channels;
    if (channels < 1) throw std::runtime_error("audio block without channels");
    WavOut wav(path, sample_rate, channels);
    // Written block by block: the same file as one joined array, without a second copy in memory.
    std::size_t recorded = 0;
    std::size_t input = 0;
    for (const auto& block : blocks) input += block.frames();
    // Stretched only where the source's clock moves some frame by half a frame or more.
    const double step = source_rate > 0 ? source_rate / sample_rate : 1.0;
    std::optional<SoundStretch> stretch;
    if (SoundStretch::output_frames(input, step) != input) stretch.emplace(channels, step);
    const SoundStretch::Sink sink = [&](const float* samples, std::size_t frames) {
        wav.put(samples, frames);
        recorded += frames;
    };
    for (const auto& block : blocks) {
        if (block.channels != channels)
            throw std::runtime_error("audio blocks differ in their channel count");
        sf_count_t frames = static_cast<sf_count_t>(block.frames());
        if (frames == 0) continue;
        if (stretch)
            stretch->push(block.samples.data(), block.frames(), sink);
        else
            sink(block.samples.data(), block.frames());
    }
    if (stretch) stretch->finish(sink);
    wav.pad_to(min_frames);
    wav.close();
    return recorded;
}

namespace {

// The joined sound of a list of blocks, read by position without joining them in memory.
class JoinedSound {
  public:
    explicit JoinedSound(const AudioBlocks& blocks) : blocks_(blocks) {
        starts_.reserve(blocks.size() + 1);
        std::size_t at = 0;
        for (const auto& block : blocks) {
            starts_.push_back(at);
            at += block.frames();
        }
        starts_.push_back(at);
    }
    std::size_t frames() const { return starts_.back(); }
    // Frames [from, from + count) into `out` (count x channels floats); silence past the end.
    void read(std::size_t from, std::size_t count, int channels, float* out) const {
        std::fill(out, out + count * static_cast<std::size_t>(channels), 0.0f);
        if (from >= frames()) return;
        std::size_t b = static_cast<std::size_t>(
            std::upper_bound(starts_.begin(), starts_.end(), from) - starts_.begin() - 1);
        for (std::size_t done = 0; done < count && b < blocks_.size(); ++b) {
            const AudioBlock& block = blocks_[b];
            const std::size_t offset = from + done - starts_[b];
            if (offset >= block.frames()) continue;
            const std::size_t n = std::min(block.frames() - offset, count - done);
            std::copy_n(block.samples.data() + offset * channels, n * channels,
                        out + done * channels);
            done += n;
        }
    }

  private:
    const AudioBlocks& blocks_;
    std::vector<std::size_t> starts_;  // each block's first frame, then the total
};

// The first source frame of slot k: k x rate / fps, rounded, so that slots meet without a gap.
std::size_t slot_start(long long slot, double per_slot) {
    return static_cast<std::size_t>(std::llround(static_cast<double>(slot) * per_slot));
}

// What of the slots' sound that `ranges` take (slot, length) is silence for want of input.
SilenceUnder silence_under(const SlotSound& sound,
                           const std::vector<std::pair<long long, std::size_t>>& ranges,
                           double per_slot, double rate) {
    SilenceUnder under;
    if (!sound.silence || sound.silence->empty()) return under;
    const recorder::SlotSilence& runs = *sound.silence;
    std::set<long long> gaps;
    unsigned long long break_frames = 0, dropped_frames = 0;
    for (const auto& [slot, length] : ranges) {
        if (slot < 0) continue;
        const unsigned long long from = slot_start(slot, per_slot), to = from + length;
        auto run = std::upper_bound(
            runs.begin(), runs.end(), from,
            [](unsigned long long at, const recorder::SilentRun& r) { return at < r.to; });
        for (; run != runs.end() && run->from < to; ++run) {
            const unsigned long long n = std::min(run->to, to) - std::max(run->from, from);
            if (run->gap < 0) {
                dropped_frames += n;
            } else {
                break_frames += n;
                gaps.insert(run->gap);
            }
        }
    }
    under.breaks = gaps.size();
    under.break_seconds = static_cast<double>(break_frames) / rate;
    under.dropped_seconds = static_cast<double>(dropped_frames) / rate;
    return under;
}

}  // namespace

std::size_t write_slot_wav(const fs::path& path, const SlotSound& sound,
                           const std::vector<std::string>& frames, int sample_rate, double fps,
                           std::size_t min_frames, SilenceUnder* under) {
    if (!sound.blocks || sound.blocks->empty()) throw std::runtime_error("no audio to write");
    const AudioBlocks& blocks = *sound.blocks;
    const int channels = blocks.front().channels;
    if (channels < 1) throw std::runtime_error("audio block without channels");
    for (const auto& block : blocks)
        if (block.channels != channels)
            throw std::runtime_error("audio blocks differ in their channel count");
    if (!(fps > 0) || sample_rate < 1) throw std::runtime_error("no frame or sample rate");
    WavOut wav(path, sample_rate, channels);
    const SoundStretch::Sink sink = [&](const float* samples, std::size_t n) {
        wav.put(samples, n);
    };

    const JoinedSound joined(blocks);
    const double rate = sound.rate > 0 ? sound.rate : sample_rate;
    const double per_slot = rate / fps;
    // Each frame's source range, in the video's order.
    std::vector<std::pair<long long, std::size_t>> ranges;  // slot (-1: none), source frames
    ranges.reserve(frames.size());
    std::size_t input = 0;
    for (const std::string& name : frames) {
        const auto it = sound.slot_of_name.find(name);
        const long long slot = it == sound.slot_of_name.end() ? -1 : it->second;
        const long long at = slot < 0 ? 0 : slot;
        const std::size_t length = slot_start(at + 1, per_slot) - slot_start(at, per_slot);
        ranges.emplace_back(slot, length);
        input += length;
    }
    if (under) *under = silence_under(sound, ranges, per_slot, rate);
    // Stretched only where the source's clock moves some frame by half a frame or more.
    const double step = rate / sample_rate;
    std::optional<SoundStretch> stretch;
    if (SoundStretch::output_frames(input, step) != input) stretch.emplace(channels, step);
    std::vector<float> buffer;
    std::size_t pushed = 0;
    std::optional<std::size_t> sound_ends;  // the input frame where the recorded sound ran out
    for (const auto& [slot, length] : ranges) {
        buffer.resize(length * static_cast<std::size_t>(channels));
        if (slot < 0) {
            std::fill(buffer.begin(), buffer.end(), 0.0f);
        } else {
            const std::size_t from = slot_start(slot, per_slot);
            joined.read(from, length, channels, buffer.data());
            if (!sound_ends && from + length > joined.frames())
                sound_ends = pushed + (joined.frames() > from ? joined.frames() - from : 0);
        }
        if (stretch)
            stretch->push(buffer.data(), length, sink);
        else if (length > 0)
            sink(buffer.data(), length);
        pushed += length;
    }
    if (stretch) stretch->finish(sink);
    const std::size_t written = wav.written();
    const std::size_t recorded =
        sound_ends ? std::min(written, stretch ? SoundStretch::output_frames(*sound_ends, step)
                                               : *sound_ends)
                   : std::max(written, min_frames);
    wav.pad_to(min_frames);
    wav.close();
    return recorded;
}

namespace {

// A base path taken apart for numbering.
struct Numbered {
    std::string dir;   // without trailing "/" ("/" itself stays; "" when there is none)
    std::string stem;  // the name without its extension and one trailing "_" and digits
    std::string ext;

    explicit Numbered(const std::string& base_path) {
        std::string name = base_path;
        if (auto slash = base_path.rfind('/'); slash != std::string::npos) {
            dir = base_path.substr(0, slash);
            while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
            if (dir.empty()) dir = "/";
            name = base_path.substr(slash + 1);
        }
        ext = file_extension(name);
        stem = name.substr(0, name.size() - ext.size());
        std::size_t digits = stem.size();
        while (digits > 0 && stem[digits - 1] >= '0' && stem[digits - 1] <= '9') --digits;
        if (digits < stem.size() && digits > 0 && stem[digits - 1] == '_') stem.resize(digits - 1);
    }

    std::string path_of(const std::string& file) const {
        return dir.empty() ? file : (dir.back() == '/' ? dir + file : dir + "/" + file);
    }
};

bool path_free(const std::string& path) {
    std::error_code ec;
    return !fs::exists(fs::path(path), ec);
}

// `text` cut to at most `bytes`, never inside a UTF-8 character.
std::string utf8_prefix(const std::string& text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
    return text.substr(0, bytes);
}

}  // namespace

std::size_t name_limit(const std::string& folder) {
    errno = 0;
    const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

std::string first_free_numbered(const std::string& base_path) {
    const Numbered base(base_path);
    const std::size_t limit = name_limit(base.dir);
    for (long long n = 1;; ++n) {
        const std::string tail = "_" + std::to_string(n) + base.ext;
        // The stem gives way to the number: the file system takes no longer name.
        const std::size_t room = limit > tail.size() ? limit - tail.size() : 0;
        const std::string candidate = base.path_of(utf8_prefix(base.stem, room) + tail);
        if (path_free(candidate)) return candidate;
    }
}

std::size_t numbered_name_bytes(const std::string& base_path) {
    const Numbered base(base_path);
    // A name too long to test counts as free, so this ends at the first number.
    for (long long n = 1;; ++n) {
        const std::string file = base.stem + "_" + std::to_string(n) + base.ext;
        if (path_free(base.path_of(file))) return file.size();
    }
}

namespace {

constexpr const char* kPartPrefix = ".castwick-part-";

// The process's umask, read without changing it (umask(2) would, for every thread at once).
mode_t current_umask() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    return 022;
}

// True when `path` is a regular file of this user whose lock nobody holds.
bool unlocked_file_of_mine(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool unheld = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return unheld;
}

[[noreturn]] void system_failed(int err, const std::string& what) {
    throw std::system_error(err, std::generic_category(), what);
}

// A name for a part file of `suffix`: the prefix, six random letters or digits, the suffix.
std::string part_name(const std::string& suffix) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static thread_local std::mt19937_64 random{std::random_device{}()};
    std::string name = kPartPrefix;
    for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    return name + suffix;
}

// An unnamed file in `folder`, locked, then linked under a free part name: nobody ever sees the
// name on an unlocked file. -1 (errno set) where the file system has no unnamed files or /proc is
// missing; throws on any other failure.
int make_locked_unnamed(const fs::path& folder, const std::string& suffix, fs::path& path) {
    // The mode any new file of the user gets: the umask applies to it.
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return -1;
        system_failed(errno, "cannot create a file in " + folder.string());
    }
    const auto fail = [&](int err, const std::string& what) {
        ::close(fd);
        system_failed(err, what);
    };
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        fail(errno, "cannot lock a file in " + folder.string());
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = folder / part_name(suffix);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            path = candidate;
            return fd;
        }
        if (errno == EEXIST) continue;
        const int err = errno;
        if (err == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
            ::close(fd);
            errno = err;
            return -1;
        }
        fail(err, "cannot create a file in " + folder.string());
    }
    fail(EEXIST, "cannot create a file in " + folder.string());
    return -1;  // not reached
}

// The same through mkstemps, for file systems without unnamed files: the lock follows the name
// at once, before anything else.
int make_locked_named(const fs::path& folder, const std::string& suffix, fs::path& path) {
    std::string pattern = (folder / (std::string(kPartPrefix) + "XXXXXX" + suffix)).string();
    const int fd = ::mkostemps(pattern.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) system_failed(errno, "cannot create a file in " + folder.string());
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(pattern.c_str());
        system_failed(err, "cannot lock " + pattern);
    }
    path = pattern;
    // mkstemps makes the file private; the video gets the mode any new file of the user gets.
    ::fchmod(fd, 0666 & ~current_umask());
    return fd;
}

// Copies the whole of `from` into the open file `to` from its start, cutting what was there.
void copy_into(const fs::path& from, int to, const fs::path& to_path) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) system_failed(errno, "cannot open " + from.string());
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{in};
    const std::string what = "cannot copy " + from.string() + " to " + to_path.string();
    if (::ftruncate(to, 0) != 0 || ::lseek(to, 0, SEEK_SET) != 0) system_failed(errno, what);
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) system_failed(errno, what);
        if (got == 0) break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(to, buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) system_failed(errno, what);
            done += put;
        }
    }
}

}  // namespace

PartFile::PartFile(const fs::path& output) {
    const fs::path folder = output.parent_path();
    // A short name of fixed length: any name the folder takes for the output fits beside it.
    const std::string suffix = output_extension(output.string());
    fd_ = make_locked_unnamed(folder, suffix, path_);
    if (fd_ < 0) fd_ = make_locked_named(folder, suffix, path_);
}

PartFile::~PartFile() {
    // The name goes before any lock does.
    if (!committed_) ::unlink(path_.c_str());
    ::close(fd_);
    for (const int fd : replaced_) ::close(fd);
}

void PartFile::take(const fs::path& from) {
    const int fd = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) system_failed(errno, "cannot open " + from.string());
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        system_failed(err, "cannot lock " + from.string());
    }
    if (::rename(from.c_str(), path_.c_str()) == 0) {
        replaced_.push_back(fd_);
        fd_ = fd;
        return;
    }
    const int err = errno;
    ::close(fd);
    if (err != EXDEV)
        system_failed(err, "cannot rename " + from.string() + " to " + path_.string());
    // Across file systems: this file, with its lock, takes the content.
    copy_into(from, fd_, path_);
    std::error_code ec;
    fs::remove(from, ec);
}

void PartFile::commit(const fs::path& to) {
    fs::rename(path_, to);
    committed_ = true;
}

void remove_stale_part_files(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(kPartPrefix, 0) != 0 || !unlocked_file_of_mine(it->path())) continue;
        std::error_code ignored;
        fs::remove(it->path(), ignored);
    }
}

namespace {

constexpr const char* kWorkFolderPrefix = ".castwick-build-";
constexpr const char* kLockFile = "lock";
// Between mkdtemp and its lock file a folder has no lock; no build takes that long.
constexpr auto kUnlockedGrace = std::chrono::minutes(1);

fs::path folder_of_cache(const fs::path& frame_cache) {
    fs::path cache = fs::absolute(frame_cache).lexically_normal();
    if (cache.filename().empty()) cache = cache.parent_path();  // a trailing "/"
    return cache.parent_path();
}

bool is_stale(const fs::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    const int fd = ::open((folder / kLockFile).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) return false;
        const auto age =
            std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(st.st_mtime);
        return age > kUnlockedGrace;
    }
    const bool unheld = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return unheld;
}

}  // namespace

void remove_stale_work_folders(const fs::path& frame_cache) {
    std::error_code ec;
    const fs::path folder = folder_of_cache(frame_cache);
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(kWorkFolderPrefix, 0) != 0 || !is_stale(it->path())) continue;
        // The folder of the killed build's output, as its lock file names it.
        std::ifstream note(it->path() / kLockFile, std::ios::binary);
        std::string output_folder;
        std::getline(note, output_folder, '\0');
        if (!output_folder.empty() && fs::path(output_folder).is_absolute())
            remove_stale_part_files(output_folder);
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}

WorkFolder::WorkFolder(const fs::path& frame_cache, const fs::path& output_folder) {
    const fs::path folder = folder_of_cache(frame_cache);
    std::string pattern = (folder / (std::string(kWorkFolderPrefix) + "XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(),
                                "cannot create a work folder in " + folder.string());
    path_ = pattern;
    lock_fd_ = ::open((path_ / kLockFile).c_str(),
                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock_fd_ < 0 || ::flock(lock_fd_, LOCK_EX) != 0) {
        const std::string why = std::strerror(errno);
        if (lock_fd_ >= 0) ::close(lock_fd_);
        std::error_code ec;
        fs::remove_all(path_, ec);
        throw std::runtime_error("cannot lock the work folder " + path_.string() + ": " + why);
    }
    const std::string named = output_folder.empty() ? "" : fs::absolute(output_folder).string();
    for (std::size_t done = 0; done < named.size();) {
        const ssize_t n = ::write(lock_fd_, named.data() + done, named.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : ENOSPC;
            ::close(lock_fd_);
            std::error_code ec;
            fs::remove_all(path_, ec);
            throw std::system_error(
                err, std::generic_category(),
                "cannot write the work folder's lock file in " + path_.string());
        }
        done += static_cast<std::size_t>(n);
    }
}

WorkFolder::~WorkFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
    ::close(lock_fd_);
}

}  // namespace recorder::video_build
