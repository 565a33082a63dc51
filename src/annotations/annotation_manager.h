#pragma once
// The controller of the live screen annotations: the drawing session ("off", "edit", "pin"), the
// shapes on the screen with their lifetimes, the current drawing settings and the windows.
// One class over several files: annotation_manager.cpp (session and windows),
// annotation_strokes.cpp (mouse strokes, shape list, lifetimes), annotation_text.cpp (text and
// callout entry).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "annotations/annotation_app.h"
#include "annotations/annotation_display.h"
#include "annotations/annotation_input.h"
#include "annotations/annotation_toolbar.h"
#include "annotations/shape.h"
#include "annotations/text_entry_window.h"
#include "kit/tk.h"
#include "platform/x11_capture.h"

namespace annotator {

class AnnotationManager {
  public:
    // Sets the fields only: no window, no timer, no call on app.
    explicit AnnotationManager(AnnotationApp& app);
    ~AnnotationManager();
    AnnotationManager(const AnnotationManager&) = delete;
    AnnotationManager& operator=(const AnnotationManager&) = delete;

    // Calls of the main window.
    void toggle();
    void suspend();
    void resume();
    void hide_all();

    // Calls of the annotation windows.
    void pin();
    void _raise_toolbar();

    // Session internals.
    void show_edit();
    void _finish_edit_session();
    void _ensure_windows();

    // Mouse strokes (canvas coordinates).
    void on_press(int x, int y);
    void on_motion(int x, int y);
    void on_release(int x, int y);
    std::optional<ItemId> _preview_shape(int x, int y);
    std::optional<Shape> _build_shape(int x0, int y0, int x1, int y1, bool final);
    Shape& _apply_lifetime(Shape& shape);
    void add_shape(Shape shape);
    void undo();
    void clear();
    int font_size() const;

    // Lifetimes.
    void _schedule_expiry();
    void _expire_tick();
    void _cancel_expiry();

    // Text and callout entry.
    void request_text(int x, int y);
    void commit_text(int x, int y, const std::string& text);
    void cancel_text_session();
    void update_text_preview(int x, int y, const std::string& text);
    void _clear_text_preview();
    void _destroy_text_entry();

    AnnotationApp& app;
    std::string state = "off";
    std::vector<Shape> shapes;
    std::string tool = "line";
    std::string color = "#f1c40f";
    int width = 3;
    std::unique_ptr<AnnotationDisplay> display;
    std::unique_ptr<AnnotationInput> input;
    std::unique_ptr<AnnotationToolbar> toolbar;
    std::unique_ptr<TextEntryWindow> text_entry;
    bool _suspended = false;
    std::optional<Point> _start;
    std::optional<ItemId> _preview_id;
    std::optional<platform::Rect> _vmon;
    int lifetime = 0;
    std::optional<kit::TimerId> _expiry_job;
    std::vector<ItemId> _text_preview_ids;
    std::optional<Point> _callout_anchor;
    std::optional<ItemId> _callout_line;
    std::vector<std::shared_ptr<const RgbaImage>> _text_preview_photos;
    std::optional<double> _last_tick;

    // Seconds on a steady clock; tests put a fake clock here.
    std::function<double()> now;
    // The monitor list (entry 0 is the virtual screen); read once, at the first drawing session.
    std::function<std::vector<platform::Rect>()> monitors;

  private:
    // Destroys a window object's window now and frees the object at the next idle point: the
    // call may come from one of that window's own handlers.
    template <class W>
    void _retire(std::unique_ptr<W>& window);
};

// Seconds on std::chrono::steady_clock.
double steady_seconds();

}  // namespace annotator
