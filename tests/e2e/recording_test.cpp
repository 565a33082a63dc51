// A whole recording with the real program: the start button, the hotkeys, the stop question,
// the build, a capture that dies, a second program on the same frame cache, closing, and what a
// killed build leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "e2e/program.h"
#include "platform/file_lock.h"
#include "support/cache_peer.h"
#include "support/close_request.h"
#include "support/desktop_hosts.h"
#include "support/other_program_lock.h"

namespace {

using namespace e2e;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testsupport::send_close_request;

const std::string kStopQuestion = "Остановка записи";
const std::string kBuilding = kTitle + " | Идёт сборка видео...";
const std::string kNoVideo = "Видео не записалось";
const std::string kEditor = "Кадровый редактор (Множественная обрезка)";
const std::string kSoundBox = "Проблема со звуком";
const std::string kBuildBox = "Видео собрано не так, как задано";

// Where the controls of the main window are, from its top-left corner.
struct Controls {
    int x = 0, y = 0;
    void start() const { click_at(x + 33, y + 29); }
    void pause() const { click_at(x + 79, y + 29); }
    void edit() const { click_at(x + 183, y + 29); }
    // The path field: a triple click selects its text for the other programs.
    std::string path_field() const {
        run_command({"xdotool", "mousemove", std::to_string(x + 210), std::to_string(y + 125),
                     "click", "--repeat", "3", "--delay", "80", "1"});
        run_command({"xdotool", "mousemove", "0", "0"});
        std::string text = run_command({"xclip", "-o", "-selection", "primary"}).output;
        return text;
    }
};

// The codec of each stream of a video, in order ("h264,aac").
std::string stream_codecs(const std::filesystem::path& video) {
    std::string out = run_command({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name",
                                   "-of", "csv=p=0", video.string()})
                          .output;
    std::string joined;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) joined += (joined.empty() ? "" : ",") + line;
    return joined;
}

// The inode of a file or folder, 0 when there is none.
unsigned long file_id(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class E2ERecording : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::have_display()) << "no test display (scripts/test starts one)";
        ASSERT_FALSE(find_window()) << "another castwick window is open";
    }

    // Starts the program and waits for its window.
    Controls open(Program& program) {
        std::optional<unsigned long> window;
        EXPECT_TRUE(eventually([&] { return (window = find_window()).has_value(); }))
            << program.output();
        if (!window) return {};
        main_window_ = *window;
        EXPECT_TRUE(eventually([&] { return window_geometry(*window).viewable; }));
        Geometry g = window_geometry(*window);
        // Let the window settle its first layout before it is clicked.
        std::this_thread::sleep_for(milliseconds(500));
        return {g.x, g.y};
    }

    // Opens the program and starts a recording with the start button.
    Controls open_and_start(Program& program) {
        Controls controls = open(program);
        controls.start();
        EXPECT_TRUE(grows(program)) << program.output();
        return controls;
    }
    // The stop hotkey, and the question it brings up.
    std::optional<unsigned long> ask_to_stop() {
        press("ctrl+shift+space");
        return wait_dialog(kStopQuestion);
    }
    // The videos in the home's Videos folder.
    static std::size_t videos(const Program& program) {
        std::size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(program.home() / "Videos"))
            n += entry.path().extension() == ".mp4";
        return n;
    }

    // Waits until the cache holds more frames than now: the recording runs.
    bool grows(const Program& program) {
        std::size_t before = frame_count(program.frame_cache());
        return eventually([&] { return frame_count(program.frame_cache()) > before + 2; });
    }
    // A whole second without a new frame: the recording is paused. The pause comes once the
    // program has taken the key or the click, and frames already on their way land first, which
    // takes a while in the sanitizer build on a busy machine. A recording that goes on never has
    // such a second.
    bool stands_still(const Program& program) {
        return eventually(
            [&] {
                const std::size_t before = frame_count(program.frame_cache());
                std::this_thread::sleep_for(seconds(1));
                return frame_count(program.frame_cache()) == before;
            },
            seconds(30));
    }
    std::optional<unsigned long> wait_window(const std::string& title,
                                             milliseconds limit = seconds(60)) {
        std::optional<unsigned long> id;
        eventually([&] { return (id = find_window(title)).has_value(); }, limit);
        return id;
    }
    // A dialog that keys can reach: its window has a title before it is mapped, and keys sent
    // to it meanwhile would go elsewhere.
    std::optional<unsigned long> wait_dialog(const std::string& title,
                                             milliseconds limit = seconds(60)) {
        std::optional<unsigned long> id;
        eventually([&] { return (id = find_window(title)) && window_geometry(*id).viewable; },
                   limit);
        if (id && !window_geometry(*id).viewable) id.reset();
        return id;
    }
    // ✂, then the editor's Build: a rebuild into the current output file; waits for its box.
    std::optional<unsigned long> rebuild(Program& program, const Controls& controls,
                                         const std::string& box) {
        controls.edit();
        auto editor = wait_dialog(kEditor);
        EXPECT_TRUE(editor) << program.output();
        if (!editor) return std::nullopt;
        std::this_thread::sleep_for(milliseconds(500));
        const Geometry g = window_geometry(*editor);
        click_at(g.x + g.width - 235, g.y + g.height - 24);
        auto said = wait_dialog(box, seconds(120));
        EXPECT_TRUE(said) << program.output();
        return said;
    }
    void close_program(Program& program) {
        send_close_request(main_window_);
        EXPECT_EQ(program.wait_exit(), 0) << program.output();
        std::string out = program.output();
        EXPECT_EQ(out.find("ERROR: AddressSanitizer"), std::string::npos) << out;
        EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
    }

    std::string program_cache() const {
        return (dir_.path() / "home" / "Videos" / "Castwick" / "temp_recording").string();
    }

    testsupport::TempDir dir_;
    unsigned long main_window_ = 0;
};

}  // namespace

