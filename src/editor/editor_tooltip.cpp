#include "editor/editor.h"

namespace editor {

namespace {
// Where the tip shows: right of the control's left edge and below its bottom edge, in pixels.
constexpr int kTipDx = 15;
constexpr int kTipDy = 5;
// How often an open tip looks whether the pointer still rests on its control.
constexpr int kWatchMs = 150;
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
    watch_pointer();
}

void ToolTip::watch_pointer() {
    // The leave that closes the tip never comes when the control's window was hidden, a grab
    // took the pointer's events or a window opened over the control meanwhile.
    watch_ = kit::Tk::current().after(kWatchMs, [this] {
        watch_ = 0;
        if (!tip_window) return;
        bool stays = false;
        try {
            kit::Tk& tk = kit::Tk::current();
            const std::string grab = tk.call({"grab", "current"});
            stays = widget.exists() &&
                    (grab.empty() || tk.call({"winfo", "toplevel", widget.path()}) == grab) &&
                    widget.pointer_inside();
        } catch (const kit::TclError&) {
            // The control is going.
        }
        if (stays)
            watch_pointer();
        else
            hide_tip();
    });
}

void ToolTip::hide_tip(const kit::Event*) {
    if (watch_ && kit::Tk::exists()) kit::Tk::current().after_cancel(watch_);
    watch_ = 0;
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
