// The pacing rule of the video thread on a fake clock: the passes' start times and the slots each
// pass's frame fills, for given pass lengths, pauses and a sleep that always wakes up a little
// late.
#include "capture/frame_pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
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
    enum Kind { pass, failed_pass, pause, paused_pass } kind;
    double ms;  // how long the pass works, or how long the pause lasts
    // paused_pass: the pause begins this far into the pass and lasts `pause_ms`; it may end
    // before the pass does or after.
    double pause_after_ms = 0;
    double pause_ms = 0;
};

struct Paced {
    std::vector<double> starts;    // the start of every pass, in ms from the first
    std::vector<long long> fills;  // the slots after its own that each pass's frame filled
};

// Runs the steps as the video thread does.
Paced run(const std::vector<Step>& steps, double overshoot_ms) {
    FakeClock clock(overshoot_ms / 1000);
    recorder::FramePacer pacer(clock, 0.05);
    Paced out;
    const double t0 = clock.t;
    std::optional<double> resumed_at;  // a resume the loop has not seen yet
    for (const Step& s : steps) {
        if (s.kind == Step::pause) {
            pacer.restart();
            clock.t += s.ms / 1000;
            resumed_at = clock.t;
            continue;
        }
        if (resumed_at) pacer.restart(*resumed_at);
        resumed_at.reset();
        pacer.pass_started();
        out.starts.push_back((clock.t - t0) * 1000);
        if (s.kind == Step::failed_pass) {
            clock.t += s.ms / 1000;
            pacer.restart();
            clock.t += 0.1;  // the retry pause
            out.fills.push_back(0);
            continue;
        }
        if (s.kind == Step::pass) {
            clock.t += s.ms / 1000;  // the fake grab, conversion, drawing and hand-over
            out.fills.push_back(pacer.pass_finished());
            pacer.sleep_until_next();
            continue;
        }
        // A pass that a pause interrupts: the loop sees the pause after the pass.
        const double started = clock.t;
        const double paused_at = started + s.pause_after_ms / 1000;
        const double resume = paused_at + s.pause_ms / 1000;
        clock.t = started + s.ms / 1000;
        out.fills.push_back(pacer.pass_finished(paused_at));
        if (resume > clock.t) {
            pacer.restart();          // the paused loop
            clock.t = resume + 0.03;  // the loop's poll sees the resume a little later
        }
        resumed_at = resume;
        pacer.sleep_until_next();
    }
    return out;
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
        std::vector<double> starts;    // leading starts expected, ms
        std::vector<long long> fills;  // leading fills expected (none given: all 0)
    };
    const std::vector<Case> cases{
        {"on time, exact sleeps", passes(4, 30), 0, {0, 50, 100, 150}, {}},
        {"on time, every sleep 0.3 ms late: no drift",
         passes(5, 30),
         0.3,
         {0, 50.3, 100.3, 150.3, 200.3},
         {}},
        {"a pass 80 ms long, 30 ms past the next deadline, fills that slot; the next pass keeps "
         "the grid",
         seq(passes(2, 30), passes(1, 80), passes(3, 30)),
         0,
         {0, 50, 100, 200, 250, 300},
         {0, 0, 1, 0, 0, 0}},
        {"a pass that ends 80 ms after its own deadline fills one slot",
         seq(passes(1, 30), passes(1, 80), passes(2, 30)),
         0,
         {0, 50, 150, 200},
         {0, 1, 0, 0}},
        {"a 300 ms stall fills five slots and the next pass starts on the sixth deadline",
         seq(passes(2, 30), passes(1, 300), passes(3, 30)),
         0,
         {0, 50, 100, 400, 450, 500},
         {0, 0, 5, 0, 0, 0}},
        {"a 310 ms stall with late sleeps fills six and keeps the grid",
         seq(passes(2, 30), passes(1, 310), passes(2, 30)),
         0.3,
         {0, 50.3, 100.3, 450.3, 500.3},
         {0, 0, 6, 0, 0}},
        {"a pause re-anchors the deadlines where it ends",
         seq(passes(2, 30), std::vector<Step>{{Step::pause, 1234}}, passes(3, 30)),
         0,
         {0, 50, 100 + 1234, 150 + 1234, 200 + 1234},
         {}},
        {"a pause 120 ms into a 300 ms stall: only the deadlines before it are filled; the grid "
         "begins again where the pause ends",
         seq(passes(2, 30), std::vector<Step>{{Step::paused_pass, 300, 120, 1000}}, passes(3, 30)),
         0,
         {0, 50, 100, 1250, 1320, 1370},
         {0, 0, 2, 1, 0, 0}},
        {"a pause that begins and ends within a 300 ms stall: the slots from its end on get "
         "the next frame",
         seq(passes(2, 30), std::vector<Step>{{Step::paused_pass, 300, 120, 100}}, passes(3, 30)),
         0,
         {0, 50, 100, 400, 470, 520},
         {0, 0, 2, 2, 0, 0}},
        {"a failed pass does not count towards the pacing",
         seq(passes(2, 30), std::vector<Step>{{Step::failed_pass, 5}}, passes(2, 30)),
         0,
         {0, 50, 100, 205, 255},
         {}},
        {"a pass of exactly the period leaves no sleep, no fill and no shift",
         seq(passes(1, 50), passes(2, 30)),
         0,
         {0, 50, 100},
         {0, 0, 0}},
        {"a pass of exactly six periods fills five",
         seq(passes(1, 300), passes(2, 30)),
         0,
         {0, 300, 350},
         {5, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Paced got = run(c.steps, c.overshoot_ms);
        ASSERT_GE(got.starts.size(), c.starts.size());
        for (std::size_t i = 0; i < c.starts.size(); ++i)
            EXPECT_NEAR(got.starts[i], c.starts[i], 1e-6) << "pass " << i;
        for (std::size_t i = 0; i < got.fills.size(); ++i)
            EXPECT_EQ(got.fills[i], i < c.fills.size() ? c.fills[i] : 0) << "pass " << i;
    }
}

TEST(FramePacer, ThousandOnTimePassesKeepExactDeadlines) {
    // 1,000 passes of 45 ms whose sleeps each wake 0.4 ms late: frame i still starts at
    // i * 50 ms (plus one overshoot), so 20 frames fill every second of wall time.
    const Paced got = run(passes(1000, 45), 0.4);
    ASSERT_EQ(got.starts.size(), 1000u);
    for (std::size_t i = 1; i < got.starts.size(); ++i)
        ASSERT_NEAR(got.starts[i], 50.0 * static_cast<double>(i) + 0.4, 1e-6) << "pass " << i;
}

TEST(FramePacer, SlotsFollowTheClockWhateverThePassesTake) {
    // Passes of uneven length, many of them late: the frames and the slots they fill together
    // number one per 50 ms of the time from the first pass's start to the last pass's end.
    std::vector<Step> steps;
    const double lengths[] = {30, 80, 45, 300, 10, 49.9, 120, 51, 5, 260};
    for (int round = 0; round < 20; ++round)
        for (double ms : lengths) steps.push_back({Step::pass, ms});
    const Paced got = run(steps, 0.2);
    long long slots = 0;
    for (long long f : got.fills) slots += 1 + f;
    // The run ends with the sleep after the last pass, on the next slot's deadline.
    const double end_ms = got.starts.back() + lengths[9];
    EXPECT_EQ(slots, static_cast<long long>(std::ceil(end_ms / 50)));
}

}  // namespace
