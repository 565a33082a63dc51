// A container whose content scrolls when it is given less height than the content asks for.
#include <algorithm>

#include "kit/kit_internal.h"

namespace kit {

using namespace detail;

namespace {

// Kit units: the scrollbar's width, the gap between it and the content, and one wheel step.
constexpr double kBarWidth = 10;
constexpr double kBarGap = 6;
constexpr double kWheelStep = 24;

// The lines of a binding script that are not `own`.
std::string without_line(const std::string& script, const std::string& own) {
    std::string kept;
    size_t start = 0;
    while (start <= script.size()) {
        size_t end = script.find('\n', start);
        std::string line = script.substr(start, end == std::string::npos ? end : end - start);
        if (!line.empty() && line != own) kept += (kept.empty() ? "" : "\n") + line;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return kept;
}

const char* const kWheelSequences[] = {"<Button-4>", "<Button-5>", "<MouseWheel>"};

}  // namespace

ScrollFrame::ScrollFrame(Widget& parent, const ScrollFrameOptions& options)
    : Widget(&parent, "KitScrollFrame", false) {
    o_ = {.fg_color = Color("transparent")};
    take_set(o_, options, &ScrollFrameOptions::fg_color);
    view_ = path_ + ".view";
    call({"canvas", view_, "-borderwidth", "0", "-highlightthickness", "0", "-width", "0",
          "-height", "0", "-yscrollincrement", std::to_string(std::max(1, scaled(kWheelStep)))});
    // The scrollbar's column stays when the bar is hidden: showing it must not narrow the
    // content, which would rewrap its text and change the height that decided to show it.
    gutter_ = path_ + ".gutter";
    call({"frame", gutter_, "-borderwidth", "0", "-highlightthickness", "0", "-width",
          std::to_string(scaled(kBarWidth + kBarGap)), "-height", "1"});
    call({"pack", "propagate", gutter_, "0"});
    bar_ = gutter_ + ".bar";
    call({"scrollbar", bar_, "-orient", "vertical", "-command", view_ + " yview", "-borderwidth",
          "0", "-elementborderwidth", "0", "-highlightthickness", "0", "-relief", "flat", "-width",
          std::to_string(scaled(kBarWidth)), "-jump", "0"});
    call({view_, "configure", "-yscrollcommand", bar_ + " set"});
    call({"pack", gutter_, "-side", "right", "-fill", "y"});
    call({"pack", view_, "-side", "left", "-fill", "both", "-expand", "1"});

    content_ = std::make_unique<Frame>(*this, FrameOptions{.fg_color = Color("transparent")});
    call({view_, "create", "window", "0", "0", "-anchor", "nw", "-window", content_->path(),
          "-tags", "content"});

    std::string fit_cmd = own_command([this](const Args&) {
        fit();
        return std::string();
    });
    call({"bind", view_, "<Configure>", "+" + fit_cmd});
    call({"bind", content_->path(), "<Configure>", "+" + fit_cmd});

    // The wheel turns over whatever part of the content is under the pointer: every widget
    // carries its toplevel's bind tag, so the binding sits there and keeps to this frame.
    toplevel_ = call({"winfo", "toplevel", path_});
    wheel_cmd_ = own_command([this](const Args& a) {
        on_wheel(a);
        return std::string();
    });
    for (const char* seq : kWheelSequences)
        call({"bind", toplevel_, seq, "+" + wheel_cmd_ + " %W %b %D"});
    redraw();
}

ScrollFrame::~ScrollFrame() {
    if (!Tk::exists()) return;
    try {
        if (call({"winfo", "exists", toplevel_}) == "1")
            for (const char* seq : kWheelSequences)
                call({"bind", toplevel_, seq,
                      without_line(call({"bind", toplevel_, seq}), wheel_cmd_ + " %W %b %D")});
    } catch (const TclError&) {
        // The window went first, and its bindings with it.
    }
    content_.reset();
}

void ScrollFrame::on_wheel(const Args& a) {
    if (a.size() < 3 || !exists()) return;
    const std::string& w = a[0];
    if (w != path_ && w.rfind(path_ + ".", 0) != 0) return;
    int steps = 0;
    if (a[1] == "4") steps = -1;
    if (a[1] == "5") steps = 1;
    if (steps == 0) {
        int delta = std::stoi(a[2]);
        steps = delta > 0 ? -1 : delta < 0 ? 1 : 0;
    }
    scroll(steps);
}

void ScrollFrame::scroll(int units) {
    if (!scrolling_ || units == 0) return;
    call({view_, "yview", "scroll", std::to_string(units), "units"});
}

double ScrollFrame::top_fraction() const {
    Args view = tk().call_list({view_, "yview"});
    return view.empty() ? 0.0 : std::stod(view[0]);
}

void ScrollFrame::fit() {
    if (!exists() || !content_ || !content_->exists()) return;
    int req_w = content_->winfo_reqwidth();
    int req_h = content_->winfo_reqheight();
    int view_w = std::stoi(call({"winfo", "width", view_}));
    int view_h = std::stoi(call({"winfo", "height", view_}));
    // Asks for the content's whole size, so the frame is as tall as its content when there is
    // room; only configure on a change, or every Configure would come back here.
    if (req_w != fitted_w_ || req_h != fitted_h_) {
        fitted_w_ = req_w;
        fitted_h_ = req_h;
        call({view_, "configure", "-width", std::to_string(req_w), "-height",
              std::to_string(req_h)});
    }
    bool mapped = call({"winfo", "ismapped", view_}) == "1" && view_w > 1 && view_h > 1;
    if (mapped) call({view_, "itemconfigure", "content", "-width", std::to_string(view_w)});
    call({view_, "configure", "-scrollregion",
          tk().call({"list", "0", "0", std::to_string(std::max(view_w, req_w)),
                     std::to_string(req_h)})});
    bool need = mapped && req_h > view_h;
    if (need != scrolling_) {
        scrolling_ = need;
        if (need) {
            call({"pack", bar_, "-side", "right", "-fill", "y"});
        } else {
            call({"pack", "forget", bar_});
            call({view_, "yview", "moveto", "0"});
        }
    }
}

std::string ScrollFrame::background() const {
    return resolve(*o_.fg_color, Color("transparent"), parent_background());
}

void ScrollFrame::redraw() {
    if (!exists()) return;
    std::string bg = background();
    call({path_, "configure", "-background", bg});
    call({view_, "configure", "-background", bg});
    call({gutter_, "configure", "-background", bg});
    call({bar_, "configure", "-troughcolor", bg, "-background", look::combo_button.current(),
          "-activebackground", look::combo_button_hover.current()});
}

}  // namespace kit
