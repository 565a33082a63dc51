#pragma once
// One interpreter per test process (ctest runs every case in its own process), kept until exit.
#include <gtest/gtest.h>

#include "kit/tk.h"
#include "support/test_support.h"

namespace kittest {

inline kit::Tk& tk() {
    static kit::Tk* instance = [] {
        kit::TkOptions options;
        options.class_name = "Castwick";
        options.withdraw_main = true;
        return new kit::Tk(options);
    }();
    return *instance;
}

class TkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testsupport::have_display()) GTEST_SKIP() << "no test display";
        tk();
    }
};

}  // namespace kittest
