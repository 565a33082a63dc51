// The editor window: construction, layout, the frame list and the preview.
#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "editor/editor.h"
#include "settings/lang.h"

namespace fs = std::filesystem;

namespace {

// The preview box never measures less than this, so a label that is not laid out yet still
// gets a useful thumbnail.
constexpr int kMinBoxWidth = 510;
constexpr int kMinBoxHeight = 260;
// Pixels kept free on each side of the preview picture.
constexpr int kPreviewRoom = 1;
// The window's size in kit units.
constexpr int kWidth = 680;
constexpr int kHeight = 610;
// Pixels of the screen's height left free for panels when the window must shrink to fit.
constexpr int kScreenMargin = 80;
// Dark backgrounds of the preview and its strip, the same in both appearances.
constexpr const char* kPreviewBg = "#2b2b2b";

std::vector<FrameEditorWindow*>& registry() {
    static std::vector<FrameEditorWindow*> editors;
    return editors;
}

void tk_dialog(FrameEditorWindow& editor, FrameEditorWindow::Dialog kind, const std::string& title,
               const std::string& message) {
    const char* icon = kind == FrameEditorWindow::Dialog::error ? "error" : "info";
    kit::Args words = {"tk_messageBox", "-icon", icon, "-title", title, "-message", message};
    if (editor.exists()) {
        words.push_back("-parent");
        words.push_back(editor.path());
    }
    kit::Tk::current().call(words);
}

kit::ButtonOptions colored(const std::string& text, std::optional<double> width, const char* fg,
                           const char* hover) {
    kit::ButtonOptions o;
    o.text = text;
    if (width) o.width = *width;
    o.fg_color = kit::Color(fg);
    o.hover_color = kit::Color(hover);
    return o;
}

}  // namespace

FrameEditorWindow::DialogFn FrameEditorWindow::dialog = tk_dialog;

FrameEditorWindow& FrameEditorWindow::open(kit::Window& parent, CompileCallback callback,
                                           const std::string& cache_dir) {
    // Owned by its window: on_destroyed hands it to the toolkit's deferred delete.
    return *new FrameEditorWindow(parent, std::move(callback), cache_dir);
}

std::vector<FrameEditorWindow*> FrameEditorWindow::open_editors() { return registry(); }

void FrameEditorWindow::close_all() {
    for (FrameEditorWindow* e : open_editors()) e->destroy();
}

FrameEditorWindow::FrameEditorWindow(kit::Window& parent, CompileCallback callback,
                                     std::string cache_dir)
    : kit::Toplevel(parent), cache_dir_(std::move(cache_dir)) {
    registry().push_back(this);
    try {
        title(lang::tr("ed_title"));
        geometry(std::to_string(kWidth) + "x" + std::to_string(kHeight));
        try {
            iconbitmap(config::resource_path("icon.ico"));
        } catch (const std::exception&) {
            // The window keeps the application's icon.
        }
        attributes_topmost(true);
        resizable(true, true);
        grid_rowconfigure(0, 1);
        grid_rowconfigure(1, 0);
        grid_columnconfigure(0, 1);

        screenshot_panel = std::make_unique<kit::Frame>(*this);
        screenshot_panel->grid({.row = 0, .column = 0, .sticky = "nsew", .padx = 10, .pady = 10});
        screenshot_panel->grid_columnconfigure(0, 1);
        screenshot_panel->grid_rowconfigure(0, 1);

        bottom_buttons_frame =
            std::make_unique<kit::Frame>(*this, kit::FrameOptions{.fg_color = "transparent"});
        bottom_buttons_frame->grid(
            {.row = 1, .column = 0, .sticky = "ew", .padx = 10, .pady = kit::Pad(0, 10)});
        bottom_buttons_frame->grid_columnconfigure(0, 1);
        bottom_buttons_frame->grid_columnconfigure(1, 0);
        buttons_container = std::make_unique<kit::Frame>(
            *bottom_buttons_frame, kit::FrameOptions{.fg_color = "transparent"});
        buttons_container->grid({.row = 0, .column = 1, .sticky = "e"});

        auto cut = colored(lang::tr("btn_cut"), std::nullopt, "#e74c3c", "#c0392b");
        cut.command = [this] { _apply_trim(); };
        btn_cut = std::make_unique<kit::Button>(*buttons_container, cut);
        btn_cut->pack({.side = "left", .padx = 5});
        auto build = colored("💾 " + lang::tr("btn_build"), std::nullopt, "#2ecc71", "#27ae60");
        build.command = [this] { _build_video(); };
        btn_build = std::make_unique<kit::Button>(*buttons_container, build);
        btn_build->pack({.side = "left", .padx = 5});
        _build_tip = std::make_unique<editor::ToolTip>(*btn_build, lang::tr("tip_build"));
        auto close = colored(lang::tr("btn_close"), std::nullopt, "#7f8c8d", "#95a5a6");
        close.command = [this] { destroy(); };
        btn_save = std::make_unique<kit::Button>(*buttons_container, close);
        btn_save->pack({.side = "left", .padx = 5});

        on_compile_callback = std::move(callback);
        _decoder = std::make_unique<editor::PreviewDecoder>(
            [this](editor::Thumbnail t) { _on_thumbnail(std::move(t)); });

        _list_frames();
        cut_intervals.clear();
        current_start.reset();

        setup_ui();
        preview_label->bind("<Configure>", [this](const kit::Event& e) {
            if (e.widget == preview_label->canvas()) _on_preview_resized();
        });
        try {
            _update_editor_preview(0);
        } catch (const std::exception& e) {
            // A first preview that fails must not keep the user from cutting the frame out.
            tk().report_background_error(e.what());
        }
        // Longer texts (Russian) make the auto-trim row wider than the usual width: the window
        // grows to show it whole instead of cutting off the trim button.
        update_idletasks();
        int width = std::max(std::stoi(call({"winfo", "reqwidth", path()})), kit::scaled(kWidth));
        int height = kit::scaled(kHeight);
        // On a screen too small for the scaled size the window keeps to the screen, less room
        // for panels; the preview, the only row that stretches, gives up the height and its
        // picture follows the smaller box, so every row and button stays in reach.
        const int room_w = winfo_screenwidth(), room_h = winfo_screenheight() - kScreenMargin;
        if (width > room_w || height > room_h) {
            width = std::min(width, room_w);
            height = std::min(height, room_h);
            call({"wm", "geometry", path(),
                  std::to_string(width) + "x" + std::to_string(height) + "+" +
                      std::to_string(std::max((room_w - width) / 2, 0)) + "+" +
                      std::to_string(std::max((winfo_screenheight() - height) / 2, 0))});
        } else if (width > kit::scaled(kWidth)) {
            call({"wm", "geometry", path(), std::to_string(width) + "x" + std::to_string(height)});
        }
    } catch (...) {
        registry().erase(std::remove(registry().begin(), registry().end(), this), registry().end());
        throw;
    }
}

