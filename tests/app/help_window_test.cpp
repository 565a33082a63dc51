// The help window on the real display: size by its content within the screen, sections, the QR
// image, the donation link and its modality.
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/app_fixture.h"
#include "app/dialog_helpers.h"
#include "app/screenshot.h"
#include "app/xft_dpi.h"
#include "platform/x11_capture.h"
#include "settings/config.h"
#include "support/wait_until.h"

// Xlib after gtest: its None macro would break gtest's headers.
#include <X11/Xlib.h>

using apptest::AppTest;
using apptest::click_at;
using apptest::parse_hex;
using apptest::screen_pixel;

namespace {

// The text of the QR code in a screen rectangle, as a phone's scanner would read it from the
// screen; "" when none is found.
std::string qr_text_on_screen(int x, int y, int w, int h) {
    // Grabs the rectangle from the live screen, turns it grey, writes it as a PNG in a temporary
    // folder and lets zbarimg read it, so the check covers what is actually drawn rather than the
    // image file.
    platform::CaptureContext screen;
    platform::BgraView view = screen.grab({x, y, w, h});
    // The Mat borrows the grabbed pixels with their row stride instead of copying them, so it is
    // only used while `screen` and `view` are still in scope.
    cv::Mat bgra(view.height, view.width, CV_8UC4, const_cast<unsigned char*>(view.data),
                 view.stride);
    cv::Mat grey;
    cv::cvtColor(bgra, grey, cv::COLOR_BGRA2GRAY);
    // Pads every side with 20 white pixels, because a scanner needs a light margin around the code
    // and the rectangle is cut tight to the label: a 100x100 grab becomes 140x140.
    cv::copyMakeBorder(grey, grey, 20, 20, 20, 20, cv::BORDER_CONSTANT, cv::Scalar(255));
    testsupport::TempDir dir;
    std::string file = (dir / "qr.png").string();
    cv::imwrite(file, grey);
    // Only its standard output: the tool also writes notes about services it looks for.
    std::string out =
        testsupport::run_command({"sh", "-c", "zbarimg --raw -q \"$1\" 2>/dev/null", "sh", file})
            .output;
    // zbarimg prints one decoded text per line; only the first is kept, and when nothing was found
    // the output is empty, find gives npos and substr returns "".
    return out.substr(0, out.find('\n'));
}

// Texts of every kit::Label among the window's widgets, in the order of `widgets`; any other
// widget is skipped by the failed dynamic_cast.
std::vector<std::string> label_texts(const castwick::OwnedWindow& help) {
    std::vector<std::string> texts;
    for (const auto& w : help.widgets)
        if (auto* label = dynamic_cast<kit::Label*>(w.get())) texts.push_back(label->text());
    return texts;
}

// The first label whose text matches exactly, or nullptr, so callers can both find a label and
// assert that it exists.
kit::Label* label_with_text(const castwick::OwnedWindow& help, const std::string& text) {
    for (const auto& w : help.widgets)
        if (auto* label = dynamic_cast<kit::Label*>(w.get()); label && label->text() == text)
            return label;
    return nullptr;
}

class HelpWindow : public AppTest {
  protected:
    // Returns the toplevel only after it is mapped and settled, so the geometry queries that
    // follow read the final size and position rather than a pending one.
    kit::Toplevel& open_help() {
        app->show_help_window();
        EXPECT_TRUE(app->_help_win);
        kit::Toplevel& win = *app->_help_win->win;
        EXPECT_TRUE(tk().run_until([&] { return win.winfo_ismapped(); }));
        settle();
        return win;
    }
};

// At 1.5 the content asks for more than the screen has: the window keeps to the screen.
class HelpWindowScaled : public HelpWindow {
  protected:
    // Runs before the app starts, so the whole window is built at 1.5; the scale goes back to 1.0
    // after the base teardown so later tests start unscaled.
    void write_settings_before_start() override { kit::set_widget_scaling(1.5); }
    void TearDown() override {
        HelpWindow::TearDown();
        kit::set_widget_scaling(1.0);
    }
};

// At Xft.dpi 144 the sections are taller than the screen allows.
class HelpWindowAt144Dpi : public HelpWindow {
  protected:
    void write_settings_before_start() override {
        // The object is held for the whole test and reset only after the app is torn down, which
        // puts the earlier dpi back.
        dpi_ = std::make_unique<apptest::ScopedXftDpi>(144);
    }
    void TearDown() override {
        HelpWindow::TearDown();
        dpi_.reset();
    }
    std::unique_ptr<apptest::ScopedXftDpi> dpi_;
};

// Keeps overwriting `ok`, so it returns the last button in widget order, or nullptr when there is
// none.
kit::Button* close_button(const castwick::OwnedWindow& help) {
    kit::Button* ok = nullptr;
    for (const auto& w : help.widgets)
        if (auto* b = dynamic_cast<kit::Button*>(w.get())) ok = b;
    return ok;
}

// The first scroll frame among the widgets, which holds the sections.
kit::ScrollFrame* sections_of(const castwick::OwnedWindow& help) {
    for (const auto& w : help.widgets)
        if (auto* s = dynamic_cast<kit::ScrollFrame*>(w.get())) return s;
    return nullptr;
}

// The widget lies wholly inside the window and the screen, and is mapped.
void expect_in_view(const kit::Widget& w, const kit::Toplevel& win, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_TRUE(w.winfo_ismapped());
    // A height above 1 rules out a widget that has not been laid out and still has Tk's 1x1 size.
    EXPECT_GT(w.winfo_height(), 1);
    EXPECT_GE(w.winfo_rooty(), win.winfo_rooty());
    EXPECT_LE(w.winfo_rooty() + w.winfo_height(), win.winfo_rooty() + win.winfo_height());
    // Besides lying inside the window, the bottom edge must not pass the screen's height, since
    // the window itself may be taller than what is visible.
    EXPECT_LE(w.winfo_rooty() + w.winfo_height(), win.winfo_screenheight());
    EXPECT_LE(w.winfo_rootx() + w.winfo_width(), win.winfo_rootx() + win.winfo_width());
}

void press_key(const std::string& key) {
    ASSERT_EQ(testsupport::run_command({"xdotool", "key", key}).exit_code, 0);
}

}  // namespace

