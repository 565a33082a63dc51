/*
 * Tests the annotator's text rasteriser. _text_to_image takes text, a hex colour and a pixel size
 * and returns an RgbaImage whose buffer holds four bytes per pixel, row after row. Small readers
 * (at, ink and the column and row scans) inspect that buffer. With them the tests check the
 * coverage cut, colour parsing, all-or-nothing alpha, ink sitting flush in its box with two empty
 * trailing columns and rows, line stacking, and that the font search keeps only absolute paths.
 * One helper opens the chosen font in FreeType itself to learn the expected line step.
 */
#include "annotations/text_raster.h"

#include <ft2build.h>
#include <gtest/gtest.h>
#include FT_FREETYPE_H

#include <unistd.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>

namespace {

using annotator::_text_to_image;

struct Rgba {
    unsigned char r, g, b, a;
};
// Reads pixel (x, y) from the row-major buffer, widening to size_t before the multiply. There is
// no bounds check, so callers keep x in [0, width) and y in [0, height). Example: width 10, pixel
// (3, 2) starts at byte 4*(2*10+3) = 92.
Rgba at(const annotator::RgbaImage& img, int x, int y) {
    const unsigned char* p = &img.rgba[4 * (static_cast<size_t>(y) * img.width + x)];
    return {p[0], p[1], p[2], p[3]};
}
// Any non-zero alpha counts as ink; the rasteriser only yields alpha 0 or 255, so this also means
// full opacity.
bool ink(const annotator::RgbaImage& img, int x, int y) { return at(img, x, y).a != 0; }
// Scans rows y_from up to but not including y_to in one column; an empty range gives false.
bool column_has_ink(const annotator::RgbaImage& img, int x, int y_from, int y_to) {
    for (int y = y_from; y < y_to; ++y)
        if (ink(img, x, y)) return true;
    return false;
}
bool row_has_ink(const annotator::RgbaImage& img, int y) {
    for (int x = 0; x < img.width; ++x)
        if (ink(img, x, y)) return true;
    return false;
}
// The first column with ink among rows [y_from, y_to), or -1.
int first_ink_column(const annotator::RgbaImage& img, int y_from, int y_to) {
    for (int x = 0; x < img.width; ++x)
        if (column_has_ink(img, x, y_from, y_to)) return x;
    return -1;
}

// Coverage below 110 maps to 0, and 110 or more maps to 255, so the pair 109 and 110 pins the
// exact cut.
TEST(TextRaster, ThresholdCutsCoverageAt110) {
    struct Case {
        int coverage, expected;
    } cases[] = {{0, 0}, {1, 0}, {109, 0}, {110, 255}, {111, 255}, {254, 255}, {255, 255}};
    for (const Case& c : cases)
        EXPECT_EQ(annotator::_threshold(static_cast<unsigned char>(c.coverage)), c.expected)
            << "coverage " << c.coverage;
}

// Any number of leading hashes, even none, is skipped, and letter case does not matter. Anything
// other than exactly six hex digits throws invalid_argument, the three-digit short form included.
// The last check shows that _text_to_image passes that error on instead of falling back to some
// colour.
TEST(TextRaster, ColourIsReadFromHexPairsAfterTheHashes) {
    struct Case {
        const char* text;
        int r, g, b;
    } good[] = {{"#e74c3c", 231, 76, 60},
                {"#E74C3C", 231, 76, 60},
                {"#Ff00fE", 255, 0, 254},
                {"##000000", 0, 0, 0},
                {"ffffff", 255, 255, 255}};
    for (const Case& c : good) {
        auto rgb = annotator::_parse_color(c.text);
        EXPECT_EQ(rgb[0], c.r) << c.text;
        EXPECT_EQ(rgb[1], c.g) << c.text;
        EXPECT_EQ(rgb[2], c.b) << c.text;
    }
    for (const char* bad : {"", "#", "#fff", "red", "#gg0000", "#12345"})
        EXPECT_THROW(annotator::_parse_color(bad), std::invalid_argument) << bad;
    EXPECT_THROW(_text_to_image("abc", "#fff", 20), std::invalid_argument);
}

// Mixed Latin, digits, punctuation and Cyrillic at three sizes. Every pixel must be either the
// requested colour at alpha 255 or all zero, and both kinds must occur; "#3498db" splits into r
// 0x34, g 0x98, b 0xdb.
TEST(TextRaster, EveryPixelIsFullColourOrFullyTransparent) {
    for (int size : {12, 21, 36}) {
        annotator::RgbaImage img = _text_to_image("Quick brown fox, 123 ёжик", "#3498db", size);
        // The buffer length must equal width*height*4 before the loop relies on at().
        ASSERT_EQ(img.rgba.size(), static_cast<size_t>(img.width) * img.height * 4);
        int opaque = 0;
        std::set<int> alphas;
        for (int y = 0; y < img.height; ++y) {
            for (int x = 0; x < img.width; ++x) {
                Rgba p = at(img, x, y);
                alphas.insert(p.a);
                if (p.a == 255) {
                    ++opaque;
                    EXPECT_TRUE(p.r == 0x34 && p.g == 0x98 && p.b == 0xdb) << x << "," << y;
                } else {
                    EXPECT_TRUE(p.r == 0 && p.g == 0 && p.b == 0 && p.a == 0) << x << "," << y;
                }
            }
        }
        // More than 50 opaque pixels shows that glyphs were drawn, not just an empty box.
        EXPECT_GT(opaque, 50) << "size " << size;
        EXPECT_EQ(alphas, (std::set<int>{0, 255})) << "size " << size;
    }
}

// Parsing ignores case, so both spellings must give byte-identical images.
TEST(TextRaster, CapitalHexGivesTheSamePixels) {
    annotator::RgbaImage small = _text_to_image("Ab", "#9b59b6", 24);
    annotator::RgbaImage capital = _text_to_image("Ab", "#9B59B6", 24);
    EXPECT_EQ(small.width, capital.width);
    EXPECT_EQ(small.height, capital.height);
    EXPECT_EQ(small.rgba, capital.rgba);
}

// A straight-stemmed letter touches its measured box on the left and at the top; the two extra
// columns and rows lie right and below, empty.
TEST(TextRaster, SingleLetterSitsFlushTopLeftWithTwoEmptyColumnsAndRows) {
    // Ink in column 0 and row 0, the last two columns and rows empty, and ink in the third from
    // the end: the image is the ink box plus exactly two pixels on the right and at the bottom.
    for (int size : {12, 24, 36}) {
        annotator::RgbaImage img = _text_to_image("H", "#ffffff", size);
        SCOPED_TRACE("size " + std::to_string(size));
        EXPECT_TRUE(column_has_ink(img, 0, 0, img.height));
        EXPECT_TRUE(row_has_ink(img, 0));
        EXPECT_FALSE(column_has_ink(img, img.width - 1, 0, img.height));
        EXPECT_FALSE(column_has_ink(img, img.width - 2, 0, img.height));
        EXPECT_TRUE(column_has_ink(img, img.width - 3, 0, img.height));
        EXPECT_FALSE(row_has_ink(img, img.height - 1));
        EXPECT_FALSE(row_has_ink(img, img.height - 2));
        EXPECT_TRUE(row_has_ink(img, img.height - 3));
    }
}

// The em size is the requested pixel size: a capital's height grows with it, about 0.7 em.
TEST(TextRaster, LetterHeightFollowsTheFontSize) {
    for (int size : {12, 24, 36}) {
        // Image height minus the two padding rows is the ink height of "H"; at size 24 it must lie
        // between 14.4 and 19.2.
        int cap = _text_to_image("H", "#ffffff", size).height - 2;
        EXPECT_GE(cap, size * 0.6) << size;
        EXPECT_LE(cap, size * 0.8) << size;
    }
}

// Line height of the font that the search picks, read straight from FreeType.
int line_height_of_chosen_font(int size) {
    // Takes the first search entry that FreeType can open, the same order the rasteriser falls
    // back through; gives -1 if none opens.
    FT_Library lib = nullptr;
    EXPECT_EQ(FT_Init_FreeType(&lib), 0);
    int height = -1;
    for (const annotator::FontChoice& f : annotator::_font_search(
             size, {annotator::_FONT_CANDIDATES.begin(), annotator::_FONT_CANDIDATES.end()})) {
        FT_Face face = nullptr;
        if (FT_New_Face(lib, f.file.c_str(), f.face_index, &face) != 0) continue;
        FT_Set_Pixel_Sizes(face, 0, f.pixel_size);
        // metrics.height is 26.6 fixed point; adding 63 and shifting by 6 rounds up to whole
        // pixels, e.g. 1850 becomes (1850+63)>>6 = 29.
        height = static_cast<int>((face->size->metrics.height + 63) >> 6);
        FT_Done_Face(face);
        break;
    }
    FT_Done_FreeType(lib);
    return height;
}

TEST(TextRaster, LinesStackOneLineHeightPlusFourApartAndAlignLeft) {
    for (int size : {16, 36}) {
        SCOPED_TRACE("size " + std::to_string(size));
        // Each added line should grow the image by the font's line height plus LINE_SPACING.
        int step = line_height_of_chosen_font(size) + annotator::LINE_SPACING;
        // A step above the size also catches the helper's -1 or a zero line height.
        ASSERT_GT(step, size);
        annotator::RgbaImage one = _text_to_image("H", "#ffffff", size);
        annotator::RgbaImage two = _text_to_image("H\nH", "#ffffff", size);
        annotator::RgbaImage three = _text_to_image("H\nH\nH", "#ffffff", size);
        EXPECT_EQ(two.height, one.height + step);
        EXPECT_EQ(three.height, one.height + 2 * step);
        EXPECT_EQ(two.width, one.width);

        // A short first line and a long second one both start at the left edge.
        annotator::RgbaImage mixed = _text_to_image("H\nHHHH", "#ffffff", size);
        EXPECT_EQ(mixed.height, two.height);
        EXPECT_GT(mixed.width, 3 * one.width);
        // Rows 0 to one.height-2 hold the first line's ink, and rows from step down hold the
        // second line's ink.
        EXPECT_EQ(first_ink_column(mixed, 0, one.height - 2), 0);
        EXPECT_EQ(first_ink_column(mixed, step, mixed.height), 0);
        // Column one.width lies past the single "H" and its padding, so no ink there in the first
        // band means the short line is not centred or right-aligned.
        EXPECT_FALSE(column_has_ink(mixed, one.width, 0, one.height - 2));
    }
}

// Spaces draw no ink, so only the two padding columns and rows remain, all zero.
TEST(TextRaster, TextWithoutInkGivesAnEmptyImageOfTheBoxPlusTwo) {
    annotator::RgbaImage img = _text_to_image("   ", "#e74c3c", 24);
    EXPECT_EQ(img.width, 2);
    EXPECT_EQ(img.height, 2);
    for (unsigned char v : img.rgba) EXPECT_EQ(v, 0);
}

// Listed files come first and in order even when missing, then a bold sans whose path holds
// "Bold", all at the requested size; the last entry uses DEFAULT_FONT_PX.
TEST(TextRaster, FontSearchTriesTheListedFilesThenABoldSansThenTheDefault) {
    auto search = annotator::_font_search(27, {"/nonexistent/a.ttf", "/nonexistent/b.ttf"});
    ASSERT_EQ(search.size(), 4u);
    EXPECT_EQ(search[0].file, "/nonexistent/a.ttf");
    EXPECT_EQ(search[1].file, "/nonexistent/b.ttf");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(search[i].pixel_size, 27) << i;
    EXPECT_NE(search[2].file.find("Bold"), std::string::npos) << search[2].file;
    EXPECT_EQ(search[3].pixel_size, annotator::DEFAULT_FONT_PX);
}

// The listed files are Windows paths, which are relative here: a folder "C:" in the working
// directory must not hand its files to FreeType.
TEST(TextRaster, FontSearchSkipsPathsThatAreNotAbsolute) {
    // The Windows path and the relative path are dropped; only /nonexistent/c.ttf survives,
    // followed by the bold sans and the default, three in all.
    auto search = annotator::_font_search(
        20, {"C:/Windows/Fonts/seguib.ttf", "fonts/b.ttf", "/nonexistent/c.ttf"});
    ASSERT_EQ(search.size(), 3u);
    EXPECT_EQ(search[0].file, "/nonexistent/c.ttf");
    EXPECT_NE(search[1].file.find("Bold"), std::string::npos) << search[1].file;
    // Each built-in candidate is relative here, so none may appear in its own search.
    for (const auto& candidate : annotator::_FONT_CANDIDATES)
        for (const annotator::FontChoice& f : annotator::_font_search(20, {candidate}))
            EXPECT_NE(f.file, candidate);
}

TEST(TextRaster, AFontFolderInTheWorkingDirectoryIsNotUsed) {
    namespace fs = std::filesystem;
    const std::string text = "Text iii WWW";
    const annotator::RgbaImage usual = _text_to_image(text, "#ffffff", 24);

    // The process id keeps concurrent runs apart, and remove_all clears anything left from an
    // earlier run.
    const fs::path dir = fs::temp_directory_path() / ("castwick_fonts_" + std::to_string(getpid()));
    fs::remove_all(dir);
    for (const auto& candidate : annotator::_FONT_CANDIDATES) {
        fs::create_directories((dir / candidate).parent_path());
        // A serif face: text set in it could never match the bold sans.
        fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", dir / candidate,
                      fs::copy_options::overwrite_existing);
    }
    const fs::path before = fs::current_path();
    // Rendering happens inside the folder of serif copies; the working directory is restored and
    // the folder removed before any check, so a failing expectation leaves neither behind.
    fs::current_path(dir);
    const annotator::RgbaImage there = _text_to_image(text, "#ffffff", 24);
    fs::current_path(before);
    fs::remove_all(dir);

    EXPECT_EQ(there.width, usual.width);
    EXPECT_EQ(there.height, usual.height);
    EXPECT_TRUE(there.rgba == usual.rgba) << "the text was set in the working directory's font";
}

}  // namespace
