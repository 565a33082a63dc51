// The main window's controls, the microphone switch, the language switch and the appearance.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "app/app_window.h"
#include "app/castwick.h"
#include "capture/video_build.h"
#include "settings/lang.h"

using castwick::ButtonStyle;

namespace {

// Kit font sizes of the controls.
constexpr double kSymbolFont = 16;
constexpr double kMicFont = 14;
constexpr double kStatusFont = 12;

// Symbols alone on a button whose icon the desktop's theme lacks: the monochrome face, so they
// take the button's text colour.
kit::Font symbol_font(double size) { return kit::Font(size, false, castwick::CONTROL_SYMBOL_FAMILY); }

const kit::Color kTimerColor{"#e74c3c"};
const kit::Color kStatusColor = castwick::STATUS_GREY;

}  // namespace

// Keeps the tooltip in _tooltips so _retire_controls can delete it before the control it points
// at; returns the widget so calls can be chained.
template <class W>
W& ZideVizuveviApp::_tip(W& widget, const std::string& text_key) {
    _tooltips.push_back(std::make_unique<castwick::ToolTip>(widget, lang::tr(text_key)));
    return widget;
}

// Copies the style's fill, hover, border and text colours onto the options; with no font_size the
// kit's default font stays. The caller gets ownership, and here the button always goes straight
// into _keep.
std::unique_ptr<kit::Button> ZideVizuveviApp::_styled_button(
    kit::Widget& parent, const std::string& caption, double width, double height,
    std::optional<double> font_size, const ButtonStyle& style, kit::State state) {
    kit::ButtonOptions o;
    o.text = caption;
    o.width = width;
    o.height = height;
    if (font_size) o.font = kit::Font(*font_size);
    o.fg_color = style.fg_color;
    o.hover_color = style.hover_color;
    o.border_width = style.border_width;
    o.border_color = style.border_color;
    o.text_color = style.text_color;
    o.state = state;
    return std::make_unique<kit::Button>(parent, o);
}

