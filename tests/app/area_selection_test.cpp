// The area selector and the red frame on the real window, driven with xdotool and checked on
// the screen's pixels, without and with a compositor.
#include <chrono>
#include <cstdlib>

#include "app/app_fixture.h"
#include "app/screenshot.h"
#include "support/desktop_hosts.h"

// Xlib after gtest: its None macro would break gtest's headers.
#include <X11/Xlib.h>

using apptest::AppTest;
using apptest::Rgb;
using apptest::screen_pixel;
using apptest::screenshot;

namespace {

// Prefixes "xdotool" and runs it. ASSERT inside a void helper only returns from the helper, so the
// calling test goes on after a failure.
void xdo(std::vector<std::string> words) {
    words.insert(words.begin(), "xdotool");
    ASSERT_EQ(testsupport::run_command(words).exit_code, 0);
}

// Press, a move to the midpoint, a move to the end and release all go in one xdotool call, so the
// selector sees motion between press and release.
void drag(int x0, int y0, int x1, int y1) {
    xdo({"mousemove", std::to_string(x0), std::to_string(y0), "mousedown", "1", "mousemove",
         std::to_string((x0 + x1) / 2), std::to_string((y0 + y1) / 2), "mousemove",
         std::to_string(x1), std::to_string(y1), "mouseup", "1"});
}

// A busy screen: stripes of known colours with text, under everything else.
class BusyScreen {
  public:
    // Six 320-pixel stripes fill the 1920 width; stripe i spans x from i*320, e.g. stripe 3,
    // yellow, covers 960 to 1279.
    static constexpr const char* kColours[] = {"#c81e1e", "#1ec81e", "#1e1ec8",
                                               "#e6e632", "#ffffff", "#000000"};
    // Builds a borderless full-screen toplevel at the bottom of the stacking order, then waits
    // until it is mapped and 100 ms more, so later screen reads see it.
    explicit BusyScreen(kit::Tk& tk) : tk_(tk) {
        tk.call({"toplevel", path_, "-background", "#808080"});
        tk.call({"wm", "overrideredirect", path_, "1"});
        tk.call({"wm", "geometry", path_, "1920x1080+0+0"});
        std::string c = path_ + ".c";
        tk.call({"canvas", c, "-highlightthickness", "0", "-background", "#808080"});
        tk.call({"pack", c, "-fill", "both", "-expand", "1"});
        for (int i = 0; i < 6; ++i) {
            tk.call({c, "create", "rectangle", std::to_string(i * 320), "0",
                     std::to_string(i * 320 + 320), "1080", "-fill", kColours[i], "-width", "0"});
            // Text rows every 90 pixels from y 60; the text is black on the white stripe (index 4)
            // and white elsewhere.
            for (int y = 60; y < 1080; y += 90)
                tk.call({c, "create", "text", std::to_string(i * 320 + 20), std::to_string(y),
                         "-anchor", "w", "-text", "Castwick busy screen 0123456789", "-fill",
                         i == 4 ? "#000000" : "#ffffff", "-font", "Arial 14 bold"});
        }
        // Counts left clicks on the canvas; the command name is kept so the destructor can delete
        // it after destroying the window.
        tk.call({"bind", c, "<ButtonPress-1>", clicks_cmd_ = tk.command([this] { ++clicks; })});
        tk.call({"lower", path_});
        tk.run_until([&] { return tk.call({"winfo", "ismapped", path_}) == "1"; });
        tk.update();
        tk.run_for(std::chrono::milliseconds(100));
    }
    ~BusyScreen() {
        tk_.call({"destroy", path_});
        tk_.delete_command(clicks_cmd_);
    }
    static Rgb colour(int i) { return apptest::parse_hex(kColours[i]); }
    int clicks = 0;

