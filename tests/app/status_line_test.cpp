// The status line on the real window, tick by tick: timer, frame cache size, free space, the
// dead-capture watchdog; and emptying the frame cache.
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/app_fixture.h"
#include "capture/frame_cache.h"

using apptest::AppTest;
namespace fs = std::filesystem;

namespace {

double wall_now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void write_bytes(const fs::path& p, std::size_t n) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(n, 'x');
}

// Counts the opens of a folder itself, by any program: each walk of it opens it once.
class FolderOpens {
  public:
    explicit FolderOpens(const fs::path& folder)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          watch_(fd_ < 0 ? -1 : ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_ONLYDIR)) {
        EXPECT_GE(watch_, 0) << "cannot watch " << folder;
    }
    ~FolderOpens() {
        if (fd_ >= 0) ::close(fd_);
    }
    long count() {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & IN_OPEN) && event->len == 0) ++opens_;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        return opens_;
    }

  private:
    int fd_;
    int watch_;
    long opens_ = 0;
};

// The status loop on a timer of the test's: a tick runs when the test says, never by the clock.
class StatusLine : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        if (HasFatalFailure()) return;
        app->set_status_timer([this](int ms, std::function<void()> next) {
            EXPECT_EQ(ms, 1000);  // once a second
            pending_.push_back(std::move(next));
            return kit::TimerId{0};
        });
    }
    // Runs the tick the loop has scheduled; false when none is.
    bool tick() {
        if (pending_.empty()) return false;
        auto next = std::move(pending_.front());
        pending_.erase(pending_.begin());
        next();
        return true;
    }
    // Ticks until `cond` holds; the frame cache's size is summed on a thread of its own, so it
    // shows one of the ticks after its sum is done.
    bool tick_until(const std::function<bool()>& cond,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        return tk().run_until([&] { return cond() || (tick() && cond()); }, timeout);
    }
    // Ticks scheduled and not yet run: one per running loop.
    std::size_t pending() const { return pending_.size(); }

  private:
    std::vector<std::function<void()>> pending_;
};

}  // namespace

