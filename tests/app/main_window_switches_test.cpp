// The main window's switches (language, appearance, microphone) and its hardware lists.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "app/app_fixture.h"
#include "app/screenshot.h"

using apptest::AppTest;
using apptest::parse_hex;
using apptest::screen_pixel;

namespace {

// Moves the X pointer to the screen point (x, y) with xdotool and presses button 1 there, so the
// widget's own event bindings run as for a user. A non-zero exit code fails the test, but like any
// gtest ASSERT in a void helper it returns only from this function and the caller goes on.
void click_at(int x, int y) {
    ASSERT_EQ(testsupport::run_command(
                  {"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"})
                  .exit_code,
              0);
}

}  // namespace

// ------------------------------------------------------------------ language

class MainWindowLanguage : public AppTest {
  protected:
    // Runs before the app starts, so the window opens in Russian from this file. "window" and
    // "zoom" are members the language switch has no reason to touch; the switch test checks that
    // its save carries them through. The parent folders are made first so the file has a place to
    // go.
    void write_settings_before_start() override {
        std::filesystem::create_directories(settings_file().parent_path());
        testsupport::write_file(settings_file(),
                                R"({"lang": "ru", "window": {"note": "kept"}, "zoom": 2})");
    }

    // Picks an entry of the language box with the pointer, as a user does.
    void pick_language(const std::string& value) {
        // Clicks near the right end of the box, half its height in from the edge and at mid
        // height, then waits for the dropdown list to open.
        kit::ComboBox& box = *app->combo_lang;
        click_at(box.winfo_rootx() + box.winfo_width() - box.winfo_height() / 2,
                 box.winfo_rooty() + box.winfo_height() / 2);
        ASSERT_TRUE(tk().run_until([&] { return box.dropdown_open(); }));
        // One update lets the list window take its real place and size, so the winfo reads below
        // give the drawn geometry.
        tk().update();
        std::string list = box.dropdown_path();
        int x = std::stoi(tk().call({"winfo", "rootx", list}));
        int y = std::stoi(tk().call({"winfo", "rooty", list}));
        int h = std::stoi(tk().call({"winfo", "height", list}));
        // The list is taken as two rows, RU first; any other value picks the second row.
        int row = value == "RU" ? 0 : 1;
        // Clicks 12 px in from the left at the middle of the chosen row, with 3 px of border at
        // top and bottom. For a list 54 px high, the inner 48 px split into two rows of 24, so row
        // 0 is clicked at y+15 and row 1 at y+39.
        click_at(x + 12, y + 3 + (h - 6) * (2 * row + 1) / 4);
        // A pick that rebuilds the window destroys the box, so a box that no longer exists counts
        // as done, as does a closed list.
        ASSERT_TRUE(tk().run_until([&] { return !box.exists() || !box.dropdown_open(); }));
        settle();
        // Parks the pointer in the corner so no hover or tooltip starts over whatever control now
        // lies under it.
        testsupport::run_command({"xdotool", "mousemove", "0", "0"});
    }
};

