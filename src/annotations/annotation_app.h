#pragma once
// What the annotation manager needs of the application that owns it. The main window implements
// it; tests drive the manager through a recording double.
#include <functional>
#include <memory>

#include "kit/tk.h"

namespace kit {
class Window;
}

namespace annotator {

class AnnotationApp {
  public:
    virtual ~AnnotationApp() = default;
    // A drawing session opens: pause a running recording so the panel never reaches the video.
    virtual void annotation_pause() = 0;
    // The drawing session ended (the panel is already hidden): let the recording go on.
    virtual void annotation_resume() = 0;
    // One call of fn on the event loop after at least ms milliseconds; the id is never 0.
    virtual kit::TimerId after(int ms, std::function<void()> fn) = 0;
    // Unknown and finished ids are ignored.
    virtual void after_cancel(kit::TimerId id) = 0;
    // The owner of the tool panel's window.
    virtual kit::Window& annotation_owner() = 0;
    // Held while a modal dialog of the annotations is open (the colour chooser): the application
    // pauses, resumes and toggles nothing under it. The panel stays as it is.
    virtual std::shared_ptr<void> hold_modal() { return nullptr; }
};

}  // namespace annotator
