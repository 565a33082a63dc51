// The editor window on the test display: list, preview, status line, timeline, marks, cut,
// auto-trim, the build hand-off and the life of the window. Dialogs are recorded, not shown.
#include <cstdlib>
#include <map>
#include <set>

#include "app/screenshot.h"
#include "app/xft_dpi.h"
#include "editor_fixture.h"
#include "platform/x11_capture.h"
#include "support/private_xvfb.h"

using namespace editortest;
using Dialog = FrameEditorWindow::Dialog;

namespace {

// Runs one Tk command in the current interpreter, with each string passed as a separate word, and
// returns the command's result text. The tests use it to query and drive the editor's widgets by
// their Tk paths.
std::string call(std::initializer_list<std::string> words) {
    return kit::Tk::current().call(words);
}

// Reads the slider's -to option as an integer. It is the last frame index, so 250 frames give 249
// and an empty cache gives -1.
int slider_upper(FrameEditorWindow& e) { return std::stoi(call({e.tk_slider, "cget", "-to"})); }

}  // namespace

// The only files here are a .txt and an upper-case .PNG. The test expects neither to count as a
// frame, so the editor opens with zero frames, an empty status line, no thumbnail and a bare
// timeline.
TEST_F(EditorTest, OpensOnAFolderWithoutFramesEmpty) {
    fs::create_directories(cache);
    testsupport::write_file(cache / "notes.txt", "x");
    testsupport::write_file(cache / "UPPER.PNG", "x");
    FrameEditorWindow& e = open();
    EXPECT_EQ(e.title(), "Frame editor (Multi-trim)");
    EXPECT_EQ(e.total_frames, 0);
    EXPECT_EQ(slider_upper(e), -1);
    EXPECT_EQ(e.lbl_info->text(), "");
    EXPECT_EQ(e.preview_image, nullptr);
    EXPECT_EQ(call({e.timeline_canvas, "find", "all"}), "");
    // Asking for frame 0 when there are no frames must leave the status line empty. It must also
    // raise no Tk background error, which the fixture's handler would collect into
    // background_errors.
    e._update_editor_preview(0);
    EXPECT_EQ(e.lbl_info->text(), "");
    EXPECT_TRUE(background_errors.empty());
}

TEST_F(EditorTest, StatusLineNamesFrameSelectionAndFragments) {
    write_frames(cache, range(0, 250));
    FrameEditorWindow& e = open();
    EXPECT_EQ(e.lbl_info->text(), "Frame: 1 / 250 | Cut fragments: 0");
    // In this file the first argument of set_slider is always the total minus one, and the second
    // is the position. Here the test marks START at 40 and END at 50.
    e.set_slider(249, 40);
    e._set_trim_start();
    e.set_slider(249, 50);
    e._set_trim_end();
    e.set_slider(249, 40);
    e._set_trim_start();
    // START at 40 falls on the first frame of the range (40, 50), so it is refused with one
    // dialog. START at 51, one past the range's end, is then taken.
    EXPECT_EQ(dialogs.size(), 1u) << "START on a range's first frame is refused";
    e.set_slider(249, 51);
    e._set_trim_start();
    // Replaces the pending START of 51 with 40. The status line prints START as stored (0-based)
    // but the frame as 1-based, so position 60 reads "Frame: 61".
    e.current_start = 40;  // as stored, counted from 0
    e._update_editor_preview(60);
    EXPECT_EQ(e.lbl_info->text(), "Frame: 61 / 250 | Selection: from 40... | Cut fragments: 1");
    // Past the end: the last frame; below 0: nothing changes.
    e._update_editor_preview(1000);
    EXPECT_EQ(e.shown_frame(), 249);
    EXPECT_EQ(e.lbl_info->text().rfind("Frame: 250 / 250", 0), 0u);
    e._update_editor_preview(-1);
    EXPECT_EQ(e.shown_frame(), 249);
    EXPECT_EQ(e.lbl_info->text().rfind("Frame: 250 / 250", 0), 0u);
    // The language is read when the status line is rebuilt, so the next preview update alone
    // switches the text to Russian.
    lang::set_language("ru");
    e._update_editor_preview(0);
    EXPECT_EQ(e.lbl_info->text(), "Кадр: 1 / 250 | Выделение: от 40... | Вырезано фрагментов: 1");
}

