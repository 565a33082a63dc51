// The editor's rules that need no window: time texts, trim plans, durations, thumbnail sizes and
// the marks of ranges to cut.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "editor/edit_rules.h"
#include "settings/config.h"
#include "settings/lang.h"

using editor::MarkRefusal;

TEST(ParseTime, AcceptsDecimalPartsAndRefusesEverythingElse) {
    struct Case {
        const char* text;
        std::optional<double> seconds;
    };
    const Case cases[] = {
        {"180", 180},         {"3:00", 180},           {"03:00", 180},
        {"1:03:00", 3780},    {"1:30.5", 90.5},        {" 1 : 30 ", 90},
        {"\t1 :30\n", 90},    {"1:-30", 30},           {"1:90", 150},
        {"-5", -5},           {"+2", 2},               {"0", 0},
        {"0:00", 0},          {".5", 0.5},             {"5.", 5},
        {"1:2:3", 3723},      {"", std::nullopt},      {"   ", std::nullopt},
        {"1,5", std::nullopt}, {"1:", std::nullopt},   {":1", std::nullopt},
        {"1::2", std::nullopt}, {"1:2:3:4", std::nullopt}, {"abc", std::nullopt},
        {".", std::nullopt},  {"-", std::nullopt},     {"1 2", std::nullopt},
        // An exponent after the digits, in either letter case, with its own sign.
        {"1e3", 1000},        {"1E3", 1000},           {"2:1e1", 130},
        {"1.5e-1", 0.15},     {"+2E+2", 200},          {".5e1", 5},
        {"5.e1", 50},         {" 1e3 : 0 ", 60000},
        {"1e", std::nullopt}, {"e3", std::nullopt},    {".e1", std::nullopt},
        {"1e+", std::nullopt}, {"1e3.5", std::nullopt}, {"1e1e1", std::nullopt},
        {"1 e3", std::nullopt}, {"1e 3", std::nullopt},
        // Words and forms a general number reader takes, and totals beyond any frame count.
        {"inf", std::nullopt}, {"-inf", std::nullopt}, {"nan", std::nullopt},
        {"infinity", std::nullopt}, {"1:nan", std::nullopt}, {"0x10", std::nullopt},
        {"0x1p3", std::nullopt}, {"1e400", std::nullopt}, {"-1e400", std::nullopt},
        {"1e15", std::nullopt}, {"1:1e308:0", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"1:99999999999999999999:0", std::nullopt},
        {"450359962737050", std::nullopt},
        {"450359962737049", 450359962737049.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        std::optional<double> got = editor::parse_time(c.text);
        ASSERT_EQ(got.has_value(), c.seconds.has_value());
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *c.seconds);
        }
    }
}

TEST(TrimPlan, KeepsTheTargetFromTheChosenSide) {
    struct Case {
        std::size_t total;
        double seconds;
        const char* mode;
        std::size_t target, keep_from, keep_to;
    };
    const Case cases[] = {
        {600, 20, "start", 400, 200, 600},
        {600, 20, "end", 400, 0, 400},
        {600, 20, "both", 400, 100, 500},
        {601, 20, "both", 400, 100, 500},  // head 100, tail 101
        {601, 30, "both", 600, 0, 600},    // an excess of one goes from the end
        {600, 20, "anything", 400, 100, 500},
        {600, 0.125, "end", 2, 0, 2},  // 2.5 frames round to 2
        {600, 0.175, "end", 4, 0, 4},  // 3.5 frames round to 4
        {600, 0.025, "start", 0, 600, 600},
        {600, 0.0249, "both", 0, 300, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.total) + " frames, " + std::to_string(c.seconds) + " s, " +
                     c.mode);
        long long target = editor::target_frames(c.seconds, config::FPS);
        ASSERT_EQ(target, static_cast<long long>(c.target));
        editor::TrimPlan plan = editor::plan_trim(c.total, c.target, c.mode);
        EXPECT_EQ(plan.keep_from, c.keep_from);
        EXPECT_EQ(plan.keep_to, c.keep_to);
        std::vector<bool> doomed = editor::trim_doomed(plan, c.total);
        std::size_t kept = 0;
        for (bool d : doomed) kept += !d;
        EXPECT_EQ(kept, c.target);
    }
}

