/*
 * Draws line, rectangle, oval and image items onto a Cairo ARGB32 surface, either its own or
 * memory the caller supplies, and repaints only what changed. Each create, coords change or delete
 * marks the 16-pixel tiles the item covers, before and after the change; the first mark on a clean
 * canvas calls on_damage. render_damage then merges marked tiles into boxes, clears them, redraws
 * through one clip every item whose box meets one, and returns the boxes so the caller can push
 * those pixels on. Items are kept by id, with order giving the paint order, oldest beneath.
 */
#include "annotations/shape_canvas.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_map>

namespace annotator {

namespace {

// Side of a damage tile. Small enough that a thin diagonal stroke repaints little more than
// itself, large enough that the tile bookkeeping stays negligible.
constexpr int TILE = 16;
// Longest piece of a path whose tiles are marked as one box.
constexpr double STEP = 8.0;

// Tk's default arrowhead: neck-to-tip, trailing-points-to-tip, flare beyond the line's edge.
constexpr double ARROW_A = 8.0, ARROW_B = 10.0, ARROW_C = 3.0;

// Channels from 0 to 1, as Cairo takes them.
struct Rgb {
    double r = 0, g = 0, b = 0;
};

// Anything other than the "#rrggbb" form gives black, as does a tail stoul cannot read at all.
Rgb parse_color(const std::string& text) {
    Rgb c;
    if (text.size() == 7 && text[0] == '#') {
        try {
            const unsigned long v = std::stoul(text.substr(1), nullptr, 16);
            c.r = ((v >> 16) & 0xff) / 255.0;
            c.g = ((v >> 8) & 0xff) / 255.0;
            c.b = (v & 0xff) / 255.0;
        } catch (const std::exception&) {
        }
    }
    return c;
}

struct Arrow {
    double neck_x, neck_y;  // where the shortened line ends
    // Tip, one barb, the neck's two corners, the other barb, in drawing order.
    double poly[5][2];
};

// Example: a line from (0, 0) to (100, 0) at width 4 has its neck at (92, 0), barbs at (90, ±5)
// and neck corners at (92, ±2).
Arrow arrow_for(double x0, double y0, double x1, double y1, int width) {
    Arrow a{};
    double dx = x1 - x0, dy = y1 - y0;
    const double len = std::hypot(dx, dy);
    if (len > 0) {
        dx /= len;
        dy /= len;
    } else {
        dx = 1;
        dy = 0;
    }
    const double nx = -dy, ny = dx;
    const double half = width / 2.0;
    // The line is shortened by at most its own length, so one shorter than ARROW_A ends at its
    // start and only the head is drawn.
    const double back = std::min(ARROW_A, len);
    a.neck_x = x1 - dx * back;
    a.neck_y = y1 - dy * back;
    const double flare = half + ARROW_C;
    a.poly[0][0] = x1;
    a.poly[0][1] = y1;
    a.poly[1][0] = x1 - dx * ARROW_B + nx * flare;
    a.poly[1][1] = y1 - dy * ARROW_B + ny * flare;
    a.poly[2][0] = x1 - dx * ARROW_A + nx * half;
    a.poly[2][1] = y1 - dy * ARROW_A + ny * half;
    a.poly[3][0] = x1 - dx * ARROW_A - nx * half;
    a.poly[3][1] = y1 - dy * ARROW_A - ny * half;
    a.poly[4][0] = x1 - dx * ARROW_B - nx * flare;
    a.poly[4][1] = y1 - dy * ARROW_B - ny * flare;
    return a;
}

}  // namespace

// One drawn item; it owns the premultiplied surface made from its image and frees it, hence no
// copies.
struct ShapeCanvas::Item {
    enum class Kind { Line, Rectangle, Oval, Image } kind = Kind::Line;
    std::vector<int> coords;
    Rgb color;
    int width = 1;
    // Cairo dash lengths in pixels; empty draws a solid stroke.
    std::vector<double> dash;
    // Arrowhead at the (x1, y1) end; lines only.
    bool arrow_last = false;
    // Kept for its size, which bbox and damage use; drawing uses surface.
    std::shared_ptr<const RgbaImage> image;
    cairo_surface_t* surface = nullptr;  // the image, premultiplied

