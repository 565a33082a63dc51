#include "capture/frame_cache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <utility>

namespace fs = std::filesystem;

namespace {

std::string normal_dir(const std::string& dir) {
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(dir), ec);
    if (ec) p = fs::path(dir);
    p = p.lexically_normal();
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    return p.string();
}

std::string lock_path_of(const std::string& dir) {
    fs::path cache(dir);
    return (cache.parent_path() / (cache.filename().string() + ".lock")).string();
}

// The lock file's content: of one length whatever it says, so that each change rewrites it in
// place and needs no free space once it has been written.
constexpr const char* kRecordHead = "castwick frame cache\n";
constexpr const char* kStampKey = "stamp ";
constexpr const char* kHolderKey = "holder ";
constexpr const char* kRecordingKey = "recording ";
constexpr const char* kNamesKey = "names ";
constexpr std::size_t kStampBytes = 16;
constexpr std::size_t kHolderWidth = 9;  // the longest word, "recording"
// More than a record, and all of a file that is worth reading.
constexpr std::size_t kReadLimit = 256;

std::string shown_mark(const std::string& mark) {
    return mark.empty() ? std::string(2 * kStampBytes, '-') : mark;
}

std::string make_record(const std::string& stamp, const char* holder, const std::string& recording,
                        const std::string& names) {
    std::string word = holder;
    word.resize(kHolderWidth, ' ');
    return std::string(kRecordHead) + kStampKey + shown_mark(stamp) + "\n" + kHolderKey + word +
           "\n" + kRecordingKey + shown_mark(recording) + "\n" + kNamesKey + shown_mark(names) +
           "\n";
}

// The value of the line "<key>value" of a record, without trailing blanks; "" without one.
std::string record_field(const std::string& record, const char* key) {
    const std::string wanted = std::string("\n") + key;
    const std::size_t at = record.find(wanted);
    if (at == std::string::npos) return "";
    const std::size_t from = at + wanted.size();
    const std::size_t end = record.find('\n', from);
    if (end == std::string::npos) return "";  // cut off: no whole line
    std::string value = record.substr(from, end - from);
    value.erase(value.find_last_not_of(' ') + 1);
    return value;
}

// A mark of the record (the stamp, the recording id, the names' mark); "" for none.
std::string mark_of(const std::string& record, const char* key) {
    std::string mark = record_field(record, key);
    if (mark.size() != 2 * kStampBytes ||
        mark.find_first_not_of("0123456789abcdef") != std::string::npos)
        return "";
    return mark;
}

std::string stamp_of(const std::string& record) { return mark_of(record, kStampKey); }

// n for the name frame_name(n) ("frame_000042.png": 42); -1 for any other name.
long long frame_number(const std::string& name) {
    static const std::string head = "frame_", tail = ".png";
    if (name.size() <= head.size() + tail.size() || name.rfind(head, 0) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return -1;
    const std::string digits = name.substr(head.size(), name.size() - head.size() - tail.size());
    if (digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    const long long n = std::stoll(digits);
    return FrameCache::frame_name(static_cast<std::size_t>(n)) == name ? n : -1;
}

// Whether a file has been written since: its device, inode, size and change time; "" when it
// cannot be asked.
std::string change_mark(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "";
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
           std::to_string(st.st_size) + ":" + std::to_string(st.st_ctim.tv_sec) + "." +
           std::to_string(st.st_ctim.tv_nsec);
}

std::string read_head(int fd) {
    std::string text(kReadLimit, '\0');
    ssize_t n;
    do {
        n = ::pread(fd, text.data(), text.size(), 0);
    } while (n < 0 && errno == EINTR);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
}

std::string read_head(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    std::string text = read_head(fd);
    ::close(fd);
    return text;
}

// 128 random bits in hex: no other program, nor a later start of this one, makes the same.
std::string new_stamp() {
    unsigned char bytes[kStampBytes] = {};
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got < sizeof bytes) {
        // No random source: the clock, the process and a count still differ from every other.
        static std::atomic<std::uint64_t> count{0};
        const auto t =
            static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
        const std::uint64_t mix[2] = {t, (static_cast<std::uint64_t>(::getpid()) << 32) ^ ++count};
        std::memcpy(bytes, mix, sizeof bytes);
    }
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 0xf];
    }
    return hex;
}

