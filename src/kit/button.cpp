/*
 * Draws a push button on its own canvas: a painted rounded face with a centred text item and,
 * optionally, a picture or a symbol's icon beside the text. The constructor sets the defaults,
 * creates the text item tagged label, hooks the resize and hover repaints and the press/release
 * pair, then applies the caller's options. configure decides whether layout must run (text, size,
 * font, picture) and whether paint must run. layout fixes the shown text, the icon and the outer
 * size, and paint then places and colours them.
 */
#include <algorithm>

#include "kit/kit_internal.h"

namespace kit {

using namespace detail;

Button::Button(Widget& parent, const ButtonOptions& options) : Widget(&parent, "KitButton", true) {
    o_ = {.text = std::string(),
          .width = 140,
          .height = 28,
          .corner_radius = 6,
          .border_width = 0,
          .fg_color = look::button_fg,
          .hover_color = look::button_hover,
          .border_color = look::button_border,
          .text_color = look::button_text,
          .text_color_disabled = look::button_text_disabled,
          .font = Font(),
          .state = State::Normal,
          .command = std::function<void()>(),
          .image = std::shared_ptr<Image>(),
          .hover = true};
    // The label item is made once here; layout later changes its text and font, and paint moves
    // and colours it.
    call({canvas_, "create", "text", "0", "0", "-anchor", "center", "-tags", "label", "-font",
          o_.font->tk_spec()});
    repaint_on_resize([this] { paint(); });
    track_hover(hovered_, [this] { paint(); });
    bind_internal("<ButtonPress-1>", [this](const Event&) { pressed_ = true; });
    bind_internal("<ButtonRelease-1>", [this](const Event& e) {
        bool was = pressed_;
        pressed_ = false;
        auto [w, h] = face_size();
        // A press dragged off the face and released outside does nothing, and pressed_ is cleared
        // either way, so a release with no press before it never invokes.
        if (was && e.x >= 0 && e.y >= 0 && e.x < w && e.y < h) invoke();
    });
    // Applied after the label item and the bindings exist, so the first layout and paint have them
    // to work on.
    configure(options);
}

void Button::configure(const ButtonOptions& o) {
    using O = ButtonOptions;
    // The text, the size, the font and the picture decide the layout; the rest only the look.
    bool relayout = take_set(o_, o, &O::text, &O::width, &O::height, &O::font, &O::image);
    // A panel marks its current choice on every button, most of them unchanged: the face is
    // painted again only when it can look different.
    const bool look_changed = take_changed(o_, o, &O::corner_radius, &O::border_width, &O::fg_color,
                                           &O::hover_color, &O::border_color, &O::text_color,
                                           &O::text_color_disabled, &O::state, &O::hover);
    // The command plays no part in the look, so it feeds neither flag.
    take_set(o_, o, &O::command);
    if (relayout) layout();
    // painted_ is set only by paint, so the first configure always paints, even when every option
    // is left at its default.
    if (relayout || look_changed || !painted_) paint();
}

ButtonOptions Button::options() const { return o_; }

void Button::layout() {
    if (!exists()) return;
    const Font& f = *o_.font;
    // A given picture takes the place of a symbol's icon.
    SymbolSplit split = *o_.image ? SymbolSplit{.text = *o_.text} : split_symbol(*o_.text);
    shown_text_ = split.text;
    symbol_icon_ = split.icon;
    icon_after_ = split.trailing;
    call({canvas_, "itemconfigure", "label", "-text", shown_text_, "-font", f.tk_spec()});
    int content_w = text_width(f, shown_text_);
    // With no text the label adds no line height, so an icon alone decides the content height.
    int content_h = shown_text_.empty() ? 0 : line_height(f);
    const auto& img = *o_.image;
    if (img || !symbol_icon_.empty()) {
        int iw = img ? scaled(img->width()) : symbol_icon_pixels();
        int ih = img ? scaled(img->height()) : symbol_icon_pixels();
        // A gap of 6 kit units separates icon and text, and only when both are shown.
        content_w += iw + (shown_text_.empty() ? 0 : scaled(6));
        content_h = std::max(content_h, ih);
    }
    // The button grows only when its content would touch the border or the rounded corners.
    int margin = std::max(scaled(*o_.border_width) + scaled(2), scaled(*o_.corner_radius) / 2);
    // With width 140, corner radius 6, border 0 and 150 pixels of content, where scaled returns
    // its argument: margin = max(0 + 2, 3) = 3, so w = max(140, 156) = 156.
    int w = std::max(scaled(*o_.width), content_w + 2 * margin);
    // The height keeps the content clear of the border only; the corners do not add to it.
    int h = std::max(scaled(*o_.height), content_h + 2 * scaled(*o_.border_width));
    set_outer_size(w, h);
}

void Button::paint() {
    if (!exists()) return;
    painted_ = true;
    auto [w, h] = face_size();
    std::string behind = parent_background();
    bool disabled = *o_.state == State::Disabled;
    bool hot = hovered_ && !disabled && *o_.hover;
    std::string fill = resolve(hot ? *o_.hover_color : *o_.fg_color, look::button_fg, behind);
    Painter p(w, h, behind);
    p.bordered_rect(0, 0, w, h, scaled(*o_.corner_radius), scaled(*o_.border_width), fill,
                    resolve(*o_.border_color, look::button_border, behind));
    show_face(p);
    std::string text_color = resolve(disabled ? *o_.text_color_disabled : *o_.text_color,
                                     look::button_text, look::button_text.current());
    const auto& img = *o_.image;
    int text_x = w / 2;
    // The previous picture item is removed first, so repaints never stack images.
    call({canvas_, "delete", "picture"});
    // The icon of a symbol is its glyph's colour: the text colour, dimmed when disabled.
    std::string photo = img ? img->photo() : std::string();
    if (!img && !symbol_icon_.empty()) photo = symbol_photo(symbol_icon_, text_color);
    if (!photo.empty()) {
        int iw = img ? scaled(img->width()) : symbol_icon_pixels();
        int tw = text_width(*o_.font, shown_text_);
        int gap = shown_text_.empty() ? 0 : scaled(6);
        // With w 156, a 16-pixel icon, gap 6 and 100 pixels of text: left = (156 - 122) / 2 = 17,
        // so the icon starts at 17 and the text centre lands at 17 + 16 + 6 + 50 = 89.
        int left = (w - (iw + gap + tw)) / 2;
        // Only a symbol's icon can trail its text; a given picture always comes first.
        bool after = !img && icon_after_;
        int icon_x = after ? left + tw + gap : left;
        call({canvas_, "create", "image", std::to_string(icon_x), std::to_string(h / 2), "-anchor",
              "w", "-image", photo, "-tags", "picture"});
        text_x = after ? left + tw / 2 : left + iw + gap + tw / 2;
    }
    call({canvas_, "coords", "label", std::to_string(text_x), std::to_string(h / 2)});
    call({canvas_, "itemconfigure", "label", "-fill", text_color});
    // Raised so that the text stays above the other canvas items.
    call({canvas_, "raise", "label"});
    // An empty cursor name is passed when the button is disabled, and the hand cursor is used
    // otherwise.
    set_cursor(disabled ? "" : "hand2");
}

void Button::invoke() {
    // A disabled button, or one without a command, ignores clicks.
    if (*o_.state == State::Disabled || !*o_.command) return;
    // A copy: the command may reconfigure or destroy this button.
    std::function<void()> cmd = *o_.command;
    cmd();
}

// Repaints only; a relayout happens just through configure.
void Button::redraw() { paint(); }

}  // namespace kit
