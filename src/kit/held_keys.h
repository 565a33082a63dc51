#pragma once
// Keys that were already down when a window opened act there only once pressed anew.
#include <cstdint>
#include <map>
#include <optional>

struct Tcl_Interp;

namespace kit {

// From its making to its end, no window of the application gets the keys that were held at its
// making, nor their auto-repeats: a key gets through again with its next press of its own, also
// when it was let go while another window had the keyboard. A key held through the opening of a
// box (the last key of the hotkey that opened it) would otherwise press the box's focused button
// by its repeats.
class HeldKeysIgnored {
  public:
    // On the UI thread, with a Tk running.
    explicit HeldKeysIgnored(Tcl_Interp* interp);
    ~HeldKeysIgnored();
    HeldKeysIgnored(const HeldKeysIgnored&) = delete;
    HeldKeysIgnored& operator=(const HeldKeysIgnored&) = delete;

    // Called by Tk before it handles an event: true for an event to drop.
    bool drop(const void* x_event);

  private:
    void* display_ = nullptr;
    // Per key held at the making: the X server time of its last release seen here, if any.
    std::map<unsigned, std::optional<std::uint32_t>> keys_;
};

}  // namespace kit