int system_rename_no_replace(const char* from, const char* to) {
    return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

int system_link(const char* from, const char* to) { return ::link(from, to); }

// The errors of a file system that lacks the call, not of the call on these names.
bool unsupported(int err) {
    return err == EINVAL || err == ENOSYS || err == EPERM || err == ENOTSUP || err == EOPNOTSUPP;
}

// rename(2) that fails with EEXIST instead of replacing `to`. Falls back to link + unlink where
// the file system has no RENAME_NOREPLACE, and to a plain rename to a name seen free where it
// has no hard links either. Returns 0 or an errno value.
int rename_no_replace(const std::string& from, const std::string& to) {
    const FrameCache::RenameCalls& calls = FrameCache::rename_calls();
    if (calls.rename_no_replace(from.c_str(), to.c_str()) == 0) return 0;
    int err = errno;
    if (!unsupported(err)) return err;
    if (calls.link(from.c_str(), to.c_str()) == 0) {
        if (unlink(from.c_str()) != 0) {
            err = errno;
            unlink(to.c_str());  // the file is still whole under its old name
            return err;
        }
        return 0;
    }
    err = errno;
    if (!unsupported(err)) return err;
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    if (::rename(from.c_str(), to.c_str()) != 0) return errno;
    return 0;
}

}  // namespace

FrameCache::RenameCalls& FrameCache::rename_calls() {
    static RenameCalls calls{system_rename_no_replace, system_link};
    return calls;
}

FrameCache& FrameCache::at(const std::string& dir) {
    static std::mutex registry_mutex;
    static std::map<std::string, std::unique_ptr<FrameCache>> registry;
    const std::string key = normal_dir(dir);
    std::lock_guard<std::mutex> lock(registry_mutex);
    std::unique_ptr<FrameCache>& slot = registry[key];
    if (!slot) slot.reset(new FrameCache(key));
    return *slot;
}

FrameCache::FrameCache(std::string dir)
    : dir_(std::move(dir)), lock_path_(lock_path_of(dir_)), size_(dir_) {}

std::string FrameCache::frame_name(std::size_t index) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "frame_%06zu.png", index);
    return buf;
}

bool FrameCache::is_frame_name(const std::string& name) {
    static const std::string kSuffix = ".png";
    return name.size() >= kSuffix.size() &&
           name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

std::string FrameCache::path_of(const std::string& name) const {
    return (fs::path(dir_) / name).string();
}

std::vector<std::string> FrameCache::list() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir_)) {
        std::string name = e.path().filename().string();
        if (!is_frame_name(name)) continue;
        std::error_code ec;
        if (e.is_directory(ec)) continue;
        names.push_back(std::move(name));
    }
    // std::string compares as unsigned bytes: for UTF-8 that is code-point order.
    std::sort(names.begin(), names.end());
    return names;
}

bool FrameCache::exists() const {
    std::error_code ec;
    return fs::exists(dir_, ec);
}

bool FrameCache::has_entries() const {
    std::error_code ec;
    return fs::is_directory(dir_, ec) && !fs::is_empty(dir_, ec) && !ec;
}

std::uint64_t FrameCache::size_bytes() const { return size_.bytes(); }

// ---- the lock ----

FrameCache::Guard::Guard(FrameCache* owner, Claim claim, std::string error)
    : owner_(owner), claim_(claim), error_(std::move(error)) {}

FrameCache::Guard::Guard(Guard&& other) noexcept
    : owner_(other.owner_), claim_(other.claim_), error_(std::move(other.error_)) {
    other.owner_ = nullptr;
}

FrameCache::Guard::~Guard() {
    if (owner_) owner_->_drop();
}

FrameCache::Claim FrameCache::_take(std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (users_ == 0) {
        platform::FileLock::Result r = lock_.try_take(lock_path_);
        if (r == platform::FileLock::Result::busy) return Claim::busy;
        if (r == platform::FileLock::Result::failed) {
            if (error) *error = lock_.error();
            return Claim::failed;
        }
        // The marks the last holder left stay; the holder's line becomes ours.
        const std::string record = read_head(lock_path_);
        if (!_marks_stand(record)) {
            stamp_ = stamp_of(record);
            recording_ = mark_of(record, kRecordingKey);
            names_ = mark_of(record, kNamesKey);
        }
        ++users_;
        _publish();
        return Claim::taken;
    }
    ++users_;
    return Claim::taken;
}