// Expected height is the content's requested height plus 35, kept between 420 and 1000 (1080 minus
// 80); a content height of 600 gives 635. On the 1920x1080 test screen the 480-wide window centres
// at x = 720.
TEST_F(HelpWindow, SizedByItsContentAndCentred) {
    kit::Toplevel& win = open_help();
    int content = app->_help_win->widgets.front()->winfo_reqheight();
    int height = win.winfo_height();
    EXPECT_EQ(height, std::clamp(content + 35, 420, 1080 - 80));
    EXPECT_EQ(win.winfo_width(), 480);
    EXPECT_EQ(win.winfo_rootx(), (1920 - 480) / 2);
    EXPECT_EQ(win.winfo_rooty(), (1080 - height) / 2);
    EXPECT_EQ(win.title(), "Справка и информация о программе");
    EXPECT_EQ(tk().call({"wm", "transient", win.path()}), ".");
    EXPECT_EQ(tk().call({"wm", "resizable", win.path()}), "0 0");
}

// At scale 1.5 the clamp takes over: height 1000, so y = (1080 - 1000) / 2 = 40, and the width
// scales from 480 to 720.
TEST_F(HelpWindowScaled, KeepsToTheScreen) {
    kit::Toplevel& win = open_help();
    ASSERT_GT(app->_help_win->widgets.front()->winfo_reqheight() + 35, 1000);
    EXPECT_EQ(win.winfo_height(), 1000);
    EXPECT_EQ(win.winfo_rooty(), 40);
    EXPECT_EQ(win.winfo_width(), 720);
    EXPECT_LE(win.winfo_rooty() + win.winfo_height(), 1080);
}

