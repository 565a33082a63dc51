#pragma once
// The full-screen area selector: the screen dimmed under a cross-hair, a rubber band dragged with
// the left button, Escape to cancel. A plain Tk toplevel over the whole virtual screen.
#include <functional>
#include <optional>
#include <string>

#include "capture/recorder.h"

namespace castwick {

class AreaSelector {
  public:
    // Gets the dragged area, or no value for Escape or a rectangle of 10 pixels or less in
    // width or height. Called exactly once, after the selector window is gone.
    using Callback = std::function<void(std::optional<CaptureArea>)>;

    // Builds and shows the selector and returns at once; the selection goes on in the event
    // loop. The object then owns itself: it is freed after it has called back. Throws when the
    // window cannot be built or the keyboard cannot be taken; nothing is left on the screen then
    // and the callback is not called.
    static AreaSelector* open(Callback callback);

    AreaSelector(const AreaSelector&) = delete;
    AreaSelector& operator=(const AreaSelector&) = delete;

    void _label_monitors();
    void on_button_press(int x, int y);
    void on_move_press(int x, int y);
    void on_button_release(int x, int y);
    // Destroys the window, then calls back with `area`. Only the first call counts.
    void close_selector(std::optional<CaptureArea> area);

    Callback callback;
    // Screen position of the window's top-left corner: the virtual screen's first, then the
    // window's real one.
    int offset_x = 0, offset_y = 0;
    std::string root;    // the toplevel's Tk path
    std::string canvas;  // the canvas filling it
    std::optional<int> start_x, start_y;
    std::optional<std::string> rect_id;

  private:
    explicit AreaSelector(Callback callback);
    ~AreaSelector();
    struct Impl;
    Impl* impl_ = nullptr;
};

}  // namespace castwick
