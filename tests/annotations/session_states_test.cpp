// The drawing session's states against every call of the main window, checked on the ordered
// calls into the main window (each with what the windows showed at that moment) and on the real
// windows afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "annotations/annotation_fixture.h"

namespace anntest {
namespace {

using annotator::Shape;

Shape line_shape() {
    Shape s;
    s.type = "line";
    s.coords = {100, 100, 300, 200};
    s.color = "#f1c40f";
    s.width = 3;
    return s;
}

struct Row {
    const char* start;  // "off", "edit", "pin", "edit_s" or "pin_s" (suspended)
    bool shapes;
    const char* call;
    const char* state;
    bool suspended;
    const char* windows;
    std::vector<std::string> log;
};

// Brings the manager into the start state; the setup's own calls are not part of the log.
void reach(annotator::AnnotationManager& m, const Row& row) {
    const std::string start = row.start;
    if (start == "off") {
        if (row.shapes) m.add_shape(line_shape());
        return;
    }
    m.toggle();
    if (row.shapes) m.add_shape(line_shape());
    if (start == "pin" || start == "pin_s") {
        if (!row.shapes) m.add_shape(line_shape());
        m.toggle();
        if (!row.shapes) m.clear();  // "pin" lasts after the last shape has gone
    }
    if (start == "edit_s" || start == "pin_s") m.suspend();
}

void call(annotator::AnnotationManager& m, const std::string& name) {
    if (name == "toggle") m.toggle();
    if (name == "pin") m.pin();
    if (name == "suspend") m.suspend();
    if (name == "resume") m.resume();
    if (name == "hide_all") m.hide_all();
}

Recording after_log(Recording r, const std::vector<std::string>& log) {
    for (const std::string& entry : log) {
        if (entry.rfind("pause", 0) == 0 && r == Recording::running) r = Recording::paused;
        if (entry.rfind("resume", 0) == 0 && r == Recording::paused) r = Recording::running;
    }
    return r;
}

const char* name(Recording r) {
    return r == Recording::none ? "none" : r == Recording::running ? "running" : "paused";
}

// Shown display and input window, panel hidden: the moment between input active and panel shown.
const std::vector<Row> ROWS = {
    // from "off"
    {"off", false, "toggle", "edit", false, "D+I+P+", {"pause[D+I+P-]", "after300"}},
    {"off", true, "toggle", "edit", false, "D+I+P+", {"pause[D+I+P-]", "after300"}},
    {"off", false, "pin", "off", false, "D0I0P0", {}},
    {"off", false, "suspend", "off", false, "D0I0P0", {}},
    {"off", false, "resume", "off", false, "D0I0P0", {}},
    {"off", false, "hide_all", "off", false, "D0I0P0", {}},
    {"off", true, "hide_all", "off", false, "D0I0P0", {}},
    // from "edit": the panel is hidden before the recording resumes
    {"edit", true, "toggle", "pin", false, "D+I-P-", {"resume[D+I+P-]"}},
    {"edit", false, "toggle", "off", false, "D0I0P0", {"resume[D+I+P-]"}},
    {"edit", true, "pin", "pin", false, "D+I-P-", {"resume[D+I+P-]"}},
    {"edit", false, "pin", "off", false, "D0I0P0", {"resume[D+I+P-]"}},
    {"edit", true, "suspend", "edit", true, "D-I-P-", {}},
    {"edit", false, "suspend", "edit", true, "D-I-P-", {}},
    {"edit", true, "resume", "edit", false, "D+I+P+", {}},
    {"edit", true, "hide_all", "off", false, "D0I0P0", {"cancel", "resume[D0I0P0]"}},
    {"edit", false, "hide_all", "off", false, "D0I0P0", {"cancel", "resume[D0I0P0]"}},
    // from "pin" (with shapes, and after the last one went): the pending tick is reused
    {"pin", true, "toggle", "edit", false, "D+I+P+", {"pause[D+I+P-]"}},
    {"pin", false, "toggle", "edit", false, "D+I+P+", {"pause[D+I+P-]"}},
    {"pin", true, "pin", "pin", false, "D+I-P-", {}},
    {"pin", false, "pin", "pin", false, "D+I-P-", {}},
    {"pin", true, "suspend", "pin", true, "D-I-P-", {}},
    {"pin", true, "resume", "pin", false, "D+I-P-", {}},
    {"pin", true, "hide_all", "off", false, "D0I0P0", {"cancel"}},
    {"pin", false, "hide_all", "off", false, "D0I0P0", {"cancel"}},
    // suspended in "edit"
    {"edit_s", true, "toggle", "edit", true, "D-I-P-", {}},
    {"edit_s", true, "suspend", "edit", true, "D-I-P-", {}},
    {"edit_s", true, "resume", "edit", false, "D+I+P+", {}},
    {"edit_s", false, "resume", "edit", false, "D+I+P+", {}},
    {"edit_s", true, "pin", "pin", true, "D-I-P-", {"resume[D-I-P-]"}},
    {"edit_s", true, "hide_all", "off", false, "D0I0P0", {"cancel", "resume[D0I0P0]"}},
    // suspended in "pin"
    {"pin_s", true, "toggle", "pin", true, "D-I-P-", {}},
    {"pin_s", true, "pin", "pin", true, "D-I-P-", {}},
    {"pin_s", true, "suspend", "pin", true, "D-I-P-", {}},
    {"pin_s", true, "resume", "pin", false, "D+I-P-", {}},
    {"pin_s", true, "hide_all", "off", false, "D0I0P0", {"cancel"}},
};

// The rows of one start state each: a process for each, so that they run side by side.
const char* const START_STATES[] = {"off", "edit", "pin", "edit_s", "pin_s"};

TEST(AnnotationStateTable, EveryRowStartsFromOneOfTheStatesRun) {
    for (const Row& row : ROWS)
        EXPECT_NE(std::find_if(std::begin(START_STATES), std::end(START_STATES),
                               [&](const char* s) { return std::string(s) == row.start; }),
                  std::end(START_STATES))
            << row.start;
}

class EveryCallInEveryState : public AnnotationTest,
                              public ::testing::WithParamInterface<const char*> {};

INSTANTIATE_TEST_SUITE_P(AnnotationTest, EveryCallInEveryState,
                         ::testing::ValuesIn(START_STATES),
                         [](const auto& info) { return std::string(info.param); });

TEST_P(EveryCallInEveryState, AgainstTheMainWindowAndTheWindows) {
    for (const Row& row : ROWS) {
        if (std::string(row.start) != GetParam()) continue;
        for (Recording rec : {Recording::none, Recording::running, Recording::paused}) {
            SCOPED_TRACE(std::string(row.start) + (row.shapes ? " with shapes" : " empty") +
                         ", recording " + name(rec) + ": " + row.call);
            manager->hide_all();
            app->jobs.clear();
            reach(*manager, row);
            app->recording = rec;
            app->log.clear();
            call(*manager, row.call);
            EXPECT_EQ(manager->state, row.state);
            EXPECT_EQ(manager->_suspended, row.suspended);
            EXPECT_EQ(window_states(*manager), row.windows);
            EXPECT_EQ(app->log, row.log);
            EXPECT_EQ(app->recording, after_log(rec, row.log));
            if (std::string(row.call) == "hide_all") {
                EXPECT_TRUE(manager->shapes.empty());
                EXPECT_TRUE(app->jobs.empty());
            }
        }
    }
}

TEST_F(AnnotationTest, MonitorListIsReadOnceAndSessionsFromOffBuildNewWindows) {
    int reads = 0;
    manager->monitors = [&reads] {
        ++reads;
        return platform::list_monitors();
    };
    manager->toggle();
    const unsigned long first_display = manager->display->win;
    manager->pin();  // Esc without shapes: everything off
    EXPECT_EQ(manager->state, "off");
    EXPECT_FALSE(manager->display);
    manager->toggle();
    ASSERT_TRUE(manager->display);
    EXPECT_NE(manager->display->win, first_display);
    EXPECT_EQ(reads, 1);
    ASSERT_TRUE(manager->_vmon);
    EXPECT_EQ(*manager->_vmon, platform::list_monitors().front());
}

TEST_F(AnnotationTest, AFailedMonitorReadLeavesTheStateAndTheRecordingAlone) {
    manager->monitors = []() -> std::vector<platform::Rect> {
        throw std::runtime_error("no screen");
    };
    app->recording = Recording::running;
    EXPECT_THROW(manager->toggle(), std::runtime_error);
    EXPECT_EQ(manager->state, "off");
    EXPECT_FALSE(manager->_vmon);
    EXPECT_EQ(app->recording, Recording::running);
    EXPECT_TRUE(app->log.empty());
    manager->monitors = platform::list_monitors;
    manager->toggle();
    EXPECT_EQ(manager->state, "edit");
}

// From the bottom: display, input window, panel; after pin and a new session too.
TEST_F(AnnotationTest, WindowsAreStackedDisplayInputPanel) {
    auto stacking = [&] {
        settle(50);
        return stacking_order(*manager);
    };
    manager->toggle();
    EXPECT_EQ(stacking(), "DIP");
    manager->add_shape(line_shape());
    manager->toggle();
    manager->toggle();
    EXPECT_EQ(stacking(), "DIP");
    manager->suspend();
    manager->resume();
    EXPECT_EQ(stacking(), "DIP");
}

}  // namespace
}  // namespace anntest
