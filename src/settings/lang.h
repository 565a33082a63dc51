#pragma once
// The interface texts in Russian and English, and the current language.
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace lang {

// A named value for a placeholder such as {version} or {gb:.1f}.
using Value = std::variant<long long, double, std::string>;
using Values = std::vector<std::pair<std::string, Value>>;

// key -> (language code -> text), for "ru" and "en".
extern const std::map<std::string, std::map<std::string, std::string>> STRINGS;

// The text of `key` in the current language, else the Russian text, else the key itself. Named
// values are put in only when at least one is given; formatting never depends on the locale.
// Throws std::invalid_argument when the text names a placeholder that has no value.
std::string tr(const std::string& key, const Values& values = {});

void set_language(const std::string& code);
std::string get_language();

}  // namespace lang