TEST_F(EditorTest, ThumbnailFitsTheLabelAndFollowsTheWindowWithoutALoop) {
    write_frames(cache, {0}, 1920, 1080);
    write_frame(cache / "frame_000001.png", 1, 400, 200);
    // Opened without settle(), so the thumbnail is made before the layout gives the label a size.
    // The minimum box 510x260 applies, and 1920x1080 shrinks by height: 1920·260/1080 ≈ 462,
    // giving 462x260.
    FrameEditorWindow& e = FrameEditorWindow::open(*main, [] {}, cache.string());
    // Built before the window is laid out: the minimum box.
    ASSERT_NE(e.preview_image, nullptr);
    EXPECT_EQ(e.preview_image->width(), 462);
    EXPECT_EQ(e.preview_image->height(), 260);
    ASSERT_TRUE(tk_->run_until([&] { return e.winfo_ismapped(); }));
    // For each window size the thumbnail must match thumbnail_size for the label's size less 2
    // pixels. The box is never below 510x260, so in the smaller window the picture still follows
    // the larger of the two.
    for (const char* size : {"900x800", "680x610", "1200x700"}) {
        SCOPED_TRACE(size);
        e.geometry(size);
        settle();
        ASSERT_TRUE(tk_->run_until([&] {
            int lw = e.preview_label->winfo_width(), lh = e.preview_label->winfo_height();
            // A pixel of room either side of the picture.
            auto [w, h] =
                editor::thumbnail_size(1920, 1080, std::max(lw - 2, 510), std::max(lh - 2, 260));
            return e.preview_image && e.preview_image->width() == w &&
                   e.preview_image->height() == h;
        }));
        // Settled: no further thumbnails are made while nothing changes.
        std::shared_ptr<kit::Image> shown = e.preview_image;
        tk_->run_for(std::chrono::milliseconds(300));
        EXPECT_EQ(e.preview_image, shown);
    }
    // Frame 1 is 400x200, which fits every box here, so it is shown at its own size.
    e._update_editor_preview(1);  // a small frame is not enlarged
    EXPECT_EQ(e.preview_image->width(), 400);
    EXPECT_EQ(e.preview_image->height(), 200);
    // A frame file that vanished keeps the image, and the status line moves on.
    fs::remove(cache / "frame_000000.png");
    e._update_editor_preview(0);
    EXPECT_EQ(e.preview_image->width(), 400);
    EXPECT_EQ(e.lbl_info->text(), "Frame: 1 / 2 | Cut fragments: 0");
}

TEST_F(EditorTest, SliderFollowsKeysAndDragsToTheLatestPosition) {
    write_frames(cache, range(0, 50));
    FrameEditorWindow& e = open();
    ASSERT_TRUE(tk_->run_until([&] { return e.winfo_ismapped(); }));
    // The window is raised and the slider focused so the generated key presses reach the slider.
    // Each Right press moves it one position, 0 to 3.
    e.lift();
    tk_->force_focus(e.tk_slider);
    settle();
    for (int i = 0; i < 3; ++i) call({"event", "generate", e.tk_slider, "<KeyPress-Right>"});
    ASSERT_TRUE(tk_->run_until([&] { return e.shown_frame() == 3; }));
    EXPECT_EQ(e.slider_value(), 3);
    EXPECT_EQ(e.lbl_info->text(), "Frame: 4 / 50 | Cut fragments: 0");
    // Many positions in a row: one thumbnail for the last one, none queued behind it.
    for (int v = 4; v < 40; ++v) call({e.tk_slider, "set", std::to_string(v)});
    ASSERT_TRUE(tk_->run_until([&] { return e.shown_frame() == 39; }));
    tk_->run_for(std::chrono::milliseconds(100));
    EXPECT_EQ(e.shown_frame(), 39);
}

TEST_F(EditorTest, TimelineDrawsRangesSelectionStartAndPosition) {
    write_frames(cache, range(0, 11));
    FrameEditorWindow& e = open();
    ASSERT_TRUE(tk_->run_until([&] { return e.winfo_ismapped(); }));
    settle();
    double w = std::stod(call({"winfo", "width", e.timeline_canvas}));
    ASSERT_GT(w, 1);
    // 11 frames, ranges (1, 2) and (5, 6), a pending START at 7 and the position at 9. The
    // expected five items come in drawing order: the two ranges, two items for the selection and
    // the START mark, and the position last.
    e.cut_intervals = {{1, 2}, {5, 6}};
    e.current_start = 7;
    e.set_slider(10, 9);
    e._redraw_timeline();
    auto items = kit::Tk::current().call_list({e.timeline_canvas, "find", "all"});
    ASSERT_EQ(items.size(), 5u);
    std::vector<std::string> fills;
    for (const auto& id : items) fills.push_back(call({e.timeline_canvas, "itemcget", id, "-fill"}));
    EXPECT_EQ(fills, (std::vector<std::string>{"#e74c3c", "#e74c3c", "#f39c12", "#2ecc71",
                                               "#3498db"}));
    auto x0 = [&](const std::string& id) {
        return std::stod(kit::Tk::current().call_list({e.timeline_canvas, "coords", id})[0]);
    };
    // The second range starts at frame 5 and the position is 9. Their left edges at 5·w/10 and
    // 9·w/10 show that a frame's x is frame × width / (total − 1).
    EXPECT_NEAR(x0(items[1]), 5 * w / 10, 1e-3);
    EXPECT_NEAR(x0(items[4]), 9 * w / 10, 1e-3);
    // The slider left of START: no selection, only the mark and the position.
    e.set_slider(10, 3);
    e._redraw_timeline();
    items = kit::Tk::current().call_list({e.timeline_canvas, "find", "all"});
    EXPECT_EQ(items.size(), 4u);
}