// Builds four rows in main_frame plus the help button, each control through _keep so that
// _retire_controls can take all of them down; change_language calls it again after a retire, so
// everything here must hold for a second build.
void ZideVizuveviApp::_create_widgets() {
    using kit::State;
    // Set on every build, so a language change also resets the window to this size.
    geometry("520x210");

    // The same rule as the build's, so the box and the file built always agree.
    std::string prev_format =
        recorder::video_build::output_extension(recorder->output_path.get()) == ".avi" ? "AVI"
                                                                                       : "MP4";

    // A transparent frame across the whole width of main_frame; rows are packed from the top in
    // the order they are made.
    auto row = [this](std::unique_ptr<kit::Frame>& field, kit::Pad pady) {
        _keep(field, std::make_unique<kit::Frame>(*main_frame,
                                                  kit::FrameOptions{.fg_color = "transparent"}))
            .pack({.side = "top", .fill = "x", .pady = pady});
    };
    // Each spacer gets its own slot in _spacers, as _keep needs a field that lives until the
    // retire.
    auto spacer = [this](kit::Widget& parent) {
        _keep(_spacers.emplace_back(),
              std::make_unique<kit::Label>(parent, kit::LabelOptions{.text = "", .width = 12}))
            .pack({.side = "left"});
    };
    // Every first-row symbol button is 44 x 36 at kSymbolFont, packed left with 1 px on each side
    // and given its tooltip.
    auto symbol_button = [this](std::unique_ptr<kit::Button>& field, kit::Widget& parent,
                                const std::string& caption, const ButtonStyle& style, State state,
                                const std::string& tip) {
        _keep(field, _styled_button(parent, caption, 44, 36, kSymbolFont, style, state))
            .pack({.side = "left", .padx = 1});
        _tip(*field, tip);
    };

    // First row: ▶ ⏸ ⏹, ✂, 📁 on the left; 🌓 and the language box on the right.
    row(control_frame, {5, 10});
    symbol_button(btn_start, *control_frame, "▶", castwick::STYLE_START, State::Normal,
                  "tip_start");
    // The command is set afterwards because _styled_button takes none.
    btn_start->configure({.command = [this] { start_recording(); }});
    // Pause and stop start disabled; change_language turns them on again when a recording runs.
    symbol_button(btn_pause, *control_frame, "⏸", castwick::STYLE_PAUSE, State::Disabled,
                  "tip_pause");
    btn_pause->configure({.command = [this] { toggle_pause(); }});
    symbol_button(btn_stop, *control_frame, "⏹", castwick::STYLE_STOP, State::Disabled,
                  "tip_stop");
    btn_stop->configure({.command = [this] { stop_recording(); }});
    spacer(*control_frame);
    symbol_button(btn_edit, *control_frame, "✂", castwick::STYLE_EDIT, State::Normal, "tip_edit");
    btn_edit->configure({.command = [this] { open_editor(); }});
    spacer(*control_frame);
    symbol_button(btn_path, *control_frame, "📁", castwick::STYLE_PATH, State::Normal, "tip_path");
    btn_path->configure({.command = [this] { choose_path(); }});
    // Replaces the plain font _styled_button set with the symbol face at the same size.
    for (kit::Button* control :
         {btn_start.get(), btn_pause.get(), btn_stop.get(), btn_edit.get(), btn_path.get()})
        control->configure({.font = symbol_font(kSymbolFont)});

    _keep(combo_lang,
          std::make_unique<kit::ComboBox>(
              *control_frame, kit::ComboBoxOptions{
                                  .values = std::vector<std::string>{"RU", "EN"},
                                  .width = 58,
                                  .height = 26,
                                  .command = [this](const std::string& v) { change_language(v); },
                              }));
    // Any language other than "en" shows RU.
    combo_lang->set(lang::get_language() == "en" ? "EN" : "RU");
    // Packed right before the theme button, so the language box is the rightmost control and the
    // theme button sits to its left.
    combo_lang->pack({.side = "right", .padx = {5, 1}});
    _tip(*combo_lang, "tip_lang");
    // std::nullopt keeps the kit's default font for the 🌓 symbol.
    _keep(btn_theme, _styled_button(*control_frame, "🌓", 34, 36, std::nullopt, castwick::STYLE_GREY,
                                    State::Normal));
    btn_theme->configure({.command = [this] { toggle_theme(); }});
    btn_theme->pack({.side = "right", .padx = 5});
    _tip(*btn_theme, "tip_theme");

    // Second row: the microphone switch and box, the monitor or area box.
    row(hardware_row, 10);
    // Starts in the "on" look; toggle_mic_activity and change_language set the off colours when
    // needed.
    _keep(btn_mic_toggle, _styled_button(*hardware_row, "🎙", 40, 26, kMicFont,
                                         castwick::STYLE_START, State::Normal));
    btn_mic_toggle->configure(
        {.font = symbol_font(kMicFont), .command = [this] { toggle_mic_activity(); }});
    btn_mic_toggle->pack({.side = "left", .padx = {0, 4}});
    _tip(*btn_mic_toggle, "tip_mic");
    // Without any input device the box stays empty and disabled: nothing can be chosen.
    _keep(combo_mic,
          std::make_unique<kit::ComboBox>(
              *hardware_row,
              kit::ComboBoxOptions{.values = mic_options,
                                   .width = 190,
                                   .height = 26,
                                   .state = mic_options.empty() ? State::Disabled : State::Normal}))
        .pack({.side = "left", .padx = {0, 10}});
    // No initial value is set here; on_area_changed reacts to the chosen entry.
    _keep(combo_area, std::make_unique<kit::ComboBox>(
                          *hardware_row,
                          kit::ComboBoxOptions{
                              .values = monitor_options,
                              .width = 220,
                              .height = 26,
                              .command = [this](const std::string& v) { on_area_changed(v); }}))
        .pack({.side = "left", .fill = "x", .expand = true});

    // Third row: the path field, 📂 and the format box.
    row(link_row, 10);
    // Read-only for the user; the build's result handler briefly makes it Normal to write the path
    // of the file built.
    _keep(entry_link,
          std::make_unique<kit::Entry>(
              *link_row, kit::EntryOptions{.height = 24,
                                           .placeholder_text = lang::tr("entry_path_placeholder"),
                                           .state = State::Readonly}))
        .pack({.side = "left", .fill = "x", .expand = true, .padx = {0, 4}});
    _keep(combo_format,
          std::make_unique<kit::ComboBox>(
              *link_row, kit::ComboBoxOptions{
                             .values = std::vector<std::string>{"MP4", "AVI"},
                             .width = 64,
                             .height = 24,
                             .command = [this](const std::string& v) { on_format_changed(v); }}));
    // prev_format comes from the output path's extension: ".avi" gives AVI, anything else MP4.
    combo_format->set(prev_format);
    combo_format->pack({.side = "right", .padx = {4, 0}});
    _tip(*combo_format, "tip_format");
    // Packed right after the format box, so 📂 ends up to the left of it.
    _keep(btn_open_dir, _styled_button(*link_row, "📂", 35, 24, std::nullopt, castwick::STYLE_GREY,
                                       State::Normal));
    // The symbol face at the kit's default font size.
    btn_open_dir->configure({.font = symbol_font(kit::Font().size),
                             .command = [this] { open_output_directory(); }});
    btn_open_dir->pack({.side = "right"});
    _tip(*btn_open_dir, "tip_open_dir");

    // Fourth row: the status line. Its first texts stand until the status loop's next run; they
    // come from the text table like the later ones, so no other language flashes up.
    row(info_row, {5, 0});
    _keep(lbl_timer, std::make_unique<kit::Label>(
                         *info_row, kit::LabelOptions{.text = "⏱ 00:00:00",
                                                      .text_color = kTimerColor,
                                                      .font = kit::Font(kStatusFont, true)}))
        .pack({.side = "left", .padx = {5, 15}});
    _keep(lbl_cache_size, std::make_unique<kit::Label>(
                              *info_row, kit::LabelOptions{.text = lang::tr("cache_label_counting"),
                                                           .text_color = kStatusColor,
                                                           .font = kit::Font(kStatusFont)}))
        .pack({.side = "left", .padx = {15, 4}});
    // No fill of its own; the red shows only on hover.
    _keep(btn_clear_cache,
          std::make_unique<kit::Button>(*info_row,
                                        kit::ButtonOptions{.text = "🗑",
                                                           .width = 26,
                                                           .height = 20,
                                                           .border_width = 1,
                                                           .fg_color = kit::Color("transparent"),
                                                           .hover_color = kit::Color("#c0392b"),
                                                           .border_color = kit::Color("#7f8c8d"),
                                                           // The kit's button text is light in
                                                           // both appearances: on no fill of its
                                                           // own it would vanish in the light one.
                                                           .text_color = castwick::ADAPTIVE_TEXT,
                                                           .font = symbol_font(kStatusFont),
                                                           .command = [this] { _clear_cache(); }}))
        .pack({.side = "left"});
    _tip(*btn_clear_cache, "tip_clear_cache");
    _keep(lbl_disk_free, std::make_unique<kit::Label>(
                             *info_row, kit::LabelOptions{.text = lang::tr("disk_free_counting"),
                                                          .text_color = kStatusColor,
                                                          .font = kit::Font(kStatusFont)}))
        .pack({.side = "right", .padx = 5});

    // Packed into main_frame itself, not into a row, so it sits at the right beneath the four
    // rows.
    _keep(btn_help, _styled_button(*main_frame, "?", 30, 24, std::nullopt, castwick::STYLE_GREY,
                                   State::Normal))
        .pack({.side = "right", .padx = {4, 0}});
    _tip(*btn_help, "tip_help");
    btn_help->configure({.command = [this] { show_help_window(); }});

    // The flag outlives rebuilds, so a language change does not start a second status loop.
    if (!_stats_loop_started) {
        _stats_loop_started = true;
        _update_stats_loop();
    }

    // Printed on every build, a language change included.
    if (!castwick::HAS_TRAY) {
        std::printf(
            "⚠️ Модуль трея не найден: во время записи окно будет "
            "свёрнуто "
            "на "
            "панель "
            "задач "
            "вместо значка в области уведомлений.\n");
        std::fflush(stdout);
    }
}

