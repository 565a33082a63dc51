#pragma once
// ZideVizuveviApp: the main window and the controller of everything the user does. One class,
// split over app_*.cpp by concern.
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "annotations/annotation_manager.h"
#include "app/app_output_cache.h"
#include "app/area_selector.h"
#include "app/record_overlay.h"
#include "app/tooltip.h"
#include "app/tray_indicator.h"
#include "capture/recorder.h"
#include "kit/held_keys.h"
#include "kit/widgets.h"
#include "platform/audio_input.h"
#include "platform/key_hook.h"
#include "platform/x11_capture.h"
#include "settings/config.h"
#include "settings/lang.h"

namespace castwick {

// Fill, hover, border and text of a main-window button.
struct ButtonStyle {
    kit::Color fg_color;
    kit::Color hover_color;
    double border_width;
    kit::Color border_color;
    kit::Color text_color;
};

// Text colour of every button style: dark text on the light appearance, white on the dark one.
inline const kit::Color ADAPTIVE_TEXT{"#1C2833", "#FFFFFF"};
// The grey of the status line. On the light window "#7f8c8d" reads at only 2.9:1, too faint for
// the symbols at the start of its texts; a shade darker there keeps 3:1.
inline const kit::Color STATUS_GREY{"#758283", "#7f8c8d"};
inline const ButtonStyle STYLE_START{"transparent", "#27ae60", 2, "#2ecc71", ADAPTIVE_TEXT};
inline const ButtonStyle STYLE_PAUSE{"transparent", "#e67e22", 2, "#f39c12", ADAPTIVE_TEXT};
inline const ButtonStyle STYLE_STOP{"transparent", "#c0392b", 2, "#e74c3c", ADAPTIVE_TEXT};
inline const ButtonStyle STYLE_GREY{"transparent", "#566573", 2, "#7f8c8d", ADAPTIVE_TEXT};
inline const ButtonStyle STYLE_EDIT{"transparent", "#566573", 2, "#7f8c8d", ADAPTIVE_TEXT};
inline const ButtonStyle STYLE_PATH{"transparent", "#566573", 2, "#7f8c8d", ADAPTIVE_TEXT};

// The microphone button's colours while the microphone is switched on and off.
inline const kit::Color MIC_ON_HOVER{"#27ae60"}, MIC_ON_BORDER{"#2ecc71"};
inline const kit::Color MIC_OFF_HOVER{"#c0392b"}, MIC_OFF_BORDER{"#e74c3c"};

// "Экран 1 (1920x1080)" in the current language.
std::string monitor_label(int number, const platform::Rect& monitor);
// The main window's top edge on a screen `screen_height` pixels high, for a window
// `window_height` pixels high once scaled: 75 pixels above the bottom as the unscaled window
// would stand, moved up when the scaled one would not fit, never above the top.
int main_window_y(int screen_height, int window_height);
// "🔴 HH:MM:SS" for a recording `elapsed` whole seconds long; the hours take more digits when
// needed.
std::string recording_timer_text(long long elapsed);
// "🎙 " and the device name cut before its first "(", stripped of white space.
std::string microphone_label(const std::string& device_name);

// Hands every audio device to `visit`, in the device list's order; throws when the list cannot
// be read, possibly after some devices were handed over. The scan lists the device marked
// `is_default_input` first.
using AudioDeviceVisitor = std::function<void(const platform::AudioDevice&)>;
using AudioDeviceSource = std::function<void(const AudioDeviceVisitor& visit)>;
// The system's devices through PortAudio.
void read_system_audio_devices(const AudioDeviceVisitor& visit);

// The screen's monitor list: entry 0 the virtual screen, then the monitors. Throws when the
// screen cannot be read.
using MonitorSource = std::function<std::vector<platform::Rect>()>;
// The monitors of the X server on $DISPLAY.
std::vector<platform::Rect> read_system_monitors();

// ==== BEGIN recording control, build progress, help: types ====
// A window of the kit with the widgets it shows. Declared so that the widgets go first, then
// the image they show, then their window.
struct OwnedWindow {
    // Held while the window is open (a ModalScope of a modal window); dropped first at its close.
    std::shared_ptr<void> modal;
    std::unique_ptr<kit::Toplevel> win;
    std::shared_ptr<kit::Image> image;
    std::vector<std::unique_ptr<kit::Widget>> widgets;
    template <class W, class... Args>
    W& add(Args&&... args) {
        auto widget = std::make_unique<W>(std::forward<Args>(args)...);
        W& ref = *widget;
        widgets.push_back(std::move(widget));
        return ref;
    }
};

// What tells the user why a built video lacks its sound, in the interface language; empty for
// the encoder's causes, which build_report tells with the encoder's failure. `ends_at`: the
// second of the video where the sound ends.
std::string sound_loss_message(const recorder::SoundLoss& loss, double ends_at = -1.0);

// The box after a build that did less than asked; none after one that did all.
struct BuildReport {
    std::string title;
    std::string message;
};
std::optional<BuildReport> build_report(const recorder::BuildResult& result);

// The text key that says in the user's language why a build failed; a "{path}" in it takes the
// output path. The system's own words follow on a line of their own.
const char* build_failure_key(recorder::BuildFailure failure);

// Half of `value`, rounded down (also below zero), for centring a window on a smaller screen.
int half_down(int value);

// Tk's own dialogs (save, colour, message boxes) in the language `code` from their next opening,
// with the program's texts where Tk's catalogue of that language has none.
void set_dialog_language(const std::string& code);

// The face of a symbol alone on a button whose icon the desktop's theme lacks: monochrome, so it
// takes the text colour of its place and a disabled button looks dimmed (the colour emoji face
// ignores the text colour). Drawn emboldened: its hairline pictograms fade at the sizes of the
// window's controls.
inline constexpr const char* CONTROL_SYMBOL_FAMILY = "Symbola";
// The face of the symbols inside running text (help sections, fields, lists): its colour
// pictures read at text size.
inline constexpr const char* TEXT_SYMBOL_FAMILY = "Noto Color Emoji";
// ==== END recording control, build progress, help: types ====

}  // namespace castwick

