// Appearance, scaling, fonts, colours and the face painter.
#include <X11/Xlib.h>
#include <fontconfig/fontconfig.h>
#include <tcl.h>
#include <tk.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "kit/kit_internal.h"
#include "kit/rounded_path.h"

namespace kit {

namespace {

Appearance g_appearance = Appearance::Dark;
std::optional<double> g_scale_override;
double g_scale = 1.0;
bool g_started = false;
Tcl_Interp* g_started_for = nullptr;  // the interpreter whose `tk scaling` was set
std::set<Widget*>& live_widgets() {
    static std::set<Widget*> widgets;
    return widgets;
}
std::uint64_t g_names = 0;

// Tk frees a font with its last user and opens it afresh for the next one, sorting every
// installed font again: each time a panel is built anew, and at each `font measure` of a
// description no widget holds. A canvas that is never shown keeps one text item per description,
// so that each is opened once per interpreter.
struct FontKeeper {
    Tcl_Interp* interp = nullptr;
    std::set<std::string> held;
};
FontKeeper g_font_keeper;
const char* const FONT_KEEPER = ".kit_font_keeper";
const char* const DEFAULT_FONT = "TkDefaultFont";

void hold_font(const std::string& spec) {
    if (!Tk::exists()) return;
    Tk& tk = Tk::current();
    if (g_font_keeper.interp != tk.interp()) g_font_keeper = {tk.interp(), {}};
    if (g_font_keeper.held.count(spec)) return;
    try {
        if (tk.call({"winfo", "exists", FONT_KEEPER}) != "1") {
            g_font_keeper.held.clear();
            tk.call({"canvas", FONT_KEEPER, "-width", "1", "-height", "1"});
            // Tk's default font too: every new Tk label opens it before it takes its own.
            if (spec != DEFAULT_FONT) {
                tk.call({FONT_KEEPER, "create", "text", "0", "0", "-font", DEFAULT_FONT});
                g_font_keeper.held.insert(DEFAULT_FONT);
            }
        }
        tk.call({FONT_KEEPER, "create", "text", "0", "0", "-font", spec});
        g_font_keeper.held.insert(spec);
    } catch (const std::exception&) {
        // Not kept: the font is merely opened again by its next user.
    }
}

// Fonts opened from now on follow a changed fontconfig rule; those kept stay as they were.
void release_fonts() {
    if (!Tk::exists() || g_font_keeper.interp != Tk::current().interp()) return;
    g_font_keeper.held.clear();
    try {
        Tk::current().call({"destroy", FONT_KEEPER});
    } catch (const std::exception&) {
    }
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

double detect_scale() {
    if (!Tk::exists()) return 1.0;
    Tk_Window main = Tk_MainWindow(Tk::current().interp());
    if (!main) return 1.0;
    const char* rm = XResourceManagerString(Tk_Display(main));
    if (!rm) return 1.0;
    auto dpi = xft_dpi_from_resources(rm);
    return dpi ? *dpi / 96.0 : 1.0;
}

}  // namespace

void set_appearance_mode(const std::string& mode) {
    std::string m = lower(mode);
    Appearance next;
    if (m == "light")
        next = Appearance::Light;
    else if (m == "dark" || m == "system")
        next = Appearance::Dark;
    else
        throw std::invalid_argument("unknown appearance mode: " + mode);
    if (next == g_appearance) return;
    g_appearance = next;
    // Copy: a redraw may create or end widgets.
    std::vector<Widget*> widgets(live_widgets().begin(), live_widgets().end());
    for (Widget* w : widgets)
        if (live_widgets().count(w) && w->exists()) w->redraw();
}

std::string get_appearance_mode() { return g_appearance == Appearance::Light ? "Light" : "Dark"; }

Appearance appearance() { return g_appearance; }

void set_default_color_theme(const std::string& name) {
    if (name != "blue") throw std::invalid_argument("unknown colour theme: " + name);
}

double scaling() {
    if (g_started && Tk::exists() && Tk::current().interp() == g_started_for) return g_scale;
    return g_scale_override ? *g_scale_override : detect_scale();
}

void set_widget_scaling(double factor) {
    if (factor <= 0) throw std::invalid_argument("scaling must be positive");
    g_scale_override = factor;
    if (g_started) g_scale = factor;
}

int scaled(double units) { return static_cast<int>(std::lround(units * scaling())); }

std::optional<double> xft_dpi_from_resources(const std::string& resources) {
    std::istringstream in(resources);
    std::string line;
    std::optional<double> found;
    while (std::getline(in, line)) {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        key.erase(0, key.find_first_not_of(" \t"));
        key.erase(key.find_last_not_of(" \t") + 1);
        if (key != "Xft.dpi" && key != "*dpi" && key != "Xft*dpi") continue;
        if (key != "Xft.dpi" && found) continue;  // the exact name wins
        std::string value = line.substr(colon + 1);
        char* end = nullptr;
        double v = std::strtod(value.c_str(), &end);
        if (end != value.c_str() && v > 0 && std::isfinite(v)) found = v;
    }
    return found;
}

const std::string& default_font_family() {
    static const std::string family = [] {
        auto match = [](const char* pattern) -> std::string {
            std::string out;
            FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
            if (!p) return out;
            FcConfigSubstitute(nullptr, p, FcMatchPattern);
            FcDefaultSubstitute(p);
            FcResult result;
            FcPattern* m = FcFontMatch(nullptr, p, &result);
            FcChar8* fam = nullptr;
            if (m && FcPatternGetString(m, FC_FAMILY, 0, &fam) == FcResultMatch && fam)
                out = reinterpret_cast<const char*>(fam);
            if (m) FcPatternDestroy(m);
            FcPatternDestroy(p);
            return out;
        };
        if (match("Roboto") == "Roboto") return std::string("Roboto");
        std::string sans = match("sans-serif");
        return sans.empty() ? std::string("sans-serif") : sans;
    }();
    return family;
}

namespace {

std::string xml_escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Adds a fontconfig rule for the fonts opened from now on.
bool add_font_rule(const std::string& match) {
    const std::string xml = "<?xml version=\"1.0\"?><fontconfig>" + match + "</fontconfig>";
    release_fonts();
    FcConfig* config = FcConfigGetCurrent();
    const bool added =
        config && FcConfigParseAndLoadFromMemory(
                      config, reinterpret_cast<const FcChar8*>(xml.c_str()), FcFalse);
    // Every new Tk label opens the default font first: kept again at once, under the new rule.
    hold_font(DEFAULT_FONT);
    return added;
}

}  // namespace

bool thicken_font_family(const std::string& family) {
    // A rule on the font that fontconfig picks, so it also holds for a fallback face.
    return add_font_rule(
        "<match target=\"font\"><test name=\"family\" compare=\"eq\"><string>" +
        xml_escaped(family) +
        "</string></test><edit name=\"embolden\" mode=\"assign\"><bool>true</bool></edit>"
        "</match>");
}

bool prefer_fallback_family(const std::string& family) {
    // Right after the kit's family in every request for it, before the system's own fallbacks.
    return add_font_rule("<match target=\"pattern\"><test name=\"family\" compare=\"eq\"><string>" +
                         xml_escaped(default_font_family()) +
                         "</string></test><edit name=\"family\" mode=\"append\"><string>" +
                         xml_escaped(family) + "</string></edit></match>");
}

std::string Font::tk_spec() const {
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(list);
    const std::string& fam = family.empty() ? default_font_family() : family;
    Tcl_ListObjAppendElement(nullptr, list,
                             Tcl_NewStringObj(fam.data(), static_cast<int>(fam.size())));
    // Negative: pixels, so the size follows the kit's scale and not `tk scaling`.
    int px = std::max(1, static_cast<int>(std::lround(size * scaling())));
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(-px));
    if (bold) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj("bold", -1));
    std::string out = Tcl_GetString(list);
    Tcl_DecrRefCount(list);
    hold_font(out);
    return out;
}

