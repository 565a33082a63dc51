#include "app/tray_indicator.h"

#include <X11/Xproto.h>
#include <cairo.h>
#include <tk.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "app/castwick.h"
#include "app/tooltip.h"
#include "kit/tk.h"
#include "platform/x11_selection_watch.h"
#include "settings/config.h"
#include "settings/lang.h"

namespace castwick {

namespace {

constexpr int kIconSize = 64;
constexpr double kMenuFont = 12;
// Pixels between the icon and the menu it opens.
constexpr int kMenuGap = 2;
// WM_CLASS of the icon's window, by which the tray knows it.
constexpr const char* kIconClass = "Castwick";
// The tooltip's place below and right of the pointer.
constexpr int kTipOffset = 12;

struct MenuItem {
    const char* text_key;
    bool is_default;
    std::function<void()> TrayActions::*action;
};

// The menu, in order; the default item also runs on a left click.
const MenuItem kMenu[] = {
    {"tray_show", true, &TrayActions::show_window},
    {"tray_pause", false, &TrayActions::toggle_pause},
    {"tray_annot", false, &TrayActions::toggle_annotation},
    {"tray_stop", false, &TrayActions::stop_recording},
};

}  // namespace

kit::Pixels TrayIndicator::drawn_icon() {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kIconSize, kIconSize);
    cairo_t* cr = cairo_create(surface);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    // A disc inscribed in the box (2, 2)-(62, 62).
    cairo_arc(cr, 32, 32, 30, 0, 2 * 3.14159265358979323846);
    cairo_set_source_rgba(cr, 231 / 255.0, 76 / 255.0, 60 / 255.0, 1.0);
    cairo_fill(cr);
    // "●" in white, centred on (32, 32); fontconfig finds the family (a metric twin of Arial).
    cairo_select_font_face(cr, "Arial", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 20);
    cairo_text_extents_t ext;
    cairo_text_extents(cr, "●", &ext);
    cairo_move_to(cr, 32 - ext.x_bearing - ext.width / 2, 32 - ext.y_bearing - ext.height / 2);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_show_text(cr, "●");
    cairo_destroy(cr);
    cairo_surface_flush(surface);

    kit::Pixels px;
    px.width = px.height = kIconSize;
    px.rgba.resize(kIconSize * kIconSize * 4);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < kIconSize; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
        for (int x = 0; x < kIconSize; ++x) {
            std::uint32_t p = row[x];
            unsigned a = p >> 24;
            auto un = [a](unsigned c) {
                return a ? static_cast<unsigned char>((c * 255 + a / 2) / a) : 0;
            };
            unsigned char* o = &px.rgba[(y * kIconSize + x) * 4];
            o[0] = un((p >> 16) & 0xFF);
            o[1] = un((p >> 8) & 0xFF);
            o[2] = un(p & 0xFF);
            o[3] = static_cast<unsigned char>(a);
        }
    }
    cairo_surface_destroy(surface);
    return px;
}

namespace {

// Cairo's premultiplied ARGB of `px`.
cairo_surface_t* surface_of(const kit::Pixels& px) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, px.width, px.height);
    unsigned char* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < px.height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
        for (int x = 0; x < px.width; ++x) {
            const unsigned char* p = &px.rgba[(y * px.width + x) * 4];
            unsigned a = p[3];
            auto pre = [a](unsigned c) { return (c * a + 127) / 255; };
            row[x] = a << 24 | pre(p[0]) << 16 | pre(p[1]) << 8 | pre(p[2]);
        }
    }
    cairo_surface_mark_dirty(s);
    return s;
}

// Straight RGBA of a premultiplied ARGB surface.
kit::Pixels pixels_of(cairo_surface_t* surface) {
    cairo_surface_flush(surface);
    kit::Pixels px;
    px.width = cairo_image_surface_get_width(surface);
    px.height = cairo_image_surface_get_height(surface);
    px.rgba.resize(static_cast<size_t>(px.width) * px.height * 4);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < px.height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
        for (int x = 0; x < px.width; ++x) {
            std::uint32_t p = row[x];
            unsigned a = p >> 24;
            auto un = [a](unsigned c) {
                return a ? static_cast<unsigned char>(std::min(255u, (c * 255 + a / 2) / a)) : 0;
            };
            unsigned char* o = &px.rgba[(y * px.width + x) * 4];
            o[0] = un((p >> 16) & 0xFF);
            o[1] = un((p >> 8) & 0xFF);
            o[2] = un(p & 0xFF);
            o[3] = static_cast<unsigned char>(a);
        }
    }
    return px;
}

}  // namespace

