#include <X11/Xlib.h>
#include <tk.h>

#include <algorithm>

#include "kit/kit_internal.h"

namespace kit {

using namespace detail;

namespace {
// Space around each entry of the drop-down list, in kit units.
constexpr double kRowPad = 5;
constexpr double kListPadX = 10;
// How often an open list checks that its box is still shown where it was: the list must not
// stay behind on the screen when its window hides or moves.
constexpr int kWatchMs = 200;

// The window Tk puts around the toplevel `path` (its X parent), or 0.
::Window wrapper_of(Tcl_Interp* interp, const std::string& path) {
    Tk_Window tkwin = Tk_NameToWindow(interp, path.c_str(), Tk_MainWindow(interp));
    if (!tkwin) {
        Tcl_ResetResult(interp);
        return 0;
    }
    Tk_MakeWindowExist(tkwin);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(Tk_Display(tkwin), Tk_WindowId(tkwin), &root, &parent, &children, &count))
        return 0;
    if (children) XFree(children);
    return parent == root ? 0 : parent;
}

int ignore_x_error(ClientData, XErrorEvent*) { return 0; }

// Runs fn with the X errors of its requests ignored: the window may have gone meanwhile.
template <class F>
void quietly(Display* dpy, F&& fn) {
    Tk_ErrorHandler handler = Tk_CreateErrorHandler(dpy, -1, -1, -1, ignore_x_error, nullptr);
    fn();
    XSync(dpy, False);
    Tk_DeleteErrorHandler(handler);
}

}  // namespace

ComboBox::ComboBox(Widget& parent, const ComboBoxOptions& options)
    : Widget(&parent, "KitComboBox", true) {
    o_ = {.values = std::vector<std::string>(),
          .width = 140,
          .height = 28,
          .corner_radius = 6,
          .border_width = 2,
          .fg_color = look::entry_fg,
          .border_color = look::combo_button,
          .button_color = look::combo_button,
          .button_hover_color = look::combo_button_hover,
          .text_color = look::entry_text,
          .text_color_disabled = look::disabled_text,
          .dropdown_fg_color = look::frame_fg,
          .dropdown_hover_color = look::frame_border,
          .dropdown_text_color = look::entry_text,
          .font = Font(),
          .dropdown_font = Font(),
          .state = State::Normal,
          .command = std::function<void(const std::string&)>()};
    entry_path_ = path_ + ".e";
    create_text_entry(entry_path_);
    add_part(entry_path_);
    repaint_on_resize([this] { paint(); });
    track_hover(hovered_, [this] { paint(); });
    bind_internal("<ButtonPress-1>", [this](const Event& e) {
        State s = *o_.state;
        if (s == State::Disabled) return;
        // An editable box opens from its arrow; a read-only one from anywhere.
        if (s == State::Normal && e.widget == entry_path_) return;
        if (dropdown_open())
            close_dropdown();
        else
            open_dropdown();
    });
    configure(options);
    if (options.values && !options.values->empty()) set(options.values->front());
}

ComboBox::~ComboBox() {
    hovered_ = false;  // nothing to repaint on the way out
    close_dropdown();
}

void ComboBox::on_destroyed() { close_dropdown(); }

void ComboBox::configure(const ComboBoxOptions& o) {
    using O = ComboBoxOptions;
    take_set(o_, o, &O::values, &O::width, &O::height, &O::corner_radius, &O::border_width,
             &O::fg_color, &O::border_color, &O::button_color, &O::button_hover_color,
             &O::text_color, &O::text_color_disabled, &O::dropdown_fg_color,
             &O::dropdown_hover_color, &O::dropdown_text_color, &O::font, &O::dropdown_font,
             &O::state, &O::command);
    if (o.values && dropdown_open()) close_dropdown();
    if (o.state && *o_.state == State::Disabled) close_dropdown();
    layout();
    apply_state();
    paint();
}

ComboBoxOptions ComboBox::options() const { return o_; }

