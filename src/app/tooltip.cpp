#include "app/tooltip.h"

#include <set>

namespace castwick {

namespace {

std::set<ToolTip*>& live_tooltips() {
    static std::set<ToolTip*> tips;
    return tips;
}

// True while a window other than `widget`'s own holds the application's grab (a message box, a
// dialog, a drop-down list, the progress window): hovering under it shows nothing.
bool grabbed_elsewhere(const kit::Widget& widget) {
    kit::Tk& tk = kit::Tk::current();
    std::string grab = tk.call({"grab", "current"});
    if (grab.empty()) return false;
    return tk.call({"winfo", "toplevel", widget.path()}) != grab;
}
// Offset of the tooltip from the control's left edge and below its bottom edge, in pixels.
constexpr int kOffsetX = 15;
constexpr int kOffsetY = 5;
// How often an open tooltip looks whether the pointer still rests on its control.
constexpr int kWatchMs = 150;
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
    if (watch_ && kit::Tk::exists()) kit::Tk::current().after_cancel(watch_);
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
    if (grabbed_elsewhere(widget)) return;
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
    watch_pointer();
}

void ToolTip::watch_pointer() {
    // The leave that closes the tooltip never comes when the control's window was hidden, a grab
    // took the pointer's events or a window opened over the control meanwhile.
    watch_ = kit::Tk::current().after(kWatchMs, [this] {
        watch_ = 0;
        if (!tip_window) return;
        bool stays = false;
        try {
            stays = widget.exists() && !grabbed_elsewhere(widget) && widget.pointer_inside();
        } catch (const kit::TclError&) {
            // The control is going.
        }
        if (stays)
            watch_pointer();
        else
            hide_tip();
    });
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
    if (watch_) {
        kit::Tk::current().after_cancel(watch_);
        watch_ = 0;
    }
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
