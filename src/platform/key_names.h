#pragma once
// How keys are named: by the symbol the active layout gives them, as the key caption and hotkey
// combinations spell them. Needs no X server.
#include <optional>
#include <string>
#include <vector>

namespace platform {

// "ctrl", "right shift", "space", "page up", "f5", "a", "ж", "xf86audiomute"; nullopt for
// NoSymbol and keysyms without a name.
std::optional<std::string> key_name_for_keysym(unsigned long keysym);

// The side-neutral name of a modifier ("right ctrl" -> "ctrl", "alt gr" -> "alt"); other names
// unchanged.
std::string side_neutral_name(const std::string& name);

// One key of a combination as a user may write it ("Control", " Win ", "PgUp"), in the form
// key_name_for_keysym gives; empty for an empty token.
std::string combination_key(std::string token);

// "ctrl+shift+space" -> {"ctrl", "shift", "space"}; nullopt when a key is missing ("ctrl+").
std::optional<std::vector<std::string>> parse_combination(const std::string& combination);

// What is known of one physical key: its name in the active layout and every name it answers
// to in combinations (its symbol in each layout group, modifiers also side-neutral).
struct KeyNames {
    std::optional<std::string> name;
    std::vector<std::string> aliases;

    bool answers_to(const std::string& wanted) const;
    // Adds a name and its side-neutral form to the aliases.
    void add(const std::optional<std::string>& alias);
};

}  // namespace platform
