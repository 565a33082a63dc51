/*
 * Tells whether given windows, or the window-manager frames around them, are still viewable,
 * asking on a private connection. The constructor records each window and its top ancestor at that
 * moment; wait() then polls any_shown() until nothing is viewable, the deadline passes or the
 * connection breaks.
 */
#include "platform/x11_window_state.h"

#include <thread>

namespace platform::x11 {

namespace {

// A window manager needs a few turns of its own; asking more often only costs it time.
constexpr auto kPollStep = std::chrono::milliseconds(2);

// A zero id, or a window whose attributes can no longer be read (gone), counts as not viewable.
bool viewable(Display* display, ::Window window) {
    if (!window) return false;
    XWindowAttributes attrs{};
    return XGetWindowAttributes(display, window, &attrs) && attrs.map_state == IsViewable;
}

}  // namespace

::Window screen_top(Display* display, ::Window window) {
    ::Window at = window;
    while (at) {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, at, &root, &parent, &children, &count)) return 0;
        if (children) XFree(children);
        // Window W in frame F under root R: W's parent is F, so the loop steps to F; F's parent is
        // R, so F is returned.
        if (parent == root || parent == 0) return at;
        at = parent;
    }
    return 0;
}

bool window_manager_running(Display* display) {
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(display, DefaultRootWindow(display), &attrs)) return false;
    // all_event_masks is the union over all clients of the masks selected on the root.
    return (attrs.all_event_masks & SubstructureRedirectMask) != 0;
}

OffScreenWait::OffScreenWait(const std::vector<unsigned long>& windows)
    : display_(try_open_display()) {
    if (!display_) return;
    ErrorTrap trap(display_.get());  // a window gone meanwhile is no fault
    for (unsigned long w : windows) {
        windows_.push_back(w);
        frames_.push_back(screen_top(display_.get(), w));
    }
    trap.sync_error();
}

OffScreenWait::~OffScreenWait() = default;

bool OffScreenWait::any_shown() {
    Display* d = display_.get();
    ErrorTrap trap(d);
    bool shown = false;
    for (std::size_t i = 0; i < windows_.size() && !shown; ++i)
        shown = viewable(d, frames_[i]) || viewable(d, screen_top(d, windows_[i]));
    trap.sync_error();
    return shown;
}

bool OffScreenWait::wait(std::chrono::milliseconds limit) {
    if (!display_) return windows_.empty();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // This check runs before the deadline test, so a zero limit still gets one check.
        if (!any_shown()) return true;
        if (connection_lost(display_.get()) || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollStep);
    }
}

}  // namespace platform::x11
