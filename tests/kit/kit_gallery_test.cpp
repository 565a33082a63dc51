// Every widget type on a real window, in both appearances: fills, borders and hover read back
// from the screen.
#include <vector>

#include "kit_fixture.h"

using kittest::tk;

namespace {

// Builds a w by h picture of one opaque colour, four bytes per pixel in row order; solid(4, 4,
// ...) gives 16 pixels and 64 bytes.
kit::Pixels solid(int w, int h, unsigned char r, unsigned char g, unsigned char b) {
    kit::Pixels p;
    p.width = w;
    p.height = h;
    for (int i = 0; i < w * h; ++i) p.rgba.insert(p.rgba.end(), {r, g, b, 255});
    return p;
}

// One screen check: the colour expected at (dx, dy) from the widget's top-left corner, with
// check_all choosing the light or dark value of `expected`.
struct Probe {
    const char* what;
    const kit::Widget* widget;
    int dx, dy;
    kit::Color expected;  // (light, dark)
};

// Takes its parameter from INSTANTIATE_TEST_SUITE_P below: the appearance the widgets are built
// and first checked in.
class KitGallery : public kittest::KitTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(KitGallery, EveryWidgetPaintsItsLookAndFollowsTheAppearance) {
    const std::string first = GetParam();
    // Any parameter other than "Dark" makes "Dark" the mode switched to at the end.
    const std::string second = first == "Dark" ? "Light" : "Dark";
    kit::set_appearance_mode(first);

    // The frame's 2-pixel border is read at dx 0 and its fill at dx 6, which lies left of the
    // nested frame because of its padx of 20.
    kit::Frame frame(*win, {.border_width = 2});
    frame.pack({.pady = 4});
    kit::Frame nested(frame, {.width = 100, .height = 30});
    nested.pack({.padx = 20, .pady = 10});
    kit::Button button(*win, {.text = "OK"});
    button.pack({.pady = 2});
    // The fill is transparent, so dx 5 reads the window behind it and dx 0 the border; the hover
    // colour is checked later with the real pointer.
    kit::Button outlined(*win, {.text = "\xE2\x96\xB6",
                                .width = 44,
                                .height = 36,
                                .border_width = 2,
                                .fg_color = "transparent",
                                .hover_color = "#27ae60",
                                .border_color = "#2ecc71"});
    outlined.pack({.pady = 2});
    kit::Label label(*win,
                     {.text = "Label", .width = 100, .fg_color = kit::Color("#FFEEDD", "#112233")});
    label.pack({.pady = 2});
    kit::Entry entry(*win, {.placeholder_text = "type here"});
    entry.pack({.pady = 2});
    kit::ComboBox combo(*win, {.values = std::vector<std::string>{"one", "two"}});
    combo.pack({.pady = 2});
    kit::SegmentedButton seg(*win,
                             {.values = std::vector<std::string>{"A", "B", "C"}, .width = 300});
    seg.set("B");
    seg.pack({.pady = 2});
    kit::Slider slider(*win, {.from = 0.0, .to = 10.0});
    slider.set(0);
    slider.pack({.pady = 2});
    kit::ProgressBar progress(*win);
    progress.set(0.5);
    progress.pack({.pady = 2});
    // The first picture is for light and the second for dark, so the probe expects red in light
    // and blue in dark; both are shown at 20 by 20.
    auto picture = kit::Image::from_pixels(solid(4, 4, 255, 0, 0), solid(4, 4, 0, 0, 255), 20, 20);
    kit::Label image_label(*win, {.image = picture});
    image_label.pack({.pady = 2});
    // The main window covers x 40 to 680, so the top-level at x 720 lies beside it and covers none
    // of the probes.
    kit::Toplevel top(*win);
    top.geometry("100x80+720+40");
    kit::Button in_top(top, {.text = "T", .width = 40});
    in_top.pack({.pady = 4});
    // Waiting for the last widget packed in each window lets the earlier ones reach their final
    // size as well.
    show(image_label);
    show(in_top);
    screen.move_pointer(1900, 1070);

