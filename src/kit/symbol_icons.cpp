// Symbols of captions drawn as the desktop's symbolic icons: the theme's ready PNGs, their alpha
// used as a mask filled with the text colour of the place.
#include <cairo.h>
#include <tk.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <tuple>
#include <utility>

#include "kit/kit_internal.h"

namespace kit {

using namespace detail;

namespace {

// U+FE0F, the variation selector that asks for the emoji form of the symbol before it.
constexpr const char* kEmojiSelector = "\xEF\xB8\x8F";

std::vector<std::pair<std::string, std::string>>& table() {
    static std::vector<std::pair<std::string, std::string>> t;
    return t;
}

std::vector<std::string> default_theme_dirs() {
    std::vector<std::string> dirs;
    const char* home = std::getenv("XDG_DATA_HOME");
    if (home && *home) {
        dirs.push_back(std::string(home) + "/icons/Adwaita");
    } else if (const char* h = std::getenv("HOME"); h && *h) {
        dirs.push_back(std::string(h) + "/.local/share/icons/Adwaita");
    }
    const char* data = std::getenv("XDG_DATA_DIRS");
    std::string list = data && *data ? data : "/usr/local/share:/usr/share";
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        if (end > start) dirs.push_back(list.substr(start, end - start) + "/icons/Adwaita");
        start = end + 1;
    }
    return dirs;
}

std::vector<std::string>& theme_dirs() {
    static std::vector<std::string> dirs = default_theme_dirs();
    return dirs;
}

// Found files by (icon, pixel size); "" when the theme has none. Looked up once: the theme does
// not change while the program runs.
std::map<std::pair<std::string, int>, std::string>& found_files() {
    static std::map<std::pair<std::string, int>, std::string> found;
    return found;
}

// The file of `icon` in a size folder ("16x16/<context>/"), or "".
std::string file_in(const std::filesystem::path& size_dir, const std::string& icon) {
    std::error_code ec;
    for (const auto& context : std::filesystem::directory_iterator(size_dir, ec)) {
        for (const char* suffix : {".symbolic.png", ".png"}) {
            std::filesystem::path f = context.path() / (icon + suffix);
            if (std::filesystem::is_regular_file(f, ec)) return f.string();
        }
    }
    return {};
}

bool readable_png(const std::string& file) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(file.c_str());
    bool ok = cairo_surface_status(s) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok;
}

// The theme's picture of `icon` closest to `px` pixels: the smallest one at least that big (a
// reduction stays sharp), else the biggest.
std::string icon_file(const std::string& icon, int px) {
    auto key = std::make_pair(icon, px);
    auto& found = found_files();
    if (auto it = found.find(key); it != found.end()) return it->second;
    std::string best;
    int best_size = 0;
    for (const std::string& dir : theme_dirs()) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
            int w = 0, h = 0;
            char x = 0;
            std::string name = entry.path().filename().string();
            if (std::sscanf(name.c_str(), "%dx%d%c", &w, &h, &x) != 2 || w != h || w <= 0) continue;
            bool better = best.empty() || (w >= px && (best_size < px || w < best_size)) ||
                          (w < px && best_size < px && w > best_size);
            if (!better) continue;
            std::string f = file_in(entry.path(), icon);
            if (f.empty() || !readable_png(f)) continue;
            best = f;
            best_size = w;
        }
        if (!best.empty()) break;  // the first folder holding the icon wins, as themes layer
    }
    found[key] = best;
    return best;
}

// Loaded pictures by (icon, pixel size, colour): the photo's name.
std::map<std::tuple<std::string, int, std::string>, std::string>& photos() {
    static std::map<std::tuple<std::string, int, std::string>, std::string> p;
    return p;
}

