#pragma once
// Turns the raw key stream of the server into the events listeners see and the hotkeys that fire:
// tells auto-repeat from a key let go and pressed again, and matches the held keys against
// combinations. Needs no X server: what it must ask of one comes through KeySource.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/key_names.h"

namespace platform {

struct KeyEvent {
    // "ctrl", "shift", "alt", "windows", "space", "enter", "page up", "a", "5", "f5", "ж";
    // the right-hand modifiers are "right ctrl", "right shift", "right alt", "right windows".
    std::optional<std::string> name;
    // "down" or "up"; auto-repeat arrives as further "down" events.
    std::string event_type;

    bool operator==(const KeyEvent&) const = default;
};

// One key event as the server recorded it; time is the server's clock in milliseconds.
struct RawKey {
    bool press = false;
    unsigned keycode = 0;
    std::uint32_t time = 0;
};

// What the matcher needs to know of the keyboard now.
class KeySource {
  public:
    virtual ~KeySource() = default;
    virtual KeyNames names(unsigned keycode) = 0;
    // Whether the server holds the key down at this moment (it may be ahead of the stream).
    virtual bool down_now(unsigned keycode) = 0;
};

class HotkeyMatcher {
  public:
    struct Step {
        std::vector<KeyEvent> events;  // for the listeners, in order
        std::vector<int> fired;        // ids of the combinations that fire
    };

    // Returns the combination's id. The held keys must be exactly the combination's for it to
    // fire, when its last key goes down; each key matches by any name it answers to.
    int add_combination(std::vector<std::string> keys);
    void clear_combinations();

    Step feed(const RawKey& key, KeySource& keyboard);

    // Forgets the held keys (the stream starts again).
    void reset_keys();
    std::size_t held_count() const { return held_.size(); }

  private:
    void let_go(unsigned keycode, KeySource& keyboard, Step& step);
    bool held_exactly(const std::vector<std::string>& keys) const;

    std::map<unsigned, KeyNames> held_;  // by keycode, with the names they went down with
    // A release while the server already held the key down again: auto-repeat, or the user
    // letting go and pressing again. The next event tells which.
    std::optional<RawKey> undecided_;
    std::vector<std::pair<int, std::vector<std::string>>> combinations_;
    int next_id_ = 1;
};

}  // namespace platform
