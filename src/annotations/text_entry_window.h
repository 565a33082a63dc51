#pragma once
// The in-place text field of the text and callout tools. The field itself is invisible: its
// text, background and caret are the key colour, and the window is shaped to a thin ring a few
// pixels outside the text's box, growing with it, so the ring never covers the live preview the
// manager draws on the display.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/widgets.h"

typedef struct Tk_Window_* Tk_Window;

namespace annotator {

class AnnotationManager;

class TextEntryWindow {
  public:
    // Opens the field at the canvas point (x, y) and gives it the keyboard focus.
    TextEntryWindow(AnnotationManager& manager, int x, int y);
    ~TextEntryWindow();
    TextEntryWindow(const TextEntryWindow&) = delete;
    TextEntryWindow& operator=(const TextEntryWindow&) = delete;

    // The field's text, without the line break a Tk text widget always keeps at its end.
    std::string _text() const;
    // Resizes the field to its lines (at least 8 characters by 1 line).
    void _autofit();
    // Enter: with Shift (bit 0x0001 of the event state) the line break goes through and the
    // field grows after it; otherwise the text is committed. "break" when it committed.
    std::optional<std::string> _on_return(std::optional<unsigned> event_state = std::nullopt);
    // A key was released: the preview follows the text.
    void _on_type();
    // Closes the field: a non-blank text becomes a shape, a blank one is cancelled. Nothing
    // happens once the field is closed, so a second close in the same turn stores nothing.
    void _commit();
    // Closes the field and drops its text.
    void _cancel();
    // Closes the window and detaches it from the manager, which frees it at the next idle point.
    void destroy();
    // The ring's outer edge on the screen: left, top, width, height in pixels.
    std::array<int, 4> ring() const { return {ring_left_, ring_top_, ring_width_, ring_height_}; }

    AnnotationManager& manager;
    int x;
    int y;
    std::optional<std::string> win;  // Tk path of the field's toplevel; none once destroyed
    std::string entry;               // Tk path of the text widget

  private:
    void bind_entry(const std::string& sequence, const std::string& fields,
                    std::function<std::string(const kit::Args&)> handler);
    Tk_Window tk_window() const;
    // The keyboard goes to the field.
    void take_focus();
    // Cuts the window down to a ring a few pixels outside the text's box, as the preview draws
    // it.
    void fit_to_text();
    // Sets the window's shape to the ring.
    void shape_as_ring();
    // The keyboard goes back to the input window, and the panel above it, as the field closes.
    void return_focus();

    // The ring's outer edge: its corner on the screen (the window's corner) and its size.
    int ring_left_ = 0, ring_top_ = 0, ring_width_ = 1, ring_height_ = 1;
    std::vector<std::string> commands_;
    // Cleared by the destructor: an idle call scheduled by the field then does nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace annotator
