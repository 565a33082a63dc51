#pragma once
// The display's canvas: items (line, rectangle, oval, image) created, moved and deleted by id,
// drawn without anti-aliasing into one ARGB buffer. A pixel with alpha 0 is outside the shape of
// the window, any other pixel is inside and opaque, so no blended fringe can exist. Changes
// only mark the tiles they touch; render_damage() repaints just those.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "annotations/rgba_image.h"

namespace annotator {

using ItemId = int;

struct LineOptions {
    std::string fill = "#000000";
    int width = 1;
    std::vector<double> dash;  // on/off lengths; empty: solid
    bool arrow_last = false;   // one arrowhead at the end point, in Tk's default shape
};

struct OutlineOptions {
    std::string outline = "#000000";
    int width = 1;
    std::vector<double> dash;
};

// A rectangle on the canvas: x0, y0 inclusive, x1, y1 exclusive.
struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    bool operator==(const Box&) const = default;
};

class ShapeCanvas {
  public:
    ShapeCanvas(int width, int height);
    // Draws into memory of the caller's (e.g. shared with the X server): height rows of
    // stride bytes, at least width * 4 each, kept alive longer than the canvas.
    ShapeCanvas(int width, int height, std::uint8_t* pixels, int stride);
    ~ShapeCanvas();
    ShapeCanvas(const ShapeCanvas&) = delete;
    ShapeCanvas& operator=(const ShapeCanvas&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }

    ItemId create_line(int x0, int y0, int x1, int y1, const LineOptions& options);
    ItemId create_rectangle(int x0, int y0, int x1, int y1, const OutlineOptions& options);
    ItemId create_oval(int x0, int y0, int x1, int y1, const OutlineOptions& options);
    // The image's top-left corner at (x, y) (anchor "nw"). The canvas holds the image.
    ItemId create_image(int x, int y, std::shared_ptr<const RgbaImage> image);

    // Moves an item: four numbers for lines, rectangles and ovals, two for images. Unknown ids
    // are ignored.
    void coords(ItemId id, const std::vector<int>& values);
    std::vector<int> coords(ItemId id) const;
    // Deleting an id that names no item has no effect.
    void delete_item(ItemId id);
    void delete_all();
    // The box of the pixels an item may cover; none for an unknown id or an empty image.
    std::optional<Box> bbox(ItemId id) const;
    // Every item id, bottom first.
    std::vector<ItemId> items() const;

    // Called once when the first change after a render_damage() arrives.
    std::function<void()> on_damage;
    bool has_damage() const;
    // Repaints the changed tiles; returns them as boxes, in rows top-down, left to right.
    std::vector<Box> render_damage();
    // Marks a box for repainting (e.g. the whole canvas after a resize of the window).
    void damage(const Box& box);

    // Premultiplied ARGB32 in native byte order (B, G, R, A in memory), stride() bytes a row.
    const std::uint32_t* pixels() const;
    int stride() const;
    std::uint32_t pixel(int x, int y) const;

    // One item; opaque outside the canvas's own file.
    struct Item;

  private:
    ItemId add(std::unique_ptr<Item> item);
    struct Impl;
    int width_;
    int height_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace annotator
