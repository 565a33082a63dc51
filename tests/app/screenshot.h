#pragma once
// Saves the screen when CASTWICK_SCREENSHOTS names a folder, for a look by eye.
#include <cstdlib>
#include <string>

#include "support/test_support.h"

namespace apptest {

inline void screenshot(const std::string& name) {
    const char* dir = std::getenv("CASTWICK_SCREENSHOTS");
    if (!dir || !*dir) return;
    testsupport::run_command({"import", "-window", "root", std::string(dir) + "/" + name + ".png"});
}

}  // namespace apptest
