// The widget base (paths, parts, bindings, geometry managers, lifetime) and the windows.
#include <X11/Xlib.h>
#include <tk.h>

#include <algorithm>
#include <cmath>
#include <regex>

#include "kit/kit_internal.h"

namespace kit {

using detail::ensure_started;

namespace {

// Builds the before/after pair as a Tcl list with Tcl's own `list` command, so each scaled amount
// stays one word and pack and grid read it as separate padding for the two sides.
std::string pad_list(const Pad& p) {
    return Tk::current().call(
        {"list", std::to_string(scaled(p.before)), std::to_string(scaled(p.after))});
}

// "%.6g" keeps at most six significant digits and drops trailing zeros: 0.5 gives "0.5", 1.0 gives
// "1", 0.333333333 gives "0.333333". It is used for fractions such as relative place values and
// alpha, which are not scaled.
std::string real(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

}  // namespace

// Makes a frame of Tk class `kind` painted in the parent's background. With a canvas, the canvas
// fills the frame and becomes its first part. A widget with no parent goes under ".".
Widget::Widget(Widget* parent, const std::string& kind, bool with_canvas) : parent_(parent) {
    ensure_started();
    std::string parent_path = parent ? parent->path() : ".";
    path_ = detail::child_path(parent_path);
    tag_ = detail::unique_name("kit_tag");
    std::string behind = parent_background();
    call({"frame", path_, "-class", kind, "-borderwidth", "0", "-highlightthickness", "0",
          "-background", behind});
    if (with_canvas) {
        canvas_ = path_ + ".c";
        // The zero requested size keeps the canvas from driving the frame's geometry. Placing it
        // with relwidth and relheight 1 makes it follow whatever size the frame gets.
        call({"canvas", canvas_, "-borderwidth", "0", "-highlightthickness", "0", "-background",
              behind, "-width", "0", "-height", "0"});
        call({"place", canvas_, "-x", "0", "-y", "0", "-relwidth", "1", "-relheight", "1"});
        parts_.push_back(canvas_);
    }
    if (parent) parent->children_.push_back(this);
    // This runs after parts_ holds the canvas so that the canvas gets the shared tag here. Parts
    // added later are tagged by add_part.
    track_destroy();
    detail::register_widget(this);
}

// Adopts a Tk window that already exists at `path`; the int only selects this overload. The path
// itself is the only part, so bindings land on it directly.
Widget::Widget(Widget* parent, const std::string& path, int) : path_(path), parent_(parent) {
    ensure_started();
    tag_ = detail::unique_name("kit_tag");
    parts_.push_back(path_);
    if (parent) parent->children_.push_back(this);
    track_destroy();
    detail::register_widget(this);
}

namespace {
// Puts a bindtag first in a widget's list.
void prepend_bindtag(const std::string& path, const std::string& tag) {
    // Removes any earlier copy of `tag` before putting it in front, so repeated calls never
    // duplicate it. For example, {.f Frame . all} with kit_tag3 becomes {kit_tag3 .f Frame . all}.
    Tk& t = Tk::current();
    Args words = {"list", tag};
    for (const std::string& old : t.call_list({"bindtags", path}))
        if (old != tag) words.push_back(old);
    t.call({"bindtags", path, t.call(words)});
}
}  // namespace

void Widget::track_destroy() {
    // The outer widget gets a tag of its own so that only its own end reaches this handler.
    std::string dtag = tag_ + "d";
    prepend_bindtag(path_, dtag);
    // The %W check and the alive_ flag let on_destroyed run at most once. That holds whether the
    // end came from destroy(), from a parent's Tk destroy or from outside.
    std::string cmd = own_command([this](const Args& a) {
        if (!a.empty() && a[0] == path_ && alive_) {
            alive_ = false;
            on_destroyed();
        }
        return std::string();
    });
    call({"bind", dtag, "<Destroy>", cmd + " %W"});
    // Each part gets tag_ so that handlers made by bind_internal on that tag see events from every
    // part.
    for (const std::string& p : parts_) prepend_bindtag(p, tag_);
}

// Detaches children and siblings first, so no other object keeps a pointer to this one. With no
// interpreter left, no Tcl call is made. The hover timer is cancelled because its callback
// captures `this`.
Widget::~Widget() {
    detail::unregister_widget(this);
    for (Widget* c : children_) c->parent_ = nullptr;
    if (parent_) {
        auto& sib = parent_->children_;
        sib.erase(std::remove(sib.begin(), sib.end(), this), sib.end());
    }
    if (!Tk::exists()) return;
    Tk& t = Tk::current();
    if (hover_watch_) t.after_cancel(hover_watch_);
    if (alive_ && owns_path_) {
        // Clearing alive_ before `destroy` makes the <Destroy> handler skip on_destroyed while the
        // object is being torn down.
        alive_ = false;
        try {
            t.call({"destroy", path_});
        } catch (const TclError&) {
            // Already gone with its window.
        }
    }
    // Commands go after the window is destroyed: the <Destroy> binding still calls one of them
    // during `destroy`, and without it the binding would raise a background error.
    for (const std::string& c : commands_) t.delete_command(c);
    if (!face_photo_.empty()) {
        try {
            t.call({"image", "delete", face_photo_});
        } catch (const TclError&) {
        }
    }
}

// Only the first call creates the photo and a canvas image item at 0,0 tagged "face", lowered
// beneath other items. Later calls only repaint the photo, which the item already shows. The
// background is refreshed on every call so a colour change reaches both the frame and the canvas.
void Widget::show_face(const detail::Painter& painter) {
    if (!alive_ || canvas_.empty()) return;
    bool fresh = face_photo_.empty();
    if (fresh) {
        face_photo_ = detail::unique_name("::kit::face");
        call({"image", "create", "photo", face_photo_});
    }
    painter.to_photo(face_photo_);
    if (fresh) {
        call({canvas_, "create", "image", "0", "0", "-anchor", "nw", "-image", face_photo_, "-tags",
              "face"});
        call({canvas_, "lower", "face"});
    }
    std::string behind = parent_background();
    call({canvas_, "configure", "-background", behind});
    call({path_, "configure", "-background", behind});
}

// Before the canvas is laid out, winfo reports 1×1, so the frame's configured size is used
// instead. For example, an unmapped widget configured as 120×30 gives {120, 30}. The result is
// never below 1.
std::pair<int, int> Widget::face_size() const {
    int w = 0, h = 0;
    if (!canvas_.empty()) {
        w = std::stoi(call({"winfo", "width", canvas_}));
        h = std::stoi(call({"winfo", "height", canvas_}));
    }
    if (w <= 1 || h <= 1) {
        w = std::stoi(call({path_, "cget", "-width"}));
        h = std::stoi(call({path_, "cget", "-height"}));
    }
    return {std::max(w, 1), std::max(h, 1)};
}

// The trailing "#" gets a unique suffix. The name is recorded so the destructor deletes the
// command.
std::string Widget::own_command(CommandFn fn) {
    std::string name = tk().create_command("::kit::w#", std::move(fn));
    commands_.push_back(name);
    return name;
}

void Widget::add_part(const std::string& tk_path) {
    parts_.push_back(tk_path);
    prepend_bindtag(tk_path, tag_);
}

// The "+" appends to the tag's script, so several internal handlers for one sequence coexist. They
// are not recorded in user_bindings_, so unbind leaves them alone.
void Widget::bind_internal(const std::string& sequence, EventHandler handler) {
    std::string cmd = own_command([h = std::move(handler)](const Args& a) {
        h(detail::parse_event(a));
        return std::string();
    });
    call({"bind", tag_, sequence, "+" + cmd + " " + detail::event_fields()});
}

// One command serves all parts and is bound on each part's own path. A pair is recorded per part;
// the duplicates only repeat the same match in unbind.
void Widget::bind(const std::string& sequence, EventHandler handler) {
    std::string cmd = own_command([h = std::move(handler)](const Args& a) {
        h(detail::parse_event(a));
        return std::string();
    });
    for (const std::string& p : parts_) {
        call({"bind", p, sequence, "+" + cmd + " " + detail::event_fields()});
        user_bindings_.push_back({sequence, cmd});
    }
}

// Each part's script is split into the lines that "+" bindings appended. Lines starting with one
// of our commands for this sequence plus a space are dropped. The space keeps ::kit::w#1 from
// matching ::kit::w#12. For example, "::kit::w#1 %x\nfoo" leaves "foo", and an empty result
// removes the binding.
void Widget::unbind(const std::string& sequence) {
    for (const std::string& p : parts_) {
        std::string script = call({"bind", p, sequence});
        std::string kept;
        size_t start = 0;
        while (start <= script.size()) {
            size_t end = script.find('\n', start);
            std::string line = script.substr(start, end == std::string::npos ? end : end - start);
            bool ours = false;
            for (auto& [seq, cmd] : user_bindings_)
                if (seq == sequence && line.rfind(cmd + " ", 0) == 0) ours = true;
            if (!ours && !line.empty()) kept += (kept.empty() ? "" : "\n") + line;
            if (end == std::string::npos) break;
            start = end + 1;
        }
        call({"bind", p, sequence, kept});
    }
    user_bindings_.erase(std::remove_if(user_bindings_.begin(), user_bindings_.end(),
                                        [&](auto& b) { return b.first == sequence; }),
                         user_bindings_.end());
}

// With a canvas, the frame itself is not a part, so it is configured separately to show the same
// cursor at its edges.
void Widget::set_cursor(const std::string& cursor) {
    for (const std::string& p : parts_) call({p, "configure", "-cursor", cursor});
    if (std::find(parts_.begin(), parts_.end(), path_) == parts_.end())
        call({path_, "configure", "-cursor", cursor});
}

// When parts were added beyond the first, the last added one takes focus; otherwise the outer path
// does.
void Widget::focus() {
    if (alive_) call({"focus", parts_.size() > 1 ? parts_.back() : path_});
}

// Walks up from this widget itself and returns the first Window, or nullptr when no ancestor is
// one.
Window* Widget::window() {
    Widget* w = this;
    while (w) {
        if (auto* win = dynamic_cast<Window*>(w)) return win;
        w = w->parent_;
    }
    return nullptr;
}

// Tk's -ipadx and -ipady take a single amount, so only the `before` side of those pads is used.
void Widget::pack(const PackOptions& o) {
    Args w = {"pack",    path_,
              "-side",   o.side,
              "-fill",   o.fill,
              "-expand", o.expand ? "1" : "0",
              "-padx",   pad_list(o.padx),
              "-pady",   pad_list(o.pady),
              "-ipadx",  std::to_string(scaled(o.ipadx.before)),
              "-ipady",  std::to_string(scaled(o.ipady.before))};
    if (!o.anchor.empty()) {
        w.push_back("-anchor");
        w.push_back(o.anchor);
    }
    call(w);
}

void Widget::grid(const GridOptions& o) {
    call({"grid", path_, "-row", std::to_string(o.row), "-column", std::to_string(o.column),
          "-rowspan", std::to_string(o.rowspan), "-columnspan", std::to_string(o.columnspan),
          "-sticky", o.sticky, "-padx", pad_list(o.padx), "-pady", pad_list(o.pady)});
}

// Only the options that are set are emitted. Absolute ones are scaled to whole units; relative
// ones are written with real(). For example, relx 0.5 gives "-relx 0.5".
void Widget::place(const PlaceOptions& o) {
    Args w = {"place", path_};
    auto add = [&](const char* name, const std::optional<double>& v, bool units) {
        if (!v) return;
        w.push_back(name);
        w.push_back(units ? std::to_string(scaled(*v)) : real(*v));
    };
    add("-x", o.x, true);
    add("-y", o.y, true);
    add("-relx", o.relx, false);
    add("-rely", o.rely, false);
    add("-width", o.width, true);
    add("-height", o.height, true);
    add("-relwidth", o.relwidth, false);
    add("-relheight", o.relheight, false);
    if (!o.anchor.empty()) {
        w.push_back("-anchor");
        w.push_back(o.anchor);
    }
    call(w);
}

void Widget::pack_forget() { call({"pack", "forget", path_}); }
void Widget::grid_forget() { call({"grid", "forget", path_}); }
void Widget::place_forget() { call({"place", "forget", path_}); }

void Widget::grid_columnconfigure(int column, int weight) {
    call({"grid", "columnconfigure", path_, std::to_string(column), "-weight",
          std::to_string(weight)});
}

void Widget::grid_rowconfigure(int row, int weight) {
    call({"grid", "rowconfigure", path_, std::to_string(row), "-weight", std::to_string(weight)});
}

// The <Destroy> binding normally clears alive_ and calls on_destroyed during the `destroy` call.
// If it did not, this does it, so on_destroyed still runs once.
void Widget::destroy() {
    if (!alive_) return;
    // The Destroy binding marks the object and lets subclasses drop their extras.
    call({"destroy", path_});
    if (alive_) {
        alive_ = false;
        on_destroyed();
    }
}

void Widget::destroy_children() {
    if (!alive_) return;
    // Iterates over a copy, so changes to children_ made during a child's destroy cannot
    // invalidate the loop.
    std::vector<Widget*> kids = children_;
    for (Widget* c : kids) c->destroy();
    // Plain Tk widgets made directly in the container go too; the kit's canvas stays.
    for (const std::string& child : tk().call_list({"winfo", "children", path_}))
        if (child != canvas_) call({"destroy", child});
}

// std::stoi throws if Tcl returns something other than a number, for example after the window is
// gone.
int Widget::winfo_width() const { return std::stoi(call({"winfo", "width", path_})); }
int Widget::winfo_height() const { return std::stoi(call({"winfo", "height", path_})); }
int Widget::winfo_reqwidth() const { return std::stoi(call({"winfo", "reqwidth", path_})); }
int Widget::winfo_reqheight() const { return std::stoi(call({"winfo", "reqheight", path_})); }
int Widget::winfo_rootx() const { return std::stoi(call({"winfo", "rootx", path_})); }
int Widget::winfo_rooty() const { return std::stoi(call({"winfo", "rooty", path_})); }
bool Widget::winfo_ismapped() const { return call({"winfo", "ismapped", path_}) == "1"; }

std::string Widget::background() const { return parent_background(); }

// A plain widget paints nothing of its own, so it takes its parent's colour up the chain, ending
// at the current window background when there is no parent.
std::string Widget::parent_background() const {
    if (parent_) return parent_->background();
    return detail::look::window_bg.current();
}

// Returns false when the pointer is over no window of this application, since an empty `under`
// fails both tests. The "." suffix keeps .a from counting .ab as inside.
bool Widget::pointer_inside() const {
    if (!alive_) return false;
    Args xy = tk().call_list({"winfo", "pointerxy", path_});
    if (xy.size() != 2) return false;
    std::string under = call({"winfo", "containing", "-displayof", path_, xy[0], xy[1]});
    if (under != path_ && under.rfind(path_ + ".", 0) != 0) return false;
    // A toplevel made as a child (a control's tip) lies elsewhere on the screen: being over it
    // is not being over this widget.
    return call({"winfo", "toplevel", under}) == call({"winfo", "toplevel", path_});
}

void Widget::repaint_on_resize(std::function<void()> repaint) {
    // The inner parts carry the same binding tag: only the canvas's own changes count.
    bind_internal("<Configure>", [this, repaint](const Event& e) {
        if (e.widget == canvas_) repaint();
    });
}

// `hovered` is captured by reference, so it must outlive this widget's bindings and timers.
// <Enter> marks the hover and starts the watch; a <Leave> toward an inner part is ignored.
void Widget::track_hover(bool& hovered, std::function<void()> repaint) {
    bind_internal("<Enter>", [this, &hovered, repaint](const Event&) {
        if (hovered) return;
        hovered = true;
        repaint();
        watch_hover(hovered, repaint);
    });
    // Moving onto an inner part leaves the canvas but not the widget.
    bind_internal("<Leave>", [this, &hovered, repaint](const Event&) {
        if (!hovered || pointer_inside()) return;
        hovered = false;
        repaint();
    });
}

// hover_watch_ keeps a single pending check. Each check re-arms itself every 150 ms while the
// pointer stays inside, and ends the hover once it is elsewhere.
void Widget::watch_hover(bool& hovered, std::function<void()> repaint) {
    if (hover_watch_) return;
    // The leave that ends a hover never comes when a grab or another window took the pointer's
    // events meanwhile; the look must still end once the pointer is elsewhere.
    constexpr int kHoverCheckMs = 150;
    hover_watch_ = tk().after(kHoverCheckMs, [this, &hovered, repaint] {
        hover_watch_ = 0;
        if (!alive_ || !hovered) return;
        if (pointer_inside()) {
            watch_hover(hovered, repaint);
            return;
        }
        hovered = false;
        repaint();
    });
}

// Sizes are clamped so that a zero or negative request still gives at least one pixel.
void Widget::set_outer_size(int width_px, int height_px) {
    call({path_, "configure", "-width", std::to_string(std::max(width_px, 1)), "-height",
          std::to_string(std::max(height_px, 1))});
}

// ------------------------------ windows

Window::Window(Widget* parent, const std::string& path, const WindowOptions& options)
    : Widget(parent, path, 0) {
    if (options.fg_color) fg_ = *options.fg_color;
}

// Overrides the base so that widgets inside a window take the window's own colour through
// parent_background.
std::string Window::background() const {
    return detail::resolve(fg_, detail::look::window_bg, detail::look::window_bg.current());
}

void Window::redraw() {
    if (exists()) call({path_, "configure", "-background", background()});
}

void Window::configure(const WindowOptions& options) {
    if (options.fg_color) fg_ = *options.fg_color;
    redraw();
}

void Window::title(const std::string& text) { call({"wm", "title", path_, text}); }
std::string Window::title() const { return call({"wm", "title", path_}); }

// Accepts "WxH", a "+X+Y" position, or both, and rejects the empty string, which the pattern alone
// would accept. Only the size is scaled. For example, "300x200-0+10" passes "-0+10" unchanged.
void Window::geometry(const std::string& spec) {
    static const std::regex re(R"(^(?:(\d+)x(\d+))?(?:([+-]-?\d+)([+-]-?\d+))?$)");
    std::smatch m;
    if (!std::regex_match(spec, m, re) || spec.empty())
        throw std::invalid_argument("bad geometry: " + spec);
    std::string out;
    if (m[1].matched)
        out =
            std::to_string(scaled(std::stod(m[1]))) + "x" + std::to_string(scaled(std::stod(m[2])));
    if (m[3].matched) out += m[3].str() + m[4].str();
    call({"wm", "geometry", path_, out});
}

std::string Window::geometry() const { return call({"wm", "geometry", path_}); }

void Window::resizable(bool width, bool height) {
    call({"wm", "resizable", path_, width ? "1" : "0", height ? "1" : "0"});
}

void Window::minsize(double w, double h) {
    call({"wm", "minsize", path_, std::to_string(scaled(w)), std::to_string(scaled(h))});
}

void Window::attributes_topmost(bool on) {
    call({"wm", "attributes", path_, "-topmost", on ? "1" : "0"});
}

void Window::attributes_alpha(double alpha) {
    call({"wm", "attributes", path_, "-alpha", real(alpha)});
}

void Window::overrideredirect(bool on) { call({"wm", "overrideredirect", path_, on ? "1" : "0"}); }

void Window::transient(Window& master) { call({"wm", "transient", path_, master.path()}); }
void Window::grab_set() { call({"grab", "set", path_}); }
void Window::grab_release() { call({"grab", "release", path_}); }
void Window::withdraw() { call({"wm", "withdraw", path_}); }
void Window::deiconify() { call({"wm", "deiconify", path_}); }
void Window::iconify() { call({"wm", "iconify", path_}); }
void Window::lift() { call({"raise", path_}); }

void Window::iconbitmap(const std::string& file) {
    // Tk reads a bitmap file name after "@"; anything else names a built-in bitmap.
    call({"wm", "iconbitmap", path_, "@" + file});
}

// Creates a new uniquely named photo on each call. An unreadable file throws TclError before the
// window manager is asked.
void Window::iconphoto(const std::string& png_file, bool default_too) {
    std::string name = detail::unique_name("::kit::icon");
    call({"image", "create", "photo", name, "-file", png_file});
    Args w = {"wm", "iconphoto", path_};
    if (default_too) w.push_back("-default");
    w.push_back(name);
    call(w);
}

// The handler lives in a command owned by this widget and is deleted with it. An empty handler
// does nothing. Setting a handler replaces Tk's default reaction to that protocol.
void Window::protocol(const std::string& name, std::function<void()> handler) {
    std::string cmd = own_command([h = std::move(handler)](const Args&) {
        if (h) h();
        return std::string();
    });
    call({"wm", "protocol", path_, name, cmd});
}

int Window::winfo_screenwidth() const { return std::stoi(call({"winfo", "screenwidth", path_})); }
int Window::winfo_screenheight() const { return std::stoi(call({"winfo", "screenheight", path_})); }

// Compares the X server's real root position of the window with the coordinates Tk keeps. The
// answer is true when they agree, or when no check is possible: no such window, not mapped, or
// translation failed.
bool Window::place_known() const {
    Tcl_Interp* interp = tk().interp();
    Tk_Window tkwin = Tk_NameToWindow(interp, path_.c_str(), Tk_MainWindow(interp));
    if (!tkwin) {
        // The failed lookup leaves an error message in the interpreter result, which is cleared
        // here.
        Tcl_ResetResult(interp);
        return true;
    }
    if (!Tk_IsMapped(tkwin)) return true;
    Display* display = Tk_Display(tkwin);
    int x = 0, y = 0;
    ::Window child = 0;
    if (!XTranslateCoordinates(display, Tk_WindowId(tkwin),
                               RootWindow(display, Tk_ScreenNumber(tkwin)), 0, 0, &x, &y, &child))
        return true;
    int known_x = 0, known_y = 0;
    Tk_GetRootCoords(tkwin, &known_x, &known_y);
    return known_x == x && known_y == y;
}

// Adopts ".", then applies its background right away.
MainWindow::MainWindow(const WindowOptions& options) : Window(nullptr, ".", options) { redraw(); }

MainWindow::~MainWindow() = default;

Toplevel::Toplevel(Window& master, const WindowOptions& options)
    : Window(
          &master,
          [&] {
              // The toplevel must exist before the adopting base constructor runs, and Tk::current
              // throws without an interpreter, so the start-up comes first.
              ensure_started();
              std::string p = detail::child_path(master.path());
              // Same WM_CLASS as the application, so the desktop groups its windows.
              std::string cls = Tk::current().call({"winfo", "class", "."});
              Tk::current().call({"toplevel", p, "-class", cls});
              return p;
          }(),
          options) {
    redraw();
}

}  // namespace kit