void FrameCache::_publish() {
    if (!lock_.held()) return;
    const char* holder = builds_running_.load() > 0 ? "building"
                         : claimed_                 ? "recording"
                                                    : "changing";
    if (lock_.overwrite(make_record(stamp_, holder, recording_, names_))) {
        failed_write_.clear();
        return;
    }
    // The file is empty now, so no program reads an old stamp from it as the current one. What
    // this program knows of the cache stays; it stands for the file while nobody writes it.
    failed_write_ = change_mark(lock_path_);
    const std::string line =
        "⚠️ Не удалось записать файл блокировки кэша " +
        lock_path_ + ": " + lock_.error() + "\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

void FrameCache::_changed() {
    ++generation_;
    // In this program the change's guard or the recording's claim holds the lock already; this
    // one only makes sure of it. While another program holds it, that one's stamp stands.
    Guard guard = this->guard();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!lock_.held()) return;
    stamp_ = new_stamp();
    _publish();
}

bool FrameCache::_marks_stand(const std::string& record) const {
    const std::string stamp = stamp_of(record);
    if (!stamp.empty()) return stamp == stamp_;
    return !failed_write_.empty() && change_mark(lock_path_) == failed_write_;
}

FrameCache::Marks FrameCache::_marks() const {
    if (users_ == 0) {
        const std::string record = read_head(lock_path_);
        if (!_marks_stand(record))
            return {stamp_of(record), mark_of(record, kRecordingKey), mark_of(record, kNamesKey)};
    }
    return {stamp_, recording_, names_};
}

std::string FrameCache::stamp() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return _marks().stamp;
}

std::string FrameCache::recording_id() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return _marks().recording;
}

std::optional<std::vector<long long>> FrameCache::slots_of(
    const std::string& recording, const std::vector<std::string>& names) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Marks now = _marks();
    if (recording.empty() || recording != now.recording || slots_recording_ != recording ||
        slots_names_ != now.names)
        return std::nullopt;
    std::vector<long long> slots;
    slots.reserve(names.size());
    for (const std::string& name : names) {
        const long long n = frame_number(name);
        slots.push_back(n >= 0 && static_cast<std::size_t>(n) < slot_of_number_.size()
                            ? slot_of_number_[static_cast<std::size_t>(n)]
                            : -1);
    }
    return slots;
}

std::string FrameCache::slot_frame_path(long long slot) {
    const std::string name = frame_name(static_cast<std::size_t>(slot));
    std::lock_guard<std::mutex> lock(mutex_);
    _name_slot(static_cast<std::size_t>(slot), slot);
    return path_of(name);
}

void FrameCache::_name_slot(std::size_t number, long long slot) {
    if (slot_of_number_.size() <= number) {
        if (slot < 0) return;
        slot_of_number_.resize(number + 1, -1);
    }
    slot_of_number_[number] = slot;
}

void FrameCache::build_started() {
    ++builds_running_;
    std::lock_guard<std::mutex> lock(mutex_);
    _publish();
}

void FrameCache::build_ended() {
    --builds_running_;
    std::lock_guard<std::mutex> lock(mutex_);
    _publish();
}

void FrameCache::_drop() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (users_ > 0 && --users_ == 0) lock_.release();
}

FrameCache::Guard FrameCache::guard() {
    std::string error;
    Claim c = _take(&error);
    return Guard(c == Claim::taken ? this : nullptr, c, std::move(error));
}

bool FrameCache::_look(std::string* content) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (users_ > 0) return false;  // this program holds it
    // Only looked at: a cache that no program has recorded into has no lock file, and a look
    // leaves none behind.
    const int fd = ::open(lock_path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Read before the lock is tried: what a holder that has died since wrote never counts.
    if (content) *content = read_head(fd);
    int r;
    do {
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    const bool busy = r != 0 && errno == EWOULDBLOCK;
    ::close(fd);  // drops the lock if the look took it
    return busy;
}

bool FrameCache::held_by_other_program() { return _look(nullptr); }

FrameCache::Activity FrameCache::other_program_activity() {
    std::string content;
    if (!_look(&content)) return Activity::none;
    const std::string holder = record_field(content, kHolderKey);
    if (holder == "recording") return Activity::recording;
    if (holder == "building") return Activity::building;
    return Activity::changing;
}

const char* FrameCache::busy_text_key() {
    return other_program_activity() == Activity::building ? "err_cache_busy_building"
                                                          : "err_cache_busy";
}

FrameCache::Claim FrameCache::claim_for_recording(std::string* error) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (claimed_) return Claim::taken;
    }
    Claim c = _take(error);
    if (c == Claim::taken) {
        std::lock_guard<std::mutex> lock(mutex_);
        claimed_ = true;
        _publish();
    }
    return c;
}