namespace detail {

void register_widget(Widget* w) { live_widgets().insert(w); }
void unregister_widget(Widget* w) { live_widgets().erase(w); }

void ensure_started() {
    // A new interpreter (a restart in the same process) starts afresh.
    Tcl_Interp* interp = Tk::current().interp();
    if (g_started && interp == g_started_for) return;
    g_scale = g_scale_override ? *g_scale_override : detect_scale();
    g_started = true;
    g_started_for = interp;
    // Points and pixels agree with the kit: 72 points per inch at dpi = 96 x scale.
    Tk::current().call({"tk", "scaling", std::to_string(96.0 * g_scale / 72.0)});
    // Opened at this scaling, before any widget opens it for a moment.
    hold_font(DEFAULT_FONT);
}

std::string child_path(const std::string& parent_path) {
    std::string id = "k" + std::to_string(++g_names);
    return parent_path == "." ? "." + id : parent_path + "." + id;
}

std::string unique_name(const std::string& prefix) { return prefix + std::to_string(++g_names); }

Rgb parse_color(const std::string& color) {
    static std::map<std::string, Rgb> cache;
    auto it = cache.find(color);
    if (it != cache.end()) return it->second;
    Rgb rgb;
    unsigned v = 0;
    if (color.size() == 7 && color[0] == '#' && std::sscanf(color.c_str() + 1, "%6x", &v) == 1) {
        rgb = {((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0};
    } else {
        Args parts = Tk::current().call_list({"winfo", "rgb", ".", color});
        if (parts.size() == 3)
            rgb = {std::stoi(parts[0]) / 65535.0, std::stoi(parts[1]) / 65535.0,
                   std::stoi(parts[2]) / 65535.0};
    }
    cache[color] = rgb;
    return rgb;
}

std::string resolve(const Color& c, const Color& fallback, const std::string& behind) {
    const Color& use = c.is_set() ? c : fallback;
    if (!use.is_set() || use.is_transparent()) return behind;
    const std::string& s = use.current();
    return s == "transparent" ? behind : s;
}

int text_width(const Font& font, const std::string& text) {
    if (text.empty()) return 0;
    return std::stoi(Tk::current().call({"font", "measure", font.tk_spec(), text}));
}

int line_height(const Font& font) {
    return std::stoi(Tk::current().call({"font", "metrics", font.tk_spec(), "-linespace"}));
}

Painter::Painter(int width, int height, const std::string& background)
    : w_(std::max(width, 1)), h_(std::max(height, 1)) {
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w_, h_);
    cr_ = cairo_create(surface_);
    set_source(background);
    cairo_paint(cr_);
}

Painter::~Painter() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
}

void Painter::set_source(const std::string& color) {
    Rgb c = parse_color(color);
    cairo_set_source_rgb(cr_, c.r, c.g, c.b);
}

void Painter::round_rect(double x, double y, double w, double h, double r,
                         const std::string& fill) {
    if (w <= 0 || h <= 0) return;
    rounded_rect_path(cr_, x, y, w, h, r);
    set_source(fill);
    cairo_fill(cr_);
}

void Painter::bordered_rect(double x, double y, double w, double h, double r, double border,
                            const std::string& fill, const std::string& border_color) {
    if (border > 0) {
        round_rect(x, y, w, h, r, border_color);
        round_rect(x + border, y + border, w - 2 * border, h - 2 * border,
                   std::max(0.0, r - border), fill);
    } else {
        round_rect(x, y, w, h, r, fill);
    }
}

void Painter::circle(double cx, double cy, double radius, const std::string& fill) {
    cairo_new_sub_path(cr_);
    cairo_arc(cr_, cx, cy, radius, 0, 2 * M_PI);
    set_source(fill);
    cairo_fill(cr_);
}

void Painter::chevron(double cx, double cy, double size, double line, const std::string& color) {
    cairo_new_path(cr_);
    cairo_move_to(cr_, cx - size / 2, cy - size / 4);
    cairo_line_to(cr_, cx, cy + size / 4);
    cairo_line_to(cr_, cx + size / 2, cy - size / 4);
    cairo_set_line_width(cr_, line);
    cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
    set_source(color);
    cairo_stroke(cr_);
}

void Painter::to_photo(const std::string& photo) const {
    cairo_surface_flush(surface_);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    int stride = cairo_image_surface_get_stride(surface_);
    // Cairo keeps native-endian premultiplied ARGB; the face is opaque, so only reorder.
    std::vector<unsigned char> rgba(static_cast<size_t>(w_) * h_ * 4);
    for (int y = 0; y < h_; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
        unsigned char* out = rgba.data() + static_cast<size_t>(y) * w_ * 4;
        for (int x = 0; x < w_; ++x) {
            uint32_t p = row[x];
            out[4 * x] = (p >> 16) & 0xFF;
            out[4 * x + 1] = (p >> 8) & 0xFF;
            out[4 * x + 2] = p & 0xFF;
            out[4 * x + 3] = 255;
        }
    }
    put_rgba(photo, w_, h_, rgba.data());
}

void put_rgba(const std::string& photo, int width, int height, const unsigned char* rgba) {
    Tcl_Interp* interp = Tk::current().interp();
    Tk_PhotoHandle handle = Tk_FindPhoto(interp, photo.c_str());
    if (!handle) throw std::runtime_error("no photo image " + photo);
    Tk_PhotoImageBlock block;
    block.pixelPtr = const_cast<unsigned char*>(rgba);
    block.width = width;
    block.height = height;
    block.pitch = width * 4;
    block.pixelSize = 4;
    block.offset[0] = 0;
    block.offset[1] = 1;
    block.offset[2] = 2;
    block.offset[3] = 3;
    // Tk marks the valid part of an image with alpha run by run, one region union for each run
    // of each row: for an opaque face, the one rectangle is the same and much cheaper.
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    bool opaque = true;
    for (std::size_t i = 0; i < pixels && opaque; ++i) opaque = rgba[i * 4 + 3] == 255;
    if (opaque) block.offset[3] = block.pixelSize;  // out of the pixel: no alpha channel
    if (Tk_PhotoSetSize(interp, handle, width, height) != TCL_OK ||
        Tk_PhotoPutBlock(interp, handle, &block, 0, 0, width, height, TK_PHOTO_COMPOSITE_SET) !=
            TCL_OK) {
        std::string msg = Tcl_GetStringResult(interp);
        Tcl_ResetResult(interp);
        throw std::runtime_error("cannot fill photo " + photo + ": " + msg);
    }
}

const char* event_fields() { return "%W %x %y %X %Y %w %h %D %b %K %A"; }

Event parse_event(const Args& a) {
    auto num = [&](size_t i) {
        if (i >= a.size()) return 0;
        char* end = nullptr;
        long v = std::strtol(a[i].c_str(), &end, 10);
        return end == a[i].c_str() ? 0 : static_cast<int>(v);
    };
    Event e;
    if (!a.empty()) e.widget = a[0];
    e.x = num(1);
    e.y = num(2);
    e.x_root = num(3);
    e.y_root = num(4);
    e.width = num(5);
    e.height = num(6);
    e.delta = num(7);
    e.button = num(8);
    if (a.size() > 9 && a[9] != "??") e.keysym = a[9];
    if (a.size() > 10 && a[10] != "??") e.char_ = a[10];
    return e;
}

}  // namespace detail
}  // namespace kit
