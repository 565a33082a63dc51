// The main window's construction: settings and language, title, icon, size and place, the
// engine, the hardware scan and the controls.
#include <string>

#include "app/app_window.h"
#include "settings/lang.h"

namespace {

// Kit units of the main window.
constexpr int kWindowWidth = 520;
constexpr int kWindowHeight = 210;
// Room between the window's bottom edge and the bottom of the screen, in pixels.
constexpr int kBottomGap = 75;
// The PNG icon replaces a refused icon file once the event loop runs.
constexpr int kIconFallbackMs = 200;

}  // namespace

ZideVizuveviApp::ZideVizuveviApp() {
    settings = config::load_settings();
    auto lang = settings.find("lang");
    lang::set_language(lang != settings.end() && lang->is_string() ? lang->get<std::string>()
                                                                   : "ru");

    title(std::string("Castwick - ") + config::VERSION);
    _set_icon();

    int screen_w = winfo_screenwidth();
    int screen_h = winfo_screenheight();
    int spare = screen_w - kWindowWidth;
    int x = spare >= 0 ? spare / 2 : -((1 - spare) / 2);  // halved, rounded down
    int y = screen_h - kWindowHeight - kBottomGap;
    geometry(std::to_string(kWindowWidth) + "x" + std::to_string(kWindowHeight) + "+" +
             std::to_string(x) + "+" + std::to_string(y));
    resizable(false, false);
    attributes_topmost(true);
    attributes_alpha(1.0);

    recorder = std::make_unique<ScreenRecorder>();

    main_frame = std::make_unique<kit::Frame>(*this, kit::FrameOptions{.fg_color = "transparent"});
    main_frame->pack({.fill = "both", .expand = true, .padx = 10, .pady = 6});

    _scan_hardware();
    _create_widgets();

    // Destroying the root window ends the event loop.
    protocol("WM_DELETE_WINDOW", [this] { destroy(); });
}

ZideVizuveviApp::~ZideVizuveviApp() {
    if (_icon_timer && kit::Tk::exists()) kit::Tk::current().after_cancel(_icon_timer);
}

void ZideVizuveviApp::_set_icon() {
    try {
        iconbitmap(config::resource_path("icon.ico"));
    } catch (const std::exception&) {
        try {
            _icon_timer = tk().after(kIconFallbackMs, [this] {
                _icon_timer = 0;
                if (exists()) iconphoto(config::resource_path("icon.png"), true);
            });
        } catch (const std::exception&) {
            // No timer: the window keeps the toolkit's icon.
        }
    }
}