FrameEditorWindow::~FrameEditorWindow() {
    registry().erase(std::remove(registry().begin(), registry().end(), this), registry().end());
    _decoder.reset();
}

void FrameEditorWindow::on_destroyed() {
    auto& r = registry();
    if (std::find(r.begin(), r.end(), this) == r.end()) return;
    r.erase(std::remove(r.begin(), r.end(), this), r.end());
    _decoder.reset();
    // Never inside the callback that closed the window (Close, Build, the close box).
    if (dialogs_open_ > 0)
        free_after_dialog_ = true;
    else
        tk().defer_delete([this] { delete this; });
}

void FrameEditorWindow::setup_ui() {
    kit::Frame& panel = *screenshot_panel;

    preview_label = std::make_unique<kit::Label>(
        panel, kit::LabelOptions{.text = "", .fg_color = kit::Color(kPreviewBg)});
    preview_label->grid(
        {.row = 0, .column = 0, .sticky = "nsew", .padx = 15, .pady = kit::Pad(10, 5)});

    lbl_info = std::make_unique<kit::Label>(
        panel, kit::LabelOptions{.text = "", .font = kit::Font(12, true)});
    lbl_info->grid({.row = 1, .column = 0, .sticky = "ew", .pady = 2});

    timeline_canvas = panel.path() + ".timeline";
    call({"canvas", timeline_canvas, "-height", "16", "-bg", kPreviewBg, "-highlightthickness",
          "0"});
    call({"grid", timeline_canvas, "-row", "2", "-column", "0", "-sticky", "ew", "-padx",
          std::to_string(kit::scaled(20)), "-pady",
          call({"list", std::to_string(kit::scaled(5)), "0"})});
    std::string redraw = own_command([this](const kit::Args&) {
        _redraw_timeline();
        return std::string();
    });
    call({"bind", timeline_canvas, "<Configure>", redraw});

    tk_slider = panel.path() + ".slider";
    std::string on_move = own_command([this](const kit::Args& a) {
        _on_slider_move(a.empty() ? std::string("0") : a[0]);
        return std::string();
    });
    call({"scale",
          tk_slider,
          "-from",
          "0",
          "-to",
          std::to_string(total_frames - 1),
          "-orient",
          "horizontal",
          "-showvalue",
          "0",
          "-bg",
          "#1f1f1f",
          "-fg",
          "#ffffff",
          "-highlightthickness",
          "0",
          "-troughcolor",
          kPreviewBg,
          "-activebackground",
          "#3a3a3a",
          "-command",
          on_move});
    call({"grid", tk_slider, "-row", "3", "-column", "0", "-sticky", "ew", "-padx",
          std::to_string(kit::scaled(15)), "-pady",
          call({"list", "0", std::to_string(kit::scaled(10))})});
    // The arrow keys move the slider once it has the focus; a click gives it the focus.
    call({"bind", tk_slider, "<ButtonPress>", "+focus %W"});
    call({"focus", tk_slider});

    trim_frame = std::make_unique<kit::Frame>(panel, kit::FrameOptions{.fg_color = "transparent"});
    trim_frame->grid({.row = 4, .column = 0, .pady = 10});
    auto start = colored(lang::tr("btn_mark_start"), 120, "#2ecc71", "#27ae60");
    start.command = [this] { _set_trim_start(); };
    btn_set_start = std::make_unique<kit::Button>(*trim_frame, start);
    btn_set_start->pack({.side = "left", .padx = 5});
    auto end = colored(lang::tr("btn_mark_end"), 120, "#e67e22", "#d35400");
    end.command = [this] { _set_trim_end(); };
    end.state = kit::State::Disabled;
    btn_set_end = std::make_unique<kit::Button>(*trim_frame, end);
    btn_set_end->pack({.side = "left", .padx = 5});
    auto reset = colored(lang::tr("btn_reset"), 110, "#7f8c8d", "#95a5a6");
    reset.command = [this] { _reset_cuts(); };
    btn_reset = std::make_unique<kit::Button>(*trim_frame, reset);
    btn_reset->pack({.side = "left", .padx = 5});

    autotrim_frame =
        std::make_unique<kit::Frame>(panel, kit::FrameOptions{.fg_color = "transparent"});
    autotrim_frame->grid({.row = 5, .column = 0, .pady = kit::Pad(0, 10)});
    auto label = std::make_unique<kit::Label>(
        *autotrim_frame,
        kit::LabelOptions{.text = lang::tr("autotrim_label"), .font = kit::Font(12)});
    label->pack({.side = "left", .padx = kit::Pad(0, 5)});
    _row_labels.push_back(std::move(label));
    entry_target_time = std::make_unique<kit::Entry>(
        *autotrim_frame,
        kit::EntryOptions{.width = 76, .height = 26, .placeholder_text = std::string("03:00")});
    entry_target_time->pack({.side = "left", .padx = kit::Pad(0, 8)});
    auto hint = std::make_unique<kit::Label>(*autotrim_frame,
                                             kit::LabelOptions{.text = lang::tr("time_hint"),
                                                               .text_color = kit::Color("#7f8c8d"),
                                                               .font = kit::Font(11)});
    hint->pack({.side = "left", .padx = kit::Pad(0, 10)});
    _row_labels.push_back(std::move(hint));

    trim_mode_var = "end";
    mode_labels = {{"start", lang::tr("mode_start")},
                   {"end", lang::tr("mode_end")},
                   {"both", lang::tr("mode_both")}};
    std::vector<std::string> shown;
    for (const auto& [code, text] : mode_labels) shown.push_back(text);
    mode_seg = std::make_unique<kit::SegmentedButton>(
        *autotrim_frame, kit::SegmentedButtonOptions{
                             .values = shown,
                             .width = 260,
                             .command = [this](const std::string& v) { _on_mode_changed(v); }});
    mode_seg->set(mode_labels[1].second);
    mode_seg->pack({.side = "left", .padx = kit::Pad(0, 8)});
    auto trim = colored(lang::tr("btn_autotrim"), 100, "#9b59b6", "#8e44ad");
    trim.command = [this] { _apply_auto_trim(); };
    btn_autotrim = std::make_unique<kit::Button>(*autotrim_frame, trim);
    btn_autotrim->pack({.side = "left", .padx = 5});
}

