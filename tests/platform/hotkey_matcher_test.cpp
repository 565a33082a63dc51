// The hotkey matcher on its own: raw key streams as the server records them, with no X server.
#include "platform/hotkey_matcher.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

using platform::HotkeyMatcher;
using platform::KeyNames;
using platform::RawKey;

namespace {

// Keycodes of a small keyboard; the letter key prints "ф" in the second group.
const std::map<std::string, unsigned> kCodes = {
    {"ctrl", 37}, {"right ctrl", 105}, {"shift", 50}, {"alt", 64}, {"space", 65},
    {"a", 38},    {"x", 53},           {"f5", 71},
};

class FakeKeyboard : public platform::KeySource {
  public:
    KeyNames names(unsigned keycode) override {
        KeyNames names;
        for (const auto& [name, code] : kCodes)
            if (code == keycode) {
                names.name = name == "a" && cyrillic ? "ф" : name;
                names.add(names.name);
                if (name == "a") {
                    names.add("a");
                    names.add("ф");
                }
            }
        return names;
    }
    bool down_now(unsigned keycode) override { return down.count(keycode) > 0; }

    std::set<unsigned> down;  // what the server holds when the stream is read
    bool cyrillic = false;
};

// One recorded event: "+space" a press, "-space" a release; "-space!" a release read when the
// server already holds the key down again.
struct Input {
    const char* key;
    std::uint32_t time;
};

struct Case {
    const char* what;
    std::vector<Input> inputs;
    std::vector<std::string> seen;  // "down space", "up space", "fire ctrl+space"
};

std::vector<std::string> run(const std::vector<Input>& inputs, bool cyrillic = false) {
    const std::vector<std::string> combos[] = {
        {"ctrl", "space"}, {"ctrl", "shift", "space"}, {"ctrl", "shift", "a"}, {"f5"}};
    HotkeyMatcher matcher;
    std::map<int, std::string> combo_names;
    for (const auto& keys : combos) {
        std::string name;
        for (const auto& k : keys) name += (name.empty() ? "" : "+") + k;
        combo_names[matcher.add_combination(keys)] = name;
    }
    FakeKeyboard keyboard;
    keyboard.cyrillic = cyrillic;
    std::vector<std::string> seen;
    for (const Input& in : inputs) {
        std::string key = in.key;
        bool press = key[0] == '+';
        bool ahead = key.back() == '!';
        key = key.substr(1, key.size() - (ahead ? 2 : 1));
        unsigned code = kCodes.at(key);
        if (press || ahead)
            keyboard.down.insert(code);
        else
            keyboard.down.erase(code);
        auto step = matcher.feed({press, code, in.time}, keyboard);
        for (const auto& e : step.events) seen.push_back(e.event_type + " " + e.name.value_or("?"));
        for (int id : step.fired) seen.push_back("fire " + combo_names.at(id));
    }
    return seen;
}

TEST(HotkeyMatcher, StreamsGiveTheseEventsAndHotkeys) {
    const Case cases[] = {
        {"a tap",
         {{"+space", 10}, {"-space", 20}},
         {"down space", "up space"}},
        {"ctrl+space",
         {{"+ctrl", 10}, {"+space", 20}, {"-space", 30}, {"-ctrl", 40}},
         {"down ctrl", "down space", "fire ctrl+space", "up space", "up ctrl"}},
        {"the server's auto-repeat: a release and a press at one time",
         {{"+ctrl", 10}, {"+space", 20}, {"-space!", 520}, {"+space", 520}, {"-space!", 553},
          {"+space", 554}, {"-space", 600}, {"-ctrl", 700}},
         {"down ctrl", "down space", "fire ctrl+space", "down space", "down space", "up space",
          "up ctrl"}},
        {"repeats that come without releases",
         {{"+f5", 10}, {"+f5", 510}, {"+f5", 540}, {"-f5", 560}},
         {"down f5", "fire f5", "down f5", "down f5", "up f5"}},
        {"a quick second press, read after the server has it down again",
         {{"+ctrl", 10}, {"+space", 20}, {"-space!", 90}, {"+space", 140}, {"-space", 200},
          {"-ctrl", 300}},
         {"down ctrl", "down space", "fire ctrl+space", "up space", "down space",
          "fire ctrl+space", "up space", "up ctrl"}},
        {"a release the server is ahead of, then another key",
         {{"+ctrl", 10}, {"+space", 20}, {"-space!", 90}, {"-ctrl", 95}, {"+space", 140},
          {"-space", 200}},
         {"down ctrl", "down space", "fire ctrl+space", "up space", "up ctrl", "down space",
          "up space"}},
        {"the server's clock wraps between a repeat's release and press",
         {{"+f5", 4294967000u}, {"-f5!", 4294967295u}, {"+f5", 0}, {"-f5", 30}},
         {"down f5", "fire f5", "down f5", "up f5"}},
        {"ctrl+shift+space is not ctrl+space as well",
         {{"+ctrl", 10}, {"+shift", 20}, {"+space", 30}, {"-space", 40}, {"-shift", 50},
          {"-ctrl", 60}},
         {"down ctrl", "down shift", "down space", "fire ctrl+shift+space", "up space",
          "up shift", "up ctrl"}},
        {"any order of the modifiers; the last key may be a modifier",
         {{"+a", 10}, {"+shift", 20}, {"+ctrl", 30}, {"-ctrl", 40}, {"-shift", 50}, {"-a", 60}},
         {"down a", "down shift", "down ctrl", "fire ctrl+shift+a", "up ctrl", "up shift",
          "up a"}},
        {"either ctrl key",
         {{"+right ctrl", 10}, {"+space", 20}, {"-space", 30}, {"-right ctrl", 40}},
         {"down right ctrl", "down space", "fire ctrl+space", "up space", "up right ctrl"}},
        {"a key too many",
         {{"+ctrl", 10}, {"+alt", 20}, {"+space", 30}, {"-space", 40}, {"-alt", 50},
          {"-ctrl", 60}},
         {"down ctrl", "down alt", "down space", "up space", "up alt", "up ctrl"}},
        {"a key held on from before: no fire for a combination that was never pressed whole",
         {{"+x", 10}, {"+ctrl", 20}, {"+space", 30}, {"-x", 40}, {"-space", 50}, {"-ctrl", 60}},
         {"down x", "down ctrl", "down space", "up x", "up space", "up ctrl"}},
        {"a release of a key that went down before the stream",
         {{"-shift", 10}},
         {"up shift"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c.inputs), c.seen);
    }
}

TEST(HotkeyMatcher, ALetterMatchesInEveryLayoutGroup) {
    EXPECT_EQ(run({{"+ctrl", 10}, {"+shift", 20}, {"+a", 30}, {"-a", 40}, {"-shift", 50},
                   {"-ctrl", 60}},
                  /*cyrillic=*/true),
              (std::vector<std::string>{"down ctrl", "down shift", "down ф", "fire ctrl+shift+a",
                                        "up ф", "up shift", "up ctrl"}));
}

TEST(HotkeyMatcher, ClearedCombinationsAndResetKeysStartAfresh) {
    HotkeyMatcher matcher;
    FakeKeyboard keyboard;
    int id = matcher.add_combination({"f5"});
    EXPECT_EQ(matcher.feed({true, kCodes.at("f5"), 10}, keyboard).fired, std::vector<int>{id});
    EXPECT_EQ(matcher.held_count(), 1u);
    matcher.reset_keys();
    matcher.clear_combinations();
    EXPECT_EQ(matcher.held_count(), 0u);
    auto step = matcher.feed({true, kCodes.at("f5"), 20}, keyboard);
    EXPECT_TRUE(step.fired.empty());
    ASSERT_EQ(step.events.size(), 1u);
    EXPECT_EQ(step.events[0], (platform::KeyEvent{"f5", "down"}));
}

}  // namespace
