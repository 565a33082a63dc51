// Start-up: standard streams, toolkit, tray probe, appearance, the application object and the
// event loop.
#include "app/castwick.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <tk.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>

#include "app/app_window.h"
#include "kit/tk.h"
#include "kit/widgets.h"

namespace castwick {

bool HAS_TRAY = false;
DpiAwareness dpi_awareness = DpiAwareness::Unaware;

void _bind_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open() takes the lowest free descriptor, which is this one.
        int null_fd = open("/dev/null", O_RDWR);
        if (null_fd >= 0 && null_fd != fd) {
            dup2(null_fd, fd);
            close(null_fd);
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
}

bool _probe_tray(kit::Tk& tk) {
    try {
        tk.call({"package", "require", "tktray"});
        return tray_host_docked(tk);
    } catch (...) {
        return false;
    }
}

bool tray_host_docked(kit::Tk& tk) {
    Tk_Window main = Tk_MainWindow(tk.interp());
    if (!main) return false;
    Display* display = Tk_Display(main);
    Atom selection =
        XInternAtom(display, tray_selection_name(Tk_ScreenNumber(main)).c_str(), False);
    return selection != None && XGetSelectionOwner(display, selection) != None;
}

std::string tray_selection_name(int screen) {
    return "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
}

void _enable_dpi_awareness() { dpi_awareness = DpiAwareness::PerMonitor; }

int run() {
    try {
        // The text table and the constants are ready from static initialisation, Russian
        // first. The toolkit starts here, since probing the tray needs its interpreter.
        kit::TkOptions options;
        options.class_name = "Castwick";
        options.app_name = "castwick";
        kit::Tk tk(options);

        HAS_TRAY = _probe_tray(tk);
        _enable_dpi_awareness();
        // The kit never hides a top-level window around a title-bar change, so there is no
        // deferred re-show to guard.
        kit::set_appearance_mode("Dark");
        kit::set_default_color_theme("blue");

        auto app = std::make_unique<ZideVizuveviApp>();
        app->mainloop();
        app.reset();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "castwick: %s\n", e.what());
        return 1;
    }
}

}  // namespace castwick