TEST(Durations, ShorterMessageAndClockTime) {
    lang::set_language("en");
    struct Case {
        std::size_t frames;
        const char* duration;
    };
    const Case cases[] = {{100, "00:05"},  {1234, "01:01"}, {0, "00:00"},
                          {19, "00:00"},   {1200, "01:00"}, {180000, "150:00"}};
    for (const Case& c : cases)
        EXPECT_EQ(editor::format_duration(c.frames, config::FPS), c.duration) << c.frames;
    EXPECT_EQ(lang::tr("msg_shorter", {{"time", editor::format_duration(1234, config::FPS)}}),
              "The video is already shorter than the target time.\nCurrent duration: 01:01");
    struct Clock {
        double seconds;
        const char* text;
    };
    const Clock clocks[] = {{20, "00:00:20"},   {90.7, "00:01:30"}, {3780, "01:03:00"},
                            {0.125, "00:00:00"}, {360000, "100:00:00"}};
    for (const Clock& c : clocks) EXPECT_EQ(editor::format_clock(c.seconds), c.text) << c.seconds;
    lang::set_language("ru");
}

TEST(ThumbnailSize, FitsTheBoxKeepingTheAspectAndNeverEnlarges) {
    struct Case {
        int w, h, box_w, box_h, want_w, want_h;
    };
    const Case cases[] = {
        {400, 200, 900, 500, 400, 200},      // fits: not enlarged
        {1920, 1080, 510, 260, 462, 260},    // a label not laid out yet gets the minimum box
        {1920, 1080, 640, 400, 640, 360},    // width bound
        {1920, 1080, 1000, 300, 533, 300},   // height bound
        {1080, 1920, 510, 260, 146, 260},    // portrait
        {510, 260, 510, 260, 510, 260},      // exactly the box
        {5000, 10, 510, 260, 510, 1},        // never below one pixel
    };
    for (const Case& c : cases) {
        auto [w, h] = editor::thumbnail_size(c.w, c.h, c.box_w, c.box_h);
        EXPECT_EQ(w, c.want_w) << c.w << "x" << c.h << " in " << c.box_w << "x" << c.box_h;
        EXPECT_EQ(h, c.want_h) << c.w << "x" << c.h << " in " << c.box_w << "x" << c.box_h;
    }
}

TEST(Marks, StartEndOverlapAndRefusals) {
    editor::Intervals cut;
    std::optional<int> start;
    // START at 0 is pending like any other.
    EXPECT_EQ(editor::mark_start(cut, start, 0), MarkRefusal::none);
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(*start, 0);
    // END on the START frame, or left of it, is refused and the START stays.
    EXPECT_EQ(editor::mark_end(cut, start, 0), MarkRefusal::end_not_after_start);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(editor::mark_end(cut, start, 5), MarkRefusal::none);
    EXPECT_FALSE(start);
    EXPECT_EQ(cut, (editor::Intervals{{0, 5}}));

    struct Step {
        int p;
        MarkRefusal start_result;
    };
    // START inside a range, on either end, is refused; right after its end it is taken.
    for (Step s : {Step{0, MarkRefusal::already_marked}, Step{3, MarkRefusal::already_marked},
                   Step{5, MarkRefusal::already_marked}}) {
        EXPECT_EQ(editor::mark_start(cut, start, s.p), s.start_result) << s.p;
        EXPECT_FALSE(start);
    }
    EXPECT_EQ(editor::mark_start(cut, start, 6), MarkRefusal::none);
    EXPECT_EQ(editor::mark_end(cut, start, 8), MarkRefusal::none);

    // END is not tested against ranges: (10, 20) and (5, 30) are both kept.
    editor::Intervals overlap;
    EXPECT_EQ(editor::mark_start(overlap, start, 10), MarkRefusal::none);
    EXPECT_EQ(editor::mark_end(overlap, start, 20), MarkRefusal::none);
    start = 4;  // START left of a range, END beyond it: the new range encloses the old one
    EXPECT_EQ(editor::mark_end(overlap, start, 30), MarkRefusal::none);
    EXPECT_EQ(overlap, (editor::Intervals{{10, 20}, {4, 30}}));
    std::vector<bool> marked = editor::marked_positions(overlap, 40);
    int count = 0;
    for (bool m : marked) count += m;
    EXPECT_EQ(count, 27);  // 4..30 once each
    EXPECT_FALSE(marked[3]);
    EXPECT_TRUE(marked[4]);
    EXPECT_TRUE(marked[30]);
    EXPECT_FALSE(marked[31]);
    // Ranges past the end of a shorter list mark only what exists.
    EXPECT_EQ(editor::marked_positions(overlap, 12).size(), 12u);
}
