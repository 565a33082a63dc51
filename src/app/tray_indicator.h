#pragma once
// The notification-area icon during a recording: show the window, pause, annotations, stop.
// Built on tktray on the UI thread; does nothing when there is no tray (castwick::HAS_TRAY).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kit/widgets.h"

class ZideVizuveviApp;

namespace platform::x11 {
class SelectionOwnerWatch;
}

namespace castwick {

// What the four menu items run; an empty one does nothing. Set by the window.
struct TrayActions {
    std::function<void()> show_window;  // the default item, also a left click
    std::function<void()> toggle_pause;
    std::function<void()> toggle_annotation;
    std::function<void()> stop_recording;
};

class TrayIndicator {
  public:
    explicit TrayIndicator(ZideVizuveviApp& app);
    ~TrayIndicator();
    TrayIndicator(const TrayIndicator&) = delete;
    TrayIndicator& operator=(const TrayIndicator&) = delete;

    // Shows a new icon with the texts of the current language, replacing any icon shown.
    // A failure prints one console line and leaves no icon.
    void show();
    // Removes the icon, if any.
    void hide();
    // Takes the menu off the screen if it is posted, with its grab: a window opened over a
    // posted menu would leave it standing there dead.
    void unpost_menu();

    ZideVizuveviApp& app;
    TrayActions actions;
    // Runs on the UI thread when the tray host goes while an icon is shown. The icon stays: the
    // toolkit docks it again in the next host's tray.
    std::function<void()> host_lost;
    // The tktray icon's Tk path while one is shown.
    std::optional<std::string> icon;

    // The picture when "icon.png" cannot be read: a red disc with a white dot, 64 x 64.
    static kit::Pixels drawn_icon();
    // `source` scaled to fit `width` x `height`, its proportions kept, centred on a transparent
    // ground.
    static kit::Pixels icon_picture(const kit::Pixels& source, int width, int height);
    // The size of the picture the icon shows now, in pixels.
    std::pair<int, int> picture_size() const { return picture_size_; }
    // The menu's Tk path while the icon is shown.
    std::optional<std::string> menu;

  private:
    // "icon.png" beside the program, else the drawn picture.
    static kit::Pixels load_source();
    void set_picture(int width, int height);
    // The tray gave the icon a slot of this size.
    void fit_to_slot(int width, int height);
    void open_menu(int pointer_x, int pointer_y);
    // Moves the new tooltip `top` next to the pointer, wholly on the screen.
    void place_tip(const std::string& top, int pointer_x, int pointer_y);
    void close_tip();
    // From the first show on, the tray's manager selection is watched for its host going.
    void watch_host();
    static void on_host_report(void* self, int mask);
    std::unique_ptr<platform::x11::SelectionOwnerWatch> host_watch_;
    kit::Pixels source_;
    std::pair<int, int> picture_size_{};
    std::string slot_binding_;  // our line in the icon class's <Configure> binding
    std::shared_ptr<kit::Image> image_;
    std::vector<std::string> commands_;
    std::optional<std::string> tip_;
    std::vector<void*> error_handlers_;  // Tk_ErrorHandlers while this object lives
};

}  // namespace castwick
