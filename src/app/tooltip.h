#pragma once
// A hover tooltip for a control of the main window: an undecorated topmost window with the text,
// shown while the pointer is over the control.
#include <optional>
#include <string>

#include "kit/hover_watch.h"
#include "kit/widgets.h"

namespace castwick {

// Opens the tooltip window `top` (a new Tk toplevel path) with `text` at screen position x, y.
void open_tip_window(const std::string& top, int x, int y, const std::string& text);

class ToolTip {
  public:
    // Binds the control's <Enter> and <Leave>; the control's own hover handling stays.
    ToolTip(kit::Widget& widget, std::string text);
    ~ToolTip();
    ToolTip(const ToolTip&) = delete;
    ToolTip& operator=(const ToolTip&) = delete;

    void show_tip(const kit::Event* event = nullptr);
    void hide_tip(const kit::Event* event = nullptr);
    // Closes every open tooltip: a box, dialog, list or window is about to open over them.
    static void hide_all();

    kit::Widget& widget;
    // Fixed when the tooltip is made, in the language of that moment.
    const std::string text;
    // The Tk path of the open tooltip window.
    std::optional<std::string> tip_window;

  private:
    // Closes the tip once the pointer is off its control, whatever took it.
    kit::HoverWatch watch_;
    // False from a press on the control until the pointer has left it: the tooltip of a
    // control just used stays away.
    bool armed_ = true;
};

}  // namespace castwick
