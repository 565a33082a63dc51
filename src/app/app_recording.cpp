// One recording from the window: start, pause and resume, stop with its question, discard, the
// tray's show item, the log line of a capture that died, the global hotkeys and closing.
#include <filesystem>

#include "app/app_window.h"

namespace castwick {

std::string recording_lock_path(const std::string& frame_cache) {
    std::filesystem::path cache(frame_cache);
    if (!cache.has_filename()) cache = cache.parent_path();
    return (cache.parent_path() / (cache.filename().string() + ".lock")).string();
}

}  // namespace castwick

void ZideVizuveviApp::_release_recording() {
    // The frames belong to this recording until it has been built or thrown away.
    if (!recorder->is_recording) recording_lock.release();
}

// The annotation manager plugs in here: each of these becomes the call of the same name on it.
void ZideVizuveviApp::_annotation_toggle() {}
void ZideVizuveviApp::_annotation_suspend() { _annotations_suspended = true; }
void ZideVizuveviApp::_annotation_resume() { _annotations_suspended = false; }
void ZideVizuveviApp::_annotation_hide_all() { _annotations_suspended = false; }