int FrameEditorWindow::slider_value() const {
    return static_cast<int>(std::lround(std::stod(call({tk_slider, "get"}))));
}

void FrameEditorWindow::set_slider(int upper, int value) {
    call({tk_slider, "configure", "-to", std::to_string(upper)});
    call({tk_slider, "set", std::to_string(value)});
}

void FrameEditorWindow::_on_slider_move(const std::string& value) {
    _request_preview(static_cast<int>(std::lround(std::stod(value))));
}

int FrameEditorWindow::_clamp_index(int idx) const {
    return std::min(idx, static_cast<int>(editor_frames.size()) - 1);
}

void FrameEditorWindow::_request_preview(int idx) {
    if (!exists() || !_decoder) return;
    idx = _clamp_index(idx);
    if (idx < 0) return;
    pending_preview_ = idx;
    last_box_ = _preview_box();
    _decoder->request(++preview_ticket_, (fs::path(cache_dir_) / editor_frames[idx]).string(),
                      last_box_.first, last_box_.second);
    _show_status(idx);
}

void FrameEditorWindow::_on_thumbnail(editor::Thumbnail t) {
    if (!exists() || t.ticket != preview_ticket_) return;
    if (!t.error.empty()) {
        _show_unreadable(pending_preview_);
        return;
    }
    if (t.ok()) {
        _show_thumbnail(t, pending_preview_);
        // Readable again (replaced meanwhile): the note goes.
        if (_clamp_index(pending_preview_) >= 0 &&
            editor_frames[pending_preview_] == unreadable_frame_) {
            unreadable_frame_.clear();
            _show_status(pending_preview_);
        }
    }
}

