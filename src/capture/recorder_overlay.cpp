// Frame overlays: the cursor arrow, the click badge and the key caption, drawn with Cairo.
//
// Cairo draws 4-byte pixels and the frame has 3, so each overlay is drawn into a small ARGB32
// patch cut from the frame (opaque, so the colours stay exact) and copied back: a few thousand
// pixels per frame instead of converting the whole frame twice.
#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "capture/recorder.h"
#include "capture/recorder_internal.h"
#include "kit/rounded_path.h"
#include "platform/x11_input.h"

namespace {

// How long a click badge stays after the last frame that saw a button held.
constexpr double kClickBadgeSeconds = 0.35;
// The caption's TrueType font and size.
constexpr const char* kCaptionFontFile = "arial.ttf";
constexpr const char* kCaptionFontFamily = "Arial";
constexpr double kCaptionFontSize = 22;
// The small built-in font of the badge, also the caption's fallback.
constexpr const char* kDefaultFontFamily = "DejaVu Sans";
constexpr double kDefaultFontSize = 11;

struct Rgb {
    int r, g, b;
};

void set_rgb(cairo_t* cr, Rgb c) {
    cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
}

// Draws into the part `roi` of a BGR frame; `draw` gets a context in frame coordinates.
template <typename Draw>
void draw_patch(cv::Mat& frame, cv::Rect roi, Draw&& draw) {
    roi &= cv::Rect(0, 0, frame.cols, frame.rows);
    if (roi.empty()) return;
    cv::Mat patch;
    cv::cvtColor(frame(roi), patch, cv::COLOR_BGR2BGRA);  // alpha 255: opaque
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        patch.data, CAIRO_FORMAT_ARGB32, patch.cols, patch.rows, static_cast<int>(patch.step));
    cairo_t* cr = cairo_create(surface);
    cairo_translate(cr, -roi.x, -roi.y);
    draw(cr);
    const cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error(std::string("cairo: ") + cairo_status_to_string(status));
    cv::Mat target = frame(roi);
    cv::cvtColor(patch, target, cv::COLOR_BGRA2BGR);
}

// A filled rounded rectangle covering the pixels from (x0, y0) to (x1, y1), both included, with
// an outline of `width` pixels lying inside it.
void rounded_rectangle(cairo_t* cr, int x0, int y0, int x1, int y1, double radius, Rgb fill,
                       Rgb outline, int width) {
    const double left = x0, top = y0, right = x1 + 1, bottom = y1 + 1;
    kit::rounded_rect_path(cr, left, top, right - left, bottom - top, radius);
    set_rgb(cr, fill);
    cairo_fill(cr);
    const double h = width / 2.0;
    kit::rounded_rect_path(cr, left + h, top + h, right - left - width, bottom - top - width,
                           radius - h);
    cairo_set_line_width(cr, width);
    set_rgb(cr, outline);
    cairo_stroke(cr);
}

// A filled triangle through the centres of three pixels.
void triangle(cairo_t* cr, const int (&p)[6], Rgb colour) {
    cairo_move_to(cr, p[0] + 0.5, p[1] + 0.5);
    cairo_line_to(cr, p[2] + 0.5, p[3] + 0.5);
    cairo_line_to(cr, p[4] + 0.5, p[5] + 0.5);
    cairo_close_path(cr);
    set_rgb(cr, colour);
    cairo_fill(cr);
}

cairo_font_face_t* default_face() {
    return cairo_toy_font_face_create(kDefaultFontFamily, CAIRO_FONT_SLANT_NORMAL,
                                      CAIRO_FONT_WEIGHT_NORMAL);
}

