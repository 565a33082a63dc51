#pragma once
// The one record of a drawn annotation, and the module's constants.
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace annotator {

// The colour the display never shows: the background of the invisible text entry, and a drawing
// colour that _safe_color replaces.
inline const std::string KEY_COLOR = "#ff00ff";
// The colour buttons of the tool panel, in their order; the third is the starting colour.
inline const std::array<std::string, 8> PALETTE = {"#e74c3c", "#f39c12", "#f1c40f", "#2ecc71",
                                                  "#1abc9c", "#3498db", "#9b59b6", "#ffffff"};

// A canvas point in physical pixels, (0, 0) at the virtual screen's top-left corner.
struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};

struct Shape {
    // "line", "rect", "ellipse", "circle", "text" or "callout".
    std::string type;
    // Strokes: x0, y0, x1, y1 as the mouse gave them (press point, then release point), neither
    // ordered nor clamped. Text and callout: x, y of the text's top-left corner.
    std::vector<int> coords;
    // Callout only: where the arrowhead points.
    std::optional<Point> anchor;
    std::string color;  // "#rrggbb"
    int width = 3;      // line width in pixels, 1 to 12
    // Text and callout only: the entered text (trimmed, never empty) and its pixel size.
    std::string text;
    int font = 0;
    // Steady-clock seconds (never the wall clock, which can be set) at which the shape goes;
    // none when it stays until removed.
    std::optional<double> expire_at;

    bool operator==(const Shape&) const = default;
};

}  // namespace annotator
