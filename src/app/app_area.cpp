// The monitor box's area entry: the area selector and the chosen area.
#include <cstdio>
#include <exception>

#include "app/app_window.h"
#include "settings/lang.h"

namespace {

// The windows that the main window covered repaint in their own time once it is gone; the
// selector's picture of the screen waits for them.
constexpr int kRepaintMs = 150;

}  // namespace

void ZideVizuveviApp::on_area_changed(const std::string& value) {
    if (value != lang::tr("option_area") || _selector_timer) return;
    // Until the selector has delivered its area: a resume would film its frozen screen.
    _selector_modal = std::make_unique<ModalScope>(*this);
    withdraw();
    _selector_timer = tk().after(kRepaintMs, [this] {
        _selector_timer = 0;
        try {
            castwick::AreaSelector::open(
                [this](std::optional<CaptureArea> area) { _save_area(std::move(area)); });
        } catch (const std::exception& e) {
            // Never leave the user without any window.
            std::printf("⚠️ Не удалось открыть выбор области: %s\n",
                        e.what());
            std::fflush(stdout);
            _save_area(std::nullopt);
        }
    });
}

void ZideVizuveviApp::_save_area(std::optional<CaptureArea> area) {
    _selector_modal.reset();
    // A recording that runs unpaused (opened where no window manager hides the window) must not
    // film the window: it goes back to where a running recording keeps it.
    if (recorder->is_recording && !recorder->is_paused)
        _hide_main_window();
    else
        deiconify();
    if (area) {
        selected_area = std::move(area);
    } else if (combo_area && !monitor_options.empty()) {
        combo_area->set(monitor_options.front());
    }
}
