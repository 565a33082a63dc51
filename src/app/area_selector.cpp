/*
 * Covers the whole virtual screen with an opaque, borderless, topmost window that shows a
 * screenshot under a grey veil, and lets the user drag out a rectangle with the first mouse
 * button. The constructor grabs the screen once, precomputes a grey-veiled and a blue-veiled
 * picture, builds the toplevel and canvas, takes the X keyboard grab and binds press, motion,
 * release and Escape to Tcl commands. A press records the start point in root coordinates. Motion
 * moves a red outline and copies the matching part of the blue picture into a band image. Release
 * turns the two corners into a CaptureArea, and close_selector frees every Tk and X resource
 * through Impl::release, hands the area (or none) to the callback and defers the object's
 * deletion.
 */
#include "app/area_selector.h"

#include <tk.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include "kit/tk.h"
#include "kit/widgets.h"
#include "platform/x11_capture.h"
#include "platform/x11_shape.h"
#include "settings/lang.h"

namespace castwick {

namespace {

// The selector's look: the screen seen through a 30 % grey veil, the band through a 30 % blue
// one. A compositor is not always there to blend, so the blend is computed into the
// background picture once, and the window itself is opaque.
constexpr double kVeil = 0.3;
constexpr std::uint8_t kGrey = 190;  // Tk's "grey"
constexpr std::uint8_t kBandRgb[3] = {0x34, 0x98, 0xdb};
// A side of this many pixels or fewer is a click, not an area.
constexpr int kMinSide = 10;
// Another client's grab (a closing drop-down list) may hold the keyboard for a moment.
constexpr int kGrabTries = 20;
// With 20 tries this far apart, the keyboard grab is given up after about 200 ms of waiting.
constexpr auto kGrabRetry = std::chrono::milliseconds(10);

// Throws rather than return null, so the constructor's catch frees whatever was already built.
Tk_Window tk_window(kit::Tk& tk, const std::string& path) {
    Tk_Window main = Tk_MainWindow(tk.interp());
    Tk_Window win = main ? Tk_NameToWindow(tk.interp(), path.c_str(), main) : nullptr;
    if (!win) throw std::runtime_error("no Tk window " + path);
    return win;
}

// RGBA rows of the screen under a veil of `rgb` at kVeil opacity.
std::vector<unsigned char> veiled(const platform::BgraView& screen, const std::uint8_t rgb[3]) {
    // Four bytes per pixel with rows packed tightly, whereas the source rows are `stride` bytes
    // apart.
    std::vector<unsigned char> out(static_cast<std::size_t>(screen.width) * screen.height * 4);
    auto blend = [](std::uint8_t under, std::uint8_t veil) {
        // The +0.5 turns the truncating cast into rounding: under 100 and veil 190 give 70 + 57 +
        // 0.5 = 127.5, stored as 127.
        return static_cast<std::uint8_t>(under * (1.0 - kVeil) + veil * kVeil + 0.5);
    };
    std::uint8_t* o = out.data();
    for (int y = 0; y < screen.height; ++y) {
        const std::uint8_t* p = screen.data + y * screen.stride;
        for (int x = 0; x < screen.width; ++x, p += 4, o += 4) {
            // The source is BGRA, so byte 2 is red and byte 0 is blue; the output is RGBA and
            // always fully opaque.
            o[0] = blend(p[2], rgb[0]);
            o[1] = blend(p[1], rgb[1]);
            o[2] = blend(p[0], rgb[2]);
            o[3] = 255;
        }
    }
    return out;
}

// A picture shown pixel for pixel: the kit scales its units back to the same size.
std::shared_ptr<kit::Image> picture(std::vector<std::uint8_t> rgba, int w, int h) {
    kit::Pixels px{w, h, std::move(rgba)};
    // At a scaling of 2, a 1920-pixel-wide shot is asked for as 960 units, which the kit turns
    // back into 1920 pixels.
    double scale = kit::scaling();
    return kit::Image::from_pixels(px, px, w / scale, h / scale);
}

int to_int(const kit::Args& args, std::size_t i) {
    // A missing argument reads as 0, and so does a non-numeric one through atoi.
    return i < args.size() ? std::atoi(args[i].c_str()) : 0;
}

}  // namespace

// Tk resources of one selector, released on every way out.
struct AreaSelector::Impl {
    // Tcl commands created for the bindings; release deletes each of them.
    std::vector<std::string> commands;
    std::shared_ptr<kit::Image> dim, band;
    std::string dim_photo, band_photo;
    // The band's inside: the blue-veiled picture cut to the band, shown under its outline.
    std::string band_view, band_image;
    Display* display = nullptr;
    // Set only once the grab has succeeded, so release ungrabs only a keyboard that was really
    // taken.
    bool keyboard_grabbed = false;
    // Makes close_selector act once only, for example when Escape comes after a release.
    bool closed = false;
    bool released = false;