// Loaded caption faces by file, kept for the life of the process: a recording resolves its font
// once, and the next recording with the same file needs no second FreeType face.
class CaptionFaces {
  public:
    // A new reference to the face of `path`, or nullptr when the file does not load.
    cairo_font_face_t* face(const std::string& path) {
        if (path.empty()) return nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto it = faces_.find(path); it != faces_.end())
            return it->second ? cairo_font_face_reference(it->second) : nullptr;
        cairo_font_face_t*& slot = faces_[path];
        if (!library_ && FT_Init_FreeType(&library_) != 0) {
            library_ = nullptr;
            return nullptr;
        }
        FT_Face ft = nullptr;
        if (FT_New_Face(library_, path.c_str(), 0, &ft) != 0) return nullptr;
        cairo_font_face_t* face = cairo_ft_font_face_create_for_ft_face(ft, 0);
        static const cairo_user_data_key_t key{};
        if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS ||
            cairo_font_face_set_user_data(face, &key, ft, [](void* f) {
                FT_Done_Face(static_cast<FT_Face>(f));
            }) != CAIRO_STATUS_SUCCESS) {
            cairo_font_face_destroy(face);
            FT_Done_Face(ft);
            return nullptr;
        }
        slot = face;
        return cairo_font_face_reference(face);
    }

  private:
    std::mutex mutex_;
    FT_Library library_ = nullptr;
    std::map<std::string, cairo_font_face_t*> faces_;  // nullptr: the file did not load
};

CaptionFaces& caption_faces() {
    static CaptionFaces* faces = new CaptionFaces;  // lives as long as the process
    return *faces;
}

std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A font file of that name (any letter case) in the system's and the user's font folders, as
// fontconfig knows them.
std::string installed_font_file(const std::string& file_name) {
    std::string found;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
    FcFontSet* fonts = pattern && objects ? FcFontList(nullptr, pattern, objects) : nullptr;
    const std::string wanted = lower_ascii(file_name);
    for (int i = 0; fonts && i < fonts->nfont && found.empty(); ++i) {
        FcChar8* path = nullptr;
        if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &path) != FcResultMatch || !path)
            continue;
        const std::filesystem::path file(reinterpret_cast<const char*>(path));
        if (file.is_absolute() && lower_ascii(file.filename().string()) == wanted)
            found = file.string();
    }
    if (fonts) FcFontSetDestroy(fonts);
    if (objects) FcObjectSetDestroy(objects);
    if (pattern) FcPatternDestroy(pattern);
    return found;
}

// fontconfig's best match for a family (for "Arial", Liberation Sans, its metric twin).
std::string matched_font_file(const char* family) {
    std::string file;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family));
    if (!pattern) return file;
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
        FcChar8* path = nullptr;
        if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path &&
            path[0] == '/')
            file = reinterpret_cast<const char*>(path);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return file;
}

struct ClickStyle {
    const char* text;
    Rgb fill;
    Rgb text_colour;
    int pad;
};

ClickStyle click_style(const std::string& type) {
    if (type == "R") return {"R", {0x34, 0x98, 0xdb}, {0xff, 0xff, 0xff}, 6};
    if (type == "Wh") return {"Wh", {0xf1, 0xc4, 0x0f}, {0x00, 0x00, 0x00}, 4};
    return {"L", {0x2e, 0xcc, 0x71}, {0xff, 0xff, 0xff}, 6};
}

int floor_div2(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

}  // namespace

std::string ScreenRecorder::_caption_font_file() {
    // Resolved once per recording (start forgets it), never per frame, and never from the
    // working directory: FreeType would parse whatever file someone left there under that name.
    if (!_caption_font) {
        std::string file = installed_font_file(kCaptionFontFile);
        if (file.empty()) file = matched_font_file(kCaptionFontFamily);
        _caption_font = file;
    }
    return *_caption_font;
}

std::pair<int, int> ScreenRecorder::_get_cursor_info() {
    int x = 0, y = 0;
    platform::get_cursor_pos(x, y);  // on failure the position reads as the origin
    return {x, y};
}

