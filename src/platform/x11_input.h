#pragma once
// Pointer and key state read straight from the X server (XQueryPointer, XQueryKeymap), in the
// form of the Win32 calls the capture engine was designed around. Each calling thread gets its own
// Display connection, opened on first use and closed when the thread ends.
#include <cstdint>

namespace platform {

// Win32 virtual-key codes the engine uses; letters and digits are their ASCII upper-case codes.
enum VirtualKey : int {
    VK_LBUTTON = 0x01,
    VK_RBUTTON = 0x02,
    VK_MBUTTON = 0x04,
    VK_BACK = 0x08,
    VK_TAB = 0x09,
    VK_RETURN = 0x0D,
    VK_SHIFT = 0x10,
    VK_CONTROL = 0x11,
    VK_MENU = 0x12,
    VK_CAPITAL = 0x14,
    VK_ESCAPE = 0x1B,
    VK_SPACE = 0x20,
    VK_PRIOR = 0x21,
    VK_NEXT = 0x22,
    VK_END = 0x23,
    VK_HOME = 0x24,
    VK_LEFT = 0x25,
    VK_UP = 0x26,
    VK_RIGHT = 0x27,
    VK_DOWN = 0x28,
    VK_DELETE = 0x2E,
    VK_LWIN = 0x5B,
    VK_F1 = 0x70,  // VK_F1 + n - 1 for Fn, up to F24
};

// Pointer position in root-window pixels. Returns false (and leaves x, y untouched) when the
// server cannot be asked.
bool get_cursor_pos(int& x, int& y);

// 0x8000 while the key or mouse button is held, else 0 (also when the code has no X key).
std::uint16_t get_async_key_state(int vk);

}  // namespace platform
