#include "kit/hover_watch.h"

namespace kit {

namespace {
// How often an open tooltip looks whether the pointer still rests on its control.
constexpr int kWatchMs = 150;
}  // namespace

bool HoverWatch::grabbed_elsewhere(const Widget& widget) {
    Tk& tk = Tk::current();
    const std::string grab = tk.call({"grab", "current"});
    if (grab.empty()) return false;
    return tk.call({"winfo", "toplevel", widget.path()}) != grab;
}

void HoverWatch::start(const Widget& widget, std::function<void()> gone) {
    stop();
    widget_ = &widget;
    gone_ = std::move(gone);
    arm();
}

void HoverWatch::stop() {
    if (timer_ && Tk::exists()) Tk::current().after_cancel(timer_);
    timer_ = 0;
}

void HoverWatch::arm() {
    timer_ = Tk::current().after(kWatchMs, [this] {
        timer_ = 0;
        bool stays = false;
        try {
            stays = widget_->exists() && !grabbed_elsewhere(*widget_) && widget_->pointer_inside();
        } catch (const TclError&) {
            // The control is going.
        }
        if (stays) {
            arm();
        } else {
            // The callback may end this watch's owner: nothing of it is touched after.
            std::function<void()> gone = std::move(gone_);
            gone();
        }
    });
}

}  // namespace kit