cv::Mat ScreenRecorder::_draw_cursor_and_clicks(cv::Mat screenshot, const CaptureArea& area) {
    const auto [x, y] = _get_cursor_info();
    const int rel_x = x - area.left;
    const int rel_y = y - area.top;

    if (rel_x >= 0 && rel_x <= area.width && rel_y >= 0 && rel_y <= area.height) {
        const double now = recorder::wall_seconds();
        const bool left = platform::get_async_key_state(platform::VK_LBUTTON) & 0x8000;
        const bool right = platform::get_async_key_state(platform::VK_RBUTTON) & 0x8000;
        const bool middle = platform::get_async_key_state(platform::VK_MBUTTON) & 0x8000;
        if (left)
            last_click_type = "L";
        else if (right)
            last_click_type = "R";
        else if (middle)
            last_click_type = "Wh";
        if (left || right || middle) click_display_until = now + kClickBadgeSeconds;

        const bool badge = now < click_display_until && last_click_type.has_value();
        // Arrow and badge together span about 45 x 35 pixels right of and around the tip.
        const cv::Rect roi(rel_x - 4, rel_y - 22, 70, 42);
        draw_patch(screenshot, roi, [&](cairo_t* cr) {
            if (badge) {
                const ClickStyle s = click_style(*last_click_type);
                const int bx = rel_x + 20, by = rel_y - 15;
                rounded_rectangle(cr, bx - s.pad, by - 2, bx + 14 + s.pad, by + 16, 4, s.fill,
                                  {0, 0, 0}, 1);
                cairo_font_face_t* face = default_face();
                cairo_set_font_face(cr, face);
                cairo_font_face_destroy(face);
                cairo_set_font_size(cr, kDefaultFontSize);
                cairo_font_extents_t fe;
                cairo_font_extents(cr, &fe);
                cairo_move_to(cr, bx, by - 1 + fe.ascent);
                set_rgb(cr, s.text_colour);
                cairo_show_text(cr, s.text);
            }
            const int outline[6] = {rel_x - 1,  rel_y - 1, rel_x + 13,
                                    rel_y + 13, rel_x + 4, rel_y + 15};
            const int body[6] = {rel_x, rel_y, rel_x + 11, rel_y + 11, rel_x + 4, rel_y + 13};
            triangle(cr, outline, {0, 0, 0});
            triangle(cr, body, {255, 255, 255});
        });
    }

    _draw_pressed_keys(screenshot, area);
    return screenshot;
}

void ScreenRecorder::_draw_pressed_keys(cv::Mat& frame, const CaptureArea& area) {
    _prune_released_keys();

    std::string label;
    double until = 0.0;
    {
        std::lock_guard<std::mutex> lock(_key_lock);
        label = _keycast_label;
        until = _keycast_until;
    }
    if (label.empty() || recorder::wall_seconds() > until) return;

    std::unique_ptr<cairo_font_face_t, decltype(&cairo_font_face_destroy)> held(
        caption_faces().face(_caption_font_file()), &cairo_font_face_destroy);
    const double size = held ? kCaptionFontSize : kDefaultFontSize;
    if (!held) held.reset(default_face());
    cairo_font_face_t* face = held.get();

    // The text's ink box, measured from its drawing origin.
    int l, t, r, b;
    {
        cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
        cairo_t* cr = cairo_create(scratch);
        cairo_set_font_face(cr, face);
        cairo_set_font_size(cr, size);
        cairo_text_extents_t te;
        cairo_text_extents(cr, label.c_str(), &te);
        cairo_destroy(cr);
        cairo_surface_destroy(scratch);
        l = static_cast<int>(std::floor(te.x_bearing));
        t = static_cast<int>(std::floor(te.y_bearing));
        r = static_cast<int>(std::ceil(te.x_bearing + te.width));
        b = static_cast<int>(std::ceil(te.y_bearing + te.height));
    }
    const int tw = r - l, th = b - t;
    const int bw = tw + 32, bh = th + 16;
    const int bx = floor_div2(area.width - bw);
    const int by = area.height - bh - 40;

    draw_patch(frame, cv::Rect(bx - 1, by - 1, bw + 3, bh + 3), [&](cairo_t* cr) {
        rounded_rectangle(cr, bx, by, bx + bw, by + bh, 10, {20, 20, 20}, {255, 255, 255}, 2);
        cairo_set_font_face(cr, face);
        cairo_set_font_size(cr, size);
        set_rgb(cr, {255, 255, 255});
        cairo_move_to(cr, bx + 16 - l, by + 8 - t);
        cairo_show_text(cr, label.c_str());
    });
}
