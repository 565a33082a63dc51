#include "platform/x11_capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xinerama.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/x11_util.h"

namespace platform {
namespace {

// Far beyond any real screen; keeps a bad rectangle from asking for gigabytes of black.
constexpr long kMaxSide = 32768;

// A System V segment attached to the X server. The id is removed right after the server has
// attached, so the segment goes away with the process whatever happens.
class ShmSegment {
  public:
    ShmSegment(Display* display, std::size_t size) : display_(display), size_(size) {
        info_.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (info_.shmid < 0) throw std::runtime_error("shmget failed");
        void* addr = shmat(info_.shmid, nullptr, 0);
        if (addr == reinterpret_cast<void*>(-1)) {
            shmctl(info_.shmid, IPC_RMID, nullptr);
            throw std::runtime_error("shmat failed");
        }
        info_.shmaddr = static_cast<char*>(addr);
        info_.readOnly = False;
        x11::ErrorTrap trap(display_);
        bool attached = XShmAttach(display_, &info_);
        auto error = trap.sync_error();
        shmctl(info_.shmid, IPC_RMID, nullptr);
        if (!attached || error) {
            shmdt(info_.shmaddr);
            throw std::runtime_error("XShmAttach failed" + (error ? ": " + *error : ""));
        }
    }
    ~ShmSegment() {
        x11::ErrorTrap trap(display_);
        XShmDetach(display_, &info_);
        trap.sync_error();
        shmdt(info_.shmaddr);
    }
    ShmSegment(const ShmSegment&) = delete;
    ShmSegment& operator=(const ShmSegment&) = delete;

    XShmSegmentInfo* info() { return &info_; }
    std::size_t size() const { return size_; }

  private:
    Display* display_;
    std::size_t size_;
    XShmSegmentInfo info_{};
};

// The layout the engine takes as it is: 32 bits per pixel, little-endian, red in the high byte.
bool is_native_bgrx(const XImage& image) {
    return image.bits_per_pixel == 32 && image.byte_order == LSBFirst &&
           image.red_mask == 0xff0000 && image.green_mask == 0x00ff00 &&
           image.blue_mask == 0x0000ff;
}

int mask_shift(unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

std::uint8_t channel(unsigned long pixel, unsigned long mask) {
    if (!mask) return 0;
    unsigned long value = (pixel & mask) >> mask_shift(mask);
    unsigned long max = mask >> mask_shift(mask);
    return static_cast<std::uint8_t>(max == 255 ? value : value * 255 / max);
}

}  // namespace

struct CaptureContext::Impl {
    x11::DisplayPtr display;  // first member: closed last
    Window root = 0;
    Visual* visual = nullptr;
    int depth = 0;
    bool shm_wanted = true;
    bool shm_ready = false;  // extension checked and usable
    bool shm_checked = false;
    bool native_format = false;  // the server's ZPixmap is our BGRX: read replies straight in
    bool randr = false;
    int randr_event = 0;
    int root_w = 0, root_h = 0;  // followed through RandR events, not asked per grab

    std::unique_ptr<ShmSegment> segment;
    x11::XImagePtr shm_image{nullptr, x11::XImageDeleter{false}};
    x11::XImagePtr plain_image;        // the last XGetImage result, kept until the next grab
    std::vector<std::uint8_t> buffer;  // for rectangles that are clamped or converted

    bool shm_usable() {
        if (!shm_wanted) return false;
        if (!shm_checked) {
            shm_checked = true;
            shm_ready = XShmQueryExtension(display.get());
        }
        return shm_ready;
    }

    void drop_shm() {
        shm_image.reset();
        segment.reset();
        shm_ready = false;
        shm_wanted = false;
    }