    Item() = default;
    Item(const Item&) = delete;
    Item& operator=(const Item&) = delete;
    ~Item() {
        if (surface) cairo_surface_destroy(surface);
    }
    // How far the drawn pixels reach beyond the geometric path.
    double margin() const {
        // Example: width 3 gives 3.5; with an arrow, 1.5 + 3 + 10 + 2 = 16.5, since the barbs sit
        // ARROW_B behind the tip and flare ARROW_C past the edge.
        double m = width / 2.0 + 2.0;
        if (arrow_last) m = std::max(m, width / 2.0 + ARROW_C + ARROW_B + 2.0);
        return m;
    }
};

// dirty holds one byte per tile, tiles_x per row; any_dirty lets a clean canvas skip the scan and
// detects the first mark.
struct ShapeCanvas::Impl {
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    std::unordered_map<ItemId, std::unique_ptr<Item>> items;
    std::vector<ItemId> order;
    ItemId next_id = 1;
    int tiles_x = 0, tiles_y = 0;
    std::vector<std::uint8_t> dirty;
    bool any_dirty = false;
};

ShapeCanvas::ShapeCanvas(int width, int height) : ShapeCanvas(width, height, nullptr, 0) {}

// Sizes below 1 become 1, so the surface and the tile grid are never empty. With pixels, Cairo
// draws into the caller's memory at the given stride, which has to outlive the canvas.
ShapeCanvas::ShapeCanvas(int width, int height, std::uint8_t* pixels, int stride)
    : width_(std::max(width, 1)), height_(std::max(height, 1)), impl_(std::make_unique<Impl>()) {
    impl_->surface =
        pixels ? cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, width_, height_,
                                                     stride)
               : cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_);
    // The destructor does not run when the constructor throws, so the failed surface is destroyed
    // here.
    if (cairo_surface_status(impl_->surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(impl_->surface);
        throw std::runtime_error("cannot allocate the annotation canvas");
    }
    impl_->cr = cairo_create(impl_->surface);
    // Shared memory starts with whatever it held: clear it once.
    cairo_set_operator(impl_->cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(impl_->cr);
    cairo_set_operator(impl_->cr, CAIRO_OPERATOR_OVER);
    // Strokes come out in whole pixels, with no blended edge pixels.
    cairo_set_antialias(impl_->cr, CAIRO_ANTIALIAS_NONE);
    // Rounded up: a 1920-wide canvas has 120 tile columns, a 1921-wide one 121.
    impl_->tiles_x = (width_ + TILE - 1) / TILE;
    impl_->tiles_y = (height_ + TILE - 1) / TILE;
    impl_->dirty.assign(static_cast<std::size_t>(impl_->tiles_x) * impl_->tiles_y, 0);
}

ShapeCanvas::~ShapeCanvas() {
    // Items go first, each freeing its image surface, then the context, then the surface it draws
    // into.
    impl_->items.clear();
    cairo_destroy(impl_->cr);
    cairo_surface_destroy(impl_->surface);
}

// Clamps the box to the canvas and marks each tile it touches; x1 and y1 are exclusive, hence the
// -1. Example: (10, 10, 33, 17) marks columns 0 to 2 in rows 0 and 1.
void ShapeCanvas::damage(const Box& box) {
    const int x0 = std::max(box.x0, 0), y0 = std::max(box.y0, 0);
    const int x1 = std::min(box.x1, width_), y1 = std::min(box.y1, height_);
    if (x1 <= x0 || y1 <= y0) return;
    const bool was_clean = !impl_->any_dirty;
    for (int ty = y0 / TILE; ty <= (y1 - 1) / TILE; ++ty) {
        for (int tx = x0 / TILE; tx <= (x1 - 1) / TILE; ++tx) {
            impl_->dirty[static_cast<std::size_t>(ty) * impl_->tiles_x + tx] = 1;
        }
    }
    impl_->any_dirty = true;
    // Only the step from clean to dirty calls on_damage, so many marks before the next
    // render_damage give one call.
    if (was_clean && on_damage) on_damage();
}

namespace {

// Marks the tiles along a straight piece, in steps short enough that no tile between two marks
// is missed.
void damage_segment(ShapeCanvas& canvas, double x0, double y0, double x1, double y1, double m) {
    const double len = std::hypot(x1 - x0, y1 - y0);
    // Example: a 20-pixel piece gives n = 3 steps of about 6.7 pixels, each marked as its box
    // widened by m.
    const int n = std::max(1, static_cast<int>(std::ceil(len / STEP)));
    double px = x0, py = y0;
    for (int i = 1; i <= n; ++i) {
        const double qx = x0 + (x1 - x0) * i / n, qy = y0 + (y1 - y0) * i / n;
        // Floor and ceil keep the fractional ends inside, and the +1 covers the exclusive right
        // and bottom edges.
        canvas.damage({static_cast<int>(std::floor(std::min(px, qx) - m)),
                       static_cast<int>(std::floor(std::min(py, qy) - m)),
                       static_cast<int>(std::ceil(std::max(px, qx) + m)) + 1,
                       static_cast<int>(std::ceil(std::max(py, qy) + m)) + 1});
        px = qx;
        py = qy;
    }
}

}  // namespace

static void damage_item(ShapeCanvas& canvas, const ShapeCanvas::Item& item);

// The box render_damage tests against the changed boxes: an image's pixel rectangle, or a stroke's
// corners widened by its margin rounded up, with exclusive right and bottom edges. An image
// without pixels has none, so it is never redrawn.
std::optional<Box> ShapeCanvas::bbox(ItemId id) const {
    auto it = impl_->items.find(id);
    if (it == impl_->items.end()) return std::nullopt;
    const Item& item = *it->second;
    const std::vector<int>& c = item.coords;
    if (item.kind == Item::Kind::Image) {
        if (!item.image || item.image->width <= 0 || item.image->height <= 0) return std::nullopt;
        return Box{c[0], c[1], c[0] + item.image->width, c[1] + item.image->height};
    }
    // Example: width 3 gives margin 3.5, rounded to 4; coords (10, 10, 50, 20) give (6, 6, 55,
    // 25).
    const int m = static_cast<int>(std::ceil(item.margin()));
    return Box{std::min(c[0], c[2]) - m, std::min(c[1], c[3]) - m, std::max(c[0], c[2]) + m + 1,
               std::max(c[1], c[3]) + m + 1};
}

// The tiles an item covers: along its outline for strokes, its box for images.
static void damage_item(ShapeCanvas& canvas, const ShapeCanvas::Item& item) {
    using Kind = ShapeCanvas::Item::Kind;
    const std::vector<int>& c = item.coords;
    const double m = item.margin() + 1.0;
    switch (item.kind) {
        case Kind::Image:
            if (item.image) {
                // An image is marked whole, with or without a surface; an item without an image
                // marks nothing.
                canvas.damage({c[0], c[1], c[0] + item.image->width, c[1] + item.image->height});
            }
            break;
        case Kind::Line:
            damage_segment(canvas, c[0], c[1], c[2], c[3], m);
            break;
        // Only the four edges are marked, since a rectangle is drawn as an outline.
        case Kind::Rectangle:
            damage_segment(canvas, c[0], c[1], c[2], c[1], m);
            damage_segment(canvas, c[2], c[1], c[2], c[3], m);
            damage_segment(canvas, c[2], c[3], c[0], c[3], m);
            damage_segment(canvas, c[0], c[3], c[0], c[1], m);
            break;
        case Kind::Oval: {
            // Walks the ellipse as n chords of about STEP along the larger radius, at least 8.
            // Example: radii 40 and 20 give a perimeter estimate of about 251 and n = 32.
            const double cx = (c[0] + c[2]) / 2.0, cy = (c[1] + c[3]) / 2.0;
            const double rx = std::abs(c[2] - c[0]) / 2.0, ry = std::abs(c[3] - c[1]) / 2.0;
            const double perimeter = 2 * M_PI * std::max(rx, ry);
            const int n = std::max(8, static_cast<int>(std::ceil(perimeter / STEP)));
            // A chord of at most STEP strays from its arc by less than this.
            const double sag = STEP / 2.0;
            double px = cx + rx, py = cy;
            for (int i = 1; i <= n; ++i) {
                const double t = 2 * M_PI * i / n;
                const double qx = cx + rx * std::cos(t), qy = cy + ry * std::sin(t);
                damage_segment(canvas, px, py, qx, qy, m + sag);
                px = qx;
                py = qy;
            }
            break;
        }
    }
}

// Marks the new item's tiles, then puts it on top of the paint order; ids start at 1 and only
// count up, so none is handed out twice by one canvas.
ItemId ShapeCanvas::add(std::unique_ptr<Item> item) {
    damage_item(*this, *item);
    const ItemId id = impl_->next_id++;
    impl_->items.emplace(id, std::move(item));
    impl_->order.push_back(id);
    return id;
}

namespace {
std::unique_ptr<ShapeCanvas::Item> stroke_item(ShapeCanvas::Item::Kind kind, std::vector<int> coords,
                                               const std::string& color, int width,
                                               const std::vector<double>& dash) {
    auto item = std::make_unique<ShapeCanvas::Item>();
    item->kind = kind;
    item->coords = std::move(coords);
    item->color = parse_color(color);
    // Widths below 1 become 1.
    item->width = std::max(width, 1);
    item->dash = dash;
    return item;
}
}  // namespace

ItemId ShapeCanvas::create_line(int x0, int y0, int x1, int y1, const LineOptions& options) {
    auto item = stroke_item(Item::Kind::Line, {x0, y0, x1, y1}, options.fill, options.width,
                            options.dash);
    item->arrow_last = options.arrow_last;
    return add(std::move(item));
}

ItemId ShapeCanvas::create_rectangle(int x0, int y0, int x1, int y1,
                                     const OutlineOptions& options) {
    return add(stroke_item(Item::Kind::Rectangle, {x0, y0, x1, y1}, options.outline,
                           options.width, options.dash));
}

ItemId ShapeCanvas::create_oval(int x0, int y0, int x1, int y1, const OutlineOptions& options) {
    return add(stroke_item(Item::Kind::Oval, {x0, y0, x1, y1}, options.outline, options.width,
                           options.dash));
}

// Converts the straight RGBA rows to Cairo's premultiplied ARGB32 once, at creation. An image that
// is missing, empty or shorter than width × height × 4 bytes gets no surface and so draws nothing.
ItemId ShapeCanvas::create_image(int x, int y, std::shared_ptr<const RgbaImage> image) {
    auto item = std::make_unique<Item>();
    item->kind = Item::Kind::Image;
    item->coords = {x, y};
    if (image && image->width > 0 && image->height > 0 &&
        image->rgba.size() >= static_cast<std::size_t>(image->width) * image->height * 4) {
        cairo_surface_t* s =
            cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image->width, image->height);
        // Cairo wants a flush before its memory is written directly and mark_dirty after.
        cairo_surface_flush(s);
        unsigned char* dst = cairo_image_surface_get_data(s);
        const int stride = cairo_image_surface_get_stride(s);
        for (int row = 0; row < image->height; ++row) {
            auto* out = reinterpret_cast<std::uint32_t*>(dst + static_cast<std::size_t>(row) * stride);
            const std::uint8_t* in = image->rgba.data() + static_cast<std::size_t>(row) * image->width * 4;
            for (int col = 0; col < image->width; ++col, in += 4) {
                // Example: red 200 at alpha 128 is stored as 200 × 128 / 255 = 100, rounded down.
                const std::uint32_t a = in[3];
                const std::uint32_t r = in[0] * a / 255, g = in[1] * a / 255, b = in[2] * a / 255;
                // Packed as a native 32-bit word with alpha highest, which is Cairo's ARGB32
                // layout on either byte order.
                out[col] = (a << 24) | (r << 16) | (g << 8) | b;
            }
        }
        cairo_surface_mark_dirty(s);
        item->surface = s;
    }
    item->image = std::move(image);
    return add(std::move(item));
}

