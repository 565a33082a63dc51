#include "settings/config.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/process.h"

namespace config {

namespace {

// Joins with "/"; an empty folder gives the name alone, so the result stays relative.
std::string join(const std::string& folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    std::string out = folder;
    if (out.back() != '/') out += '/';
    out += name;
    return out;
}

// A test that fails (no access, bad name) counts as "not there".
bool exists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool is_dir(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const char* env(const char* name) { return std::getenv(name); }

bool set_and_not_empty(const char* value) { return value && *value; }

// HOME, else the passwd entry; "~" itself (relative) when neither gives a folder.
std::string home_dir() {
    if (const char* home = env("HOME"); set_and_not_empty(home)) return home;
    std::vector<char> buf(16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
        set_and_not_empty(found->pw_dir))
        return found->pw_dir;
    return "~";
}

// The folder that the executable lies in, empty when it cannot be read.
std::string exe_dir() { return platform::executable_dir().string(); }

bool write_all(int fd, const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// Writes `text` beside `path` and renames it over `path`, so a crash or a full disk midway
// leaves the old file whole instead of a shortened one.
bool replace_file(const std::string& path, const std::string& text) {
    auto slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string tmp = path + ".tmp." + std::to_string(::getpid());
    int fd = -1;
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // A leftover of an earlier run that died with the same process id.
        if (fd < 0 && errno == EEXIST) ::unlink(tmp.c_str());
    }
    if (fd < 0) return false;
    bool ok = write_all(fd, text) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    // Make the rename itself durable; failing here loses nothing that is not already on disk.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace

const std::string TEMP_DIR = _resolve_temp_dir();

std::string _resolve_temp_dir() {
    const std::string home = home_dir();
    std::string candidate = join(home, "Videos");
    if (!is_dir(candidate)) candidate = join(home, "Documents");
    return join(join(candidate, "Castwick"), "temp_recording");
}

std::string resource_path(const std::string& filename) {
    // Never the bare name: the caller would open a file of that name in the working directory,
    // which anyone who can write there controls. A missing resource makes the open fail.
    const std::string dir = exe_dir();
    return dir.empty() ? std::string() : join(dir, filename);
}

std::string data_dir() {
    std::string base;
    if (const char* local = env("LOCALAPPDATA"); set_and_not_empty(local)) {
        base = local;
    } else if (const char* xdg = env("XDG_DATA_HOME"); set_and_not_empty(xdg) && xdg[0] == '/') {
        // Relative values are invalid by the XDG rules and are ignored.
        base = xdg;
    } else {
        base = join(join(home_dir(), ".local"), "share");
    }
    return join(base, "Castwick");
}

std::string log_path() { return join(data_dir(), "recorder.log"); }

std::string _settings_path() { return join(data_dir(), "settings.json"); }

Settings load_settings() {
    try {
        std::ifstream in(_settings_path(), std::ios::binary);
        if (!in) return Settings::object();
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) return Settings::object();
        Settings data = Settings::parse(text);
        // The caller expects a map whose "lang" is a code; anything else counts as unreadable.
        if (!data.is_object()) return Settings::object();
        if (auto it = data.find("lang"); it != data.end() && !it->is_string())
            return Settings::object();
        return data;
    } catch (...) {
        return Settings::object();
    }
}

void save_settings(const Settings& data) {
    try {
        const std::string path = _settings_path();
        std::error_code ec;
        std::filesystem::create_directories(data_dir(), ec);
        if (ec) return;
        replace_file(path, data.dump(2) + "\n");
    } catch (...) {
        // A failed save only loses the language choice for the next start.
    }
}

std::string get_default_output_path() {
    // The profile is read directly, without the home-folder rule; unset gives a relative path.
    const char* profile_env = env("USERPROFILE");
    if (!profile_env) profile_env = env("HOME");
    const std::string profile = profile_env ? profile_env : "";
    std::string candidate = join(profile, "Videos");
    if (!exists(candidate)) candidate = join(profile, "Documents");
    return join(candidate, "video_record.mp4");
}

}  // namespace config