// Copies the new state to the recorder at once; the box is enabled again only when there are
// devices, the same rule as at creation.
void ZideVizuveviApp::toggle_mic_activity() {
    mic_active = !mic_active;
    recorder->mic_enabled = mic_active;
    if (mic_active) {
        btn_mic_toggle->configure(
            {.hover_color = castwick::MIC_ON_HOVER, .border_color = castwick::MIC_ON_BORDER});
        if (!mic_options.empty()) combo_mic->configure({.state = kit::State::Normal});
    } else {
        btn_mic_toggle->configure(
            {.hover_color = castwick::MIC_OFF_HOVER, .border_color = castwick::MIC_OFF_BORDER});
        combo_mic->configure({.state = kit::State::Disabled});
    }
}

// Saves the choice, rebuilds every control with the new texts, then restores the state that the
// fresh controls do not carry themselves.
void ZideVizuveviApp::change_language(const std::string& value) {
    std::string upper = value;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // Any value starting with "EN" in any letter case gives "en", everything else "ru": "en"
    // becomes "EN" and then "en", "De" gives "ru".
    std::string code = upper.rfind("EN", 0) == 0 ? "en" : "ru";
    // Choosing the shown language again does nothing, so no rebuild.
    if (code == lang::get_language()) return;

    // The text table switches before the rebuild, so the new controls read the new language.
    lang::set_language(code);
    castwick::set_dialog_language(code);
    settings["lang"] = code;
    config::save_settings(settings);

    // A running recording is read off the enabled stop button, and the pause button's text and
    // border are kept, because the rebuild starts both disabled in their first look.
    bool recording = btn_stop->state() == kit::State::Normal;
    kit::ButtonOptions pause_look = btn_pause->options();

    // Read before the old controls go, so that nothing can leave the window without them: a
    // scan that fails keeps the old lists for the new controls.
    _rescan_hardware();
    // The widgets go first; _retire_controls then hands their owners to deferred deletion.
    main_frame->destroy_children();
    _retire_controls();
    _create_widgets();

    // Start, pause and stop get the states they had before the rebuild.
    if (recording) {
        btn_start->configure({.state = kit::State::Disabled});
        btn_pause->configure({.text = pause_look.text,
                              .border_color = pause_look.border_color,
                              .state = kit::State::Normal});
        btn_stop->configure({.state = kit::State::Normal});
    }
    // The new microphone button starts in the "on" look, so the off look and the disabled box are
    // set again.
    if (!mic_active) {
        btn_mic_toggle->configure(
            {.hover_color = castwick::MIC_OFF_HOVER, .border_color = castwick::MIC_OFF_BORDER});
        combo_mic->configure({.state = kit::State::Disabled});
    }
}

