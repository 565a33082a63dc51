#include "annotations/text_entry_window.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <tk.h>

#include <algorithm>
#include <utility>

#include "annotations/annotation_manager.h"
#include "annotations/choices.h"
#include "annotations/shape.h"
#include "annotations/text_raster.h"
#include "annotations/x11_toolkit_display.h"

namespace annotator {

namespace {

// The ring around the text: the only part of the window on the screen. It lies this far
// outside the text's box, beyond the preview's dashed frame (4 pixels out), so it never covers
// a letter or the frame.
constexpr int kRing = 2;
constexpr int kRingGap = 6;
constexpr int kRingMargin = kRingGap + kRing;
// The field's starting size, in characters and lines.
constexpr int kMinChars = 8;
constexpr int kMinLines = 1;
constexpr unsigned kShiftMask = 0x0001;

std::string next_path() {
    static unsigned counter = 0;
    return ".annotation_entry" + std::to_string(++counter);
}

// Characters, not bytes, of UTF-8 text.
int char_count(const std::string& s) {
    int n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t nl = text.find('\n', start);
        lines.push_back(text.substr(start, nl == std::string::npos ? nl : nl - start));
        if (nl == std::string::npos) return lines;
        start = nl + 1;
    }
}

// The window Tk puts around a toplevel (its parent on the X side), or 0 before Tk made it.
::Window wrapper_of(Tk_Window toplevel) {
    Tk_MakeWindowExist(toplevel);
    Display* dpy = Tk_Display(toplevel);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, Tk_WindowId(toplevel), &root, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    return parent == root ? 0 : parent;
}

}  // namespace

TextEntryWindow::TextEntryWindow(AnnotationManager& manager_, int x_, int y_)
    : manager(manager_), x(x_), y(y_) {
    kit::Tk& tk = kit::Tk::current();
    const std::string top = next_path();
    // A child of the main window, as every plain annotation toplevel.
    tk.call({"toplevel", top});
    win = top;
    // Shaped before it is ever mapped, so the key colour never flashes.
    tk.call({"wm", "withdraw", top});
    tk.call({"wm", "overrideredirect", top, "1"});
    tk.call({"wm", "attributes", top, "-topmost", "1"});

    entry = top + ".text";
    const std::string font = "{Segoe UI} " + std::to_string(manager.font_size()) + " bold";
    const std::pair<const char*, std::string> text_options[] = {
        // Text, background and caret in the key colour: the field itself never shows.
        {"-background", KEY_COLOR},
        {"-foreground", KEY_COLOR},
        {"-insertbackground", KEY_COLOR},
        {"-font", font},
        {"-borderwidth", "0"},
        {"-highlightthickness", "0"},
        {"-wrap", "none"},
        {"-width", std::to_string(kMinChars)},
        {"-height", std::to_string(kMinLines)},
        {"-padx", "0"},
        {"-pady", "0"},
        {"-spacing1", "0"},
        {"-spacing2", "0"},
        {"-spacing3", "0"},
    };
    kit::Args text{"text", entry};
    for (const auto& [name, value] : text_options) {
        text.push_back(name);
        text.push_back(value);
    }
    tk.call(text);
    tk.call({"pack", entry});
    // The window never moves or changes its size once it is on the screen: it reaches from the
    // ring's corner to the screen's far edges, and only its shape, the ring, follows the text.
    // A compositor shows a new shape at once, a moved or resized window not always.
    const int off_x = manager.display ? manager.display->offset_x
                      : manager._vmon ? manager._vmon->left
                                      : 0;
    const int off_y = manager.display ? manager.display->offset_y
                      : manager._vmon ? manager._vmon->top
                                      : 0;
    const int screen_right = manager._vmon
                                 ? manager._vmon->left + manager._vmon->width
                                 : off_x + std::stoi(tk.call({"winfo", "screenwidth", top}));
    const int screen_bottom = manager._vmon
                                  ? manager._vmon->top + manager._vmon->height
                                  : off_y + std::stoi(tk.call({"winfo", "screenheight", top}));
    ring_left_ = off_x + x - kRingMargin;
    ring_top_ = off_y + y - kRingMargin;
    const int win_w = std::max(1, screen_right - ring_left_);
    const int win_h = std::max(1, screen_bottom - ring_top_);
    // "+-n" is a position left of (or above) the screen's edge, as a text at the edge needs.
    tk.call({"wm", "geometry", top,
             std::to_string(win_w) + "x" + std::to_string(win_h) + "+" +
                 std::to_string(ring_left_) + "+" + std::to_string(ring_top_)});
    fit_to_text();

    std::string reshape = tk.command([this](const kit::Args& a) {
        if (win && !a.empty() && a[0] == *win) shape_as_ring();
    });
    commands_.push_back(reshape);
    tk.call({"bind", top, "<Configure>", reshape + " %W"});
    // The keyboard focus can only go to a window on the screen: once more when it is mapped.
    std::string refocus = tk.command([this](const kit::Args& a) {
        if (win && !a.empty() && a[0] == *win) take_focus();
    });
    commands_.push_back(refocus);
    tk.call({"bind", top, "<Map>", refocus + " %W"});

    tk.update_idletasks();
    shape_as_ring();
    tk.call({"wm", "deiconify", top});
    tk.call({"raise", top});
    take_focus();

    bind_entry("<KeyRelease>", "", [this](const kit::Args&) {
        _on_type();
        return std::string();
    });
    bind_entry("<Return>", "%s", [this](const kit::Args& a) {
        std::optional<unsigned> state;
        if (!a.empty()) state = static_cast<unsigned>(std::stoul(a[0]));
        return _on_return(state).value_or("");
    });
    bind_entry("<Escape>", "", [this](const kit::Args&) {
        _cancel();
        return std::string();
    });
    bind_entry("<FocusOut>", "", [this](const kit::Args&) {
        _commit();
        return std::string();
    });
}