// Each language builds a fresh window, since the texts are read from the widgets made at open
// time.
TEST_F(HelpWindow, ShowsTheFiveSectionsInEitherLanguage) {
    struct Case {
        const char* code;
        std::vector<std::string> headers;
        std::string intro;
    };
    const Case cases[] = {
        {"ru",
         {"ЛОГИКА РАБОТЫ", "ГОРЯЧИЕ КЛАВИШИ", "АННОТАЦИИ НА ЭКРАНЕ", "ПРОВОДНИК", "СТАТУС-БАР"},
         "Castwick версия - 2.0.2611.12"},
        {"en",
         {"HOW IT WORKS", "HOTKEYS", "SCREEN ANNOTATIONS", "EXPLORER", "STATUS BAR"},
         "Castwick version - 2.0.2611.12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Set before opening, so the window is built in this language.
        lang::set_language(c.code);
        open_help();
        std::vector<std::string> texts = label_texts(*app->_help_win);
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.front(), c.intro);
        std::vector<std::string> headers;
        // Keeps only the texts that are headers, in widget order, so the comparison checks both
        // that all five are there and that their order is right.
        for (const auto& t : texts)
            if (std::find(c.headers.begin(), c.headers.end(), t) != c.headers.end())
                headers.push_back(t);
        EXPECT_EQ(headers, c.headers);
        // Each header is followed by its body.
        for (const char* body :
             {"help_b_logic", "help_b_keys", "help_b_annot", "help_b_explorer", "help_b_status"})
            EXPECT_TRUE(label_with_text(*app->_help_win, lang::tr(body))) << body;
        // Drops the window and lets Tk process its destruction before the next language opens a
        // new one.
        app->_help_win.reset();
        settle();
    }
}

// The QR label is the last label whose image option is set and not empty; the scanned text must
// equal the translated donation link.
TEST_F(HelpWindow, QrImageOnScreenIsTheDonationAddress) {
    open_help();
    ASSERT_TRUE(app->_help_win->image) << "orvatek-donate.png beside the program";
    kit::Label* qr = nullptr;
    for (const auto& w : app->_help_win->widgets)
        if (auto* label = dynamic_cast<kit::Label*>(w.get());
            label && label->options().image && *label->options().image)
            qr = label;
    ASSERT_TRUE(qr);
    EXPECT_EQ(qr->winfo_width(), 100);
    EXPECT_EQ(qr_text_on_screen(qr->winfo_rootx(), qr->winfo_rooty(), qr->winfo_width(),
                                qr->winfo_height()),
              lang::tr("donate_link"));
}

TEST_F(HelpWindow, WithoutTheImageTheHolderSaysQr) {
    // Moves the image out of the resource folder; PutBack's destructor renames it back even when
    // an ASSERT leaves the test early.
    std::filesystem::path image = config::resource_path("orvatek-donate.png");
    ASSERT_TRUE(std::filesystem::exists(image));
    std::filesystem::path aside = image.string() + ".aside";
    std::filesystem::rename(image, aside);
    struct PutBack {
        std::filesystem::path from, to;
        ~PutBack() { std::filesystem::rename(from, to); }
    } put_back{aside, image};

    open_help();
    EXPECT_FALSE(app->_help_win->image);
    kit::Label* qr = label_with_text(*app->_help_win, "QR");
    ASSERT_TRUE(qr);
    EXPECT_EQ(qr->winfo_width(), 100);
    EXPECT_EQ(qr->winfo_height(), 100);
    // The holder stays white in the dark appearance.
    EXPECT_EQ(screen_pixel(qr->winfo_rootx() - 3, qr->winfo_rooty() + 50), parse_hex("#ffffff"));
}