TEST(StatusTimerText, HoursMinutesSeconds) {
    const std::pair<long long, std::string> cases[] = {
        {0, "🔴 00:00:00"}, {3723, "🔴 01:02:03"}, {359999, "🔴 99:59:59"}, {360000, "🔴 100:00:00"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(castwick::recording_timer_text(seconds), text) << seconds;
}

TEST_F(StatusLine, TimerStandsStillWhilePausedAndIdleLooksGrey) {
    auto& rec = *app->recorder;
    // Paused five seconds ago after 1:02:03.4: by the clock the recording would be at 1:02:08.
    rec.start_time = wall_now() - 3728.4;
    rec.pause_start_time = rec.start_time + 3723.4;
    rec.is_paused = true;
    rec.is_recording = true;
    ASSERT_TRUE(tick());
    EXPECT_EQ(app->lbl_timer->text(), "🔴 01:02:03");
    EXPECT_EQ(*app->lbl_timer->options().text_color, kit::Color("#e74c3c"));
    ASSERT_TRUE(tick());
    EXPECT_EQ(app->lbl_timer->text(), "🔴 01:02:03");

    rec.is_recording = false;
    rec.is_paused = false;
    ASSERT_TRUE(tick());
    EXPECT_EQ(app->lbl_timer->text(), "⏱ 00:00:00");
    EXPECT_EQ(*app->lbl_timer->options().text_color, castwick::STATUS_GREY);
}

TEST_F(StatusLine, CacheSizeCountsOnlyFilesDirectlyInTheCache) {
    testsupport::TempDir work;
    app->recorder->temp_dir = (work.path() / "cache").string();
    auto cache_is = [&](const std::string& text) {
        return tick_until([&] { return app->lbl_cache_size->text() == text; });
    };
    EXPECT_TRUE(cache_is("📦 Кэш кадров: 0.0 МБ")) << app->lbl_cache_size->text();

    write_bytes(work.path() / "cache" / "frame_000000.png", 1536 * 1024);
    write_bytes(work.path() / "cache" / "sub" / "frame_000001.png", 8 * 1024 * 1024);
    EXPECT_TRUE(cache_is("📦 Кэш кадров: 1.5 МБ")) << app->lbl_cache_size->text();
    EXPECT_EQ(FrameCache::at(app->recorder->temp_dir).size_bytes(), 1536u * 1024);
}

TEST_F(StatusLine, TheSizeOfALargeCacheFollowsItsChangesWithoutWalkingIt) {
    // Filled slots of a long recording: one frame file under 20,000 names.
    testsupport::TempDir work;
    const fs::path cache = work.path() / "cache";
    write_bytes(cache / "frame_000000.png", 1024 * 1024);
    for (int i = 1; i < 20000; ++i)
        fs::create_hard_link(cache / "frame_000000.png", cache / FrameCache::frame_name(i));
    app->recorder->temp_dir = cache.string();
    FolderOpens opens(cache);
    auto cache_is = [&](const std::string& text) {
        return tick_until([&] { return app->lbl_cache_size->text() == text; },
                          std::chrono::seconds(30));
    };
    // The first sum walks the folder once.
    ASSERT_TRUE(cache_is("📦 Кэш кадров: 1.0 МБ")) << app->lbl_cache_size->text();

    // Idle: tick after tick, each given the time a walk of the folder takes, no walk.
    const long walked = opens.count();
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(tick());
        tk().run_until([&] { return opens.count() > walked; }, std::chrono::milliseconds(400));
    }
    EXPECT_EQ(opens.count(), walked);

    // Changes, as a recording, the editor or another program makes them: the size follows them,
    // still without a walk.
    write_bytes(cache / "frame_020000.png", 2 * 1024 * 1024);
    fs::create_hard_link(cache / "frame_020000.png", cache / "frame_020001.png");
    EXPECT_TRUE(cache_is("📦 Кэш кадров: 3.0 МБ")) << app->lbl_cache_size->text();
    // The new file over a filled slot's name, then its other name gone: its last one goes last.
    fs::rename(cache / "frame_020000.png", cache / "frame_019999.png");
    fs::remove(cache / "frame_020001.png");
    fs::remove(cache / "frame_019999.png");
    EXPECT_TRUE(cache_is("📦 Кэш кадров: 1.0 МБ")) << app->lbl_cache_size->text();
    EXPECT_EQ(opens.count(), walked);
    // Cleared by another program, more changes at once than the system reports.
    fs::remove_all(cache);
    fs::create_directories(cache);
    EXPECT_TRUE(cache_is("📦 Кэш кадров: 0.0 МБ")) << app->lbl_cache_size->text();
}

TEST_F(StatusLine, FreeSpaceWarnsBelowFiveGigabytes) {
    struct Case {
        unsigned long long bytes;
        std::string text;
        kit::Color colour;
    };
    const unsigned long long gib = 1073741824ull;
    const Case cases[] = {
        {5 * gib, "💽 Диск (/mnt/rec): 5.0 ГБ свободнo", castwick::STATUS_GREY},
        {static_cast<unsigned long long>(4.99 * gib), "⚠️ Место: 5.0 ГБ", kit::Color("#f1c40f")},
        {0, "⚠️ Место: 0.0 ГБ", kit::Color("#f1c40f")},
    };
    std::string asked_for;
    for (const Case& c : cases) {
        app->disk_space = [&](const std::string& dir) {
            asked_for = dir;
            return std::make_pair(std::string("/mnt/rec"), c.bytes);
        };
        EXPECT_TRUE(tick());
        EXPECT_EQ(app->lbl_disk_free->text(), c.text);
        EXPECT_EQ(*app->lbl_disk_free->options().text_color, c.colour);
    }
    EXPECT_EQ(asked_for, fs::current_path().string());
}

TEST_F(StatusLine, AFailingTickIsReportedAndTheLoopGoesOn) {
    int calls = 0;
    app->disk_space = [&](const std::string&) -> std::pair<std::string, unsigned long long> {
        if (++calls == 1) throw std::runtime_error("no such volume");
        return {"/", 6 * 1073741824ull};
    };
    testing::internal::CaptureStdout();
    ASSERT_TRUE(tick());
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(calls, 1);
    EXPECT_NE(console.find("Ошибка обновления статус-бара: no such volume"), std::string::npos);
    EXPECT_EQ(pending(), 1u);
    ASSERT_TRUE(tick());
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(app->lbl_disk_free->text(), "💽 Диск (/): 6.0 ГБ свободнo");
}

TEST_F(StatusLine, OneLoopAfterALanguageSwitch) {
    int ticks = 0;
    app->disk_space = [&](const std::string&) {
        ++ticks;
        return std::make_pair(std::string("/"), 6 * 1073741824ull);
    };
    app->change_language("EN");
    // No Russian in the new labels, even before the loop's next run fills them.
    EXPECT_EQ(app->lbl_cache_size->text(), "📦 Frame cache: … MB");
    EXPECT_EQ(app->lbl_disk_free->text(), "💽 Disk: -- GB");
    // A second loop would have a tick of its own pending, and each tick would schedule one more.
    EXPECT_EQ(pending(), 1u);
    ticks = 0;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(tick());
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(pending(), 1u);
    EXPECT_EQ(app->lbl_disk_free->text(), "💽 Disk (/): 6.0 GB free");
}

TEST_F(StatusLine, WatchdogActsOnTheSecondTickOfADeadCapture) {
    int actions = 0;
    app->on_dead_capture = [&] {
        ++actions;
        app->btn_stop->configure({.state = kit::State::Disabled});
    };
    // The window shows a recording that the engine no longer runs.
    app->recorder->is_recording = false;
    app->btn_stop->configure({.state = kit::State::Normal});
    ASSERT_TRUE(tick());
    EXPECT_EQ(app->_dead_capture_ticks, 1);
    // One tick seen, then the condition goes: no action, the count starts again.
    app->btn_stop->configure({.state = kit::State::Disabled});
    ASSERT_TRUE(tick());
    EXPECT_EQ(app->_dead_capture_ticks, 0);
    EXPECT_EQ(actions, 0);

    app->btn_stop->configure({.state = kit::State::Normal});
    ASSERT_TRUE(tick());
    EXPECT_EQ(actions, 0);
    ASSERT_TRUE(tick());
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(app->_dead_capture_ticks, 0);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(tick());
    EXPECT_EQ(actions, 1);

    // During a build it never fires.
    app->is_compiling = true;
    app->btn_stop->configure({.state = kit::State::Normal});
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(tick());
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(app->_dead_capture_ticks, 0);
    app->is_compiling = false;
}

TEST_F(StatusLine, ClearCache) {
    testsupport::TempDir work;
    fs::path cache = work.path() / "cache";
    app->recorder->temp_dir = cache.string();
    std::vector<kit::Args> boxes;
    std::string answer;
    app->message_box = [&](const kit::Args& words) {
        boxes.push_back(words);
        return answer;
    };
    auto title_of = [](const kit::Args& w) {
        auto it = std::find(w.begin(), w.end(), "-title");
        return it == w.end() || it + 1 == w.end() ? std::string() : *(it + 1);
    };
    write_bytes(cache / "frame_000000.png", 10);

    // Refused while a recording runs, also while it is paused.
    app->recorder->is_recording = true;
    app->recorder->is_paused = true;
    app->btn_clear_cache->invoke();
    app->recorder->is_recording = false;
    app->recorder->is_paused = false;
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(title_of(boxes[0]), "Идёт запись!");
    EXPECT_TRUE(fs::exists(cache / "frame_000000.png"));

    // During a build: nothing, not even a box.
    app->is_compiling = true;
    app->btn_clear_cache->invoke();
    app->is_compiling = false;
    EXPECT_EQ(boxes.size(), 1u);

    answer = "no";
    app->btn_clear_cache->invoke();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(title_of(boxes[1]), "Очистка кэша");
    EXPECT_TRUE(fs::exists(cache / "frame_000000.png"));

    answer = "yes";
    app->btn_clear_cache->invoke();
    EXPECT_TRUE(fs::is_directory(cache));
    EXPECT_TRUE(fs::is_empty(cache));

    // A missing folder is only made.
    fs::remove_all(cache);
    app->btn_clear_cache->invoke();
    EXPECT_TRUE(fs::is_directory(cache));
}
