#include <algorithm>

#include "kit/kit_internal.h"

namespace kit {

using namespace detail;

namespace {
// Kit units of room left and right of a label's text.
constexpr double kTextPad = 2;
}  // namespace

Label::Label(Widget& parent, const LabelOptions& options) : Widget(&parent, "KitLabel", true) {
    o_ = {.text = std::string(),
          .image = std::shared_ptr<Image>(),
          .width = 0,
          .height = 28,
          .corner_radius = 0,
          .fg_color = Color("transparent"),
          .text_color = look::label_text,
          .font = Font(),
          .anchor = std::string("center"),
          .justify = std::string("center"),
          .wraplength = 0,
          .compound = std::string("center")};
    // The text is a Tk label of its own on top of the canvas.
    text_path_ = path_ + ".t";
    call({"label", text_path_, "-borderwidth", "0", "-highlightthickness", "0", "-padx", "0",
          "-pady", "0"});
    add_part(text_path_);
    repaint_on_resize([this] { redraw(); });
    configure(options);
}

void Label::configure(const LabelOptions& o) {
    using O = LabelOptions;
    take_set(o_, o, &O::text, &O::image, &O::width, &O::height, &O::corner_radius, &O::fg_color,
             &O::text_color, &O::font, &O::anchor, &O::justify, &O::wraplength, &O::compound);
    layout();
    redraw();
}

LabelOptions Label::options() const { return o_; }

std::string Label::background() const {
    return resolve(*o_.fg_color, Color("transparent"), parent_background());
}

void Label::layout() {
    if (!exists()) return;
    const auto& img = *o_.image;
    // A given picture takes the place of a symbol's icon. The space that parted the symbol from
    // the text stays as the gap between icon and text.
    SymbolSplit split = img ? SymbolSplit{.text = *o_.text} : split_symbol(*o_.text);
    symbol_icon_ = split.icon;
    std::string shown = split.text;
    std::string compound = img && !o_.text->empty() ? *o_.compound : std::string("none");
    if (!symbol_icon_.empty() && !shown.empty()) {
        shown = split.trailing ? shown + " " : " " + shown;
        compound = split.trailing ? "right" : "left";
    }
    // Room either side of the text: the ink of a last round letter reaches past its advance,
    // and a box only as wide as the advances cuts it off.
    std::string text_pad = std::to_string(o_.text->empty() ? 0 : std::max(1, scaled(kTextPad)));
    // One configure: the label may still name a picture that is gone, which any configure
    // without the new one would fail on.
    call({text_path_, "configure", "-padx", text_pad, "-text", shown, "-font", o_.font->tk_spec(),
          "-justify", *o_.justify, "-wraplength", std::to_string(scaled(*o_.wraplength)), "-image",
          picture(), "-compound", compound});
    // "center" holds the letters of compass points too.
    const std::string a = *o_.anchor == "center" ? std::string() : *o_.anchor;
    bool west = a.find('w') != std::string::npos, east = a.find('e') != std::string::npos;
    bool north = a.find('n') != std::string::npos, south = a.find('s') != std::string::npos;
    int pad = scaled(std::min(*o_.corner_radius, *o_.height / 2) / 2);
    std::string relx = west ? "0" : east ? "1" : "0.5";
    std::string rely = north ? "0" : south ? "1" : "0.5";
    int dx = west ? pad : east ? -pad : 0;
    call({"place", text_path_, "-relx", relx, "-rely", rely, "-x", std::to_string(dx), "-anchor",
          a.empty() ? std::string("center") : a});
    int req_w = std::stoi(call({"winfo", "reqwidth", text_path_}));
    int req_h = std::stoi(call({"winfo", "reqheight", text_path_}));
    set_outer_size(std::max(scaled(*o_.width), req_w + 2 * pad),
                   std::max(scaled(*o_.height), req_h));
}

void Label::redraw() {
    if (!exists()) return;
    auto [w, h] = face_size();
    std::string behind = parent_background();
    std::string fill = background();
    Painter p(w, h, behind);
    p.round_rect(0, 0, w, h, scaled(*o_.corner_radius), fill);
    show_face(p);
    call({text_path_, "configure", "-background", fill, "-foreground", text_color(), "-image",
          picture()});
}

std::string Label::text_color() const {
    return resolve(*o_.text_color, look::label_text, look::label_text.current());
}

std::string Label::picture() const {
    if (const auto& img = *o_.image) return img->photo();
    return symbol_icon_.empty() ? std::string() : symbol_photo(symbol_icon_, text_color());
}

}  // namespace kit
