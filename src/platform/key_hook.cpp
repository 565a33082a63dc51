#include "platform/key_hook.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "platform/keyboard_map.h"
#include "platform/key_record_stream.h"

namespace platform {

struct KeyboardHook::Impl : std::enable_shared_from_this<KeyboardHook::Impl> {
    // Listeners, hotkey actions and the matcher's combinations. Callbacks are copied out before
    // they are called, so a callback may add more.
    std::mutex mutex;
    std::vector<std::function<void(const KeyEvent&)>> callbacks;
    std::map<int, std::function<void()>> actions;
    HotkeyMatcher matcher;
    bool closed = false;  // unhook_all() or the destructor ran: no further callback until a start

    KeyboardMap keyboard;
    KeyRecordStream stream;  // last: stops before the rest goes

    bool ensure_running() {
        if (stream.on_stream_thread()) return true;  // from a callback: it runs
        {
            std::lock_guard lock(mutex);
            closed = false;
        }
        return stream.start([this](const RawKey& key) { return on_key(key); });
    }

    // On the stream thread.
    bool on_key(const RawKey& key) {
        auto keep = shared_from_this();  // a callback may destroy the hook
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
                if (!guarded([&] { listener(event); })) return false;
        for (auto& action : fired)
            if (!guarded(action)) return false;
        std::lock_guard lock(mutex);
        return matcher.held_count() > 0;
    }

    // An exception must not unwind through Xlib. The text stays unprinted: it may name a key.
    // False once the hook was closed by the call.
    template <typename F>
    bool guarded(F&& f) {
        try {
            f();
        } catch (...) {
            std::fputs("keyboard hook: a callback failed\n", stderr);
        }
        std::lock_guard lock(mutex);
        return !closed;
    }

    void close() {
        stream.stop();
        std::lock_guard lock(mutex);
        closed = true;
        callbacks.clear();
        actions.clear();
        matcher.clear_combinations();
        matcher.reset_keys();
    }
};

KeyboardHook::KeyboardHook() : impl_(std::make_shared<Impl>()) { init_threads(); }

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
