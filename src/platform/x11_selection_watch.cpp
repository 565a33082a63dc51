/*
 * Watches who owns a selection through XFixes on a private Display connection. The constructor
 * opens it and subscribes on the root window of the screen; the caller waits for fd() to turn
 * readable, then drains the events with take_changes(). If the connection or the extension is
 * missing, display_ stays null and both calls report nothing.
 */
#include "platform/x11_selection_watch.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace platform::x11 {

namespace {

// A new owner, the owner's window destroyed, its client gone: every way a selection changes.
constexpr unsigned long kOwnerChanges = XFixesSetSelectionOwnerNotifyMask |
                                        XFixesSelectionWindowDestroyNotifyMask |
                                        XFixesSelectionClientCloseNotifyMask;

}  // namespace

SelectionOwnerWatch::SelectionOwnerWatch(const std::string& display_name, int screen,
                                         const std::string& selection) {
    Display* d = XOpenDisplay(display_name.c_str());
    if (!d) return;
    int error_base = 0, major = 0, minor = 0;
    // The XFixes version is asked for before the selection request, and version 1 or later is
    // required. Any failure closes the connection and leaves the watch inert.
    if (screen < 0 || screen >= ScreenCount(d) ||
        !XFixesQueryExtension(d, &event_base_, &error_base) ||
        !XFixesQueryVersion(d, &major, &minor) || major < 1) {
        XCloseDisplay(d);
        return;
    }
    display_ = d;
    selection_ = XInternAtom(d, selection.c_str(), False);
    XFixesSelectSelectionInput(d, RootWindow(d, screen), selection_, kOwnerChanges);
    // Flushed so the subscription reaches the server before the caller starts waiting on the
    // descriptor.
    XFlush(d);
}

SelectionOwnerWatch::~SelectionOwnerWatch() {
    if (display_) XCloseDisplay(display_);
}

int SelectionOwnerWatch::fd() const { return display_ ? ConnectionNumber(display_) : -1; }

std::optional<bool> SelectionOwnerWatch::take_changes() {
    std::optional<bool> owned;
    if (!display_) return owned;
    // Reads what the socket holds without waiting, then empties the queue.
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != event_base_ + XFixesSelectionNotify) continue;
        const auto& notice = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
        if (notice.selection != selection_) continue;
        // The last matching report wins: a new owner followed by that owner's window being
        // destroyed yields false.
        owned = notice.subtype == XFixesSetSelectionOwnerNotify && notice.owner != None;
    }
    return owned;
}

}  // namespace platform::x11