kit::Pixels TrayIndicator::icon_picture(const kit::Pixels& source, int width, int height) {
    cairo_surface_t* src = surface_of(source);
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(out);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    // As large as fits, the picture's own proportions kept, in the middle.
    double scale = std::min(static_cast<double>(width) / source.width,
                            static_cast<double>(height) / source.height);
    double w = source.width * scale, h = source.height * scale;
    cairo_translate(cr, (width - w) / 2, (height - h) / 2);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, src, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
    cairo_paint(cr);
    cairo_destroy(cr);
    kit::Pixels px = pixels_of(out);
    cairo_surface_destroy(out);
    cairo_surface_destroy(src);
    return px;
}

namespace {

// The tray's socket for an icon goes when the icon goes, and the icon's last XEmbed messages to
// it can then meet a window that is gone; so can tktray's questions to a tray host that has just
// ended. Such an error is no fault of ours: without this handler Xlib's default one would end
// the program.
int ignore_error(ClientData, XErrorEvent*) { return 0; }

// What tktray asks of the host's windows: messages, its properties, its attributes, the event
// mask it keeps on them, and where they lie; and what it does to its own window inside the
// host's tray, which goes with the host.
constexpr int kHostRequests[] = {
    X_SendEvent,       X_GetProperty,   X_GetWindowAttributes, X_ChangeWindowAttributes,
    X_TranslateCoords, X_UnmapWindow,   X_MapWindow,           X_ReparentWindow,
    X_ConfigureWindow, X_DestroyWindow, X_ChangeProperty};

}  // namespace

TrayIndicator::TrayIndicator(ZideVizuveviApp& app_) : app(app_) {}

TrayIndicator::~TrayIndicator() {
    try {
        if (kit::Tk::exists()) hide();
    } catch (...) {
    }
    for (void* handler : error_handlers_)
        Tk_DeleteErrorHandler(static_cast<Tk_ErrorHandler>(handler));
    if (host_watch_ && host_watch_->fd() >= 0) Tcl_DeleteFileHandler(host_watch_->fd());
}

void TrayIndicator::watch_host() {
    if (host_watch_) return;
    Tk_Window main = Tk_MainWindow(kit::Tk::current().interp());
    if (!main) return;
    // A connection of its own: Tk hands no extension event of its display to us.
    const int screen = Tk_ScreenNumber(main);
    host_watch_ = std::make_unique<platform::x11::SelectionOwnerWatch>(
        DisplayString(Tk_Display(main)), screen, tray_selection_name(screen));
    if (host_watch_->fd() >= 0)
        Tcl_CreateFileHandler(host_watch_->fd(), TCL_READABLE, &TrayIndicator::on_host_report,
                              this);
}

void TrayIndicator::on_host_report(void* data, int) {
    auto* self = static_cast<TrayIndicator*>(data);
    std::optional<bool> owned = self->host_watch_->take_changes();
    if (!owned || *owned || !self->icon || !self->host_lost) return;
    try {
        self->host_lost();
    } catch (const std::exception& e) {
        kit::Tk::current().report_background_error(e.what());
    }
}

