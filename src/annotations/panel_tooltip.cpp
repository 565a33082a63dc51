/*
 * Shows and removes the hover tip through direct Tk commands: <Enter> builds an override-redirect
 * toplevel under the control's path holding a packed label, and <Leave> or the hover watch
 * destroys it. tip_window holds that path while the tip is up, so showing again does nothing and
 * hiding runs its work once per tip.
 */
#include "annotations/panel_tooltip.h"

namespace annotator {

namespace {
// The tip's place: right of the control's left edge, below its bottom edge, in pixels.
constexpr int kOffsetX = 10;
constexpr int kOffsetY = 4;

bool tk_window_exists(kit::Tk& tk, const std::string& path) {
    // Tk answers "1" or "0" as text.
    return tk.call({"winfo", "exists", path}) == "1";
}
}  // namespace

ToolTip::ToolTip(kit::Widget& widget_, std::string text_)
    : widget(widget_), text(std::move(text_)), tip_window() {
    widget.bind("<Enter>", [this](const kit::Event& e) { show_tip(&e); });
    widget.bind("<Leave>", [this](const kit::Event& e) { hide_tip(&e); });
}

ToolTip::~ToolTip() { hide_tip(); }

void ToolTip::show_tip(const kit::Event*) {
    if (text.empty() || !widget.exists()) return;
    kit::Tk& tk = kit::Tk::current();
    if (tip_window) {
        // A second toplevel under the same path would fail in Tk, so a tip that still exists is
        // kept.
        if (tk_window_exists(tk, *tip_window)) return;
        tip_window.reset();  // went with a destroyed control
    }
    // Example: a control at root (200, 300) and 24 high puts the tip at (210, 328).
    int x = widget.winfo_rootx() + kOffsetX;
    int y = widget.winfo_rooty() + widget.winfo_height() + kOffsetY;
    std::string top = widget.path() + ".annotation_tip";
    tk.call({"toplevel", top});
    tip_window = top;
    tk.call({"wm", "overrideredirect", top, "1"});
    tk.call({"wm", "geometry", top, "+" + std::to_string(x) + "+" + std::to_string(y)});
    tk.call({"wm", "attributes", top, "-topmost", "1"});
    std::string label = top + ".text";
    tk.call({"label", label, "-text", text, "-background", "#2c3e50", "-foreground", "#ecf0f1",
             "-font", "Arial 9", "-padx", "6", "-pady", "3"});
    tk.call({"pack", label, "-fill", "both", "-expand", "1"});
    // Override-redirect windows are stacked by hand: above the panel it belongs to.
    try {
        tk.call({"raise", top});
    } catch (const kit::TclError&) {
    }
    // Started once the tip exists; hide_tip stops it again.
    watch_.start(widget, [this] { hide_tip(); });
}

void ToolTip::hide_tip(const kit::Event*) {
    watch_.stop();
    // The path is taken out first, so a repeated or nested call finds nothing to destroy.
    std::optional<std::string> top = std::move(tip_window);
    tip_window.reset();
    // Without a Tk interpreter there is nothing to call into.
    if (!top || !kit::Tk::exists()) return;
    try {
        kit::Tk& tk = kit::Tk::current();
        if (tk_window_exists(tk, *top)) tk.call({"destroy", *top});
    } catch (const kit::TclError&) {
        // Gone with its control.
    }
}

}  // namespace annotator
