#include "platform/key_hook.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "platform/keyboard_map.h"
#include "platform/key_record_stream.h"

namespace platform {

struct KeyboardHook::Impl {
    // Listeners, hotkey actions and the matcher's combinations. Callbacks are copied out before
    // they are called, so a callback may add more.
    std::mutex mutex;
    std::vector<std::function<void(const KeyEvent&)>> callbacks;
    std::map<int, std::function<void()>> actions;
    HotkeyMatcher matcher;

    KeyboardMap keyboard;
    KeyRecordStream stream;  // last: stops before the rest goes

    bool ensure_running() {
        if (stream.on_stream_thread()) return true;  // from a callback: it runs
        return stream.start([this](const RawKey& key) { return on_key(key); });
    }

    // On the stream thread.
    bool on_key(const RawKey& key) {
        std::vector<std::function<void(const KeyEvent&)>> listeners;
        std::vector<std::function<void()>> fired;
        HotkeyMatcher::Step step;
        {
            std::lock_guard lock(mutex);
            step = matcher.feed(key, keyboard);
            listeners = callbacks;
            for (int id : step.fired)
                if (auto it = actions.find(id); it != actions.end()) fired.push_back(it->second);
        }
        for (const KeyEvent& event : step.events)
            for (auto& listener : listeners)
                guarded([&] { listener(event); });
        for (auto& action : fired) guarded(action);
        std::lock_guard lock(mutex);
        return matcher.held_count() > 0;
    }

    // An exception must not unwind through Xlib. The text stays unprinted: it may name a key.
    template <typename F>
    static void guarded(F&& f) {
        try {
            f();
        } catch (...) {
            std::fputs("keyboard hook: a callback failed\n", stderr);
        }
    }

    void close() {
        stream.stop();
        std::lock_guard lock(mutex);
        callbacks.clear();
        actions.clear();
        matcher.clear_combinations();
        matcher.reset_keys();
    }
};

KeyboardHook::KeyboardHook() : impl_(std::make_unique<Impl>()) { init_threads(); }

KeyboardHook::~KeyboardHook() { impl_->close(); }

bool KeyboardHook::hook(std::function<void(const KeyEvent&)> callback) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->callbacks.push_back(std::move(callback));
    }
    if (impl_->ensure_running()) return true;
    std::lock_guard lock(impl_->mutex);
    impl_->callbacks.pop_back();
    return false;
}

bool KeyboardHook::add_hotkey(const std::string& combination, std::function<void()> callback) {
    auto keys = parse_combination(combination);
    if (!keys) return false;
    int id;
    {
        std::lock_guard lock(impl_->mutex);
        id = impl_->matcher.add_combination(std::move(*keys));
        impl_->actions.emplace(id, std::move(callback));
    }
    if (impl_->ensure_running()) return true;
    std::lock_guard lock(impl_->mutex);
    impl_->actions.erase(id);
    return false;
}

bool KeyboardHook::is_pressed(const std::string& name) {
    return impl_->keyboard.any_down(combination_key(name));
}

void KeyboardHook::unhook_all() { impl_->close(); }

}  // namespace platform
