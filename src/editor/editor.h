#pragma once
// FrameEditorWindow: the frame editor over the frame cache, with its preview, slider, status
// line and timeline, the marking and cutting of frame ranges, and the auto-trim. One class split
// over editor_*.cpp by concern; the steps that need no window are in edit_rules, and the frame
// files are the frame cache's owner's (FrameCache).
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/frame_cache.h"
#include "editor/edit_rules.h"
#include "editor/preview_decoder.h"
#include "kit/hover_watch.h"
#include "kit/widgets.h"
#include "settings/config.h"

namespace editor {

// A hover tooltip for a control of the editor: an undecorated topmost window with the text,
// 15 pixels right of the control's left edge and 5 below it, shown from <Enter> to <Leave>.
class ToolTip {
  public:
    ToolTip(kit::Widget& widget, std::string text);
    ~ToolTip();
    ToolTip(const ToolTip&) = delete;
    ToolTip& operator=(const ToolTip&) = delete;

    void show_tip(const kit::Event* event = nullptr);
    void hide_tip(const kit::Event* event = nullptr);

    kit::Widget& widget;
    const std::string text;
    // The Tk path of the shown tip window, a child of the control.
    std::optional<std::string> tip_window;

  private:
    // Closes the tip once the pointer is off its control, whatever took it.
    kit::HoverWatch watch_;
};

}  // namespace editor

class FrameEditorWindow : public kit::Toplevel {
  public:
    using CompileCallback = std::function<void()>;

    // Builds and shows an editor over the frame files of `cache_dir`, with `parent` as its master
    // window. The editor owns itself and is freed after its window has gone, so the caller need
    // not keep it. Throws when the folder cannot be listed.
    static FrameEditorWindow& open(kit::Window& parent, CompileCallback on_compile_needed_callback,
                                   const std::string& cache_dir = config::TEMP_DIR);
    // The editors whose windows are open, oldest first.
    static std::vector<FrameEditorWindow*> open_editors();
    // Closes every open editor. A recording about to start reuses the frame names, so an editor
    // that listed the old ones would cut or rename the new recording's frames.
    static void close_all();

    // How the editor shows its dialogs; tests replace it. The default is the toolkit's modal
    // message box over the editor.
    enum class Dialog { error, info };
    using DialogFn = std::function<void(FrameEditorWindow& editor, Dialog kind,
                                        const std::string& title, const std::string& message)>;
    static DialogFn dialog;
    // Held around each of the editor's dialogs, for the window that opened it: while one is
    // open, that window pauses, resumes and opens nothing under it. Empty: nothing is held.
    std::function<std::shared_ptr<void>()> hold_modal;

    ~FrameEditorWindow() override;

    void setup_ui();
    void _update_editor_preview(int idx);
    void _on_slider_move(const std::string& value);

    // Timeline, marks and the cut.
    void _redraw_timeline();
    void _set_trim_start();
    void _set_trim_end();
    void _reset_cuts();
    void _apply_trim();

    // Auto-trim and the build hand-off.
    void _on_mode_changed(const std::string& value);
    static std::optional<double> _parse_time(const std::string& time_str);
    int _reindex_frames();
    void _apply_auto_trim();
    void _build_video();

    // The slider's position, and its range and position set at once.
    int slider_value() const;
    void set_slider(int upper, int value);
    // The frame index whose thumbnail the preview shows, -1 before the first and while the
    // preview is empty for a frame that cannot be read.
    int shown_frame() const { return shown_frame_; }
    const std::string& cache_dir() const { return cache_dir_; }

