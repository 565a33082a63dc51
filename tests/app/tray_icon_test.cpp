// The tray icon with a real tray host on the test display: docking, clicks, the menu, the
// tooltip; and the drawn picture used when icon.png cannot be read.
#include <chrono>
#include <optional>

#include "app/app_fixture.h"
#include "app/castwick.h"
#include "app/screenshot.h"
#include "support/desktop_hosts.h"

using apptest::AppTest;

namespace {

void xdo(std::vector<std::string> words) {
    words.insert(words.begin(), "xdotool");
    ASSERT_EQ(testsupport::run_command(words).exit_code, 0);
}

class TrayIcon : public AppTest {
  protected:
    void TearDown() override {
        castwick::HAS_TRAY = false;
        AppTest::TearDown();
    }
    std::vector<std::string> icons() {
        std::vector<std::string> found;
        for (const std::string& w : tk().call_list({"winfo", "children", "."}))
            if (w.rfind(".castwick_tray", 0) == 0 && w.find("_menu") == std::string::npos &&
                w.find("_tip") == std::string::npos)
                found.push_back(w);
        return found;
    }
    // The centre of the docked icon on the screen, once the tray has placed it for good.
    std::pair<int, int> icon_centre() {
        std::pair<int, int> centre;
        auto placed = [&] {
            kit::Args box = tk().call_list({*app->tray->icon, "bbox"});
            if (box.size() != 4 || std::stoi(box[2]) - std::stoi(box[0]) < 4) return false;
            centre = {(std::stoi(box[0]) + std::stoi(box[2])) / 2,
                      (std::stoi(box[1]) + std::stoi(box[3])) / 2};
            // For good once the picture has taken the slot's size: the tray moves the icon
            // while it gives it a size. (Tk's own idea of where the icon's inner window lies
            // keeps its first place when the tray moves it.)
            std::pair<int, int> slot{std::stoi(box[2]) - std::stoi(box[0]) + 1,
                                     std::stoi(box[3]) - std::stoi(box[1]) + 1};
            return app->tray->picture_size() == slot;
        };
        EXPECT_TRUE(tk().run_until(placed))
            << tk().call({*app->tray->icon, "bbox"}) << " for a picture of "
            << app->tray->picture_size().first << "x" << app->tray->picture_size().second;
        return centre;
    }
    void click(std::pair<int, int> at, const std::string& button) {
        xdo({"mousemove", std::to_string(at.first), std::to_string(at.second), "click", button});
    }
};

}  // namespace

