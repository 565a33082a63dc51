#include "editor/editor.h"

namespace editor {

namespace {
// Where the tip shows: right of the control's left edge and below its bottom edge, in pixels.
constexpr int kTipDx = 15;
constexpr int kTipDy = 5;
}  // namespace

ToolTip::ToolTip(kit::Widget& widget_, std::string text_)
    : widget(widget_), text(std::move(text_)) {
    widget.bind("<Enter>", [this](const kit::Event& e) { show_tip(&e); });
    widget.bind("<Leave>", [this](const kit::Event& e) { hide_tip(&e); });
}

ToolTip::~ToolTip() { hide_tip(); }

void ToolTip::show_tip(const kit::Event*) {
    if (tip_window || text.empty() || !widget.exists()) return;
    kit::Tk& tk = kit::Tk::current();
    int x = widget.winfo_rootx() + kTipDx;
    int y = widget.winfo_rooty() + widget.winfo_height() + kTipDy;
    // A child of the control, so it goes with it.
    std::string top = widget.path() + ".tip";
    tk.call({"toplevel", top});
    tip_window = top;
    tk.call({"wm", "overrideredirect", top, "1"});
    tk.call({"wm", "geometry", top, "+" + std::to_string(x) + "+" + std::to_string(y)});
    tk.call({"wm", "attributes", top, "-topmost", "1"});
    tk.call({"label", top + ".l", "-text", text, "-justify", "left", "-background", "#2c3e50",
             "-foreground", "#ecf0f1", "-relief", "flat", "-borderwidth", "1", "-font",
             "Arial 9 normal", "-padx", "6", "-pady", "3"});
    tk.call({"pack", top + ".l", "-fill", "both", "-expand", "1"});
    watch_.start(widget, [this] { hide_tip(); });
}

void ToolTip::hide_tip(const kit::Event*) {
    watch_.stop();
    std::optional<std::string> top = std::move(tip_window);
    tip_window.reset();
    if (!top || !kit::Tk::exists()) return;
    try {
        kit::Tk& tk = kit::Tk::current();
        if (tk.call({"winfo", "exists", *top}) == "1") tk.call({"destroy", *top});
    } catch (const kit::TclError&) {
        // Already gone with its control.
    }
}

}  // namespace editor
