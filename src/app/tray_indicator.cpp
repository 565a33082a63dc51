#include "app/tray_indicator.h"

#include "app/castwick.h"

namespace castwick {

TrayIndicator::TrayIndicator(ZideVizuveviApp& app_) : app(app_) {}

TrayIndicator::~TrayIndicator() = default;

void TrayIndicator::show() {
    if (!HAS_TRAY) return;
    hide();
}

void TrayIndicator::hide() { icon.reset(); }

}  // namespace castwick