// A fake xdg-open placed first on PATH records each argument on its own line; an address split
// into several arguments would leave several lines.
TEST_F(HelpWindow, LinkHandsTheAddressToTheOpenerAsOneArgument) {
    testsupport::TempDir bin;
    auto record = bin / "opened.txt";
    // One line per argument, made whole before it appears under its name.
    testsupport::write_file(bin / "xdg-open",
                            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                record.string() + ".part\" && mv \"" + record.string() +
                                ".part\" \"" + record.string() + "\"\n");
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    // Prepends the fake's folder for this test only; ScopedEnv restores PATH afterwards.
    std::string path = bin.path().string() + ":" + std::getenv("PATH");
    testsupport::ScopedEnv env("PATH", path.c_str());

    open_help();
    kit::Label* link = label_with_text(*app->_help_win, "🔗 Поддержать разработчика (Донат)");
    ASSERT_TRUE(link);
    EXPECT_EQ(tk().call({link->text_part(), "cget", "-cursor"}), "hand2");
    // Clicks 40 pixels in from the label's left edge, on the text, at mid-height.
    click_at(link->winfo_rootx() + 40, link->winfo_rooty() + link->winfo_height() / 2);
    // Waits for the file, which mv makes appear only once it is complete, so a half-written record
    // is never read.
    ASSERT_TRUE(tk().run_until([&] { return !testsupport::read_file(record).empty(); }));
    EXPECT_EQ(testsupport::read_file(record), lang::tr("donate_link") + "\n");
    // The window stays open.
    EXPECT_TRUE(app->_help_win && app->_help_win->win->exists());
}

TEST_F(HelpWindow, ModalUntilClosedByItsButton) {
    kit::Toplevel& win = open_help();
    // Tk's grab sits on the help window, which keeps the click on the theme button from reaching
    // the main window.
    EXPECT_EQ(tk().call({"grab", "current"}), win.path());
    // The main window takes no click: the theme stays.
    click_at(app->btn_theme->winfo_rootx() + app->btn_theme->winfo_width() / 2,
             app->btn_theme->winfo_rooty() + app->btn_theme->winfo_height() / 2);
    settle();
    EXPECT_EQ(kit::get_appearance_mode(), "Dark");

    kit::Button* ok = nullptr;
    for (const auto& w : app->_help_win->widgets)
        if (auto* b = dynamic_cast<kit::Button*>(w.get())) ok = b;
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->text(), "Понятно");
    click_at(ok->winfo_rootx() + ok->winfo_width() / 2, ok->winfo_rooty() + ok->winfo_height() / 2);
    ASSERT_TRUE(tk().run_until([&] { return !app->_help_win; }));
    settle();
    EXPECT_EQ(tk().call({"grab", "current"}), "");
    // No Tk-internal window (a name holding "__tk", such as a message box) is left as a child of
    // the main window.
    EXPECT_EQ(tk().call({"winfo", "children", "."}).find("__tk"), std::string::npos);
    EXPECT_TRUE(background_errors_.empty()) << background_errors_.front();
}

// The help window holds the pointer's events while it is open, so the "?" that opened it sees
// no leave: its hover look still ends once the help is closed with the pointer elsewhere.
TEST_F(HelpWindow, QuestionMarkShowsNoHoverOnceClosedWithThePointerAway) {
    // Samples the button's idle colour 4 pixels inside its left edge before any hover, to compare
    // with after the help closes.
    kit::Button& mark = *app->btn_help;
    const int x = mark.winfo_rootx() + 4, y = mark.winfo_rooty() + mark.winfo_height() / 2;
    const apptest::Rgb idle = screen_pixel(x, y);
    click_at(mark.winfo_rootx() + mark.winfo_width() / 2,
             mark.winfo_rooty() + mark.winfo_height() / 2);
    ASSERT_TRUE(
        tk().run_until([&] { return app->_help_win && app->_help_win->win->winfo_ismapped(); }));
    kit::Toplevel& win = *app->_help_win->win;
    settle();
    // A corner of the screen off both windows.
    const int away_x = 2, away_y = 2;
    // Checks that the point (2, 2) lies outside both the main window and the help window, so
    // moving there is a real leave of both.
    for (const kit::Widget* w :
         {static_cast<const kit::Widget*>(app.get()), static_cast<const kit::Widget*>(&win)})
        ASSERT_FALSE(away_x >= w->winfo_rootx() && away_x < w->winfo_rootx() + w->winfo_width() &&
                     away_y >= w->winfo_rooty() && away_y < w->winfo_rooty() + w->winfo_height());
    ASSERT_EQ(testsupport::run_command(
                  {"xdotool", "mousemove", std::to_string(away_x), std::to_string(away_y)})
                  .exit_code,
              0);
    // rfind(path, 0) == 0 is a prefix test: the focus is the help window or one of its children,
    // so Escape reaches it.
    ASSERT_TRUE(tk().run_until([&] { return tk().call({"focus"}).rfind(win.path(), 0) == 0; }));
    press_key("Escape");
    ASSERT_TRUE(tk().run_until([&] { return !app->_help_win; }));
    // The button must go back to the sampled idle colour even though the pointer left it while the
    // grab held its events.
    EXPECT_TRUE(tk().run_until([&] { return screen_pixel(x, y) == idle; }))
        << screen_pixel(x, y) << " vs " << idle;
}