void ComboBox::layout() {
    if (!exists()) return;
    int h = scaled(*o_.height);
    int inset = text_entry_inset(*o_.border_width, *o_.corner_radius);
    call({entry_path_, "configure", "-font", o_.font->tk_spec()});
    // The arrow button is a square at the right end.
    call({"place", entry_path_, "-x", std::to_string(inset), "-rely", "0.5", "-anchor", "w",
          "-relwidth", "1", "-width", std::to_string(-inset - h - scaled(2))});
    set_outer_size(scaled(*o_.width), h);
}

void ComboBox::apply_state() {
    if (!exists()) return;
    State s = *o_.state;
    call({entry_path_, "configure", "-state", tk_entry_state(s)});
    set_cursor(s == State::Disabled ? "" : "hand2");
    if (s == State::Normal) call({entry_path_, "configure", "-cursor", "xterm"});
}

void ComboBox::paint() {
    if (!exists()) return;
    auto [w, h] = face_size();
    std::string behind = parent_background();
    bool disabled = *o_.state == State::Disabled;
    std::string fill = resolve(*o_.fg_color, look::entry_fg, behind);
    std::string button = resolve(hovered_ && !disabled ? *o_.button_hover_color : *o_.button_color,
                                 look::combo_button, behind);
    double r = scaled(*o_.corner_radius);
    Painter p(w, h, behind);
    p.bordered_rect(0, 0, w, h, r, scaled(*o_.border_width), fill,
                    resolve(*o_.border_color, look::combo_button, behind));
    // The arrow button: rounded on the right, square where it meets the text.
    int bx = w - h;
    p.round_rect(bx, 0, h, h, r, button);
    p.round_rect(bx, 0, std::min<double>(r + 1, h), h, 0, button);
    std::string text = resolve(disabled ? *o_.text_color_disabled : *o_.text_color,
                               look::entry_text, look::entry_text.current());
    p.chevron(bx + h / 2.0, h / 2.0, h * 0.32, std::max(1.5, h * 0.07), text);
    show_face(p);
    call({entry_path_, "configure", "-background", fill, "-readonlybackground", fill,
          "-disabledbackground", fill, "-foreground", text, "-disabledforeground", text,
          "-insertbackground", text});
}

void ComboBox::set(const std::string& value) {
    if (!exists()) return;
    call({entry_path_, "configure", "-state", "normal"});
    call({entry_path_, "delete", "0", "end"});
    call({entry_path_, "insert", "0", value});
    apply_state();
}

std::string ComboBox::get() const {
    if (!exists()) return "";
    return call({entry_path_, "get"});
}

void ComboBox::choose(std::string value) {
    close_dropdown();
    set(value);
    // A copy: the command may destroy this box (its owner frees it later).
    auto cmd = *o_.command;
    if (cmd) cmd(value);
}

// Commands of the open list; they go when it closes.
std::string ComboBox::list_command(CommandFn fn) {
    std::string name = tk().create_command("::kit::dd#", std::move(fn));
    dropdown_commands_.push_back(name);
    return name;
}