TEST_F(E2ERecording, PauseByHotkeyThenStopAndSaveBuildsTheNextNumberedMp4) {
    Program program(dir_);
    Controls controls = open(program);
    // The first numbered name is taken: the recording gets the next one.
    testsupport::write_file(program.home() / "Videos" / "video_record_1.mp4", "older");
    const auto video = program.home() / "Videos" / "video_record_2.mp4";

    controls.start();
    ASSERT_TRUE(grows(program)) << program.output();
    press("ctrl+space");
    EXPECT_TRUE(stands_still(program));
    press("ctrl+space");
    EXPECT_TRUE(grows(program));

    auto question = ask_to_stop();
    ASSERT_TRUE(question) << program.output();
    // While asked, nothing is recorded.
    EXPECT_TRUE(stands_still(program));
    press_in(*question, "Return");  // Yes, the default button

    EXPECT_TRUE(wait_window(kBuilding, seconds(30))) << "the title carries the build suffix";
    ASSERT_TRUE(eventually([&] { return find_window().has_value(); }, seconds(120)))
        << "the plain title returns after the build\n"
        << program.output();
    ASSERT_TRUE(std::filesystem::exists(video)) << program.output();
    EXPECT_EQ(stream_codecs(video), "h264,aac");
    EXPECT_EQ(testsupport::read_file(program.home() / "Videos" / "video_record_1.mp4"), "older");
    EXPECT_EQ(controls.path_field(), video.string());
    // The frames stay for the editor.
    EXPECT_GT(frame_count(program.frame_cache()), 0u);
    close_program(program);
}

TEST_F(E2ERecording, CancelKeepsRecordingAndNoThrowsItAway) {
    Program program(dir_);
    open_and_start(program);
    ASSERT_FALSE(HasFailure());

    auto question = ask_to_stop();
    ASSERT_TRUE(question) << program.output();
    // A second stop and a pause toggle while asked start nothing and change nothing.
    press("ctrl+shift+space");
    press("ctrl+space");
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_EQ(find_windows(kStopQuestion).size(), 1u);
    press_in(*question, "Escape");  // Cancel
    EXPECT_TRUE(eventually([&] { return find_windows(kStopQuestion).empty(); }));
    EXPECT_TRUE(grows(program)) << "the recording goes on";

    question = ask_to_stop();
    ASSERT_TRUE(question);
    press_in(*question, "Tab");  // from Yes, the default, to No
    press("Return");
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(program.frame_cache()); }))
        << "the frame cache is emptied";
    std::this_thread::sleep_for(seconds(1));
    EXPECT_TRUE(find_windows(kBuilding).empty());
    EXPECT_EQ(videos(program), 0u);
    EXPECT_EQ(count_of(program.output(), "Запись отменена без сохранения"), 1u);
    close_program(program);
}

