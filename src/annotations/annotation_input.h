#pragma once
// The input window: an InputOnly window over the whole virtual screen that takes the mouse while
// the user draws (it shows nothing) and hands left-button press, drag and release, and Esc, to
// the manager.
#include <memory>
#include <string>

#include "platform/x11_capture.h"

namespace annotator {

class AnnotationManager;

class AnnotationInput {
  public:
    // Builds the window over vmon, shows it above the display and writes one console line.
    AnnotationInput(AnnotationManager& manager, const platform::Rect& vmon);
    ~AnnotationInput();
    AnnotationInput(const AnnotationInput&) = delete;
    AnnotationInput& operator=(const AnnotationInput&) = delete;

    // true: shown, cross cursor, input focus; false: withdrawn.
    void set_active(bool on);
    void withdraw();
    void deiconify();
    void destroy();

    AnnotationManager& manager;
    unsigned long win = 0;  // the X window; 0 once destroyed

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// "WxH+X+Y" of a window over vmon; a negative position keeps its sign behind the plus.
std::string geometry_of(const platform::Rect& vmon);

}  // namespace annotator
