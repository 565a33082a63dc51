// The modal progress window of a build, the build's result, and the frame editor hand-off.
#include <tk.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "app/app_window.h"
#include "editor/editor.h"
#include "settings/config.h"
#include "settings/lang.h"

using lang::tr;

namespace {

// The progress window in kit units; its position uses the same numbers as pixels.
constexpr int kProgressWidth = 340;
constexpr int kProgressHeight = 120;

const kit::Color kHintColor{"#7f8c8d"};
const kit::Color kBarColor{"#2ecc71"};

std::string plain_title() { return std::string("Castwick - ") + config::VERSION; }

}  // namespace

namespace castwick {

const char* build_failure_key(recorder::BuildFailure failure) {
    switch (failure) {
        case recorder::BuildFailure::no_frames:
            return "err_build_empty";
        case recorder::BuildFailure::unreadable_frames:
            return "err_build_unreadable";
        case recorder::BuildFailure::bad_output:
            return "err_build_output";
        case recorder::BuildFailure::output_is_folder:
            return "err_build_output_folder";
        case recorder::BuildFailure::cache_busy:
            return "err_cache_busy";
        case recorder::BuildFailure::disk_full:
            return "err_build_disk_full";
        case recorder::BuildFailure::incomplete:
            return "err_build_incomplete";
        case recorder::BuildFailure::output_read_only:
            return "err_build_read_only";
        default:
            return "err_build_failed";
    }
}

}  // namespace castwick

namespace {

// A text of the table, then the system's own words on a line of their own when there are any.
std::string with_detail(std::string text, const std::string& detail) {
    if (!detail.empty()) text += "\n" + detail;
    return text;
}

// "m:ss" of a moment of the video, rounded down to the second.
std::string video_time(double seconds) {
    const long long whole = seconds > 0 ? static_cast<long long>(seconds) : 0;
    const std::string ss = std::to_string(whole % 60);
    return std::to_string(whole / 60) + ":" + (ss.size() < 2 ? "0" + ss : ss);
}

// True for an encoder's line that tells of a fault, not of its statistics ("[aac @ 0x…] Qavg:
// 368.706") or its progress.
bool names_error(const std::string& line) {
    std::string lower = line;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* word : {"error", "fail", "invalid", "cannot", "could not", "unable", "denied",
                             "no such", "corrupt"})
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

std::string encoder_cause(const recorder::EncoderFailure& failure) {
    using Kind = recorder::EncoderFailure::Kind;
    // An encoder that ended well thought it had done its work: what the build found is the
    // cause, and its last line is worth adding only when it names a fault.
    const std::string fault = names_error(failure.said) ? failure.said : "";
    switch (failure.kind) {
        case Kind::signalled:
            return tr("build_encoder_signal", {{"signal", (long long)failure.number}});
        case Kind::not_started:
            return with_detail(tr("build_encoder_not_started"), failure.said);
        case Kind::exit_code:
            if (!failure.said.empty()) return failure.said;
            return tr("build_encoder_exit", {{"code", (long long)failure.number}});
        case Kind::no_output:
            return with_detail(tr("build_encoder_no_file"), fault);
        case Kind::empty_output:
            return with_detail(tr("build_encoder_empty_file"), fault);
        case Kind::unplayable:
            return with_detail(tr("build_encoder_broken_file"), fault);
        case Kind::missing:
            break;
    }
    return "";
}

bool encoder_cause_of(const recorder::SoundLoss& loss) {
    using Cause = recorder::SoundLoss::Cause;
    return loss.cause == Cause::encoder_failed || loss.cause == Cause::encoder_missing;
}

}  // namespace

std::string castwick::sound_loss_message(const recorder::SoundLoss& loss, double ends_at) {
    using Cause = recorder::SoundLoss::Cause;
    switch (loss.cause) {
        case Cause::stream_failed:
            return with_detail(tr("warn_sound_stream_failed"), loss.detail);
        case Cause::stream_stopped:
            return with_detail(tr("warn_sound_stream_stopped", {{"time", video_time(ends_at)}}),
                               loss.detail);
        case Cause::no_microphone:
            return tr("warn_sound_no_microphone");
        case Cause::not_kept:
            return tr("warn_sound_not_kept");
        case Cause::renumbered:
            return tr("warn_sound_renumbered");
        case Cause::still_recording:
            return tr("warn_sound_still_recording");
        case Cause::microphone_off:
            return tr("warn_sound_microphone_off");
        case Cause::encoder_failed:
        case Cause::encoder_missing:
            // Told with the encoder's failure: the video went without sound in the fallback.
            return "";
        case Cause::no_sound:
            break;
    }
    return tr("warn_sound_no_sound");
}

