// One recording from the window: start, pause and resume, stop with its question, discard, the
// tray's show item, the log line of a capture that died, the global hotkeys and closing.
#include <tk.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "app/app_window.h"
#include "app/castwick.h"
#include "app/record_overlay.h"
#include "app/tray_indicator.h"
#include "editor/editor.h"
#include "platform/x11_window_state.h"
#include "settings/config.h"
#include "settings/lang.h"

using lang::tr;

namespace {

// The stop hotkey's Space may still be down when the question would open, and a Space that
// reaches the box presses its default button: wait for its release, but never long.
constexpr double kSpaceWaitSeconds = 0.7;
constexpr auto kSpaceWaitStep = std::chrono::milliseconds(30);
// How long the question waits for the window manager to report where the shown window is.
constexpr double kPlaceWaitSeconds = 0.5;
constexpr auto kPlaceWaitStep = std::chrono::milliseconds(5);

const kit::Color kPausedBorder{"#2ecc71"};
const kit::Color kRunningBorder{"#f39c12"};

double wall_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// How long a capture waits for the window manager to take the program's windows off the screen.
constexpr auto kOffScreenLimit = std::chrono::milliseconds(2000);

Display* tk_display(kit::Tk& tk) {
    Tk_Window main = Tk_MainWindow(tk.interp());
    return main ? Tk_Display(main) : nullptr;
}

bool window_manager_running(kit::Tk& tk) {
    Display* display = tk_display(tk);
    return display && platform::x11::window_manager_running(display);
}

void add_window(kit::Tk& tk, const std::string& path, std::vector<unsigned long>& ids) {
    try {
        if (tk.call({"winfo", "exists", path}) == "1")
            ids.push_back(std::stoul(tk.call({"winfo", "id", path}), nullptr, 0));
    } catch (const std::exception&) {
        // Gone already: off the screen.
    }
}

// The program's windows that no frame may show and that are about to go, noted before they
// go, with the frames that show them now: the main window or the open editors, as told.
std::unique_ptr<platform::x11::OffScreenWait> note_unfilmed_windows(ZideVizuveviApp& app, bool main,
                                                                    bool editors) {
    kit::Tk& tk = kit::Tk::current();
    std::vector<unsigned long> ids;
    if (main) add_window(tk, app.path(), ids);
    if (editors)
        for (FrameEditorWindow* editor : FrameEditorWindow::open_editors())
            add_window(tk, editor->path(), ids);
    // A tray menu that has just run its item is going off the screen too.
    if (app.tray && app.tray->menu) {
        try {
            if (tk.call({"winfo", "ismapped", *app.tray->menu}) == "0")
                add_window(tk, *app.tray->menu, ids);
        } catch (const kit::TclError&) {
        }
    }
    if (app.annotation && app.annotation->toolbar && app.annotation->toolbar->win &&
        app.annotation->state != "edit")
        add_window(tk, app.annotation->toolbar->win->path(), ids);
    return std::make_unique<platform::x11::OffScreenWait>(ids);
}

// Returns once the server has taken the noted windows off the screen, or at the deadline.
void wait_off_screen(kit::Tk& tk, platform::x11::OffScreenWait& going) {
    // The server takes our own unmaps, destroys and the tooltips' going first.
    if (Display* display = tk_display(tk)) XSync(display, False);
    if (!going.wait(kOffScreenLimit))
        say("⚠️ [Запись] Окна не ушли с экрана за 2 с");
}

// Minimised where a window manager runs. Without one there is nothing to minimise to, and Tk
// would wait for it in vain: the window stays shown, reachable.
void minimise(ZideVizuveviApp& app, bool window_manager) {
    if (window_manager)
        app.iconify();
    else if (kit::Tk::current().call({"wm", "state", app.path()}) == "withdrawn")
        app.deiconify();
}

}  // namespace

void ZideVizuveviApp::_apply_recording_buttons() {
    btn_start->configure({.state = kit::State::Disabled});
    btn_pause->configure({.state = kit::State::Normal});
    btn_stop->configure({.state = kit::State::Normal});
}