void FrameCache::release_recording_claim() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!claimed_) return;
        claimed_ = false;
        _publish();
    }
    _drop();
}

bool FrameCache::recording_claimed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return claimed_;
}

// ---- changes ----

// Renews the stamp before a change and again after it: a list read meanwhile, or a change cut
// short by the end of its process, never passes for the frames as they are.
class FrameCache::Change {
  public:
    explicit Change(FrameCache& cache) : cache_(cache) { cache_._changed(); }
    ~Change() { cache_._changed(); }
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;

  private:
    FrameCache& cache_;
};

void FrameCache::_forget_recording() {
    std::lock_guard<std::mutex> lock(mutex_);
    recording_.clear();
    names_ = new_stamp();
    slots_recording_.clear();
    slot_of_number_ = {};
}

void FrameCache::clear() {
    const Guard hold = guard();
    _forget_recording();
    Change change(*this);
    std::error_code ignored;
    if (fs::exists(dir_, ignored)) fs::remove_all(dir_, ignored);
    fs::create_directories(dir_);
}

std::string FrameCache::reset() {
    // Held from here: the marks set below are the ones the lock file gets.
    const Guard hold = guard();
    // No recording while the old frames go: a reset cut short leaves none that passes for one.
    _forget_recording();
    Change change(*this);
    if (fs::exists(dir_)) fs::remove_all(dir_);
    fs::create_directories(dir_);
    const std::string id = new_stamp();
    std::lock_guard<std::mutex> lock(mutex_);
    recording_ = id;
    names_ = new_stamp();
    slots_recording_ = id;
    slots_names_ = names_;
    slot_of_number_ = {};
    return id;
}

void FrameCache::remove() {
    const Guard hold = guard();
    _forget_recording();
    Change change(*this);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

FrameCache::DeleteResult FrameCache::delete_frames(const std::vector<std::string>& names,
                                                   const std::vector<bool>& doomed) {
    Change change(*this);
    DeleteResult r;
    std::vector<long long> gone;
    for (std::size_t i = 0; i < names.size() && i < doomed.size(); ++i) {
        if (!doomed[i]) continue;
        std::string path = path_of(names[i]);
        if (unlink(path.c_str()) == 0)
            ++r.deleted;
        else if (errno != ENOENT) {
            ++r.failed;
            continue;
        }
        gone.push_back(frame_number(names[i]));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (const long long n : gone)
        if (n >= 0) _name_slot(static_cast<std::size_t>(n), -1);
    return r;
}

FrameCache::ReindexResult FrameCache::renumber() {
    const Guard hold = guard();
    {
        // The lock file says so before the first rename: names that a renumbering cut short by
        // the end of its process left are never taken for the recorded ones. This program's
        // slots go with the names, rename by rename.
        std::lock_guard<std::mutex> lock(mutex_);
        const bool slots_known = slots_names_ == names_;
        names_ = new_stamp();
        if (slots_known) slots_names_ = names_;
    }
    Change change(*this);
    ReindexResult r;
    std::vector<std::string> names = list();
    r.listed = static_cast<int>(names.size());
    for (std::size_t k = 0; k < names.size(); ++k) {
        std::string wanted = frame_name(k);
        if (wanted == names[k]) continue;
        int err = rename_no_replace(path_of(names[k]), path_of(wanted));
        if (err == 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            const long long from = frame_number(names[k]);
            long long slot = -1;
            if (from >= 0 && static_cast<std::size_t>(from) < slot_of_number_.size()) {
                slot = slot_of_number_[static_cast<std::size_t>(from)];
                slot_of_number_[static_cast<std::size_t>(from)] = -1;
            }
            _name_slot(k, slot);
            continue;
        }
        for (std::size_t j = k; j < names.size(); ++j)
            if (names[j] != frame_name(j)) ++r.left_unnamed;
        r.stopped_at = names[k];
        r.error = wanted + ": " + std::strerror(err);
        break;
    }
    return r;
}
