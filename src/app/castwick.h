#pragma once
// The program's entry: start-up steps and the module state they leave behind.
#include <string>

namespace kit {
class Tk;
}

namespace castwick {

// True when the tray facility could be loaded at start-up; never changes afterwards.
extern bool HAS_TRAY;

enum class DpiAwareness { Unaware, System, PerMonitor };
// The awareness the process runs with, as _enable_dpi_awareness left it.
extern DpiAwareness dpi_awareness;

// Reopens any of the standard streams 0-2 that is closed on /dev/null (open ones stay as they
// are) and ignores SIGPIPE, so a write to a vanished reader never ends the program.
void _bind_standard_streams();

// True when the tktray package loads into `tk` and the system tray selection
// _NET_SYSTEM_TRAY_S<screen> has an owner. Any error counts as no tray; prints nothing.
bool _probe_tray(kit::Tk& tk);
// True when a tray host owns _NET_SYSTEM_TRAY_S<screen> now; asked again each time, since the
// host may come or go while the program runs.
bool tray_host_docked(kit::Tk& tk);
// The system tray's manager selection of a screen: _NET_SYSTEM_TRAY_S<screen>.
std::string tray_selection_name(int screen);

// X11 coordinates are physical pixels on every monitor already: nothing to call, only the mode
// is recorded.
void _enable_dpi_awareness();

// The whole start-up and the event loop; returns the process exit status.
int run();

}  // namespace castwick
