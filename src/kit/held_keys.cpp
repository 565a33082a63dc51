// The X server repeats a held key as a release and a press of the same time (or, for a client
// that asked for detectable repeats, as presses alone). A release followed by a press of a later
// time is the user's own: the key was let go and pressed anew.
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
        if (down[code / 8] & (1 << (code % 8))) keys_.emplace(code, Held{});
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
    Held& held = found->second;
    const auto time = static_cast<std::uint32_t>(event->xkey.time);
    if (event->type == KeyRelease) {
        held.released = true;
        held.released_at = time;
        return true;  // its press was dropped too
    }
    if (held.released && static_cast<std::uint32_t>(time - held.released_at) > kRepeatPairGapMs) {
        keys_.erase(found);  // pressed anew
        return false;
    }
    held.released = false;  // still held: a repeat
    return true;
}

}  // namespace kit