// The picture at `px` x `px`, its alpha as the mask of `color`; false when it cannot be read.
bool fill_mask(const std::string& file, int px, const Rgb& color,
               std::vector<unsigned char>& rgba) {
    cairo_surface_t* src = cairo_image_surface_create_from_png(file.c_str());
    if (cairo_surface_status(src) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(src);
        return false;
    }
    int sw = cairo_image_surface_get_width(src), sh = cairo_image_surface_get_height(src);
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, px, px);
    cairo_t* cr = cairo_create(out);
    cairo_scale(cr, static_cast<double>(px) / sw, static_cast<double>(px) / sh);
    cairo_set_source_surface(cr, src, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(src);
    cairo_surface_flush(out);
    const unsigned char* data = cairo_image_surface_get_data(out);
    int stride = cairo_image_surface_get_stride(out);
    auto channel = [](double c) { return static_cast<unsigned char>(std::lround(c * 255)); };
    rgba.assign(static_cast<size_t>(px) * px * 4, 0);
    for (int y = 0; y < px; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < px; ++x) {
            unsigned char* o = &rgba[(static_cast<size_t>(y) * px + x) * 4];
            o[0] = channel(color.r);
            o[1] = channel(color.g);
            o[2] = channel(color.b);
            o[3] = static_cast<unsigned char>(row[x] >> 24);
        }
    }
    cairo_surface_destroy(out);
    return true;
}

// The length of the known symbol (with a following emoji selector) at `text`'s start, and its
// icon; 0 when none starts it.
std::pair<size_t, const std::string*> symbol_at_start(const std::string& text) {
    for (const auto& [symbol, icon] : table()) {
        if (symbol.empty() || text.compare(0, symbol.size(), symbol) != 0) continue;
        size_t n = symbol.size();
        if (text.compare(n, 3, kEmojiSelector) == 0) n += 3;
        return {n, &icon};
    }
    return {0, nullptr};
}

// The same at the end: the symbol's first byte, or npos.
std::pair<size_t, const std::string*> symbol_at_end(const std::string& text) {
    std::string t = text;
    if (t.size() >= 3 && t.compare(t.size() - 3, 3, kEmojiSelector) == 0) t.resize(t.size() - 3);
    for (const auto& [symbol, icon] : table()) {
        if (symbol.empty() || t.size() < symbol.size() ||
            t.compare(t.size() - symbol.size(), symbol.size(), symbol) != 0)
            continue;
        return {t.size() - symbol.size(), &icon};
    }
    return {std::string::npos, nullptr};
}

}  // namespace

void set_symbol_icons(std::vector<std::pair<std::string, std::string>> symbol_to_icon) {
    table() = std::move(symbol_to_icon);
}

void set_icon_theme_dirs(std::vector<std::string> dirs) {
    theme_dirs() = std::move(dirs);
    found_files().clear();
}

namespace detail {

int symbol_icon_pixels() { return std::max(1, scaled(kSymbolIconSize)); }

SymbolSplit split_symbol(const std::string& text) {
    SymbolSplit split;
    split.text = text;
    if (table().empty() || text.empty()) return split;
    const int px = symbol_icon_pixels();
    if (auto [n, icon] = symbol_at_start(text); icon) {
        // Alone, or before a space: a symbol glued to a word is part of running text.
        if (n == text.size() || text[n] == ' ') {
            if (icon_file(*icon, px).empty()) return split;
            split.icon = *icon;
            split.text = text.substr(std::min(text.size(), n + 1));
            return split;
        }
    }
    if (auto [at, icon] = symbol_at_end(text); icon && at > 0 && text[at - 1] == ' ') {
        if (icon_file(*icon, px).empty()) return split;
        split.icon = *icon;
        split.text = text.substr(0, at - 1);
        split.trailing = true;
    }
    return split;
}

std::string symbol_photo(const std::string& icon, const std::string& color) {
    const int px = symbol_icon_pixels();
    auto key = std::make_tuple(icon, px, color);
    auto& cache = photos();
    if (auto it = cache.find(key); it != cache.end()) {
        // A photo lives in its interpreter: after a new one it is made again.
        if (it->second.empty() || Tk_FindPhoto(Tk::current().interp(), it->second.c_str()))
            return it->second;
    }
    std::string file = icon_file(icon, px);
    std::vector<unsigned char> rgba;
    std::string photo;
    if (!file.empty() && fill_mask(file, px, parse_color(color), rgba)) {
        photo = unique_name("kitsym");
        Tk::current().call({"image", "create", "photo", photo});
        put_rgba(photo, px, px, rgba.data());
    }
    cache[key] = photo;
    return photo;
}

}  // namespace detail

}  // namespace kit
