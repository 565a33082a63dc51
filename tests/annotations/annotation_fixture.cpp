/*
 * Implements the fixture header's helpers: readers of the annotation windows' X and Tk state, a
 * screen grab stored as packed RGB values, real pointer input sent through xdotool, and a picom
 * process kept for an object's lifetime. Every X query uses the toolkit's own connection, so an
 * XSync before reading makes the requests queued there reach the server first. settle() is the
 * common step after input or window changes: it syncs, runs Tk's loop, syncs again and updates, so
 * the reads that follow see the outcome.
 */
#include "annotations/annotation_fixture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "annotations/x11_toolkit_display.h"
#include "support/wait_until.h"

namespace anntest {

// A zero id counts as unmapped without asking the server, and a failed attribute query also gives
// false; both viewable and unviewable states count as mapped.
bool x_mapped(unsigned long win) {
    if (!win) return false;
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(annotator::toolkit_display(), win, &attrs)) return false;
    return attrs.map_state != IsUnmapped;
}

std::string window_states(const annotator::AnnotationManager& m) {
    std::string s;
    auto x_window = [&](char name, unsigned long win, bool exists) {
        s += name;
        // Each window adds its letter, then '0' for a missing object or zero id, '+' when mapped,
        // '-' otherwise; a shown display window and no input window give "D+I0".
        s += !exists || !win ? '0' : x_mapped(win) ? '+' : '-';
    };
    x_window('D', m.display ? m.display->win : 0, m.display != nullptr);
    x_window('I', m.input ? m.input->win : 0, m.input != nullptr);
    s += 'P';
    if (!m.toolbar || !m.toolbar->win) {
        s += '0';
    } else {
        // The panel's visibility comes from Tk's "wm state" rather than X mapping, so any state
        // but "normal" (iconic or withdrawn) reads as '-'.
        s += tk().call({"wm", "state", m.toolbar->win->path()}) == "normal" ? '+' : '-';
    }
    return s;
}

std::string stacking_order(const annotator::AnnotationManager& m) {
    Display* dpy = annotator::toolkit_display();
    // The panel's top-level X window is the wrapper Tk puts around the toplevel.
    Window panel = 0;
    if (m.toolbar && m.toolbar->win) {
        Window root, parent, *kids = nullptr;
        unsigned k = 0;
        // "winfo id" answers in hexadecimal with a 0x prefix, which stoul in base 16 accepts.
        const Window inner =
            std::stoul(tk().call({"winfo", "id", m.toolbar->win->path()}), nullptr, 16);
        XQueryTree(dpy, inner, &root, &parent, &kids, &k);
        if (kids) XFree(kids);
        panel = parent;
    }
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    // XQueryTree lists the root's children from bottom to top, so letters are appended in stacking
    // order; a window that is not a direct child of the root adds no letter.
    XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n);
    std::string order;
    for (unsigned i = 0; i < n; ++i) {
        if (m.display && children[i] == m.display->win) order += 'D';
        if (m.input && children[i] == m.input->win) order += 'I';
        if (panel && children[i] == panel) order += 'P';
    }
    if (children) XFree(children);
    return order;
}

std::string RecordingApp::windows() const {
    // With no manager attached the result is "[?]".
    return "[" + (manager ? window_states(*manager) : std::string("?")) + "]";
}

ScreenGrab::ScreenGrab(const platform::Rect& area) : area_(area) {
    // Sync first so drawing requests still queued on the toolkit connection are done before the
    // capture.
    XSync(annotator::toolkit_display(), False);
    platform::CaptureContext context;
    platform::BgraView view = context.grab(area);
    pixels_.resize(static_cast<std::size_t>(view.width) * view.height);
    for (int y = 0; y < view.height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(view.data + y * view.stride);
        // The mask drops the top byte, which is alpha for BGRA read as a 32-bit word on a
        // little-endian host, leaving 0xRRGGBB to compare with "#rrggbb" colours.
        for (int x = 0; x < view.width; ++x) pixels_[static_cast<std::size_t>(y) * view.width + x] = row[x] & 0xffffff;
    }
}