void ZideVizuveviApp::_apply_idle_buttons() {
    btn_start->configure({.state = kit::State::Normal});
    btn_pause->configure({.text = "⏸", .state = kit::State::Disabled});
    btn_stop->configure({.state = kit::State::Disabled});
}

void ZideVizuveviApp::_release_recording() {
    // The frames belong to this recording until it has been built or thrown away.
    if (!recorder->is_recording) recorder->frame_cache().release_recording_claim();
}

void ZideVizuveviApp::_resume_recording() {
    // The capture runs again only once the server shows nothing of this program that a frame
    // must not show: whichever road resumes, the window goes as at any resume.
    auto going = note_unfilmed_windows(*this, false, true);
    FrameEditorWindow::close_all();
    if (tk().call({"wm", "state", path()}) == "normal") _hide_main_window();
    wait_off_screen(tk(), *going);
    recorder->toggle_pause();
}

void ZideVizuveviApp::_hide_main_window() {
    // The tray host is asked each time: one that went away since the start would leave the
    // window hidden behind an icon that nobody shows.
    const bool to_tray = castwick::HAS_TRAY && castwick::tray_host_docked(tk());
    const bool window_manager = window_manager_running(tk());
    auto going = note_unfilmed_windows(*this, to_tray || window_manager, false);
    // Its tooltips are windows of their own and would stay behind it.
    castwick::ToolTip::hide_all();
    if (to_tray) tray->show();
    if (to_tray && tray->icon)
        withdraw();
    else
        minimise(*this, window_manager);  // without a tray icon the window must stay reachable
    // A capture follows: by then the server must have taken the window off the screen.
    wait_off_screen(tk(), *going);
}

void ZideVizuveviApp::_tray_host_lost() {
    // The area selector withdraws the window too, and puts it back itself when it closes.
    if (_selector_modal || tk().call({"wm", "state", path()}) != "withdrawn") return;
    minimise(*this, window_manager_running(tk()));
}

void ZideVizuveviApp::start_recording() {
    if (is_compiling) return;
    // Before anything changes: another program recording into the same frame cache would lose
    // its frames to this start, which empties the cache.
    std::string lock_error;
    switch (recorder->frame_cache().claim_for_recording(&lock_error)) {
        case FrameCache::Claim::taken:
            break;
        case FrameCache::Claim::busy:
            _message_box("warning", tr("err_no_video_title"),
                         tr(recorder->frame_cache().busy_text_key()));
            return;
        case FrameCache::Claim::failed:
            _message_box("error", tr("err_no_video_title"),
                         tr("err_start_failed", {{"reason", lock_error}}));
            return;
    }

    // The start empties the cache and reuses its frame names: an editor that listed the old
    // frames would cut or renumber the new recording's files.
    FrameEditorWindow::close_all();

    _apply_recording_buttons();
    _hide_main_window();

    auto back_to_idle = [this] {
        overlay_indicator->hide();
        tray->hide();
        deiconify();
        _apply_idle_buttons();
        _release_recording();
    };
    bool started = false;
    try {
        recorder->output_path = _get_unique_filename(recorder->output_path.get());

        std::string monitor = combo_area->get();
        CaptureArea area;
        if (monitor == tr("option_area") && selected_area) {
            area = *selected_area;
        } else {
            auto found = available_monitors.find(monitor);
            const platform::Rect& m = found != available_monitors.end()
                                          ? found->second
                                          : available_monitors.begin()->second;
            area = CaptureArea{m.left, m.top, m.width, m.height};
        }
        overlay_indicator->show(area);

        std::optional<MicrophoneChoice> mic;
        if (auto found = available_mics.find(combo_mic->get()); found != available_mics.end())
            mic = found->second;

        started = recorder->start(area, mic);
    } catch (const std::exception& e) {
        // The cache could not be emptied or made, or the frame could not be shown: nothing may
        // stay half-started.
        recorder->is_recording = false;
        back_to_idle();
        _message_box("error", tr("err_no_video_title"),
                     tr("err_start_failed", {{"reason", e.what()}}));
        return;
    }
    if (!started) {
        back_to_idle();
        _message_box("error", tr("err_no_video_title"),
                     tr("err_no_video_msg", {{"log_path", config::log_path()}}));
    }
}