    // Sizes are read after show so the probes use final geometry; the arrow probe sits 3 pixels
    // into a square as tall as the combo at its right end, e.g. cw 140 and ch 28 give x 115.
    const int bh = button.winfo_height(), ch = combo.winfo_height(), cw = combo.winfo_width();
    // The window probe at x 630 lies outside the centred widgets; the segment probes at 20 and 150
    // fall in A and the selected B; with the slider at 0 its knob is at the left; with progress at
    // 0.5, x 50 is filled and x 150 is not.
    const std::vector<Probe> probes = {
        {"window", win, 630, 5, kit::Color("#EBEBEB", "#242424")},
        {"top-level", &top, 90, 70, kit::Color("#EBEBEB", "#242424")},
        {"button in top-level", &in_top, 8, bh / 2, kit::Color("#3B8ED0", "#1F6AA5")},
        {"frame fill", &frame, 6, frame.winfo_height() / 2, kit::Color("#DBDBDB", "#2B2B2B")},
        {"frame border", &frame, 0, frame.winfo_height() / 2, kit::Color("#A6A6A6", "#474747")},
        {"nested frame", &nested, 50, 15, kit::Color("#CFCFCF", "#333333")},
        {"button fill", &button, 8, bh / 2, kit::Color("#3B8ED0", "#1F6AA5")},
        {"outlined border", &outlined, 0, 18, kit::Color("#2ECC71")},
        {"outlined inside", &outlined, 5, 18, kit::Color("#EBEBEB", "#242424")},
        {"label fill", &label, 3, 3, kit::Color("#FFEEDD", "#112233")},
        {"entry border", &entry, 0, entry.winfo_height() / 2, kit::Color("#979DA2", "#565B5E")},
        {"entry fill", &entry, 5, entry.winfo_height() / 2, kit::Color("#F9F9FA", "#343638")},
        {"combo fill", &combo, 5, ch / 2, kit::Color("#F9F9FA", "#343638")},
        {"combo arrow button", &combo, cw - ch + 3, 3, kit::Color("#979DA2", "#565B5E")},
        {"segment unselected", &seg, 20, 4, kit::Color("#979DA2", "#4A4A4A")},
        {"segment selected", &seg, 150, 4, kit::Color("#3B8ED0", "#1F6AA5")},
        {"slider knob", &slider, 8, 8, kit::Color("#3B8ED0", "#1F6AA5")},
        {"slider track", &slider, 150, 8, kit::Color("#939BA2", "#4A4D50")},
        {"progress bar", &progress, 50, 4, kit::Color("#3B8ED0", "#1F6AA5")},
        {"progress track", &progress, 150, 4, kit::Color("#939BA2", "#4A4D50")},
        {"image", &image_label, image_label.winfo_width() / 2, image_label.winfo_height() / 2,
         kit::Color("#FF0000", "#0000FF")},
    };
    // Failure messages name the probe and the mode, so one run shows every wrong colour at once.
    auto check_all = [&](const std::string& mode) {
        kit::Appearance a = mode == "Dark" ? kit::Appearance::Dark : kit::Appearance::Light;
        for (const Probe& p : probes)
            EXPECT_EQ(screen.pixel(*p.widget, p.dx, p.dy), p.expected.get(a))
                << p.what << " in " << mode;
    };
    check_all(first);

    // Hover: the fill follows the pointer in and out.
    kit::Appearance a = first == "Dark" ? kit::Appearance::Dark : kit::Appearance::Light;
    // The generated <Enter> reaches the canvas without moving the pointer; pixel() updates Tk
    // before it reads the screen.
    tk().call({"event", "generate", button.canvas(), "<Enter>"});
    EXPECT_EQ(screen.pixel(button, 8, bh / 2), kit::Color("#36719F", "#144870").get(a));
    tk().call({"event", "generate", button.canvas(), "<Leave>"});
    EXPECT_EQ(screen.pixel(button, 8, bh / 2), kit::Color("#3B8ED0", "#1F6AA5").get(a));
    // The real pointer over the outlined button.
    screen.move_pointer(outlined.winfo_rootx() + 20, outlined.winfo_rooty() + 30);
    // The warp only reaches Tk as a server event, so the check polls for up to 2 seconds; the
    // hover colour has one value, so it holds in both modes.
    tk().run_until([&] { return screen.pixel(outlined, 5, 18) == "#27AE60"; },
                   std::chrono::seconds(2));
    EXPECT_EQ(screen.pixel(outlined, 5, 18), "#27AE60");
    screen.move_pointer(combo.winfo_rootx() + 5, combo.winfo_rooty() + 5);
    // The pointer rests on the combo's text, yet the arrow part changes colour; the loop waits for
    // any change, then the exact hover colour is checked.
    tk().run_until(
        [&] {
            return screen.pixel(combo, cw - ch + 3, 3) != kit::Color("#979DA2", "#565B5E").get(a);
        },
        std::chrono::seconds(2));
    EXPECT_EQ(screen.pixel(combo, cw - ch + 3, 3), kit::Color("#6E7174", "#7A848D").get(a));
    screen.move_pointer(1900, 1070);
    // Waits for the outlined button to leave hover, so the later "outlined inside" probe reads the
    // window colour again.
    tk().run_until([&] { return screen.pixel(outlined, 5, 18) != "#27AE60"; },
                   std::chrono::seconds(2));

    // The switch repaints every live widget.
    kit::set_appearance_mode(second);
    // The mode reads back with the same spelling it was set with.
    EXPECT_EQ(kit::get_appearance_mode(), second);
    check_all(second);
}

// Each appearance is tested once as the starting mode and once as the mode switched to.
INSTANTIATE_TEST_SUITE_P(Appearances, KitGallery, ::testing::Values("Dark", "Light"));

}  // namespace
