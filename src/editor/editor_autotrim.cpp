// The auto-trim to a target duration, the renumbering and the hand-off of the rebuild.
#include "editor/editor.h"
#include "settings/lang.h"

void FrameEditorWindow::_on_mode_changed(const std::string& value) {
    trim_mode_var = "end";
    for (const auto& [code, text] : mode_labels)
        if (text == value) trim_mode_var = code;
}

std::optional<double> FrameEditorWindow::_parse_time(const std::string& time_str) {
    return editor::parse_time(time_str);
}

int FrameEditorWindow::_reindex_frames() { return _cache().renumber().listed; }

void FrameEditorWindow::_apply_auto_trim() {
    std::optional<double> t = _parse_time(entry_target_time->get());
    if (!t || *t <= 0) {
        _show(Dialog::error, "err_title", lang::tr("msg_bad_time"));
        return;
    }
    std::optional<FrameCache::Guard> guard = _may_change_frames();
    if (!guard) return;
    FrameCache& cache = _cache();
    // The folder holds exactly these names, as _may_change_frames has just seen.
    const std::vector<std::string> names = editor_frames;
    std::size_t total = names.size();
    auto target = static_cast<std::size_t>(editor::target_frames(*t, config::FPS));
    if (total <= target) {
        _show(Dialog::info, "info_title",
              lang::tr("msg_shorter", {{"time", editor::format_duration(total, config::FPS)}}));
        return;
    }
    editor::TrimPlan plan = editor::plan_trim(total, target, trim_mode_var);
    FrameCache::DeleteResult removed = cache.delete_frames(names, editor::trim_doomed(plan, total));
    FrameCache::ReindexResult renumbered = cache.renumber();
    // Read again also after a failed rename, so the window shows what the folder holds.
    _reload_frames();
    frames_replaced_ = false;

    std::string mode_text;
    for (const auto& [code, text] : mode_labels)
        if (code == trim_mode_var) mode_text = text;
    if (removed.failed > 0 || !renumbered.ok()) {
        std::string message;
        if (removed.failed > 0)
            message =
                lang::tr("err_trim_failed", {{"n", static_cast<long long>(removed.deleted)},
                                             {"failed", static_cast<long long>(removed.failed)}});
        if (!renumbered.ok()) {
            if (!message.empty()) message += "\n";
            message += lang::tr("err_reindex_failed",
                                {{"name", renumbered.stopped_at},
                                 {"count", static_cast<long long>(renumbered.left_unnamed)}});
        }
        _show(Dialog::error, "err_title", message);
    } else {
        _show(Dialog::info, "success_title",
              lang::tr("msg_autotrim_done", {{"mode", mode_text},
                                             {"n", static_cast<long long>(removed.deleted)},
                                             {"time", editor::format_clock(*t)},
                                             {"sec", total_frames / config::FPS}}));
    }
    _redraw_timeline();
    _update_editor_preview(0);
}

void FrameEditorWindow::_build_video() {
    // Held through the rebuild, which runs on this thread: the video is made of the frames this
    // editor showed, and no other program empties or rewrites them meanwhile.
    std::optional<FrameCache::Guard> guard = _may_change_frames();
    if (!guard) return;
    // The cache was emptied under the editor: there is nothing of its recording to build.
    if (editor_frames.empty() && frames_replaced_) {
        _show(Dialog::info, "dlg_editor_title", lang::tr("dlg_no_frames"));
        return;
    }
    CompileCallback callback = on_compile_callback;
    destroy();
    if (callback) callback();
}
