// The test harness itself: the private display and the virtual microphone that the other tests use.
#include <gtest/gtest.h>

#include "support/test_support.h"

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