    std::unique_ptr<kit::Frame> screenshot_panel;
    std::unique_ptr<kit::Frame> bottom_buttons_frame;
    std::unique_ptr<kit::Frame> buttons_container;
    std::unique_ptr<kit::Button> btn_cut, btn_build, btn_save;
    CompileCallback on_compile_callback;
    std::vector<std::string> editor_frames;
    int total_frames = 0;
    editor::Intervals cut_intervals;
    std::optional<int> current_start;
    std::unique_ptr<kit::Label> preview_label;
    std::shared_ptr<kit::Image> preview_image;  // held while the label shows it
    std::unique_ptr<kit::Label> lbl_info;
    std::string timeline_canvas;  // Tk canvas path
    std::string tk_slider;        // Tk scale path
    std::unique_ptr<kit::Frame> trim_frame;
    std::unique_ptr<kit::Button> btn_set_start, btn_set_end, btn_reset;
    std::unique_ptr<kit::Frame> autotrim_frame;
    std::unique_ptr<kit::Entry> entry_target_time;
    std::string trim_mode_var = "end";
    std::vector<std::pair<std::string, std::string>> mode_labels;  // code -> shown text
    std::unique_ptr<kit::SegmentedButton> mode_seg;
    std::unique_ptr<kit::Button> btn_autotrim;

  private:
    FrameEditorWindow(kit::Window& parent, CompileCallback on_compile_needed_callback,
                      std::string cache_dir);
    void on_destroyed() override;
    FrameCache& _cache() const { return FrameCache::at(cache_dir_); }
    // Before a cut, a trim or a build: the guard to hold through it, or none when the frames may
    // not be used now. This program's own running recording or build, and another program's
    // hold on the cache, are refused with a box that says why. A cache whose stamp or names
    // differ from the listed ones (any program changed it since) is read again, with a box, and
    // nothing goes.
    std::optional<FrameCache::Guard> _may_change_frames();
    // True when this program writes the cache (a recording runs unpaused) or builds from it:
    // a box says which, and the cut, trim or build goes no further.
    bool _refused_while_busy_here();
    // Reads the list of the folder and notes the cache's generation and stamp it was read at.
    void _list_frames();
    // The list read again from the folder, every mark dropped, the slider back at 0.
    void _reload_frames();
    // An empty list: no picture, and the status line says so.
    void _show_empty();
    void _set_marking_buttons();
    // After a mark command: the refusal's dialog, or the buttons, strip and preview brought up
    // to date at frame `idx`.
    void _marks_changed(editor::MarkRefusal refusal, const char* refusal_key, int idx);
    void _show(Dialog kind, const std::string& title_key, const std::string& message);
    // Slider moves and resizes: the status line and the strip follow at once, the thumbnail
    // comes from the decoder thread, for the newest position only.
    void _request_preview(int idx);
    void _on_thumbnail(editor::Thumbnail thumbnail);
    void _on_preview_resized();
    // Clamps like the preview; -1 for an empty list.
    int _clamp_index(int idx) const;
    void _show_thumbnail(const editor::Thumbnail& thumbnail, int idx);
    void _show_status(int idx);
    // A frame that does not decode: the preview goes empty and the status line says why.
    void _show_unreadable(int idx);
    std::pair<int, int> _preview_box() const;

    std::string cache_dir_;
    // The cache's generation and stamp when editor_frames was read.
    std::uint64_t listed_generation_ = 0;
    std::string listed_stamp_;
    // The list was last read because the frames changed under the editor, not by its own cut or
    // trim: an empty one then holds nothing of the recording it was opened on.
    bool frames_replaced_ = false;
    // A dialog runs a nested event loop in which the window may be closed; the object is freed
    // only once no dialog of it is open.
    int dialogs_open_ = 0;
    bool free_after_dialog_ = false;
    int shown_frame_ = -1;
    // The name of the frame found unreadable last; its status line says so.
    std::string unreadable_frame_;
    int pending_preview_ = -1;
    long long preview_ticket_ = 0;  // the newest request; older answers are dropped
    std::unique_ptr<editor::PreviewDecoder> _decoder;
    std::pair<int, int> last_box_{0, 0};
    std::vector<std::unique_ptr<kit::Label>> _row_labels;
    std::unique_ptr<editor::ToolTip> _build_tip;
};
