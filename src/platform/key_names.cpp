#include "platform/key_names.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cctype>

#include "platform/keysym_unicode.h"
#include "platform/utf8_text.h"

namespace platform {

std::optional<std::string> key_name_for_keysym(unsigned long keysym) {
    if (keysym == NoSymbol) return std::nullopt;
    if (keysym >= XK_F1 && keysym <= XK_F24) {
        std::string name = std::to_string(keysym - XK_F1 + 1);
        return name.insert(0, 1, 'f');
    }
    if (keysym >= XK_KP_0 && keysym <= XK_KP_9)
        return std::string(1, static_cast<char>('0' + (keysym - XK_KP_0)));
    switch (keysym) {
        case XK_Control_L:
            return "ctrl";
        case XK_Control_R:
            return "right ctrl";
        case XK_Shift_L:
            return "shift";
        case XK_Shift_R:
            return "right shift";
        case XK_Alt_L:
        case XK_Meta_L:
            return "alt";
        case XK_Alt_R:
        case XK_Meta_R:
            return "right alt";
        case XK_ISO_Level3_Shift:
        case XK_Mode_switch:
            return "alt gr";
        case XK_Super_L:
            return "windows";
        case XK_Super_R:
            return "right windows";
        case XK_space:
        case XK_KP_Space:
            return "space";
        case XK_Return:
        case XK_KP_Enter:
            return "enter";
        case XK_Tab:
        case XK_ISO_Left_Tab:
        case XK_KP_Tab:
            return "tab";
        case XK_BackSpace:
            return "backspace";
        case XK_Delete:
        case XK_KP_Delete:
            return "delete";
        case XK_Escape:
            return "esc";
        case XK_Up:
        case XK_KP_Up:
            return "up";
        case XK_Down:
        case XK_KP_Down:
            return "down";
        case XK_Left:
        case XK_KP_Left:
            return "left";
        case XK_Right:
        case XK_KP_Right:
            return "right";
        case XK_Prior:
        case XK_KP_Prior:
            return "page up";
        case XK_Next:
        case XK_KP_Next:
            return "page down";
        case XK_Home:
        case XK_KP_Home:
            return "home";
        case XK_End:
        case XK_KP_End:
            return "end";
        case XK_Insert:
        case XK_KP_Insert:
            return "insert";
        case XK_KP_Begin:
            return "clear";
        case XK_Caps_Lock:
            return "caps lock";
        case XK_Num_Lock:
            return "num lock";
        case XK_Scroll_Lock:
            return "scroll lock";
        case XK_Print:
            return "print screen";
        case XK_Pause:
            return "pause";
        case XK_Menu:
            return "menu";
        case XK_KP_Multiply:
            return "*";
        case XK_KP_Add:
            return "+";
        case XK_KP_Subtract:
            return "-";
        case XK_KP_Decimal:
            return ".";
        case XK_KP_Separator:
            return ",";
        case XK_KP_Divide:
            return "/";
        case XK_KP_Equal:
            return "=";
        default:
            break;
    }
    if (char32_t c = keysym_to_code_point(keysym)) return utf8_encode(to_lower_code_point(c));
    // Media and other special keys: the keysym's own name, lower case ("xf86audiomute").
    const char* text = XKeysymToString(keysym);
    if (!text) return std::nullopt;
    std::string name(text);
    for (char& ch : name) {
        if (ch == '_') ch = ' ';
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return name;
}

std::string side_neutral_name(const std::string& name) {
    if (name == "right ctrl") return "ctrl";
    if (name == "right shift") return "shift";
    if (name == "right alt" || name == "alt gr") return "alt";
    if (name == "right windows") return "windows";
    return name;
}

std::string combination_key(std::string token) {
    auto not_space = [](unsigned char c) { return !std::isspace(c); };
    token.erase(token.begin(), std::find_if(token.begin(), token.end(), not_space));
    token.erase(std::find_if(token.rbegin(), token.rend(), not_space).base(), token.end());
    for (char& ch : token)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (token == "control") return "ctrl";
    if (token == "win" || token == "super" || token == "left windows") return "windows";
    if (token == "return") return "enter";
    if (token == "escape") return "esc";
    if (token == "del") return "delete";
    if (token == "pgup") return "page up";
    if (token == "pgdn") return "page down";
    return token;
}

std::optional<std::vector<std::string>> parse_combination(const std::string& combination) {
    std::vector<std::string> keys;
    std::size_t start = 0;
    while (true) {
        std::size_t plus = combination.find('+', start);
        std::string key = combination_key(combination.substr(start, plus - start));
        if (key.empty()) return std::nullopt;
        keys.push_back(std::move(key));
        if (plus == std::string::npos) return keys;
        start = plus + 1;
    }
}

bool KeyNames::answers_to(const std::string& wanted) const {
    return std::find(aliases.begin(), aliases.end(), wanted) != aliases.end();
}

void KeyNames::add(const std::optional<std::string>& alias) {
    if (!alias) return;
    for (const std::string& n : {*alias, side_neutral_name(*alias)})
        if (!answers_to(n)) aliases.push_back(n);
}

}  // namespace platform