// Xft.dpi 144 gives scaling 1.5, so the window is capped at 1000 and the sections must scroll
// while the QR row, about text and close button stay visible.
TEST_F(HelpWindowAt144Dpi, SectionsScrollWhileTheQrRowAndCloseButtonStayInView) {
    ASSERT_DOUBLE_EQ(kit::scaling(), 1.5);
    kit::Toplevel& win = open_help();
    castwick::OwnedWindow& help = *app->_help_win;
    EXPECT_EQ(win.winfo_height(), 1080 - 80);
    kit::ScrollFrame* sections = sections_of(help);
    ASSERT_TRUE(sections);
    ASSERT_TRUE(tk().run_until([&] { return sections->scrolling(); }));
    settle();
    apptest::screenshot("help_144dpi");
    EXPECT_EQ(tk().call({"winfo", "ismapped", sections->scrollbar()}), "1");

    kit::Button* ok = close_button(help);
    ASSERT_TRUE(ok);
    expect_in_view(*ok, win, "close button");
    kit::Label* qr = nullptr;
    for (const auto& w : help.widgets)
        if (auto* label = dynamic_cast<kit::Label*>(w.get());
            label && label->options().image && *label->options().image)
            qr = label;
    ASSERT_TRUE(qr);
    expect_in_view(*qr, win, "QR image");
    kit::Label* about = label_with_text(help, lang::tr("about_text"));
    ASSERT_TRUE(about);
    expect_in_view(*about, win, "about text");

    // The wheel over a section's text moves the sections, not the rows below them.
    kit::Label* body = label_with_text(help, lang::tr("help_b_keys"));
    ASSERT_TRUE(body);
    int qr_y = qr->winfo_rooty();
    // In X11 pointer button 5 is wheel down; three presses over a section body must move the
    // sections, shown by a top fraction above 0.
    ASSERT_EQ(testsupport::run_command({"xdotool", "mousemove",
                                        std::to_string(body->winfo_rootx() + 30),
                                        std::to_string(body->winfo_rooty() + 10), "click",
                                        "--repeat", "3", "5"})
                  .exit_code,
              0);
    EXPECT_TRUE(tk().run_until([&] { return sections->top_fraction() > 0; }));
    // The QR label keeps its screen y, so it lies outside the scrolled frame.
    EXPECT_EQ(qr->winfo_rooty(), qr_y);

    // The close button works where the user sees it.
    click_at(ok->winfo_rootx() + ok->winfo_width() / 2, ok->winfo_rooty() + ok->winfo_height() / 2);
    ASSERT_TRUE(tk().run_until([&] { return !app->_help_win; }));
    settle();
    EXPECT_EQ(tk().call({"grab", "current"}), "");
}

