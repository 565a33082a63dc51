#pragma once
// Whether the pointer still rests on a control, looked at now and then while a tooltip is open.
#include <functional>

#include "kit/tk.h"
#include "kit/widgets.h"

namespace kit {

// Tk sends no <Leave> when the control's window is hidden, a grab takes the pointer's events or a
// window opens over the control; so an open tooltip asks itself.
class HoverWatch {
  public:
    HoverWatch() = default;
    ~HoverWatch() { stop(); }
    HoverWatch(const HoverWatch&) = delete;
    HoverWatch& operator=(const HoverWatch&) = delete;

    // Calls `gone` once, when `widget` no longer exists, a window outside its own holds the grab,
    // or the pointer is off it. `widget` outlives the watch.
    void start(const Widget& widget, std::function<void()> gone);
    void stop();

    // True while a window other than `widget`'s own holds the application's grab (a message box,
    // a dialog, a drop-down list, the progress window): hovering under it shows nothing.
    static bool grabbed_elsewhere(const Widget& widget);

  private:
    void arm();
    const Widget* widget_ = nullptr;
    std::function<void()> gone_;
    TimerId timer_ = 0;
};

}  // namespace kit