    // The image of a rectangle that lies inside the root window, or nullptr when MIT-SHM failed.
    // A failed request (the screen shrank since its size was read, say) sets `transient`; only a
    // segment the server cannot share turns shared memory off for good.
    XImage* grab_shm(int x, int y, int w, int h, bool& transient) {
        transient = false;
        try {
            if (!shm_image || shm_image->width != w || shm_image->height != h) {
                shm_image.reset();
                XShmSegmentInfo probe{};
                x11::XImagePtr image(
                    XShmCreateImage(display.get(), visual, depth, ZPixmap, nullptr, &probe, w, h),
                    x11::XImageDeleter{false});
                if (!image) throw std::runtime_error("XShmCreateImage failed");
                std::size_t size = static_cast<std::size_t>(image->bytes_per_line) * h;
                if (!segment || segment->size() < size) {
                    segment.reset();
                    segment = std::make_unique<ShmSegment>(display.get(), size);
                }
                image->obdata = reinterpret_cast<char*>(segment->info());
                image->data = segment->info()->shmaddr;
                shm_image = std::move(image);
            }
        } catch (const std::exception&) {
            // The server cannot share memory with us (another host, another IPC namespace):
            // this context grabs through XGetImage from now on.
            drop_shm();
            return nullptr;
        }
        x11::ErrorTrap trap(display.get());
        Bool ok = XShmGetImage(display.get(), root, shm_image.get(), x, y, AllPlanes);
        if (!ok || trap.sync_error()) {
            transient = true;
            return nullptr;
        }
        return shm_image.get();
    }

    XImage* grab_plain(int x, int y, int w, int h) {
        plain_image.reset();
        x11::ErrorTrap trap(display.get());
        XImage* image = XGetImage(display.get(), root, x, y, static_cast<unsigned>(w),
                                  static_cast<unsigned>(h), AllPlanes, ZPixmap);
        plain_image.reset(image);
        auto error = trap.sync_error();
        if (!image || error) {
            plain_image.reset();
            throw std::runtime_error("XGetImage failed" + (error ? ": " + *error : ""));
        }
        return image;
    }

    void read_image_into(int x, int y, int w, int h, std::uint8_t* first_row, std::size_t stride) {
        x11::ErrorTrap trap(display.get());
        bool ok = x11::read_root_image(display.get(), root, x, y, w, h, first_row, stride);
        auto error = trap.sync_error();
        if (!ok || error)
            throw std::runtime_error("GetImage failed" + (error ? ": " + *error : ""));
    }

    // Makes buffer hold an area of w x h pixels with everything outside [x0, x1) x [y0, y1)
    // (area coordinates) black; the inside is left for the caller to fill.
    void prepare_buffer(int w, int h, int x0, int y0, int x1, int y1) {
        const std::size_t stride = static_cast<std::size_t>(w) * 4;
        buffer.resize(stride * h);
        std::uint8_t* p = buffer.data();
        std::memset(p, 0, stride * y0);
        for (int row = y0; row < y1; ++row) {
            std::memset(p + row * stride, 0, static_cast<std::size_t>(x0) * 4);
            std::memset(p + row * stride + x1 * 4, 0, static_cast<std::size_t>(w - x1) * 4);
        }
        std::memset(p + y1 * stride, 0, stride * (h - y1));
    }

    void follow_root_size() {
        Display* d = display.get();
        bool changed = false;
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (randr && event.type == randr_event + RRScreenChangeNotify) {
                XRRUpdateConfiguration(&event);
                changed = true;
            }
        }
        if (changed || root_w == 0) read_root_size();
    }

    void read_root_size() {
        Window root_return;
        int rx, ry;
        unsigned w = 0, h = 0, border, depth_return;
        if (!XGetGeometry(display.get(), root, &root_return, &rx, &ry, &w, &h, &border,
                          &depth_return))
            throw std::runtime_error("cannot read the size of the root window");
        root_w = static_cast<int>(w);
        root_h = static_cast<int>(h);
    }