// Marks the tiles at the old place and at the new one, so both the vacated and the newly covered
// pixels are repainted. Unknown ids are ignored; a different count throws, since drawing reads a
// fixed count per kind.
void ShapeCanvas::coords(ItemId id, const std::vector<int>& values) {
    auto it = impl_->items.find(id);
    if (it == impl_->items.end()) return;
    Item& item = *it->second;
    if (values.size() != item.coords.size()) {
        throw std::invalid_argument("wrong number of coordinates for a canvas item");
    }
    damage_item(*this, item);
    item.coords = values;
    damage_item(*this, item);
}

std::vector<int> ShapeCanvas::coords(ItemId id) const {
    auto it = impl_->items.find(id);
    if (it == impl_->items.end()) return {};
    return it->second->coords;
}

// Marks the tiles before the item goes; the next render_damage clears the pixels it covered.
void ShapeCanvas::delete_item(ItemId id) {
    auto it = impl_->items.find(id);
    if (it == impl_->items.end()) return;
    damage_item(*this, *it->second);
    impl_->items.erase(it);
    std::erase(impl_->order, id);
}

void ShapeCanvas::delete_all() {
    // Every item's tiles are marked before all are dropped, so the next render clears each drawn
    // pixel; ids keep counting up.
    for (ItemId id : impl_->order) damage_item(*this, *impl_->items.at(id));
    impl_->items.clear();
    impl_->order.clear();
}