TEST_F(E2ERecording, ACaptureThatDiesIsBuiltWithOneLogLine) {
    Program program(dir_);
    open_and_start(program);
    ASSERT_FALSE(HasFailure());

    // No new frame file can be made in the cache from now on.
    const auto log = dir_ / "data" / "Castwick" / "recorder.log";
    ASSERT_EQ(run_command({"chattr", "+i", program.frame_cache().string()}).exit_code, 0);
    bool died = eventually(
        [&] {
            return testsupport::read_file(log).find("слишком много ошибок") != std::string::npos;
        },
        seconds(120));
    // The folder takes files again before the window builds, so the build can run.
    run_command({"chattr", "-i", program.frame_cache().string()});
    ASSERT_TRUE(died) << testsupport::read_file(log);

    const auto video = program.home() / "Videos" / "video_record_1.mp4";
    ASSERT_TRUE(
        eventually([&] { return std::filesystem::exists(video) && find_window(); }, seconds(120)))
        << program.output();
    EXPECT_TRUE(find_windows(kStopQuestion).empty()) << "built without asking";
    EXPECT_EQ(stream_codecs(video).substr(0, 4), "h264");
    std::string text = testsupport::read_file(log);
    EXPECT_EQ(count_of(text, "Захват прервался во время записи. Последняя ошибка: "), 1u) << text;
    close_program(program);
}

TEST_F(E2ERecording, ASecondProgramCannotStartOnTheSameCache) {
    Program first(dir_, {.log_name = "first.txt"});
    Controls controls = open_and_start(first);
    ASSERT_FALSE(HasFailure());
    // A start that emptied the cache would make the folder and its first frame anew.
    const auto first_frame = first.frame_cache() / "frame_000000.png";
    // The writers run side by side: a later frame may be on disk before the first one.
    ASSERT_TRUE(eventually([&] { return file_id(first_frame) != 0; }));
    const auto cache_id = file_id(first.frame_cache()), frame_id = file_id(first_frame);
    ASSERT_NE(frame_id, 0u);

    // The second window opens on top of the first, at the same place.
    Program second(dir_, {.log_name = "second.txt"});
    ASSERT_TRUE(eventually([&] {
        auto windows = find_windows(kTitle);
        return windows.size() == 2 && window_geometry(windows.back()).viewable;
    })) << second.output();
    std::this_thread::sleep_for(seconds(1));
    controls.start();
    auto refusal = wait_dialog(kNoVideo);
    ASSERT_TRUE(refusal) << second.output();
    EXPECT_TRUE(grows(first)) << "the first one records on";
    EXPECT_EQ(file_id(first.frame_cache()), cache_id);
    EXPECT_EQ(file_id(first_frame), frame_id);
    press_in(*refusal, "Return");

    // A killed holder leaves no lock behind: now the second one records.
    first.kill_now();
    std::this_thread::sleep_for(milliseconds(500));
    // A start empties the cache. Its folder's inode says nothing here: a folder made right after
    // one was removed often gets the same number back.
    const auto marker = first.frame_cache() / "left_by_the_first.txt";
    std::ofstream(marker) << "x";
    ASSERT_TRUE(std::filesystem::exists(marker));
    controls.start();
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(marker); })) << second.output();
    EXPECT_TRUE(grows(second));
    main_window_ = *find_window();
    close_program(second);
}

TEST_F(E2ERecording, ClosingDuringARecordingEndsAtOnceAndKeepsTheFrames) {
    Program program(dir_);
    open_and_start(program);
    ASSERT_FALSE(HasFailure());
    const std::string lock = program.frame_cache().string() + ".lock";
    send_close_request(main_window_);
    // Within 2 s the window is gone and nothing holds the frame cache any more. The process
    // itself may take longer to vanish here: the sanitizer build's exit is slow on a busy machine.
    EXPECT_TRUE(eventually(
        [&] {
            platform::FileLock probe;
            return !find_window() && probe.try_take(lock) == platform::FileLock::Result::taken;
        },
        seconds(2)));
    EXPECT_EQ(program.wait_exit(), 0) << program.output();
    EXPECT_TRUE(find_windows(kStopQuestion).empty());
    std::size_t frames = frame_count(program.frame_cache());
    EXPECT_GT(frames, 0u);
    EXPECT_EQ(videos(program), 0u) << "nothing is built";
}