TEST_F(EditorTest, MarkButtonsFollowThePendingStartAndResetDropsEverything) {
    write_frames(cache, range(0, 20));
    FrameEditorWindow& e = open();
    EXPECT_EQ(e.btn_set_start->state(), kit::State::Normal);
    EXPECT_EQ(e.btn_set_end->state(), kit::State::Disabled);
    // A pending START disables the START button and enables END. The buttons swap back once END
    // records a range or reset clears the marks.
    e.set_slider(19, 5);
    e.btn_set_start->invoke();
    EXPECT_EQ(e.current_start, 5);
    EXPECT_EQ(e.btn_set_start->state(), kit::State::Disabled);
    EXPECT_EQ(e.btn_set_end->state(), kit::State::Normal);
    // END on the START frame is refused with an error dialog, and the pending START of 5 survives
    // the refusal.
    e.set_slider(19, 5);
    e.btn_set_end->invoke();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].kind, Dialog::error);
    EXPECT_EQ(dialogs[0].title, "Error");
    EXPECT_EQ(dialogs[0].message, "The END mark must be strictly to the right of the START mark!");
    EXPECT_EQ(e.current_start, 5);
    e.set_slider(19, 8);
    e.btn_set_end->invoke();
    EXPECT_EQ(e.cut_intervals, (editor::Intervals{{5, 8}}));
    EXPECT_EQ(e.btn_set_start->state(), kit::State::Normal);
    // START at 8, the inclusive end of range (5, 8), is refused as already marked.
    e.set_slider(19, 8);
    e.btn_set_start->invoke();
    EXPECT_EQ(last_message(), "This region is already marked for deletion!");
    // A START left pending at 12 is also dropped by reset.
    e.set_slider(19, 12);
    e.btn_set_start->invoke();
    e.btn_reset->invoke();
    EXPECT_TRUE(e.cut_intervals.empty());
    EXPECT_FALSE(e.current_start);
    EXPECT_EQ(e.btn_set_start->state(), kit::State::Normal);
    EXPECT_EQ(e.btn_set_end->state(), kit::State::Disabled);
    // Reset only clears marks in memory: the folder is still not empty and all 20 frames are still
    // listed.
    EXPECT_EQ(fs::directory_iterator(cache) == fs::directory_iterator(), false);
    EXPECT_EQ(FrameCache::at(cache.string()).list().size(), 20u);
}

TEST_F(EditorTest, CutDeletesMarkedFilesAndKeepsTheGaps) {
    write_frames(cache, range(0, 30));
    auto before = contents(cache);
    FrameEditorWindow& e = open();
    // Cutting with no ranges only shows a message and touches no file.
    e.btn_cut->invoke();
    EXPECT_EQ(last_message(), "You have not selected any fragments to delete.");
    e.set_slider(29, 10);
    e._set_trim_start();
    e.set_slider(29, 19);
    e._set_trim_end();
    e.set_slider(29, 25);
    // The pending START at 25 is not a range. The cut removes only (10, 19), which is inclusive,
    // so 10 files go and 20 stay.
    e._set_trim_start();  // pending START is dropped by the cut
    e.btn_cut->invoke();
    ASSERT_FALSE(dialogs.empty());
    EXPECT_EQ(dialogs.back().kind, Dialog::info);
    EXPECT_EQ(dialogs.back().title, "Success");
    EXPECT_EQ(dialogs.back().message, "Frames cut: 10. Do not forget to press «Build video».");
    auto after = contents(cache);
    ASSERT_EQ(after.size(), 20u);
    // Deleted names must be gone and every other file byte-for-byte unchanged. The cut deletes
    // without renumbering, so the numbering keeps a gap.
    for (int n : range(0, 30)) {
        std::string name = FrameCache::frame_name(n);
        if (n >= 10 && n <= 19)
            EXPECT_FALSE(after.count(name)) << name;
        else
            EXPECT_EQ(after[name], before[name]) << name;
    }
    EXPECT_EQ(e.total_frames, 20);
    // Because of that gap, list index 10 now holds frame_000020.png, the first file after the cut.
    EXPECT_EQ(e.editor_frames[10], "frame_000020.png");
    // After a cut the slider is rebuilt for 20 frames (upper bound 19) and goes back to 0. The
    // marks are cleared.
    EXPECT_EQ(slider_upper(e), 19);
    EXPECT_EQ(e.slider_value(), 0);
    EXPECT_TRUE(e.cut_intervals.empty());
    EXPECT_FALSE(e.current_start);
    EXPECT_EQ(e.btn_set_end->state(), kit::State::Disabled);
    e.btn_cut->invoke();
    EXPECT_EQ(last_message(), "You have not selected any fragments to delete.");
    // Cutting never calls the build callback; only the build button does.
    EXPECT_EQ(builds, 0);
}

