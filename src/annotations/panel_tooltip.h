#pragma once
// The tool panel's hover tip: an undecorated topmost window with the text, just below the
// control, while the pointer is over it.
#include <optional>
#include <string>

#include "kit/hover_watch.h"
#include "kit/widgets.h"

namespace annotator {

class ToolTip {
  public:
    // Binds the control's <Enter> and <Leave>; the control's own hover handling stays.
    ToolTip(kit::Widget& widget, std::string text);
    ~ToolTip();
    ToolTip(const ToolTip&) = delete;
    ToolTip& operator=(const ToolTip&) = delete;

    void show_tip(const kit::Event* event = nullptr);
    void hide_tip(const kit::Event* event = nullptr);

    kit::Widget& widget;
    const std::string text;
    // The Tk path of the shown tip, a child of the control so it goes with it.
    std::optional<std::string> tip_window;

  private:
    // Closes the tip once the pointer is off its control, whatever took it.
    kit::HoverWatch watch_;
};

}  // namespace annotator