class ZideVizuveviApp : public kit::MainWindow, public annotator::AnnotationApp {
  public:
    // Needs a running kit::Tk; builds the whole window.
    ZideVizuveviApp();
    ~ZideVizuveviApp() override;

    void _scan_hardware();
    void _create_widgets();
    void toggle_mic_activity();
    void change_language(const std::string& value);
    void toggle_theme();

    // ==== BEGIN recording control (app_recording.cpp) ====
    void start_recording();
    void toggle_pause();
    void _apply_pause(bool is_paused, bool show_window);
    void annotation_pause() override;
    void annotation_resume() override;
    void toggle_annotation();
    void stop_recording();
    void _discard_recording();
    void _hide_main_window();
    // The tray host went: a window hidden behind the icon is minimised instead.
    void _tray_host_lost();
    void _tray_show_window();
    void _log_dead_capture_once();
    void _setup_hotkeys();
    void on_closing();
    // ==== END recording control ====

    // ==== BEGIN build progress and editor hand-off (app_compile.cpp) ====
    void _start_compiling_ui();
    void _stop_compiling_ui();
    // What a build calls when it ends, on whichever thread ran it: hands the result to
    // _on_compile_done on the UI thread, if the window still lives then. Made on the UI thread.
    recorder::CompileCallback _compile_callback();
    // The result on the UI thread: closes the progress window and shows the file or the reason.
    // A rebuild from the editor that finds no frame (every frame cut) is no failure: the
    // output path is shown and no box comes.
    void _on_compile_done(const recorder::BuildResult& result, bool from_editor = false);
    void open_editor();
    void _compile_from_editor();
    // ==== END build progress and editor hand-off ====

    // ==== BEGIN help window (help_window.cpp) ====
    void show_help_window();
    void _help_section(kit::Widget& parent, const std::string& header_key,
                       const std::string& body_key, const lang::Values& fmt = {});
    void _open_donate_link(const kit::Event* event = nullptr);
    // ==== END help window ====

