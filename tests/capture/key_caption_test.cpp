// Key tracking for the caption: names, caption rules, hidden hotkey combinations, pause.
#include <gtest/gtest.h>

#include <thread>

#include "capture/recorder.h"

namespace {

// Builds a key event from a name and the event kind "down"; the handler ignores any other kind,
// such as "hold".
platform::KeyEvent down(const std::string& name) { return {name, "down"}; }
platform::KeyEvent up(const std::string& name) { return {name, "up"}; }

// The first half of the keycast state is the caption text; the second is its deadline, in the
// seconds that std::time counts.
std::string label_of(const ScreenRecorder& rec) { return rec._keycast_state().first; }

// Cyrillic letters map to the Latin key at the same place on the keyboard, so "с" becomes "c".
// Latin letters, function keys and named keys pass unchanged, and a Cyrillic letter outside the
// map, such as "ї", stays as it is.
TEST(KeyCaptionNames, NormalisationMapsTheRussianLayoutToLatinKeys) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"ё", "`"}, {"й", "q"}, {"ф", "a"},   {"с", "c"},       {"ж", ";"},
        {"э", "'"}, {"х", "["}, {"ъ", "]"},   {"б", ","},       {"ю", "."},
        {"ь", "m"}, {"a", "a"}, {"f5", "f5"}, {"ctrl", "ctrl"}, {"ї", "ї"}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(ScreenRecorder::_normalize_key_name(in), out) << in;
}

// Order of rules: a table entry wins (arrows become arrow signs), then a single character is
// upper-cased (so "ж" gives "Ж"), then each word is title-cased. "scroll_lock2x" shows that a
// letter after an underscore or a digit starts a word too.
TEST(KeyCaptionNames, PrettyNamesComeFromTheTableThenUpperThenTitleCase) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"ctrl", "Ctrl"},
        {"windows", "Win"},
        {"delete", "Del"},
        {"esc", "Esc"},
        {"up", "↑"},
        {"left", "←"},
        {"page down", "PgDn"},
        {"caps lock", "Caps"},
        {"num lock", "Num"},
        {"a", "A"},
        {";", ";"},
        {"ж", "Ж"},
        {"f5", "F5"},
        {"print screen", "Print Screen"},
        {"right shift", "Right Shift"},
        {"scroll_lock2x", "Scroll_Lock2X"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(ScreenRecorder::_pretty_key(in), out) << in;
}

// Letters a to z give 65 to 90 and digits give 48 to 57. Keys that are neither in the map nor in
// those ranges give nullopt.
TEST(KeyCaptionNames, VirtualKeyCodesForTheMapLettersAndDigits) {
    ScreenRecorder rec;
    const std::vector<std::pair<std::string, std::optional<int>>> cases{
        {"ctrl", 17},
        {"windows", 91},
        {"page up", 33},
        {"caps lock", 20},
        {"a", 65},
        {"z", 90},
        {"0", 48},
        {"9", 57},
        {"f5", std::nullopt},
        {";", std::nullopt},
        {"num lock", std::nullopt},
        {"right ctrl", std::nullopt},
        {"ж", std::nullopt}};
    for (const auto& [in, out] : cases) EXPECT_EQ(rec._vk_for_key(in), out) << in;
    // Pins the map at 19 entries, so adding or dropping one fails here until this number is
    // changed.
    EXPECT_EQ(rec._vk_map.size(), 19u);
}

// Each case's events go, in order, to a fresh recorder; `label` is the caption expected after the
// last one.
struct CaptionCase {
    const char* what;
    std::vector<platform::KeyEvent> events;
    std::string label;
};