TEST_F(EditorTest, OverlappingRangesAreCutOnceAndFailuresAreReported) {
    write_frames(cache, range(0, 40));
    FrameEditorWindow& e = open();
    // The ranges (10, 20) and (5, 30) overlap. Removing frame 7 first makes the editor's list
    // differ from the disk, so _apply_trim reads the list again, deletes nothing and clears the
    // marks. The list then holds 39 frames.
    e.cut_intervals = {{10, 20}, {5, 30}};
    // A frame gone behind the editor's back: the list is read again and nothing is cut.
    fs::remove(cache / FrameCache::frame_name(7));
    e._apply_trim();
    EXPECT_EQ(last_message(),
              "The frames in the cache changed while the editor was open.\nThe frame list has been "
              "read again and nothing was deleted. Check the marks and try again.");
    EXPECT_EQ(e.total_frames, 39);
    EXPECT_EQ(FrameCache::at(cache.string()).list().size(), 39u);
    EXPECT_TRUE(e.cut_intervals.empty());

    // The ranges now index the 39-entry list. Their union covers positions 5..30 once each, which
    // is 26 files, so 39 − 26 = 13 remain.
    e.cut_intervals = {{10, 20}, {5, 30}};
    e._apply_trim();
    EXPECT_EQ(last_message(), "Frames cut: 26. Do not forget to press «Build video».");
    EXPECT_EQ(e.total_frames, 13);

    // Undeletable files: one error box with the count, and the list shows what is still there.
    e.cut_intervals = {{0, 3}};
    {
        // The block closes the ReadOnlyFolder before the checks. Its destructor restores the
        // folder's mode and, under root, the effective user.
        ReadOnlyFolder locked(cache);
        e._apply_trim();
    }
    ASSERT_FALSE(dialogs.empty());
    EXPECT_EQ(dialogs.back().kind, Dialog::error);
    EXPECT_EQ(dialogs.back().message,
              "Frames cut: 0. 4 frame file(s) could not be deleted and stay in the cache.");
    EXPECT_EQ(e.total_frames, 13);
    EXPECT_TRUE(e.cut_intervals.empty());
}

TEST_F(EditorTest, AutoTrimRenumbersDenselyAndKeepsTheContentOfEveryFrame) {
    struct Case {
        const char* mode_label;
        int first_kept;
        int removed;
    };
    // 600 frames with a 20 s target leave 400 frames, as the TrimPlan cases show. "From start"
    // keeps 200..599, "From end" keeps 0..399 and "Both sides" keeps 100..499. first_kept is the
    // old number that becomes frame_000000.
    const Case cases[] = {{"From start", 200, 200}, {"From end", 0, 200}, {"Both sides", 100, 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode_label);
        fs::remove_all(cache);
        write_frames(cache, range(0, 600));
        auto before = contents(cache);
        FrameEditorWindow& e = open();
        e.mode_seg->choose(c.mode_label);
        // A range and a pending START are set before the auto-trim. They must be cleared, and the
        // files afterwards match the plan alone, so they were not applied.
        e.cut_intervals = {{450, 460}};  // marks are dropped, not applied
        e.current_start = 470;
        e.entry_target_time->set("0:20");
        e.btn_autotrim->invoke();
        ASSERT_FALSE(dialogs.empty());
        EXPECT_EQ(dialogs.back().title, "Success");
        EXPECT_EQ(dialogs.back().message,
                  std::string("Auto-trim ") + c.mode_label + ": " + std::to_string(c.removed) +
                      " frames removed.\nFinal duration: 00:00:20 (~20.0 sec).\n"
                      "Do not forget to press «Build video».");
        auto after = contents(cache);
        ASSERT_EQ(after.size(), 400u);
        // Afterwards the kept frames are numbered densely from 0, and each file carries the bytes
        // of old frame first_kept + k. So the renumbering moved content and never overwrote it.
        for (int k = 0; k < 400; ++k)
            ASSERT_EQ(after[FrameCache::frame_name(k)],
                      before[FrameCache::frame_name(c.first_kept + k)])
                << k;
        EXPECT_EQ(e.total_frames, 400);
        EXPECT_TRUE(e.cut_intervals.empty());
        EXPECT_FALSE(e.current_start);
        EXPECT_EQ(slider_upper(e), 399);
        EXPECT_EQ(e.slider_value(), 0);
        EXPECT_EQ(e.shown_frame(), 0);
        // The same target again is already short enough.
        e.btn_autotrim->invoke();
        EXPECT_EQ(dialogs.back().message,
                  "The video is already shorter than the target time.\nCurrent duration: 00:20");
        // Each case destroys its editor before the cache is rebuilt and a fresh editor is opened.
        e.destroy();
        settle();
    }
}

TEST_F(EditorTest, AutoTrimRefusesBadTargetsAndTouchesNothing) {
    write_frames(cache, range(0, 100));
    auto before = contents(cache);
    FrameEditorWindow& e = open();
    // parse_time accepts "0", "-5" and "-1e2" (see the edit-rules cases), yet auto-trim refuses
    // them here, so it also requires a positive time. Each bad text must give exactly one error
    // dialog.
    for (const char* text : {"", "   ", "0", "0:00", "-5", "-1:30", "abc", "1,5", "1:2:3:4", "inf",
                             "nan", "-1e2", "0x10", "1e400"}) {
        SCOPED_TRACE(text);
        dialogs.clear();
        e.entry_target_time->set(text);
        e._apply_auto_trim();
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0].kind, Dialog::error);
        EXPECT_EQ(dialogs[0].message, "Enter a valid target time.\nFormats: 180, 3:00 or 1:03:00");
    }
    // 100 frames: equal counts as short enough; an exponent reads as a number too.
    for (const char* text : {"5", "1e3"}) {
        SCOPED_TRACE(text);
        dialogs.clear();
        e.entry_target_time->set(text);
        e._apply_auto_trim();
        EXPECT_EQ(last_message(),
                  "The video is already shorter than the target time.\nCurrent duration: 00:05");
    }
    EXPECT_EQ(contents(cache), before);
}