TEST_F(TrayIcon, DocksAndRunsItsActions) {
    testsupport::TrayHost host;
    ASSERT_TRUE(host.ready());
    castwick::HAS_TRAY = castwick::_probe_tray(tk());
    ASSERT_TRUE(castwick::HAS_TRAY);
    std::vector<std::string> ran;
    app->tray->actions = {[&] { ran.push_back("show"); }, [&] { ran.push_back("pause"); },
                          [&] { ran.push_back("annot"); }, [&] { ran.push_back("stop"); }};

    castwick::TrayIndicator& tray = *app->tray;
    tray.show();
    tray.show();  // replaces the first
    ASSERT_EQ(icons().size(), 1u);
    ASSERT_TRUE(tray.icon && tray.menu);
    ASSERT_TRUE(tk().run_until([&] { return tk().call({*tray.icon, "docked"}) == "1"; }));
    ASSERT_TRUE(tk().run_until([&] { return tk().call_list({*tray.icon, "bbox"}).size() == 4; }));
    tk().update();

    // The menu in order, the default item emphasised.
    const std::string menu = *tray.menu;
    const std::pair<const char*, bool> items[] = {{"Показать окно", true},
                                                  {"Пауза / Продолжить", false},
                                                  {"Аннотации на экране", false},
                                                  {"Остановить и сохранить", false}};
    ASSERT_EQ(tk().call({menu, "index", "end"}), "3");
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(tk().call({menu, "entrycget", std::to_string(i), "-label"}), items[i].first);
        std::string font = tk().call({menu, "entrycget", std::to_string(i), "-font"});
        EXPECT_EQ(font.find("bold") != std::string::npos, items[i].second) << font;
    }

    // A left click runs the default item. The tray host may still move a newly docked icon,
    // and a click on its old place reaches nothing: one that ran nothing within ten seconds
    // is made again where the icon is now.
    std::pair<int, int> centre = icon_centre();
    click(centre, "1");
    const auto ran_one = [&] { return ran.size() == 1; };
    if (!tk().run_until(ran_one, std::chrono::seconds(10))) {
        centre = icon_centre();
        click(centre, "1");
    }
    ASSERT_TRUE(tk().run_until(ran_one));
    EXPECT_EQ(ran, std::vector<std::string>{"show"});

    // A right click opens the menu; a click on an item runs it once the menu has closed.
    click(centre, "3");
    ASSERT_TRUE(tk().run_until([&] { return tk().call({"winfo", "ismapped", menu}) == "1"; }));
    tk().update();
    apptest::screenshot("tray_menu");
    int item_y = std::stoi(tk().call({"winfo", "rooty", menu})) +
                 std::stoi(tk().call({menu, "yposition", "3"})) + 5;
    click({std::stoi(tk().call({"winfo", "rootx", menu})) + 20, item_y}, "1");
    ASSERT_TRUE(tk().run_until([&] { return ran.size() == 2; }));
    EXPECT_EQ(ran.back(), "stop");
    tk().run_until([&] { return tk().call({"winfo", "ismapped", menu}) == "0"; });
    for (const char* index : {"1", "2"}) tk().call({menu, "invoke", index});
    ASSERT_TRUE(tk().run_until([&] { return ran.size() == 4; }));
    EXPECT_EQ(ran, (std::vector<std::string>{"show", "stop", "pause", "annot"}));

    // The tooltip while the pointer is over the icon.
    xdo({"mousemove", "0", "0"});
    tk().run_for(std::chrono::milliseconds(100));
    xdo({"mousemove", std::to_string(centre.first), std::to_string(centre.second)});
    std::string tip = *tray.icon + "_tip";
    ASSERT_TRUE(tk().run_until([&] { return tk().call({"winfo", "exists", tip}) == "1"; }));
    EXPECT_EQ(tk().call({tip + ".text", "cget", "-text"}), "Castwick — идёт запись");
    // The tray sits in the screen's corner: the tooltip stands beside the pointer, wholly on
    // the screen.
    EXPECT_TRUE(tk().run_until([&] { return tk().call({"winfo", "ismapped", tip}) == "1"; }));
    tk().update();
    {
        const std::string where = testsupport::run_command({"xdotool", "getmouselocation"}).output;
        const int px = std::stoi(where.substr(where.find("x:") + 2));
        const int py = std::stoi(where.substr(where.find("y:") + 2));
        auto at = [&](const char* what) { return std::stoi(tk().call({"winfo", what, tip})); };
        const int x = at("rootx"), y = at("rooty"), w = at("width"), h = at("height");
        EXPECT_GE(x, 0);
        EXPECT_GE(y, 0);
        EXPECT_LE(x + w, app->winfo_screenwidth()) << "pointer at " << px << "," << py;
        EXPECT_LE(y + h, app->winfo_screenheight()) << "pointer at " << px << "," << py;
        EXPECT_TRUE(x > px || x + w <= px) << "over the pointer";
        EXPECT_TRUE(y > py || y + h <= py) << "over the pointer";
    }
    xdo({"mousemove", "0", "0"});
    EXPECT_TRUE(tk().run_until([&] { return tk().call({"winfo", "exists", tip}) == "0"; }));

    tray.hide();
    tray.hide();
    EXPECT_FALSE(tray.icon);
    EXPECT_TRUE(icons().empty());
}

