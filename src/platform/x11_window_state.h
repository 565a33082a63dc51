#pragma once
// Whether windows are on the screen as the X server has them, and whether a window manager runs:
// what a capture must know before it films the screen again.
#include <X11/Xlib.h>

#include <chrono>
#include <vector>

#include "platform/x11_util.h"

namespace platform::x11 {

// The window's ancestor whose parent is the root (a window manager's frame around it), the
// window itself when it is the root's child; 0 when it is gone.
::Window screen_top(Display* display, ::Window window);

// True while some client redirects the root window's structure requests, which is what makes
// it the window manager.
bool window_manager_running(Display* display);

// Windows that are about to leave the screen, noted with what shows them there now: the window
// manager's frame around one (the ancestor whose parent is the root) may stay up a while after
// the window itself went, or was handed back to the root. Asks on a connection of its own, so
// whoever hides the windows makes the server take those requests (XSync) before wait().
class OffScreenWait {
  public:
    // `windows`: X ids; one that is gone by now counts as off the screen.
    explicit OffScreenWait(const std::vector<unsigned long>& windows);
    ~OffScreenWait();
    OffScreenWait(const OffScreenWait&) = delete;
    OffScreenWait& operator=(const OffScreenWait&) = delete;

    // Returns once the server shows none of the windows nor their frames; false when `limit`
    // passed first or the server cannot be asked.
    bool wait(std::chrono::milliseconds limit);

  private:
    bool any_shown();
    DisplayPtr display_;
    std::vector<::Window> windows_;
    std::vector<::Window> frames_;
};

}  // namespace platform::x11