    class ModalScope;

  private:
    // The open ModalScopes, oldest first. Declared before every member that owns a scope (the
    // help and progress windows, the area selector's), so it outlives them all.
    std::vector<ModalScope*> _modal_stack;
    // Its size, for the threads that give commands (the hotkeys): a command given while a scope
    // is open is dropped where it is given, also when the scope holds this thread (a rebuild).
    std::atomic<int> _modal_count{0};

  public:
    config::Settings settings;
    std::unique_ptr<ScreenRecorder> recorder;
    // Made in this order right after the engine.
    std::unique_ptr<castwick::RecordOverlay> overlay_indicator;
    std::unique_ptr<castwick::TrayIndicator> tray;
    std::unique_ptr<annotator::AnnotationManager> annotation;

    // What the annotation manager asks of its application besides the pause hand-off: the
    // window's timers for the expiry tick, and the owner of its tool panel.
    kit::TimerId after(int ms, std::function<void()> fn) override {
        return tk().after(ms, std::move(fn));
    }
    void after_cancel(kit::TimerId id) override { tk().after_cancel(id); }
    kit::Window& annotation_owner() override { return *this; }
    // The colour chooser over the drawing panel: a ModalScope that leaves the panel shown.
    std::shared_ptr<void> hold_modal() override;

    std::optional<CaptureArea> selected_area;
    bool is_compiling = false;
    std::unique_ptr<castwick::OwnedWindow> _compiling_win;
    bool mic_active = true;
    bool _stats_loop_started = false;
    std::map<std::string, platform::Rect> available_monitors;
    std::map<std::string, MicrophoneChoice> available_mics;
    std::vector<std::string> monitor_options;
    std::vector<std::string> mic_options;
    std::unique_ptr<kit::Frame> main_frame;

    // Controls, replaced by new objects at every build.
    std::unique_ptr<kit::Frame> control_frame, hardware_row, link_row, info_row;
    std::unique_ptr<kit::Button> btn_start, btn_pause, btn_stop, btn_edit, btn_path, btn_theme;
    std::unique_ptr<kit::ComboBox> combo_lang;
    std::unique_ptr<kit::Button> btn_mic_toggle;
    std::unique_ptr<kit::ComboBox> combo_mic, combo_area;
    std::unique_ptr<kit::Entry> entry_link;
    std::unique_ptr<kit::ComboBox> combo_format;
    std::unique_ptr<kit::Button> btn_open_dir;
    std::unique_ptr<kit::Label> lbl_timer, lbl_cache_size;
    std::unique_ptr<kit::Button> btn_clear_cache;
    std::unique_ptr<kit::Label> lbl_disk_free;
    std::unique_ptr<kit::Button> btn_help;

    // Where the monitor list comes from; tests replace it before a rescan.
    castwick::MonitorSource monitor_source = castwick::read_system_monitors;
    // Where the microphone list comes from; tests replace it before a rescan.
    castwick::AudioDeviceSource audio_device_source = castwick::read_system_audio_devices;
    // Makes the next read of that list see the system's devices as they are now (a language
    // change runs it before its scan); tests replace it with the source.
    std::function<void()> audio_device_refresh = platform::refresh_audio_devices;