TEST_F(E2ERecording, ClosingDuringABuildEndsOnceTheVideoIsWritten) {
    Program program(dir_);
    open_and_start(program);
    ASSERT_FALSE(HasFailure());
    auto question = ask_to_stop();
    ASSERT_TRUE(question);
    press_in(*question, "Return");
    ASSERT_TRUE(wait_window(kBuilding, seconds(30)));
    send_close_request(*find_window(kBuilding));
    EXPECT_EQ(program.wait_exit(seconds(120)), 0) << program.output();
    const auto video = program.home() / "Videos" / "video_record_1.mp4";
    ASSERT_TRUE(std::filesystem::exists(video));
    EXPECT_EQ(stream_codecs(video), "h264,aac");
}

namespace {

// The tray icon of the program as docked in the tray host, and its menu.
class TrayMenu {
  public:
    std::optional<unsigned long> icon() const {
        auto r =
            run_command({"xdotool", "search", "--onlyvisible", "--name", "^castwick_tray[0-9]+$"});
        if (r.exit_code != 0 || r.output.empty()) return std::nullopt;
        return std::stoul(r.output);
    }
    void left_click() const {
        Geometry g = window_geometry(*icon());
        click_at(g.x + g.width / 2, g.y + g.height / 2);
    }
    // Opens the menu with a right click and picks item `index` (0 show, 1 pause,
    // 2 annotations, 3 stop).
    void choose(int index) const {
        // The tray host may still move or resize a newly docked icon, and a click on its old
        // place reaches nothing: a click that opened no menu within a few seconds is made again
        // where the icon is now.
        auto right_click = [this] {
            Geometry g = window_geometry(*icon());
            run_command({"xdotool", "mousemove", std::to_string(g.x + g.width / 2),
                         std::to_string(g.y + g.height / 2), "click", "3"});
            return std::chrono::steady_clock::now();
        };
        auto clicked = right_click();
        std::optional<unsigned long> menu;
        ASSERT_TRUE(eventually([&] {
            auto r = run_command(
                {"xdotool", "search", "--onlyvisible", "--name", "^castwick_tray[0-9]+_menu$"});
            if (r.exit_code == 0 && !r.output.empty()) menu = std::stoul(r.output);
            if (!menu && std::chrono::steady_clock::now() - clicked > std::chrono::seconds(5))
                clicked = right_click();
            return menu.has_value();
        }));
        Geometry m = window_geometry(*menu);
        click_at(m.x + 20, m.y + m.height * (2 * index + 1) / 8);
    }
};

}  // namespace

TEST_F(E2ERecording, TheTrayMenuPausesAndStopsWhileTheWindowIsHidden) {
    testsupport::TrayHost host;
    ASSERT_TRUE(host.ready());
    Program program(dir_);
    open_and_start(program);
    ASSERT_FALSE(HasFailure());
    TrayMenu tray;
    // The window went into the tray: nothing of it is filmed.
    EXPECT_FALSE(window_geometry(main_window_).viewable);
    ASSERT_TRUE(eventually([&] { return tray.icon().has_value(); }));

    tray.choose(1);  // pause: the window comes back
    EXPECT_TRUE(stands_still(program));
    EXPECT_TRUE(eventually([&] { return window_geometry(main_window_).viewable; }));
    tray.choose(1);  // resume: the window goes again
    EXPECT_TRUE(grows(program));
    EXPECT_TRUE(eventually([&] { return !window_geometry(main_window_).viewable; }));

    // The icon's own click shows the window only with the recording paused.
    tray.left_click();
    EXPECT_TRUE(eventually([&] { return window_geometry(main_window_).viewable; }));
    EXPECT_TRUE(stands_still(program));
    tray.choose(1);
    EXPECT_TRUE(grows(program));

    tray.choose(3);  // stop
    auto question = wait_dialog(kStopQuestion);
    ASSERT_TRUE(question) << program.output();
    press_in(*question, "Return");
    const auto video = program.home() / "Videos" / "video_record_1.mp4";
    ASSERT_TRUE(
        eventually([&] { return std::filesystem::exists(video) && find_window(); }, seconds(120)))
        << program.output();
    EXPECT_EQ(stream_codecs(video), "h264,aac");
    EXPECT_FALSE(tray.icon()) << "the icon goes with the recording";
    close_program(program);
}

