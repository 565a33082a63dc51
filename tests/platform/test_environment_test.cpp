// The test harness itself: the private display and the virtual microphone that the other tests use.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "support/test_support.h"
#include "support/wait_until.h"

using testsupport::run_command;

TEST(TestEnvironment, PrivateDisplayIsReachableAtFullHd) {
    ASSERT_TRUE(testsupport::have_display());
    auto info = run_command({"xdpyinfo"});
    EXPECT_NE(info.output.find("1920x1080 pixels"), std::string::npos) << info.output;
}

TEST(TestEnvironment, VirtualMicrophoneIsTheDefaultSource) {
    auto info = run_command({"pactl", "info"});
    ASSERT_EQ(info.exit_code, 0) << info.output;
    EXPECT_NE(info.output.find("Default Source: vmic.monitor"), std::string::npos) << info.output;
}

namespace {

// NAME=VALUE lines of a slot's env file.
std::map<std::string, std::string> slot_environment(const std::filesystem::path& file) {
    std::map<std::string, std::string> vars;
    std::istringstream in(testsupport::read_file(file));
    for (std::string line; std::getline(in, line);)
        if (auto eq = line.find('='); eq != std::string::npos)
            vars[line.substr(0, eq)] = line.substr(eq + 1);
    return vars;
}

}  // namespace

// Every parallel slot has an X server and a microphone that no other slot shares, and this test
// runs on the ones of the slot ctest gave it.
TEST(TestEnvironment, EverySlotHasADisplayAndAMicrophoneOfItsOwn) {
    const char* slots = std::getenv("CASTWICK_TEST_SLOTS");
    ASSERT_TRUE(slots) << "scripts/test names the slots' folder";
    std::set<std::string> displays, servers;
    bool mine = false;
    for (const auto& entry : std::filesystem::directory_iterator(slots)) {
        if (!entry.is_directory()) continue;
        auto vars = slot_environment(entry.path() / "env");
        SCOPED_TRACE(entry.path().string());
        ASSERT_TRUE(vars.count("DISPLAY") && vars.count("PULSE_SERVER"));
        EXPECT_TRUE(displays.insert(vars["DISPLAY"]).second) << vars["DISPLAY"];
        EXPECT_TRUE(servers.insert(vars["PULSE_SERVER"]).second) << vars["PULSE_SERVER"];
        mine = mine || (vars["DISPLAY"] == std::getenv("DISPLAY") &&
                        vars["PULSE_SERVER"] == std::getenv("PULSE_SERVER"));
        testsupport::ScopedEnv display("DISPLAY", vars["DISPLAY"].c_str());
        testsupport::ScopedEnv server("PULSE_SERVER", vars["PULSE_SERVER"].c_str());
        EXPECT_EQ(run_command({"xdpyinfo"}).exit_code, 0);
        auto info = run_command({"pactl", "info"});
        EXPECT_NE(info.output.find("Default Source: vmic.monitor"), std::string::npos)
            << info.output;
    }
    EXPECT_GE(displays.size(), 1u);
    EXPECT_TRUE(mine) << "this test's DISPLAY and PULSE_SERVER are a slot's";
}

namespace {

std::string harness(const std::string& file) { return std::string(CASTWICK_SOURCE_DIR) + "/" + file; }

// A script under the settings the test scripts run with, the harness's display part loaded and
// its cleanup as the EXIT trap. Gives the words of what it printed.
std::vector<std::string> run_with_harness(const std::string& body, std::string* output = nullptr) {
    auto result = run_command({"bash", "-c",
                               "set -euo pipefail; source \"$0\"; trap stop_started EXIT; " + body,
                               harness("scripts/lib/display.sh")});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    if (output) *output = result.output;
    std::istringstream in(result.output);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

bool process_alive(const std::string& pid) {
    return run_command({"kill", "-0", pid}).exit_code == 0;
}

}  // namespace

// Under `set -e` in an EXIT trap, as the test and benchmark scripts run it: a process that has
// already ended does not stop the cleanup before the rest.
TEST(TestEnvironment, CleanupGoesOnPastAProcessThatHasEnded) {
    auto words = run_with_harness(
        "dir=$(mktemp -d); CASTWICK_STARTED_DIRS+=(\"$dir\"); "
        "true & CASTWICK_STARTED_PIDS+=($!); "
        "sleep 60 & CASTWICK_STARTED_PIDS+=($!); "
        "setsid sleep 60 & CASTWICK_STARTED_GROUPS+=($!); "
        "sleep 0.3; echo \"$dir $! ${CASTWICK_STARTED_PIDS[1]}\"");
    ASSERT_EQ(words.size(), 3u);
    const std::string &dir = words[0], &group = words[1], &sleeper = words[2];
    EXPECT_FALSE(std::filesystem::exists(dir)) << dir;
    EXPECT_FALSE(process_alive(sleeper));
    EXPECT_TRUE(testsupport::wait_until([&] { return !process_alive(group); }));
}

// Two servers at once get two displays, each its own.
TEST(TestEnvironment, EachPrivateServerPicksAFreeDisplay) {
    std::string output;
    auto words = run_with_harness(
        "start_xvfb 320x240x24; a=$DISPLAY; start_xvfb 640x480x24; "
        "echo \"$a $DISPLAY\"; DISPLAY=$a xdpyinfo | grep dimensions",
        &output);
    ASSERT_GE(words.size(), 2u);
    EXPECT_NE(words[0], words[1]);
    EXPECT_NE(words[0], std::getenv("DISPLAY"));
    EXPECT_NE(output.find("320x240 pixels"), std::string::npos) << output;
}

// A size that fails does not keep the benchmark from the sizes after it.
TEST(TestEnvironment, BenchmarkLoopRunsEverySizeWhenOneFails) {
    testsupport::TempDir bin;
    testsupport::write_file(bin / "bench_capture",
                            "#!/bin/sh\necho \"ran $1\"\n[ \"$1\" != 320x240 ] || exit 3\n");
    std::filesystem::permissions(bin / "bench_capture", std::filesystem::perms::owner_all);
    testsupport::ScopedEnv dir("CASTWICK_BENCH_BIN", bin.path().c_str());
    auto result = run_command({"bash", harness("bench/capture.sh"), "320x240:1", "400x300:1"});
    EXPECT_NE(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("ran 320x240"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("ran 400x300"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("# failed: 320x240"), std::string::npos) << result.output;
}

// Without a display the suites that need one fail: a green run must have run them.
TEST(TestEnvironment, DisplaySuitesFailWithoutADisplay) {
    const std::pair<const char*, const char*> suites[] = {
        {"test_kit", "KitWidgets.LabelShowsTextAsGiven"},
        {"test_app", "MainWindowLanguage.CurrentLanguageChangesNothing"},
    };
    for (auto [binary, test] : suites) {
        SCOPED_TRACE(binary);
        auto result = run_command({"env", "-u", "DISPLAY",
                                   std::string(CASTWICK_BINARY_DIR) + "/" + binary,
                                   std::string("--gtest_filter=") + test});
        bool skipped = result.output.find("[  SKIPPED ]") != std::string::npos;
        // Not shown as it is: ctest would take this test's own output for a skip.
        std::string shown = result.output;
        for (auto at = shown.find("SKIPPED"); at != std::string::npos; at = shown.find("SKIPPED"))
            shown.replace(at, 7, "skipped");
        EXPECT_FALSE(skipped) << shown;
        EXPECT_NE(result.exit_code, 0) << shown;
        EXPECT_NE(result.output.find("[  FAILED  ] " + std::string(test)), std::string::npos)
            << shown;
    }
}