  private:
    kit::Tk& tk_;
    std::string path_ = ".busy";
    std::string clicks_cmd_;
};

// Blends 70% of the colour beneath with 30% of the veil, rounded: red channel 200 under veil 190
// gives 140+57+0.5 = 197.5, truncated to 197.
int veiled(int c, int veil) { return static_cast<int>(c * 0.7 + veil * 0.3 + 0.5); }

// A tolerance of 2 per channel absorbs rounding in the blend.
bool near(const Rgb& a, const Rgb& b, int tolerance = 2) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

class AreaSelection : public AppTest {
  protected:
    // Top-level children of "." whose path starts with prefix; rfind at 0 is a starts-with test.
    std::vector<std::string> toplevels(const std::string& prefix) {
        std::vector<std::string> found;
        for (const std::string& w : tk().call_list({"winfo", "children", "."}))
            if (w.rfind(prefix, 0) == 0) found.push_back(w);
        return found;
    }
    bool selector_open() { return !toplevels(".castwick_area").empty(); }
    // Choosing the area option hides the main window at once; the selector's toplevel must then
    // appear.
    void open_selector() {
        app->combo_area->choose(lang::tr("option_area"));
        EXPECT_FALSE(app->winfo_ismapped());
        ASSERT_TRUE(tk().run_until([&] { return selector_open(); }));
    }
    // The selector has gone and the main window is back.
    void expect_closed() {
        ASSERT_TRUE(tk().run_until([&] { return !selector_open() && app->winfo_ismapped(); }));
    }
    // The cases run in order and share held. A drag of 11 or more in both directions sets the
    // area. A drag only 10 wide or 10 high, or a plain click, keeps the earlier area and puts the
    // combo back on the first monitor option.
    void drags() {
        const std::string first = app->monitor_options.front();
        struct Case {
            int x0, y0, x1, y1;
            std::optional<CaptureArea> want;
        };
        const Case cases[] = {
            {100, 100, 300, 250, CaptureArea{100, 100, 200, 150}},
            {300, 250, 100, 100, CaptureArea{100, 100, 200, 150}},  // up and left
            {500, 500, 511, 511, CaptureArea{500, 500, 11, 11}},
            {600, 100, 610, 400, std::nullopt},  // 10 wide
            {600, 100, 900, 110, std::nullopt},  // 10 high
            {700, 700, 700, 700, std::nullopt},  // a click
        };
        std::optional<CaptureArea> held;
        for (const Case& c : cases) {
            open_selector();
            settle();
            drag(c.x0, c.y0, c.x1, c.y1);
            expect_closed();
            if (c.want) held = c.want;
            EXPECT_EQ(app->selected_area, held)
                << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1;
            if (!c.want) {
                EXPECT_EQ(app->combo_area->get(), first);
            }
        }
        // Escape: cancelled, the area held before stays.
        open_selector();
        settle();
        xdo({"key", "Escape"});
        expect_closed();
        EXPECT_EQ(app->selected_area, held);
        EXPECT_EQ(app->combo_area->get(), first);
    }

    // The screen under the selector is dimmed from its first frame on, and the band shows the
    // screen through blue.
    void dims_and_bands(const std::string& shot) {
        BusyScreen busy(tk());
        open_selector();
        // As soon as it is there, what was mapped is the picture.
        for (int i : {0, 3, 4}) {
            Rgb under = BusyScreen::colour(i);
            Rgb want{veiled(under.r, 190), veiled(under.g, 190), veiled(under.b, 190)};
            EXPECT_TRUE(near(screen_pixel(i * 320 + 300, 1070), want))
                << i << " " << screen_pixel(i * 320 + 300, 1070);
        }
        // Where the main window stood, the picture holds what lies beneath it.
        Rgb yellow = BusyScreen::colour(3);
        EXPECT_TRUE(near(screen_pixel(1200, 915),
                         {veiled(yellow.r, 190), veiled(yellow.g, 190), veiled(yellow.b, 190)}))
            << screen_pixel(1200, 915);
        // The button stays down, so the band from (250,300) to (700,600) remains on screen for the
        // checks.
        xdo({"mousemove", "250", "300", "mousedown", "1", "mousemove", "500", "500", "mousemove",
             "700", "600"});
        settle();
        screenshot(shot);
        Rgb red = BusyScreen::colour(0), green = BusyScreen::colour(1);
        // Inside the band the veil is blue, 0x34 0x98 0xdb, instead of grey; x 300 lies in the red
        // stripe and x 400 in the green one.
        EXPECT_TRUE(near(screen_pixel(300, 450),
                         {veiled(red.r, 0x34), veiled(red.g, 0x98), veiled(red.b, 0xdb)}))
            << screen_pixel(300, 450);
        EXPECT_TRUE(near(screen_pixel(400, 450),
                         {veiled(green.r, 0x34), veiled(green.g, 0x98), veiled(green.b, 0xdb)}));
        // x 250 is the band's left edge, drawn in pure red.
        EXPECT_EQ(screen_pixel(250, 450), (Rgb{255, 0, 0}));  // the band's outline
        xdo({"mouseup", "1"});
        expect_closed();
        // Release yields x 250, y 300, width 700-250 = 450, height 600-300 = 300.
        EXPECT_EQ(app->selected_area, (CaptureArea{250, 300, 450, 300}));
    }