TEST_F(TrayIcon, PictureFitsTheSlotAndTheMenuOpensWithNothingPickedThenEscapeClosesIt) {
    testsupport::TrayHost host;
    ASSERT_TRUE(host.ready());
    castwick::HAS_TRAY = castwick::_probe_tray(tk());
    ASSERT_TRUE(castwick::HAS_TRAY);
    castwick::TrayIndicator& tray = *app->tray;
    tray.show();
    ASSERT_TRUE(tk().run_until([&] { return tk().call({*tray.icon, "docked"}) == "1"; }));
    // The slot the tray gives, from the icon's box on the screen (its corners are inclusive).
    auto slot = [&] {
        kit::Args box = tk().call_list({*tray.icon, "bbox"});
        if (box.size() != 4) return std::pair{0, 0};
        return std::pair{std::stoi(box[2]) - std::stoi(box[0]) + 1,
                         std::stoi(box[3]) - std::stoi(box[1]) + 1};
    };
    ASSERT_TRUE(tk().run_until([&] {
        // The host's bar is 24 pixels high.
        auto [w, h] = slot();
        return w > 1 && h > 1 && h <= 24 && tray.picture_size() == slot();
    })) << slot().first
        << "x" << slot().second << " for a picture of " << tray.picture_size().first << "x"
        << tray.picture_size().second;
    auto [w, h] = slot();
    EXPECT_EQ(w, h);
    EXPECT_LE(h, 24);
    std::pair<int, int> centre = icon_centre();
    tk().update();
    apptest::screenshot("tray_docked");

    click(centre, "3");
    const std::string menu = *tray.menu;
    auto menu_shown = [&] { return tk().call({"winfo", "ismapped", menu}) == "1"; };
    // A click can miss while the host still moves the icon: once more, where the icon is now.
    if (!tk().run_until(menu_shown)) click(icon_centre(), "3");
    ASSERT_TRUE(tk().run_until(menu_shown));
    tk().update();
    apptest::screenshot("tray_menu_open");
    EXPECT_EQ(tk().call({menu, "index", "active"}), "none");
    int mx = std::stoi(tk().call({"winfo", "rootx", menu}));
    int my = std::stoi(tk().call({"winfo", "rooty", menu}));
    int mw = std::stoi(tk().call({"winfo", "width", menu}));
    int mh = std::stoi(tk().call({"winfo", "height", menu}));
    bool under_pointer = centre.first >= mx && centre.first < mx + mw && centre.second >= my &&
                         centre.second < my + mh;
    EXPECT_FALSE(under_pointer) << mx << "," << my << " " << mw << "x" << mh;
    // Nor over any part of the icon: wholly above or below its box (corners inclusive).
    kit::Args box = tk().call_list({*tray.icon, "bbox"});
    ASSERT_EQ(box.size(), 4u);
    const int top = std::stoi(box[1]), bottom = std::stoi(box[3]);
    EXPECT_TRUE(my + mh <= top || my > bottom)
        << "menu rows " << my << ".." << my + mh - 1 << ", icon rows " << top << ".." << bottom;
    // Moving the pointer a little over the icon picks nothing either.
    xdo({"mousemove", std::to_string(centre.first + 2), std::to_string(centre.second)});
    tk().run_for(std::chrono::milliseconds(100));
    EXPECT_EQ(tk().call({menu, "index", "active"}), "none");

    xdo({"key", "Escape"});
    EXPECT_TRUE(tk().run_until([&] { return tk().call({"winfo", "ismapped", menu}) == "0"; }));
    tray.hide();
}

