#pragma once
// Small RAII helpers for Xlib resources and a per-request X error trap, shared by the X11 pieces
// of this folder. Xlib's default error handler exits the process; the handler installed here
// records errors of the displays opened through open_display() and hands those of other
// displays (the toolkit's) to whatever handler was installed before. The same holds for a broken
// connection: ours are marked lost instead of ending the process.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform::x11 {

struct DisplayCloser {
    void operator()(Display* display) const;
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Opens $DISPLAY and places it under the error handler. Throws std::runtime_error on failure.
DisplayPtr open_display();
// The same, but returns nullptr instead of throwing.
DisplayPtr try_open_display();

struct XFreeDeleter {
    void operator()(void* p) const {
        if (p) XFree(p);
    }
};

// An XImage; for a shared-memory image the pixels belong to the segment, not to the image.
struct XImageDeleter {
    bool owns_data = true;
    void operator()(XImage* image) const;
};
using XImagePtr = std::unique_ptr<XImage, XImageDeleter>;

// The process-wide X error handler (installed by open_display()).
int handle_error(Display* display, XErrorEvent* error);

// True once the connection of a display opened through open_display() has broken (the server
// ended or went away). Xlib then fails every request on it at once; the process goes on.
bool connection_lost(Display* display);

// True when no window holds the keyboard focus of the display: it is None, PointerRoot or the
// root window, where a client's focus falls back when no program took it.
bool keyboard_focus_unowned(Display* display);

// Collects the X errors that requests issued on one display during its life cause. Errors of a
// display outside every trap are dropped. Several traps may be live on different displays and
// threads at once.
class ErrorTrap {
  public:
    explicit ErrorTrap(Display* display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits until the server has handled every request so far; then the first error's text.
    std::optional<std::string> sync_error();
    // sync_error() turned into std::runtime_error("<what>: <error text>").
    void throw_if_error(const std::string& what);

  private:
    friend int handle_error(Display*, XErrorEvent*);
    Display* display_;
    unsigned long first_serial_;
    bool has_error_ = false;
    XErrorEvent error_{};
};

std::string describe_error(Display* display, const XErrorEvent& error);

// GetImage (ZPixmap, all planes) of a w x h rectangle of root, as XGetImage sends it, but with the
// reply's rows read straight into rows stride bytes apart from first_row: no image to allocate,
// no second copy. Only for servers whose ZPixmap is 32 bits per pixel. False when the server
// refused (the error goes to the handler) or sent another size.
bool read_root_image(Display* display, Window root, int x, int y, int w, int h,
                     std::uint8_t* first_row, std::size_t stride);

}  // namespace platform::x11