std::vector<ItemId> ShapeCanvas::items() const { return impl_->order; }

bool ShapeCanvas::has_damage() const { return impl_->any_dirty; }

namespace {

// Paints one item through the current clip; an image's pixels are placed unscaled with the nearest
// filter.
void draw_item(cairo_t* cr, const ShapeCanvas::Item& item) {
    using Kind = ShapeCanvas::Item::Kind;
    const std::vector<int>& c = item.coords;
    if (item.kind == Kind::Image) {
        if (!item.surface) return;
        cairo_set_source_surface(cr, item.surface, c[0], c[1]);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_paint(cr);
        return;
    }
    cairo_set_source_rgb(cr, item.color.r, item.color.g, item.color.b);
    cairo_set_line_width(cr, item.width);
    if (item.dash.empty()) {
        // The dash stays set on the shared context, so a solid item has to clear the previous
        // item's dash.
        cairo_set_dash(cr, nullptr, 0, 0);
    } else {
        cairo_set_dash(cr, item.dash.data(), static_cast<int>(item.dash.size()), 0);
    }
    // Paths run through pixel centres so an odd width covers whole pixels on both sides.
    const double x0 = c[0] + 0.5, y0 = c[1] + 0.5, x1 = c[2] + 0.5, y1 = c[3] + 0.5;
    switch (item.kind) {
        case Kind::Line: {
            // Butt caps end the stroke exactly at the neck, where the head's polygon begins.
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
            if (item.arrow_last) {
                const Arrow a = arrow_for(x0, y0, x1, y1, item.width);
                cairo_move_to(cr, x0, y0);
                cairo_line_to(cr, a.neck_x, a.neck_y);
                cairo_stroke(cr);
                cairo_move_to(cr, a.poly[0][0], a.poly[0][1]);
                for (int i = 1; i < 5; ++i) cairo_line_to(cr, a.poly[i][0], a.poly[i][1]);
                cairo_close_path(cr);
                cairo_fill(cr);
            } else {
                cairo_move_to(cr, x0, y0);
                cairo_line_to(cr, x1, y1);
                cairo_stroke(cr);
            }
            break;
        }
        case Kind::Rectangle:
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
            cairo_rectangle(cr, std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0),
                            std::abs(y1 - y0));
            cairo_stroke(cr);
            break;
        case Kind::Oval: {
            const double rx = std::abs(x1 - x0) / 2.0, ry = std::abs(y1 - y0) / 2.0;
            // Example: (10, 10, 10, 50) has rx 0 and is stroked as a vertical line, since Cairo
            // cannot scale by zero.
            if (rx <= 0 || ry <= 0) {
                // A flat ellipse is the line it collapses to.
                cairo_move_to(cr, x0, y0);
                cairo_line_to(cr, x1, y1);
            } else {
                // The scale is undone before stroking, so the line width stays in pixels and is
                // not scaled by the radii.
                cairo_save(cr);
                cairo_translate(cr, (x0 + x1) / 2.0, (y0 + y1) / 2.0);
                cairo_scale(cr, rx, ry);
                cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
                cairo_restore(cr);
            }
            cairo_stroke(cr);
            break;
        }
        case Kind::Image:
            break;
    }
}

}  // namespace

