// The X server repeats a held key to a client that did not ask for detectable repeats (Tk does
// not) as a release and a press of the same time, both to the window that has the keyboard. So a
// press of a held key is a repeat only right after a release of the same time; any other press is
// the user's own: the key was let go and pressed anew, its release seen here or gone to another
// window (a hotkey tapped before the window had the keyboard).
#include "kit/held_keys.h"

#include <X11/Xlib.h>
#include <tcl.h>
#include <tk.h>

namespace kit {

namespace {

// The longest gap between the two halves of one repeat: the server stamps each half with its
// clock as it makes it.
constexpr std::uint32_t kRepeatPairGapMs = 1;

int drop_held(ClientData data, XEvent* event) {
    return static_cast<HeldKeysIgnored*>(data)->drop(event) ? 1 : 0;
}

}  // namespace

HeldKeysIgnored::HeldKeysIgnored(Tcl_Interp* interp) {
    Tk_Window main = interp ? Tk_MainWindow(interp) : nullptr;
    if (!main) {
        if (interp) Tcl_ResetResult(interp);
        return;
    }
    Display* display = Tk_Display(main);
    display_ = display;
    char down[32] = {0};
    XQueryKeymap(display, down);
    for (unsigned code = 8; code < 256; ++code)
        if (down[code / 8] & (1 << (code % 8))) keys_.emplace(code, std::nullopt);
    Tk_CreateGenericHandler(drop_held, this);
}

HeldKeysIgnored::~HeldKeysIgnored() {
    if (display_) Tk_DeleteGenericHandler(drop_held, this);
}

bool HeldKeysIgnored::drop(const void* x_event) {
    const XEvent* event = static_cast<const XEvent*>(x_event);
    if (event->type != KeyPress && event->type != KeyRelease) return false;
    if (event->xkey.display != display_) return false;
    auto found = keys_.find(event->xkey.keycode);
    if (found == keys_.end()) return false;
    const auto time = static_cast<std::uint32_t>(event->xkey.time);
    std::optional<std::uint32_t>& released_at = found->second;
    if (event->type == KeyRelease) {
        released_at = time;
        return true;  // its press was not ours, or was dropped
    }
    if (released_at && static_cast<std::uint32_t>(time - *released_at) <= kRepeatPairGapMs) {
        released_at.reset();  // a repeat: the key is still held
        return true;
    }
    keys_.erase(found);  // pressed anew
    return false;
}

}  // namespace kit
