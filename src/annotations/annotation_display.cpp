/*
 * Shows the annotation canvas as a borderless window over the whole virtual monitor, shaped so
 * that only pixels with a non-zero alpha byte are visible and clicks pass through to the windows
 * below. The canvas draws into a shared-memory buffer when the server can attach one; otherwise it
 * uses its own buffer, which is sent with XPutImage. Canvas damage schedules one idle flush. That
 * flush paints the damaged boxes and then reshapes the window to match their new pixels.
 * _draw_shape turns the manager's shapes into canvas items, and destroy tears the window down
 * before the destructor frees the image header.
 */
#include "annotations/annotation_display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/shape.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <tk.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "annotations/annotation_manager.h"
#include "annotations/callout_geometry.h"
#include "annotations/text_raster.h"
#include "annotations/x11_toolkit_display.h"

namespace annotator {

namespace {
// Dash pattern for shapes drawn as a preview: 4 pixels on, 4 off.
const std::vector<double> PREVIEW_DASH = {4, 4};
}

// The canvas's pixels in a System V segment the X server reads directly, so showing a change
// copies nothing through the socket. The id is removed once the server has attached, so the
// segment goes with the process whatever happens.
struct SharedPixels {
    Display* dpy = nullptr;
    XShmSegmentInfo info{};
    bool attached = false;
    // Bytes per row, four per pixel. It stays 0 when the server lacks XShm, and in that case
    // pixels() gives the canvas no buffer.
    int stride = 0;

    // Tk error-handler callback: it only raises the bool passed as client data, so the constructor
    // can tell that the attach failed.
    static int on_error(ClientData data, XErrorEvent*) {
        *static_cast<bool*>(data) = true;
        return 0;
    }

    SharedPixels(Display* display, int width, int height) : dpy(display) {
        int major = 0, minor = 0;
        Bool pixmaps = False;
        if (!XShmQueryVersion(dpy, &major, &minor, &pixmaps)) return;
        stride = width * 4;
        // The size is computed in size_t so a large monitor cannot overflow int; for 1920x1080 the
        // stride is 7680 and the segment holds 8,294,400 bytes, readable only by this user.
        info.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(stride) * height, IPC_CREAT | 0600);
        if (info.shmid < 0) return;
        void* addr = shmat(info.shmid, nullptr, 0);
        // shmat signals failure with (void*)-1; the id is removed at once so the unused segment
        // does not outlive the process.
        if (addr == reinterpret_cast<void*>(-1)) {
            shmctl(info.shmid, IPC_RMID, nullptr);
            return;
        }
        info.shmaddr = static_cast<char*>(addr);
        info.readOnly = True;
        bool failed = false;
        Tk_ErrorHandler handler = Tk_CreateErrorHandler(dpy, -1, -1, -1, on_error, &failed);
        // XSync forces the round trip, so any error from the attach reaches on_error before the
        // handler is removed.
        const bool sent = XShmAttach(dpy, &info);
        XSync(dpy, False);
        Tk_DeleteErrorHandler(handler);
        shmctl(info.shmid, IPC_RMID, nullptr);
        // When the attach fails, only the local mapping is undone; attached stays false and
        // pixels() returns null.
        if (!sent || failed) {
            shmdt(info.shmaddr);
            info.shmaddr = nullptr;
            return;
        }
        attached = true;
    }
    ~SharedPixels() {
        if (!attached) return;
        // The server detaches and XSync waits for it before the local mapping goes, so the server
        // is never left reading unmapped memory.
        XShmDetach(dpy, &info);
        XSync(dpy, False);
        shmdt(info.shmaddr);
    }
    SharedPixels(const SharedPixels&) = delete;
    SharedPixels& operator=(const SharedPixels&) = delete;
    std::uint8_t* pixels() const {
        return attached ? reinterpret_cast<std::uint8_t*>(info.shmaddr) : nullptr;
    }
};

struct AnnotationDisplay::Impl {
    Impl(Display* display, const platform::Rect& vmon)
        : dpy(display), shared(display, std::max(vmon.width, 1), std::max(vmon.height, 1)) {}
    AnnotationDisplay* self = nullptr;
    Display* dpy = nullptr;
    SharedPixels shared;
    GC gc = nullptr;
    XImage* image = nullptr;  // a header over the canvas buffer; its pixels are not its own
    // Non-zero while an idle flush is queued; on_damage checks it so that a burst of damage yields
    // a single flush.
    kit::TimerId flush_job = 0;
    Box exposed;  // the exposures of the current series so far
    std::unique_ptr<WindowEvents> events;