TEST_F(E2ERecording, WhatAKilledBuildLeftGoesAtTheNextStartWhenNoOtherProgramHoldsTheCache) {
    // An encoder that answers for its version and then never ends.
    const auto bin = dir_.path() / "bin";
    std::filesystem::create_directories(bin);
    testsupport::write_file(bin / "ffmpeg",
                            "#!/bin/sh\n"
                            "if [ \"$1\" = -version ]; then echo 'ffmpeg version 0'; exit 0; fi\n"
                            "exec sleep 600\n");
    std::filesystem::permissions(bin / "ffmpeg", std::filesystem::perms::owner_all);
    Program first(dir_, {.path_first = bin, .log_name = "first.txt"});
    const auto videos = first.home() / "Videos";
    const auto beside_cache = first.frame_cache().parent_path();
    // The hidden part file in the output's folder and the work folder beside the cache.
    auto leftovers = [&] {
        std::size_t n = 0;
        for (const auto& [folder, prefix] :
             {std::pair{videos, ".castwick-part-"}, std::pair{beside_cache, ".castwick-build-"}}) {
            std::error_code ec;
            for (auto it = std::filesystem::directory_iterator(folder, ec);
                 !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
                n += it->path().filename().string().rfind(prefix, 0) == 0;
        }
        return n;
    };
    open_and_start(first);
    ASSERT_FALSE(HasFailure());
    auto question = ask_to_stop();
    ASSERT_TRUE(question);
    press_in(*question, "Return");
    ASSERT_TRUE(eventually([&] { return leftovers() == 2; })) << first.output();
    first.kill_now();

    {
        // Another program holds the cache: its build may be the one that made them.
        testsupport::OtherProgramLock other(first.frame_cache().string() + ".lock");
        ASSERT_TRUE(other.held());
        Program second(dir_, {.log_name = "second.txt"});
        open(second);
        EXPECT_EQ(leftovers(), 2u);
        close_program(second);
    }
    Program third(dir_, {.log_name = "third.txt"});
    open(third);
    EXPECT_EQ(leftovers(), 0u);
    close_program(third);
}

// Started again and again on one home: a rebuild after a restart has none of the recording's sound
// and says so, and it never replaces a file that this program did not build from the same
// recording; it goes beside it under the next free number.
TEST_F(E2ERecording, ARebuildAfterARestartSaysTheSoundIsGoneAndWritesBesideAnotherRunsFile) {
    const auto videos = dir_.path() / "home" / "Videos";
    {
        Program program(dir_, {.log_name = "first.txt"});
        open_and_start(program);
        ASSERT_FALSE(HasFailure());
        auto question = ask_to_stop();
        ASSERT_TRUE(question) << program.output();
        press_in(*question, "Return");
        ASSERT_TRUE(eventually(
            [&] { return std::filesystem::exists(videos / "video_record_1.mp4"); }, seconds(120)))
            << program.output();
        ASSERT_TRUE(eventually([&] { return find_window().has_value(); }, seconds(120)));
        close_program(program);
    }
    ASSERT_EQ(stream_codecs(videos / "video_record_1.mp4"), "h264,aac");
    const std::string first_recording = testsupport::read_file(videos / "video_record_1.mp4");
    std::string rebuilt;
    {
        // The recording's sound went with the program: the rebuild is silent, and its box says so.
        Program program(dir_, {.log_name = "second.txt"});
        const Controls controls = open(program);
        auto box = rebuild(program, controls, kSoundBox);
        ASSERT_TRUE(box);
        press_in(*box, "Return");
        ASSERT_EQ(stream_codecs(videos / "video_record.mp4"), "h264");
        rebuilt = testsupport::read_file(videos / "video_record.mp4");
        close_program(program);
    }
    // Another run records over the cache.
    ASSERT_EQ(testsupport::peer_records(program_cache(), 24, 70), 0);
    {
        Program program(dir_, {.log_name = "third.txt"});
        const Controls controls = open(program);
        auto box = rebuild(program, controls, kBuildBox);
        ASSERT_TRUE(box);
        press_in(*box, "Return");
        const auto beside = videos / "video_record_2.mp4";
        EXPECT_TRUE(eventually([&] { return controls.path_field() == beside.string(); }));
        EXPECT_EQ(stream_codecs(beside), "h264");
        close_program(program);
    }
    EXPECT_EQ(testsupport::read_file(videos / "video_record.mp4"), rebuilt);
    EXPECT_EQ(testsupport::read_file(videos / "video_record_1.mp4"), first_recording);
}