void TrayIndicator::show() {
    if (!HAS_TRAY) return;
    hide();
    kit::Tk& tk = kit::Tk::current();
    try {
        watch_host();
        if (error_handlers_.empty()) {
            Tk_Window main = Tk_MainWindow(tk.interp());
            if (main)
                for (int request : kHostRequests)
                    error_handlers_.push_back(Tk_CreateErrorHandler(
                        Tk_Display(main), BadWindow, request, -1, ignore_error, nullptr));
        }
        source_ = load_source();
        set_picture(kIconSize, kIconSize);

        static int serial = 0;
        std::string path = ".castwick_tray" + std::to_string(++serial);
        std::string menu_path = path + "_menu";
        tk.call({"menu", menu_path, "-tearoff", "0"});
        menu = menu_path;
        for (const MenuItem& item : kMenu) {
            std::string cmd = tk.command(
                [this, action = item.action] {
                    // Runs once the menu's own event handling is over, as a posted action would.
                    kit::Tk::current().after(0, [this, action] {
                        if (actions.*action) (actions.*action)();
                    });
                },
                "::castwick::tray#");
            commands_.push_back(cmd);
            tk.call({menu_path, "add", "command", "-label", lang::tr(item.text_key), "-command",
                     cmd, "-font", kit::Font(kMenuFont, item.is_default).tk_spec()});
        }

        tk.call({"tktray::icon", path, "-image", image_->photo(), "-class", kIconClass});
        icon = path;

        auto bind = [&](const std::string& sequence, kit::CommandFn fn, const std::string& fields) {
            std::string cmd = tk.create_command("::castwick::tray#", std::move(fn));
            commands_.push_back(cmd);
            tk.call({"bind", path, sequence, cmd + fields});
        };
        bind(
            "<ButtonRelease-1>",
            [this](const kit::Args&) {
                kit::Tk::current().after(0, [this] {
                    if (actions.show_window) actions.show_window();
                });
                return std::string();
            },
            "");
        // Opened on the release: a release over the freshly posted menu (moved up to fit above
        // the tray) would run whichever item lies under the pointer.
        bind(
            "<ButtonRelease-3>",
            [this](const kit::Args& a) {
                if (menu && a.size() >= 2) open_menu(std::stoi(a[0]), std::stoi(a[1]));
                return std::string();
            },
            " %X %Y");
        // The tray gives the icon's inner window its slot: the picture follows its size. That
        // window comes and goes with the tray and carries no tag of the icon, only its class.
        std::string fit = tk.create_command("::castwick::tray#", [this](const kit::Args& a) {
            if (icon && a.size() >= 3 && a[0].rfind(*icon + ".", 0) == 0)
                fit_to_slot(std::stoi(a[1]), std::stoi(a[2]));
            return std::string();
        });
        commands_.push_back(fit);
        slot_binding_ = fit + " %W %w %h";
        tk.call({"bind", kIconClass, "<Configure>", "+" + slot_binding_});
        bind(
            "<Enter>",
            [this](const kit::Args& a) {
                if (tip_ || !icon || a.size() < 2) return std::string();
                std::string top = *icon + "_tip";
                const int px = std::stoi(a[0]), py = std::stoi(a[1]);
                open_tip_window(top, px + kTipOffset, py + kTipOffset, lang::tr("tip_tray"));
                tip_ = top;
                place_tip(top, px, py);
                return std::string();
            },
            " %X %Y");
        bind(
            "<Leave>",
            [this](const kit::Args&) {
                close_tip();
                return std::string();
            },
            "");
    } catch (const std::exception& e) {
        std::printf("⚠️ Не удалось создать иконку в трее: %s\n",
                    e.what());
        std::fflush(stdout);
        try {
            hide();
        } catch (...) {
        }
    }
}

kit::Pixels TrayIndicator::load_source() {
    // Only the file beside the program: a bare name would be read from the working directory,
    // where anyone may have put one.
    std::string png = config::resource_path("icon.png");
    if (!png.empty() && png[0] == '/') {
        cairo_surface_t* file = cairo_image_surface_create_from_png(png.c_str());
        bool ok = cairo_surface_status(file) == CAIRO_STATUS_SUCCESS;
        if (ok) {
            // Into ARGB32 whatever the file's format.
            int w = cairo_image_surface_get_width(file), h = cairo_image_surface_get_height(file);
            cairo_surface_t* argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
            cairo_t* cr = cairo_create(argb);
            cairo_set_source_surface(cr, file, 0, 0);
            cairo_paint(cr);
            cairo_destroy(cr);
            kit::Pixels px = pixels_of(argb);
            cairo_surface_destroy(argb);
            cairo_surface_destroy(file);
            if (px.width > 0 && px.height > 0) return px;
        } else {
            cairo_surface_destroy(file);
        }
    }
    return drawn_icon();
}

void TrayIndicator::set_picture(int width, int height) {
    kit::Pixels px = icon_picture(source_, width, height);
    double s = kit::scaling();
    // The old picture goes only once the icon shows the new one.
    std::shared_ptr<kit::Image> old = std::move(image_);
    image_ = kit::Image::from_pixels(px, px, width / s, height / s);
    picture_size_ = {width, height};
    if (icon) kit::Tk::current().call({*icon, "configure", "-image", image_->photo()});
}

void TrayIndicator::fit_to_slot(int width, int height) {
    if (width < 2 || height < 2) return;
    // A square as large as the slot allows: the tray then gives a square slot, and one that
    // keeps another shape shows the picture in its middle.
    int side = std::min(width, height);
    if (picture_size_ == std::pair{side, side}) return;
    set_picture(side, side);
}

