// Symbols of captions drawn as icons of an icon theme: the icon beside the rest of the text, in
// the text colour, the widget's text unchanged; the glyph stays where the theme has no icon.
#include <cairo.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kit_fixture.h"

using kittest::tk;

namespace {

// A theme folder holding one icon: a grey square on transparency, as the themes' symbolic
// pictures are grey or black on alpha.
class KitSymbolIcons : public kittest::KitTest {
  protected:
    // Draws a grey square over 3 to 13 on a 16-pixel transparent picture, saves it as a theme
    // icon, then maps two symbols to it and one to a name with no file.
    void SetUp() override {
        KitTest::SetUp();
        if (HasFatalFailure()) return;
        std::filesystem::path dir = theme.path() / "16x16" / "actions";
        std::filesystem::create_directories(dir);
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 16, 16);
        cairo_t* cr = cairo_create(s);
        cairo_set_source_rgb(cr, 0.75, 0.75, 0.75);
        cairo_rectangle(cr, 3, 3, 10, 10);
        cairo_fill(cr);
        cairo_destroy(cr);
        // A failed write stops the test here, before any symbol is mapped.
        ASSERT_EQ(
            cairo_surface_write_to_png(s, (dir / "square-symbolic.symbolic.png").string().c_str()),
            CAIRO_STATUS_SUCCESS);
        cairo_surface_destroy(s);
        kit::set_icon_theme_dirs({theme.path().string()});
        kit::set_symbol_icons({{"\xF0\x9F\x93\x81", "square-symbolic"},  // 📁
                               {"\xE2\x9A\xA0", "square-symbolic"},      // ⚠
                               {"\xE2\x9C\x82", "no-such-icon-symbolic"}});
    }
    // Clears the symbol map before the base fixture hides the window.
    void TearDown() override {
        kit::set_symbol_icons({});
        KitTest::TearDown();
    }
    // The screen colour in the middle of a button's icon.
    std::string icon_middle(const kit::Button& b) {
        // An image item has one coordinate pair; adding 8, half the icon's 16 pixels, gives a
        // column through the middle of the square; with no picture item the list is empty.
        kit::Args xy = tk().call_list({b.canvas(), "coords", "picture"});
        if (xy.size() != 2) return "no icon";
        return screen.pixel(b, static_cast<int>(std::stod(xy[0])) + 8,
                            static_cast<int>(std::stod(xy[1])));
    }
    testsupport::TempDir theme;
};

