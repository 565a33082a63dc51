// The main window's construction: settings and language, title, icon, size and place, the
// engine, the hardware scan and the controls.
#include <string>

#include "app/app_window.h"
#include "platform/disk_space.h"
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

namespace castwick {

int main_window_y(int screen_height, int window_height) {
    int y = screen_height - kWindowHeight - kBottomGap;
    // The kit scales the height but not the place: a scaled window would hang off the bottom.
    if (y + window_height > screen_height) y = screen_height - window_height - kBottomGap;
    return y < 0 ? 0 : y;
}

}  // namespace castwick

ZideVizuveviApp::ZideVizuveviApp() {
    // Before the first control opens a font, so that every symbol drawn from this face is thick.
    kit::thicken_font_family(castwick::CONTROL_SYMBOL_FAMILY);
    // Before the first control too: the symbols of captions are drawn as the desktop's icons.
    kit::set_symbol_icons(lang::SYMBOL_ICONS);
    kit::prefer_fallback_family(castwick::TEXT_SYMBOL_FAMILY);
    settings = config::load_settings();
    auto lang = settings.find("lang");
    lang::set_language(lang != settings.end() && lang->is_string() ? lang->get<std::string>()
                                                                   : "ru");
    // Tk's own dialogs (save, colour, message boxes) speak the window's language too.
    castwick::set_dialog_language(lang::get_language());

    title(std::string("Castwick - ") + config::VERSION);
    _set_icon();

    int screen_w = winfo_screenwidth();
    int screen_h = winfo_screenheight();
    int spare = screen_w - kWindowWidth;
    int x = spare >= 0 ? spare / 2 : -((1 - spare) / 2);  // halved, rounded down
    int y = castwick::main_window_y(screen_h, kit::scaled(kWindowHeight));
    geometry(std::to_string(kWindowWidth) + "x" + std::to_string(kWindowHeight) + "+" +
             std::to_string(x) + "+" + std::to_string(y));
    resizable(false, false);
    attributes_topmost(true);
    attributes_alpha(1.0);

    recorder = std::make_unique<ScreenRecorder>();
    overlay_indicator = std::make_unique<castwick::RecordOverlay>();
    tray = std::make_unique<castwick::TrayIndicator>(*this);
    annotation = std::make_unique<annotator::AnnotationManager>(*this);

    _cache_size = std::make_unique<castwick::CacheSizeCounter>();
    save_file_dialog = [](const kit::Args& words) {
        kit::Args call = {"tk_getSaveFile"};
        call.insert(call.end(), words.begin(), words.end());
        return kit::Tk::current().call(call);
    };
    message_box = [](const kit::Args& words) {
        // The box's own buttons (Yes, No, Cancel) in the window's language.
        kit::Tk::current().call({"::msgcat::mclocale", lang::get_language()});
        kit::Args call = {"tk_messageBox"};
        call.insert(call.end(), words.begin(), words.end());
        return kit::Tk::current().call(call);
    };
    disk_space = [](const std::string& dir) {
        platform::DiskSpace space = platform::disk_space(dir);
        return std::make_pair(space.mount_point, space.free_bytes);
    };

    main_frame = std::make_unique<kit::Frame>(*this, kit::FrameOptions{.fg_color = "transparent"});
    main_frame->pack({.fill = "both", .expand = true, .padx = 10, .pady = 6});

    _scan_hardware();
    _create_widgets();
    _setup_hotkeys();
    // What a build killed with the last run left.
    recorder->remove_build_leftovers();

    // on_closing destroys the root window, which ends the event loop.
    protocol("WM_DELETE_WINDOW", [this] { on_closing(); });
}

ZideVizuveviApp::~ZideVizuveviApp() {
    _end_background_work();
    // Nothing is resumed for a window that goes.
    _closing = true;
    _help_win.reset();
    _selector_modal.reset();
    // The cache's owner outlives the window; its lock goes with the window, as at a close.
    if (recorder) recorder->frame_cache().release_recording_claim();
    if (kit::Tk::exists()) {
        kit::Tk& tk = kit::Tk::current();
        if (_icon_timer) tk.after_cancel(_icon_timer);
        if (_stats_timer && !_status_timer) tk.after_cancel(_stats_timer);
        if (_selector_timer) tk.after_cancel(_selector_timer);
    }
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
