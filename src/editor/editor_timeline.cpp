// The timeline strip, the START and END marks, their reset and the cut of the marked ranges.
#include "editor/editor.h"
#include "settings/lang.h"

namespace {

// Width used while the strip is not laid out yet.
constexpr double kUnlaidWidth = 500;
// Tk takes canvas coordinates as text, so the height is kept as a string.
constexpr const char* kStripHeight = "16";

// Fixed-point with six decimals, so a coordinate goes to Tk as a plain decimal text.
std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6f", v);
    return buf;
}

}  // namespace

void FrameEditorWindow::_redraw_timeline() {
    if (!exists()) return;
    const std::string& c = timeline_canvas;
    // Before layout Tk reports a width of 1, so the fallback width is used until the canvas has a
    // real size.
    double w = std::stod(call({"winfo", "width", c}));
    if (w <= 1) w = kUnlaidWidth;
    // Everything is deleted first, so each call repaints the strip from scratch.
    call({c, "delete", "all"});
    // With 0 or 1 frames there is nothing to spread, and the division below would have a zero
    // divisor.
    if (total_frames <= 1) return;
    // Frame 0 sits on the left edge and the last frame on the right. At 500 px and 101 frames dx
    // is 5, so frame 40 is drawn at 200.
    double dx = w / (total_frames - 1);
    auto x = [dx](int i) { return num(i * dx); };
    for (const auto& [a, b] : cut_intervals)
        call({c, "create", "rectangle", x(a), "0", x(b), kStripHeight, "-fill", "#e74c3c",
              "-outline", ""});
    int p = slider_value();
    if (current_start) {
        // The pending range is shaded only when the slider is at or right of START; the green
        // START line is drawn either way.
        if (p >= *current_start)
            call({c, "create", "rectangle", x(*current_start), "0", x(p), kStripHeight, "-fill",
                  "#f39c12", "-outline", ""});
        call({c, "create", "line", x(*current_start), "0", x(*current_start), kStripHeight, "-fill",
              "#2ecc71", "-width", "2"});
    }
    // The slider line is drawn last, so it lies over the ranges.
    call({c, "create", "line", x(p), "0", x(p), kStripHeight, "-fill", "#3498db", "-width", "2"});
}

void FrameEditorWindow::_set_marking_buttons() {
    bool pending = current_start.has_value();
    // START is enabled only with no pending start, and END only with one, matching what mark_end
    // accepts.
    btn_set_start->configure({.state = pending ? kit::State::Disabled : kit::State::Normal});
    btn_set_end->configure({.state = pending ? kit::State::Normal : kit::State::Disabled});
}

void FrameEditorWindow::_marks_changed(editor::MarkRefusal refusal, const char* refusal_key,
                                       int idx) {
    // A refused mark leaves the marks as they were, so only the box is shown.
    if (refusal != editor::MarkRefusal::none) {
        _show(Dialog::error, "err_title", lang::tr(refusal_key));
        return;
    }
    _set_marking_buttons();
    _redraw_timeline();
    _update_editor_preview(idx);
}

void FrameEditorWindow::_set_trim_start() {
    int p = slider_value();
    _marks_changed(editor::mark_start(cut_intervals, current_start, p), "msg_already_marked", p);
}

void FrameEditorWindow::_set_trim_end() {
    int p = slider_value();
    _marks_changed(editor::mark_end(cut_intervals, current_start, p), "msg_end_before_start", p);
}

void FrameEditorWindow::_reset_cuts() {
    cut_intervals.clear();
    current_start.reset();
    // Passes none, so the empty refusal key is never looked up.
    _marks_changed(editor::MarkRefusal::none, "", slider_value());
}

void FrameEditorWindow::_list_frames() {
    FrameCache& cache = _cache();
    // Read before the listing: a change while it lists shows as a newer generation or stamp.
    listed_generation_ = cache.generation();
    listed_stamp_ = cache.stamp();
    editor_frames = cache.list();
    // The int count that the timeline and slider use.
    total_frames = static_cast<int>(editor_frames.size());
}

bool FrameEditorWindow::_refused_while_busy_here() {
    FrameCache& cache = _cache();
    if (!cache.busy_here()) return false;
    _show(Dialog::error, "err_title",
          lang::tr(cache.recording_running() ? "err_editor_recording" : "err_editor_building"));
    return true;
}