TEST_F(EditorTest, AutoTrimWithStrayFilesLosesNothingAndReports) {
    write_frames(cache, range(0, 10));
    // Two stray files sort among the frames: a.png first and frame_1000000.png last, which makes
    // 12 list entries.
    write_frame(cache / "a.png", 1001);
    write_frame(cache / "frame_1000000.png", 1002);
    auto before = contents(cache);
    // Sorted: a.png, frame_000000 .. frame_000009, frame_1000000.png.
    std::vector<std::string> sorted = FrameCache::at(cache.string()).list();
    ASSERT_EQ(sorted.front(), "a.png");
    FrameEditorWindow& e = open();
    // Mode labels map to "start" and "end". The auto-trim below runs with "From end", and 0.25 s
    // keeps 5 entries: a.png and frame_000000..000003.
    e._on_mode_changed("From start");
    EXPECT_EQ(e.trim_mode_var, "start");
    e._on_mode_changed("From end");
    EXPECT_EQ(e.trim_mode_var, "end");
    e.entry_target_time->set("0.25");  // keep the first 5 of 12
    e._apply_auto_trim();
    ASSERT_FALSE(dialogs.empty());
    EXPECT_EQ(dialogs.back().kind, Dialog::error);
    // Renumbering stops at its first file, because a.png's new name, frame_000000.png, is a kept
    // file. So 5 files keep their old names and nothing is replaced, while the 7 entries past the
    // target are still deleted.
    EXPECT_EQ(dialogs.back().message,
              "The renumbering stopped at a.png: 5 file(s) keep their old names. "
              "No file was replaced.");
    // a.png wanted frame_000000.png, which is taken: nothing was renamed, nothing replaced.
    std::map<std::string, std::string> kept;
    for (int i = 0; i < 5; ++i) kept[sorted[i]] = before[sorted[i]];
    EXPECT_EQ(contents(cache), kept);
    // After the failure the editor reads the list again, so it matches the disk with 5 entries.
    EXPECT_EQ(e.editor_frames, FrameCache::at(cache.string()).list());
    EXPECT_EQ(e.total_frames, 5);
    // An unknown label falls back to the end.
    e._on_mode_changed("sideways");
    EXPECT_EQ(e.trim_mode_var, "end");
}

TEST_F(EditorTest, AutoTrimInAReadOnlyFolderReportsTheFailure) {
    write_frames(cache, range(0, 20));
    auto before = contents(cache);
    FrameEditorWindow& e = open();
    e._on_mode_changed("From start");
    // "From start" with 0.5 s keeps 10 of the 20 frames, so 10 deletions are attempted. All of
    // them fail in the read-only folder, and every file stays as it was.
    e.entry_target_time->set("0.5");
    {
        ReadOnlyFolder locked(cache);
        e._apply_auto_trim();
    }
    ASSERT_FALSE(dialogs.empty());
    EXPECT_EQ(dialogs.back().kind, Dialog::error);
    EXPECT_NE(dialogs.back().message.find("10 frame file(s) could not be deleted"),
              std::string::npos)
        << dialogs.back().message;
    EXPECT_EQ(contents(cache), before);
    EXPECT_EQ(e.total_frames, 20);
}

TEST_F(EditorTest, BuildClosesTheEditorBeforeTheRebuildAndCloseBuildsNothing) {
    write_frames(cache, range(0, 5));
    FrameEditorWindow& first = open();
    FrameEditorWindow& second = open();
    EXPECT_EQ(FrameEditorWindow::open_editors().size(), 2u);
    first.cut_intervals = {{0, 1}};
    // btn_save is the close button. It ends this editor without a build and without touching a
    // file, and the other editor stays registered.
    first.btn_save->invoke();  // Close: marks dropped, no build, no file touched
    settle();
    EXPECT_EQ(builds, 0);
    EXPECT_EQ(FrameCache::at(cache.string()).list().size(), 5u);
    ASSERT_EQ(FrameEditorWindow::open_editors().size(), 1u);
    EXPECT_EQ(FrameEditorWindow::open_editors()[0], &second);

    // The path is copied first because the editor object is gone by the time the callback runs.
    std::string path = second.path();
    bool gone_at_build = false;
    // The callback records whether the window's Tk path was already destroyed and no editor was
    // still registered when the build ran. This proves the build closes the editor before it calls
    // the rebuild callback.
    second.on_compile_callback = [&] {
        ++builds;
        gone_at_build = call({"winfo", "exists", path}) == "0" &&
                        FrameEditorWindow::open_editors().empty();
    };
    second.btn_build->invoke();
    settle();
    EXPECT_EQ(builds, 1);
    EXPECT_TRUE(gone_at_build);
}