TEST_F(HelpWindowAt144Dpi, EscapeClosesIt) {
    // Waits for the keyboard focus to be inside the help window before pressing Escape, otherwise
    // the key could go elsewhere.
    kit::Toplevel& win = open_help();
    ASSERT_TRUE(tk().run_until([&] { return tk().call({"focus"}).rfind(win.path(), 0) == 0; }));
    press_key("Escape");
    ASSERT_TRUE(tk().run_until([&] { return !app->_help_win; }));
    settle();
    EXPECT_EQ(tk().call({"grab", "current"}), "");
}

// At the default dpi the content fits, so the scroll frame does not scroll, its scrollbar stays
// unmapped and the last section and close button are shown whole.
TEST_F(HelpWindow, FitsWithoutScrollingAndEscapeClosesIt) {
    kit::Toplevel& win = open_help();
    kit::ScrollFrame* sections = sections_of(*app->_help_win);
    ASSERT_TRUE(sections);
    EXPECT_FALSE(sections->scrolling());
    EXPECT_EQ(tk().call({"winfo", "ismapped", sections->scrollbar()}), "0");
    // Every section's text is shown whole.
    kit::Label* last = label_with_text(*app->_help_win, lang::tr("help_b_status"));
    ASSERT_TRUE(last);
    expect_in_view(*last, win, "last section");
    expect_in_view(*close_button(*app->_help_win), win, "close button");
    apptest::screenshot("help_96dpi");
    ASSERT_TRUE(tk().run_until([&] { return tk().call({"focus"}).rfind(win.path(), 0) == 0; }));
    press_key("Escape");
    ASSERT_TRUE(tk().run_until([&] { return !app->_help_win; }));
}

// While the help window is open, a keyboard that falls to no window (as when Tk drops a focus it
// took from the pointer back to PointerRoot) comes back to it; one that another program's window
// takes stays there.
TEST_F(HelpWindow, AKeyboardThatFallsToNoWindowComesBackButAnotherProgramKeepsIt) {
    kit::Toplevel& win = open_help();
    auto help_has_keys = [&] { return tk().call({"focus"}).rfind(win.path(), 0) == 0; };
    ASSERT_TRUE(tk().run_until(help_has_keys));
    // A second Xlib connection, apart from Tk's, acts as another program changing pointer and
    // focus.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_TRUE(other);
    const ::Window root = DefaultRootWindow(other);
    // Away from every window of ours, so no crossing gives Tk the focus by itself.
    XWarpPointer(other, None, root, 0, 0, 0, 0, 1, 1);
    // Hands the X focus to PointerRoot, so no window of ours has it.
    XSetInputFocus(other, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(other, False);
    // The X focus leaves PointerRoot only when a window takes it: here only ours can.
    auto x_focus = [&] {
        ::Window focus = None;
        int revert = 0;
        XGetInputFocus(other, &focus, &revert);
        return focus;
    };
    // Waits until the X focus is an actual window again, neither PointerRoot, None nor root; only
    // the help window can take it here.
    EXPECT_TRUE(tk().run_until([&] {
        const ::Window f = x_focus();
        return f != PointerRoot && f != None && f != root;
    }));
    EXPECT_TRUE(help_has_keys());

    // A 60x60 window of the other connection; the wait until it is viewable is needed because X
    // refuses focus for a window that is not viewable.
    const ::Window theirs = XCreateSimpleWindow(other, root, 0, 0, 60, 60, 0, 0, 0);
    XMapRaised(other, theirs);
    XSync(other, False);
    ASSERT_TRUE(testsupport::wait_until([&] {
        XWindowAttributes a{};
        return XGetWindowAttributes(other, theirs, &a) && a.map_state == IsViewable;
    }));
    XSetInputFocus(other, theirs, RevertToParent, CurrentTime);
    XSync(other, False);
    // Tk's own focus becomes empty, and the X focus stays on the other window: the help window
    // does not take it back from a window that holds it.
    EXPECT_TRUE(tk().run_until([&] { return tk().call({"focus"}).empty(); }));
    settle();
    EXPECT_EQ(x_focus(), theirs);
    // Removes the foreign window and closes the connection so nothing of it outlives the test.
    XDestroyWindow(other, theirs);
    XCloseDisplay(other);
}
