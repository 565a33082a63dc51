// The frame cache's owner: one per folder, the lock it shares with another program's recording,
// and the editor, which changes nothing while that lock is held elsewhere, nor while this program
// writes or reads the cache, and cuts and builds only the frames it listed, whichever program
// changed them since.
#include "editor_fixture.h"
#include "platform/file_lock.h"
#include "support/cache_peer.h"
#include "support/other_program_lock.h"

using namespace editortest;
using testsupport::OtherProgramLock;
using Dialog = FrameEditorWindow::Dialog;

namespace {

bool busy_for_others(const std::string& lock_path) {
    platform::FileLock probe;
    return probe.try_take(lock_path) == platform::FileLock::Result::busy;
}

}  // namespace

TEST(FrameCacheOwner, OneOwnerPerFolderWithItsLockBeside) {
    testsupport::TempDir tmp;
    const fs::path dir = tmp.path() / "temp_recording";
    FrameCache& cache = FrameCache::at(dir.string());
    EXPECT_EQ(&FrameCache::at(dir.string() + "/"), &cache);
    EXPECT_EQ(&FrameCache::at((tmp.path() / "x" / ".." / "temp_recording").string()), &cache);
    EXPECT_EQ(cache.dir(), dir.string());
    EXPECT_EQ(cache.lock_path(), (tmp.path() / "temp_recording.lock").string());
    EXPECT_FALSE(cache.exists());
    EXPECT_EQ(cache.size_bytes(), 0u);
    write_frames(dir, {0, 1});
    EXPECT_TRUE(cache.has_entries());
    EXPECT_EQ(cache.size_bytes(),
              fs::file_size(dir / "frame_000000.png") + fs::file_size(dir / "frame_000001.png"));
}

TEST(FrameCacheOwner, AnotherProgramsRecordingLockRefusesEveryChange) {
    testsupport::TempDir tmp;
    FrameCache& cache = FrameCache::at((tmp.path() / "cache").string());
    write_frames(cache.dir(), range(0, 3));
    {
        OtherProgramLock other(cache.lock_path());
        ASSERT_TRUE(other.held());
        EXPECT_TRUE(cache.held_by_other_program());
        EXPECT_FALSE(cache.guard().ok());
        EXPECT_EQ(cache.guard().claim(), FrameCache::Claim::busy);
        EXPECT_EQ(cache.claim_for_recording(), FrameCache::Claim::busy);
        EXPECT_FALSE(cache.recording_claimed());
    }
    // The holder gone, the lock is free again; while this program holds it, another cannot.
    ASSERT_TRUE(testsupport::wait_until([&] { return !cache.held_by_other_program(); },
                                        std::chrono::seconds(5)));
    {
        FrameCache::Guard guard = cache.guard();
        EXPECT_TRUE(guard.ok());
        EXPECT_TRUE(busy_for_others(cache.lock_path()));
        // The recording's claim and a guard in one program share the lock.
        EXPECT_EQ(cache.claim_for_recording(), FrameCache::Claim::taken);
        EXPECT_TRUE(cache.guard().ok());
    }
    EXPECT_TRUE(busy_for_others(cache.lock_path()));  // the claim still holds it
    cache.release_recording_claim();
    EXPECT_FALSE(busy_for_others(cache.lock_path()));
}

TEST(FrameCacheOwner, ChangesMadeThroughTheOwnerAreCountedAndStamped) {
    testsupport::TempDir tmp;
    FrameCache& cache = FrameCache::at((tmp.path() / "cache").string());
    write_frames(cache.dir(), range(0, 4));
    EXPECT_EQ(cache.stamp(), "");  // no program has changed it yet
    std::uint64_t g = cache.generation();
    std::string stamp = cache.stamp();
    // Each change counts here and leaves a new stamp in the lock file for every program.
    auto changed = [&] {
        const bool counted = cache.generation() > g;
        const bool stamped = !cache.stamp().empty() && cache.stamp() != stamp;
        g = cache.generation();
        stamp = cache.stamp();
        return counted && stamped;
    };
    cache.delete_frames(cache.list(), {true});
    EXPECT_TRUE(changed());
    EXPECT_TRUE(cache.renumber().ok());
    EXPECT_TRUE(changed());
    cache.clear();
    EXPECT_TRUE(changed());
    EXPECT_TRUE(cache.exists());
    EXPECT_FALSE(cache.has_entries());
    cache.reset();
    EXPECT_TRUE(changed());
    cache.remove();
    EXPECT_TRUE(changed());
}