TEST_F(EditorTest, CloseAllEndsEveryEditorAndTheCloseBoxEndsOne) {
    write_frames(cache, range(0, 5));
    open();
    FrameEditorWindow& b = open();
    open();
    ASSERT_TRUE(tk_->run_until([&] { return b.winfo_ismapped(); }));
    // The window manager's close request, as the close box sends it.
    call({"wm", "protocol", b.path(), "WM_DELETE_WINDOW"});
    // Destroying b's toplevel from Tk removes it from open_editors and leaves the other two.
    // close_all then ends those, and no build runs on either path.
    call({"destroy", b.path()});
    settle();
    EXPECT_EQ(FrameEditorWindow::open_editors().size(), 2u);
    FrameEditorWindow::close_all();
    settle();
    EXPECT_TRUE(FrameEditorWindow::open_editors().empty());
    EXPECT_EQ(builds, 0);
}

TEST_F(EditorTest, BuildTipShowsOnceWhileThePointerIsOver) {
    write_frames(cache, range(0, 2));
    // The pointer away from the editor: left over the button by an earlier test, it would open
    // the tip at once, before the window has widened and moved the button from under it.
    ASSERT_EQ(testsupport::run_command({"xdotool", "mousemove", "1900", "1060"}).exit_code, 0);
    FrameEditorWindow& e = open();
    // The window widens itself after it is mapped, which moves the button under the tip.
    ASSERT_TRUE(settle_geometry(e));
    std::string canvas = e.btn_build->canvas();
    // The synthetic Enter on the button's canvas opens the tip as the child ".tip", with its label
    // ".l". The tip sits 15 px right of the button's left edge and 5 px below its bottom.
    call({"event", "generate", canvas, "<Enter>"});
    settle();
    std::string tip = e.btn_build->path() + ".tip";
    ASSERT_EQ(call({"winfo", "exists", tip}), "1");
    EXPECT_EQ(call({tip + ".l", "cget", "-text"}), "Build video from cached frames");
    EXPECT_EQ(std::stoi(call({"winfo", "rootx", tip})), e.btn_build->winfo_rootx() + 15);
    EXPECT_EQ(std::stoi(call({"winfo", "rooty", tip})),
              e.btn_build->winfo_rooty() + e.btn_build->winfo_height() + 5);
    // A second Enter while the tip is open must not add another one: the button keeps exactly two
    // children, its canvas and one tip.
    call({"event", "generate", canvas, "<Enter>"});
    settle();
    EXPECT_EQ(kit::Tk::current().call_list({"winfo", "children", e.btn_build->path()}).size(),
              2u);  // its canvas and one tip
    call({"event", "generate", canvas, "<Leave>"});
    settle();
    EXPECT_EQ(call({"winfo", "exists", tip}), "0");
    // A tooltip with empty text opens no window when asked to show.
    editor::ToolTip empty(*e.btn_cut, "");
    empty.show_tip();
    EXPECT_FALSE(empty.tip_window);
}

// A frame file that does not decode: the preview goes empty, never the previous frame under
// this one's number, and the status line says why; the frame can still be cut out.
TEST_F(EditorTest, AnUnreadableFrameShowsAnEmptyPreviewAndSaysSo) {
    // Frames 1 and 2 are real images. Frame 1 is then rewritten as 160x120 pure red (BGR 0, 0,
    // 255), and frame 0 is overwritten with text that does not decode.
    write_frames(cache, {1, 2});
    // Frame 1 in a colour of its own, to be looked for on the screen.
    ASSERT_TRUE(cv::imwrite((cache / "frame_000001.png").string(),
                            cv::Mat(120, 160, CV_8UC3, cv::Scalar(0, 0, 255))));
    testsupport::write_file(cache / "frame_000000.png", "not an image");
    FrameEditorWindow& e = open();
    ASSERT_TRUE(tk_->run_until([&] { return e.winfo_ismapped(); }));
    settle();
    // The first frame shown is the unreadable frame 0. The preview has no image, and the status
    // line names the problem between the frame and the fragment count.
    EXPECT_EQ(e.preview_image, nullptr);
    EXPECT_EQ(e.lbl_info->text(), "Frame: 1 / 3 | The frame file cannot be read | Cut fragments: 0");
    call({e.tk_slider, "set", "1"});
    ASSERT_TRUE(tk_->run_until([&] { return e.shown_frame() == 1; }));
    ASSERT_NE(e.preview_image, nullptr);
    EXPECT_EQ(e.lbl_info->text(), "Frame: 2 / 3 | Cut fragments: 0");
    // Going back to 0 after frame 1 clears the image. shown_frame becomes -1, meaning nothing
    // decoded is shown.
    call({e.tk_slider, "set", "0"});
    ASSERT_TRUE(tk_->run_until([&] { return e.preview_image == nullptr; }));
    EXPECT_EQ(e.shown_frame(), -1);
    EXPECT_EQ(e.lbl_info->text(), "Frame: 1 / 3 | The frame file cannot be read | Cut fragments: 0");
    // Nothing of the frame before is on the screen.
    settle();
    const kit::Label& preview = *e.preview_label;
    // Grabs the label's area from the screen and counts pixels of frame 1's pure red in BGRA byte
    // order. Any such pixel would mean the previous picture was still drawn.
    platform::CaptureContext screen;
    platform::BgraView view = screen.grab({preview.winfo_rootx(), preview.winfo_rooty(),
                                           preview.winfo_width(), preview.winfo_height()});
    int red = 0;
    for (int y = 0; y < view.height; ++y)
        for (int x = 0; x < view.width; ++x) {
            const std::uint8_t* p = view.data + y * view.stride + 4 * x;
            if (p[0] == 0 && p[1] == 0 && p[2] == 255) ++red;
        }
    EXPECT_EQ(red, 0);
    EXPECT_TRUE(background_errors.empty()) << background_errors.front();
    // The bad frame can still be cut out.
    e.cut_intervals = {{0, 1}};
    e._apply_trim();
    EXPECT_EQ(last_message(), "Frames cut: 2. Do not forget to press «Build video».");
    EXPECT_EQ(e.editor_frames, (std::vector<std::string>{"frame_000002.png"}));
}

