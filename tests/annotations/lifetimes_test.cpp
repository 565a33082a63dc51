// Lifetimes on a fake steady clock: the tick runs as the main window's timer would, every 300 ms.
#include <gtest/gtest.h>

#include <cmath>

#include "annotations/annotation_fixture.h"

namespace anntest {
namespace {

using annotator::Shape;

// A script of steps on one manager without windows:
//   "add L"      a shape with lifetime L seconds (0: until removed)
//   "edit"/"pin" the session state; "suspend"/"resume" the main window's manual pause
//   "wait S"     S seconds pass, with every tick of the 300 ms chain on the way
//   "expect N"   N shapes are on the screen
struct Script {
    const char* name;
    std::vector<std::string> steps;
};

const std::vector<Script> SCRIPTS = {
    {"expires at its lifetime",
     {"pin", "add 3", "wait 2.7", "expect 1", "wait 0.3", "expect 0"}},
    {"frozen while the panel is open",
     {"edit", "add 3", "wait 20", "expect 1", "pin", "wait 2.5", "expect 1", "wait 1.5",
      "expect 0"}},
    {"frozen while suspended, then the time left it had",
     {"edit", "add 5", "pin", "wait 2.1", "suspend", "wait 30", "expect 1", "resume",
      "wait 2.4", "expect 1", "wait 0.9", "expect 0"}},
    {"until removed never expires", {"pin", "add 0", "wait 600", "expect 1"}},
    {"several expire in one tick",
     {"edit", "add 1", "add 1", "add 0", "add 2", "pin", "wait 0.9", "expect 4", "wait 0.3",
      "expect 2", "wait 0.9", "expect 1"}},
};

class Clock {
  public:
    double seconds() const { return ms_ / 1000.0; }
    void advance_ms(long ms) { ms_ += ms; }

  private:
    long ms_ = 1'000'000;  // far from zero, like a real steady clock
};

TEST_F(AnnotationTest, LifetimesOnASteadyClock) {
    for (const Script& script : SCRIPTS) {
        SCOPED_TRACE(script.name);
        app = std::make_unique<RecordingApp>();
        manager = std::make_unique<annotator::AnnotationManager>(*app);
        Clock clock;
        manager->now = [&clock] { return clock.seconds(); };
        long since_arm = 0;  // ms since the pending tick was armed
        for (const std::string& step : script.steps) {
            SCOPED_TRACE(step);
            const auto space = step.find(' ');
            const std::string verb = step.substr(0, space);
            const double arg = space == std::string::npos ? 0 : std::stod(step.substr(space + 1));
            if (verb == "edit" || verb == "pin") {
                manager->state = verb;
                manager->_schedule_expiry();
            } else if (verb == "suspend") {
                manager->suspend();
            } else if (verb == "resume") {
                manager->resume();
            } else if (verb == "add") {
                manager->lifetime = static_cast<int>(arg);
                Shape s;
                s.type = "line";
                s.coords = {0, 0, 10, 10};
                s.color = "#f1c40f";
                manager->add_shape(s);
                EXPECT_EQ(manager->shapes.back().expire_at.has_value(), arg > 0);
            } else if (verb == "wait") {
                for (long left = std::lround(arg * 1000); left > 0;) {
                    const long step_ms = std::min(left, 300 - since_arm);
                    clock.advance_ms(step_ms);
                    left -= step_ms;
                    since_arm += step_ms;
                    if (since_arm == 300) {
                        ASSERT_EQ(app->jobs.size(), 1u) << "one tick is pending at a time";
                        app->fire();
                        since_arm = 0;
                    }
                }
            } else if (verb == "expect") {
                EXPECT_EQ(manager->shapes.size(), static_cast<std::size_t>(arg));
            }
        }
        manager->hide_all();
        EXPECT_TRUE(app->jobs.empty());
    }
}

TEST_F(AnnotationTest, TickChainRunsWhileOnAndStopsInOff) {
    Clock clock;
    manager->now = [&clock] { return clock.seconds(); };
    manager->state = "pin";
    manager->_schedule_expiry();
    const auto job = manager->_expiry_job;
    const auto armed_at = manager->_last_tick;
    manager->_schedule_expiry();  // a pending tick is left as it is
    EXPECT_EQ(manager->_expiry_job, job);
    clock.advance_ms(100);
    manager->_schedule_expiry();
    EXPECT_EQ(manager->_last_tick, armed_at);
    for (int i = 0; i < 5; ++i) {
        clock.advance_ms(300);
        app->fire();
        EXPECT_EQ(app->jobs.size(), 1u) << "an empty pin keeps ticking";
    }
    manager->state = "off";
    app->fire();
    EXPECT_TRUE(app->jobs.empty()) << "a tick in off does not rearm";
    EXPECT_FALSE(manager->_expiry_job);
}

}  // namespace
}  // namespace anntest
