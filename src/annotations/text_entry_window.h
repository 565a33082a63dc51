#pragma once
// The in-place text field of the text and callout tools.
#include <memory>
#include <optional>
#include <string>

#include "kit/widgets.h"

namespace annotator {

class AnnotationManager;

class TextEntryWindow {
  public:
    // Opens the field at the canvas point (x, y).
    TextEntryWindow(AnnotationManager& manager, int x, int y);
    ~TextEntryWindow();
    TextEntryWindow(const TextEntryWindow&) = delete;
    TextEntryWindow& operator=(const TextEntryWindow&) = delete;

    // Closes the field: a non-blank text becomes a shape, a blank one is cancelled.
    void _commit();
    void _cancel();
    // Closes the window and detaches it from the manager.
    void destroy();

    AnnotationManager& manager;
    int x;
    int y;
    std::optional<std::string> win;  // Tk path of the field's toplevel; none once destroyed
};

}  // namespace annotator
