#pragma once
// The server's keyboard map and state, asked on a Display of its own: the names of a physical key
// in the active layout group and in every other one, and which keys are down now.
#include <memory>
#include <mutex>
#include <string>

#include "platform/hotkey_matcher.h"

namespace platform {

class KeyboardMap : public KeySource {
  public:
    KeyboardMap();
    ~KeyboardMap() override;
    KeyboardMap(const KeyboardMap&) = delete;
    KeyboardMap& operator=(const KeyboardMap&) = delete;

    // Empty names when there is no server or no XKB.
    KeyNames names(unsigned keycode) override;
    bool down_now(unsigned keycode) override;
    // Whether a key that answers to the name is held now ("ctrl" is either Ctrl key).
    bool any_down(const std::string& name);

  private:
    struct Impl;
    std::mutex mutex_;
    std::unique_ptr<Impl> impl_;  // opened on first use
};

}  // namespace platform