std::optional<castwick::BuildReport> castwick::build_report(const recorder::BuildResult& result) {
    std::vector<std::string> parts;
    if (const auto& failure = result.encoder_failure) {
        if (failure->kind == recorder::EncoderFailure::Kind::missing)
            parts.push_back(tr("build_encoder_missing"));
        else
            parts.push_back(
                tr(result.mic_on ? "build_encoder_failed_mic_on" : "build_encoder_failed_mic_off") +
                "\n" + encoder_cause(*failure));
        const bool silent = result.sound_lost && encoder_cause_of(*result.sound_lost);
        parts.push_back(tr(silent ? "build_saved_fallback_silent" : "build_saved_fallback",
                           {{"path", result.path}}));
    }
    if (!result.other_recording_kept.empty())
        parts.push_back(tr("build_other_recording_kept",
                           {{"kept", result.other_recording_kept}, {"path", result.path}}));
    if (!result.kept.empty()) parts.push_back(tr("build_kept", {{"path", result.kept}}));
    if (result.sound_lost) {
        std::string said = sound_loss_message(*result.sound_lost, result.sound_ends_at);
        if (!said.empty()) parts.push_back(std::move(said));
    }
    // Gaps matter only where the sound reached the video.
    if (result.mic_on && result.sound_lost_seconds > 0 &&
        !(result.sound_lost && encoder_cause_of(*result.sound_lost)))
        parts.push_back(tr("warn_sound_gaps", {{"seconds", result.sound_lost_seconds}}));
    if (result.mic_on && result.sound_breaks > 0 &&
        !(result.sound_lost && encoder_cause_of(*result.sound_lost)))
        parts.push_back(tr("warn_sound_breaks", {{"count", result.sound_breaks},
                                                 {"seconds", result.sound_break_seconds}}));
    if (parts.empty()) return std::nullopt;
    BuildReport report;
    report.title =
        tr(result.encoder_failure || !result.kept.empty() || !result.other_recording_kept.empty()
               ? "warn_build_title"
               : "warn_sound_title");
    for (const auto& part : parts) report.message += (report.message.empty() ? "" : "\n\n") + part;
    return report;
}

void ZideVizuveviApp::_start_compiling_ui() {
    if (_compiling_win) return;
    castwick::ToolTip::hide_all();
    is_compiling = true;
    title(plain_title() + " | " + tr("compiling_title"));

    auto progress = std::make_unique<castwick::OwnedWindow>();
    progress->win = std::make_unique<kit::Toplevel>(*this);
    kit::Toplevel& win = *progress->win;
    win.title(tr("compiling_title"));
    win.geometry(std::to_string(kProgressWidth) + "x" + std::to_string(kProgressHeight));
    win.resizable(false, false);
    win.transient(*this);
    // The build cannot be cancelled: closing the window would only hide that it runs.
    win.protocol("WM_DELETE_WINDOW", [] {});
    try {
        win.iconbitmap(config::resource_path("icon.ico"));
    } catch (const std::exception&) {
        // X11 Tk takes no .ico; the window keeps the application's icon.
    }

    auto& frame = progress->add<kit::Frame>(win, kit::FrameOptions{.fg_color = "transparent"});
    frame.pack({.fill = "both", .expand = true, .padx = 20, .pady = 16});
    progress
        ->add<kit::Label>(
            frame, kit::LabelOptions{.text = tr("compiling_title"), .font = kit::Font(15, true)})
        .pack({.pady = {0, 4}});
    progress
        ->add<kit::Label>(frame, kit::LabelOptions{.text = tr("compiling_wait"),
                                                   .text_color = kHintColor,
                                                   .font = kit::Font(12)})
        .pack({.pady = {0, 10}});
    auto& bar = progress->add<kit::ProgressBar>(
        frame,
        kit::ProgressBarOptions{
            .width = 280, .height = 12, .progress_color = kBarColor, .mode = "indeterminate"});
    bar.pack();
    bar.start();
    _compiling_win = std::move(progress);

    // Placed before its idle work maps it: a rebuild from the editor runs the build at once on
    // this thread, and a position set after that work would wait for the event loop, leaving the
    // window wherever the window manager first put it for the whole build.
    int x = castwick::half_down(winfo_screenwidth() - kProgressWidth);
    int y = std::max(castwick::half_down(winfo_screenheight() - kProgressHeight), 0);
    win.geometry("+" + std::to_string(x) + "+" + std::to_string(y));
    win.update_idletasks();
    // A scope of the modal stack, so the grab goes back to a window beneath at the end.
    auto modal = std::make_shared<ModalScope>(*this, true);
    modal->hold_grab(win);
    _compiling_win->modal = std::move(modal);
}