void ZideVizuveviApp::toggle_pause() {
    if (is_compiling) return;
    say("⌨️ [Хоткей/Клик] Вызван метод toggle_pause()");
    // Under an open box, dialog or the stop question neither way: a resume would film it or hide
    // it with the window while it keeps the input, a pause would bring the window over it.
    if (modal_open()) return;
    if (!recorder->is_recording) return;
    // The open drawing panel holds the pause it took until it closes, whichever way the toggle
    // came: a resume would film the panel, and a pause showing the window would hide it.
    if (_drawing_panel_open()) {
        annotation_pause();
        return;
    }
    if (recorder->is_paused) {
        // The window leaves the screen before the capture runs again.
        _apply_pause(false, true);
        _resume_recording();
    } else {
        recorder->toggle_pause();
        _apply_pause(true, true);
    }
    update_idletasks();
}

void ZideVizuveviApp::_apply_pause(bool is_paused, bool show_window) {
    if (is_paused) {
        btn_pause->configure(
            {.text = "▶", .fg_color = kit::Color("transparent"), .border_color = kPausedBorder});
        if (!show_window) return;
        _annotation_suspend();
        // Also when an open box suspended them: the pause keeps them so after the box.
        _annotations_suspended = annotation && annotation->_suspended;
        deiconify();
        try {
            tk().force_focus(path());
        } catch (const kit::TclError&) {
            // The window manager may refuse the focus; the window is shown all the same.
        }
        _raise_main_window();
    } else {
        btn_pause->configure(
            {.text = "⏸", .fg_color = kit::Color("transparent"), .border_color = kRunningBorder});
        if (!show_window) return;
        _annotation_resume();
        _hide_main_window();
    }
}

void ZideVizuveviApp::annotation_pause() {
    if (is_compiling || modal_open()) return;
    if (recorder->is_recording && !recorder->is_paused) {
        _apply_pause(recorder->toggle_pause(), false);
        update_idletasks();
    }
}

void ZideVizuveviApp::annotation_resume() {
    if (is_compiling || modal_open()) return;
    if (recorder->is_recording && recorder->is_paused) {
        _resume_recording();
        _apply_pause(recorder->is_paused, false);
        update_idletasks();
    }
}

void ZideVizuveviApp::toggle_annotation() {
    // An open box or question would end up under the full-screen drawing windows.
    if (is_compiling || modal_open()) return;
    _annotation_toggle();
}

