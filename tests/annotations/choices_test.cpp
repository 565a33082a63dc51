/*
 * Tests the annotation choice helpers with case tables: the key-colour replacement, the lifetime
 * list in two languages, slider rounding, and trimming of Unicode white space.
 */
#include "annotations/choices.h"

#include <gtest/gtest.h>

#include "settings/lang.h"

namespace {

using annotator::_safe_color;

// Only the exact seven-character magenta, in any letter case, turns into "#fe00fe"; the shorthand,
// a missing '#', an alpha suffix, a leading space or a name pass through unchanged.
TEST(Choices, SafeColourReplacesOnlyTheSevenCharacterKeyColour) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"#ff00ff", "#fe00fe"},     {"#FF00FF", "#fe00fe"},
        {"#Ff00fF", "#fe00fe"},     {"#fe00fe", "#fe00fe"},
        {"#ff00fe", "#ff00fe"},     {"#fe00ff", "#fe00ff"},
        {"#ff01ff", "#ff01ff"},     {"#f0f", "#f0f"},
        {"#F0F", "#F0F"},           {"ff00ff", "ff00ff"},
        {"#ff00ff00", "#ff00ff00"}, {" #ff00ff", " #ff00ff"},
        {"magenta", "magenta"},     {"", ""},
        {"#e74c3c", "#e74c3c"},     {"#E74C3C", "#E74C3C"},
    };
    for (const Case& c : cases) EXPECT_EQ(_safe_color(c.in), c.out) << '"' << c.in << '"';
}

TEST(Choices, LifetimeEntriesMapToSecondsAndBack) {
    struct Case {
        const char* lang;
        std::vector<std::string> entries;
    } cases[] = {
        {"en", {"1 s", "2 s", "3 s", "4 s", "5 s", "10 s", "Manual"}},
        {"ru", {"1 с", "2 с", "3 с", "4 с", "5 с", "10 с", "Ручн."}},
    };
    // The manual entry stands for zero seconds and sits last, at index six.
    const int seconds[] = {1, 2, 3, 4, 5, 10, 0};
    for (const Case& c : cases) {
        // The language is process-wide, so the entries follow it; the test ends with "ru" set.
        lang::set_language(c.lang);
        std::vector<std::string> entries = annotator::lifetime_entries();
        EXPECT_EQ(entries, c.entries) << c.lang;
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(annotator::lifetime_index_of(seconds[i]), i) << seconds[i];
            // Each entry text maps back to the seconds whose index produced it.
            EXPECT_EQ(annotator::lifetime_of_entry(entries, entries[i]), seconds[i]) << entries[i];
        }
    }
    lang::set_language("ru");
    // Values the list does not hold show the manual entry; texts it does not hold change nothing.
    for (int odd : {6, 7, 11, -1, 3600}) EXPECT_EQ(annotator::lifetime_index_of(odd), 6) << odd;
    auto entries = annotator::lifetime_entries();
    // Matching is exact: the English "1 s" under Russian, "10с" without the space and "ручн." in
    // another case all give nothing.
    for (const char* odd : {"", "1", "1 s", "10с", "Manual", "ручн."})
        EXPECT_EQ(annotator::lifetime_of_entry(entries, odd), std::nullopt) << odd;
}

// Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4, 6.5 gives 6; results below one, such
// as 0.49 or -3, become 1.
TEST(Choices, SliderValueRoundsHalfToEvenAndNeverBelowOne) {
    struct Case {
        double value;
        int width;
    } cases[] = {{1, 1},   {12, 12}, {3.4, 3}, {3.6, 4}, {2.5, 2},  {3.5, 4}, {4.5, 4}, {11.5, 12},
                 {0.5, 1}, {1.5, 2}, {0, 1},   {-3, 1},  {0.49, 1}, {6.5, 6}, {7.5, 8}, {12.4, 12}};
    for (const Case& c : cases)
        EXPECT_EQ(annotator::width_from_slider(c.value), c.width) << c.value;
}

// Inner spaces and line breaks stay; U+200B counts as no white space and is kept, and text of
// white space only becomes "".
TEST(Choices, StripRemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  word  ", "word"},
        {"\tword\t", "word"},
        {"\n\r word \n", "word"},
        {"\xC2\xA0word\xC2\xA0", "word"},          // no-break space
        {"\xE2\x80\x83word\xE3\x80\x80", "word"},  // em space, ideographic space
        {"\xE2\x80\xA8word\xE2\x80\xAF", "word"},  // line separator, narrow no-break
        {"abc\ndef", "abc\ndef"},
        {"  abc\ndef \n", "abc\ndef"},
        {"a \xC2\xA0 b", "a \xC2\xA0 b"},
        {"\xE2\x80\x8Bword", "\xE2\x80\x8Bword"},  // zero-width space is no white space
        {"ёжик ", "ёжик"},
        {"   ", ""},
        {"\t\n \xC2\xA0", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(annotator::_strip_text(c.in), c.out) << '"' << c.in << '"';
}

}  // namespace
