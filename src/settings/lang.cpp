#include "settings/lang.h"

#include <fmt/args.h>
#include <fmt/format.h>

#include <atomic>
#include <stdexcept>
#include <string_view>
#include <type_traits>

namespace lang {

namespace {

constexpr const char* RU = "ru";
constexpr const char* EN = "en";

// Points at one of the two codes above; atomic so that a reader off the UI thread never sees a
// torn value.
std::atomic<const char*> _lang{RU};

const std::string* text_of(const Table& table, const std::string& key, const std::string& code) {
    auto it = table.find(key);
    if (it == table.end()) return nullptr;
    auto text = it->second.find(code);
    if (text == it->second.end() || text->second.empty()) return nullptr;
    return &text->second;
}

struct Field {
    std::string_view name;
    std::string_view spec;  // after the ':', empty when there is none
};

// The replacement fields of `text`, in order; "{{" is a literal brace.
std::vector<Field> fields_of(std::string_view text) {
    std::vector<Field> fields;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '{') continue;
        if (i + 1 < text.size() && text[i + 1] == '{') {
            ++i;
            continue;
        }
        size_t close = text.find('}', i);
        if (close == std::string_view::npos) break;  // fmt reports the malformed text
        std::string_view inner = text.substr(i + 1, close - i - 1);
        size_t colon = inner.find(':');
        Field field{inner.substr(0, colon), {}};
        if (colon != std::string_view::npos) field.spec = inner.substr(colon + 1);
        fields.push_back(field);
        i = close;
    }
    return fields;
}

// Callers pass sizes and counts alike; a float presentation makes an integer a real number.
bool wants_float(std::string_view spec) {
    return !spec.empty() && std::string_view("fFeEgG%").find(spec.back()) != std::string_view::npos;
}

}  // namespace

std::string _lookup(const Table& table, const std::string& key, const std::string& code) {
    const std::string* text = text_of(table, key, code);
    if (!text) text = text_of(table, key, RU);
    return text ? *text : key;
}

std::string _format(const std::string& text, const Values& values) {
    const std::vector<Field> fields = fields_of(text);
    for (const Field& field : fields) {
        bool given = false;
        for (const auto& value : values) given = given || value.first == field.name;
        if (!given)
            throw std::invalid_argument("no value for the placeholder {" + std::string(field.name) +
                                        "}");
    }

    fmt::dynamic_format_arg_store<fmt::format_context> args;
    for (const auto& [name, value] : values) {
        bool as_float = false;
        for (const Field& field : fields)
            as_float = as_float || (field.name == name && wants_float(field.spec));
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, long long>) {
                    if (as_float) {
                        args.push_back(fmt::arg(name.c_str(), static_cast<double>(v)));
                        return;
                    }
                }
                args.push_back(fmt::arg(name.c_str(), v));
            },
            value);
    }
    try {
        // Without an 'L' in a field fmt never consults the locale; no text has one.
        return fmt::vformat(text, args);
    } catch (const fmt::format_error& e) {
        throw std::invalid_argument(e.what());
    }
}

std::string tr(const std::string& key, const Values& values) {
    auto it = STRINGS.find(key);
    // A key missing from the table shows as itself, never formatted.
    if (it == STRINGS.end()) return key;
    std::string text = _lookup(STRINGS, key, _lang.load());
    if (values.empty()) return text;
    try {
        return _format(text, values);
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument("tr(\"" + key + "\"): " + e.what());
    }
}

void set_language(const std::string& code) { _lang.store(code == EN ? EN : RU); }

std::string get_language() { return _lang.load(); }

}  // namespace lang