// Starts in Russian, switches to English with the pointer, checks the save, the rebuilt controls
// and a tooltip, then switches back.
TEST_F(MainWindowLanguage, SwitchSavesKeepsUnknownMembersAndRebuildsInEnglish) {
    // The format box follows the engine's output path, in any letter case.
    app->recorder->output_path.set("/tmp/Clip_3.AVI");
    // The old area box and control row are noted so the checks below can show that the rebuild
    // made new ones and destroyed the old.
    kit::ComboBox* old_area = app->combo_area.get();
    std::string old_row = app->control_frame->path();
    int status_ticks = 0;
    // Counts status ticks and reports 6 GiB on "/": 6 * 1073741824 = 6442450944 bytes, which the
    // label shows as 6.0 GB. The ull suffix keeps the product in 64 bits, since it is past 2^31.
    app->disk_space = [&](const std::string&) {
        ++status_ticks;
        return std::make_pair(std::string("/"), 6 * 1073741824ull);
    };

    pick_language("EN");

    EXPECT_EQ(lang::get_language(), "en");
    // Read as ordered JSON to check that the save rewrote "lang" and kept the members the app does
    // not use.
    auto saved = nlohmann::ordered_json::parse(testsupport::read_file(settings_file()));
    EXPECT_EQ(saved["lang"], "en");
    EXPECT_EQ(saved["window"]["note"], "kept");
    EXPECT_EQ(saved["zoom"], 2);

    // New controls in the same fields, the old ones gone from the window.
    EXPECT_NE(app->combo_area.get(), old_area);
    // winfo exists answers "0" for a path that is gone, so the old row was destroyed, not only
    // hidden.
    EXPECT_EQ(tk().call({"winfo", "exists", old_row}), "0");
    // Five packed children of the main frame: the rebuilt rows took the old ones' places instead
    // of being added next to them.
    EXPECT_EQ(tk().call_list({"pack", "slaves", app->main_frame->path()}).size(), 5u);
    EXPECT_EQ(app->combo_lang->get(), "EN");
    EXPECT_EQ(app->combo_area->get(), "Screen 1 (1920x1080)");
    EXPECT_EQ(app->monitor_options.back(), "🔲 Area...");
    EXPECT_EQ(*app->entry_link->options().placeholder_text, "📁 Local file path...");
    // The status texts are the new language's first texts until the status loop's next run,
    // which may already have come while the language was picked.
    if (status_ticks == 0)
        EXPECT_EQ(app->lbl_cache_size->text(), "📦 Frame cache: … MB");
    else
        EXPECT_EQ(app->lbl_disk_free->text(), "💽 Disk (/): 6.0 GB free");
    // The format comes from the output path's extension, so ".AVI" gives "AVI".
    EXPECT_EQ(app->combo_format->get(), "AVI");
    EXPECT_EQ(app->title(), "Castwick - 2.0.2611.12");
    EXPECT_EQ(app->geometry(), "520x210+700+795");
    // gtest streams the message only on failure, so front() is read only when the list holds an
    // error.
    EXPECT_TRUE(background_errors_.empty()) << background_errors_.front();

    // Tooltips are made in the new language.
    kit::Button& start = *app->btn_start;
    std::string tip = start.path() + ".tooltip";
    // Hovers 8 px inside the start button's corner. The tooltip is a child window named ".tooltip"
    // under the button, and it appears only after the hover.
    testsupport::run_command({"xdotool", "mousemove", std::to_string(start.winfo_rootx() + 8),
                              std::to_string(start.winfo_rooty() + 8)});
    ASSERT_TRUE(tk().run_until([&] { return tk().call({"winfo", "exists", tip}) == "1"; }));
    EXPECT_EQ(tk().call({tip + ".text", "cget", "-text"}), "Start recording");
    // Moving away must destroy the tooltip again, so it cannot lie over the language box at the
    // next pick.
    testsupport::run_command({"xdotool", "mousemove", "0", "0"});
    ASSERT_TRUE(tk().run_until([&] { return tk().call({"winfo", "exists", tip}) == "0"; }));

    // The switch back must save and relabel again, here with the area entry in Russian.
    pick_language("RU");
    EXPECT_EQ(lang::get_language(), "ru");
    EXPECT_EQ(app->combo_area->get(), "Экран 1 (1920x1080)");
    EXPECT_EQ(nlohmann::ordered_json::parse(testsupport::read_file(settings_file()))["lang"], "ru");
}

// What Tk's own save dialog showed before it was cancelled.
struct SeenSaveDialog {
    // Set once the dialog has been read; the watch then stops rescheduling.
    bool seen = false;
    std::string title, directory, type, cancel;
};

// Cancels the next save dialog once it is on the screen, noting its texts. The dialog waits in a
// loop of its own, so the watch runs as a timer of that loop.
void cancel_next_save_dialog(kit::Tk& tk, std::weak_ptr<SeenSaveDialog> watch) {
    // Checks every 20 ms. Until Tk's dialog window exists and is mapped, each run schedules the
    // next; once it is mapped, it reads the texts and presses Cancel, which ends the dialog's
    // wait. The weak pointer ends the chain once the test has dropped its record, and the seen
    // flag keeps a later run from reading again. tk is captured by reference, so it must outlive
    // the timer.
    tk.after(20, [&tk, watch] {
        auto seen = watch.lock();
        if (!seen || seen->seen) return;
        const std::string w = ".__tk_filedialog";
        if (tk.call({"winfo", "exists", w}) != "1" || tk.call({"winfo", "ismapped", w}) != "1") {
            cancel_next_save_dialog(tk, watch);
            return;
        }
        seen->seen = true;
        seen->title = tk.call({"wm", "title", w});
        // Widget paths inside Tk's own dialog: the directory caption, the file-type caption and
        // the cancel button.
        seen->directory = tk.call({w + ".contents.f1.lab", "cget", "-text"});
        seen->type = tk.call({w + ".contents.f2.lab2", "cget", "-text"});
        seen->cancel = tk.call({w + ".contents.f2.cancel", "cget", "-text"});
        tk.call({w + ".contents.f2.cancel", "invoke"});
    });
}