    // Copies image into buffer at (dx, dy); buffer holds rows of width w.
    void blit(const XImage& image, int dx, int dy, int w) {
        const std::size_t stride = static_cast<std::size_t>(w) * 4;
        if (is_native_bgrx(image)) {
            for (int row = 0; row < image.height; ++row)
                std::memcpy(&buffer[(dy + row) * stride + dx * 4],
                            image.data + static_cast<std::size_t>(row) * image.bytes_per_line,
                            static_cast<std::size_t>(image.width) * 4);
            return;
        }
        // Any other visual: slow, but correct.
        XImage& src = const_cast<XImage&>(image);
        for (int row = 0; row < image.height; ++row) {
            std::uint8_t* out = &buffer[(dy + row) * stride + dx * 4];
            for (int col = 0; col < image.width; ++col, out += 4) {
                unsigned long pixel = XGetPixel(&src, col, row);
                out[0] = channel(pixel, image.blue_mask);
                out[1] = channel(pixel, image.green_mask);
                out[2] = channel(pixel, image.red_mask);
                out[3] = 0;
            }
        }
    }

    // The pixels of one grab: a view into the shared image when it is the whole area in our
    // layout, else the area assembled in `buffer` (black outside the root window).
    BgraView finish_grab(XImage* image, const Rect& area, int x, int y, int w, int h, int dx,
                         int dy, bool whole) {
        const std::size_t stride = static_cast<std::size_t>(area.width) * 4;
        if (image && whole && is_native_bgrx(*image)) {
            // The common case: a view straight into the shared segment, no copy.
            return {w, h, static_cast<std::size_t>(image->bytes_per_line),
                    reinterpret_cast<const std::uint8_t*>(image->data)};
        }
        prepare_buffer(area.width, area.height, dx, dy, dx + w, dy + h);
        if (!image && native_format) {
            read_image_into(x, y, w, h, buffer.data() + dy * stride + dx * 4, stride);
        } else {
            if (!image) image = grab_plain(x, y, w, h);
            blit(*image, dx, dy, area.width);
        }
        return {area.width, area.height, stride, buffer.data()};
    }
};

CaptureContext::CaptureContext() : CaptureContext(CaptureOptions{}) {}

CaptureContext::CaptureContext(const CaptureOptions& options) : impl_(std::make_unique<Impl>()) {
    impl_->display = x11::open_display();
    Display* d = impl_->display.get();
    int screen = DefaultScreen(d);
    impl_->root = RootWindow(d, screen);
    impl_->visual = DefaultVisual(d, screen);
    impl_->depth = DefaultDepth(d, screen);
    impl_->shm_wanted = options.use_shm;

    int count = 0;
    std::unique_ptr<XPixmapFormatValues, x11::XFreeDeleter> formats(XListPixmapFormats(d, &count));
    for (int i = 0; formats && i < count; ++i) {
        const XPixmapFormatValues& f = formats.get()[i];
        if (f.depth == impl_->depth)
            impl_->native_format =
                f.bits_per_pixel == 32 && f.scanline_pad == 32 && ImageByteOrder(d) == LSBFirst &&
                impl_->visual->red_mask == 0xff0000 && impl_->visual->green_mask == 0x00ff00 &&
                impl_->visual->blue_mask == 0x0000ff;
    }
    int error_base = 0;
    impl_->randr = XRRQueryExtension(d, &impl_->randr_event, &error_base);
    if (impl_->randr) XRRSelectInput(d, impl_->root, RRScreenChangeNotifyMask);
}

CaptureContext::~CaptureContext() = default;

bool CaptureContext::uses_shm() const { return impl_->shm_usable(); }

bool CaptureContext::connection_lost() const {
    return x11::connection_lost(impl_->display.get());
}

std::vector<Rect> CaptureContext::monitors() {
    Display* d = impl_->display.get();
    x11::ErrorTrap trap(d);
    std::vector<Rect> list;

    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (XRRQueryExtension(d, &event_base, &error_base) && XRRQueryVersion(d, &major, &minor) &&
        (major > 1 || (major == 1 && minor >= 5))) {
        int count = 0;
        struct FreeMonitors {
            void operator()(XRRMonitorInfo* m) const { XRRFreeMonitors(m); }
        };
        std::unique_ptr<XRRMonitorInfo, FreeMonitors> monitors(
            XRRGetMonitors(d, impl_->root, True, &count));
        for (int i = 0; monitors && i < count; ++i) {
            const XRRMonitorInfo& m = monitors.get()[i];
            list.push_back({m.x, m.y, m.width, m.height});
        }
    }
    if (list.empty() && XineramaQueryExtension(d, &event_base, &error_base) &&
        XineramaIsActive(d)) {
        int count = 0;
        std::unique_ptr<XineramaScreenInfo, x11::XFreeDeleter> screens(
            XineramaQueryScreens(d, &count));
        for (int i = 0; screens && i < count; ++i) {
            const XineramaScreenInfo& s = screens.get()[i];
            list.push_back({s.x_org, s.y_org, s.width, s.height});
        }
    }
    // A monitor without size (a disabled output reported anyway) is no place to record.
    std::erase_if(list, [](const Rect& r) { return r.width <= 0 || r.height <= 0; });
    if (list.empty()) {
        Window root_return;
        int x, y;
        unsigned width = 0, height = 0, border, depth;
        if (!XGetGeometry(d, impl_->root, &root_return, &x, &y, &width, &height, &border, &depth))
            throw std::runtime_error("cannot read the size of the root window");
        list.push_back({0, 0, static_cast<int>(width), static_cast<int>(height)});
    }
    trap.throw_if_error("cannot read the monitor list");

    int left = list[0].left, top = list[0].top;
    int right = left + list[0].width, bottom = top + list[0].height;
    for (const Rect& r : list) {
        left = std::min(left, r.left);
        top = std::min(top, r.top);
        right = std::max(right, r.left + r.width);
        bottom = std::max(bottom, r.top + r.height);
    }
    list.insert(list.begin(), Rect{left, top, right - left, bottom - top});
    return list;
}

BgraView CaptureContext::grab(const Rect& area) {
    if (area.width <= 0 || area.height <= 0 || area.width > kMaxSide || area.height > kMaxSide)
        throw std::runtime_error("cannot grab a rectangle of " + std::to_string(area.width) + "x" +
                                 std::to_string(area.height) + " pixels");
    if (connection_lost()) throw std::runtime_error("the connection to the X server is lost");
    Impl& im = *impl_;
    im.follow_root_size();
    const std::size_t stride = static_cast<std::size_t>(area.width) * 4;

    // A shared-memory request that fails is tried once more after the root's size is read
    // afresh; a second failure leaves this one grab to the copy path.
    for (bool retried = false;; retried = true) {
        // The server rejects a request that leaves the root window, so ask only for the part
        // inside.
        long x0 = std::max<long>(area.left, 0), y0 = std::max<long>(area.top, 0);
        long x1 = std::min<long>(static_cast<long>(area.left) + area.width, im.root_w);
        long y1 = std::min<long>(static_cast<long>(area.top) + area.height, im.root_h);
        if (x1 <= x0 || y1 <= y0) {
            im.prepare_buffer(area.width, area.height, 0, 0, 0, 0);
            return {area.width, area.height, stride, im.buffer.data()};
        }
        int x = static_cast<int>(x0), y = static_cast<int>(y0);
        int w = static_cast<int>(x1 - x0), h = static_cast<int>(y1 - y0);
        int dx = x - area.left, dy = y - area.top;  // where the inside part lands in the area
        bool whole = dx == 0 && dy == 0 && w == area.width && h == area.height;

        XImage* image = nullptr;
        if (im.shm_usable()) {
            bool transient = false;
            image = im.grab_shm(x, y, w, h, transient);
            if (transient) {
                im.read_root_size();
                if (!retried) continue;
            }
        }
        return im.finish_grab(image, area, x, y, w, h, dx, dy, whole);
    }
}


std::vector<Rect> list_monitors() {
    CaptureContext context;
    return context.monitors();
}

}  // namespace platform