// Turns each row's runs of marked tiles into boxes and clears their marks. Example: on a 40-wide
// canvas, marked tiles 0 and 1 of row 2 give one box (0, 32, 32, 48); a run ending at the last
// tile is cut at the canvas edge.
std::vector<Box> ShapeCanvas::render_damage() {
    std::vector<Box> boxes;
    if (!impl_->any_dirty) return boxes;
    cairo_t* cr = impl_->cr;
    for (int ty = 0; ty < impl_->tiles_y; ++ty) {
        std::uint8_t* row = impl_->dirty.data() + static_cast<std::size_t>(ty) * impl_->tiles_x;
        for (int tx = 0; tx < impl_->tiles_x;) {
            if (!row[tx]) {
                ++tx;
                continue;
            }
            int end = tx;
            while (end < impl_->tiles_x && row[end]) row[end++] = 0;
            boxes.push_back({tx * TILE, ty * TILE, std::min(end * TILE, width_),
                             std::min((ty + 1) * TILE, height_)});
            tx = end;
        }
    }
    impl_->any_dirty = false;
    // One clip made of every changed box, and every item drawn once through it: a dashed
    // outline is walked once per repaint, not once per box.
    cairo_save(cr);
    for (const Box& box : boxes) {
        cairo_rectangle(cr, box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
    }
    cairo_clip(cr);
    // Cleared through the clip first, so removed or moved items leave transparency behind.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    // Drawn in paint order, so later items lie over earlier ones; the clip keeps every redrawn
    // item off unchanged pixels.
    for (ItemId id : impl_->order) {
        std::optional<Box> b = bbox(id);
        if (!b) continue;
        const bool touched = std::any_of(boxes.begin(), boxes.end(), [&](const Box& box) {
            return b->x1 > box.x0 && b->x0 < box.x1 && b->y1 > box.y0 && b->y0 < box.y1;
        });
        if (touched) draw_item(cr, *impl_->items.at(id));
    }
    cairo_restore(cr);
    // Flushed so the caller reads finished pixels from the surface memory.
    cairo_surface_flush(impl_->surface);
    return boxes;
}

// Premultiplied ARGB32 words, with rows stride bytes apart.
const std::uint32_t* ShapeCanvas::pixels() const {
    return reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(impl_->surface));
}

int ShapeCanvas::stride() const { return cairo_image_surface_get_stride(impl_->surface); }

// Outside the canvas reads as 0, fully transparent; the stride is in bytes, so it is divided by 4
// to index 32-bit words.
std::uint32_t ShapeCanvas::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    return pixels()[static_cast<std::size_t>(y) * (stride() / 4) + x];
}

}  // namespace annotator
