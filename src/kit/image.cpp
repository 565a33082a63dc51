// Images for both appearances, resized with Cairo into Tk photos.
#include <cairo.h>

#include <algorithm>
#include <stdexcept>

#include "kit/kit_internal.h"

namespace kit {

using namespace detail;

namespace {

// The pixels of an ARGB32 surface as straight RGBA (Cairo keeps them premultiplied).
std::vector<unsigned char> straight_rgba(cairo_surface_t* argb) {
    // Flushes so that any pending drawing reaches the pixel memory before it is read.
    cairo_surface_flush(argb);
    int w = cairo_image_surface_get_width(argb), h = cairo_image_surface_get_height(argb);
    // The output is packed at exactly w * 4 bytes a row, while the surface's rows are stride bytes
    // apart.
    std::vector<unsigned char> rgba(static_cast<size_t>(w) * h * 4);
    const unsigned char* data = cairo_image_surface_get_data(argb);
    int stride = cairo_image_surface_get_stride(argb);
    for (int y = 0; y < h; ++y) {
        // Each pixel is read as one native 32-bit word: alpha in the top byte, then red, green and
        // blue.
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < w; ++x) {
            uint32_t p = row[x];
            unsigned a = p >> 24;
            unsigned char* o = &rgba[(static_cast<size_t>(y) * w + x) * 4];
            auto un = [a](unsigned c) {
                // Undoes the premultiplying with rounding and clamps to 255; e.g. a 128, c 64
                // gives (16320 + 64) / 128 = 128. Fully transparent pixels get colour 0.
                return static_cast<unsigned char>(a ? std::min(255u, (c * 255 + a / 2) / a) : 0);
            };
            o[0] = un((p >> 16) & 0xFF);
            o[1] = un((p >> 8) & 0xFF);
            o[2] = un(p & 0xFF);
            o[3] = static_cast<unsigned char>(a);
        }
    }
    return rgba;
}

Pixels load_png(const std::string& file) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(file.c_str());
    // A failed read yields an error surface, not null, so the status is checked and the surface
    // destroyed before throwing.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        throw std::runtime_error("cannot read image " + file);
    }
    // Normalise any PNG format to ARGB32 first.
    int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    // Painting with SOURCE copies every pixel, alpha included, instead of blending it over the
    // empty surface.
    cairo_surface_t* argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(argb);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    Pixels px;
    px.width = w;
    px.height = h;
    px.rgba = straight_rgba(argb);
    cairo_surface_destroy(argb);
    return px;
}

// A smooth resize of straight RGBA through Cairo (which works premultiplied).
std::vector<unsigned char> resize(const Pixels& src, int w, int h) {
    // Each straight pixel is premultiplied into the surface with rounding: c 255 at alpha 128
    // gives (32640 + 127) / 255 = 128.
    cairo_surface_t* in = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, src.width, src.height);
    unsigned char* idata = cairo_image_surface_get_data(in);
    int istride = cairo_image_surface_get_stride(in);
    for (int y = 0; y < src.height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(idata + static_cast<size_t>(y) * istride);
        for (int x = 0; x < src.width; ++x) {
            const unsigned char* p = &src.rgba[(static_cast<size_t>(y) * src.width + x) * 4];
            unsigned a = p[3];
            auto pre = [a](unsigned c) { return (c * a + 127) / 255; };
            row[x] = (a << 24) | (pre(p[0]) << 16) | (pre(p[1]) << 8) | pre(p[2]);
        }
    }
    // The pixels were written straight into the surface's memory, so Cairo is told they changed
    // before it reads them.
    cairo_surface_mark_dirty(in);
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(out);
    // Maps the whole source onto w x h; PAD repeats the edge pixels, so filtering does not fade
    // the borders toward transparency.
    cairo_scale(cr, static_cast<double>(w) / src.width, static_cast<double>(h) / src.height);
    cairo_set_source_surface(cr, in, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    std::vector<unsigned char> rgba = straight_rgba(out);
    cairo_surface_destroy(out);
    cairo_surface_destroy(in);
    return rgba;
}

// Pixels must have a positive size and exactly width * height * 4 bytes; 2 x 3 needs 24, and
// anything else throws invalid_argument.
void check(const Pixels& p) {
    if (p.width <= 0 || p.height <= 0 ||
        p.rgba.size() != static_cast<size_t>(p.width) * p.height * 4)
        throw std::invalid_argument("image pixels do not match their size");
}

}  // namespace

std::shared_ptr<Image> Image::from_files(const std::string& light_png, const std::string& dark_png,
                                         double width_units, double height_units) {
    Pixels light = load_png(light_png);
    // When both appearances name the same file it is read once and copied.
    Pixels dark = dark_png == light_png ? light : load_png(dark_png);
    return from_pixels(std::move(light), std::move(dark), width_units, height_units);
}

std::shared_ptr<Image> Image::from_pixels(Pixels light, Pixels dark, double width_units,
                                          double height_units) {
    check(light);
    check(dark);
    std::shared_ptr<Image> img(new Image());
    img->light_ = std::move(light);
    img->dark_ = std::move(dark);
    img->width_ = width_units;
    img->height_ = height_units;
    return img;
}

// Photos are deleted only while Tk still exists; a slot left empty never got a photo, and Tcl
// errors from the delete are swallowed.
Image::~Image() {
    if (!Tk::exists()) return;
    for (const std::string& p : photos_) {
        if (p.empty()) continue;
        try {
            Tk::current().call({"image", "delete", p});
        } catch (const TclError&) {
        }
    }
}

// Each appearance's photo is made on its first request and its name kept, so later calls reuse it
// at the size scaled then. The size is at least 1 px either way, and pixels already at that size
// go in without a Cairo resize.
const std::string& Image::photo(Appearance a) {
    int i = a == Appearance::Light ? 0 : 1;
    std::string& name = photos_[i];
    if (name.empty()) {
        ensure_started();
        name = unique_name("::kit::image");
        Tk::current().call({"image", "create", "photo", name});
        const Pixels& src = i == 0 ? light_ : dark_;
        int w = std::max(1, scaled(width_)), h = std::max(1, scaled(height_));
        if (w == src.width && h == src.height)
            put_rgba(name, w, h, src.rgba.data());
        else
            put_rgba(name, w, h, resize(src, w, h).data());
    }
    return name;
}

}  // namespace kit
