#pragma once
// Polls a condition that another thread, a child process or the X server makes true. No timing is
// asserted on it: the limit only keeps a broken case from hanging.
#include <chrono>
#include <thread>

namespace testsupport {

// True as soon as `pred` holds; false when it still does not after `limit`. Checks every `poll`.
template <typename Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(3000),
                std::chrono::milliseconds poll = std::chrono::milliseconds(5)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(poll);
    }
    return true;
}

}  // namespace testsupport
