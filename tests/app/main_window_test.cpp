// The real main window on the test display: placement, icon, controls, tooltips, close request.
#include <algorithm>
#include <cmath>

#include "app/app_fixture.h"
#include "app/castwick.h"

// Xlib after gtest: its None macro would break gtest's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "support/close_request.h"

using apptest::AppTest;
using apptest::parse_hex;
using apptest::screen_pixel;
using testsupport::send_close_request;
using MainWindowStartup = AppTest;
using MainWindowControls = AppTest;

namespace {

// The window that carries a Tk toplevel's window-manager properties: the parent Tk wraps it in.
unsigned long wrapper_of(const std::string& tk_window_id) {
    unsigned long inner = std::stoul(tk_window_id, nullptr, 0);
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 0;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, inner, &root, &parent, &children, &n) == 0) parent = 0;
    if (children) XFree(children);
    XCloseDisplay(d);
    return parent;
}

// The icon a window manager would show: width and height from _NET_WM_ICON, or none.
std::optional<std::pair<long, long>> net_wm_icon_size(unsigned long window) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return std::nullopt;
    Atom atom = XInternAtom(d, "_NET_WM_ICON", False), type;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::pair<long, long>> size;
    if (XGetWindowProperty(d, window, atom, 0, 2, False, XA_CARDINAL, &type, &format, &n, &after,
                           &data) == Success &&
        data && format == 32 && n == 2) {
        long* v = reinterpret_cast<long*>(data);
        size = std::make_pair(v[0], v[1]);
    }
    if (data) XFree(data);
    XCloseDisplay(d);
    return size;
}

void pointer_to(int x, int y) {
    ASSERT_EQ(
        testsupport::run_command({"xdotool", "mousemove", std::to_string(x), std::to_string(y)})
            .exit_code,
        0);
}