// The preview shows the frame whole: its first and its last column are on the screen.
class EditorPreview : public EditorTest {
  protected:
    void check_whole_frame();
};
TEST_F(EditorPreview, ShowsTheWholeFrame) { check_whole_frame(); }

class EditorPreviewAtScale150 : public EditorPreview {
  protected:
    // The scale is set before the base SetUp builds the toolkit and the window, so they are laid
    // out at 1.5.
    void SetUp() override {
        kit::set_widget_scaling(1.5);
        EditorPreview::SetUp();
    }
};
TEST_F(EditorPreviewAtScale150, ShowsTheWholeFrame) { check_whole_frame(); }

void EditorPreview::check_whole_frame() {
    // Larger than the box: scaled down to fit it, as wide as the label allows.
    std::filesystem::create_directories(cache);
    ASSERT_TRUE(cv::imwrite((cache / "frame_000000.png").string(),
                            cv::Mat(1080, 1920, CV_8UC3, cv::Scalar(220, 40, 0))));
    FrameEditorWindow& e = open();
    ASSERT_TRUE(tk_->run_until([&] { return e.winfo_ismapped() && e.shown_frame() == 0; }));
    settle();
    ASSERT_NE(e.preview_image, nullptr);
    // kit::scaled turns the image's size into screen pixels at the widget scale. The columns and
    // rows showing the frame's blue must match it exactly, so no edge of the picture is clipped.
    const int want_w = kit::scaled(e.preview_image->width());
    const int want_h = kit::scaled(e.preview_image->height());
    const kit::Label& preview = *e.preview_label;
    platform::CaptureContext screen;
    platform::BgraView view = screen.grab({preview.winfo_rootx(), preview.winfo_rooty(),
                                           preview.winfo_width(), preview.winfo_height()});
    // Columns and rows of the label where the frame's blue shows.
    std::set<int> columns, rows;
    for (int y = 0; y < view.height; ++y)
        for (int x = 0; x < view.width; ++x) {
            const std::uint8_t* p = view.data + y * view.stride + 4 * x;
            // The frame is BGR (220, 40, 0), and BGRA keeps blue in byte 0. A blue value above 150
            // marks a pixel of the picture.
            if (p[0] > 150) {
                columns.insert(x);
                rows.insert(y);
            }
        }
    EXPECT_EQ(static_cast<int>(columns.size()), want_w)
        << "label " << view.width << "x" << view.height << ", columns " << *columns.begin()
        << ".." << *columns.rbegin() << ", rows " << *rows.begin() << ".." << *rows.rbegin()
        << ", text part " << call({"winfo", "geometry", preview.path() + ".t"});
    EXPECT_EQ(static_cast<int>(rows.size()), want_h);
}

TEST_F(EditorTest, TheTrimRowShowsWholeInBothLanguages) {
    write_frames(cache, range(0, 3));
    for (const char* code : {"en", "ru"}) {
        SCOPED_TRACE(code);
        lang::set_language(code);
        FrameEditorWindow& e = open();
        ASSERT_TRUE(settle_geometry(e));
        // The window may widen for longer labels but never drops below 680 wide, and its height
        // stays at 610. The auto-trim button's right edge and the entry's left edge must lie
        // inside it in both languages.
        EXPECT_GE(e.winfo_width(), 680);
        EXPECT_EQ(e.winfo_height(), 610);
        int right = e.winfo_rootx() + e.winfo_width();
        EXPECT_LE(e.btn_autotrim->winfo_rootx() + e.btn_autotrim->winfo_width(), right);
        EXPECT_GE(e.entry_target_time->winfo_rootx(), e.winfo_rootx());
        e.destroy();
        settle();
    }
}

