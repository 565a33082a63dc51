// The pacing rule of the video thread on a fake clock: the passes' start times for given pass
// lengths, pauses and a sleep that always wakes up a little late.
#include "capture/frame_pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Time moves only when a pass works or the pacer sleeps; every sleep oversleeps by `overshoot`.
class FakeClock : public recorder::PaceClock {
  public:
    explicit FakeClock(double overshoot) : overshoot_(overshoot) {}
    double now() override { return t; }
    void sleep_until(double deadline) override { t = std::max(t, deadline) + overshoot_; }
    double t = 1000.0;

  private:
    double overshoot_;
};

struct Step {
    enum Kind { pass, failed_pass, pause } kind;
    double ms;  // how long the pass works, or how long the pause lasts
};

// Runs the steps as the video thread does; the start of every pass, in ms from the first.
std::vector<double> run(const std::vector<Step>& steps, double overshoot_ms) {
    FakeClock clock(overshoot_ms / 1000);
    recorder::FramePacer pacer(clock, 0.05);
    std::vector<double> starts;
    const double t0 = clock.t;
    for (const Step& s : steps) {
        if (s.kind == Step::pause) {
            pacer.restart();
            clock.t += s.ms / 1000;
            continue;
        }
        pacer.pass_started();
        starts.push_back((clock.t - t0) * 1000);
        clock.t += s.ms / 1000;  // the fake grab, conversion, drawing and hand-over
        if (s.kind == Step::failed_pass) {
            pacer.restart();
            clock.t += 0.1;  // the retry pause
        } else {
            pacer.frame_written();
        }
    }
    return starts;
}

std::vector<Step> passes(int n, double ms) { return std::vector<Step>(n, Step{Step::pass, ms}); }

template <typename... Parts>
std::vector<Step> seq(const Parts&... parts) {
    std::vector<Step> out;
    (out.insert(out.end(), parts.begin(), parts.end()), ...);
    return out;
}

TEST(FramePacer, PassesStartOnTheirDeadlines) {
    struct Case {
        std::string what;
        std::vector<Step> steps;
        double overshoot_ms;
        std::vector<double> starts;  // leading starts expected, ms
    };
    const std::vector<Case> cases{
        {"on time, exact sleeps", passes(4, 30), 0, {0, 50, 100, 150}},
        {"on time, every sleep 0.3 ms late: no drift", passes(5, 30), 0.3,
         {0, 50.3, 100.3, 150.3, 200.3}},
        {"an 80 ms pass is not made up; the deadlines restart after it",
         seq(passes(2, 30), passes(1, 80), passes(3, 30)), 0, {0, 50, 100, 180, 230, 280}},
        {"a pause re-anchors the deadlines at the next pass",
         seq(passes(2, 30), std::vector<Step>{{Step::pause, 1234}}, passes(3, 30)), 0,
         {0, 50, 100 + 1234, 150 + 1234, 200 + 1234}},
        {"a failed pass does not count towards the pacing",
         seq(passes(2, 30), std::vector<Step>{{Step::failed_pass, 5}}, passes(2, 30)), 0,
         {0, 50, 100, 205, 255}},
        {"a pass of exactly the period leaves no sleep and no shift",
         seq(passes(1, 50), passes(2, 30)), 0, {0, 50, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<double> got = run(c.steps, c.overshoot_ms);
        ASSERT_GE(got.size(), c.starts.size());
        for (std::size_t i = 0; i < c.starts.size(); ++i)
            EXPECT_NEAR(got[i], c.starts[i], 1e-6) << "pass " << i;
    }
}

TEST(FramePacer, ThousandOnTimePassesKeepExactDeadlines) {
    // 1,000 passes of 45 ms whose sleeps each wake 0.4 ms late: frame i still starts at
    // i * 50 ms (plus one overshoot), so 20 frames fill every second of wall time.
    const std::vector<double> got = run(passes(1000, 45), 0.4);
    ASSERT_EQ(got.size(), 1000u);
    for (std::size_t i = 1; i < got.size(); ++i)
        ASSERT_NEAR(got[i], 50.0 * static_cast<double>(i) + 0.4, 1e-6) << "pass " << i;
}

}  // namespace