    // Gives back the keyboard, the window, the commands and the pictures; safe to repeat, and
    // quiet while the toolkit itself is going.
    void release(const std::string& root) {
        // Once Tk is gone, no Tk call can be made, so nothing is freed through it.
        if (released || !kit::Tk::exists()) return;
        released = true;
        kit::Tk& tk = kit::Tk::current();
        if (keyboard_grabbed) {
            platform::x11::ungrab_keyboard(display);
            keyboard_grabbed = false;
        }
        auto quietly = [&tk](const kit::Args& words) {
            try {
                tk.call(words);
            } catch (const kit::TclError&) {
            }
        };
        // Destroying the toplevel also removes the canvas and its bindings, before the commands
        // those bindings call are deleted.
        if (!root.empty()) quietly({"destroy", root});
        for (const std::string& cmd : commands) tk.delete_command(cmd);
        commands.clear();
        // band_view exists only after a first press; the two veiled photos go with their shared
        // pointers.
        if (!band_view.empty()) quietly({"image", "delete", band_view});
        band_view.clear();
        dim.reset();
        band.reset();
    }
};

// After close_selector, the object deletes itself at the next deferred point, so a pointer kept
// from here is then no longer valid.
AreaSelector* AreaSelector::open(Callback callback) {
    // A constructor that throws frees the object itself (operator delete runs).
    return new AreaSelector(std::move(callback));
}

AreaSelector::AreaSelector(Callback callback_) : callback(std::move(callback_)), impl_(new Impl) {
    kit::Tk& tk = kit::Tk::current();
    try {
        Tk_Window main = Tk_MainWindow(tk.interp());
        impl_->display = Tk_Display(main);
        // Pending redraws are flushed and the X requests synced before the screenshot is taken.
        tk.update_idletasks();
        XSync(impl_->display, False);

        platform::CaptureContext screen_ctx;
        // Entry 0 is the virtual screen; the offset taken from it is replaced by the mapped
        // window's real position further down.
        platform::Rect virtual_screen = screen_ctx.monitors().at(0);
        offset_x = virtual_screen.left;
        offset_y = virtual_screen.top;
        int width = virtual_screen.width, height = virtual_screen.height;
        {
            platform::BgraView shot = screen_ctx.grab(virtual_screen);
            std::uint8_t grey[3] = {kGrey, kGrey, kGrey};
            impl_->dim = picture(veiled(shot, grey), shot.width, shot.height);
            impl_->band = picture(veiled(shot, kBandRgb), shot.width, shot.height);
            impl_->dim_photo = impl_->dim->photo();
            impl_->band_photo = impl_->band->photo();
        }

        // Each opening gets a fresh toplevel path: ".castwick_area1", then ".castwick_area2", and
        // so on.
        static int serial = 0;
        root = ".castwick_area" + std::to_string(++serial);
        tk.call({"toplevel", root, "-borderwidth", "0", "-highlightthickness", "0"});
        // Withdrawn first, so override-redirect is set before the window is ever mapped and no
        // window manager decorates or moves it.
        tk.call({"wm", "withdraw", root});
        tk.call({"wm", "overrideredirect", root, "1"});
        tk.call({"wm", "attributes", root, "-topmost", "1"});
        // For example, two 1920x1080 monitors side by side give "3840x1080+0+0".
        tk.call({"wm", "geometry", root,
                 std::to_string(width) + "x" + std::to_string(height) + "+" +
                     std::to_string(offset_x) + "+" + std::to_string(offset_y)});
        canvas = root + ".c";
        tk.call({"canvas", canvas, "-background", "grey", "-cursor", "cross", "-highlightthickness",
                 "0"});
        tk.call({"pack", canvas, "-fill", "both", "-expand", "1"});
        tk.call({canvas, "create", "image", "0", "0", "-anchor", "nw", "-image", impl_->dim_photo});
        tk.update_idletasks();

        // The server paints the same picture on map that the canvas draws a moment later, so
        // the window never flashes its plain background.
        Tk_Window canvas_win = tk_window(tk, canvas);
        // The X window must exist before a pixmap can be made for it and set as its background.
        Tk_MakeWindowExist(canvas_win);
        Tk_Image image =
            Tk_GetImage(tk.interp(), canvas_win, impl_->dim_photo.c_str(), nullptr, nullptr);
        if (image) {
            Pixmap picture = Tk_GetPixmap(impl_->display, Tk_WindowId(canvas_win), width, height,
                                          Tk_Depth(canvas_win));
            Tk_RedrawImage(image, 0, 0, width, height, picture, 0, 0);
            platform::x11::set_background_pixmap(impl_->display, Tk_WindowId(canvas_win), picture);
            // X allows a background pixmap to be freed once it has been set; without an image,
            // this step is skipped.
            Tk_FreePixmap(impl_->display, picture);
            Tk_FreeImage(image);
        }

        tk.call({"wm", "deiconify", root});
        tk.call({"raise", root});
        tk.update_idletasks();
        // The sync makes sure the window is mapped on the server before the keyboard grab is
        // attempted.
        XSync(impl_->display, False);
        // Escape reaches an override-redirect window only through a grab: no window manager
        // ever gives it the focus.
        Tk_Window root_win = tk_window(tk, root);
        ::Window grab_target = platform::x11::parent_window(impl_->display, Tk_WindowId(root_win));
        // If every try fails, the throw lands in the catch below, which tears the window down
        // again.
        for (int i = 0; i < kGrabTries && !impl_->keyboard_grabbed; ++i) {
            impl_->keyboard_grabbed = platform::x11::grab_keyboard(impl_->display, grab_target);
            if (!impl_->keyboard_grabbed) std::this_thread::sleep_for(kGrabRetry);
        }
        if (!impl_->keyboard_grabbed) throw std::runtime_error("the keyboard cannot be taken");
        // Focus goes into the canvas; Escape, bound on the toplevel, still reaches it through the
        // canvas's binding tags.
        tk.force_focus(canvas);

        tk.update_idletasks();
        // The mapped position may differ from the requested geometry; every conversion between
        // canvas and screen uses these values.
        offset_x = std::stoi(tk.call({"winfo", "rootx", root}));
        offset_y = std::stoi(tk.call({"winfo", "rooty", root}));

        _label_monitors();

        auto bind = [&](const std::string& target, const std::string& sequence, kit::CommandFn fn,
                        const std::string& fields) {
            // Each binding gets its own command, recorded so release can delete it; the fields "
            // %x %y" append the pointer position, which to_int reads.
            std::string cmd = tk.create_command("::castwick::area#", std::move(fn));
            impl_->commands.push_back(cmd);
            tk.call({"bind", target, sequence, cmd + fields});
        };
        bind(
            canvas, "<ButtonPress-1>",
            [this](const kit::Args& a) {
                on_button_press(to_int(a, 0), to_int(a, 1));
                return std::string();
            },
            " %x %y");
        bind(
            canvas, "<B1-Motion>",
            [this](const kit::Args& a) {
                on_move_press(to_int(a, 0), to_int(a, 1));
                return std::string();
            },
            " %x %y");
        bind(
            canvas, "<ButtonRelease-1>",
            [this](const kit::Args& a) {
                on_button_release(to_int(a, 0), to_int(a, 1));
                return std::string();
            },
            " %x %y");
        bind(
            root, "<Escape>",
            [this](const kit::Args&) {
                close_selector(std::nullopt);
                return std::string();
            },
            "");
    } catch (...) {
        // A throwing constructor never reaches the destructor, so the release has to happen here.
        impl_->closed = true;
        impl_->release(root);
        delete impl_;
        impl_ = nullptr;
        throw;
    }
}

AreaSelector::~AreaSelector() {
    // impl_ is null only after a constructor that threw.
    if (impl_) impl_->release(root);
    delete impl_;
}

void AreaSelector::_label_monitors() {
    kit::Tk& tk = kit::Tk::current();
    std::vector<platform::Rect> monitors = platform::list_monitors();
    // Entry 0, the virtual screen, is skipped; a monitor at left 1920 with offset 0 is drawn
    // starting at canvas x 1920.
    for (std::size_t i = 1; i < monitors.size(); ++i) {
        const platform::Rect& m = monitors[i];
        int x0 = m.left - offset_x, y0 = m.top - offset_y;
        tk.call({canvas, "create", "rectangle", std::to_string(x0), std::to_string(y0),
                 std::to_string(x0 + m.width), std::to_string(y0 + m.height), "-outline", "#ffffff",
                 "-dash", "4 4", "-width", "1"});
        std::string text = lang::tr("monitor_name", {{"i", static_cast<long long>(i)}}) + ": " +
                           std::to_string(m.width) + "x" + std::to_string(m.height);
        tk.call({canvas, "create", "text", std::to_string(x0 + 10), std::to_string(y0 + 14),
                 "-anchor", "w", "-text", text, "-fill", "#ffffff", "-font", "Arial 10 bold"});
    }
}

void AreaSelector::on_button_press(int x, int y) {
    kit::Tk& tk = kit::Tk::current();
    // The position is read again at each press; the start point is kept in root coordinates.
    offset_x = std::stoi(tk.call({"winfo", "rootx", root}));
    offset_y = std::stoi(tk.call({"winfo", "rooty", root}));
    start_x = x + offset_x;
    start_y = y + offset_y;
    // The band image item is created once, at the first press; later presses reuse it.
    if (impl_->band_view.empty()) {
        impl_->band_view = tk.call({"image", "create", "photo"});
        impl_->band_image =
            tk.call({canvas, "create", "image", std::to_string(x), std::to_string(y), "-anchor",
                     "nw", "-image", impl_->band_view});
    }
    // Every press adds a new outline, and rect_id refers only to the newest one.
    rect_id = tk.call({canvas, "create", "rectangle", std::to_string(x), std::to_string(y),
                       std::to_string(x), std::to_string(y), "-outline", "red", "-width", "2"});
}

void AreaSelector::on_move_press(int x, int y) {
    // Motion before any press is ignored.
    if (!start_x || !start_y || !rect_id) return;
    kit::Tk& tk = kit::Tk::current();
    int wx = std::stoi(tk.call({"winfo", "rootx", root}));
    int wy = std::stoi(tk.call({"winfo", "rooty", root}));
    // The start point is converted back into canvas coordinates.
    int sx = *start_x - wx, sy = *start_y - wy;
    tk.call({canvas, "coords", *rect_id, std::to_string(sx), std::to_string(sy), std::to_string(x),
             std::to_string(y)});
    // The inside of the band, within the picture.
    int w = std::stoi(tk.call({"image", "width", impl_->dim_photo}));
    int h = std::stoi(tk.call({"image", "height", impl_->dim_photo}));
    // The band is clamped to the picture: a drag from (50,40) to (-20,300) on a 1920x1080 picture
    // gives x 0..50 and y 40..300.
    int x0 = std::clamp(std::min(sx, x), 0, w), x1 = std::clamp(std::max(sx, x), 0, w);
    int y0 = std::clamp(std::min(sy, y), 0, h), y1 = std::clamp(std::max(sy, y), 0, h);
    if (x1 > x0 && y1 > y0) {
        // -shrink cuts band_view to the copied size, so no part of a larger earlier band stays
        // visible.
        tk.call({impl_->band_view, "copy", impl_->band_photo, "-from", std::to_string(x0),
                 std::to_string(y0), std::to_string(x1), std::to_string(y1), "-to", "0", "0",
                 "-shrink"});
    } else {
        // An empty band has nothing to copy, so the band shows as a blank 1x1 picture.
        tk.call({impl_->band_view, "blank"});
        tk.call({impl_->band_view, "configure", "-width", "1", "-height", "1"});
    }
    tk.call({canvas, "coords", impl_->band_image, std::to_string(x0), std::to_string(y0)});
}

void AreaSelector::on_button_release(int x, int y) {
    if (!start_x || !start_y) return;
    kit::Tk& tk = kit::Tk::current();
    int end_x = x + std::stoi(tk.call({"winfo", "rootx", root}));
    int end_y = y + std::stoi(tk.call({"winfo", "rooty", root}));
    // Normalised for any drag direction: from (500,400) to (200,100) gives a 300x300 area at
    // (200,100).
    CaptureArea area{std::min(*start_x, end_x), std::min(*start_y, end_y),
                     std::abs(*start_x - end_x), std::abs(*start_y - end_y)};
    // Both sides must exceed kMinSide; an area exactly 10 pixels wide still counts as a click and
    // yields none.
    if (area.width > kMinSide && area.height > kMinSide)
        close_selector(area);
    else
        close_selector(std::nullopt);
}

void AreaSelector::close_selector(std::optional<CaptureArea> area) {
    // A second call, such as a release after Escape, does nothing.
    if (!impl_ || impl_->closed) return;
    impl_->closed = true;
    impl_->release(root);
    // The callback is moved out and cleared, so it runs at most once.
    Callback cb = std::move(callback);
    callback = nullptr;
    // This runs inside one of the window's own commands: the object goes once it has returned.
    kit::Tk::current().defer_delete([this] { delete this; });
    if (cb) cb(std::move(area));
}

}  // namespace castwick
