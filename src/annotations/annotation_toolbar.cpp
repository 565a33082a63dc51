#include "annotations/annotation_toolbar.h"

#include <X11/Xlib.h>
#include <tk.h>

#include <algorithm>

#include "annotations/annotation_manager.h"
#include "annotations/choices.h"
#include "annotations/x11_toolkit_display.h"
#include "platform/x11_window_state.h"
#include "settings/config.h"
#include "settings/lang.h"

namespace annotator {

namespace {

constexpr const char* kTools[] = {"line", "rect", "ellipse", "circle", "text", "callout"};
// Marks of the current choice.
constexpr const char* kToolMark = "#f1c40f";
constexpr const char* kToolPlain = "#3a3a3a";
constexpr const char* kColorMark = "#ffffff";
// The panel sits this far below the top of the virtual screen.
constexpr int kTopMargin = 12;
// Buttons without a face of their own show their sign in the label colours, so it reads on
// both appearances.
const kit::Color kSignColor{"#1A1A1A", "#DCE4EE"};

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string width_text(int width) { return std::to_string(width); }

}  // namespace

template <class W, class... A>
W& AnnotationToolbar::make(A&&... args) {
    auto widget = std::make_unique<W>(std::forward<A>(args)...);
    W& ref = *widget;
    widgets_.push_back(std::move(widget));
    return ref;
}

kit::Button& AnnotationToolbar::outlined_button(kit::Widget& row, const std::string& sign,
                                                double height, const std::string& border,
                                                std::function<void()> command) {
    return make<kit::Button>(row, kit::ButtonOptions{
                                      .text = sign,
                                      .width = 34,
                                      .height = height,
                                      .border_width = 2,
                                      .fg_color = kit::Color("transparent"),
                                      .border_color = kit::Color(border),
                                      .text_color = kSignColor,
                                      .command = std::move(command),
                                  });
}

void AnnotationToolbar::add_tip(kit::Widget& widget, const std::string& text) {
    tips_.push_back(std::make_unique<ToolTip>(widget, text));
}

AnnotationToolbar::AnnotationToolbar(AnnotationManager& manager_, const platform::Rect& vmon)
    : manager(manager_) {
    win = std::make_unique<kit::Toplevel>(manager.app.annotation_owner());
    // Built out of sight; show() maps it once it is placed.
    win->withdraw();
    win->overrideredirect(true);
    win->attributes_topmost(true);
    win->resizable(false, false);
    win->bind("<Escape>", [this](const kit::Event&) { manager.pin(); });
    try {
        win->iconbitmap(config::resource_path("icon.ico"));
    } catch (const std::exception&) {
        // X11 takes no .ico; the panel keeps the application's default icon.
    }

    auto& frame = make<kit::Frame>(*win);
    frame.pack({.padx = 6, .pady = 6});

    // Row 1: the tools, then close at the right end.
    auto& tools_row =
        make<kit::Frame>(frame, kit::FrameOptions{.fg_color = kit::Color("transparent")});
    tools_row.pack({.fill = "x", .pady = kit::Pad(0, 4)});
    for (const char* tool : kTools) {
        std::string name = tool;
        auto& b = make<kit::Button>(
            tools_row, kit::ButtonOptions{
                           .text = lang::tr("ann_" + name),
                           .width = 72,
                           .height = 26,
                           .font = kit::Font(12),
                           .command = std::function<void()>([this, name] { select_tool(name); }),
                       });
        b.pack({.side = "left", .padx = 2});
        add_tip(b, lang::tr("ann_tip_" + name));
        tool_buttons.emplace_back(name, &b);
    }
    make<kit::Label>(tools_row, kit::LabelOptions{.text = std::string(), .width = 2})
        .pack({.side = "left"});
    btn_close = &outlined_button(tools_row, "✕", 26, "#e74c3c", [this] { manager.hide_all(); });
    btn_close->pack({.side = "right", .padx = 2});
    add_tip(*btn_close, lang::tr("ann_tip_close"));

    // Row 2: colours, the colour dialog, width, undo, clear and lifetime.
    auto& style_row =
        make<kit::Frame>(frame, kit::FrameOptions{.fg_color = kit::Color("transparent")});
    style_row.pack({.fill = "x"});
    for (const std::string& color : PALETTE) {
        auto& b = make<kit::Button>(
            style_row, kit::ButtonOptions{
                           .text = std::string(),
                           .width = 24,
                           .height = 24,
                           .fg_color = kit::Color(color),
                           .hover_color = kit::Color(color),
                           .command = std::function<void()>([this, color] { select_color(color); }),
                       });
        b.pack({.side = "left", .padx = 1});
        color_buttons.emplace_back(color, &b);
    }
    btn_chooser = &make<kit::Button>(
        style_row, kit::ButtonOptions{
                       .text = std::string("🎨"),
                       .width = 34,
                       .height = 24,
                       .command = std::function<void()>([this] { _choose_color(); }),
                   });
    btn_chooser->pack({.side = "left", .padx = kit::Pad(4, 8)});
    add_tip(*btn_chooser, lang::tr("ann_tip_color"));
    lbl_width_text = &make<kit::Label>(
        style_row, kit::LabelOptions{.text = lang::tr("ann_width"), .font = kit::Font(12)});
    lbl_width_text->pack({.side = "left"});
    lbl_width = &make<kit::Label>(style_row, kit::LabelOptions{.text = width_text(manager.width),
                                                               .width = 20,
                                                               .font = kit::Font(12, true)});
    lbl_width->pack({.side = "left", .padx = 2});
    slider = &make<kit::Slider>(
        style_row, kit::SliderOptions{
                       .from = 1,
                       .to = 12,
                       .number_of_steps = 11,
                       .width = 90,
                       .command = std::function<void(double)>([this](double v) { _on_width(v); }),
                   });
    slider->set(manager.width);
    slider->pack({.side = "left", .padx = kit::Pad(0, 8)});
    btn_undo = &make<kit::Button>(style_row,
                                  kit::ButtonOptions{
                                      .text = lang::tr("ann_undo"),
                                      .width = 64,
                                      .height = 24,
                                      .command = std::function<void()>([this] { manager.undo(); }),
                                  });
    btn_undo->pack({.side = "left", .padx = 2});
    add_tip(*btn_undo, lang::tr("ann_tip_undo"));
    btn_clear = &outlined_button(style_row, "🗑", 24, "#e67e22", [this] { manager.clear(); });
    btn_clear->pack({.side = "left", .padx = 2});
    add_tip(*btn_clear, lang::tr("ann_tip_clear"));
    lifetime_values = lifetime_entries();
    combo_lifetime =
        &make<kit::ComboBox>(style_row, kit::ComboBoxOptions{
                                            .values = lifetime_values,
                                            .width = 80,
                                            .height = 24,
                                            .state = kit::State::Readonly,
                                            .command = std::function<void(const std::string&)>(
                                                [this](const std::string& v) { _on_lifetime(v); }),
                                        });
    combo_lifetime->set(lifetime_values[static_cast<size_t>(_lifetime_index())]);
    combo_lifetime->pack({.side = "left", .padx = kit::Pad(8, 0)});
    add_tip(*combo_lifetime, lang::tr("ann_tip_lifetime"));

    // Row 3: the hint.
    auto& hint = make<kit::Label>(frame, kit::LabelOptions{.text = lang::tr("ann_hint"),
                                                           .text_color = kit::Color("#7f8c8d"),
                                                           .font = kit::Font(11)});
    hint.pack({.fill = "x", .pady = kit::Pad(4, 0)});

    // Centred on the whole virtual screen, just below its top; at its left edge when wider.
    kit::Tk& tk = kit::Tk::current();
    tk.update_idletasks();
    int w = win->winfo_reqwidth();
    int h = win->winfo_reqheight();
    int x = vmon.left + std::max((vmon.width - w) / 2, 0);
    int y = vmon.top + kTopMargin;
    tk.call({"wm", "geometry", win->path(),
             std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" +
                 std::to_string(y)});

    _drag_offset.reset();
    _drag_targets.clear();
    for (kit::Widget* handle : std::initializer_list<kit::Widget*>{
             win.get(), &frame, &tools_row, &style_row, &hint, lbl_width, lbl_width_text})
        _bind_drag(*handle);
}

AnnotationToolbar::~AnnotationToolbar() {
    *alive_ = false;
    tips_.clear();
    destroy();
}

void AnnotationToolbar::show() {
    if (!win) return;
    win->deiconify();
    win->lift();
}

void AnnotationToolbar::hide() {
    if (win) win->withdraw();
}

void AnnotationToolbar::destroy() {
    if (!win) return;
    try {
        if (kit::Tk::exists()) win->destroy();
    } catch (const std::exception&) {
    }
    // Every control went with the window; the objects stay valid and inert until we go.
    win.reset();
}

void AnnotationToolbar::select_tool(const std::string& tool) {
    manager.tool = tool;
    _refresh_tool_buttons();
}

void AnnotationToolbar::select_color(const std::string& color) {
    manager.color = _safe_color(color);
    _refresh_color_buttons();
}

namespace {

Tk_Window tk_window_of(const std::string& path) {
    Tcl_Interp* interp = kit::Tk::current().interp();
    Tk_Window tkwin = Tk_NameToWindow(interp, path.c_str(), Tk_MainWindow(interp));
    if (!tkwin) Tcl_ResetResult(interp);
    return tkwin;
}

// Tk's colour chooser is a toplevel of this class; its bindings reach it before it is shown.
constexpr const char* kChooserClass = "TkColorDialog";

}  // namespace

void AnnotationToolbar::_place_chooser(const std::string& dialog) {
    if (!win) return;
    Tk_Window chooser = tk_window_of(dialog), panel = tk_window_of(win->path());
    if (!chooser || !panel || !Tk_IsTopLevel(chooser)) return;
    Display* dpy = Tk_Display(chooser);
    ignoring_x_errors(dpy, [&] {
        const ::Window frame = platform::x11::screen_top(dpy, Tk_WindowId(chooser));
        const ::Window panel_frame = platform::x11::screen_top(dpy, Tk_WindowId(panel));
        XWindowAttributes at{};
        if (!frame || !panel_frame || !XGetWindowAttributes(dpy, frame, &at)) return;
        // Tk centres it over the panel, clamped to the whole virtual screen only, and without
        // the window manager's title bar: part of it can be off the panel's monitor.
        const int cx = win->winfo_rootx() + win->winfo_width() / 2;
        const int cy = win->winfo_rooty() + win->winfo_height() / 2;
        std::vector<platform::Rect> list =
            manager.monitors ? manager.monitors() : std::vector<platform::Rect>{};
        std::optional<platform::Rect> screen;
        for (size_t i = 1; i < list.size() && !screen; ++i)
            if (cx >= list[i].left && cx < list[i].left + list[i].width && cy >= list[i].top &&
                cy < list[i].top + list[i].height)
                screen = list[i];
        if (!screen && !list.empty()) screen = list.front();
        const int w = at.width + 2 * at.border_width, h = at.height + 2 * at.border_width;
        if (screen) {
            auto fit = [](int at, int size, int start, int length) {
                return std::max(start, std::min(at, start + length - size));
            };
            const int x = fit(at.x, w, screen->left, screen->width);
            const int y = fit(at.y, h, screen->top, screen->height);
            if (x != at.x || y != at.y)
                kit::Tk::current().call(
                    {"wm", "geometry", dialog, "+" + std::to_string(x) + "+" + std::to_string(y)});
        }
        // The panel stands over every window the window manager stacks (it is raised last
        // and never managed); a window manager cannot raise the chooser over it, so the panel
        // goes just below the chooser. It is raised again once the chooser has closed.
        XWindowChanges below{};
        below.sibling = frame;
        below.stack_mode = Below;
        XConfigureWindow(dpy, panel_frame, CWSibling | CWStackMode, &below);
    });
    XFlush(dpy);
}

void AnnotationToolbar::_choose_color() {
    if (!win) return;
    kit::Tk& tk = kit::Tk::current();
    // The input window covers the whole screen and takes every click: a dialog under it could
    // not be used. It goes while the dialog is up and comes back under the panel after.
    AnnotationInput* input = manager.input && manager.input->win ? manager.input.get() : nullptr;
    if (input) input->withdraw();
    std::shared_ptr<bool> alive = alive_;
    std::string chosen;
    // Released before the panel comes back: the dialog is gone by then.
    std::shared_ptr<void> modal = manager.app.hold_modal();
    std::string on_map = tk.command([this, alive](const kit::Args& a) {
        if (*alive && !a.empty()) _place_chooser(a[0]);
    });
    // The keyboard moves back to the input window before the chooser goes: a focused window
    // that is destroyed hands the focus to the root, and a window manager then gives it to a
    // window of its own choice, where Esc no longer reaches the session.
    std::string on_destroy = tk.command([this, alive, input](const kit::Args& a) {
        if (!*alive || a.empty() || !input || manager.input.get() != input || !input->win ||
            manager.state != "edit" || manager._suspended)
            return;
        Tk_Window chooser = tk_window_of(a[0]);
        if (chooser && Tk_IsTopLevel(chooser)) input->set_active(true);
    });
    tk.call({"bind", kChooserClass, "<Map>", on_map + " %W"});
    tk.call({"bind", kChooserClass, "<Destroy>", on_destroy + " %W"});
    auto unbind = [&tk, on_map, on_destroy] {
        for (const char* event : {"<Map>", "<Destroy>"})
            tk.call({"bind", kChooserClass, event, ""});
        tk.delete_command(on_map);
        tk.delete_command(on_destroy);
    };
    try {
        // Modal: the loop runs inside, and may end the session or destroy this panel.
        chosen = tk.call(
            {"tk_chooseColor", "-parent", win->path(), "-title", lang::tr("ann_tip_color")});
        unbind();
    } catch (...) {
        unbind();
        if (*alive) {
            if (input && manager.input.get() == input && input->win) input->deiconify();
            manager._raise_toolbar();
        }
        throw;
    }
    modal.reset();
    if (!*alive) return;
    if (manager.input.get() == input && input && input->win && manager.state == "edit" &&
        !manager._suspended)
        input->set_active(true);
    if (!chosen.empty()) select_color(chosen);
    manager._raise_toolbar();
}

void AnnotationToolbar::_on_width(double value) {
    manager.width = width_from_slider(value);
    if (lbl_width) lbl_width->configure({.text = width_text(manager.width)});
}

void AnnotationToolbar::_on_lifetime(const std::string& value) {
    if (auto seconds = lifetime_of_entry(lifetime_values, value)) manager.lifetime = *seconds;
}

int AnnotationToolbar::_lifetime_index() const { return lifetime_index_of(manager.lifetime); }

void AnnotationToolbar::_bind_drag(kit::Widget& widget) {
    std::vector<std::string> handles{widget.path()};
    if (!widget.canvas().empty()) handles.push_back(widget.canvas());
    kit::Tk& tk = kit::Tk::current();
    for (const std::string& handle : handles) {
        _drag_targets.insert(handle);
        try {
            tk.call({handle, "configure", "-cursor", "fleur"});
        } catch (const kit::TclError&) {
        }
    }
    // Bound on every drawing part; the handlers only act for the handles themselves.
    widget.bind("<ButtonPress-1>", [this](const kit::Event& e) { _start_drag(e); });
    widget.bind("<B1-Motion>", [this](const kit::Event& e) { _on_drag(e); });
    _refresh_tool_buttons();
    _refresh_color_buttons();
}

void AnnotationToolbar::_start_drag(const kit::Event& event) {
    if (win && _drag_targets.count(event.widget)) {
        _drag_offset =
            std::make_pair(event.x_root - win->winfo_rootx(), event.y_root - win->winfo_rooty());
    } else {
        _drag_offset.reset();
    }
}

void AnnotationToolbar::_on_drag(const kit::Event& event) {
    if (!win || !_drag_offset || !_drag_targets.count(event.widget)) return;
    auto [dx, dy] = *_drag_offset;
    kit::Tk::current().call(
        {"wm", "geometry", win->path(),
         "+" + std::to_string(event.x_root - dx) + "+" + std::to_string(event.y_root - dy)});
}

void AnnotationToolbar::_refresh_tool_buttons() {
    for (auto& [tool, button] : tool_buttons)
        button->configure(
            {.border_width = 2,
             .border_color = kit::Color(tool == manager.tool ? kToolMark : kToolPlain)});
}

void AnnotationToolbar::_refresh_color_buttons() {
    const std::string current = lower(manager.color);
    for (auto& [color, button] : color_buttons) {
        bool chosen = lower(color) == current;
        button->configure({.border_width = chosen ? 2.0 : 0.0,
                           .border_color = kit::Color(chosen ? kColorMark : color)});
    }
}

}  // namespace annotator