TEST(FrameCacheOwner, ARecordingKeepsItsIdAndItsFramesTheirSlotsThroughCutsAndRenumbering) {
    testsupport::TempDir tmp;
    FrameCache& cache = FrameCache::at((tmp.path() / "cache").string());
    const std::string id = cache.reset();
    ASSERT_EQ(id.size(), 32u);
    for (int slot : range(0, 10)) write_frame(cache.slot_frame_path(slot), slot);
    EXPECT_EQ(cache.recording_id(), id);
    using Slots = std::vector<long long>;
    EXPECT_EQ(cache.slots_of(id, cache.list()), Slots({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(cache.slots_of("another", cache.list()), std::nullopt);
    // A cut leaves gaps, a renumbering closes them: each frame keeps its recorded slot.
    cache.delete_frames(cache.list(), {true, false, false, true, true});
    EXPECT_EQ(cache.slots_of(id, cache.list()), Slots({1, 2, 5, 6, 7, 8, 9}));
    ASSERT_TRUE(cache.renumber().ok());
    EXPECT_EQ(cache.list().back(), FrameCache::frame_name(6));
    EXPECT_EQ(cache.slots_of(id, cache.list()), Slots({1, 2, 5, 6, 7, 8, 9}));
    EXPECT_EQ(cache.recording_id(), id);
    // Another program's renumbering keeps the id, but the frames' old names are lost to this one.
    ASSERT_EQ(testsupport::peer_trims(cache.dir(), 2), 0);
    EXPECT_EQ(cache.recording_id(), id);
    EXPECT_EQ(cache.slots_of(id, cache.list()), std::nullopt);
    // Another program's recording is another recording; a cleared cache holds none.
    ASSERT_EQ(testsupport::peer_records(cache.dir(), 4, 9), 0);
    const std::string other = cache.recording_id();
    EXPECT_EQ(other.size(), 32u);
    EXPECT_NE(other, id);
    {
        const FrameCache::Guard guard = cache.guard();
        cache.clear();
    }
    EXPECT_EQ(cache.recording_id(), "");
}

TEST_F(EditorTest, NothingChangesWhileAnotherProgramRecordsIntoTheCache) {
    write_frames(cache, range(0, 30));
    const auto before = contents(cache);
    FrameEditorWindow& e = open();
    OtherProgramLock other(FrameCache::at(cache.string()).lock_path());
    ASSERT_TRUE(other.held());

    e.cut_intervals = {{2, 5}};
    e.btn_cut->invoke();
    settle();
    ASSERT_FALSE(dialogs.empty());
    EXPECT_EQ(dialogs.back().kind, Dialog::error);
    EXPECT_EQ(last_message(), lang::tr("err_cache_busy"));
    EXPECT_EQ(contents(cache), before);

    dialogs.clear();
    e.entry_target_time->set("0:01");
    e.btn_autotrim->invoke();
    settle();
    EXPECT_EQ(last_message(), lang::tr("err_cache_busy"));
    EXPECT_EQ(contents(cache), before);

    dialogs.clear();
    e.btn_build->invoke();
    settle();
    EXPECT_EQ(last_message(), lang::tr("err_cache_busy"));
    EXPECT_EQ(builds, 0);
    EXPECT_EQ(FrameEditorWindow::open_editors().size(), 1u);  // still open, marks kept
    EXPECT_EQ(e.cut_intervals.size(), 1u);
    EXPECT_EQ(contents(cache), before);
}

TEST_F(EditorTest, NothingChangesWhileThisProgramWritesOrReadsTheCacheAndABoxSaysWhy) {
    write_frames(cache, range(0, 30));
    const auto before = contents(cache);
    FrameEditorWindow& e = open();
    FrameCache& owner = FrameCache::at(cache.string());
    struct Case {
        const char* what;
        std::function<void()> begin, end;
        const char* language;
        std::string why;
    };
    const Case cases[] = {
        {"a running recording", [&] { owner.set_recording_running(true); },
         [&] { owner.set_recording_running(false); }, "en",
         "A recording is running: frames are still being written to the cache.\n"
         "Pause or stop the recording first, then try again."},
        {"a build", [&] { owner.build_started(); }, [&] { owner.build_ended(); }, "en",
         "A video is being built from the frame cache right now.\n"
         "Wait for the build to end, then try again."},
        {"a running recording, in Russian", [&] { owner.set_recording_running(true); },
         [&] { owner.set_recording_running(false); }, "ru",
         "Идёт запись: кадры ещё пишутся в кэш.\n"
         "Поставьте запись на паузу или остановите её, затем повторите."},
        {"a build, in Russian", [&] { owner.build_started(); }, [&] { owner.build_ended(); }, "ru",
         "Из кэша кадров сейчас собирается видео.\nДождитесь конца сборки, затем повторите."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lang::set_language(c.language);
        dialogs.clear();
        c.begin();
        e.cut_intervals = {{2, 5}};
        e.btn_cut->invoke();
        e.entry_target_time->set("0:01");
        e.btn_autotrim->invoke();
        e.btn_build->invoke();
        settle();
        c.end();
        // A box for each, with the reason.
        ASSERT_EQ(dialogs.size(), 3u);
        for (const Shown& shown : dialogs) {
            EXPECT_EQ(shown.kind, Dialog::error);
            EXPECT_EQ(shown.message, c.why);
        }
        EXPECT_EQ(builds, 0);
        EXPECT_EQ(FrameEditorWindow::open_editors().size(), 1u);
        EXPECT_EQ(e.cut_intervals.size(), 1u);  // the marks stay
        EXPECT_EQ(contents(cache), before);
    }
}

TEST_F(EditorTest, AnEditorWhoseFramesChangedUnderItReadsThemAgainAndDeletesNothing) {
    write_frames(cache, range(0, 40));
    FrameEditorWindow& a = open();
    FrameEditorWindow& b = open();
    ASSERT_EQ(b.total_frames, 40);

    // A trims to one second from the end and renumbers: 20 frames, other files under old names.
    a.entry_target_time->set("0:01");
    a.btn_autotrim->invoke();
    settle();
    ASSERT_EQ(a.total_frames, 20);
    const auto trimmed = contents(cache);
    ASSERT_EQ(trimmed.size(), 20u);

    // B still shows the 40 names; its cut of positions 0..4 would hit A's frames by old names.
    dialogs.clear();
    b.cut_intervals = {{0, 4}};
    b.current_start = 10;
    b.btn_cut->invoke();
    settle();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs.back().kind, Dialog::info);
    EXPECT_EQ(last_message(), lang::tr("msg_frames_changed"));
    EXPECT_EQ(contents(cache), trimmed);
    EXPECT_EQ(b.total_frames, 20);
    EXPECT_EQ(b.editor_frames, FrameCache::at(cache.string()).list());
    EXPECT_TRUE(b.cut_intervals.empty());
    EXPECT_FALSE(b.current_start);

    // The same for B's auto-trim after A's cut; then, read again, B's trim goes ahead.
    a.cut_intervals = {{0, 1}};
    a.btn_cut->invoke();
    settle();
    const auto cut = contents(cache);
    ASSERT_EQ(cut.size(), 18u);
    dialogs.clear();
    b.entry_target_time->set("0:00.5");
    b.btn_autotrim->invoke();
    settle();
    EXPECT_EQ(last_message(), lang::tr("msg_frames_changed"));
    EXPECT_EQ(contents(cache), cut);
    EXPECT_EQ(b.total_frames, 18);
    b.btn_autotrim->invoke();
    settle();
    EXPECT_EQ(contents(cache).size(), 10u);
}

TEST_F(EditorTest, AnotherProgramsFramesUnderTheListedNamesAreNeitherCutNorBuilt) {
    write_frames(cache, range(0, 30));
    FrameEditorWindow& e = open();
    ASSERT_EQ(e.total_frames, 30);
    struct Case {
        const char* what;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"the cut",
         [&] {
             e.cut_intervals = {{2, 5}};
             e.btn_cut->invoke();
         }},
        {"the auto-trim",
         [&] {
             e.entry_target_time->set("0:01");
             e.btn_autotrim->invoke();
         }},
        {"the build", [&] { e.btn_build->invoke(); }},
    };
    int shade = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Another program records over the cache: the listed names, other pictures.
        ASSERT_EQ(testsupport::peer_records(cache.string(), 30, shade += 60), 0);
        const auto theirs = contents(cache);
        ASSERT_EQ(FrameCache::at(cache.string()).list(), e.editor_frames);
        dialogs.clear();
        c.act();
        settle();
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs.back().kind, Dialog::info);
        EXPECT_EQ(last_message(), lang::tr("msg_frames_changed"));
        EXPECT_EQ(contents(cache), theirs);
        EXPECT_EQ(builds, 0);
        EXPECT_EQ(FrameEditorWindow::open_editors().size(), 1u);
        EXPECT_TRUE(e.cut_intervals.empty());
    }
    // Read again, they are the editor's to cut.
    e.cut_intervals = {{0, 1}};
    e.btn_cut->invoke();
    settle();
    EXPECT_EQ(last_message(), lang::tr("msg_trim_done", {{"n", 2LL}}));
    EXPECT_EQ(contents(cache).size(), 28u);
}
