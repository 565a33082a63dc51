#include "annotations/annotation_manager.h"

#include <chrono>
#include <stdexcept>

namespace annotator {

double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

AnnotationManager::AnnotationManager(AnnotationApp& app_)
    : app(app_), now(steady_seconds), monitors(platform::list_monitors) {}

AnnotationManager::~AnnotationManager() {
    // The windows go with the manager; nothing here may call back into the application.
    if (text_entry) text_entry->destroy();
    text_entry.reset();
    if (toolbar) toolbar->destroy();
    if (input) input->destroy();
    if (display) display->destroy();
    if (_expiry_job) {
        try {
            app.after_cancel(*_expiry_job);
        } catch (...) {
        }
    }
}

template <class W>
void AnnotationManager::_retire(std::unique_ptr<W>& window) {
    if (!window) return;
    window->destroy();
    std::unique_ptr<W> gone = std::move(window);
    if (kit::Tk::exists()) kit::Tk::current().defer_delete(std::move(gone));
}

void AnnotationManager::toggle() {
    if (_suspended) return;
    if (state == "edit") {
        // Ends as Esc does: a text or callout being typed would stay on the screen, keeping
        // the keyboard, and be filmed once the recording goes on.
        pin();
    } else {
        show_edit();
    }
}

void AnnotationManager::show_edit() {
    _ensure_windows();
    state = "edit";
    input->set_active(true);
    app.annotation_pause();
    toolbar->show();
    _schedule_expiry();
}

void AnnotationManager::_ensure_windows() {
    if (!_vmon) {
        std::vector<platform::Rect> list = monitors();
        if (list.empty()) throw std::runtime_error("the monitor list is empty");
        _vmon = list.front();
    }
    if (!display || !display->win) {
        _retire(display);
        display = std::make_unique<AnnotationDisplay>(*this, *_vmon);
        display->redraw();
    } else {
        display->deiconify();
    }
    if (!input || !input->win) {
        _retire(input);
        input = std::make_unique<AnnotationInput>(*this, *_vmon);
    } else {
        input->deiconify();
    }
    if (!toolbar || !toolbar->win) {
        _retire(toolbar);
        toolbar = std::make_unique<AnnotationToolbar>(*this, *_vmon);
    }
}

void AnnotationManager::_finish_edit_session() {
    if (state != "edit") return;
    if (toolbar) toolbar->hide();
    // What left the canvas (a text's preview) leaves the screen before the recording goes on.
    if (display) display->flush();
    app.annotation_resume();
    if (!shapes.empty()) {
        state = "pin";
        if (input) input->set_active(false);
    } else {
        state = "off";
        _retire(toolbar);
        _retire(input);
        _retire(display);
    }
}

void AnnotationManager::pin() {
    _destroy_text_entry();
    if (_callout_line) {
        if (display) display->canvas.delete_item(*_callout_line);
        _callout_line.reset();
    }
    if (state == "off") return;
    if (state == "edit") {
        _finish_edit_session();
    } else if (input) {
        input->set_active(false);
    }
}

void AnnotationManager::hide_all() {
    const bool was_edit = state == "edit";
    state = "off";
    _suspended = false;
    shapes.clear();
    _start.reset();
    _preview_id.reset();
    _callout_anchor.reset();
    _callout_line.reset();
    _cancel_expiry();
    _destroy_text_entry();
    _retire(toolbar);
    _retire(input);
    _retire(display);
    if (was_edit) app.annotation_resume();
}

void AnnotationManager::suspend() {
    if (state == "off") return;
    _suspended = true;
    _destroy_text_entry();
    if (display) display->withdraw();
    if (input) input->withdraw();
    if (toolbar) toolbar->hide();
}

void AnnotationManager::resume() {
    if (!_suspended) return;
    _suspended = false;
    if (state == "off") return;
    if (display) display->deiconify();
    // The keyboard too: Esc on the panel goes to the input window, and the window that held
    // the keyboard meanwhile (a box, the main window) may be gone.
    if (input && state == "edit") input->set_active(true);
    if (toolbar && state == "edit") toolbar->show();
}

void AnnotationManager::_raise_toolbar() {
    if (!toolbar || !toolbar->win || state != "edit") return;
    try {
        toolbar->win->lift();
    } catch (...) {
    }
}

}  // namespace annotator