    // ==== BEGIN recording control, build progress, help: state ====
    // Global hotkeys and the raw key feed of the key caption; null once released.
    std::unique_ptr<platform::KeyboardHook> keyboard_hook;
    // The help window while one is open (it frees itself when closed).
    std::unique_ptr<castwick::OwnedWindow> _help_win;
    // ==== END recording control, build progress, help: state ====
    // ==== BEGIN output file and status line (app_output.cpp, app_status.cpp) ====
    // The first free numbered name for `base_path`; none or empty: "video_rec" in the working
    // directory with the format box's extension.
    std::string _get_unique_filename(const std::optional<std::string>& base_path = std::nullopt);
    // ".avi" or ".mp4", from the format box.
    std::string _current_ext() const;
    void on_format_changed(const std::string& value);
    void choose_path();
    // Before a build: the file it may write. A file already at the output path is replaced only
    // when this program built it from the recording the cache holds now; otherwise the output
    // path moves to the next free numbered name, and the build's box names the file left alone.
    void _choose_build_target();
    // The file of another recording that _choose_build_target left alone, for the result.
    std::string _kept_other_recording;
    // Shows the last built file in the file manager, else opens the working directory.
    void open_output_directory();
    // One status tick (timer, cache size, watchdog, free space); schedules the next.
    void _update_stats_loop();
    // Runs the status line's next tick `ms` from now.
    using StatusTimer = std::function<kit::TimerId(int ms, std::function<void()> tick)>;
    // Puts the status loop on `timer` instead of the toolkit's (tests run the ticks one by one):
    // the tick pending on the toolkit is dropped and the loop goes on with a tick now.
    void set_status_timer(StatusTimer timer);
    void _clear_cache();
    // Consecutive status ticks that saw a capture which ended by itself.
    int _dead_capture_ticks = 0;
    // What the watchdog runs on the second such tick: the recording control sets it (log the
    // dead capture once, then stop without asking).
    std::function<void()> on_dead_capture;
    // The save dialog: gets tk_getSaveFile's words after the command name, returns the chosen
    // path or "". Tests replace it.
    std::function<std::string(const kit::Args&)> save_file_dialog;
    // tk_messageBox: gets its words after the command name, returns the answer ("ok", "yes",
    // "no", "cancel"). Every message box of the window goes through it; tests replace it.
    std::function<std::string(const kit::Args&)> message_box;
    // Free space of the folder's file system: its mount point and free bytes. Tests replace it.
    std::function<std::pair<std::string, unsigned long long>(const std::string&)> disk_space;
    // ==== END output file and status line ====

    // ==== BEGIN area selection and tray (app_area.cpp) ====
    // The monitor box's command: the area entry opens the area selector.
    void on_area_changed(const std::string& value);
    // The selector's callback: the window comes back and keeps the area.
    void _save_area(std::optional<CaptureArea> area);
    // ==== END area selection and tray ====

  private:
    // Lists the monitors and microphones again, in the current language. When the screen cannot
    // be read, the lists of the last scan stay, labelled in the current language, and the log
    // says why: a window that already runs keeps its choices.
    void _rescan_hardware();
    // Schedules every control object of the current build for deletion at the next idle point:
    // a language change runs inside the language box's own command.
    void _retire_controls();
    void _set_icon();
    template <class W>
    W& _tip(W& widget, const std::string& text_key);
    std::unique_ptr<kit::Button> _styled_button(kit::Widget& parent, const std::string& caption,
                                                double width, double height,
                                                std::optional<double> font_size,
                                                const castwick::ButtonStyle& style,
                                                kit::State state);

    kit::TimerId _icon_timer = 0;

    // ==== BEGIN recording control, build progress, help: private ====
    // A warning or error box with an OK button, owned by the main window. The annotations are
    // suspended while it is open, so no full-screen annotation window hides it.
    void _message_box(const std::string& icon, const std::string& title,
                      const std::string& message);

    void _raise_main_window();
    void _apply_recording_buttons();
    void _apply_idle_buttons();
    void _release_recording();
    // Before a paused recording runs again: the editors close first, since the frames they
    // listed are about to grow under them.
    void _resume_recording();
    // While the returned hold lives, the keyboard comes to this window just before Tk's box
    // `box`, about to open, goes.
    std::shared_ptr<void> _keyboard_here_as_box_goes(const std::string& box);
    // First in the destructor: no hotkey fires any more, and a build still running ends while
    // every field it reaches still lives; what it posts then finds the window gone.
    void _end_background_work();
    // The annotation manager's four operations. _annotation_suspend says whether the manager
    // really suspended just now (it does nothing while "off" or already suspended).
    void _annotation_toggle();
    // True while the drawing panel is open (also while a box over it hides it).
    bool _drawing_panel_open() const;
    bool _annotation_suspend();
    void _annotation_resume();
    void _annotation_hide_all();

