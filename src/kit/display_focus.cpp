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

// `win`: any live window of the application.
bool repair_for(TkWindow* win) {
    if (!win || !win->mainPtr || !win->dispPtr || (win->flags & TK_ALREADY_DEAD)) return false;
    TkWindow* truth = TkGetFocusWin(win);
    if (win->dispPtr->focusPtr == truth) return false;
    win->dispPtr->focusPtr = truth;
    return true;
}

// Found through the event's own window: Tk_MainWindow would write an error into the
// interpreter's result, under a command that may be running, once the main window has gone.
int repair_before_event(ClientData, XEvent* event) {
    if (event->xany.display)
        repair_for(reinterpret_cast<TkWindow*>(
            Tk_IdToWindow(event->xany.display, event->xany.window)));
    return 0;  // the event goes on to Tk as usual
}

}  // namespace

bool repair_display_focus(Tcl_Interp* interp) {
    return repair_for(reinterpret_cast<TkWindow*>(Tk_MainWindow(interp)));
}

void watch_display_focus(Tcl_Interp* interp) {
    Tk_CreateGenericHandler(&repair_before_event, interp);
}

void unwatch_display_focus(Tcl_Interp* interp) {
    Tk_DeleteGenericHandler(&repair_before_event, interp);
}

}  // namespace kit::detail
