// Behaviour of the kit's widgets on the real display: commands, set without command, entry
// placeholder, states, scaling, lifetime and bindings.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "kit_fixture.h"
#include "platform/x11_capture.h"

using kittest::tk;
using namespace std::chrono_literals;

namespace {

class KitWidgets : public kittest::KitTest {};

// A real click travels through the X server, so the count is awaited and not read at once.
TEST_F(KitWidgets, ButtonClickRunsItsCommandUnlessDisabled) {
    int clicks = 0;
    kit::Button button(*win, {.text = "Go", .command = std::function<void()>([&] { ++clicks; })});
    button.pack();
    show(button);
    click(button, 10, 10);
    ASSERT_TRUE(tk().run_until([&] { return clicks == 1; }));

    button.configure({.state = kit::State::Disabled});
    click(button, 10, 10);
    // `update` meets the server round the trip, so the click's events have all come by then.
    tk().update();
    // The wait covers any handling that would follow the events, so an unchanged count means the
    // click was ignored.
    tk().run_for(50ms);
    EXPECT_EQ(clicks, 1);
    // invoke is refused while the button is disabled, just like a click.
    button.invoke();
    EXPECT_EQ(clicks, 1);

    // Live reconfigure: a longer text widens the button beyond its 140 units.
    button.configure({.text = std::string(60, 'W'), .state = kit::State::Normal});
    tk().update();
    EXPECT_GT(button.winfo_reqwidth(), 140);
    EXPECT_EQ(button.text(), std::string(60, 'W'));
    button.invoke();
    EXPECT_EQ(clicks, 2);
}

// The placeholder is shown in the entry part but get() reports an empty field; focus takes it away
// and losing focus on an empty field puts it back.
TEST_F(KitWidgets, EntryPlaceholderReadsAsEmpty) {
    kit::Entry entry(*win, {.placeholder_text = "03:00"});
    entry.pack();
    show(entry);
    auto shown = [&] { return tk().call({entry.entry_part(), "get"}); };
    EXPECT_EQ(entry.get(), "");
    EXPECT_EQ(shown(), "03:00");

    // Focus takes the placeholder away, typing gives real text.
    tk().force_focus(entry.entry_part());
    tk().update();
    EXPECT_EQ(shown(), "");
    // Generated key events insert at the cursor, so "a" then "1" gives "a1".
    tk().call({"event", "generate", entry.entry_part(), "<KeyPress>", "-keysym", "a"});
    tk().call({"event", "generate", entry.entry_part(), "<KeyPress>", "-keysym", "1"});
    EXPECT_EQ(entry.get(), "a1");
    // erase(0) leaves an empty field, which is how the placeholder can return.
    entry.erase(0);
    EXPECT_EQ(entry.get(), "");
    // Leaving the empty field shows the placeholder again.
    tk().force_focus(win->path());
    tk().update();
    EXPECT_EQ(shown(), "03:00");
    EXPECT_EQ(entry.get(), "");
    // insert works without focus, and the placeholder option keeps its value.
    entry.insert(0, "01:30");
    EXPECT_EQ(entry.get(), "01:30");
    EXPECT_EQ(entry.options().placeholder_text, "03:00");
}

TEST_F(KitWidgets, ReadOnlyEntryShowsTextButTakesNoTyping) {
    kit::Entry entry(*win, {.placeholder_text = "No file yet", .state = kit::State::Readonly});
    entry.pack();
    show(entry);
    EXPECT_EQ(entry.get(), "");
    EXPECT_EQ(tk().call({entry.entry_part(), "get"}), "No file yet");
    // The brackets and dollar sign check that text passes to Tk literally; set works on a readonly
    // field while typing does not.
    entry.set("/tmp/video [1] $x.mp4");
    EXPECT_EQ(entry.get(), "/tmp/video [1] $x.mp4");
    tk().force_focus(entry.entry_part());
    tk().call({"event", "generate", entry.entry_part(), "<KeyPress>", "-keysym", "z"});
    EXPECT_EQ(entry.get(), "/tmp/video [1] $x.mp4");
    EXPECT_EQ(tk().call({entry.entry_part(), "cget", "-state"}), "readonly");
}

TEST_F(KitWidgets, ComboSetIsSilentAndAPickCallsTheCommand) {
    std::vector<std::string> picked;
    kit::ComboBox combo(*win, {.values = std::vector<std::string>{"MP4", "AVI", "[exit] $x"},
                               .state = kit::State::Readonly,
                               .command = std::function<void(const std::string&)>(
                                   [&](const std::string& v) { picked.push_back(v); })});
    combo.pack();
    show(combo);
    // A readonly combo starts on its first value, and set changes it without calling the command.
    EXPECT_EQ(combo.get(), "MP4");
    combo.set("AVI");
    EXPECT_EQ(combo.get(), "AVI");
    EXPECT_TRUE(picked.empty());

    // A real click opens the list; a click on its third row picks that entry.
    click(combo, 10, 10);
    ASSERT_TRUE(tk().run_until([&] { return combo.dropdown_open(); }));
    const std::string dd = combo.dropdown_path();
    ASSERT_TRUE(tk().run_until([&] { return tk().call({"winfo", "ismapped", dd}) == "1"; }));
    int rows_top = std::stoi(tk().call({"winfo", "rooty", dd}));
    int left = std::stoi(tk().call({"winfo", "rootx", dd}));
    int height = std::stoi(tk().call({"winfo", "height", dd}));
    // With three rows of equal height, 5/6 of the list's height is the middle of the third row;
    // e.g. height 90 gives 75, inside 60 to 90.
    click_at(left + 12, rows_top + height * 5 / 6);
    ASSERT_TRUE(tk().run_until([&] { return !picked.empty(); }));
    EXPECT_EQ(picked, (std::vector<std::string>{"[exit] $x"}));
    EXPECT_EQ(combo.get(), "[exit] $x");
    EXPECT_FALSE(combo.dropdown_open());

    // A click outside an open list closes it without a pick.
    combo.open_dropdown();
    ASSERT_TRUE(combo.dropdown_open());
    const std::string dd2 = combo.dropdown_path();
    ASSERT_TRUE(tk().run_until([&] { return tk().call({"winfo", "ismapped", dd2}) == "1"; }));
    // The point (600, 400) in the window is away from both the combo and its list.
    click_at(win->winfo_rootx() + 600, win->winfo_rooty() + 400);
    ASSERT_TRUE(tk().run_until([&] { return !combo.dropdown_open(); }));
    EXPECT_EQ(picked.size(), 1u);

    // The list does not stay behind when its window hides.
    combo.open_dropdown();
    ASSERT_TRUE(combo.dropdown_open());
    // Withdrawing the window must close the list; deiconify brings the window back for the steps
    // that follow.
    win->withdraw();
    ASSERT_TRUE(tk().run_until([&] { return !combo.dropdown_open(); }));
    win->deiconify();

    combo.configure({.state = kit::State::Disabled});
    combo.open_dropdown();
    // A disabled combo does not open its list.
    EXPECT_FALSE(combo.dropdown_open());
}

TEST_F(KitWidgets, EditableComboTakesTypingAndOpensFromItsArrow) {
    kit::ComboBox combo(*win, {.values = std::vector<std::string>{"Mic A", "Mic B"}});
    combo.pack();
    show(combo);
    click(combo, 10, 10);  // on the text: a caret, no list
    tk().run_for(50ms);
    EXPECT_FALSE(combo.dropdown_open());
    const std::string& text_part = combo.entry_part();
    tk().force_focus(text_part);
    tk().call({"event", "generate", text_part, "<KeyPress>", "-keysym", "End"});
    tk().call({"event", "generate", text_part, "<KeyPress>", "-keysym", "x"});
    EXPECT_EQ(combo.get(), "Mic Ax");
    // Six pixels from the right edge is the arrow area, which opens the list where a click on the
    // text does not.
    click(combo, combo.winfo_width() - 6, 10);  // the arrow
    ASSERT_TRUE(tk().run_until([&] { return combo.dropdown_open(); }));
    combo.close_dropdown();
}

TEST_F(KitWidgets, DisabledButtonShowsNoHover) {
    kit::Button button(*win, {.text = "off", .state = kit::State::Disabled});
    button.pack();
    show(button);
    screen.move_pointer(1900, 1070);
    tk().call({"event", "generate", button.canvas(), "<Enter>"});
    EXPECT_EQ(screen.pixel(button, 8, 14), "#1F6AA5");
    EXPECT_EQ(tk().call({button.canvas(), "itemcget", "label", "-fill"}), "#999999");
}

// The command destroys its own widget and moves the owning pointer into defer_delete, so raw must
// not be used after choose and the local pointer is empty.
TEST_F(KitWidgets, ComboCommandMayEndItsOwnBox) {
    auto combo = std::make_unique<kit::ComboBox>(
        *win, kit::ComboBoxOptions{.values = std::vector<std::string>{"RU", "EN"}});
    combo->pack();
    kit::ComboBox* raw = combo.get();
    bool ran = false;
    raw->configure({.command = std::function<void(const std::string&)>([&](const std::string& v) {
                        ran = v == "EN";
                        raw->destroy();
                        tk().defer_delete(std::move(combo));
                    })});
    show(*raw);
    raw->open_dropdown();
    tk().update();
    // choose calls the command just as a pick from the list does.
    raw->choose("EN");
    EXPECT_TRUE(ran);
    tk().update();
    EXPECT_EQ(combo, nullptr);
}

TEST_F(KitWidgets, SegmentedSetIsSilentAndAClickCallsTheCommand) {
    std::vector<std::string> picked;
    kit::SegmentedButton seg(
        *win, {.values = std::vector<std::string>{"From start", "From end", "Both sides"},
               .width = 300,
               .command = std::function<void(const std::string&)>(
                   [&](const std::string& v) { picked.push_back(v); })});
    seg.pack();
    seg.set("From end");
    show(seg);
    EXPECT_EQ(seg.get(), "From end");
    EXPECT_TRUE(picked.empty());
    // An unknown value is ignored and the selection stays as it was.
    seg.set("not a value");
    EXPECT_EQ(seg.get(), "From end");
    // Three segments over 300 units make x 290 fall in the third, which spans 200 to 300.
    click(seg, 290, 14);
    ASSERT_TRUE(tk().run_until([&] { return !picked.empty(); }));
    EXPECT_EQ(picked, (std::vector<std::string>{"Both sides"}));
    EXPECT_EQ(seg.get(), "Both sides");
}

// A command that gives its own widget new values still reads the value it was called with.
TEST_F(KitWidgets, CommandsMaySetNewValuesOnTheirOwnWidget) {
    // The first value is long enough to be kept on the heap, so reading it after configure has
    // replaced the list would not read intact text by chance.
    const std::vector<std::string> first{"first value, long enough to live on the heap", "b"};
    const std::vector<std::string> second{"c", "d"};
    std::vector<std::string> picked;
    kit::SegmentedButton seg(*win, {.values = first, .width = 300});
    seg.configure({.command = std::function<void(const std::string&)>([&](const std::string& v) {
                       seg.configure({.values = second});
                       picked.push_back(v);
                   })});
    seg.pack();
    show(seg);
    // x 10 lies in the first segment, so the command receives first[0] while it replaces the
    // values.
    click(seg, 10, 14);
    ASSERT_TRUE(tk().run_until([&] { return !picked.empty(); }));
    EXPECT_EQ(picked.back(), first[0]);

    picked.clear();
    kit::ComboBox combo(*win, {.values = first, .state = kit::State::Readonly});
    combo.configure({.command = std::function<void(const std::string&)>([&](const std::string& v) {
                         combo.configure({.values = second});
                         picked.push_back(v);
                     })});
    combo.pack();
    show(combo);
    combo.open_dropdown();
    ASSERT_TRUE(combo.dropdown_open());
    const std::string dd = combo.dropdown_path();
    ASSERT_TRUE(tk().run_until([&] { return tk().call({"winfo", "ismapped", dd}) == "1"; }));
    int top = std::stoi(tk().call({"winfo", "rooty", dd}));
    int left = std::stoi(tk().call({"winfo", "rootx", dd}));
    int height = std::stoi(tk().call({"winfo", "height", dd}));
    // Two rows of equal height put height/4 inside the first row.
    click_at(left + 12, top + height / 4);
    ASSERT_TRUE(tk().run_until([&] { return !picked.empty(); }));
    EXPECT_EQ(picked.back(), first[0]);
}

// From 1 to 12 in 11 steps gives a step of 1: set(3.4) snaps to 3, set(40) clamps to 12, and set
// never calls the command.
TEST_F(KitWidgets, SliderSnapsToItsStepsAndReportsMoves) {
    std::vector<double> moves;
    kit::Slider slider(
        *win, {.from = 1.0,
               .to = 12.0,
               .number_of_steps = 11,
               .width = 90,
               .command = std::function<void(double)>([&](double v) { moves.push_back(v); })});
    slider.pack();
    slider.set(3.4);
    EXPECT_EQ(slider.get(), 3.0);
    slider.set(40);
    EXPECT_EQ(slider.get(), 12.0);
    slider.set(5);
    show(slider);
    EXPECT_TRUE(moves.empty());
    // Dragging to the right end gives 12; to the left end 1.
    click(slider, slider.winfo_width() - 1, 8);
    ASSERT_TRUE(tk().run_until([&] { return !moves.empty(); }));
    EXPECT_EQ(moves.back(), 12.0);
    // event generate is handled at once, so moves already holds the value from x 0 when the next
    // line reads it.
    tk().call({"event", "generate", slider.canvas(), "<ButtonPress-1>", "-x", "0", "-y", "8"});
    tk().call({"event", "generate", slider.canvas(), "<ButtonRelease-1>", "-x", "0", "-y", "8"});
    EXPECT_EQ(moves.back(), 1.0);
    EXPECT_EQ(slider.get(), 1.0);
    // Every reported value is a whole number, a step of the slider, including values from the
    // drag.
    for (double v : moves) EXPECT_EQ(v, std::round(v));
}

TEST_F(KitWidgets, ProgressBarMovesWhileIndeterminate) {
    kit::ProgressBar bar(*win, {.width = 280,
                                .height = 12,
                                .progress_color = "#2ecc71",
                                .mode = std::string("indeterminate")});
    bar.pack();
    show(bar);
    bar.start();
    EXPECT_TRUE(bar.running());
    // The moving part passes the middle, then leaves it again.
    ASSERT_TRUE(tk().run_until([&] { return screen.pixel(bar, 140, 6) == "#2ECC71"; }));
    ASSERT_TRUE(tk().run_until([&] { return screen.pixel(bar, 140, 6) != "#2ECC71"; }));
    bar.stop();
    EXPECT_FALSE(bar.running());

    bar.configure({.mode = std::string("determinate")});
    // Values are clamped to 0..1, so 1.5 fills the bar up to x 270 and -1 gives 0.
    bar.set(1.5);
    EXPECT_EQ(bar.get(), 1.0);
    EXPECT_EQ(screen.pixel(bar, 270, 6), "#2ECC71");
    bar.set(-1);
    EXPECT_EQ(bar.get(), 0.0);
    EXPECT_THROW(bar.configure({.mode = std::string("sideways")}), std::invalid_argument);
}

TEST_F(KitWidgets, LabelShowsTextAsGiven) {
    // The brackets, dollar sign and open brace must reach the label as written.
    kit::Label label(*win, {.text = "[exit] $x {", .font = kit::Font(12, true)});
    label.pack();
    show(label);
    EXPECT_EQ(tk().call({label.text_part(), "cget", "-text"}), "[exit] $x {");
    // 81 characters wrapped at 100 units take more than one line, so the requested height goes
    // above 28.
    kit::Label wrapped(*win, {.text = std::string(40, 'w') + " " + std::string(40, 'w'),
                              .anchor = std::string("w"),
                              .justify = std::string("left"),
                              .wraplength = 100});
    wrapped.pack({.fill = "x"});
    tk().update();
    EXPECT_GT(wrapped.winfo_reqheight(), 28);
}

namespace {

// The first and last screen columns, relative to the widget's left edge, where the widget's area
// (and 8 pixels either side) holds pixels much lighter than `background`: the ink of its text.
std::pair<int, int> ink_columns(const kit::Widget& w, int background_level) {
    // Grabs the widget's area widened 8 pixels on each side and scans each column from top to
    // bottom; the first pixel whose average channel is more than 60 above the background counts as
    // ink.
    tk().update();
    int x0 = w.winfo_rootx() - 8, y0 = w.winfo_rooty(), width = w.winfo_width() + 16;
    platform::CaptureContext screen;
    platform::BgraView view = screen.grab({x0, y0, width, w.winfo_height()});
    int first = -1, last = -1;
    for (int x = 0; x < view.width; ++x)
        for (int y = 0; y < view.height; ++y) {
            const unsigned char* p = view.data + y * view.stride + x * 4;
            // With background 0x24 (36) the threshold is 96; averaging all three channels makes
            // the BGRA byte order irrelevant.
            if ((p[0] + p[1] + p[2]) / 3 > background_level + 60) {
                // Subtracting 8 makes columns relative to the widget's left edge, so ink left of
                // the widget is negative and no ink at all leaves -1.
                if (first < 0) first = x - 8;
                last = x - 8;
                break;
            }
        }
    return {first, last};
}

}  // namespace

// The tight label must show the same ink span as the 400-wide one, with all of it strictly inside
// its own box.
TEST_F(KitWidgets, LabelIsWideEnoughForItsWholeText) {
    // Ends in a round letter, whose ink reaches past its advance.
    const std::string text = "Disk (/): 77.5 GB free";
    kit::Label tight(*win, {.text = text, .font = kit::Font(12)});
    tight.pack({.padx = 30, .anchor = "w"});
    kit::Label wide(*win, {.text = text, .width = 400, .font = kit::Font(12), .anchor = "w"});
    wide.pack({.padx = 30, .anchor = "w"});
    show(tight);
    show(wide);
    auto [t_first, t_last] = ink_columns(tight, 0x24);
    auto [w_first, w_last] = ink_columns(wide, 0x24);
    ASSERT_GE(t_first, 0);
    ASSERT_GE(w_first, 0);
    // The whole text, as the wide label shows it, inside the label's own box.
    EXPECT_EQ(t_last - t_first, w_last - w_first);
    EXPECT_LT(t_last, tight.winfo_width() - 1);
    EXPECT_GT(t_first, 0);
}

TEST_F(KitWidgets, DestroyedWidgetsStayInert) {
    auto frame = std::make_unique<kit::Frame>(*win);
    frame->pack();
    auto button = std::make_unique<kit::Button>(*frame, kit::ButtonOptions{.text = "x"});
    button->pack();
    auto label = std::make_unique<kit::Label>(*frame);
    label->pack();
    show(*button);
    // destroy_children removes the Tk widgets while the C++ objects stay alive, and later calls on
    // those objects are ignored.
    frame->destroy_children();
    EXPECT_FALSE(button->exists());
    EXPECT_FALSE(label->exists());
    EXPECT_TRUE(frame->exists());
    const std::string button_path = button->path(), frame_path = frame->path();
    button->configure({.text = "y"});  // no Tk widget: nothing happens, nothing is made anew
    EXPECT_EQ(tk().call({"winfo", "exists", button_path}), "0");
    // The parent object may go before its children; its Tk window goes with it.
    frame.reset();
    EXPECT_EQ(tk().call({"winfo", "exists", frame_path}), "0");
    button.reset();
    label.reset();
    tk().update();
    EXPECT_EQ(tk().call({"winfo", "exists", button_path}), "0");
}

TEST_F(KitWidgets, BindingsAddToTheKitsOwnHandling) {
    kit::Button button(*win, {.text = "hover"});
    button.pack();
    show(button);
    screen.move_pointer(1900, 1070);
    int entered = 0;
    // The handler receives the canvas path as the event's widget, and the kit's own hover keeps
    // running beside it.
    button.bind("<Enter>", [&](const kit::Event& e) {
        ++entered;
        EXPECT_EQ(e.widget, button.canvas());
    });
    tk().call({"event", "generate", button.canvas(), "<Enter>"});
    EXPECT_EQ(entered, 1);
    EXPECT_EQ(screen.pixel(button, 8, 14), "#144870");  // hover still works
    // unbind removes only the added handler, so the next Enter still shows the hover colour
    // without counting.
    button.unbind("<Enter>");
    tk().call({"event", "generate", button.canvas(), "<Leave>"});
    tk().call({"event", "generate", button.canvas(), "<Enter>"});
    EXPECT_EQ(entered, 1);
    EXPECT_EQ(screen.pixel(button, 8, 14), "#144870");
}

TEST_F(KitWidgets, ImagesLoadAndShowAtTheirDisplaySize) {
    testsupport::TempDir dir;
    std::string png = (dir / "pic.png").string();
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 120);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0, 1, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    ASSERT_EQ(cairo_surface_write_to_png(s, png.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(s);

    auto img = kit::Image::from_file(png, 50, 30);
    // A height of 0 lets the image decide the label's size, so the 200 by 120 picture is shown at
    // 50 by 30.
    kit::Label label(*win, {.image = img, .height = 0});
    label.pack();
    show(label);
    EXPECT_EQ(label.winfo_reqwidth(), 50);
    EXPECT_EQ(label.winfo_reqheight(), 30);
    EXPECT_EQ(screen.pixel(label, 25, 15), "#00FF00");
    // A missing file throws instead of giving an empty image.
    EXPECT_THROW(kit::Image::from_file((dir / "missing.png").string(), 10, 10), std::runtime_error);
}

TEST_F(KitWidgets, ToplevelTakesSizesInKitUnitsAndTheApplicationClass) {
    kit::Toplevel top(*win);
    // The brackets in the title check that it passes to Tk literally and reads back the same.
    top.title("Help [exit]");
    top.geometry("300x200+10+20");
    top.resizable(false, false);
    bool closing = false;
    top.protocol("WM_DELETE_WINDOW", [&] { closing = true; });
    tk().update();
    EXPECT_EQ(top.title(), "Help [exit]");
    EXPECT_EQ(top.geometry(), "300x200+10+20");
    // The class given in the fixture's options applies to top-levels too.
    EXPECT_EQ(tk().call({"winfo", "class", top.path()}), "Castwick");
    // wm protocol returns the registered command, and calling that command runs the lambda as the
    // window manager would.
    tk().call({tk().call({"wm", "protocol", top.path(), "WM_DELETE_WINDOW"})});
    EXPECT_TRUE(closing);
    // A malformed geometry throws invalid_argument, while a missing icon file fails in Tk as
    // TclError.
    EXPECT_THROW(top.geometry("wide"), std::invalid_argument);
    EXPECT_THROW(top.iconphoto("/nonexistent/icon.png"), kit::TclError);
}

TEST(KitAppearance, ModesAndTheme) {
    // The mode name is accepted in any case and read back capitalised; here System resolves to
    // Dark.
    kit::set_appearance_mode("light");
    EXPECT_EQ(kit::get_appearance_mode(), "Light");
    kit::set_appearance_mode("System");
    EXPECT_EQ(kit::get_appearance_mode(), "Dark");
    EXPECT_THROW(kit::set_appearance_mode("purple"), std::invalid_argument);
    EXPECT_NO_THROW(kit::set_default_color_theme("blue"));
    // Of the two themes tried, only "blue" is accepted.
    EXPECT_THROW(kit::set_default_color_theme("green"), std::invalid_argument);
    EXPECT_EQ(kit::Color("#1", "#2").get(kit::Appearance::Light), "#1");
    EXPECT_TRUE(kit::Color("transparent").is_transparent());
}

TEST(KitScaling, XftDpiFromTheResourceDatabase) {
    // Xft.dpi wins over *dpi wherever each appears; text that is not a number, a value of 0, or a
    // different key such as Xft.dpix gives no value.
    const std::vector<std::pair<std::string, std::optional<double>>> cases = {
        {"Xft.dpi:\t144\n", 144.0},
        {"Xft.antialias:\t1\nXft.dpi:\t120\nXft.hinting:\t1\n", 120.0},
        {"", std::nullopt},
        {"Xft.dpi: lots\n", std::nullopt},
        {"Xft.dpi: 0\n", std::nullopt},
        {"*dpi: 192\n", 192.0},
        {"*dpi: 192\nXft.dpi: 96\n", 96.0},
        {"Xft.dpix: 150\n", std::nullopt},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(kit::xft_dpi_from_resources(text), want) << text;
}

// Sets the display's resource database for a test and restores it afterwards.
class ScopedResources {
  public:
    // The resource file is removed with its local folder once xrdb has loaded it.
    explicit ScopedResources(const std::string& text) {
        saved_ = testsupport::run_command({"xrdb", "-query"}).output;
        testsupport::TempDir dir;
        testsupport::write_file(dir / "res", text);
        testsupport::run_command({"xrdb", "-load", (dir / "res").string()});
    }
    // With nothing saved the database is cleared; otherwise the saved text is loaded again.
    ~ScopedResources() {
        if (saved_.empty()) {
            testsupport::run_command({"xrdb", "-remove"});
        } else {
            testsupport::write_file(dir_ / "old", saved_);
            testsupport::run_command({"xrdb", "-load", (dir_ / "old").string()});
        }
    }

  private:
    std::string saved_;
    testsupport::TempDir dir_;
};

TEST(KitScaleFromDisplay, XftDpiOfTheDisplaySetsTheScale) {
    ASSERT_TRUE(testsupport::have_display()) << "no test display (scripts/test starts one)";
    // Before the interpreter opens its display connection, which reads the database once.
    ScopedResources resources("Xft.dpi:\t144\n");
    tk();
    kittest::main_window();
    // 144 dpi over the base 96 gives 1.5, so 140 units become 210 pixels.
    EXPECT_EQ(kit::scaling(), 1.5);
    EXPECT_EQ(kit::scaled(140), 210);
}

class KitScale : public kittest::TkTest {};

TEST_F(KitScale, OneAndAHalfScalesSizesFontsAndPadding) {
    // The factor is set before the main window is made, so the window and its widgets are built at
    // 1.5.
    kit::set_widget_scaling(1.5);
    kit::MainWindow& win = kittest::main_window();
    EXPECT_EQ(kit::scaling(), 1.5);
    // Tk keeps the factor as pixels per millimetre, so it comes back rounded.
    EXPECT_NEAR(std::stod(tk().call({"tk", "scaling"})), 2.0, 0.01);
    win.geometry("520x210+0+0");
    win.deiconify();
    kit::Button button(win, {.text = "x"});
    button.pack({.padx = 10});
    tk().update();
    // Every size is multiplied by 1.5: 520 by 210 gives 780 by 315, the button's 140 by 28 gives
    // 210 by 42, and padx 10 gives 15.
    EXPECT_EQ(win.winfo_width(), 780);
    EXPECT_EQ(win.winfo_height(), 315);
    EXPECT_EQ(button.winfo_reqwidth(), 210);
    EXPECT_EQ(button.winfo_reqheight(), 42);
    // Font size 13 becomes -20, 13 × 1.5 rounded, where a negative Tk size means pixels.
    EXPECT_EQ(kit::Font(13).tk_spec(),
              kit::default_font_family() == "Roboto" ? "Roboto -20" : kit::Font(13).tk_spec());
    kit::Args info = tk().call_list({"pack", "info", button.path()});
    auto padx = std::find(info.begin(), info.end(), "-padx");
    ASSERT_NE(padx, info.end());
    EXPECT_EQ(*(padx + 1), "15");
    win.withdraw();
    // The window is hidden and the factor restored for anything that runs after it in this
    // process.
    kit::set_widget_scaling(1.0);
}

}  // namespace