void ComboBox::open_dropdown() {
    if (!exists() || dropdown_open() || *o_.state == State::Disabled) return;
    Window* win = window();
    std::string top = win ? win->path() : ".";
    dropdown_ = child_path(top);
    call({"toplevel", dropdown_, "-borderwidth", "0", "-highlightthickness", "0"});
    call({"wm", "withdraw", dropdown_});
    call({"wm", "overrideredirect", dropdown_, "1"});
    call({"wm", "attributes", dropdown_, "-topmost", "1"});
    dropdown_canvas_ = dropdown_ + ".c";
    call({"canvas", dropdown_canvas_, "-borderwidth", "0", "-highlightthickness", "0"});
    call({"pack", dropdown_canvas_, "-fill", "both", "-expand", "1"});

    const Font& f = *o_.dropdown_font;
    dropdown_row_ = line_height(f) + 2 * scaled(kRowPad);
    int widest = 0;
    for (const std::string& v : *o_.values) widest = std::max(widest, text_width(f, v));
    int w = std::max(winfo_width(), widest + 2 * scaled(kListPadX));
    int n = static_cast<int>(o_.values->size());
    int h = std::max(1, n) * dropdown_row_ + 2 * scaled(3);
    int x = winfo_rootx();
    int y = winfo_rooty() + winfo_height() + scaled(2);
    int screen_h = std::stoi(call({"winfo", "screenheight", path_}));
    if (y + h > screen_h) y = std::max(0, winfo_rooty() - h - scaled(2));
    call(
        {dropdown_canvas_, "configure", "-width", std::to_string(w), "-height", std::to_string(h)});
    call({"wm", "geometry", dropdown_,
          std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" +
              std::to_string(y)});
    dropdown_hover_ = -1;
    paint_dropdown();

    // The entry at a height in the list, or -1.
    auto row_at = [this](int y) {
        int row = (y - scaled(3)) / std::max(1, dropdown_row_);
        return y < scaled(3) || row >= static_cast<int>(o_.values->size()) ? -1 : row;
    };
    // Where an event falls in the list's own coordinates; nothing outside the list.
    auto in_list = [this](const Event& e) -> std::optional<std::pair<int, int>> {
        int lx = e.x_root - std::stoi(call({"winfo", "rootx", dropdown_}));
        int ly = e.y_root - std::stoi(call({"winfo", "rooty", dropdown_}));
        int dw = std::stoi(call({"winfo", "width", dropdown_}));
        int dh = std::stoi(call({"winfo", "height", dropdown_}));
        if (lx < 0 || ly < 0 || lx >= dw || ly >= dh) return std::nullopt;
        return std::make_pair(lx, ly);
    };
    std::string motion = list_command([this, row_at](const Args& a) {
        int row = row_at(parse_event(a).y);
        if (row != dropdown_hover_) {
            dropdown_hover_ = row;
            paint_dropdown();
        }
        return std::string();
    });
    std::string release = list_command([this, row_at, in_list](const Args& a) {
        auto at = in_list(parse_event(a));
        if (!at) return std::string();
        int row = row_at(at->second);
        if (row >= 0) choose((*o_.values)[static_cast<size_t>(row)]);
        return std::string();
    });
    std::string press = list_command([this, in_list](const Args& a) {
        // With the grab, presses anywhere in the application land here; outside the list
        // they close it.
        if (!in_list(parse_event(a))) close_dropdown();
        return std::string();
    });
    std::string escape = list_command([this](const Args&) {
        close_dropdown();
        return std::string();
    });
    std::string fields = std::string(" ") + event_fields();
    call({"bind", dropdown_canvas_, "<Motion>", motion + fields});
    call({"bind", dropdown_canvas_, "<ButtonRelease-1>", release + fields});
    call({"bind", dropdown_, "<ButtonPress>", press + fields});
    call({"bind", dropdown_, "<Escape>", escape});
    call({"wm", "deiconify", dropdown_});
    call({"raise", dropdown_});
    dropdown_anchor_ = {winfo_rootx(), winfo_rooty()};
    dropdown_watch_ = tk().after(kWatchMs, [this] { watch_dropdown(); });
    previous_grab_ = call({"grab", "current"});
    try {
        call({"update", "idletasks"});
        call({"grab", "set", dropdown_});
        call({"focus", dropdown_});
    } catch (const TclError&) {
        // No grab (the window is not viewable yet): the list still works by clicks.
    }
    take_keyboard();
}

void ComboBox::take_keyboard() {
    // Tk never moves the X focus to an override-redirect toplevel, and no window manager gives it
    // one: Escape would go wherever the keyboard was, or with no window manager to the window
    // under the pointer. Tk takes the focus as its own once it arrives on the wrapper.
    Tcl_Interp* interp = tk().interp();
    ::Window wrapper = wrapper_of(interp, dropdown_);
    if (!wrapper) return;
    Display* dpy = Tk_Display(Tk_MainWindow(interp));
    ::Window before = 0;
    XGetInputFocus(dpy, &before, &previous_revert_);
    previous_focus_ = before;
    keyboard_taken_ = true;
    quietly(dpy, [&] { XSetInputFocus(dpy, wrapper, RevertToParent, CurrentTime); });
}