    // Clips the box to the canvas and copies that area of the image to the same place in the
    // window; with XShm, False asks for no completion event.
    void put(const Box& box) {
        const int x0 = std::max(box.x0, 0), y0 = std::max(box.y0, 0);
        const int x1 = std::min(box.x1, self->canvas.width());
        const int y1 = std::min(box.y1, self->canvas.height());
        if (x1 <= x0 || y1 <= y0 || !self->win) return;
        const unsigned w = static_cast<unsigned>(x1 - x0), h = static_cast<unsigned>(y1 - y0);
        if (shared.attached) {
            XShmPutImage(dpy, self->win, gc, image, x0, y0, x0, y0, w, h, False);
        } else {
            XPutImage(dpy, self->win, gc, image, x0, y0, x0, y0, w, h);
        }
    }
};

AnnotationDisplay::AnnotationDisplay(AnnotationManager& manager_, const platform::Rect& vmon)
    : impl_(std::make_unique<Impl>(toolkit_display(), vmon)),
      manager(manager_),
      offset_x(vmon.left),
      offset_y(vmon.top),
      canvas(vmon.width, vmon.height, impl_->shared.pixels(), impl_->shared.stride) {
    impl_->self = this;
    Display* dpy = impl_->dpy;
    const int screen = DefaultScreen(dpy);
    Visual* visual = DefaultVisual(dpy, screen);
    const int depth = DefaultDepth(dpy, screen);
    // The canvas's 32-bit words are handed to X unchanged, so the screen must use exactly these
    // red, green and blue masks.
    if ((depth != 24 && depth != 32) || visual->red_mask != 0xff0000 ||
        visual->green_mask != 0xff00 || visual->blue_mask != 0xff) {
        throw std::runtime_error("the annotation display needs a 24-bit true-colour screen");
    }

    XSetWindowAttributes attrs{};
    // Override-redirect keeps the window manager from framing or moving the window; no background
    // pixmap stops the server from clearing it on exposure.
    attrs.override_redirect = True;
    attrs.background_pixmap = None;
    attrs.event_mask = ExposureMask;
    win = XCreateWindow(dpy, RootWindow(dpy, screen), offset_x, offset_y,
                        static_cast<unsigned>(canvas.width()),
                        static_cast<unsigned>(canvas.height()), 0, CopyFromParent, InputOutput,
                        CopyFromParent, CWOverrideRedirect | CWBackPixmap | CWEventMask, &attrs);
    set_window_class(dpy, win, "castwick-annotations");
    impl_->gc = XCreateGC(dpy, win, 0, nullptr);
    // X takes a non-const pointer, but the image is only read from.
    char* pixels = const_cast<char*>(reinterpret_cast<const char*>(canvas.pixels()));
    if (impl_->shared.attached) {
        impl_->image = XShmCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, pixels,
                                       &impl_->shared.info, static_cast<unsigned>(canvas.width()),
                                       static_cast<unsigned>(canvas.height()));
    } else {
        impl_->image = XCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, 0, pixels,
                                    static_cast<unsigned>(canvas.width()),
                                    static_cast<unsigned>(canvas.height()), 32, canvas.stride());
    }
    if (!impl_->image) throw std::runtime_error("cannot describe the annotation canvas to X");
    // The image reads each 32-bit word with its low byte first.
    impl_->image->byte_order = LSBFirst;
    // Nothing is drawn yet: an empty shape, set while unmapped, so no pixel ever flashes.
    XShapeCombineRectangles(dpy, win, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, YXBanded);
    // An empty input shape means the pointer goes to whatever lies beneath the window.
    _set_click_through(true);
    impl_->events = std::make_unique<WindowEvents>(dpy, win, [this](XEvent& event) {
        if (event.type != Expose) return;
        // A map or a reshape exposes one rectangle per band of the shape: gather the series
        // and show its bounding box once; the shape clips it to the drawn pixels.
        const XExposeEvent& e = event.xexpose;
        Box& pending = impl_->exposed;
        const Box box{e.x, e.y, e.x + e.width, e.y + e.height};
        pending = pending.empty() ? box
                                  : Box{std::min(pending.x0, box.x0), std::min(pending.y0, box.y0),
                                        std::max(pending.x1, box.x1), std::max(pending.y1, box.y1)};
        // count is 0 on the last exposure of a series. For example, three bands arrive with counts
        // 2, 1 and 0, and only their union is put, once.
        if (e.count == 0) {
            impl_->put(pending);
            pending = {};
        }
    });
    canvas.on_damage = [this] {
        // Without a Tk interpreter no flush is queued, so damage waits for a direct flush() call,
        // such as the one in deiconify.
        if (impl_->flush_job || !kit::Tk::exists()) return;
        impl_->flush_job = kit::Tk::current().after_idle([this] {
            impl_->flush_job = 0;
            flush();
        });
    };
    // The window is mapped only after its shape and input shape are set.
    XMapRaised(dpy, win);
    XFlush(dpy);
}

