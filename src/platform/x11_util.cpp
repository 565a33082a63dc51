#include "platform/x11_util.h"

#include <X11/extensions/XShm.h>
#include <X11/extensions/Xinerama.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/record.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/x11_threads.h"

namespace platform {

void init_threads() {
    static std::once_flag once;
    std::call_once(once, [] { XInitThreads(); });
}

}  // namespace platform

namespace platform::x11 {
namespace {

// Xlib keeps one error handler for the whole process, called on whichever thread reads the
// error off its display. Everything it touches sits behind this lock.
struct Registry {
    std::mutex mutex;
    std::vector<Display*> displays;  // opened through open_display()
    std::vector<Display*> lost;      // of those, the ones whose connection broke
    std::vector<ErrorTrap*> traps;   // newest last
    XErrorHandler previous = nullptr;
    XIOErrorHandler previous_io = nullptr;
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: handlers may run during exit
    return *r;
}

// Marks one of our displays as lost; false for a display that is not ours.
bool mark_lost(Display* display) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (std::find(r.displays.begin(), r.displays.end(), display) == r.displays.end()) return false;
    if (std::find(r.lost.begin(), r.lost.end(), display) == r.lost.end()) r.lost.push_back(display);
    return true;
}

// Xlib calls this when a connection breaks, then the display's exit handler, which by default
// ends the process from whichever thread noticed. Our displays only note it: their owners see
// connection_lost() and end their work cleanly. Other displays (the toolkit's) keep the handler
// installed before.
int handle_io_error(Display* display) {
    if (mark_lost(display)) return 0;
    XIOErrorHandler previous = nullptr;
    {
        std::lock_guard lock(registry().mutex);
        previous = registry().previous_io;
    }
    return previous ? previous(display) : 0;
}

// Returning from here makes every later request on the display fail at once instead of exiting.
void keep_running(Display* display, void*) { mark_lost(display); }

void install_handler() {
    static std::once_flag once;
    std::call_once(once, [] {
        XErrorHandler previous = XSetErrorHandler(handle_error);
        XIOErrorHandler previous_io = XSetIOErrorHandler(handle_io_error);
        std::lock_guard lock(registry().mutex);
        registry().previous = previous;
        registry().previous_io = previous_io;
    });
}

// The extension libraries create their per-process bookkeeping lazily and without a lock, so two
// threads asking about their first displays at once leak it and can lose a display's entry.
// Ask once, on the first display, before any other thread can.
void prime_extension_libraries(Display* display) {
    static std::once_flag once;
    std::call_once(once, [display] {
        int a = 0, b = 0;
        XRRQueryExtension(display, &a, &b);
        XineramaQueryExtension(display, &a, &b);
        XShmQueryExtension(display);
        XRecordQueryVersion(display, &a, &b);
    });
}

}  // namespace

int handle_error(Display* display, XErrorEvent* error) {
    XErrorHandler previous = nullptr;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        for (auto it = r.traps.rbegin(); it != r.traps.rend(); ++it) {
            ErrorTrap* trap = *it;
            if (trap->display_ == display && error->serial >= trap->first_serial_) {
                if (!trap->has_error_) {
                    trap->has_error_ = true;
                    trap->error_ = *error;
                }
                return 0;
            }
        }
        if (std::find(r.displays.begin(), r.displays.end(), display) != r.displays.end()) return 0;
        previous = r.previous;
    }
    // Not one of ours: the toolkit's display, say. Its own handler decides.
    return previous ? previous(display, error) : 0;
}

void DisplayCloser::operator()(Display* display) const {
    if (!display) return;
    XCloseDisplay(display);
    // One entry only: a display opened meanwhile on another thread may have the same address.
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = std::find(r.displays.begin(), r.displays.end(), display);
    if (it != r.displays.end()) r.displays.erase(it);
    if (auto gone = std::find(r.lost.begin(), r.lost.end(), display); gone != r.lost.end())
        r.lost.erase(gone);
}

bool connection_lost(Display* display) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return std::find(r.lost.begin(), r.lost.end(), display) != r.lost.end();
}

DisplayPtr try_open_display() {
    init_threads();
    install_handler();
    Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        r.displays.push_back(display);
    }
    XSetIOErrorExitHandler(display, keep_running, nullptr);
    prime_extension_libraries(display);
    return DisplayPtr(display);
}

DisplayPtr open_display() {
    DisplayPtr display = try_open_display();
    if (!display) {
        const char* name = XDisplayName(nullptr);
        throw std::runtime_error(std::string("cannot open X display \"") + (name ? name : "") +
                                 "\"");
    }
    return display;
}

void XImageDeleter::operator()(XImage* image) const {
    if (!image) return;
    if (!owns_data) image->data = nullptr;
    XDestroyImage(image);
}

ErrorTrap::ErrorTrap(Display* display) : display_(display), first_serial_(NextRequest(display)) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.traps.push_back(this);
}

ErrorTrap::~ErrorTrap() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::erase(r.traps, this);
}

std::optional<std::string> ErrorTrap::sync_error() {
    XSync(display_, False);
    XErrorEvent error;
    {
        std::lock_guard lock(registry().mutex);
        if (!has_error_) return std::nullopt;
        error = error_;
    }
    return describe_error(display_, error);
}

void ErrorTrap::throw_if_error(const std::string& what) {
    if (auto text = sync_error()) throw std::runtime_error(what + ": " + *text);
}

std::string describe_error(Display* display, const XErrorEvent& error) {
    char text[256] = {0};
    XGetErrorText(display, error.error_code, text, sizeof text);
    char detail[96];
    std::snprintf(detail, sizeof detail, " (X request %d.%d)", error.request_code,
                  error.minor_code);
    return std::string(text) + detail;
}

bool keyboard_focus_unowned(Display* display) {
    ::Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return focus == None || focus == PointerRoot || focus == DefaultRootWindow(display);
}

}  // namespace platform::x11