// Relative luminance of a colour, as the contrast of two colours is reckoned.
double luminance(const apptest::Rgb& c) {
    auto lin = [](int v) {
        double x = v / 255.0;
        return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

double contrast(const apptest::Rgb& a, const apptest::Rgb& b) {
    double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Pixels of the screen area that stand out from `background` by at least 3:1.
int readable_pixels(int x, int y, int w, int h, const apptest::Rgb& background) {
    platform::CaptureContext screen;
    platform::BgraView view = screen.grab({x, y, w, h});
    int n = 0;
    for (int row = 0; row < view.height; ++row) {
        const std::uint8_t* p = view.data + row * view.stride;
        for (int col = 0; col < view.width; ++col, p += 4)
            if (contrast({p[2], p[1], p[0]}, background) >= 3.0) ++n;
    }
    return n;
}

}  // namespace

TEST_F(MainWindowStartup, TitleSizePlaceAndStacking) {
    ASSERT_DOUBLE_EQ(kit::scaling(), 1.0) << "the test display sets no Xft.dpi";
    EXPECT_EQ(app->title(), "Castwick - 2.0.2611.12");
    // 1920 x 1080: centred horizontally, 75 pixels above the bottom.
    EXPECT_EQ(app->geometry(), "520x210+700+795");
    EXPECT_EQ(app->winfo_rootx(), 700);
    EXPECT_EQ(app->winfo_rooty(), 795);
    EXPECT_EQ(app->winfo_width(), 520);
    EXPECT_EQ(app->winfo_height(), 210);
    EXPECT_EQ(tk().call({"wm", "resizable", "."}), "0 0");
    EXPECT_EQ(tk().call({"wm", "attributes", ".", "-topmost"}), "1");
    EXPECT_EQ(tk().call({"winfo", "class", "."}), "Castwick");
}

TEST_F(MainWindowStartup, IconFromPngOnceTheLoopRuns) {
    // Tk on X11 takes no .ico, so the PNG becomes the icon of this and every later window.
    unsigned long wrapper = wrapper_of(tk().call({"winfo", "id", "."}));
    ASSERT_TRUE(tk().run_until([&] { return net_wm_icon_size(wrapper).has_value(); }))
        << ::testing::PrintToString(background_errors_);
    EXPECT_EQ(net_wm_icon_size(wrapper), std::make_pair(256L, 256L));
    kit::Toplevel later(*app);
    tk().update();
    unsigned long later_wrapper = wrapper_of(tk().call({"winfo", "id", later.path()}));
    EXPECT_EQ(net_wm_icon_size(later_wrapper), std::make_pair(256L, 256L));
    EXPECT_TRUE(background_errors_.empty());
}

TEST_F(MainWindowStartup, CloseRequestEndsTheWindow) {
    unsigned long wrapper = wrapper_of(tk().call({"winfo", "id", "."}));
    send_close_request(wrapper);
    ASSERT_TRUE(tk().run_until([&] { return !app->exists(); }));
    EXPECT_FALSE(app->btn_start->exists());
}

TEST_F(MainWindowControls, RowsInOrder) {
    auto slaves = [&](const kit::Widget& w) {
        return tk().call_list({"pack", "slaves", w.path()});
    };
    EXPECT_EQ(slaves(*app->main_frame),
              (kit::Args{app->control_frame->path(), app->hardware_row->path(),
                         app->link_row->path(), app->info_row->path(), app->btn_help->path()}));
    kit::Args first = slaves(*app->control_frame);
    ASSERT_EQ(first.size(), 9u);
    EXPECT_EQ(first[0], app->btn_start->path());
    EXPECT_EQ(first[1], app->btn_pause->path());
    EXPECT_EQ(first[2], app->btn_stop->path());
    EXPECT_EQ(first[4], app->btn_edit->path());
    EXPECT_EQ(first[6], app->btn_path->path());
    EXPECT_EQ(first[7], app->combo_lang->path());
    EXPECT_EQ(first[8], app->btn_theme->path());
    EXPECT_EQ(
        slaves(*app->hardware_row),
        (kit::Args{app->btn_mic_toggle->path(), app->combo_mic->path(), app->combo_area->path()}));
    EXPECT_EQ(slaves(*app->link_row), (kit::Args{app->entry_link->path(), app->combo_format->path(),
                                                 app->btn_open_dir->path()}));
    EXPECT_EQ(slaves(*app->info_row),
              (kit::Args{app->lbl_timer->path(), app->lbl_cache_size->path(),
                         app->btn_clear_cache->path(), app->lbl_disk_free->path()}));

    // On screen: the left group, free space, then 🌓 and the language box at the right end;
    // the path field takes the free width of its row; ? sits below the status row at the right.
    auto right = [](const kit::Widget& w) { return w.winfo_rootx() + w.winfo_width(); };
    EXPECT_LT(right(*app->btn_start), app->btn_pause->winfo_rootx());
    EXPECT_LT(right(*app->btn_stop), app->btn_edit->winfo_rootx());
    EXPECT_LT(right(*app->btn_path) + 100, app->btn_theme->winfo_rootx());
    EXPECT_LT(right(*app->btn_theme), app->combo_lang->winfo_rootx());
    EXPECT_GT(app->entry_link->winfo_width(), 300);
    EXPECT_LT(right(*app->entry_link), app->btn_open_dir->winfo_rootx());
    EXPECT_LT(right(*app->btn_open_dir), app->combo_format->winfo_rootx());
    EXPECT_GT(app->btn_help->winfo_rooty(),
              app->info_row->winfo_rooty() + app->info_row->winfo_height() - 1);
    EXPECT_EQ(right(*app->btn_help), right(*app->info_row));
    EXPECT_LE(app->btn_help->winfo_rooty() + app->btn_help->winfo_height(),
              app->winfo_rooty() + app->winfo_height());
}

TEST_F(MainWindowControls, CaptionsStatesAndLooks) {
    // The design's colours, written out: a wrong one in the window's own table must show here.
    struct Look {
        const char* hover;
        const char* border;
    };
    const Look start{"#27ae60", "#2ecc71"}, pause{"#e67e22", "#f39c12"},
        stop{"#c0392b", "#e74c3c"}, grey{"#566573", "#7f8c8d"};
    struct Case {
        kit::Button* button;
        const char* caption;
        kit::State state;
        std::optional<Look> look;  // none: the clear-cache button
    };
    const Case cases[] = {
        {app->btn_start.get(), "▶", kit::State::Normal, start},
        {app->btn_pause.get(), "⏸", kit::State::Disabled, pause},
        {app->btn_stop.get(), "⏹", kit::State::Disabled, stop},
        {app->btn_edit.get(), "✂", kit::State::Normal, grey},
        {app->btn_path.get(), "📁", kit::State::Normal, grey},
        {app->btn_theme.get(), "🌓", kit::State::Normal, grey},
        {app->btn_mic_toggle.get(), "🎙", kit::State::Normal, start},
        {app->btn_open_dir.get(), "📂", kit::State::Normal, grey},
        {app->btn_clear_cache.get(), "🗑", kit::State::Normal, std::nullopt},
        {app->btn_help.get(), "?", kit::State::Normal, grey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        kit::ButtonOptions o = c.button->options();
        EXPECT_EQ(*o.text, c.caption);
        EXPECT_EQ(*o.state, c.state);
        if (c.look) {
            EXPECT_EQ(*o.fg_color, kit::Color("transparent"));
            EXPECT_EQ(*o.hover_color, kit::Color(c.look->hover));
            EXPECT_EQ(*o.border_width, 2);
            EXPECT_EQ(*o.border_color, kit::Color(c.look->border));
            EXPECT_EQ(*o.text_color, kit::Color("#1C2833", "#FFFFFF"));
        } else {
            EXPECT_EQ(*o.hover_color, kit::Color("#c0392b"));
            EXPECT_EQ(*o.border_width, 1);
            EXPECT_EQ(*o.border_color, kit::Color("#7f8c8d"));
        }
    }
    // Sizes at scale 1: buttons in kit units, as asked.
    EXPECT_EQ(app->btn_start->winfo_width(), 44);
    EXPECT_EQ(app->btn_start->winfo_height(), 36);
    EXPECT_EQ(app->btn_theme->winfo_width(), 34);
    EXPECT_EQ(app->btn_mic_toggle->winfo_height(), 26);
    EXPECT_EQ(app->combo_lang->winfo_width(), 58);
    EXPECT_EQ(app->combo_mic->winfo_width(), 190);
    EXPECT_EQ(app->btn_help->winfo_width(), 30);
    EXPECT_EQ(app->btn_start->options().font->size, 16);
    EXPECT_EQ(app->btn_mic_toggle->options().font->size, 14);

    EXPECT_EQ(app->combo_lang->get(), "RU");
    EXPECT_EQ(*app->combo_lang->options().values, (std::vector<std::string>{"RU", "EN"}));
    EXPECT_EQ(app->combo_format->get(), "MP4");
    EXPECT_EQ(*app->combo_format->options().values, (std::vector<std::string>{"MP4", "AVI"}));
    EXPECT_EQ(app->combo_area->get(), "Экран 1 (1920x1080)");
    EXPECT_EQ(app->monitor_options.back(), "🔲 Область...");
    EXPECT_EQ(app->entry_link->get(), "");
    EXPECT_EQ(*app->entry_link->options().placeholder_text, "📁 Локальный путь к файлу...");
    EXPECT_EQ(*app->entry_link->options().state, kit::State::Readonly);
    // The status loop's first tick has already replaced the fixed initial texts.
    EXPECT_EQ(app->lbl_timer->text(), "⏱ 00:00:00");
    EXPECT_TRUE(app->lbl_timer->options().font->bold);
    EXPECT_EQ(*app->lbl_timer->options().text_color, castwick::STATUS_GREY);
    EXPECT_NE(app->lbl_disk_free->text(), lang::tr("disk_free_counting"));
}

TEST_F(MainWindowControls, TooltipFollowsThePointer) {
    // The disabled pause button shows its tooltip too.
    kit::Button& pause = *app->btn_pause;
    std::string tip = pause.path() + ".tooltip";
    auto tip_open = [&] { return tk().call({"winfo", "exists", tip}) == "1"; };
    pointer_to(pause.winfo_rootx() + 10, pause.winfo_rooty() + 10);
    ASSERT_TRUE(tk().run_until(tip_open));
    tk().update();
    std::string label = tip + ".text";
    EXPECT_EQ(tk().call({label, "cget", "-text"}), "Пауза / Продолжить (Ctrl+Space)");
    EXPECT_EQ(tk().call({label, "cget", "-background"}), "#2c3e50");
    EXPECT_EQ(tk().call({label, "cget", "-foreground"}), "#ecf0f1");
    EXPECT_EQ(tk().call({"winfo", "rootx", tip}), std::to_string(pause.winfo_rootx() + 15));
    EXPECT_EQ(tk().call({"winfo", "rooty", tip}),
              std::to_string(pause.winfo_rooty() + pause.winfo_height() + 5));
    EXPECT_EQ(tk().call({"wm", "overrideredirect", tip}), "1");

    // Moving within the control keeps the one window.
    pointer_to(pause.winfo_rootx() + 20, pause.winfo_rooty() + 12);
    tk().run_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(tip_open());
    EXPECT_EQ(tk().call_list({"winfo", "children", pause.path()}).size(), 2u);  // canvas, tip

    pointer_to(0, 0);
    ASSERT_TRUE(tk().run_until([&] { return !tip_open(); }));
}

TEST(MainWindowPlace, ScaledWindowStaysOnTheScreen) {
    struct Case {
        int screen_h, window_h, want;
    };
    const Case cases[] = {
        {1080, 210, 795},  // fits: 75 pixels above the bottom
        {1080, 315, 690},  // 150 %: moved up so the bottom edge is 75 pixels above the bottom
        {300, 315, 0},     // never above the top
    };
    for (const Case& c : cases)
        EXPECT_EQ(castwick::main_window_y(c.screen_h, c.window_h), c.want)
            << c.screen_h << " " << c.window_h;
}

namespace {

class MainWindowAtScale150 : public AppTest {
  protected:
    void write_settings_before_start() override { kit::set_widget_scaling(1.5); }
    void TearDown() override {
        AppTest::TearDown();
        kit::set_widget_scaling(1.0);
    }
};

}  // namespace

TEST_F(MainWindowAtScale150, HelpButtonRowIsOnTheScreen) {
    ASSERT_DOUBLE_EQ(kit::scaling(), 1.5);
    tk().update();
    EXPECT_EQ(app->winfo_height(), 315);
    EXPECT_EQ(app->winfo_rootx(), 700);
    EXPECT_EQ(app->winfo_rooty(), 690);
    EXPECT_LE(app->btn_help->winfo_rooty() + app->btn_help->winfo_height(),
              app->winfo_screenheight());
}

// Every symbol of the window is drawn as the desktop's icon in its place's text colour, thick
// enough to read: enough of its pixels stand out from the window by 3:1, in either appearance.
TEST_F(MainWindowControls, EverySymbolReadsInBothAppearances) {
    struct Case {
        const char* symbol;
        kit::Widget* widget;
        bool label;  // the symbol begins a label's text; else it is a button's whole caption
    };
    const Case cases[] = {
        {"🗑", app->btn_clear_cache.get(), false}, {"🎙", app->btn_mic_toggle.get(), false},
        {"📁", app->btn_path.get(), false},        {"📂", app->btn_open_dir.get(), false},
        {"✂", app->btn_edit.get(), false},         {"▶", app->btn_start.get(), false},
        {"📦", app->lbl_cache_size.get(), true},   {"⏱", app->lbl_timer.get(), true},
    };
    // An icon beside the rest of the text, not a glyph: the widget's text keeps its symbol.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol);
        if (c.label) {
            auto* label = static_cast<kit::Label*>(c.widget);
            EXPECT_EQ(label->text().rfind(c.symbol, 0), 0u);
            EXPECT_NE(tk().call({label->text_part(), "cget", "-image"}), "");
            EXPECT_EQ(tk().call({label->text_part(), "cget", "-text"}).find(c.symbol),
                      std::string::npos);
        } else {
            auto* button = static_cast<kit::Button*>(c.widget);
            EXPECT_EQ(button->text(), c.symbol);
            EXPECT_NE(tk().call({button->canvas(), "find", "withtag", "picture"}), "");
            EXPECT_EQ(tk().call({button->canvas(), "itemcget", "label", "-text"}), "");
        }
    }
    for (const char* mode : {"Light", "Dark"}) {
        SCOPED_TRACE(mode);
        kit::set_appearance_mode(mode);
        settle();
        tk().run_for(std::chrono::milliseconds(300));
        const apptest::Rgb background = screen_pixel(app->winfo_rootx() + 3, app->winfo_rooty() + 3);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.symbol);
            const int x = c.widget->winfo_rootx(), y = c.widget->winfo_rooty();
            const int w = c.widget->winfo_width(), h = c.widget->winfo_height();
            // Inside a button's border; over the symbol alone at the start of a label's text.
            int n = 0;
            if (c.label) {
                auto* label = static_cast<kit::Label*>(c.widget);
                const int sw = std::stoi(tk().call({"font", "measure",
                                                    label->options().font->tk_spec(),
                                                    "-displayof", app->path(), c.symbol}));
                n = readable_pixels(x, y, sw, h, background);
            } else {
                n = readable_pixels(x + w / 4, y + h / 4, w / 2, h / 2, background);
            }
            EXPECT_GE(n, 10);
        }
    }
}
