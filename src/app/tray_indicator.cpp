#include "app/tray_indicator.h"

#include <X11/Xproto.h>
#include <cairo.h>
#include <tk.h>

#include <cstdio>
#include <exception>

#include "app/castwick.h"
#include "app/tooltip.h"
#include "kit/tk.h"
#include "settings/config.h"
#include "settings/lang.h"

namespace castwick {

namespace {

constexpr int kIconSize = 64;
constexpr double kMenuFont = 12;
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

// The tray's socket for an icon goes when the icon goes, and the icon's last XEmbed messages to
// it can then meet a window that is gone. Such an error is no fault of ours: without this
// handler Xlib's default one would end the program.
int ignore_error(ClientData, XErrorEvent*) { return 0; }

}  // namespace

TrayIndicator::TrayIndicator(ZideVizuveviApp& app_) : app(app_) {}

TrayIndicator::~TrayIndicator() {
    try {
        if (kit::Tk::exists()) hide();
    } catch (...) {
    }
    if (error_handler_) Tk_DeleteErrorHandler(static_cast<Tk_ErrorHandler>(error_handler_));
}

void TrayIndicator::show() {
    if (!HAS_TRAY) return;
    hide();
    kit::Tk& tk = kit::Tk::current();
    try {
        if (!error_handler_) {
            Tk_Window main = Tk_MainWindow(tk.interp());
            if (main)
                error_handler_ = Tk_CreateErrorHandler(Tk_Display(main), BadWindow, X_SendEvent, -1,
                                                       ignore_error, nullptr);
        }
        double units = kIconSize / kit::scaling();
        try {
            image_ = kit::Image::from_file(config::resource_path("icon.png"), units, units);
        } catch (const std::exception&) {
            kit::Pixels px = drawn_icon();
            image_ = kit::Image::from_pixels(px, px, units, units);
        }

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

        tk.call({"tktray::icon", path, "-image", image_->photo(), "-class", "Castwick"});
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
                if (menu && a.size() >= 2) kit::Tk::current().call({"tk_popup", *menu, a[0], a[1]});
                return std::string();
            },
            " %X %Y");
        bind(
            "<Enter>",
            [this](const kit::Args& a) {
                if (tip_ || !icon || a.size() < 2) return std::string();
                std::string top = *icon + "_tip";
                open_tip_window(top, std::stoi(a[0]) + kTipOffset, std::stoi(a[1]) + kTipOffset,
                                lang::tr("tip_tray"));
                tip_ = top;
                return std::string();
            },
            " %X %Y");
        bind(
            "<Leave>",
            [this](const kit::Args&) {
                if (tip_) {
                    std::string top = std::move(*tip_);
                    tip_.reset();
                    kit::Tk& t = kit::Tk::current();
                    if (t.call({"winfo", "exists", top}) == "1") t.call({"destroy", top});
                }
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
    destroy(icon);
    destroy(menu);
    for (const std::string& cmd : commands_) tk.delete_command(cmd);
    commands_.clear();
    image_.reset();
}

}  // namespace castwick