void ZideVizuveviApp::stop_recording() {
    // Under an open box, dialog or window the stop waits, as the pause does: its question would
    // open behind that window, or take the input from it.
    if (is_compiling || modal_open()) return;
    // A stop with nothing recorded would rebuild the cache over the last video; only a
    // recording the window still shows as running (one whose capture died) goes on.
    if (!recorder->is_recording && btn_stop->state() != kit::State::Normal) return;

    // The stop is a modal scope of its own until its end (its question, its wait for Space and
    // the hand-off): a second stop or a pause toggle meanwhile would act on a recording whose
    // fate is being asked, and closing an open drawing panel in the hand-off must not resume
    // the recording that is being built. A save or a discard removes the annotations while
    // they are still suspended, so they never flash back on the way.
    std::optional<ModalScope> modal(std::in_place, *this);
    if (recorder->is_recording) {
        bool was_running = !recorder->is_paused;
        // Hidden while the drawing panel held the pause: a Cancel brings that back.
        const bool was_hidden = tk().call({"wm", "state", path()}) != "normal";
        if (was_running) recorder->toggle_pause();
        deiconify();
        _raise_main_window();

        // Tk's events go on while the question waits for `ready`, never longer than `seconds`.
        const auto wait_until = [this](auto ready, double seconds, auto step) {
            const double wait_start = wall_seconds();
            while (!ready() && wall_seconds() - wait_start < seconds) {
                tk().update();
                std::this_thread::sleep_for(step);
            }
        };
        wait_until([&] { return !(keyboard_hook && keyboard_hook->is_pressed("space")); },
                   kSpaceWaitSeconds, kSpaceWaitStep);
        // The question is centred on the window: once Tk knows where the window manager has put
        // it back (an iconified window's last place is the manager's own, off the screen).
        wait_until([&] { return place_known(); }, kPlaceWaitSeconds, kPlaceWaitStep);
        if (_closing) return;

        say("🛑 [Стоп] Диалог: Да — сохранить / Нет — без "
            "сохранения "
            "/ "
            "Отмена "
            "— "
            "продолжить");
        std::string answer;
        // Tk's box: it takes the keyboard when it opens, also with no window manager to give it.
        const std::string box = path() == "." ? ".__tk__messagebox" : path() + ".__tk__messagebox";
        modal->keep_keyboard_in(box);
        std::shared_ptr<void> hand_back = _keyboard_here_as_box_goes(box);
        try {
            answer = message_box({"-parent", path(), "-icon", "question", "-type", "yesnocancel",
                                  "-title", tr("save_title"), "-message", tr("save_ask")});
        } catch (const kit::TclError&) {
            answer = "cancel";  // a box that cannot be shown keeps the recording
        }
        hand_back.reset();
        // What ran while the box was open (a capture that died, a close) decides as well.
        if (_closing) return;
        if (answer == "no") {
            _discard_recording();
            return;
        }
        if (answer != "yes") {
            modal.reset();
            // A pause with the window hidden (the drawing panel's) comes back as it was. The
            // panel has taken the keyboard by now: a window manager hands a keyboard on only
            // from a window of its own that goes, such as this one.
            if (!was_running && was_hidden && recorder->is_recording) _hide_main_window();
            if (was_running && recorder->is_recording && recorder->is_paused) {
                _hide_main_window();
                _resume_recording();
            }
            return;
        }
    }

    overlay_indicator->hide();
    _annotation_hide_all();
    tray->hide();
    deiconify();
    _apply_idle_buttons();
    _start_compiling_ui();
    _choose_build_target();
    recorder->stop(_compile_callback());
}

std::shared_ptr<void> ZideVizuveviApp::_keyboard_here_as_box_goes(const std::string& box) {
    // Tk's box gives the keyboard back before it goes only to a window of ours that had it when
    // the box opened. Over the drawing panel none had: its input window is not Tk's. A box that
    // goes with the keyboard leaves the next holder to the window manager's choice, made later
    // and with a newer time than ours: it may give it to this window, over the panel's input
    // window that has taken it by then, and once this window hides, to a window of its own,
    // where Esc does nothing. Here the keyboard comes to this window before the box goes, as to
    // one that had it; the panel takes it from here, which leaves the window manager nothing to
    // hand on.
    const std::string main = path();
    const std::string command = tk().command([this, box, main](const kit::Args& a) {
        if (a.empty() || a[0] != box || tk().call({"winfo", "viewable", main}) != "1") return;
        try {
            tk().force_focus(main);
        } catch (const kit::TclError&) {
        }
    });
    // The box's bindings run before its windows go. It exists once its wait has begun.
    const kit::TimerId bind_job = tk().after(0, [this, box, command] {
        try {
            if (tk().call({"winfo", "exists", box}) == "1")
                tk().call({"bind", box, "<Destroy>", "+" + command + " %W"});
        } catch (const kit::TclError&) {
        }
    });
    return std::shared_ptr<void>(nullptr, [this, command, bind_job](void*) {
        if (!kit::Tk::exists()) return;
        tk().after_cancel(bind_job);
        tk().delete_command(command);
    });
}

void ZideVizuveviApp::_discard_recording() {
    overlay_indicator->hide();
    _annotation_hide_all();
    tray->hide();
    deiconify();
    _apply_idle_buttons();
    recorder->discard();
    _release_recording();
    say("🗑️ [Запись] Запись отменена без сохранения");
}

void ZideVizuveviApp::_tray_show_window() {
    if (recorder->is_recording && !recorder->is_paused) {
        // Shown only while paused, so the window never reaches the video.
        toggle_pause();
        return;
    }
    deiconify();
    _raise_main_window();
}