std::optional<FrameCache::Guard> FrameEditorWindow::_may_change_frames() {
    FrameCache& cache = _cache();
    // Checks run in order: this program's own work, then another program's hold, then whether the
    // listed frames still match.
    if (_refused_while_busy_here()) return std::nullopt;
    // Held through the change: no other program starts recording into the cache meanwhile.
    FrameCache::Guard guard = cache.guard();
    if (!guard.ok()) {
        _show(Dialog::error, "err_title", lang::tr(cache.busy_text_key()));
        return std::nullopt;
    }
    // Another program's frames may carry the listed names; its changes renew the stamp.
    bool unchanged = cache.generation() == listed_generation_ && cache.stamp() == listed_stamp_;
    if (unchanged) {
        try {
            // Even with the same generation and stamp the names are compared. A listing that
            // throws counts as changed, and the reload below is tried.
            unchanged = cache.list() == editor_frames;
        } catch (const std::filesystem::filesystem_error&) {
            unchanged = false;
        }
    }
    // The held guard moves to the caller, who keeps it through its change.
    if (unchanged) return guard;
    // Lets _build_video tell a list emptied under the editor from one emptied by its own cut.
    frames_replaced_ = true;
    try {
        _reload_frames();
    } catch (const std::filesystem::filesystem_error&) {
        // The folder is gone: there is nothing left to show or to cut.
        editor_frames.clear();
        total_frames = 0;
        set_slider(0, 0);
    }
    // The strip and preview show the new list before the box opens; the caller gets no guard and
    // stops.
    _redraw_timeline();
    _update_editor_preview(0);
    _show(Dialog::info, "info_title", lang::tr("msg_frames_changed"));
    return std::nullopt;
}

void FrameEditorWindow::_reload_frames() {
    _list_frames();
    // The marks are frame indices of the old list, so they are dropped with it.
    cut_intervals.clear();
    current_start.reset();
    _set_marking_buttons();
    // The range's upper end never falls below 0, so an empty list gives a 0..0 slider.
    set_slider(std::max(total_frames - 1, 0), 0);
}

void FrameEditorWindow::_apply_trim() {
    if (cut_intervals.empty()) {
        _show(Dialog::info, "info_title", lang::tr("msg_no_fragments"));
        return;
    }
    std::optional<FrameCache::Guard> guard = _may_change_frames();
    if (!guard) return;
    auto doomed = editor::marked_positions(cut_intervals, editor_frames.size());
    FrameCache::DeleteResult r = _cache().delete_frames(editor_frames, doomed);
    // The list is read again even when some deletions failed, so the window shows what the folder
    // now holds.
    _reload_frames();
    // The list now follows this editor's own cut, so an earlier replacement no longer counts.
    frames_replaced_ = false;
    _redraw_timeline();
    _update_editor_preview(0);
    if (r.failed > 0)
        _show(Dialog::error, "err_title",
              lang::tr("err_cut_failed", {{"n", static_cast<long long>(r.deleted)},
                                          {"failed", static_cast<long long>(r.failed)}}));
    else
        _show(Dialog::info, "success_title",
              lang::tr("msg_trim_done", {{"n", static_cast<long long>(r.deleted)}}));
}

void FrameEditorWindow::_show(Dialog kind, const std::string& title_key,
                              const std::string& message) {
    if (!dialog || !exists()) return;
    // The count covers the nested event loop. On an exception it is taken back before rethrowing,
    // so it stays balanced.
    ++dialogs_open_;
    try {
        // The hold lasts only as long as the try block, released when the dialog returns or
        // throws.
        std::shared_ptr<void> modal = hold_modal ? hold_modal() : nullptr;
        dialog(*this, kind, lang::tr(title_key), message);
    } catch (...) {
        --dialogs_open_;
        throw;
    }
    // If the window was closed while dialogs were open, the last dialog to close frees the object.
    // The free is deferred through the toolkit, so it does not happen while this method still
    // runs.
    if (--dialogs_open_ == 0 && free_after_dialog_) tk().defer_delete([this] { delete this; });
}
