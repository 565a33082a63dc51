#include "app/area_selector.h"

#include <stdexcept>

#include "kit/tk.h"

namespace castwick {

struct AreaSelector::Impl {};

AreaSelector* AreaSelector::open(Callback callback) {
    return new AreaSelector(std::move(callback));
}

AreaSelector::AreaSelector(Callback callback_) : callback(std::move(callback_)) {}

AreaSelector::~AreaSelector() { delete impl_; }

void AreaSelector::_label_monitors() {}
void AreaSelector::on_button_press(int, int) {}
void AreaSelector::on_move_press(int, int) {}
void AreaSelector::on_button_release(int, int) {}

void AreaSelector::close_selector(std::optional<CaptureArea> area) {
    Callback cb = std::move(callback);
    callback = nullptr;
    kit::Tk::current().defer_delete([this] { delete this; });
    if (cb) cb(std::move(area));
}

}  // namespace castwick