// Stores the control in field and records a deleter that captures field by reference, so the field
// must live until _retire_controls runs; returns the control for chaining.
template <class W>
W& ZideVizuveviApp::_keep(std::unique_ptr<W>& field, std::unique_ptr<W> control) {
    kit::Tk& tk = kit::Tk::current();
    // A field built again without a retire in between: its old control may be running the
    // command that got here, so it goes later too.
    if (field) tk.defer_delete(std::move(field));
    field = std::move(control);
    _built_controls.push_back([&field](kit::Tk& t) {
        // A field that a later _keep already emptied is skipped.
        if (field) t.defer_delete(std::move(field));
    });
    return *field;
}

// Every control, tooltip and spacer goes through deferred deletion, never at once, so a control
// whose command led here is not destroyed while that command runs.
void ZideVizuveviApp::_retire_controls() {
    kit::Tk& tk = kit::Tk::current();
    // Tooltips first: they point at the controls.
    for (auto& tip : _tooltips) tk.defer_delete(std::move(tip));
    _tooltips.clear();
    // Children before the rows that hold them.
    for (auto it = _built_controls.rbegin(); it != _built_controls.rend(); ++it) (*it)(tk);
    _built_controls.clear();
    // Safe only after the deleters ran, as they read these slots.
    _spacers.clear();
}

// Any mode other than "Dark" switches to Dark.
void ZideVizuveviApp::toggle_theme() {
    kit::set_appearance_mode(kit::get_appearance_mode() == "Dark" ? "Light" : "Dark");
}
