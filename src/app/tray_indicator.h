#pragma once
// The notification-area icon during a recording: show the window, pause, annotations, stop.
// Built on tktray on the UI thread; does nothing when there is no tray (castwick::HAS_TRAY).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/widgets.h"

class ZideVizuveviApp;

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

    ZideVizuveviApp& app;
    TrayActions actions;
    // The tktray icon's Tk path while one is shown.
    std::optional<std::string> icon;

    // The picture when "icon.png" cannot be read: a red disc with a white dot, 64 x 64.
    static kit::Pixels drawn_icon();
    // The menu's Tk path while the icon is shown.
    std::optional<std::string> menu;

  private:
    std::shared_ptr<kit::Image> image_;
    std::vector<std::string> commands_;
    std::optional<std::string> tip_;
    void* error_handler_ = nullptr;  // a Tk_ErrorHandler while this object lives
};

}  // namespace castwick
