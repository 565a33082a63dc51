// The one place that speaks the X protocol below Xlib's public calls.
#include <X11/Xlibint.h>
// Xlibint.h defines min and max as macros.
#undef min
#undef max

#include "platform/x11_util.h"

namespace platform::x11 {

bool read_root_image(Display* dpy, Window root, int x, int y, int w, int h, std::uint8_t* first_row,
                     std::size_t stride) {
    // The request macros below name the connection "dpy".
    bool ok = false;
    LockDisplay(dpy);
    xGetImageReq* req;
    GetReq(GetImage, req);
    req->drawable = root;
    req->x = static_cast<INT16>(x);
    req->y = static_cast<INT16>(y);
    req->width = static_cast<CARD16>(w);
    req->height = static_cast<CARD16>(h);
    req->planeMask = static_cast<CARD32>(~0U);
    req->format = ZPixmap;
    xGetImageReply reply;
    if (_XReply(dpy, reinterpret_cast<xReply*>(&reply), 0, xFalse)) {
        const std::size_t row_bytes = static_cast<std::size_t>(w) * 4;
        if (static_cast<std::size_t>(reply.length) * 4 == row_bytes * static_cast<std::size_t>(h)) {
            for (int row = 0; row < h; ++row)
                _XReadPad(dpy, reinterpret_cast<char*>(first_row + row * stride),
                          static_cast<long>(row_bytes));
            ok = true;
        } else {
            _XEatDataWords(dpy, reply.length);
        }
    }
    UnlockDisplay(dpy);
    SyncHandle();
    return ok;
}

}  // namespace platform::x11