void ZideVizuveviApp::_log_dead_capture_once() {
    std::optional<std::string> err = recorder->video_error.get();
    recorder::append_diagnostic_log("Захват прервался во время записи. Последняя ошибка: " +
                                    (err ? *err : std::string("None")));
}

void ZideVizuveviApp::_setup_hotkeys() {
    keyboard_hook = std::make_unique<platform::KeyboardHook>();
    // The hook's thread only posts; the operation runs on the UI thread, if the window still
    // lives by then.
    std::weak_ptr<int> alive = _alive;
    auto posted = [this, alive](void (ZideVizuveviApp::*operation)()) {
        return [this, alive, operation] {
            // Given under an open box or window: dropped now, not run once it has closed.
            if (_modal_count.load() > 0) return;
            kit::Tk::post([this, alive, operation] {
                if (!alive.expired()) (this->*operation)();
            });
        };
    };
    bool keys = keyboard_hook->add_hotkey("ctrl+space", posted(&ZideVizuveviApp::toggle_pause));
    keys =
        keyboard_hook->add_hotkey("ctrl+shift+space", posted(&ZideVizuveviApp::stop_recording)) &&
        keys;
    keys = keyboard_hook->add_hotkey("ctrl+shift+a", posted(&ZideVizuveviApp::toggle_annotation)) &&
           keys;
    // The hotkeys reach the focused window too: in a box or dialog of this program the Space of
    // the pause or stop hotkey would press the focused button (Yes, in the stop question).
    for (const char* button_class : {"TButton", "Button"})
        tk().call({"bind", button_class, "<Control-Key-space>", "break"});
    // Every key, on the hook's thread: the caption tracks held keys, recording or not.
    keys = keyboard_hook->hook([this](const platform::KeyEvent& event) {
        recorder->on_key_event(event);
    }) && keys;
    if (!keys)
        say("⚠️ Глобальные горячие клавиши недоступны: "
            "нет "
            "расширения "
            "RECORD");

    tray->actions = {
        .show_window = [this] { _tray_show_window(); },
        .toggle_pause = [this] { toggle_pause(); },
        .toggle_annotation = [this] { toggle_annotation(); },
        .stop_recording = [this] { stop_recording(); },
    };
    tray->host_lost = [this] { _tray_host_lost(); };
    on_dead_capture = [this] {
        // An open stop question or other modal window decides first; a capture that died
        // meanwhile is built after it, at a later tick.
        if (modal_open()) return;
        _log_dead_capture_once();
        stop_recording();
    };
}

void ZideVizuveviApp::_end_background_work() {
    _alive.reset();
    keyboard_hook.reset();
    // The video must not be lost to the closing: the build writes its file first.
    if (recorder) recorder->_join_build();
}

void ZideVizuveviApp::on_closing() {
    _closing = true;
    // Nothing is built: the frames stay in the cache for a later edit.
    recorder->is_recording = false;
    overlay_indicator->hide();
    _annotation_hide_all();
    tray->hide();
    if (keyboard_hook) keyboard_hook->unhook_all();
    destroy();
}

bool ZideVizuveviApp::_drawing_panel_open() const {
    return annotation && annotation->state == "edit";
}

void ZideVizuveviApp::_annotation_toggle() {
    if (annotation) annotation->toggle();
    // The panel and its input window would stand over a posted menu and take its clicks. It goes
    // once the input window has the keyboard: a menu that goes with the keyboard hands it to the
    // root, and a window manager then gives it to a window of its own choice.
    if (tray) tray->unpost_menu();
}
bool ZideVizuveviApp::_annotation_suspend() {
    if (!annotation || annotation->_suspended) return false;
    annotation->suspend();
    return annotation->_suspended;
}
void ZideVizuveviApp::_annotation_resume() {
    _annotations_suspended = false;
    if (annotation) annotation->resume();
}
void ZideVizuveviApp::_annotation_hide_all() {
    _annotations_suspended = false;
    if (annotation) annotation->hide_all();
}
