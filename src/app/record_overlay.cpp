/*
 * Draws the recording frame as a borderless, topmost Tk toplevel placed exactly over the capture
 * area, with a canvas rectangle stroked in the frame colour. show() builds the window while it is
 * withdrawn, makes its X windows exist, shapes it to the frame's edge bands, and only then maps
 * and raises it. hide() clears the stored path first and then destroys the window if it still
 * exists. show() calls hide() before building and again on any failure, and the destructor calls
 * it while Tk still exists.
 */
#include "app/record_overlay.h"

#include <tk.h>

#include <stdexcept>

#include "kit/tk.h"
#include "platform/x11_shape.h"

namespace castwick {

namespace {

constexpr const char* kFrameColor = "#ff3333";
constexpr int kStrokeWidth = 3;
// Of the 3-pixel stroke centred on the window's outline, what the canvas draws inside the
// window: one pixel along each edge. The shape keeps exactly these drawn pixels.
constexpr int kInsideTopLeft = 1;
constexpr int kInsideBottomRight = 1;

// Tk geometry text WxH+X+Y; for example, a 640x480 area at 100,50 gives "640x480+100+50".
std::string geometry_text(const CaptureArea& a) {
    return std::to_string(a.width) + "x" + std::to_string(a.height) + "+" + std::to_string(a.left) +
           "+" + std::to_string(a.top);
}

Tk_Window tk_window(kit::Tk& tk, const std::string& path) {
    Tk_Window main = Tk_MainWindow(tk.interp());
    Tk_Window win = main ? Tk_NameToWindow(tk.interp(), path.c_str(), main) : nullptr;
    // Throwing here sends show() into its catch, which removes the half-built window.
    if (!win) throw std::runtime_error("no Tk window " + path);
    return win;
}

}  // namespace

RecordOverlay::~RecordOverlay() {
    try {
        if (kit::Tk::exists()) hide();
    } catch (...) {
    }
}

void RecordOverlay::show(const CaptureArea& area) {
    hide();
    kit::Tk& tk = kit::Tk::current();
    // Each frame gets a new path (.castwick_frame1, .castwick_frame2, …).
    static int serial = 0;
    std::string top = ".castwick_frame" + std::to_string(++serial);
    tk.call({"toplevel", top, "-borderwidth", "0", "-highlightthickness", "0", "-background",
             kFrameColor});
    overlay = top;
    try {
        // Withdrawn until it is shaped, so the inside never shows on the screen.
        tk.call({"wm", "withdraw", top});
        tk.call({"wm", "overrideredirect", top, "1"});
        tk.call({"wm", "attributes", top, "-topmost", "1"});
        tk.call({"wm", "geometry", top, geometry_text(area)});
        std::string canvas = top + ".c";
        tk.call({"canvas", canvas, "-background", "blue", "-highlightthickness", "0"});
        tk.call({"pack", canvas, "-fill", "both", "-expand", "1"});
        tk.call({canvas, "create", "rectangle", "0", "0", std::to_string(area.width),
                 std::to_string(area.height), "-outline", kFrameColor, "-width",
                 std::to_string(kStrokeWidth)});
        // Runs pending layout work so the windows have their size before their X windows are made
        // and shaped.
        tk.update_idletasks();

        Tk_Window top_win = tk_window(tk, top);
        Tk_Window canvas_win = tk_window(tk, canvas);
        Tk_MakeWindowExist(top_win);
        Tk_MakeWindowExist(canvas_win);
        Display* display = Tk_Display(top_win);
        // What the server paints on map is the frame colour too, before the canvas draws.
        XColor* red = Tk_GetColor(tk.interp(), canvas_win, kFrameColor);
        if (red) {
            platform::x11::set_background_pixel(display, Tk_WindowId(canvas_win), red->pixel);
            Tk_FreeColor(red);
        }
        ::Window wrapper = platform::x11::parent_window(display, Tk_WindowId(top_win));
        platform::x11::shape_visible_only(
            display, wrapper,
            platform::x11::frame_bands(area.width, area.height, kInsideTopLeft,
                                       kInsideBottomRight));
        tk.call({"wm", "deiconify", top});
        tk.call({"raise", top});
    } catch (...) {
        hide();
        throw;
    }
}

void RecordOverlay::hide() {
    if (!overlay) return;
    // The path is cleared before destroying, so a second call or a failed destroy finds no frame
    // shown.
    std::string path = std::move(*overlay);
    overlay.reset();
    kit::Tk& tk = kit::Tk::current();
    try {
        if (tk.call({"winfo", "exists", path}) == "1") tk.call({"destroy", path});
    } catch (const kit::TclError&) {
    }
}

}  // namespace castwick