std::string ScreenGrab::pixel(int x, int y) const {
    char text[8];
    // The index is the row times the area's width plus x; at() throws when it lands past the
    // stored pixels.
    std::snprintf(text, sizeof text, "#%06x", pixels_.at(static_cast<std::size_t>(y) * area_.width + x));
    return text;
}

static std::uint32_t parse(const std::string& color) {
    // Skips the leading '#' and reads the rest as hexadecimal; stoul throws when no digits follow.
    return static_cast<std::uint32_t>(std::stoul(color.substr(1), nullptr, 16));
}

int ScreenGrab::count(const std::string& color) const {
    const std::uint32_t want = parse(color);
    int n = 0;
    for (std::uint32_t p : pixels_) n += p == want;
    return n;
}

int ScreenGrab::count_at(const std::vector<annotator::Point>& points,
                         const std::string& color) const {
    int n = 0;
    // This compares text, so the colour must be written as pixel() writes it, lowercase "#rrggbb";
    // "#FF0000" never matches.
    for (const auto& p : points) n += pixel(p.x, p.y) == color;
    return n;
}

void xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = testsupport::run_command(argv);
    // A failed fatal assertion returns from this helper only; the caller keeps running.
    ASSERT_EQ(r.exit_code, 0) << r.output;
}

void drag(const std::vector<annotator::Point>& path, bool release) {
    ASSERT_FALSE(path.empty());
    // The whole drag is one xdotool run: path {(10,10),(20,30)} gives "mousemove 10 10 mousedown 1
    // mousemove 20 30 mouseup 1".
    std::vector<std::string> args{"mousemove", std::to_string(path[0].x),
                                  std::to_string(path[0].y), "mousedown", "1"};
    for (std::size_t i = 1; i < path.size(); ++i) {
        args.insert(args.end(), {"mousemove", std::to_string(path[i].x), std::to_string(path[i].y)});
    }
    // Without release, button 1 stays held after the last point.
    if (release) args.insert(args.end(), {"mouseup", "1"});
    xdotool(args);
    settle();
}

unsigned long focus_window() {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(annotator::toolkit_display(), &focus, &revert);
    return focus;
}

bool compositor_running() {
    Display* dpy = annotator::toolkit_display();
    // The selection is per screen, "_NET_WM_CM_S0" on screen 0; any owner counts, not only a picom
    // started here.
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(dpy));
    return XGetSelectionOwner(dpy, XInternAtom(dpy, name.c_str(), False)) != None;
}

Compositor::Compositor() {
    auto program = platform::find_program("picom");
    if (!program) throw std::runtime_error("picom is not installed");
    // /dev/null as the config file gives picom no settings beyond these flags.
    child_ = std::make_unique<platform::ChildProcess>(std::vector<std::string>{
        program->string(), "--backend", "xrender", "--config", "/dev/null",
        "--no-fading-openclose"});
    // The process may run before it claims the selection, so this waits up to five seconds; on a
    // throw, child_ is still destroyed as an already constructed member.
    if (!testsupport::wait_until([] { return compositor_running(); },
                                 std::chrono::milliseconds(5000))) {
        throw std::runtime_error("picom did not take the compositing selection");
    }
    settle(300);
}

// Destroys the child process object first, then waits with wait_until's default limit for the
// selection to lose its owner, ignoring whether it did.
Compositor::~Compositor() {
    child_.reset();
    testsupport::wait_until([] { return !compositor_running(); });
    settle(100);
}

void settle(int ms) {
    Display* dpy = annotator::toolkit_display();
    XSync(dpy, False);
    tk().run_for(std::chrono::milliseconds(ms));
    // The second sync sends what the handlers queued while the loop ran; update() then handles
    // what came back.
    XSync(dpy, False);
    tk().update();
}

}  // namespace anntest