TEST_F(KitSymbolIcons, ButtonDrawsTheIconBesideTheRestOfItsCaption) {
    struct Case {
        std::string caption, shown;
        bool icon_after;
    };
    // Covers a symbol before the text, after it, alone with an empty label, and in its emoji form.
    const std::vector<Case> cases = {
        {"\xF0\x9F\x93\x81 Open", "Open", false},
        {"Open \xF0\x9F\x93\x81", "Open", true},
        {"\xF0\x9F\x93\x81", "", false},
        // The emoji form of a symbol is the same symbol.
        {"\xE2\x9A\xA0\xEF\xB8\x8F Space", "Space", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        kit::Button button(*win, {.text = c.caption, .text_color = kit::Color("#2ECC71")});
        button.pack();
        show(button);
        EXPECT_EQ(button.text(), c.caption);
        // The canvas text drops the symbol and the space beside it, while text() still returns the
        // whole caption.
        EXPECT_EQ(tk().call({button.canvas(), "itemcget", "label", "-text"}), c.shown);
        // The source icon is grey, so reading the text colour shows that the icon is recoloured.
        EXPECT_EQ(icon_middle(button), "#2ECC71");
        if (!c.shown.empty()) {
            double icon_x = std::stod(tk().call_list({button.canvas(), "coords", "picture"})[0]);
            double text_x = std::stod(tk().call_list({button.canvas(), "coords", "label"})[0]);
            // The icon's x is greater than the text's x only when the symbol ends the caption.
            EXPECT_EQ(icon_x > text_x, c.icon_after);
        }
        // Disabled, the icon dims with the text.
        button.configure({.state = kit::State::Disabled});
        tk().update();
        // The disabled colour is the same grey the disabled button's text uses in
        // DisabledButtonShowsNoHover.
        EXPECT_EQ(icon_middle(button), "#999999");
    }
}

TEST_F(KitSymbolIcons, LabelDrawsTheIconInItsTextColour) {
    kit::Label label(*win,
                     {.text = "\xF0\x9F\x93\x81 Folder", .text_color = kit::Color("#E74C3C")});
    label.pack();
    show(label);
    EXPECT_EQ(label.text(), "\xF0\x9F\x93\x81 Folder");
    // The label's part holds the remaining text with its leading space, and the icon sits on its
    // left through the compound option.
    EXPECT_EQ(tk().call({label.text_part(), "cget", "-text"}), " Folder");
    EXPECT_EQ(tk().call({label.text_part(), "cget", "-compound"}), "left");
    ASSERT_NE(tk().call({label.text_part(), "cget", "-image"}), "");
    int mid_y = std::stoi(tk().call({"winfo", "height", label.text_part()})) / 2;
    auto icon_pixel = [&] {
        tk().update();
        // The x is the text part's left edge plus 2, plus 8 for half the icon, at half the part's
        // height.
        return screen.pixel(std::stoi(tk().call({"winfo", "rootx", label.text_part()})) + 2 + 8,
                            std::stoi(tk().call({"winfo", "rooty", label.text_part()})) + mid_y);
    };
    EXPECT_EQ(icon_pixel(), "#E74C3C");
    // A new colour gives the icon the new colour.
    label.configure({.text_color = kit::Color("#3B8ED0")});
    // configure changes only the colour, and the icon follows it.
    EXPECT_EQ(icon_pixel(), "#3B8ED0");
}

TEST_F(KitSymbolIcons, TheGlyphStaysWhereNoIconIsDrawn) {
    // The icon is drawn only for a known symbol at the start or end of the caption with a space
    // between it and the text; in each of these cases the caption stays as given.
    const std::vector<std::string> captions = {
        "\xE2\x9C\x82 Cut",  // the theme has no such icon
        "\xF0\x9F\x93\x81"
        "Folder",                        // glued to a word
        "A \xF0\x9F\x93\x81 in a text",  // inside the text
        "Plain",
    };
    for (const std::string& caption : captions) {
        SCOPED_TRACE(caption);
        kit::Button button(*win, {.text = caption});
        button.pack();
        kit::Label label(*win, {.text = caption});
        label.pack();
        show(label);
        EXPECT_EQ(tk().call({button.canvas(), "itemcget", "label", "-text"}), caption);
        // An empty answer from find shows that the canvas holds no picture item at all.
        EXPECT_EQ(tk().call({button.canvas(), "find", "withtag", "picture"}), "");
        EXPECT_EQ(tk().call({label.text_part(), "cget", "-text"}), caption);
        EXPECT_EQ(tk().call({label.text_part(), "cget", "-image"}), "");
    }
}

// Two buttons with the same icon in the default colour share one Tk photo, and changing the text
// keeps that photo.
TEST_F(KitSymbolIcons, OnePictureServesEveryWidgetOfTheSameIconAndColour) {
    kit::Button a(*win, {.text = "\xF0\x9F\x93\x81 A"});
    kit::Button b(*win, {.text = "B \xF0\x9F\x93\x81"});
    a.pack();
    b.pack();
    show(b);
    std::string photo = tk().call({a.canvas(), "itemcget", "picture", "-image"});
    EXPECT_NE(photo, "");
    EXPECT_EQ(tk().call({b.canvas(), "itemcget", "picture", "-image"}), photo);
    a.configure({.text = std::string("\xF0\x9F\x93\x81 AA")});
    EXPECT_EQ(tk().call({a.canvas(), "itemcget", "picture", "-image"}), photo);
}

TEST_F(KitSymbolIcons, RunningTextTakesItsSymbolsFromThePreferredFace) {
    // The test stops if that face cannot be preferred, since the check below would then fail for
    // another reason.
    ASSERT_TRUE(kit::prefer_fallback_family("Noto Color Emoji"));
    kit::Label label(*win, {.text = "The [\xF0\x9F\x93\x82] button", .font = kit::Font(12)});
    label.pack();
    show(label);
    // font actual with a single character after "--" names the face Tk draws that character with.
    EXPECT_EQ(tk().call({"font", "actual", kit::Font(12).tk_spec(), "-displayof", win->path(),
                         "-family", "--", "\xF0\x9F\x93\x82"}),
              "Noto Color Emoji");
    // Letters stay in the kit's face.
    EXPECT_EQ(tk().call({"font", "actual", kit::Font(12).tk_spec(), "-displayof", win->path(),
                         "-family", "--", "T"}),
              kit::default_font_family());
}

}  // namespace
