#pragma once
// Programs of a desktop that some tests need on the test display: a tray host, a compositor and
// a window manager.
// Each runs for the life of its object and is ended by its own PID.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/wait_until.h"

// Xlib after gtest: its None macro would break gtest's headers.
#include <X11/Xlib.h>

extern char** environ;

namespace testsupport {

// True while some client owns the selection `prefix` + the default screen's number.
inline bool screen_selection_owned(const std::string& prefix) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    std::string name = prefix + std::to_string(DefaultScreen(d));
    bool owned = XGetSelectionOwner(d, XInternAtom(d, name.c_str(), False)) != None;
    XCloseDisplay(d);
    return owned;
}

class HostProcess {
  public:
    // Starts argv (found on PATH) with its output on /dev/null, then waits up to 10 s for the
    // selection it takes.
    HostProcess(std::vector<std::string> words, std::string selection_prefix)
        : selection_(std::move(selection_prefix)) {
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (pid_ > 0)
            ready_ = wait_until([this] { return screen_selection_owned(selection_); },
                                std::chrono::seconds(10), std::chrono::milliseconds(20));
    }
    ~HostProcess() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        // The next test must not meet this one's selection.
        wait_until([this] { return !screen_selection_owned(selection_); }, std::chrono::seconds(5),
                   std::chrono::milliseconds(20));
    }
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;
    // Started and holding its selection.
    bool ready() const { return pid_ > 0 && ready_; }

  private:
    std::string selection_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// A system tray (the notification area) at the bottom right of the screen.
class TrayHost : public HostProcess {
  public:
    TrayHost()
        : HostProcess({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel",
                       "--width", "120", "--height", "24"},
                      "_NET_SYSTEM_TRAY_S") {}
};

// A compositing manager without shadows or fading, so pixels on the screen are the windows'.
class Compositor : public HostProcess {
  public:
    Compositor()
        : HostProcess({"picom", "--backend", "xrender", "--no-fading-openclose", "--shadow-radius",
                       "0", "--config", "/dev/null"},
                      "_NET_WM_CM_S") {}
};

// A window manager (openbox with its stock settings), holding the screen's manager selection.
class WindowManager : public HostProcess {
  public:
    WindowManager() : HostProcess({"openbox", "--sm-disable"}, "WM_S") {}

    // Returns once the window manager has handled every event the server sent it before this
    // call: it answers a frame-extents request for a window it never manages, in its turn.
    static bool round_trip() {
        Display* d = XOpenDisplay(nullptr);
        if (!d) return false;
        ::Window root = DefaultRootWindow(d);
        ::Window probe = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
        Atom extents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
        XEvent request{};
        request.xclient.type = ClientMessage;
        request.xclient.window = probe;
        request.xclient.message_type = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
        request.xclient.format = 32;
        XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
        XSync(d, False);
        bool answered = wait_until(
            [&] {
                Atom type = None;
                int format = 0;
                unsigned long count = 0, after = 0;
                unsigned char* data = nullptr;
                XGetWindowProperty(d, probe, extents, 0, 4, False, AnyPropertyType, &type, &format,
                                   &count, &after, &data);
                if (data) XFree(data);
                return type != None;
            },
            std::chrono::seconds(5), std::chrono::milliseconds(5));
        XDestroyWindow(d, probe);
        XCloseDisplay(d);
        return answered;
    }
};

}  // namespace testsupport