TextEntryWindow::~TextEntryWindow() {
    *alive_ = false;
    if (win && kit::Tk::exists()) {
        try {
            kit::Tk::current().call({"destroy", *win});
        } catch (const kit::TclError&) {
        }
        win.reset();
    }
    if (kit::Tk::exists())
        for (const std::string& c : commands_) kit::Tk::current().delete_command(c);
}

void TextEntryWindow::bind_entry(const std::string& sequence, const std::string& fields,
                                 std::function<std::string(const kit::Args&)> handler) {
    kit::Tk& tk = kit::Tk::current();
    std::string cmd = tk.create_command("::annotator::entry#", std::move(handler));
    commands_.push_back(cmd);
    // Only our own command names and Tk's %-fields go into the script.
    std::string call = fields.empty() ? cmd : cmd + " " + fields;
    tk.call({"bind", entry, sequence, "if {[" + call + "] eq \"break\"} break"});
}

std::string TextEntryWindow::_text() const {
    if (!win) return {};
    return kit::Tk::current().call({entry, "get", "1.0", "end-1c"});
}

void TextEntryWindow::_autofit() {
    if (!win) return;
    int longest = 0;
    std::vector<std::string> lines = split_lines(_text());
    for (const std::string& line : lines) longest = std::max(longest, char_count(line));
    const int width = std::max(kMinChars, longest + 1);
    const int height = std::max(kMinLines, static_cast<int>(lines.size()));
    kit::Tk::current().call(
        {entry, "configure", "-width", std::to_string(width), "-height", std::to_string(height)});
    fit_to_text();
}

void TextEntryWindow::fit_to_text() {
    if (!win) return;
    // The text's box as the preview shows it: the hard-edged image, top-left at the point. Until
    // there is text, the box of one short line, so the ring shows where the text will go.
    const int size = manager.font_size();
    const RgbaImage line = _text_to_image("Hg", manager.color, size);
    int w = std::max(line.width, 2 * size), h = line.height;
    const std::string text = _text();
    if (!text.empty()) {
        const RgbaImage shown = _text_to_image(text, manager.color, size);
        w = std::max(w, shown.width);
        h = std::max(h, shown.height);
    }
    ring_width_ = w + 2 * kRingMargin;
    ring_height_ = h + 2 * kRingMargin;
    shape_as_ring();
}

