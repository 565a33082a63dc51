#pragma once
// Shared by the kit's own sources: the default look, colour parsing, the live-widget registry
// and the Cairo painter that renders a widget's face into a Tk photo.
#include <cairo.h>

#include <optional>
#include <string>
#include <vector>

#include "kit/widgets.h"

namespace kit::detail {

// The default look (light, dark).
namespace look {
inline const Color window_bg{"#EBEBEB", "#242424"};
inline const Color frame_fg{"#DBDBDB", "#2B2B2B"};
inline const Color frame_nested_fg{"#CFCFCF", "#333333"};
inline const Color frame_border{"#A6A6A6", "#474747"};
inline const Color button_fg{"#3B8ED0", "#1F6AA5"};
inline const Color button_hover{"#36719F", "#144870"};
inline const Color button_text{"#DCE4EE", "#DCE4EE"};
inline const Color button_text_disabled{"#BDBDBD", "#999999"};
inline const Color button_border{"#3E454A", "#949A9F"};
inline const Color label_text{"#1A1A1A", "#DCE4EE"};
inline const Color entry_fg{"#F9F9FA", "#343638"};
inline const Color entry_border{"#979DA2", "#565B5E"};
inline const Color entry_text{"#1A1A1A", "#DCE4EE"};
inline const Color entry_placeholder{"#858585", "#9E9E9E"};
inline const Color combo_button{"#979DA2", "#565B5E"};
inline const Color combo_button_hover{"#6E7174", "#7A848D"};
inline const Color segmented_base{"#979DA2", "#4A4A4A"};
inline const Color segmented_selected{"#3B8ED0", "#1F6AA5"};
inline const Color segmented_selected_hover{"#36719F", "#144870"};
inline const Color segmented_unselected_hover{"#B3B3B3", "#696969"};
inline const Color slider_track{"#939BA2", "#4A4D50"};
inline const Color slider_progress{"#666666", "#AAB0B5"};
inline const Color slider_knob{"#3B8ED0", "#1F6AA5"};
inline const Color slider_knob_hover{"#36719F", "#144870"};
inline const Color progress_track{"#939BA2", "#4A4D50"};
inline const Color progress_bar{"#3B8ED0", "#1F6AA5"};
inline const Color disabled_text{"#8C8C8C", "#7A7A7A"};
}  // namespace look

// The live widgets, repainted by the appearance switch.
void register_widget(Widget* w);
void unregister_widget(Widget* w);
// Fixes the scale and `tk scaling` before the first widget.
void ensure_started();
// A unique Tk path under `parent_path` ("." gives ".kN").
std::string child_path(const std::string& parent_path);
// A unique name with a prefix, e.g. photo image names.
std::string unique_name(const std::string& prefix);

struct Rgb {
    double r = 0, g = 0, b = 0;
};
// Any Tk colour ("#rgb", "#rrggbb", names), resolved through Tk and cached.
Rgb parse_color(const std::string& color);
// A colour of the current appearance, with "transparent" resolved to `behind`.
std::string resolve(const Color& c, const Color& fallback, const std::string& behind);

// Copies the listed options that are set in `from` over those in `into`; true when any was set.
template <class Options, class... T>
bool take_set(Options& into, const Options& from, std::optional<T> Options::*... fields) {
    bool any = false;
    auto take = [&](auto field) {
        if (!(from.*field)) return false;
        into.*field = from.*field;
        return true;
    };
    ((any |= take(fields)), ...);
    return any;
}

// Like take_set, but true only when a set option differs from the one it replaces.
template <class Options, class... T>
bool take_changed(Options& into, const Options& from, std::optional<T> Options::*... fields) {
    bool changed = false;
    auto take = [&](auto field) {
        if (!(from.*field)) return;
        if (!(into.*field == from.*field)) changed = true;
        into.*field = from.*field;
    };
    (take(fields), ...);
    return changed;
}

// The inner Tk entry that holds the text of an entry or a combo box: made flat and borderless,
// since the kit widget draws the border.
void create_text_entry(const std::string& path);
// How far that entry keeps from its field's rounded ends: pixels, for sizes in kit units.
int text_entry_inset(double border_width, double corner_radius);
// Its Tk -state for a kit state.
const char* tk_entry_state(State s);

// Text sizes through Tk's own font measuring.
int text_width(const Font& font, const std::string& text);
int line_height(const Font& font);

// A caption split at a symbol that is drawn as an icon (see set_symbol_icons).
struct SymbolSplit {
    std::string icon{};     // the icon's name; empty: the text is shown as it is
    std::string text{};     // what is shown beside the icon
    bool trailing = false;  // the icon stands after the text
};
SymbolSplit split_symbol(const std::string& text);
// The icon's pixel size at the current scaling.
int symbol_icon_pixels();
// The Tk photo of `icon` filled with `color`, "" when it cannot be made. One photo per (icon,
// size, colour), made once and kept: repaints reuse it.
std::string symbol_photo(const std::string& icon, const std::string& color);

// Renders a face with Cairo and shows it in a Tk photo (opaque: the background is painted first).
class Painter {
  public:
    Painter(int width, int height, const std::string& background);
    ~Painter();
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;
    int width() const { return w_; }
    int height() const { return h_; }
    // A filled rounded rectangle; radius is clamped to half the smaller side.
    void round_rect(double x, double y, double w, double h, double r, const std::string& fill);
    // A rounded rectangle with a border: the border colour outside, the fill inside it.
    void bordered_rect(double x, double y, double w, double h, double r, double border,
                       const std::string& fill, const std::string& border_color);
    void circle(double cx, double cy, double radius, const std::string& fill);
    // A downward chevron centred at (cx, cy).
    void chevron(double cx, double cy, double size, double line, const std::string& color);
    // Copies the pixels into the named photo (resized to fit).
    void to_photo(const std::string& photo) const;

  private:
    void set_source(const std::string& color);
    int w_, h_;
    cairo_surface_t* surface_;
    cairo_t* cr_;
};

// Makes (or resizes) a photo image and fills it with RGBA pixels.
void put_rgba(const std::string& photo, int width, int height, const unsigned char* rgba);

// Parses %-fields of a binding into an Event (see event_fields()).
Event parse_event(const Args& args);
// The %-fields passed to an event command, matching parse_event.
const char* event_fields();

}  // namespace kit::detail