void ComboBox::give_keyboard_back(const std::string& list) {
    if (!keyboard_taken_) return;
    keyboard_taken_ = false;
    const ::Window before = previous_focus_;
    Tcl_Interp* interp = tk().interp();
    ::Window wrapper = wrapper_of(interp, list);
    Display* dpy = Tk_Display(Tk_MainWindow(interp));
    ::Window now = 0;
    int revert = 0;
    XGetInputFocus(dpy, &now, &revert);
    // Only a keyboard the list still holds: the user may have taken it elsewhere since. It moves
    // before the list goes, so that no window manager picks a window of its own choice.
    if (!wrapper || now != wrapper) return;
    quietly(dpy, [&] { XSetInputFocus(dpy, before, previous_revert_, CurrentTime); });
}

void ComboBox::paint_dropdown() {
    if (dropdown_.empty()) return;
    int w = std::stoi(call({dropdown_canvas_, "cget", "-width"}));
    int h = std::stoi(call({dropdown_canvas_, "cget", "-height"}));
    std::string bg = resolve(*o_.dropdown_fg_color, look::frame_fg, look::frame_fg.current());
    Painter p(w, h, bg);
    p.bordered_rect(0, 0, w, h, 0, 1, bg, look::frame_border.current());
    if (dropdown_hover_ >= 0)
        p.round_rect(scaled(3), scaled(3) + dropdown_hover_ * dropdown_row_, w - 2 * scaled(3),
                     dropdown_row_, scaled(4),
                     resolve(*o_.dropdown_hover_color, look::frame_border, bg));
    std::string photo = dropdown_ + "_face";
    std::string existing = call({dropdown_canvas_, "find", "withtag", "face"});
    if (existing.empty()) {
        call({"image", "create", "photo", photo});
        p.to_photo(photo);
        call({dropdown_canvas_, "create", "image", "0", "0", "-anchor", "nw", "-image", photo,
              "-tags", "face"});
        std::string color =
            resolve(*o_.dropdown_text_color, look::entry_text, look::entry_text.current());
        int y = scaled(3) + dropdown_row_ / 2;
        for (const std::string& v : *o_.values) {
            call({dropdown_canvas_, "create", "text", std::to_string(scaled(kListPadX)),
                  std::to_string(y), "-anchor", "w", "-text", v, "-font",
                  o_.dropdown_font->tk_spec(), "-fill", color, "-tags", "item"});
            y += dropdown_row_;
        }
    } else {
        p.to_photo(photo);
    }
}

void ComboBox::watch_dropdown() {
    dropdown_watch_ = 0;
    if (!dropdown_open()) return;
    bool shown = exists() && call({"winfo", "viewable", path_}) == "1";
    if (!shown || std::make_pair(winfo_rootx(), winfo_rooty()) != dropdown_anchor_) {
        close_dropdown();
        return;
    }
    dropdown_watch_ = tk().after(kWatchMs, [this] { watch_dropdown(); });
}

void ComboBox::close_dropdown() {
    if (dropdown_watch_ && Tk::exists()) Tk::current().after_cancel(dropdown_watch_);
    dropdown_watch_ = 0;
    if (dropdown_.empty() || !Tk::exists()) {
        dropdown_.clear();
        return;
    }
    std::string dd = dropdown_;
    dropdown_.clear();
    give_keyboard_back(dd);
    try {
        call({"grab", "release", dd});
        call({"destroy", dd});
        call({"image", "delete", dd + "_face"});
        if (!previous_grab_.empty() && call({"winfo", "exists", previous_grab_}) == "1")
            call({"grab", "set", previous_grab_});
    } catch (const TclError&) {
        // The list went with its window.
    }
    previous_grab_.clear();
    for (const std::string& c : dropdown_commands_) tk().delete_command(c);
    dropdown_commands_.clear();
}

void ComboBox::redraw() {
    paint();
    if (dropdown_open()) close_dropdown();
}

}  // namespace kit