// A modifier alone shows nothing. Exact hidden sets such as Ctrl+Space, Ctrl+A+Shift and
// Ctrl+Shift+A (through "ф") blank the caption, but a larger set is shown. Names are joined with "
// + " in press order, and modifiers pressed after a caption leave it in place.
TEST(KeyCaptionRules, EventSequencesGiveTheCaptionText) {
    const std::vector<CaptionCase> cases{
        {"ctrl+c", {down("ctrl"), down("c")}, "Ctrl + C"},
        {"upper-case name", {down("Ctrl"), down("C")}, "Ctrl + C"},
        {"ctrl alone", {down("ctrl")}, ""},
        {"hotkey ctrl+space", {down("ctrl"), down("space")}, ""},
        {"hotkey clears a caption", {down("a"), up("a"), down("ctrl"), down("space")}, ""},
        {"ctrl+a then shift is hidden", {down("ctrl"), down("a"), down("shift")}, ""},
        {"only exact hidden sets", {down("ctrl"), down("space"), down("x")}, "Ctrl + Space + X"},
        {"modifiers keep the caption",
         {down("a"), up("a"), down("ctrl"), up("ctrl"), down("shift"), up("shift"), down("alt"),
          down("shift")},
         "A"},
        {"order of pressing", {down("a"), down("ctrl")}, "A + Ctrl"},
        {"russian layout", {down("ctrl"), down("с")}, "Ctrl + C"},
        {"russian hotkey", {down("ctrl"), down("shift"), down("ф")}, ""},
        {"auto-repeat keeps one entry", {down("a"), down("a"), down("a")}, "A"},
        {"right shift is no modifier", {down("right shift")}, "Right Shift"},
        {"released keys leave the list", {down("ctrl"), up("ctrl"), down("v")}, "V"},
        {"nameless and other events", {{std::nullopt, "down"}, {"", "down"}, {"b", "hold"}}, ""},
        {"f-keys", {down("alt"), down("f4")}, "Alt + F4"},
    };
    for (const auto& c : cases) {
        // A new recorder per case keeps the held keys of one case out of the next.
        ScreenRecorder rec;
        for (const auto& e : c.events) rec.on_key_event(e);
        EXPECT_EQ(label_of(rec), c.label) << c.what;
    }
}

// The hook sees keys typed into every program, passwords included: they reach the frame only.
TEST(KeyCaptionRules, TypedKeysAreNeverWrittenToTheStandardStreams) {
    ScreenRecorder rec;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (const char* key : {"p", "4", "s", "s"}) {
        rec.on_key_event(down(key));
        rec.on_key_event(up(key));
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // After every key is released, the caption still names the last key pressed.
    EXPECT_EQ(label_of(rec), "S");
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
}

TEST(KeyCaptionRules, HeldListKeepsPressOrderOnceEach) {
    ScreenRecorder rec;
    // The repeated "a" is listed once. Releasing "a" removes it, and releasing "q", which was
    // never pressed, changes nothing.
    for (const auto& e : {down("shift"), down("a"), down("a"), down("ctrl"), up("a"), up("q")})
        rec.on_key_event(e);
    // The held list keeps the normalised names, not the pretty ones.
    EXPECT_EQ(rec._pressed_keys_snapshot(), (std::vector<std::string>{"shift", "ctrl"}));
}

TEST(KeyCaptionRules, DeadlineIsFiveSecondsAfterEachPressAndHiddenSetsZeroIt) {
    ScreenRecorder rec;
    rec.on_key_event(down("a"));
    const auto [label1, until1] = rec._keycast_state();
    EXPECT_EQ(label1, "A");
    // The 1.5 s tolerance absorbs the whole-second steps of std::time.
    EXPECT_NEAR(until1 - static_cast<double>(std::time(nullptr)), 5.0, 1.5);
    // The pause makes the renewed deadline measurably later than the first one.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    rec.on_key_event(down("a"));  // auto-repeat renews the deadline
    EXPECT_GT(rec._keycast_state().second, until1);
    rec.on_key_event(up("a"));  // a release leaves the caption alone
    EXPECT_EQ(label_of(rec), "A");
    rec.on_key_event(down("ctrl"));
    rec.on_key_event(down("space"));
    // A hidden set clears the text and sets the deadline to 0.
    EXPECT_EQ(rec._keycast_state(), (std::pair<std::string, double>{"", 0.0}));
}

TEST(KeyCaptionRules, PauseToggleEmptiesTheKeyState) {
    ScreenRecorder rec;
    rec.on_key_event(down("ctrl"));
    rec.on_key_event(down("c"));
    // Entering pause returns true and empties both the held list and the caption.
    EXPECT_TRUE(rec.toggle_pause());
    EXPECT_TRUE(rec._pressed_keys_snapshot().empty());
    EXPECT_EQ(rec._keycast_state(), (std::pair<std::string, double>{"", 0.0}));
    rec.on_key_event(up("ctrl"));  // finds nothing to remove
    // Ctrl is no longer listed as held, so the caption is just "A".
    rec.on_key_event(down("a"));   // Ctrl is still held, but no longer listed
    EXPECT_EQ(label_of(rec), "A");
    // The second toggle leaves pause, returns false and clears is_paused.
    EXPECT_FALSE(rec.toggle_pause());
    EXPECT_FALSE(rec.is_paused);
}

}  // namespace