  public:
    // Held around everything modal the window shows: message boxes, the stop question (for the
    // whole stop), the save dialog, the colour chooser, the help window, the area selector, the
    // build's progress window and the editors' boxes. The open scopes form one stack, the newest
    // on top: the top one's window holds the application's input grab, and when it closes the
    // grab goes back to the nearest one beneath that has a window, so none stays open unusable.
    // Keys already held as a scope opens, and their repeats, act in it only once pressed anew.
    // Tooltips go; the annotations are suspended while it is open, so no full-screen
    // annotation window covers it, and resumed after when it was this scope that suspended
    // them. While any is open, nothing pauses, resumes, stops or toggles the annotations
    // (modal_open).
    class ModalScope {
      public:
        // `keep_annotations`: a dialog of the drawing panel itself, which stays as it is.
        explicit ModalScope(ZideVizuveviApp& app, bool keep_annotations = false);
        ~ModalScope();
        ModalScope(const ModalScope&) = delete;
        ModalScope& operator=(const ModalScope&) = delete;
        // `win` holds the grab while this scope is the top one: from its first map (Tk refuses a
        // grab before), and again whenever a scope opened over it closes.
        void hold_grab(kit::Window& win);
        // The Tk path of a window of Tk's own (a message box) that keeps the keyboard while this
        // scope is the top one, for a scope whose window holds no grab of ours.
        void keep_keyboard_in(std::string path) { keyboard_window_ = std::move(path); }
        // The window that keeps the keyboard while this scope is the top one ("": the one that
        // holds Tk's grab, if any).
        const std::string& keyboard_window() const {
            return grab_window_.empty() ? keyboard_window_ : grab_window_;
        }

      private:
        // Sets the grab on the window, if it is on the screen; `with_focus`: the keyboard too.
        void take_grab(bool with_focus);
        ZideVizuveviApp& app_;
        // The keys held as it opens (the hotkey that opened it) act in it only when pressed anew.
        kit::HeldKeysIgnored held_keys_;
        bool suspended_here_ = false;
        std::string grab_window_;
        std::string keyboard_window_;
        std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    };
    // While a scope is open the window that keeps the keyboard takes it when it is mapped, and
    // takes it back when another window of this program gets it (a click there under a window
    // manager): Esc and Return act where the input is held. `mapped`: the Tk path of a window
    // just mapped, else "".
    void _keep_keyboard(const std::string& mapped);
    bool _keyboard_check_pending = false;
    // How many ModalScopes are open.
    int modal_depth() const { return static_cast<int>(_modal_stack.size()); }
    // True while a ModalScope is open: a pause, a resume or a stop then would show or hide
    // windows under the one that holds the input, or film it.
    bool modal_open() const { return !_modal_stack.empty(); }

  private:
    // Held while the area selector, with its short wait before it, is open.
    std::unique_ptr<ModalScope> _selector_modal;
    // True while the annotations are suspended for a pause this window showed (set only when
    // the manager is really suspended then).
    bool _annotations_suspended = false;
    bool _closing = false;
    // Work posted from other threads checks that the window still lives when it runs.
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
    // ==== END recording control, build progress, help: private ====

    kit::TimerId _stats_timer = 0;
    StatusTimer _status_timer;  // empty: the toolkit's
    // The area selector's opening, while the screen beneath the main window repaints.
    kit::TimerId _selector_timer = 0;
    std::unique_ptr<castwick::CacheSizeCounter> _cache_size;
    // Puts a control that _create_widgets built into its field and onto _built_controls, so
    // building and retiring go through one list and no control can miss its retiring.
    template <class W>
    W& _keep(std::unique_ptr<W>& field, std::unique_ptr<W> control);
    // One entry per control of the current build, in build order: retires that control.
    std::vector<std::function<void(kit::Tk&)>> _built_controls;
    // The two spacer labels of the first row: kept only to own them (a deque, so the slots
    // that _built_controls points at never move).
    std::deque<std::unique_ptr<kit::Label>> _spacers;
    // Declared last so they go before the controls they point at.
    std::vector<std::unique_ptr<castwick::ToolTip>> _tooltips;
};
