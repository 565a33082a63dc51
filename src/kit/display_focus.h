#pragma once
// Keeps Tk's display-wide focus note from pointing at a destroyed window (see the source).
struct Tcl_Interp;

namespace kit::detail {

// Puts the display's focus note right; true when it was wrong.
bool repair_display_focus(Tcl_Interp* interp);
// Repairs before every event Tk handles, from the start of the interpreter to its end.
void watch_display_focus(Tcl_Interp* interp);
void unwatch_display_focus(Tcl_Interp* interp);

}  // namespace kit::detail
