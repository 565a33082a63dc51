#include "app/tooltip.h"

#include <set>

namespace castwick {

namespace {

std::set<ToolTip*>& live_tooltips() {
    static std::set<ToolTip*> tips;
    return tips;
}

// Offset of the tooltip from the control's left edge and below its bottom edge, in pixels.
constexpr int kOffsetX = 15;
constexpr int kOffsetY = 5;
}  // namespace

void open_tip_window(const std::string& top, int x, int y, const std::string& text) {
    kit::Tk& tk = kit::Tk::current();
    tk.call({"toplevel", top, "-borderwidth", "0", "-highlightthickness", "0"});
    tk.call({"wm", "overrideredirect", top, "1"});
    tk.call({"wm", "geometry", top, "+" + std::to_string(x) + "+" + std::to_string(y)});
    tk.call({"wm", "attributes", top, "-topmost", "1"});
    std::string label = top + ".text";
    tk.call({"label",        label,     "-text",       text,
             "-justify",     "left",    "-background", "#2c3e50",
             "-foreground",  "#ecf0f1", "-relief",     "flat",
             "-borderwidth", "1",       "-font",       "Arial 9 normal",
             "-padx",        "6",       "-pady",       "3"});
    tk.call({"pack", label, "-fill", "both", "-expand", "1"});
}

ToolTip::ToolTip(kit::Widget& widget_, std::string text_)
    : widget(widget_), text(std::move(text_)) {
    widget.bind("<Enter>", [this](const kit::Event& e) { show_tip(&e); });
    widget.bind("<Leave>", [this](const kit::Event& e) { hide_tip(&e); });
    // A press runs the control's command or opens its list: the tooltip has done its work.
    widget.bind("<ButtonPress>", [this](const kit::Event&) {
        armed_ = false;
        hide_tip();
    });
    live_tooltips().insert(this);
}

void ToolTip::hide_all() {
    // Copy: hiding touches no other tooltip, but stay safe against one going meanwhile.
    std::set<ToolTip*> tips = live_tooltips();
    for (ToolTip* tip : tips)
        if (live_tooltips().count(tip)) tip->hide_tip();
}

ToolTip::~ToolTip() {
    live_tooltips().erase(this);
    // The window normally goes with its control; close it here when the control outlives us.
    if (tip_window && kit::Tk::exists()) {
        try {
            kit::Tk& tk = kit::Tk::current();
            if (tk.call({"winfo", "exists", *tip_window}) == "1") tk.call({"destroy", *tip_window});
        } catch (const kit::TclError&) {
        }
    }
}

void ToolTip::show_tip(const kit::Event*) {
    if (text.empty() || !widget.exists() || !armed_) return;
    kit::Tk& tk = kit::Tk::current();
    if (kit::HoverWatch::grabbed_elsewhere(widget)) return;
    if (tip_window) {
        if (tk.call({"winfo", "exists", *tip_window}) == "1") return;
        tip_window.reset();
    }
    int x = widget.winfo_rootx() + kOffsetX;
    int y = widget.winfo_rooty() + widget.winfo_height() + kOffsetY;
    // A child of the control, so the window goes when the control is destroyed.
    std::string top = widget.path() + ".tooltip";
    open_tip_window(top, x, y, text);
    tip_window = top;
    watch_.start(widget, [this] { hide_tip(); });
}

void ToolTip::hide_tip(const kit::Event* event) {
    // The pointer moving between the control's own parts (a combo box's text and arrow) leaves
    // one part and enters the other: that is no leaving of the control.
    // So is the leave that a grab makes while the pointer stays where it is.
    if (event && widget.exists()) {
        kit::Tk& tk = kit::Tk::current();
        std::string under = tk.call({"winfo", "containing", "-displayof", widget.path(),
                                     std::to_string(event->x_root), std::to_string(event->y_root)});
        const std::string& own = widget.path();
        bool inside = under == own || under.rfind(own + ".", 0) == 0;
        bool on_tip = tip_window && under.rfind(*tip_window, 0) == 0;
        if (inside && !on_tip) return;
        armed_ = true;
    }
    watch_.stop();
    std::optional<std::string> top = std::move(tip_window);
    tip_window.reset();
    if (!top) return;
    try {
        kit::Tk& tk = kit::Tk::current();
        if (tk.call({"winfo", "exists", *top}) == "1") tk.call({"destroy", *top});
    } catch (const kit::TclError&) {
        // Gone with its control.
    }
}

}  // namespace castwick