    // The frame's ring is "#ff3333"; inside and outside show the screen, and clicks on the
    // ring reach the window beneath.
    void red_frame(const std::string& shot) {
        BusyScreen busy(tk());
        castwick::RecordOverlay& frame = *app->overlay_indicator;
        frame.show({150, 100, 400, 300});
        frame.show({200, 180, 400, 300});  // replaces the first
        EXPECT_EQ(toplevels(".castwick_frame").size(), 1u);
        settle();
        screenshot(shot);
        // Points between the busy screen's lines of text.
        const Rgb ring{0xff, 0x33, 0x33};
        Rgb red = BusyScreen::colour(0), green = BusyScreen::colour(1);
        // The frame {200,180,400,300} puts the ring on x 200 and 599 and on y 180 and 479, one
        // pixel wide.
        for (auto [x, y] :
             {std::pair{200, 285}, {599, 285}, {360, 180}, {360, 479}, {200, 180}, {599, 479}})
            EXPECT_EQ(screen_pixel(x, y), ring) << x << "," << y;
        // Pixels one step inside and outside the ring show the stripes: x below 320 is red, and
        // 320 to 639 is green.
        for (auto [x, y, want] : {std::tuple{201, 285, red},
                                  {598, 285, green},
                                  {360, 181, green},
                                  {360, 478, green},
                                  {199, 285, red},
                                  {600, 285, green},
                                  {360, 179, green},
                                  {360, 480, green},
                                  {160, 110, red}})
            EXPECT_EQ(screen_pixel(x, y), want) << x << "," << y;

        // A click on the ring must reach the busy screen's canvas beneath it.
        xdo({"mousemove", "200", "285", "click", "1"});
        EXPECT_TRUE(tk().run_until([&] { return busy.clicks == 1; })) << "the ring took the click";

        frame.hide();
        // A second hide is allowed and changes nothing.
        frame.hide();
        EXPECT_TRUE(toplevels(".castwick_frame").empty());
        EXPECT_TRUE(tk().run_until([&] { return screen_pixel(200, 285) == red; }));
    }
};

}  // namespace

TEST_F(AreaSelection, DragsEscapeAndTheWindowComingBack) { drags(); }
TEST_F(AreaSelection, SelectorDimsTheScreenAndShowsTheBand) { dims_and_bands("selector"); }
TEST_F(AreaSelection, RedFrameRingAndClickThrough) { red_frame("red_frame"); }

TEST_F(AreaSelection, UnderACompositor) {
    // The same three checks run again, this time with a compositor running.
    testsupport::Compositor compositor;
    ASSERT_TRUE(compositor.ready());
    settle();
    drags();
    dims_and_bands("selector_composited");
    red_frame("red_frame_composited");
}

TEST_F(AreaSelection, KeyboardTakenElsewhereBringsTheWindowBack) {
    // Another client holds the keyboard: the selector cannot work, the window comes back.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync,
                            CurrentTime),
              GrabSuccess);
    XSync(other, False);
    // Captures stdout so the warning the app prints can be checked.
    testing::internal::CaptureStdout();
    app->combo_area->choose(lang::tr("option_area"));
    EXPECT_TRUE(tk().run_until([&] { return app->winfo_ismapped(); }));
    std::string console = testing::internal::GetCapturedStdout();
    // The grab is released and the connection closed before the checks, so a failure leaves no
    // keyboard held.
    XUngrabKeyboard(other, CurrentTime);
    XCloseDisplay(other);
    EXPECT_FALSE(selector_open());
    EXPECT_NE(console.find("⚠️"), std::string::npos) << console;
    EXPECT_TRUE(tk().run_until([&] { return app->winfo_ismapped(); }));
}
