#pragma once
// Screen capture on X11: a "capture context" is one Display connection owned by the thread that
// opened it, with an XShm segment reused for every grab (XGetImage when MIT-SHM is unavailable).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// A rectangle of the virtual screen in physical pixels.
struct Rect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
};

// Top-down rows of 4 bytes per pixel in blue, green, red, alpha order. The alpha byte is what the
// server leaves there (usually 0, the root window has no alpha): do not read it.
// The pixels belong to the context and stay valid until its next grab.
struct BgraView {
    int width = 0;
    int height = 0;
    std::size_t stride = 0;  // bytes per row
    const std::uint8_t* data = nullptr;
};

struct CaptureOptions {
    // Shared-memory grabs when the server offers MIT-SHM; false forces XGetImage.
    bool use_shm = true;
};

class CaptureContext {
  public:
    // Opens a Display on $DISPLAY; throws std::runtime_error when it cannot.
    CaptureContext();
    explicit CaptureContext(const CaptureOptions& options);
    ~CaptureContext();
    CaptureContext(const CaptureContext&) = delete;
    CaptureContext& operator=(const CaptureContext&) = delete;

    // Entry 0 is the bounding rectangle of all monitors, entries 1..n the monitors
    // (RandR 1.5 monitors, else Xinerama screens, else the root window).
    std::vector<Rect> monitors();

    // Grabs a rectangle of the root window. Parts outside the root window read as black
    // (the request is clamped before it reaches the server). Throws std::runtime_error on failure.
    BgraView grab(const Rect& area);

    // Whether grabs currently go through MIT-SHM (false after a shared-memory failure).
    bool uses_shm() const;

    // True once the connection to the X server has broken; every grab then throws at once.
    bool connection_lost() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The monitor list through a short-lived context of the calling thread.
std::vector<Rect> list_monitors();

}  // namespace platform
