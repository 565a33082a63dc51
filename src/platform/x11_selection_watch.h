#pragma once
// Tells when a selection changes hands (a tray host taking or leaving the screen's tray
// selection), through the XFixes extension, on a connection of its own: the caller reads it
// when its descriptor turns readable. Knows nothing of Tk.
#include <optional>
#include <string>

typedef struct _XDisplay Display;

namespace platform::x11 {

class SelectionOwnerWatch {
  public:
    // Connects to `display_name` and asks to hear of every change of owner of `selection` on
    // the root window of `screen`. Without the server or XFixes it watches nothing (fd() -1).
    SelectionOwnerWatch(const std::string& display_name, int screen, const std::string& selection);
    ~SelectionOwnerWatch();
    SelectionOwnerWatch(const SelectionOwnerWatch&) = delete;
    SelectionOwnerWatch& operator=(const SelectionOwnerWatch&) = delete;

    // The connection's descriptor, readable when a report may have come; -1 when not watching.
    int fd() const;
    // Reads every report that has come: whether the selection has an owner after the last one,
    // or no value when none came. Never blocks.
    std::optional<bool> take_changes();

  private:
    Display* display_ = nullptr;
    unsigned long selection_ = 0;
    int event_base_ = 0;
};

}  // namespace platform::x11
