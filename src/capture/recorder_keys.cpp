// Key tracking for the caption: held keys, key-name normalisation, caption texts and the pruning
// of keys whose release the hook missed.
#include <algorithm>
#include <cctype>
#include <map>

#include "capture/recorder.h"
#include "capture/recorder_internal.h"
#include "platform/utf8_text.h"
#include "platform/x11_input.h"

namespace {

// The key at the same place on the Latin layout, so a caption names the physical key.
const std::map<std::string, std::string>& ru_to_en() {
    static const std::map<std::string, std::string> table{
        {"ё", "`"}, {"й", "q"}, {"ц", "w"}, {"у", "e"}, {"к", "r"}, {"е", "t"}, {"н", "y"},
        {"г", "u"}, {"ш", "i"}, {"щ", "o"}, {"з", "p"}, {"х", "["}, {"ъ", "]"}, {"ф", "a"},
        {"ы", "s"}, {"в", "d"}, {"а", "f"}, {"п", "g"}, {"р", "h"}, {"о", "j"}, {"л", "k"},
        {"д", "l"}, {"ж", ";"}, {"э", "'"}, {"я", "z"}, {"ч", "x"}, {"с", "c"}, {"м", "v"},
        {"и", "b"}, {"т", "n"}, {"ь", "m"}, {"б", ","}, {"ю", "."}};
    return table;
}

const std::map<std::string, std::string>& names_map() {
    static const std::map<std::string, std::string> table{
        {"ctrl", "Ctrl"},   {"shift", "Shift"}, {"alt", "Alt"},        {"windows", "Win"},
        {"space", "Space"}, {"enter", "Enter"}, {"tab", "Tab"},        {"backspace", "Backspace"},
        {"delete", "Del"},  {"esc", "Esc"},     {"up", "↑"},           {"down", "↓"},
        {"left", "←"},      {"right", "→"},     {"page up", "PgUp"},   {"page down", "PgDn"},
        {"home", "Home"},   {"end", "End"},     {"caps lock", "Caps"}, {"num lock", "Num"}};
    return table;
}

// Combinations of these alone never make a caption.
const std::set<std::string>& modifier_keys() {
    static const std::set<std::string> keys{"alt", "ctrl", "windows", "shift"};
    return keys;
}

}  // namespace

std::string ScreenRecorder::_normalize_key_name(const std::string& name) {
    const auto& table = ru_to_en();
    auto it = table.find(name);
    return it != table.end() ? it->second : name;
}

std::string ScreenRecorder::_pretty_key(const std::string& name) {
    const auto& table = names_map();
    if (auto it = table.find(name); it != table.end()) return it->second;
    if (platform::utf8_length(name) == 1) return platform::utf8_upper(name);
    return platform::utf8_title(name);
}

std::optional<int> ScreenRecorder::_vk_for_key(const std::string& name) const {
    for (const auto& [key, code] : _vk_map)
        if (key == name) return code;
    if (name.size() == 1) {
        const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        if ((up >= 'A' && up <= 'Z') || (up >= '0' && up <= '9')) return static_cast<int>(up);
    }
    return std::nullopt;
}

void ScreenRecorder::on_key_event(const platform::KeyEvent& event) {
    std::string name = platform::utf8_lower(event.name.value_or(""));
    if (name.empty()) return;
    name = _normalize_key_name(name);

    if (event.event_type == "down") {
        // Only the frame shows the caption: these are keys typed anywhere, passwords included,
        // so they are never written to a stream.
        std::lock_guard<std::mutex> lock(_key_lock);
        if (std::find(pressed_keys.begin(), pressed_keys.end(), name) == pressed_keys.end())
            pressed_keys.push_back(name);
        // A press handled now is newer than any keymap asked for so far.
        _keys_listed_at_query.erase(name);
        _keys_listed_before_query.erase(name);
        const std::set<std::string> combo(pressed_keys.begin(), pressed_keys.end());
        if (std::find(_hidden_combos.begin(), _hidden_combos.end(), combo) !=
            _hidden_combos.end()) {
            _keycast_label.clear();
            _keycast_until = 0.0;
            return;
        }
        if (std::all_of(combo.begin(), combo.end(),
                        [](const std::string& k) { return modifier_keys().count(k) > 0; }))
            return;
        std::string label;
        for (const auto& key : pressed_keys) {
            if (!label.empty()) label += " + ";
            label += _pretty_key(key);
        }
        _keycast_label = label;
        _keycast_until = recorder::wall_seconds() + key_display_time;
    } else if (event.event_type == "up") {
        std::lock_guard<std::mutex> lock(_key_lock);
        auto it = std::find(pressed_keys.begin(), pressed_keys.end(), name);
        if (it != pressed_keys.end()) pressed_keys.erase(it);
    }
}

void ScreenRecorder::_prune_released_keys() {
    // The hook may hand over a quick Ctrl+C after both keys are up again. A key is pruned only
    // when it was listed at the previous query already and no press of it was handled since:
    // its release is then older than its press, and not just a release the hook has yet to
    // deliver.
    try {
        std::vector<std::string> candidates;
        {
            std::lock_guard<std::mutex> lock(_key_lock);
            _keys_listed_before_query = std::move(_keys_listed_at_query);
            _keys_listed_at_query = std::set<std::string>(pressed_keys.begin(), pressed_keys.end());
            for (const auto& name : pressed_keys)
                if (_keys_listed_before_query.count(name) > 0) candidates.push_back(name);
        }
        for (const auto& name : candidates) {
            const std::optional<int> code = _vk_for_key(name);
            if (!code) continue;
            if (platform::get_async_key_state(*code) & 0x8000) continue;
            std::lock_guard<std::mutex> lock(_key_lock);
            if (_keys_listed_before_query.count(name) == 0) continue;  // pressed meanwhile
            auto it = std::find(pressed_keys.begin(), pressed_keys.end(), name);
            if (it != pressed_keys.end()) pressed_keys.erase(it);
            _keys_listed_at_query.erase(name);
        }
    } catch (...) {
        // A failed pass is left for the next frame.
    }
}

std::vector<std::string> ScreenRecorder::_pressed_keys_snapshot() const {
    std::lock_guard<std::mutex> lock(_key_lock);
    return pressed_keys;
}

std::pair<std::string, double> ScreenRecorder::_keycast_state() const {
    std::lock_guard<std::mutex> lock(_key_lock);
    return {_keycast_label, _keycast_until};
}