// The editor at 144 dpi on a screen of its own: on a laptop's screen the scaled window would be
// taller than the screen.
class EditorAt144Dpi : public EditorTest {
  protected:
    EditorAt144Dpi(int width, int height) : width_(width), height_(height) {}
    void SetUp() override {
        // Tk keeps its connection to a display until the process ends, and a server gone
        // meanwhile would end the process at the next event: each size's server stays as long.
        static std::map<std::pair<int, int>, std::unique_ptr<testsupport::PrivateXvfb>> servers;
        auto& server = servers[{width_, height_}];
        if (!server) {
            testsupport::ScopedEnv keep("DISPLAY", std::getenv("DISPLAY"));
            server = std::make_unique<testsupport::PrivateXvfb>(width_, height_);
        }
        ASSERT_NE(server->name(), ":");
        // DISPLAY must point at the private server before EditorTest::SetUp creates the
        // interpreter, so the toolkit connects there.
        display_ = std::make_unique<testsupport::ScopedEnv>("DISPLAY", server->name().c_str());
        dpi_ = std::make_unique<apptest::ScopedXftDpi>(144);
        // Also when an earlier test of the process chose the scale.
        kit::set_widget_scaling(1.5);
        EditorTest::SetUp();
    }
    // Runs in the reverse order of SetUp. The editors and the interpreter go first, then the scale
    // returns to 1.0 and the dpi and DISPLAY overrides are undone.
    void TearDown() override {
        EditorTest::TearDown();
        kit::set_widget_scaling(1.0);
        dpi_.reset();
        display_.reset();
    }
    void check_fits();
    int width_, height_;
    std::unique_ptr<testsupport::ScopedEnv> display_;
    std::unique_ptr<apptest::ScopedXftDpi> dpi_;
};

class EditorOnAFullHdScreen : public EditorAt144Dpi {
  protected:
    EditorOnAFullHdScreen() : EditorAt144Dpi(1920, 1080) {}
};
TEST_F(EditorOnAFullHdScreen, KeepsItsSizeWithEveryButtonInReach) { check_fits(); }

class EditorOnASmallScreen : public EditorAt144Dpi {
  protected:
    EditorOnASmallScreen() : EditorAt144Dpi(1366, 768) {}
};
TEST_F(EditorOnASmallScreen, FitsWithEveryButtonInReachAndAPreviewThatFollows) { check_fits(); }

void EditorAt144Dpi::check_fits() {
    ASSERT_DOUBLE_EQ(kit::scaling(), 1.5);
    std::filesystem::create_directories(cache);
    ASSERT_TRUE(cv::imwrite((cache / "frame_000000.png").string(),
                            cv::Mat(1080, 1920, CV_8UC3, cv::Scalar(220, 40, 0))));
    for (const char* code : {"en", "ru"}) {
        SCOPED_TRACE(code);
        lang::set_language(code);
        FrameEditorWindow& e = open();
        ASSERT_TRUE(tk_->run_until([&] { return e.winfo_ismapped() && e.shown_frame() == 0; }));
        settle();
        // Saves a picture of the screen named by its size and the language.
        apptest::screenshot("editor_" + std::to_string(width_) + "x" + std::to_string(height_) +
                            "_144dpi_" + code);
        ASSERT_EQ(e.winfo_screenwidth(), width_);
        ASSERT_EQ(e.winfo_screenheight(), height_);
        // Its full size where that leaves room for panels.
        if (height_ - 80 >= kit::scaled(610)) {
            EXPECT_EQ(e.winfo_height(), kit::scaled(610));
        }
        EXPECT_GE(e.winfo_rootx(), 0);
        EXPECT_GE(e.winfo_rooty(), 0);
        EXPECT_LE(e.winfo_rootx() + e.winfo_width(), width_);
        EXPECT_LE(e.winfo_rooty() + e.winfo_height(), height_);
        // Every one of the four buttons must be mapped and lie wholly inside the window, which
        // already lies wholly on the screen.
        for (const kit::Widget* w : {static_cast<const kit::Widget*>(e.btn_build.get()),
                                     static_cast<const kit::Widget*>(e.btn_cut.get()),
                                     static_cast<const kit::Widget*>(e.btn_save.get()),
                                     static_cast<const kit::Widget*>(e.btn_autotrim.get())}) {
            EXPECT_TRUE(w->winfo_ismapped());
            EXPECT_GE(w->winfo_rootx(), e.winfo_rootx());
            EXPECT_LE(w->winfo_rootx() + w->winfo_width(), e.winfo_rootx() + e.winfo_width());
            EXPECT_GE(w->winfo_rooty(), e.winfo_rooty());
            EXPECT_LE(w->winfo_rooty() + w->winfo_height(), e.winfo_rooty() + e.winfo_height());
        }
        // The picture is made for the box the window leaves: it fits the label whole.
        auto picture_fits = [&] {
            // The thumbnail, scaled to screen pixels, must fit inside the label. That shows it was
            // made for the box the smaller window actually leaves.
            return e.preview_image &&
                   kit::scaled(e.preview_image->height()) <= e.preview_label->winfo_height() &&
                   kit::scaled(e.preview_image->width()) <= e.preview_label->winfo_width();
        };
        EXPECT_TRUE(tk_->run_until(picture_fits))
            << e.preview_label->winfo_width() << "x" << e.preview_label->winfo_height();
        e.destroy();
        settle();
    }
}
