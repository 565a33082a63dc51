#pragma once
// An X server of a test's own (1920x1080 unless told), which the test may resize or end;
// $DISPLAY names it while the object lives. Header-only: it needs the platform layer, which only
// some tests link.
#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "platform/process.h"
#include "support/test_support.h"
#include "support/wait_until.h"

namespace testsupport {

class PrivateXvfb {
  public:
    explicit PrivateXvfb(int width = 1920, int height = 1080) {
        const std::string number = (dir_ / "display").string();
        server_ = std::make_unique<platform::ChildProcess>(std::vector<std::string>{
            "/bin/sh", "-c",
            "exec Xvfb -displayfd 3 -screen 0 " + std::to_string(width) + "x" +
                std::to_string(height) + "x24 -nolisten tcp -noreset 3>'" + number + "'"});
        std::string n;
        wait_until(
            [&] {
                std::ifstream in(number);
                return static_cast<bool>(std::getline(in, n)) && !n.empty();
            },
            std::chrono::seconds(30));
        name_ = ":" + n;
        display_ = std::make_unique<ScopedEnv>("DISPLAY", name_.c_str());
    }
    // ":" alone when the server did not come up.
    const std::string& name() const { return name_; }
    // Ends the server at once, as a crash of it would; $DISPLAY still names it.
    void kill() { server_.reset(); }

  private:
    TempDir dir_;
    std::unique_ptr<platform::ChildProcess> server_;
    std::string name_;
    std::unique_ptr<ScopedEnv> display_;
};

}  // namespace testsupport
