/*
 * Answers Win32-style questions about the pointer, mouse buttons and keys by asking the X server
 * on a connection of the calling thread. A virtual-key code becomes a list of candidate keysyms,
 * each keysym a keycode through the server's current mapping (or, for a letter or digit, its
 * standard evdev position), and the key counts as down when any candidate keycode is set in the
 * server's key bitmap. get() must have returned a display before refresh_mapping() runs, because
 * refresh_mapping() uses the display without checking it.
 */
#include "platform/x11_input.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <vector>

#include "platform/x11_util.h"

namespace platform {
namespace {

// Win32 codes beyond the engine's list that still have an obvious X key.
enum : int {
    // Values follow the Win32 virtual-key table, so callers passing those numbers get the matching
    // keys; only keysyms_for reads them.
    VK_PAUSE = 0x13,
    VK_SNAPSHOT = 0x2C,
    VK_INSERT = 0x2D,
    VK_RWIN = 0x5C,
    VK_APPS = 0x5D,
    VK_NUMPAD0 = 0x60,
    VK_MULTIPLY = 0x6A,
    VK_ADD = 0x6B,
    VK_SUBTRACT = 0x6D,
    VK_DECIMAL = 0x6E,
    VK_DIVIDE = 0x6F,
    VK_NUMLOCK = 0x90,
    VK_SCROLL = 0x91,
    VK_LSHIFT = 0xA0,
    VK_RSHIFT = 0xA1,
    VK_LCONTROL = 0xA2,
    VK_RCONTROL = 0xA3,
    VK_LMENU = 0xA4,
    VK_RMENU = 0xA5,
    VK_OEM_1 = 0xBA,
    VK_OEM_PLUS = 0xBB,
    VK_OEM_COMMA = 0xBC,
    VK_OEM_MINUS = 0xBD,
    VK_OEM_PERIOD = 0xBE,
    VK_OEM_2 = 0xBF,
    VK_OEM_3 = 0xC0,
    VK_OEM_4 = 0xDB,
    VK_OEM_5 = 0xDC,
    VK_OEM_6 = 0xDD,
    VK_OEM_7 = 0xDE,
};

// Lists every keysym a virtual-key code may stand for, so either the left or right copy, or the
// main or keypad copy, of a key counts; empty when the code has no X key. Letter codes are
// upper-case ASCII but map to lower-case keysyms: 'Q' (0x51) gives XK_a + 16, which is XK_q.
std::vector<KeySym> keysyms_for(int vk) {
    if (vk >= 'A' && vk <= 'Z') return {static_cast<KeySym>(XK_a + (vk - 'A'))};
    if (vk >= '0' && vk <= '9') return {static_cast<KeySym>(XK_0 + (vk - '0'))};
    // F1 through F24: 0x70 gives XK_F1 and 0x87 gives XK_F24.
    if (vk >= VK_F1 && vk < VK_F1 + 24) return {static_cast<KeySym>(XK_F1 + (vk - VK_F1))};
    if (vk >= VK_NUMPAD0 && vk < VK_NUMPAD0 + 10)
        return {static_cast<KeySym>(XK_KP_0 + (vk - VK_NUMPAD0)),
                static_cast<KeySym>(XK_KP_Insert)};
    switch (vk) {
        case VK_BACK:
            return {XK_BackSpace};
        case VK_TAB:
            return {XK_Tab, XK_ISO_Left_Tab};
        case VK_RETURN:
            return {XK_Return, XK_KP_Enter};
        case VK_SHIFT:
            return {XK_Shift_L, XK_Shift_R};
        case VK_CONTROL:
            return {XK_Control_L, XK_Control_R};
        case VK_MENU:
            // Generic Alt also matches Meta and ISO_Level3_Shift, so a layout that binds either of
            // them to an Alt key still reports Alt held.
            return {XK_Alt_L, XK_Alt_R, XK_Meta_L, XK_Meta_R, XK_ISO_Level3_Shift};
        case VK_LSHIFT:
            return {XK_Shift_L};
        case VK_RSHIFT:
            return {XK_Shift_R};
        case VK_LCONTROL:
            return {XK_Control_L};
        case VK_RCONTROL:
            return {XK_Control_R};
        case VK_LMENU:
            return {XK_Alt_L, XK_Meta_L};
        case VK_RMENU:
            return {XK_Alt_R, XK_Meta_R, XK_ISO_Level3_Shift};
        case VK_LWIN:
            return {XK_Super_L};
        case VK_RWIN:
            return {XK_Super_R};
        case VK_APPS:
            return {XK_Menu};
        case VK_PAUSE:
            return {XK_Pause};
        case VK_CAPITAL:
            return {XK_Caps_Lock};
        case VK_ESCAPE:
            return {XK_Escape};
        case VK_SPACE:
            return {XK_space};
        case VK_PRIOR:
            return {XK_Prior, XK_KP_Prior};
        case VK_NEXT:
            return {XK_Next, XK_KP_Next};
        case VK_END:
            return {XK_End, XK_KP_End};
        case VK_HOME:
            return {XK_Home, XK_KP_Home};
        case VK_LEFT:
            return {XK_Left, XK_KP_Left};
        case VK_UP:
            return {XK_Up, XK_KP_Up};
        case VK_RIGHT:
            return {XK_Right, XK_KP_Right};
        case VK_DOWN:
            return {XK_Down, XK_KP_Down};
        case VK_SNAPSHOT:
            return {XK_Print};
        case VK_INSERT:
            return {XK_Insert, XK_KP_Insert};
        case VK_DELETE:
            return {XK_Delete, XK_KP_Delete};
        case VK_MULTIPLY:
            return {XK_KP_Multiply};
        case VK_ADD:
            return {XK_KP_Add};
        case VK_SUBTRACT:
            return {XK_KP_Subtract};
        case VK_DECIMAL:
            return {XK_KP_Decimal, XK_KP_Delete};
        case VK_DIVIDE:
            return {XK_KP_Divide};
        case VK_NUMLOCK:
            return {XK_Num_Lock};
        case VK_SCROLL:
            return {XK_Scroll_Lock};
        case VK_OEM_1:
            return {XK_semicolon};
        case VK_OEM_PLUS:
            return {XK_equal};
        case VK_OEM_COMMA:
            return {XK_comma};
        case VK_OEM_MINUS:
            return {XK_minus};
        case VK_OEM_PERIOD:
            return {XK_period};
        case VK_OEM_2:
            return {XK_slash};
        case VK_OEM_3:
            return {XK_grave};
        case VK_OEM_4:
            return {XK_bracketleft};
        case VK_OEM_5:
            return {XK_backslash};
        case VK_OEM_6:
            return {XK_bracketright};
        case VK_OEM_7:
            return {XK_apostrophe};
        default:
            return {};
    }
}

// Where a Latin letter or digit sits on a standard (evdev) keyboard: the key a Win32 letter code
// means even when the active layout prints no Latin letters on it.
KeyCode standard_position(KeySym keysym) {
    // kFirst holds the keycode of the first key of each row, and the other keys follow one by one:
    // 'w' (row 1, index 1) gives 24 + 1 = 25. Only lower-case letters and digits are found, which
    // is what keysyms_for produces for letter and digit codes; anything else returns 0, meaning no
    // key.
    static constexpr const char* kRows[] = {"1234567890", "qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static constexpr int kFirst[] = {10, 24, 38, 52};
    for (int row = 0; row < 4; ++row)
        for (int i = 0; kRows[row][i]; ++i)
            if (static_cast<KeySym>(kRows[row][i]) == keysym)
                return static_cast<KeyCode>(kFirst[row] + i);
    return 0;
}

// The Display of the calling thread; closed when the thread ends.
class ThreadDisplay {
  public:
    // Returns nullptr while no connection can be had; the callers then report the key as up or the
    // position as unknown.
    Display* get() {
        // A broken connection is dropped; the next call opens a new one (once a second at most).
        if (display_ && x11::connection_lost(display_.get())) display_.reset();
        if (!display_) {
            auto now = std::chrono::steady_clock::now();
            // An unreachable server is not asked again on every frame.
            if (tried_ && now - last_try_ < std::chrono::seconds(1)) return nullptr;
            tried_ = true;
            last_try_ = now;
            display_ = x11::try_open_display();
        }
        return display_.get();
    }

    // The keyboard mapping is cached client-side; follow the server's changes to it.
    void refresh_mapping() {
        Display* d = display_.get();
        // XPending flushes and reads what has arrived without blocking; events other than
        // MappingNotify are read and dropped.
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
        }
    }

  private:
    x11::DisplayPtr display_;
    bool tried_ = false;
    std::chrono::steady_clock::time_point last_try_{};
};

ThreadDisplay& thread_display() {
    // Each thread has its own connection, destroyed along with the thread, so requests of
    // different threads never share one Display.
    thread_local ThreadDisplay display;
    return display;
}

}  // namespace

bool get_cursor_pos(int& x, int& y) {
    Display* d = thread_display().get();
    if (!d) return false;
    Window root_return, child;
    int root_x = 0, root_y = 0, win_x, win_y;
    unsigned mask = 0;
    if (!XQueryPointer(d, DefaultRootWindow(d), &root_return, &child, &root_x, &root_y, &win_x,
                       &win_y, &mask))
        return false;  // the pointer is on another screen of this display
    x = root_x;
    y = root_y;
    return true;
}

std::uint16_t get_async_key_state(int vk) {
    constexpr std::uint16_t kDown = 0x8000;
    Display* d = thread_display().get();
    if (!d) return 0;

    // Mouse buttons come from the pointer's modifier mask, where X numbers the middle button 2 and
    // the right button 3. If the query fails, the mask stays 0 and the button reads as up.
    if (vk == VK_LBUTTON || vk == VK_RBUTTON || vk == VK_MBUTTON) {
        Window root_return, child;
        int rx, ry, wx, wy;
        unsigned mask = 0;
        XQueryPointer(d, DefaultRootWindow(d), &root_return, &child, &rx, &ry, &wx, &wy, &mask);
        unsigned button = vk == VK_LBUTTON   ? Button1Mask
                          : vk == VK_RBUTTON ? Button3Mask
                                             : Button2Mask;
        return (mask & button) ? kDown : 0;
    }

    std::vector<KeySym> keysyms = keysyms_for(vk);
    if (keysyms.empty()) return 0;
    // Done before the keysym lookups so they use the mapping as it stands after any change the
    // server has announced.
    thread_display().refresh_mapping();
    std::vector<KeyCode> codes;
    for (KeySym keysym : keysyms) {
        KeyCode code = XKeysymToKeycode(d, keysym);
        // A keysym missing from the active layout, such as a Latin letter under a Cyrillic layout,
        // falls back to its standard position.
        if (!code) code = standard_position(keysym);
        if (code) codes.push_back(code);
    }
    if (codes.empty()) return 0;
    // XQueryKeymap fills 256 bits, one per keycode: keycode 38 is bit 6 of byte 4. The key is down
    // if any one of the candidates is held.
    char keys[32] = {0};
    XQueryKeymap(d, keys);
    for (KeyCode code : codes)
        if (keys[code / 8] & (1 << (code % 8))) return kDown;
    return 0;
}

}  // namespace platform
