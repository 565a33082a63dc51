#pragma once
// The interface texts in Russian and English, and the current language.
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace lang {

// A named value for a placeholder such as {version} or {gb:.1f}. An integer given for a float
// field ({mb:.1f}) is widened to a real number.
using Value = std::variant<long long, double, std::string>;
using Values = std::vector<std::pair<std::string, Value>>;

// key -> (language code -> text), for "ru" and "en"; both codes hold every key, with the same
// placeholders. Built during static initialisation (so no other global may read it from its
// initialiser, nor call tr); read-only afterwards, so any thread may read it.
//
// "err_no_video_msg" names the diagnostic log through {log_path}; callers pass
// {"log_path", config::log_path()}.
using Table = std::map<std::string, std::map<std::string, std::string>>;
extern const Table STRINGS;

// The text of `key` in the current language, else the Russian text, else the key itself. Named
// values are put in only when at least one is given; formatting never depends on the locale.
// Throws std::invalid_argument when the text names a placeholder that has no value, or a value
// does not suit its field.
std::string tr(const std::string& key, const Values& values = {});

// Symbol (UTF-8) -> the name of the desktop's symbolic icon drawn for it where it stands alone
// on a button or at the start or end of a caption; read-only after static initialisation.
extern const std::vector<std::pair<std::string, std::string>> SYMBOL_ICONS;

// "ru" or "en" exactly; any other code selects "ru".
void set_language(const std::string& code);
std::string get_language();

// The two steps of tr, over any table and text.
// The non-empty text of `key` in `code`, else in "ru", else `key`.
std::string _lookup(const Table& table, const std::string& key, const std::string& code);
// Fills `text`'s fields ({name}, {name:.1f}; "{{" and "}}" are braces) from `values`.
std::string _format(const std::string& text, const Values& values);

}  // namespace lang
