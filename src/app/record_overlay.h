#pragma once
// The red frame that marks the captured area while a recording runs: a borderless topmost window
// over exactly the area, shaped to its frame so the inside shows the screen and every click goes
// through to the windows beneath.
#include <optional>
#include <string>

#include "capture/recorder.h"

namespace castwick {

class RecordOverlay {
  public:
    RecordOverlay() = default;
    ~RecordOverlay();
    RecordOverlay(const RecordOverlay&) = delete;
    RecordOverlay& operator=(const RecordOverlay&) = delete;

    // Shows the frame around `area`, replacing any frame shown before. Throws on a failure
    // (the window cannot be made or shaped); no window is left behind then.
    void show(const CaptureArea& area);
    // Removes the frame if one is shown.
    void hide();

    // The Tk path of the frame window while one is shown.
    std::optional<std::string> overlay;
};

}  // namespace castwick