// The save dialog is Tk's: it speaks the window's language from the first opening, and again
// after a switch, though Tk keeps the dialog built between openings.
TEST_F(MainWindowLanguage, TheSaveDialogSpeaksTheInterfaceLanguage) {
    struct Case {
        const char* language;
        SeenSaveDialog want;
    };
    // Russian, English, then Russian again: the third run checks that a dialog Tk kept from an
    // earlier opening is relabelled, not only a freshly built one.
    const Case cases[] = {
        {"RU", {true, "Сохранить как", "Каталог:", "Тип файлов:", "Отмена"}},
        {"EN", {true, "Save As", "Directory:", "Files of type:", "Cancel"}},
        {"RU", {true, "Сохранить как", "Каталог:", "Тип файлов:", "Отмена"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        // The fixture starts in Russian, so the first case needs no pick.
        if (app->combo_lang->get() != c.language) pick_language(c.language);
        settle();
        // A new record for each case; the previous chain has already ended because its record is
        // marked seen.
        auto seen = std::make_shared<SeenSaveDialog>();
        cancel_next_save_dialog(tk(), seen);
        kit::Button& path = *app->btn_path;
        // Clicking the path button opens the dialog; the loop below then turns until the watch has
        // read and cancelled it.
        click_at(path.winfo_rootx() + path.winfo_width() / 2,
                 path.winfo_rooty() + path.winfo_height() / 2);
        ASSERT_TRUE(tk().run_until([&] { return seen->seen; }));
        settle();
        EXPECT_EQ(seen->title, c.want.title);
        EXPECT_EQ(seen->directory, c.want.directory);
        EXPECT_EQ(seen->type, c.want.type);
        EXPECT_EQ(seen->cancel, c.want.cancel);
    }
}

// What Tk's colour chooser showed before it was cancelled.
struct SeenColourChooser {
    bool seen = false;
    std::string selection, cancel;
};

void cancel_next_colour_chooser(kit::Tk& tk, std::weak_ptr<SeenColourChooser> watch,
                                const std::string& shot) {
    // Polls like the save dialog watch, for Tk's colour chooser window, and also saves a
    // screenshot under the given name once the chooser is up.
    tk.after(20, [&tk, watch, shot] {
        auto seen = watch.lock();
        if (!seen || seen->seen) return;
        const std::string w = ".__tk__color";
        if (tk.call({"winfo", "exists", w}) != "1" || tk.call({"winfo", "ismapped", w}) != "1") {
            cancel_next_colour_chooser(tk, watch, shot);
            return;
        }
        seen->seen = true;
        // update draws the chooser before the screenshot, so the picture shows its texts.
        tk.call({"update"});
        apptest::screenshot(shot);
        seen->selection = tk.call({w + ".top.sel.lab", "cget", "-text"});
        seen->cancel = tk.call({w + ".bot.cancel", "cget", "-text"});
        tk.call({w + ".bot.cancel", "invoke"});
    });
}

// Tk's colour chooser (the annotation panel's colour button) speaks the window's language, also
// the texts that Tk's own Russian catalogue leaves in English.
TEST_F(MainWindowLanguage, TheColourChooserSpeaksTheInterfaceLanguage) {
    struct Case {
        const char* language;
        SeenColourChooser want;
    };
    const Case cases[] = {
        {"RU", {true, "Выбор:", "Отмена"}},
        {"EN", {true, "Selection:", "Cancel"}},
        {"RU", {true, "Выбор:", "Отмена"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        if (app->combo_lang->get() != c.language) pick_language(c.language);
        settle();
        auto seen = std::make_shared<SeenColourChooser>();
        cancel_next_colour_chooser(tk(), seen, std::string("colour_chooser_") + c.language);
        // tk_chooseColor waits in its own loop and returns only after the watch has pressed
        // Cancel. The record is therefore filled when the call returns, and no run_until is
        // needed.
        tk().call({"tk_chooseColor", "-parent", ".", "-title", lang::tr("ann_tip_color")});
        ASSERT_TRUE(seen->seen);
        EXPECT_EQ(seen->selection, c.want.selection);
        EXPECT_EQ(seen->cancel, c.want.cancel);
    }
}

// "ru" and "RU" both name the current language, so neither call rebuilds, prints or saves.
TEST_F(MainWindowLanguage, CurrentLanguageChangesNothing) {
    std::string before = testsupport::read_file(settings_file());
    // Removing the settings file means any save would create it again, which the check below would
    // catch.
    std::filesystem::remove(settings_file());
    kit::ComboBox* area = app->combo_area.get();
    // The area box is set to its last entry, so a rebuild or reset would show up as a different
    // box or text.
    area->set(app->monitor_options.back());

    // Captures stdout, since a rebuild prints the tray warning that the next test counts.
    testing::internal::CaptureStdout();
    app->change_language("ru");
    app->change_language("RU");
    settle();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no rebuild, no tray warning";

    EXPECT_FALSE(std::filesystem::exists(settings_file())) << "no save";
    EXPECT_EQ(app->combo_area.get(), area);
    EXPECT_EQ(area->get(), "🔲 Область...");
}

TEST_F(MainWindowLanguage, RebuildKeepsRecordingAndMicrophoneState) {
    // No status tick runs meanwhile: its watchdog would stop the recording that the buttons show
    // and the engine does not run, once two ticks have passed on a slow machine.
    app->set_status_timer([](int, std::function<void()>) { return kit::TimerId{0}; });
    // A paused recording: ▶ disabled, ⏸ showing resume in green, ⏹ enabled.
    app->btn_start->configure({.state = kit::State::Disabled});
    app->btn_pause->configure(
        {.text = "▶", .border_color = kit::Color("#2ecc71"), .state = kit::State::Normal});
    app->btn_stop->configure({.state = kit::State::Normal});
    // The mic starts on, as the mic switch test asserts, so this one toggle turns it off.
    app->toggle_mic_activity();
    app->entry_link->set("/tmp/x.mp4");

    testing::internal::CaptureStdout();
    app->change_language("EN");
    settle();
    // Without a tray the rebuild warns once more that the window will be minimised instead.
    std::string printed = testing::internal::GetCapturedStdout();
    // rfind(..., 0) == 0 holds only when the output starts with the warning sign; one newline
    // makes it a single line.
    EXPECT_EQ(printed.rfind("⚠️", 0), 0u) << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;

    EXPECT_EQ(app->btn_start->state(), kit::State::Disabled);
    EXPECT_EQ(app->btn_pause->state(), kit::State::Normal);
    EXPECT_EQ(app->btn_pause->text(), "▶");
    EXPECT_EQ(*app->btn_pause->options().border_color, kit::Color("#2ecc71"));
    EXPECT_EQ(app->btn_stop->state(), kit::State::Normal);
    EXPECT_FALSE(app->mic_active);
    EXPECT_FALSE(app->recorder->mic_enabled);
    // A red border and red hover mark the mic as off, as after the mic switch.
    EXPECT_EQ(*app->btn_mic_toggle->options().border_color, kit::Color("#e74c3c"));
    EXPECT_EQ(*app->btn_mic_toggle->options().hover_color, kit::Color("#c0392b"));
    EXPECT_EQ(*app->combo_mic->options().state, kit::State::Disabled);
    // The link typed before the switch is not carried into the rebuilt entry.
    EXPECT_EQ(app->entry_link->get(), "");
}

// ------------------------------------------------------------------ appearance

using MainWindowTheme = AppTest;

TEST_F(MainWindowTheme, SwitchRepaintsLiveWidgets) {
    // The background is sampled 3 px inside the window's top-left corner, and the entry fill 10 px
    // in from the entry's right end at its mid height.
    int wx = app->winfo_rootx() + 3, wy = app->winfo_rooty() + 3;
    kit::Entry& entry = *app->entry_link;
    int ex = entry.winfo_rootx() + entry.winfo_width() - 10;
    int ey = entry.winfo_rooty() + entry.winfo_height() / 2;
    // The dark look comes first: background #242424, entry fill #343638. wait_for_pixel retries
    // until the screen shows the colour, and on failure the message prints what was there.
    ASSERT_TRUE(wait_for_pixel(wx, wy, parse_hex("#242424"))) << screen_pixel(wx, wy);
    ASSERT_TRUE(wait_for_pixel(ex, ey, parse_hex("#343638"))) << screen_pixel(ex, ey);

    // invoke runs the button's command as a click would.
    app->btn_theme->invoke();
    EXPECT_EQ(kit::get_appearance_mode(), "Light");
    EXPECT_TRUE(wait_for_pixel(wx, wy, parse_hex("#EBEBEB"))) << screen_pixel(wx, wy);
    EXPECT_TRUE(wait_for_pixel(ex, ey, parse_hex("#F9F9FA"))) << screen_pixel(ex, ey);

    // Controls built while light are light; a second press restores the dark look.
    app->change_language("EN");
    settle();
    // The rebuilt entry is a new widget, so its right end is measured again; its height on screen
    // is taken to be the old one's.
    kit::Entry& rebuilt = *app->entry_link;
    EXPECT_TRUE(wait_for_pixel(rebuilt.winfo_rootx() + rebuilt.winfo_width() - 10, ey,
                               parse_hex("#F9F9FA")));
    // The second press returns both the window background and the old entry point to dark.
    app->btn_theme->invoke();
    EXPECT_EQ(kit::get_appearance_mode(), "Dark");
    EXPECT_TRUE(wait_for_pixel(wx, wy, parse_hex("#242424"))) << screen_pixel(wx, wy);
    EXPECT_TRUE(wait_for_pixel(ex, ey, parse_hex("#343638"))) << screen_pixel(ex, ey);
}

// ------------------------------------------------------------------ microphone switch

using MainWindowMic = AppTest;

// Starts with the mic on; a real click turns it off, and invoke turns it back on.
TEST_F(MainWindowMic, SwitchFlipsMicEnabledAndTheLook) {
    ASSERT_TRUE(app->mic_active);
    ASSERT_TRUE(app->recorder->mic_enabled);
    kit::Button& toggle = *app->btn_mic_toggle;

    click_at(toggle.winfo_rootx() + toggle.winfo_width() / 2,
             toggle.winfo_rooty() + toggle.winfo_height() / 2);
    // The click comes through the X server, so the loop runs until the handler has turned the mic
    // off.
    ASSERT_TRUE(tk().run_until([&] { return !app->mic_active; }));
    EXPECT_FALSE(app->recorder->mic_enabled);
    EXPECT_EQ(*toggle.options().hover_color, kit::Color("#c0392b"));
    EXPECT_EQ(*toggle.options().border_color, kit::Color("#e74c3c"));
    EXPECT_EQ(*app->combo_mic->options().state, kit::State::Disabled);
    // Caption, fill, border width and text colour stay as built.
    EXPECT_EQ(toggle.text(), "🎙");
    EXPECT_EQ(*toggle.options().border_width, 2);
    EXPECT_EQ(*toggle.options().fg_color, kit::Color("transparent"));

    toggle.invoke();
    EXPECT_TRUE(app->mic_active);
    EXPECT_TRUE(app->recorder->mic_enabled);
    EXPECT_EQ(*toggle.options().hover_color, kit::Color("#27ae60"));
    EXPECT_EQ(*toggle.options().border_color, kit::Color("#2ecc71"));
    // Switching back on enables the mic box only when there is a microphone to choose.
    EXPECT_EQ(*app->combo_mic->options().state,
              app->mic_options.empty() ? kit::State::Disabled : kit::State::Normal);
    // Moves the pointer off the toggle so its hover look does not linger.
    testsupport::run_command({"xdotool", "mousemove", "0", "0"});
}

// ------------------------------------------------------------------ hardware lists

using MainWindowHardware = AppTest;

namespace {

// The -1 id is not what the scan records. In the expected records below, each id is the device's
// position in the visit order; for example, "Webcam (hw:2,0)", third in its list, gets id 2.
platform::AudioDevice dev(const std::string& name, int inputs) { return {-1, name, inputs}; }
// PortAudio's default input device.
platform::AudioDevice system_dev(const std::string& name, int inputs) {
    // The fourth field set to true marks the device as the system's default input.
    return {-1, name, inputs, true};
}

// A device list that hands over `devices` and then, when `fail_after` is set, fails.
castwick::AudioDeviceSource fake_devices(std::vector<platform::AudioDevice> devices,
                                         std::optional<std::size_t> fail_after = std::nullopt) {
    // The list is captured by value, so the source outlives the caller's vector. With fail_after =
    // 2 and three devices, it visits the first two and throws at the third. A fail_after equal to
    // or past the size throws after the last device, so fake_devices({}, 0) fails before any
    // device.
    return [=](const castwick::AudioDeviceVisitor& visit) {
        for (std::size_t i = 0; i < devices.size(); ++i) {
            if (fail_after && i == *fail_after) throw std::runtime_error("device list broke");
            visit(devices[i]);
        }
        if (fail_after && *fail_after >= devices.size())
            throw std::runtime_error("device list broke");
    };
}

void rescan(ZideVizuveviApp& app, castwick::AudioDeviceSource source) {
    // Clearing all four lists first makes the scan start from nothing, so entries from the
    // fixture's own scan cannot pass for its result.
    app.audio_device_source = std::move(source);
    app.available_monitors.clear();
    app.available_mics.clear();
    app.monitor_options.clear();
    app.mic_options.clear();
    app._scan_hardware();
}

// The expected form of one microphone entry: the device id it opens (nullopt for the fallback
// entry) and its channel count.
struct MicRecord {
    std::string label;
    std::optional<int> id;
    int channels;
};

}  // namespace

// One 1920x1080 screen at the origin gives one monitor entry, with the area entry after it; the
// labels here are Russian.
TEST_F(MainWindowHardware, MonitorsFromTheScreenWithTheAreaEntryLast) {
    ASSERT_EQ(app->monitor_options.size(), 2u);
    EXPECT_EQ(app->monitor_options[0], "Экран 1 (1920x1080)");
    EXPECT_EQ(app->monitor_options[1], "🔲 Область...");
    EXPECT_EQ(app->available_monitors.size(), 1u);
    EXPECT_EQ(app->available_monitors.at("Экран 1 (1920x1080)"),
              (platform::Rect{0, 0, 1920, 1080}));
    // The real microphones: every entry labelled, each once.
    for (const std::string& label : app->mic_options) {
        EXPECT_EQ(label.rfind("🎙 ", 0), 0u) << label;
        EXPECT_EQ(std::count(app->mic_options.begin(), app->mic_options.end(), label), 1);
        EXPECT_TRUE(app->available_mics.count(label));
    }
    // When any microphone exists, the box shows the first entry.
    if (!app->mic_options.empty()) {
        EXPECT_EQ(app->combo_mic->get(), app->mic_options.front());
    }
}

// Each case rescans with a fake list and checks the listed labels and every kept record. A label
// is "🎙 " followed by the name cut at its first '(' and trimmed. Devices with no input channels
// get no entry, and ids are visit positions.
TEST_F(MainWindowHardware, MicrophoneListRules) {
    struct Case {
        const char* what;
        castwick::AudioDeviceSource source;
        std::vector<std::string> options;
        std::vector<MicRecord> records;  // every record kept, listed or not
    };
    // In the first case, both USB Mic names give "🎙 USB Mic": the label keeps its first place, but
    // the record is the later device, with id 3 and 1 channel. "(default)" is cut to nothing and
    // leaves the bare "🎙 ". After a failure, only the fallback entry is listed, with no id and 1
    // channel, yet the records read before the failure stay.
    const std::vector<Case> cases = {
        {"same name up to '(' shares the first position with the last record",
         fake_devices({dev("USB Mic (hw:1,0)", 2), dev("Speakers (hw:0,0)", 0),
                       dev("Webcam (hw:2,0)", 1), dev("USB Mic (pulse)", 1)}),
         {"🎙 USB Mic", "🎙 Webcam"},
         {{"🎙 USB Mic", 3, 1}, {"🎙 Webcam", 2, 1}}},
        {"names without '(' whole and stripped; a leading '(' leaves the sign alone",
         fake_devices({dev("  Line In\t", 2), dev("(default)", 1)}),
         {"🎙 Line In", "🎙 "},
         {{"🎙 Line In", 0, 2}, {"🎙 ", 1, 1}}},
        {"devices without input channels are not listed",
         fake_devices({dev("HDMI Out", 0), dev("Mono Mic", 1)}),
         {"🎙 Mono Mic"},
         {{"🎙 Mono Mic", 1, 1}}},
        {"a list failing at the third device gives the default entry alone",
         fake_devices({dev("A Mic", 1), dev("B Mic", 2), dev("C Mic", 1)}, 2),
         {"🎙 Системный микрофон"},
         {{"🎙 A Mic", 0, 1},
          {"🎙 B Mic", 1, 2},
          {"🎙 Системный микрофон", std::nullopt, 1}}},
        {"a list that cannot be read at all",
         fake_devices({}, 0),
         {"🎙 Системный микрофон"},
         {{"🎙 Системный микрофон", std::nullopt, 1}}},
        {"no input device at all: an empty list", fake_devices({dev("HDMI Out", 0)}), {}, {}},
        {"the system's default input first, then the others in the list's order",
         fake_devices({dev("HDA Intel PCH: ALC3246 Analog (hw:0,0)", 2),
                       dev("HDA Intel PCH: HDMI 0 (hw:0,3)", 0), dev("USB Mic (hw:1,0)", 1),
                       dev("pulse", 32), system_dev("default", 32), dev("dmix", 0)}),
         {"🎙 default", "🎙 HDA Intel PCH: ALC3246 Analog", "🎙 USB Mic", "🎙 pulse"},
         {{"🎙 default", 4, 32},
          {"🎙 HDA Intel PCH: ALC3246 Analog", 0, 2},
          {"🎙 USB Mic", 2, 1},
          {"🎙 pulse", 3, 32}}},
        {"devices sharing the default's label: its one entry opens the default itself",
         fake_devices({dev("Mic (MME)", 1), system_dev("Mic (WASAPI)", 2), dev("Mic (WDM)", 1),
                       dev("Line (WDM)", 2)}),
         {"🎙 Mic", "🎙 Line"},
         {{"🎙 Mic", 1, 2}, {"🎙 Line", 3, 2}}},
        {"a list failing after the default: the default entry alone",
         fake_devices({dev("A Mic", 1), system_dev("Sys", 2), dev("C Mic", 1)}, 2),
         {"🎙 Системный микрофон"},
         {{"🎙 A Mic", 0, 1}, {"🎙 Sys", 1, 2}, {"🎙 Системный микрофон", std::nullopt, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rescan(*app, c.source);
        // In the default-first case, the default, fifth in the list, is listed first with id 4,
        // and "dmix" and HDMI are dropped for having no inputs. When other names share the
        // default's label, the one entry keeps the default's id 1 and 2 channels, unlike the first
        // case, where the later device wins.
        EXPECT_EQ(app->mic_options, c.options);
        EXPECT_EQ(app->available_mics.size(), c.records.size());
        for (const MicRecord& r : c.records) {
            SCOPED_TRACE(r.label);
            auto it = app->available_mics.find(r.label);
            ASSERT_NE(it, app->available_mics.end());
            EXPECT_EQ(it->second.id, r.id);
            EXPECT_EQ(it->second.channels, r.channels);
        }
        // rescan clears the monitor lists as well, so the scan must fill them again.
        EXPECT_EQ(app->monitor_options.size(), 2u) << "monitors are listed again too";
    }
}

TEST_F(MainWindowHardware, ALanguageSwitchReadsTheMicrophonesAgain) {
    // The device list as PortAudio keeps it: read from the system only when started afresh.
    auto system = std::make_shared<std::vector<platform::AudioDevice>>(
        std::vector<platform::AudioDevice>{system_dev("Desk Mic (usb)", 1)});
    // The source reads known, and only the refresh copies system into it, so a change to system is
    // seen only after a refresh.
    auto known = std::make_shared<std::vector<platform::AudioDevice>>(*system);
    int refreshes = 0;
    // refreshes is captured by reference, so this callback must not run after the test ends.
    app->audio_device_refresh = [system, known, &refreshes] {
        ++refreshes;
        *known = *system;
    };
    // The rescan itself runs no refresh: the count is 1 after the first switch below.
    rescan(*app, [known](const castwick::AudioDeviceVisitor& visit) {
        for (const auto& d : *known) visit(d);
    });
    // "Desk Mic (usb)" is cut at '(' to "Desk Mic".
    EXPECT_EQ(app->mic_options, std::vector<std::string>{"🎙 Desk Mic"});

    // A headset plugged in, which the system takes as its input now.
    (*system)[0].is_default_input = false;
    // The new headset is now the default input and second in the list.
    system->push_back(system_dev("Headset (bluetooth)", 1));
    app->change_language("EN");
    settle();
    EXPECT_EQ(refreshes, 1);
    // The default comes first: the headset, whose id 1 is its position, then the desk mic.
    EXPECT_EQ(app->mic_options, (std::vector<std::string>{"🎙 Headset", "🎙 Desk Mic"}));
    EXPECT_EQ(app->combo_mic->get(), "🎙 Headset");
    EXPECT_EQ(app->available_mics.at("🎙 Headset").id, 1);

    // The language already chosen reads nothing.
    app->change_language("EN");
    // The language already chosen returns before any refresh.
    EXPECT_EQ(refreshes, 1);

    // Unplugged again.
    system->pop_back();
    (*system)[0].is_default_input = true;
    app->change_language("RU");
    settle();
    // The unplug is seen after the second refresh, and the headset's record is removed, not kept.
    EXPECT_EQ(refreshes, 2);
    EXPECT_EQ(app->mic_options, std::vector<std::string>{"🎙 Desk Mic"});
    EXPECT_FALSE(app->available_mics.count("🎙 Headset"));

    // A refresh that fails still lists what the running list holds.
    app->audio_device_refresh = [] { throw std::runtime_error("cannot end PortAudio"); };
    app->change_language("EN");
    settle();
    EXPECT_EQ(app->mic_options, std::vector<std::string>{"🎙 Desk Mic"});
    EXPECT_TRUE(background_errors_.empty()) << background_errors_.front();
}

TEST_F(MainWindowHardware, NoInputDeviceShowsADisabledEmptyBox) {
    // An empty list with no failure gives not even the fallback entry.
    app->audio_device_source = fake_devices({});
    app->change_language("EN");
    settle();
    ASSERT_TRUE(app->mic_options.empty());
    EXPECT_EQ(app->combo_mic->get(), "");
    EXPECT_EQ(*app->combo_mic->options().state, kit::State::Disabled);
    // Switching the microphone on again cannot enable a box with nothing to choose.
    app->toggle_mic_activity();
    app->toggle_mic_activity();
    EXPECT_EQ(*app->combo_mic->options().state, kit::State::Disabled);
    // The box's empty text is not a key of the microphone map.
    EXPECT_FALSE(app->available_mics.count(app->combo_mic->get()));

    // A device that appears by the next switch is selected, and the box is enabled.
    app->audio_device_source = fake_devices({dev("Desk Mic (usb)", 1)});
    app->change_language("RU");
    settle();
    EXPECT_EQ(app->combo_mic->get(), "🎙 Desk Mic");
    EXPECT_EQ(*app->combo_mic->options().state, kit::State::Normal);
}

TEST_F(MainWindowHardware, ALanguageSwitchThatCannotReadTheScreenKeepsTheWindow) {
    // The status loop on the test's timer, so its ticks run when the test says.
    std::vector<std::function<void()>> ticks;
    // Keeps each continuation instead of running it, so the test decides when a tick runs.
    app->set_status_timer([&](int, std::function<void()> next) {
        ticks.push_back(std::move(next));
        return kit::TimerId{0};
    });
    // Same disk figure as in the first test, shown as "6.0 GB free".
    app->disk_space = [](const std::string&) {
        return std::make_pair(std::string("/"), 6 * 1073741824ull);
    };
    // Lists of the last scan: the real monitor and the default microphone entry.
    rescan(*app, fake_devices({}, 0));
    // From here on the screen cannot be read, while the device list now holds a headset.
    app->monitor_source = []() -> std::vector<platform::Rect> {
        throw std::runtime_error("screen connection lost");
    };
    app->audio_device_source = fake_devices({dev("Headset (bt)", 1)});

    testing::internal::CaptureStdout();
    app->change_language("EN");
    settle();
    std::string printed = testing::internal::GetCapturedStdout();
    // The screen error is printed, and the switch goes on instead of ending.
    EXPECT_NE(printed.find("screen connection lost"), std::string::npos) << printed;

    // Every control is there, built anew from the old lists in the new language.
    std::vector<std::pair<const char*, kit::Widget*>> controls = {
        {"control_frame", app->control_frame.get()},
        {"hardware_row", app->hardware_row.get()},
        {"link_row", app->link_row.get()},
        {"info_row", app->info_row.get()},
        {"btn_start", app->btn_start.get()},
        {"btn_pause", app->btn_pause.get()},
        {"btn_stop", app->btn_stop.get()},
        {"btn_edit", app->btn_edit.get()},
        {"btn_path", app->btn_path.get()},
        {"btn_theme", app->btn_theme.get()},
        {"combo_lang", app->combo_lang.get()},
        {"btn_mic_toggle", app->btn_mic_toggle.get()},
        {"combo_mic", app->combo_mic.get()},
        {"combo_area", app->combo_area.get()},
        {"entry_link", app->entry_link.get()},
        {"combo_format", app->combo_format.get()},
        {"btn_open_dir", app->btn_open_dir.get()},
        {"lbl_timer", app->lbl_timer.get()},
        {"lbl_cache_size", app->lbl_cache_size.get()},
        {"btn_clear_cache", app->btn_clear_cache.get()},
        {"lbl_disk_free", app->lbl_disk_free.get()},
        {"btn_help", app->btn_help.get()},
    };
    // Each named control must be set and alive after the switch.
    for (const auto& [name, control] : controls) {
        ASSERT_NE(control, nullptr) << name;
        EXPECT_TRUE(control->exists()) << name;
    }
    EXPECT_EQ(tk().call_list({"pack", "slaves", app->main_frame->path()}).size(), 5u);
    EXPECT_EQ(app->combo_lang->get(), "EN");
    // The old lists are relabelled. The monitor keeps its rect, and the fallback mic entry, now in
    // English, still has no id. The headset is not read, because the lists are kept as they were.
    EXPECT_EQ(app->monitor_options,
              (std::vector<std::string>{"Screen 1 (1920x1080)", "🔲 Area..."}));
    EXPECT_EQ(app->available_monitors.at("Screen 1 (1920x1080)"),
              (platform::Rect{0, 0, 1920, 1080}));
    EXPECT_EQ(app->combo_area->get(), "Screen 1 (1920x1080)");
    EXPECT_EQ(app->mic_options, std::vector<std::string>{"🎙 System microphone"});
    EXPECT_EQ(app->available_mics.at("🎙 System microphone").id, std::nullopt);
    EXPECT_EQ(app->combo_mic->get(), "🎙 System microphone");

    // The one status loop goes on, writing into the new labels.
    for (int i = 0; i < 2; ++i) {
        // Exactly one continuation is pending before each run, and running it leaves exactly one,
        // so a single loop goes on rather than one per build. Its tick writes the disk label of
        // the new window.
        ASSERT_EQ(ticks.size(), 1u);
        auto next = std::move(ticks.front());
        ticks.clear();
        next();
    }
    EXPECT_EQ(ticks.size(), 1u);
    EXPECT_EQ(app->lbl_disk_free->text(), "💽 Disk (/): 6.0 GB free");
    EXPECT_TRUE(background_errors_.empty()) << background_errors_.front();

    // Once the screen reads again, the next switch lists what the system has now.
    app->monitor_source = castwick::read_system_monitors;
    app->change_language("RU");
    settle();
    EXPECT_EQ(app->monitor_options,
              (std::vector<std::string>{"Экран 1 (1920x1080)", "🔲 Область..."}));
    // The next switch reads both lists anew, and the headset from the fake source replaces the
    // fallback entry.
    EXPECT_EQ(app->mic_options, std::vector<std::string>{"🎙 Headset"});
}