std::optional<std::string> TextEntryWindow::_on_return(std::optional<unsigned> event_state) {
    if (event_state && (*event_state & kShiftMask)) {
        // The text widget's own Return handling inserts the line break before this runs.
        std::weak_ptr<bool> alive = alive_;
        kit::Tk::current().after_idle([this, alive] {
            if (auto a = alive.lock(); a && *a) _autofit();
        });
        return std::nullopt;
    }
    _commit();
    return "break";
}

void TextEntryWindow::_on_type() {
    if (!win) return;
    manager.update_text_preview(x, y, _text());
    fit_to_text();
}

void TextEntryWindow::_commit() {
    if (!win) return;
    const std::string text = _strip_text(_text());
    AnnotationManager& m = manager;
    const int px = x, py = y;
    // May free this object at the next idle point; nothing below touches it.
    destroy();
    if (!text.empty()) {
        m.commit_text(px, py, text);
    } else {
        m.cancel_text_session();
    }
}

void TextEntryWindow::_cancel() {
    if (!win) return;
    destroy();
    manager.cancel_text_session();
}

void TextEntryWindow::destroy() {
    // Without a toolkit (the manager going at exit) there is no window and no handler running.
    const bool toolkit = kit::Tk::exists();
    if (win) {
        // The keyboard moves on before the field goes: a focused window that is destroyed hands
        // the focus to the root, and a window manager then gives it to a window of its own
        // choice, where the panel's keys no longer arrive.
        if (toolkit) return_focus();
        const std::string top = *win;
        win.reset();
        try {
            if (toolkit) kit::Tk::current().call({"destroy", top});
        } catch (const kit::TclError&) {
        }
    }
    if (manager.text_entry.get() == this) {
        manager._clear_text_preview();
        // Freed at the next idle point: this may run inside the field's own handler.
        if (toolkit) kit::Tk::current().defer_delete(std::move(manager.text_entry));
    }
}

void TextEntryWindow::return_focus() {
    if (manager.state != "edit" || manager._suspended) return;
    if (manager.input && manager.input->win) manager.input->set_active(true);
    manager._raise_toolbar();
}

Tk_Window TextEntryWindow::tk_window() const {
    if (!win) return nullptr;
    Tcl_Interp* interp = kit::Tk::current().interp();
    Tk_Window tkwin = Tk_NameToWindow(interp, win->c_str(), Tk_MainWindow(interp));
    if (!tkwin) Tcl_ResetResult(interp);
    return tkwin;
}

void TextEntryWindow::take_focus() {
    Tk_Window tkwin = tk_window();
    if (!tkwin) return;
    try {
        kit::Tk::current().call({"focus", entry});
    } catch (const kit::TclError&) {
    }
    // Tk never moves the X focus to an override-redirect toplevel (a menu hack of its own), and
    // no window manager gives it one either: the field would never see a key. Tk takes the
    // focus as its own only when it arrives on the wrapper.
    ::Window wrapper = wrapper_of(tkwin);
    if (!wrapper) return;
    Display* dpy = Tk_Display(tkwin);
    ignoring_x_errors(dpy, [&] { XSetInputFocus(dpy, wrapper, RevertToParent, CurrentTime); });
    XFlush(dpy);
}

void TextEntryWindow::shape_as_ring() {
    Tk_Window tkwin = tk_window();
    if (!tkwin) return;
    // Until Tk has made the wrapper there is nothing to shape; <Configure> comes back later.
    ::Window wrapper = wrapper_of(tkwin);
    if (!wrapper) return;
    Display* dpy = Tk_Display(tkwin);
    const int w = ring_width_, h = ring_height_;
    auto us = [](int v) { return static_cast<unsigned short>(std::max(v, 0)); };
    XRectangle ring[4] = {
        {0, 0, us(w), us(kRing)},
        {0, static_cast<short>(h - kRing), us(w), us(kRing)},
        {0, static_cast<short>(kRing), us(kRing), us(h - 2 * kRing)},
        {static_cast<short>(w - kRing), static_cast<short>(kRing), us(kRing), us(h - 2 * kRing)},
    };
    XShapeCombineRectangles(dpy, wrapper, ShapeBounding, 0, 0, ring, 4, ShapeSet, Unsorted);
    XFlush(dpy);
}

}  // namespace annotator