void FrameEditorWindow::_show_unreadable(int idx) {
    if (idx < 0 || idx >= static_cast<int>(editor_frames.size())) return;
    // Never the previous frame under this one's number.
    preview_image.reset();
    preview_label->configure({.image = std::shared_ptr<kit::Image>()});
    shown_frame_ = -1;
    unreadable_frame_ = editor_frames[idx];
    _show_status(idx);
}

void FrameEditorWindow::_on_preview_resized() {
    // Only a new box needs a new thumbnail; a thumbnail that changes the label's request does
    // not start another round.
    if (_preview_box() == last_box_) return;
    _request_preview(slider_value());
}

std::pair<int, int> FrameEditorWindow::_preview_box() const {
    // A pixel of room either side: the label centres its picture with Tk's rounding, which puts
    // a picture as wide as the label one pixel right and cuts off its last column.
    return {std::max(preview_label->winfo_width() - 2 * kPreviewRoom, kMinBoxWidth),
            std::max(preview_label->winfo_height() - 2 * kPreviewRoom, kMinBoxHeight)};
}

void FrameEditorWindow::_show_thumbnail(const editor::Thumbnail& t, int idx) {
    kit::Pixels px;
    px.width = t.width;
    px.height = t.height;
    px.rgba = t.rgba;
    // Sized in pixels: the kit would enlarge an image given in its units on a scaled screen.
    double s = kit::scaling();
    kit::Pixels dark = px;
    preview_image =
        kit::Image::from_pixels(std::move(px), std::move(dark), t.width / s, t.height / s);
    preview_label->configure({.image = preview_image});
    shown_frame_ = idx;
}

void FrameEditorWindow::_show_status(int idx) {
    std::string status = lang::tr("st_frame", {{"idx", static_cast<long long>(idx) + 1},
                                               {"total", static_cast<long long>(total_frames)}});
    if (!unreadable_frame_.empty() && idx < static_cast<int>(editor_frames.size()) &&
        editor_frames[idx] == unreadable_frame_)
        status += lang::tr("st_unreadable");
    if (current_start)
        status += lang::tr("st_selection", {{"start", static_cast<long long>(*current_start)}});
    status += lang::tr("st_cut_count", {{"n", static_cast<long long>(cut_intervals.size())}});
    lbl_info->configure({.text = status});
    _redraw_timeline();
}

void FrameEditorWindow::_show_empty() {
    ++preview_ticket_;  // an answer still on its way is of a frame that has gone
    preview_image.reset();
    preview_label->configure({.image = std::shared_ptr<kit::Image>()});
    shown_frame_ = -1;
    unreadable_frame_.clear();
    std::string status = lang::tr("st_frame", {{"idx", 0LL}, {"total", 0LL}});
    status += lang::tr("st_cut_count", {{"n", static_cast<long long>(cut_intervals.size())}});
    lbl_info->configure({.text = status});
    _redraw_timeline();
}

void FrameEditorWindow::_update_editor_preview(int idx) {
    if (!exists()) return;
    idx = _clamp_index(idx);
    // No frame left: nothing of a list read before may stay on show.
    if (idx < 0) {
        if (editor_frames.empty() && (preview_image || !lbl_info->text().empty())) _show_empty();
        return;
    }
    ++preview_ticket_;  // an answer still on its way is older than this
    pending_preview_ = idx;
    last_box_ = _preview_box();
    editor::Thumbnail t = editor::make_thumbnail(
        (fs::path(cache_dir_) / editor_frames[idx]).string(), last_box_.first, last_box_.second);
    if (!t.error.empty()) {
        _show_unreadable(idx);
        return;
    }
    if (t.ok()) {
        _show_thumbnail(t, idx);
        if (editor_frames[idx] == unreadable_frame_) unreadable_frame_.clear();
    }
    _show_status(idx);
}
