// The status line, refreshed every second: recording timer, frame cache size, free space, and
// the watchdog for a capture that ended by itself; and emptying the frame cache.
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "app/app_output_cache.h"
#include "app/app_window.h"
#include "kit/tk.h"
#include "settings/lang.h"

namespace {

constexpr int kStatsIntervalMs = 1000;
// Below this many GB the free-space text turns into a warning.
constexpr double kLowDiskGb = 5.0;

const kit::Color kRecordingColor{"#e74c3c"};
const kit::Color kIdleColor = castwick::STATUS_GREY;
const kit::Color kLowDiskColor{"#f1c40f"};

double wall_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string two_digits(long long v) { return (v < 10 ? "0" : "") + std::to_string(v); }

}  // namespace

namespace castwick {

// A worked case: 3725 s gives 3725 / 3600 = 1 hour, 125 s left, 125 / 60 = 2 minutes and 5 s, so
// the text is "🔴 01:02:05".
std::string recording_timer_text(long long elapsed) {
    long long hours = elapsed / 3600, rest = elapsed % 3600;
    return "🔴 " + two_digits(hours) + ":" + two_digits(rest / 60) + ":" + two_digits(rest % 60);
}

}  // namespace castwick

void ZideVizuveviApp::_update_stats_loop() {
    try {
        if (recorder->is_recording) {
            // While paused, the clock ends at the moment the pause began, so the shown time stands
            // still until the resume.
            double until = recorder->is_paused ? recorder->pause_start_time.load() : wall_seconds();
            auto elapsed = static_cast<long long>(until - recorder->start_time.load());
            // A negative difference (clock moved back, or start time not yet set) shows as
            // 00:00:00.
            lbl_timer->configure({.text = castwick::recording_timer_text(elapsed < 0 ? 0 : elapsed),
                                  .text_color = kRecordingColor});
        } else {
            lbl_timer->configure({.text = lang::tr("timer_idle"), .text_color = kIdleColor});
        }

        // This never waits: it returns the previous finished sum, so the label lags one sum behind
        // and keeps its old text until the first sum is done.
        if (std::optional<std::uint64_t> bytes = _cache_size->request(recorder->temp_dir)) {
            double mb = static_cast<double>(*bytes) / 1048576.0;
            lbl_cache_size->configure({.text = lang::tr("cache_label", {{"mb", mb}})});
        }

        // The window still offers Stop, yet the recorder has stopped and no build is running: the
        // capture ended by itself.
        bool dead =
            btn_stop->state() == kit::State::Normal && !recorder->is_recording && !is_compiling;
        if (dead) {
            // Only two such ticks in a row (about two seconds) call `on_dead_capture`; any
            // ordinary tick in between sets the count back to zero.
            if (++_dead_capture_ticks >= 2) {
                _dead_capture_ticks = 0;
                if (on_dead_capture) on_dead_capture();
            }
        } else {
            _dead_capture_ticks = 0;
        }

        // Free space of the file system holding the working directory. For example, 4.2 GB (units
        // of 2^30 bytes) is under the 5.0 limit, so the label shows the yellow warning.
        auto [drive, free_bytes] = disk_space(std::filesystem::current_path().string());
        double gb = static_cast<double>(free_bytes) / 1073741824.0;
        if (gb < kLowDiskGb) {
            lbl_disk_free->configure(
                {.text = lang::tr("disk_low", {{"gb", gb}}), .text_color = kLowDiskColor});
        } else {
            lbl_disk_free->configure({.text = lang::tr("disk_free", {{"drive", drive}, {"gb", gb}}),
                                      .text_color = kIdleColor});
        }
    } catch (const std::exception& e) {
        // A failing step is only printed; the next tick is scheduled below all the same.
        std::printf("Ошибка обновления статус-бара: %s\n", e.what());
        std::fflush(stdout);
    }
    auto next = [this] { _update_stats_loop(); };
    // With an injected timer set, the next tick goes through it instead of Tk's `after`.
    _stats_timer = _status_timer ? _status_timer(kStatsIntervalMs, std::move(next))
                                 : tk().after(kStatsIntervalMs, std::move(next));
}

void ZideVizuveviApp::set_status_timer(StatusTimer timer) {
    // Only an id from Tk's `after` is cancelled through Tk. The loop then restarts at once on the
    // new timer.
    if (_stats_timer && !_status_timer) tk().after_cancel(_stats_timer);
    _stats_timer = 0;
    _status_timer = std::move(timer);
    _update_stats_loop();
}

void ZideVizuveviApp::_clear_cache() {
    if (is_compiling) return;
    ModalScope modal(*this);
    // Frames of a running recording are never cleared; the warning box is the only answer.
    if (recorder->is_recording) {
        message_box({"-icon", "warning", "-type", "ok", "-title", lang::tr("dlg_recording_active"),
                     "-message", lang::tr("dlg_recording_active_msg")});
        return;
    }
    FrameCache& cache = recorder->frame_cache();
    auto refuse_busy = [this, &cache] {
        message_box({"-icon", "warning", "-type", "ok", "-title", lang::tr("dlg_clear_title"),
                     "-message", lang::tr(cache.busy_text_key())});
    };
    if (cache.held_by_other_program()) {
        refuse_busy();
        return;
    }
    if (message_box({"-icon", "question", "-type", "yesno", "-title", lang::tr("dlg_clear_title"),
                     "-message", lang::tr("dlg_clear_msg")}) != "yes")
        return;
    // Held through the clearing; another program may have started recording while the question
    // was open.
    FrameCache::Guard guard = cache.guard();
    // The guard failed: another program took the cache while the question was open, so nothing is
    // removed.
    if (!guard.ok()) {
        refuse_busy();
        return;
    }
    try {
        // A failed clearing is only printed, and the guard still goes at the end of the method.
        cache.clear();
    } catch (const std::exception& e) {
        std::printf("⚠️ Не удалось очистить кэш: %s\n", e.what());
        std::fflush(stdout);
    }
}
