// Entry point of every test binary. Under scripts/test, ctest hands a test that needs a desktop one
// of the slots' desktops (an X server and a virtual microphone); the process takes that desktop's
// environment before anything reaches a display or a sound server.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// The id ctest gave from the "desktop" resource ("s3" out of "id:s3,slots:1"), or "" when the
// test holds none.
std::string desktop_id() {
    const char* count = std::getenv("CTEST_RESOURCE_GROUP_COUNT");
    if (!count) return "";
    for (int i = 0, n = std::atoi(count); i < n; ++i) {
        const std::string group = "CTEST_RESOURCE_GROUP_" + std::to_string(i);
        const char* type = std::getenv(group.c_str());
        if (!type || std::string(type) != "desktop") continue;
        const char* spec = std::getenv((group + "_DESKTOP").c_str());
        if (!spec) return "";
        std::string s = spec;
        auto at = s.find("id:");
        if (at == std::string::npos) return "";
        s = s.substr(at + 3);
        return s.substr(0, s.find(','));
    }
    return "";
}

// Sets the variables of the desktop's env file. Children (a program under test, a nested test
// binary) get them too, but not the resource itself: one run without DISPLAY stays without.
bool take_desktop() {
    const char* count = std::getenv("CTEST_RESOURCE_GROUP_COUNT");
    if (!count) return true;
    const std::string id = desktop_id();
    unsetenv("CTEST_RESOURCE_GROUP_COUNT");
    if (id.empty()) return true;
    const char* slots = std::getenv("CASTWICK_TEST_SLOTS");
    const std::string file = std::string(slots ? slots : "") + "/" + id + "/env";
    std::ifstream in(file);
    if (!slots || !in) {
        std::fprintf(stderr, "desktop %s: cannot read %s (scripts/test writes it)\n", id.c_str(),
                     file.c_str());
        return false;
    }
    for (std::string line; std::getline(in, line);) {
        auto eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!take_desktop()) return 1;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
