/*
 * Shows a row of text segments, one of which may be selected, as a Cairo face with the texts as
 * canvas items on top. The mouse bindings turn pointer x into a segment index through segment_at,
 * which reads edges_, the boundaries worked out by the last paint, so hit tests follow the last
 * painted size. A press and a release on the same segment call choose, which selects the value
 * through set and then runs the command. configure merges options, drops a selection that the new
 * values no longer hold, then lays out and paints.
 */
#include <algorithm>

#include "kit/kit_internal.h"

namespace kit {

using namespace detail;

namespace {
// Space left and right of a segment's text when the width follows the texts, in kit units.
constexpr double kSegmentPad = 12;
}  // namespace

SegmentedButton::SegmentedButton(Widget& parent, const SegmentedButtonOptions& options)
    : Widget(&parent, "KitSegmentedButton", true) {
    o_ = {.values = std::vector<std::string>(),
          .width = 0,
          .height = 28,
          .corner_radius = 6,
          .border_width = 3,
          .fg_color = look::segmented_base,
          .selected_color = look::segmented_selected,
          .selected_hover_color = look::segmented_selected_hover,
          .unselected_color = look::segmented_base,
          .unselected_hover_color = look::segmented_unselected_hover,
          .text_color = look::button_text,
          .text_color_disabled = look::button_text_disabled,
          .font = Font(),
          .state = State::Normal,
          .command = std::function<void(const std::string&)>()};
    repaint_on_resize([this] { paint(); });
    bind_internal("<Motion>", [this](const Event& e) {
        // Repaints only when the pointer crosses into another segment, not on every motion.
        int i = segment_at(e.x);
        if (i != hovered_) {
            hovered_ = i;
            paint();
        }
    });
    bind_internal("<Enter>", [this](const Event& e) {
        hovered_ = segment_at(e.x);
        paint();
    });
    bind_internal("<Leave>", [this](const Event&) {
        if (hovered_ != -1) {
            hovered_ = -1;
            paint();
        }
    });
    // Remembers the segment under the press, -1 over the border or outside every segment.
    bind_internal("<ButtonPress-1>", [this](const Event& e) { pressed_ = segment_at(e.x); });
    bind_internal("<ButtonRelease-1>", [this](const Event& e) {
        int was = pressed_;
        pressed_ = -1;
        auto [w, h] = face_size();
        // A release with no press on a segment, or outside the face, chooses nothing; a release
        // over a different segment than the press also chooses nothing.
        if (was < 0 || e.y < 0 || e.y >= h || e.x < 0 || e.x >= w) return;
        if (segment_at(e.x) == was) choose((*o_.values)[static_cast<size_t>(was)]);
    });
    configure(options);
}

void SegmentedButton::configure(const SegmentedButtonOptions& o) {
    using O = SegmentedButtonOptions;
    take_set(o_, o, &O::values, &O::width, &O::height, &O::corner_radius, &O::border_width,
             &O::fg_color, &O::selected_color, &O::selected_hover_color, &O::unselected_color,
             &O::unselected_hover_color, &O::text_color, &O::text_color_disabled, &O::font,
             &O::state, &O::command);
    // Only a new values list can drop the selection: one no longer among the values is cleared.
    if (o.values && std::find(o_.values->begin(), o_.values->end(), selected_) == o_.values->end())
        selected_.clear();
    layout();
    paint();
}

SegmentedButtonOptions SegmentedButton::options() const { return o_; }

void SegmentedButton::layout() {
    if (!exists()) return;
    // Asks for each text's width plus padding on both sides, plus the border twice; e.g. texts of
    // 40 and 60 px at scale 1 with border 3 give 6 + 64 + 84 = 154 px.
    int bw = scaled(*o_.border_width);
    int total = 2 * bw;
    for (const std::string& v : *o_.values)
        total += text_width(*o_.font, v) + 2 * scaled(kSegmentPad);
    int h = std::max(scaled(*o_.height), line_height(*o_.font) + 2 * bw);
    set_outer_size(std::max(scaled(*o_.width), total), h);
}

// edges_ holds n + 1 boundaries and each segment is half-open; before the first paint, or over a
// border, this gives -1.
int SegmentedButton::segment_at(int x) const {
    for (size_t i = 0; i + 1 < edges_.size(); ++i)
        if (x >= edges_[i] && x < edges_[i + 1]) return static_cast<int>(i);
    return -1;
}

void SegmentedButton::paint() {
    if (!exists()) return;
    auto [w, h] = face_size();
    std::string behind = parent_background();
    bool disabled = *o_.state == State::Disabled;
    const auto& values = *o_.values;
    int n = static_cast<int>(values.size());
    int bw = scaled(*o_.border_width);
    double r = scaled(*o_.corner_radius);
    std::string base = resolve(*o_.fg_color, look::segmented_base, behind);
    Painter p(w, h, behind);
    p.round_rect(0, 0, w, h, r, base);

    // Widths share the space in proportion to the texts' natural widths.
    edges_.assign(1, bw);
    std::vector<int> natural;
    int sum = 0;
    for (const std::string& v : values) {
        natural.push_back(text_width(*o_.font, v) + 2 * scaled(kSegmentPad));
        sum += natural.back();
    }
    // Each segment gets inner * natural / sum by integer division and the last takes what is left
    // up to w - bw, so rounding never leaves a gap. E.g. w 160, border 3, naturals 64 and 84 give
    // inner 154, a first width of 66 and edges 3, 69, 157. With a zero sum the space is shared
    // evenly.
    int inner = w - 2 * bw;
    int x = bw;
    for (int i = 0; i < n; ++i) {
        int seg = i == n - 1
                      ? w - bw - x
                      : (sum > 0 ? inner * natural[static_cast<size_t>(i)] / sum : inner / n);
        x += seg;
        edges_.push_back(x);
    }
    // The texts of the last paint are deleted by their tag, so repaints do not stack them.
    call({canvas_, "delete", "label"});
    std::string text = resolve(disabled ? *o_.text_color_disabled : *o_.text_color,
                               look::button_text, look::button_text.current());
    // The segments sit inside the border, so their radius is the outer one less the border, never
    // below 0.
    double ri = std::max(0.0, r - bw);
    for (int i = 0; i < n; ++i) {
        const std::string& v = values[static_cast<size_t>(i)];
        bool sel = v == selected_;
        bool hot = i == hovered_ && !disabled;
        std::string fill = sel ? resolve(hot ? *o_.selected_hover_color : *o_.selected_color,
                                         look::segmented_selected, base)
                               : resolve(hot ? *o_.unselected_hover_color : *o_.unselected_color,
                                         look::segmented_base, base);
        int x0 = edges_[static_cast<size_t>(i)], x1 = edges_[static_cast<size_t>(i) + 1];
        p.round_rect(x0, bw, x1 - x0, h - 2 * bw, ri, fill);
        // Only the outer ends are rounded.
        if (i > 0) p.round_rect(x0, bw, std::min<double>(ri + 1, x1 - x0), h - 2 * bw, 0, fill);
        // Every segment is first drawn with all corners round; square strips of ri + 1 px then
        // cover each end that meets a neighbour, so only the first segment's left and the last
        // one's right stay round.
        if (i < n - 1)
            p.round_rect(std::max<double>(x0, x1 - ri - 1), bw, std::min<double>(ri + 1, x1 - x0),
                         h - 2 * bw, 0, fill);
        // Each text is centred in its own segment, at integer halves of its edges and of the
        // height.
        call({canvas_, "create", "text", std::to_string((x0 + x1) / 2), std::to_string(h / 2),
              "-anchor", "center", "-text", v, "-font", o_.font->tk_spec(), "-fill", text, "-tags",
              "label"});
    }
    show_face(p);
    // The texts are raised after show_face so they stand above the painted face.
    call({canvas_, "raise", "label"});
    // The hand cursor shows only while the button is enabled.
    set_cursor(disabled ? "" : "hand2");
}

void SegmentedButton::set(const std::string& value) {
    const auto& values = *o_.values;
    // A value not among the values is ignored and keeps the selection; an empty value clears it.
    if (!value.empty() && std::find(values.begin(), values.end(), value) == values.end()) return;
    selected_ = value;
    paint();
}

void SegmentedButton::choose(std::string value) {
    if (*o_.state == State::Disabled) return;
    set(value);
    // When set ignored the value, no command runs; a disabled button does nothing at all.
    if (selected_ != value) return;
    // The command is copied before the call, so a command that reconfigures this button does not
    // replace the function while it runs.
    auto cmd = *o_.command;
    if (cmd) cmd(value);
}

void SegmentedButton::redraw() { paint(); }

}  // namespace kit