void ZideVizuveviApp::_stop_compiling_ui() {
    is_compiling = false;
    title(plain_title());
    std::unique_ptr<castwick::OwnedWindow> progress = std::move(_compiling_win);
    if (!progress) return;
    progress->modal.reset();
    progress.reset();
}

recorder::CompileCallback ZideVizuveviApp::_compile_callback() {
    // The build thread reads nothing of the window: the window may be going while it ends.
    std::weak_ptr<int> alive = _alive;
    return [this, alive](const recorder::BuildResult& result) {
        kit::Tk::post([this, alive, result] {
            if (!alive.expired()) _on_compile_done(result);
        });
    };
}

void ZideVizuveviApp::_on_compile_done(const recorder::BuildResult& built, bool from_editor) {
    recorder::BuildResult result = built;
    result.other_recording_kept = std::move(_kept_other_recording);
    _kept_other_recording.clear();
    try {
        _stop_compiling_ui();
        _release_recording();
        const bool nothing_left =
            from_editor && result.failure == recorder::BuildFailure::no_frames;
        // Only a file this build wrote may be offered for opening; after every frame was cut,
        // the path the rebuild was for.
        entry_link->configure({.state = kit::State::Normal});
        entry_link->erase(0, -1);
        if (result.ok || nothing_left) entry_link->insert(0, result.path);
        entry_link->configure({.state = kit::State::Readonly});
        if (recorder->frames_recorded == 0) {
            _message_box("warning", tr("err_no_video_title"),
                         tr("err_no_video_msg", {{"log_path", config::log_path()}}));
        } else if (!result.ok && !nothing_left) {
            std::string message = tr(castwick::build_failure_key(result.failure),
                                     {{"path", result.path}, {"folder", result.folder}});
            if (!result.detail.empty()) message += "\n\n" + result.detail;
            _message_box("error", tr("err_title"), message);
        } else if (auto report = castwick::build_report(result)) {
            _message_box("warning", report->title, report->message);
        }
    } catch (const std::exception& e) {
        std::printf("⚠️ Не удалось показать путь: %s\n", e.what());
        std::fflush(stdout);
    }
}

void ZideVizuveviApp::open_editor() {
    if (is_compiling) return;
    FrameCache& cache = recorder->frame_cache();
    if (cache.held_by_other_program()) {
        _message_box("warning", tr("dlg_editor_title"), tr(cache.busy_text_key()));
        return;
    }
    if (!cache.has_entries()) {
        _message_box("warning", tr("dlg_editor_title"), tr("dlg_no_frames"));
        return;
    }
    // The editor owns itself; the window keeps no reference to it.
    FrameEditorWindow& editor = FrameEditorWindow::open(
        *this, [this] { _compile_from_editor(); }, recorder->temp_dir);
    // Its boxes are modal like the window's own; an editor outlives no window (the window's
    // end destroys it).
    editor.hold_modal = [this] { return std::make_shared<ModalScope>(*this); };
}

void ZideVizuveviApp::_compile_from_editor() {
    // One build at a time on one output, and none while frames are still being written.
    if (is_compiling || recorder->_builds_running > 0 || recorder->frame_cache().busy_here() ||
        (recorder->is_recording && !recorder->is_paused))
        return;
    _start_compiling_ui();
    _choose_build_target();
    // On this thread: the windows stand still until the build has ended.
    std::optional<recorder::BuildResult> built;
    recorder->compile_file([&built](const recorder::BuildResult& result) { built = result; });
    // What the user gave meanwhile (hotkeys, tray clicks, clicks on the windows) waited for this
    // thread; it meets the progress window's grab, as it would have during a build on a thread
    // of its own, instead of acting once the window has gone.
    if (Tk_Window main = Tk_MainWindow(tk().interp())) XSync(Tk_Display(main), False);
    tk().update();
    if (built && !_closing) _on_compile_done(*built, true);
}