TEST(TrayIconPicture, ScaledIntoASlotWithItsProportionsKeptAndCentred) {
    kit::Pixels source = castwick::TrayIndicator::drawn_icon();
    struct Case {
        int w, h;
    };
    for (Case c : {Case{22, 22}, Case{64, 22}, Case{22, 40}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        kit::Pixels px = castwick::TrayIndicator::icon_picture(source, c.w, c.h);
        ASSERT_EQ(px.width, c.w);
        ASSERT_EQ(px.height, c.h);
        auto alpha = [&](int x, int y) { return px.rgba[(y * c.w + x) * 4 + 3]; };
        int side = std::min(c.w, c.h);
        int left = (c.w - side) / 2, top = (c.h - side) / 2;
        // The whole disc: opaque through its middle from edge to edge, clear in the corners.
        EXPECT_EQ(alpha(c.w / 2, c.h / 2), 255);
        EXPECT_GT(alpha(left + 2, c.h / 2), 128);
        EXPECT_GT(alpha(left + side - 3, c.h / 2), 128);
        EXPECT_GT(alpha(c.w / 2, top + 2), 128);
        EXPECT_GT(alpha(c.w / 2, top + side - 3), 128);
        EXPECT_EQ(alpha(left, top), 0);
        EXPECT_EQ(alpha(left + side - 1, top + side - 1), 0);
        // Nothing outside the centred square.
        if (left > 0) {
            EXPECT_EQ(alpha(left - 1, c.h / 2), 0);
        }
        if (top > 0) {
            EXPECT_EQ(alpha(c.w / 2, top - 1), 0);
        }
    }
}

TEST_F(TrayIcon, NothingWithoutATray) {
    castwick::HAS_TRAY = false;
    app->tray->show();
    EXPECT_FALSE(app->tray->icon);
    EXPECT_TRUE(icons().empty());
    app->tray->hide();
}

TEST_F(TrayIcon, AHideAfterTheTrayHostWentAwayMinimisesTheWindow) {
    {
        testsupport::TrayHost host;
        ASSERT_TRUE(host.ready());
        castwick::HAS_TRAY = castwick::_probe_tray(tk());
        ASSERT_TRUE(castwick::HAS_TRAY);
        // With the host: hidden behind the icon.
        app->_hide_main_window();
        tk().update();
        EXPECT_EQ(tk().call({"wm", "state", "."}), "withdrawn");
        EXPECT_TRUE(app->tray->icon);
        app->tray->hide();
        app->deiconify();
        ASSERT_TRUE(tk().run_until([&] { return app->winfo_ismapped(); }));
    }  // the host is gone, and its selection with it
    ASSERT_TRUE(castwick::HAS_TRAY);
    app->_hide_main_window();
    tk().update();
    // Minimised, as at a start without a tray: never withdrawn behind an icon nobody shows.
    EXPECT_NE(tk().call({"wm", "state", "."}), "withdrawn");
    EXPECT_FALSE(app->tray->icon);
    EXPECT_TRUE(icons().empty());
}

TEST_F(TrayIcon, TheWindowComesBackWhenTheTrayHostGoesAndTheNextHostTakesTheIcon) {
    auto state = [&] { return tk().call({"wm", "state", "."}); };
    for (bool managed : {false, true}) {
        SCOPED_TRACE(managed ? "under a window manager" : "without a window manager");
        std::optional<testsupport::WindowManager> wm;
        if (managed) {
            wm.emplace();
            ASSERT_TRUE(wm->ready());
        }
        std::optional<testsupport::TrayHost> host(std::in_place);
        ASSERT_TRUE(host->ready());
        castwick::HAS_TRAY = castwick::_probe_tray(tk());
        ASSERT_TRUE(castwick::HAS_TRAY);
        app->_hide_main_window();
        ASSERT_TRUE(app->tray->icon);
        const std::string first_icon = *app->tray->icon;
        auto docked = [&] { return tk().call({*app->tray->icon, "docked"}) == "1"; };
        ASSERT_TRUE(tk().run_until(docked));
        EXPECT_EQ(state(), "withdrawn");

        // The host ends while the window is behind its icon: minimised, as without a tray; where
        // no window manager minimises, simply shown.
        host.reset();
        ASSERT_TRUE(tk().run_until([&] { return state() != "withdrawn"; }));
        if (managed) {
            EXPECT_TRUE(tk().run_until([&] { return state() == "iconic"; })) << state();
        } else {
            EXPECT_TRUE(tk().run_until([&] { return app->winfo_ismapped(); })) << state();
        }
        ASSERT_TRUE(app->tray->icon);

        // A new host: the same icon docks in its tray, and the next hide goes behind it.
        host.emplace();
        ASSERT_TRUE(host->ready());
        EXPECT_TRUE(tk().run_until(docked));
        EXPECT_EQ(*app->tray->icon, first_icon);
        app->deiconify();
        ASSERT_TRUE(tk().run_until([&] { return app->winfo_ismapped(); }));
        app->_hide_main_window();
        tk().update();
        EXPECT_EQ(state(), "withdrawn");
        EXPECT_TRUE(tk().run_until(docked));
        EXPECT_EQ(icons().size(), 1u);

        app->tray->hide();
        app->deiconify();
        ASSERT_TRUE(tk().run_until([&] { return app->winfo_ismapped(); }));
    }
}

TEST_F(TrayIcon, MenuFollowsTheLanguageOfEachShow) {
    testsupport::TrayHost host;
    ASSERT_TRUE(host.ready());
    castwick::HAS_TRAY = castwick::_probe_tray(tk());
    ASSERT_TRUE(castwick::HAS_TRAY);
    app->tray->show();
    app->change_language("EN");
    EXPECT_EQ(tk().call({*app->tray->menu, "entrycget", "0", "-label"}), "Показать окно");
    app->tray->show();
    EXPECT_EQ(tk().call({*app->tray->menu, "entrycget", "0", "-label"}), "Show window");
    app->tray->hide();
}

TEST(TrayIconPicture, DrawnDiscWithAWhiteDot) {
    kit::Pixels px = castwick::TrayIndicator::drawn_icon();
    ASSERT_EQ(px.width, 64);
    ASSERT_EQ(px.height, 64);
    auto at = [&](int x, int y) {
        const unsigned char* p = &px.rgba[(y * 64 + x) * 4];
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(at(0, 0), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(at(63, 63), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(at(32, 6), (std::vector<int>{231, 76, 60, 255}));
    EXPECT_EQ(at(32, 32), (std::vector<int>{255, 255, 255, 255}));
}

// Without a window manager nothing minimises a window, and Tk would wait for one in vain: a
// hide without a tray asks none (no iconify request reaches the root) and the window stays
// reachable.
TEST_F(TrayIcon, WithoutAWindowManagerOrATrayAHideAsksNoWindowManager) {
    castwick::HAS_TRAY = false;
    Display* watch = XOpenDisplay(nullptr);
    ASSERT_TRUE(watch);
    // What a client sends a window manager reaches whoever listens on the root.
    XSelectInput(watch, DefaultRootWindow(watch), SubstructureNotifyMask);
    XSync(watch, False);
    app->_hide_main_window();
    settle();
    XSync(watch, False);
    const Atom change_state = XInternAtom(watch, "WM_CHANGE_STATE", False);
    int asked = 0;
    while (XPending(watch)) {
        XEvent event;
        XNextEvent(watch, &event);
        asked += event.type == ClientMessage && event.xclient.message_type == change_state;
    }
    XCloseDisplay(watch);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(tk().call({"wm", "state", "."}), "normal");
    EXPECT_TRUE(app->winfo_ismapped());
}
