#pragma once
// What a window manager sends when the user clicks a window's close button.
#include <gtest/gtest.h>

// Xlib after gtest: its None macro would break gtest's headers.
#include <X11/Xlib.h>

namespace testsupport {

// Sends WM_DELETE_WINDOW to `window` on the test display.
inline void send_close_request(unsigned long window) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, window, False, NoEventMask, &ev);
    XCloseDisplay(d);
}

}  // namespace testsupport