AnnotationDisplay::~AnnotationDisplay() {
    // The window goes first, so nothing can put from the image while it is being freed.
    destroy();
    if (impl_->image) {
        impl_->image->data = nullptr;  // the canvas owns the pixels
        XDestroyImage(impl_->image);
    }
}

// Re-renders the damaged boxes and finds, in each row of each box, the runs of pixels whose alpha
// byte is non-zero. The boxes are then subtracted from the bounding shape and the runs added back,
// so pixels that became transparent disappear and newly drawn ones appear. For example, alpha at x
// 10 to 14 in a box spanning 0 to 20 gives the run {10, y, 5, 1}.
void AnnotationDisplay::flush() {
    if (!win) return;
    std::vector<Box> boxes = canvas.render_damage();
    if (boxes.empty()) return;
    Display* dpy = impl_->dpy;
    std::vector<XRectangle> runs, changed;
    const std::uint32_t* px = canvas.pixels();
    const int words = canvas.stride() / 4;
    for (const Box& box : boxes) {
        // X rectangles hold 16-bit values, so the coordinates must fit in a short.
        changed.push_back({static_cast<short>(box.x0), static_cast<short>(box.y0),
                           static_cast<unsigned short>(box.x1 - box.x0),
                           static_cast<unsigned short>(box.y1 - box.y0)});
        for (int y = box.y0; y < box.y1; ++y) {
            const std::uint32_t* row = px + static_cast<std::size_t>(y) * words;
            int x = box.x0;
            while (x < box.x1) {
                while (x < box.x1 && (row[x] >> 24) == 0) ++x;
                const int start = x;
                while (x < box.x1 && (row[x] >> 24) != 0) ++x;
                if (x > start) {
                    runs.push_back({static_cast<short>(start), static_cast<short>(y),
                                    static_cast<unsigned short>(x - start), 1});
                }
            }
        }
        // Paint first, then reveal: a newly shown pixel already holds its colour.
        impl_->put(box);
    }
    // Two shape requests per repaint, whatever the number of boxes: the server's cost of a
    // reshape grows with the size of the window's region, not with the size of the change.
    XShapeCombineRectangles(dpy, win, ShapeBounding, 0, 0, changed.data(),
                            static_cast<int>(changed.size()), ShapeSubtract, Unsorted);
    if (!runs.empty()) {
        XShapeCombineRectangles(dpy, win, ShapeBounding, 0, 0, runs.data(),
                                static_cast<int>(runs.size()), ShapeUnion, Unsorted);
    }
    XFlush(dpy);
}

// Throws away every item and every text raster, then draws all of the manager's shapes again as
// finished shapes, not previews.
void AnnotationDisplay::redraw() {
    canvas.delete_all();
    _images.clear();
    for (const Shape& shape : manager.shapes) _draw_shape(shape, false);
}

