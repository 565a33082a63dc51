// What the main window's small windows share: message boxes, raising, the modal grab.
#include <cstdio>

#include "app/app_window.h"
#include "kit/tk.h"

namespace castwick {

void grab_when_mapped(kit::Window& win) {
    auto take = [&win] {
        try {
            if (win.exists() && win.winfo_ismapped()) win.grab_set();
        } catch (const kit::TclError&) {
            // Not viewable yet after all: the next <Map> tries again.
        }
    };
    // Children carry the window's bind tag too: the grab is taken at the first map of any part,
    // which is as early as Tk accepts it.
    win.bind("<Map>", [take](const kit::Event&) { take(); });
    take();
}

int half_down(int value) { return value >= 0 ? value / 2 : -((1 - value) / 2); }

}  // namespace castwick

void ZideVizuveviApp::_message_box(const std::string& icon, const std::string& title,
                                   const std::string& message) {
    // A box under a full-screen annotation window could be neither seen nor answered.
    bool suspended_here = !_annotations_suspended;
    if (suspended_here) _annotation_suspend();
    try {
        message_box({"-parent", path(), "-icon", icon, "-type", "ok", "-title", title, "-message",
                     message});
    } catch (...) {
        if (suspended_here && !_closing) _annotation_resume();
        throw;
    }
    if (suspended_here && !_closing) _annotation_resume();
}

void ZideVizuveviApp::_raise_main_window() {
    // The toggle leaves the window above the others once, without keeping it topmost.
    attributes_topmost(true);
    attributes_topmost(false);
    lift();
}
