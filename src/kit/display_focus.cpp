// Tk keeps two notes of who has the keyboard: the application's (what `focus` answers) and
// the display's, which `focus -force` reads to take the focus from another application in
// this process. Without a window manager the focus follows the pointer: a pointer that enters
// a toplevel and leaves it again clears only the application's note, and when that toplevel
// (a tooltip, the drawing panel, a box) is destroyed afterwards, the display's note is left
// pointing at the freed window. The next `focus -force` then follows it into freed memory.
// One application runs in this process, so the display's note must always equal the
// application's; it is put right before every event and before every forced focus.
#include "kit/display_focus.h"

#include <tcl.h>
#include <tk.h>

#include "tkInt.h"

namespace kit::detail {

namespace {

int repair_before_event(ClientData interp, XEvent*) {
    repair_display_focus(static_cast<Tcl_Interp*>(interp));
    return 0;  // the event goes on to Tk as usual
}

}  // namespace

bool repair_display_focus(Tcl_Interp* interp) {
    auto* main = reinterpret_cast<TkWindow*>(Tk_MainWindow(interp));
    if (!main || !main->dispPtr) return false;
    TkWindow* truth = TkGetFocusWin(main);
    if (main->dispPtr->focusPtr == truth) return false;
    main->dispPtr->focusPtr = truth;
    return true;
}

void watch_display_focus(Tcl_Interp* interp) {
    Tk_CreateGenericHandler(&repair_before_event, interp);
}

void unwatch_display_focus(Tcl_Interp* interp) {
    Tk_DeleteGenericHandler(&repair_before_event, interp);
}

}  // namespace kit::detail