// Returns the id of the last item created: the arrow for a callout that has one, otherwise the
// text, and nullopt for an unknown type. Throws invalid_argument when the coordinates are too few
// or a callout lacks its anchor.
std::optional<ItemId> AnnotationDisplay::_draw_shape(const Shape& shape, bool preview) {
    const std::string& type = shape.type;
    const std::vector<int>& c = shape.coords;
    const std::vector<double> dash = preview ? PREVIEW_DASH : std::vector<double>{};
    auto need = [&](std::size_t n) {
        if (c.size() < n) throw std::invalid_argument("shape \"" + type + "\" lacks coordinates");
    };
    OutlineOptions outline;
    outline.outline = shape.color;
    outline.width = shape.width;
    outline.dash = dash;
    if (type == "line") {
        need(4);
        LineOptions line;
        line.fill = shape.color;
        line.width = shape.width;
        line.dash = dash;
        return canvas.create_line(c[0], c[1], c[2], c[3], line);
    }
    if (type == "rect") {
        need(4);
        return canvas.create_rectangle(c[0], c[1], c[2], c[3], outline);
    }
    if (type == "ellipse") {
        need(4);
        return canvas.create_oval(c[0], c[1], c[2], c[3], outline);
    }
    if (type == "circle") {
        need(4);
        // The circle's bounding square takes the larger extent and grows toward the drag. From
        // (10,10) to (40,20) the side is 30, so the corner is (40,40); from (10,10) to (0,25) the
        // side is 15, so the corner is (-5,25).
        const int side = std::max(std::abs(c[2] - c[0]), std::abs(c[3] - c[1]));
        const int fx = c[2] >= c[0] ? c[0] + side : c[0] - side;
        const int fy = c[3] >= c[1] ? c[1] + side : c[1] - side;
        return canvas.create_oval(c[0], c[1], fx, fy, outline);
    }
    if (type == "text" || type == "callout") {
        need(2);
        auto image = std::make_shared<const RgbaImage>(_text_to_image(shape.text, shape.color, shape.font));
        // _images keeps a reference to each text raster until the next redraw.
        _images.push_back(image);
        const ItemId text_id = canvas.create_image(c[0], c[1], image);
        if (type == "text") return text_id;
        std::optional<Box> b = canvas.bbox(text_id);
        // A text without a bounding box gets neither frame nor arrow.
        if (!b) return text_id;
        if (!shape.anchor) throw std::invalid_argument("callout shape lacks its anchor");
        const CalloutGeometry g = callout_geometry(*b, *shape.anchor);
        OutlineOptions frame = outline;
        // The frame is always one pixel wide, whatever the shape's width.
        frame.width = 1;
        canvas.create_rectangle(g.x0, g.y0, g.x1, g.y1, frame);
        if (!g.arrow_start) return text_id;
        LineOptions arrow;
        arrow.fill = shape.color;
        arrow.width = shape.width;
        arrow.dash = dash;
        arrow.arrow_last = true;
        return canvas.create_line(g.arrow_start->x, g.arrow_start->y, shape.anchor->x,
                                  shape.anchor->y, arrow);
    }
    return std::nullopt;
}

// Enabling sets an empty input region; disabling resets the input shape to the window's full area.
void AnnotationDisplay::_set_click_through(bool enable) {
    if (!win) return;
    if (enable) {
        XShapeCombineRectangles(impl_->dpy, win, ShapeInput, 0, 0, nullptr, 0, ShapeSet,
                                YXBanded);
    } else {
        XShapeCombineMask(impl_->dpy, win, ShapeInput, 0, 0, None, ShapeSet);
    }
}

// Unmaps only; the canvas and the bounding shape stay as they are for the next deiconify.
void AnnotationDisplay::withdraw() {
    if (!win) return;
    XUnmapWindow(impl_->dpy, win);
    XFlush(impl_->dpy);
}

void AnnotationDisplay::deiconify() {
    if (!win) return;
    // Pending damage is painted and shaped before mapping, so stale pixels never show.
    flush();
    XMapRaised(impl_->dpy, win);
    XFlush(impl_->dpy);
}

// A second call does nothing, because win is zeroed. The pending flush is cancelled and on_damage
// cleared so later canvas changes queue none, and win is zeroed before the window is destroyed so
// that put and flush do nothing from then on.
void AnnotationDisplay::destroy() {
    if (!win) return;
    if (impl_->flush_job && kit::Tk::exists()) kit::Tk::current().after_cancel(impl_->flush_job);
    impl_->flush_job = 0;
    canvas.on_damage = nullptr;
    if (impl_->events) impl_->events->stop();
    const unsigned long gone = win;
    win = 0;
    destroy_window_quietly(impl_->dpy, gone);
    if (impl_->gc) XFreeGC(impl_->dpy, impl_->gc);
    impl_->gc = nullptr;
    XFlush(impl_->dpy);
}

}  // namespace annotator