void TrayIndicator::open_menu(int pointer_x, int pointer_y) {
    kit::Tk& tk = kit::Tk::current();
    close_tip();
    // Wholly above the icon where it fits (the tray is mostly at the bottom), else below it:
    // never over the icon, which the user is looking at, nor under the pointer, which is on the
    // icon (a menu opened under it would start with an item picked out).
    int top = pointer_y, bottom = pointer_y;
    kit::Args box = icon ? tk.call_list({*icon, "bbox"}) : kit::Args{};
    if (box.size() == 4) {
        // Its corners are inclusive.
        top = std::min(top, std::stoi(box[1]));
        bottom = std::max(bottom, std::stoi(box[3]));
    }
    tk.call({"update", "idletasks"});
    int mw = std::stoi(tk.call({"winfo", "reqwidth", *menu}));
    int mh = std::stoi(tk.call({"winfo", "reqheight", *menu}));
    int sw = std::stoi(tk.call({"winfo", "screenwidth", *menu}));
    int sh = std::stoi(tk.call({"winfo", "screenheight", *menu}));
    int y = top - kMenuGap - mh;
    if (y < 0) y = std::min(bottom + 1 + kMenuGap, std::max(0, sh - mh));
    int x = std::max(0, std::min(pointer_x, sw - mw));
    tk.call({"tk_popup", *menu, std::to_string(x), std::to_string(y)});
    tk.call({*menu, "activate", "none"});
    // Escape closes the menu through its own bindings, which need the keyboard; without a
    // window manager it stays with the window under the pointer: the tray's.
    try {
        tk.force_focus(*menu);
    } catch (const kit::TclError&) {
    }
}

void TrayIndicator::unpost_menu() {
    if (!menu || !kit::Tk::exists()) return;
    kit::Tk& tk = kit::Tk::current();
    try {
        if (tk.call({"winfo", "exists", *menu}) != "1" ||
            tk.call({"winfo", "ismapped", *menu}) != "1")
            return;
        // Tk's own unposting: it also releases the menu's global grab and gives the focus back.
        tk.call({"::tk::MenuUnpost", *menu});
    } catch (const kit::TclError&) {
        try {
            tk.call({*menu, "unpost"});
        } catch (const kit::TclError&) {
        }
    }
}

void TrayIndicator::place_tip(const std::string& top, int pointer_x, int pointer_y) {
    kit::Tk& tk = kit::Tk::current();
    // The text has its size from its creation; the window is mapped only at the next idle
    // point, so it appears where it stays.
    const std::string text = top + ".text";
    const int w = std::stoi(tk.call({"winfo", "reqwidth", text}));
    const int h = std::stoi(tk.call({"winfo", "reqheight", text}));
    const int sw = std::stoi(tk.call({"winfo", "screenwidth", top}));
    const int sh = std::stoi(tk.call({"winfo", "screenheight", top}));
    // The tray is mostly in a corner: where the tooltip would leave the screen below or right
    // of the pointer, it goes above or left of it, and never past an edge.
    auto fit = [](int pointer, int size, int screen) {
        int at = pointer + kTipOffset;
        if (at + size > screen) at = pointer - kTipOffset - size;
        return std::max(0, std::min(at, screen - size));
    };
    tk.call({"wm", "geometry", top,
             "+" + std::to_string(fit(pointer_x, w, sw)) + "+" +
                 std::to_string(fit(pointer_y, h, sh))});
}

void TrayIndicator::close_tip() {
    if (!tip_) return;
    std::string top = std::move(*tip_);
    tip_.reset();
    kit::Tk& t = kit::Tk::current();
    if (t.call({"winfo", "exists", top}) == "1") t.call({"destroy", top});
}

void TrayIndicator::hide() {
    kit::Tk& tk = kit::Tk::current();
    auto destroy = [&tk](std::optional<std::string>& path) {
        if (!path) return;
        std::string p = std::move(*path);
        path.reset();
        try {
            if (tk.call({"winfo", "exists", p}) == "1") tk.call({"destroy", p});
        } catch (const kit::TclError&) {
        }
    };
    destroy(tip_);
    if (!slot_binding_.empty()) {
        // Only this icon's line goes; the class binds nothing else of ours.
        std::string script = tk.call({"bind", kIconClass, "<Configure>"}), kept;
        size_t start = 0;
        while (start <= script.size()) {
            size_t end = script.find('\n', start);
            std::string line = script.substr(start, end == std::string::npos ? end : end - start);
            if (!line.empty() && line != slot_binding_) kept += (kept.empty() ? "" : "\n") + line;
            if (end == std::string::npos) break;
            start = end + 1;
        }
        tk.call({"bind", kIconClass, "<Configure>", kept});
        slot_binding_.clear();
    }
    destroy(icon);
    destroy(menu);
    for (const std::string& cmd : commands_) tk.delete_command(cmd);
    commands_.clear();
    image_.reset();
}

}  // namespace castwick
