#pragma once
// The tool panel shown during a drawing session.
#include <memory>

#include "kit/widgets.h"
#include "platform/x11_capture.h"

namespace annotator {

class AnnotationManager;

class AnnotationToolbar {
  public:
    // Builds and places the panel's window, withdrawn; show() makes it visible.
    AnnotationToolbar(AnnotationManager& manager, const platform::Rect& vmon);
    ~AnnotationToolbar();
    AnnotationToolbar(const AnnotationToolbar&) = delete;
    AnnotationToolbar& operator=(const AnnotationToolbar&) = delete;

    void show();
    void hide();
    // Destroys the window once; win becomes null.
    void destroy();

    AnnotationManager& manager;
    std::unique_ptr<kit::Toplevel> win;
};

}  // namespace annotator
