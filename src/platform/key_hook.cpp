#include "platform/key_hook.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/keysym_unicode.h"
#include "platform/x11_threads.h"
#include "platform/x11_util.h"

namespace platform {
namespace {

// How long the hook waits for the server to confirm that recording runs.
constexpr auto kStartTimeout = std::chrono::seconds(5);
// The server sends recorded events only when it flushes output to some client. When no client
// takes the keys (nothing focused), a held key's repeats would pile up until the next request of
// anyone; a round trip this often while a key is held makes them arrive in time.
constexpr auto kPokeInterval = std::chrono::milliseconds(25);

std::optional<std::string> name_for_keysym(KeySym keysym) {
    if (keysym == NoSymbol) return std::nullopt;
    if (keysym >= XK_F1 && keysym <= XK_F24) {
        std::string name = std::to_string(keysym - XK_F1 + 1);
        return name.insert(0, 1, 'f');
    }
    if (keysym >= XK_KP_0 && keysym <= XK_KP_9)
        return std::string(1, static_cast<char>('0' + (keysym - XK_KP_0)));
    switch (keysym) {
        case XK_Control_L:
            return "ctrl";
        case XK_Control_R:
            return "right ctrl";
        case XK_Shift_L:
            return "shift";
        case XK_Shift_R:
            return "right shift";
        case XK_Alt_L:
        case XK_Meta_L:
            return "alt";
        case XK_Alt_R:
        case XK_Meta_R:
            return "right alt";
        case XK_ISO_Level3_Shift:
        case XK_Mode_switch:
            return "alt gr";
        case XK_Super_L:
            return "windows";
        case XK_Super_R:
            return "right windows";
        case XK_space:
        case XK_KP_Space:
            return "space";
        case XK_Return:
        case XK_KP_Enter:
            return "enter";
        case XK_Tab:
        case XK_ISO_Left_Tab:
        case XK_KP_Tab:
            return "tab";
        case XK_BackSpace:
            return "backspace";
        case XK_Delete:
        case XK_KP_Delete:
            return "delete";
        case XK_Escape:
            return "esc";
        case XK_Up:
        case XK_KP_Up:
            return "up";
        case XK_Down:
        case XK_KP_Down:
            return "down";
        case XK_Left:
        case XK_KP_Left:
            return "left";
        case XK_Right:
        case XK_KP_Right:
            return "right";
        case XK_Prior:
        case XK_KP_Prior:
            return "page up";
        case XK_Next:
        case XK_KP_Next:
            return "page down";
        case XK_Home:
        case XK_KP_Home:
            return "home";
        case XK_End:
        case XK_KP_End:
            return "end";
        case XK_Insert:
        case XK_KP_Insert:
            return "insert";
        case XK_KP_Begin:
            return "clear";
        case XK_Caps_Lock:
            return "caps lock";
        case XK_Num_Lock:
            return "num lock";
        case XK_Scroll_Lock:
            return "scroll lock";
        case XK_Print:
            return "print screen";
        case XK_Pause:
            return "pause";
        case XK_Menu:
            return "menu";
        case XK_KP_Multiply:
            return "*";
        case XK_KP_Add:
            return "+";
        case XK_KP_Subtract:
            return "-";
        case XK_KP_Decimal:
            return ".";
        case XK_KP_Separator:
            return ",";
        case XK_KP_Divide:
            return "/";
        case XK_KP_Equal:
            return "=";
        default:
            break;
    }
    if (char32_t c = keysym_to_code_point(keysym)) return utf8_encode(to_lower_code_point(c));
    // Media and other special keys: the keysym's own name, lower case ("xf86audiomute").
    const char* text = XKeysymToString(keysym);
    if (!text) return std::nullopt;
    std::string name(text);
    for (char& ch : name) {
        if (ch == '_') ch = ' ';
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return name;
}

// The side-neutral name of a modifier, as combinations and is_pressed("ctrl") use it.
std::string neutral_name(const std::string& name) {
    if (name == "right ctrl") return "ctrl";
    if (name == "right shift") return "shift";
    if (name == "right alt" || name == "alt gr") return "alt";
    if (name == "right windows") return "windows";
    return name;
}

std::string token_name(std::string token) {
    auto not_space = [](unsigned char c) { return !std::isspace(c); };
    token.erase(token.begin(), std::find_if(token.begin(), token.end(), not_space));
    token.erase(std::find_if(token.rbegin(), token.rend(), not_space).base(), token.end());
    for (char& ch : token)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (token == "control") return "ctrl";
    if (token == "win" || token == "super" || token == "left windows") return "windows";
    if (token == "return") return "enter";
    if (token == "escape") return "esc";
    if (token == "del") return "delete";
    if (token == "pgup") return "page up";
    if (token == "pgdn") return "page down";
    return token;
}

// What is known of one physical key: its name in the active layout and every name it answers
// to in combinations (its symbol in each layout group, modifiers also side-neutral).
struct KeyNames {
    std::optional<std::string> name;
    std::vector<std::string> aliases;

    bool answers_to(const std::string& wanted) const {
        return std::find(aliases.begin(), aliases.end(), wanted) != aliases.end();
    }
};

}  // namespace

struct KeyboardHook::Impl {
    // Callbacks and hotkeys; copied out before they are called, so a callback may add more.
    std::mutex mutex;
    std::vector<std::function<void(const KeyEvent&)>> callbacks;
    struct Hotkey {
        std::vector<std::string> keys;
        std::function<void()> action;
    };
    std::vector<Hotkey> hotkeys;

    // Keyboard map lookups on a Display of their own (the data Display is busy recording).
    std::mutex lookup_mutex;
    x11::DisplayPtr query;
    struct FreeKeyboard {
        void operator()(XkbDescPtr desc) const { XkbFreeKeyboard(desc, 0, True); }
    };
    std::unique_ptr<XkbDescRec, FreeKeyboard> xkb;  // after query: freed before it closes
    int xkb_event = -1;
    unsigned numlock_mask = 0;

    // The recording stream. run_mutex serialises starting and stopping.
    std::mutex run_mutex;
    x11::DisplayPtr control;  // creates, disables and frees the context
    x11::DisplayPtr data;     // blocked in XRecordEnableContext on the hook thread
    XRecordContext context = 0;
    std::thread thread;
    std::atomic<std::thread::id> hook_thread_id{};
    std::mutex start_mutex;
    std::condition_variable start_cv;
    int start_state = 0;  // 0 waiting, 1 recording, -1 failed or ended

    // Keys held now by keycode, with the name they went down with. Hook thread only.
    std::map<unsigned, KeyNames> held;
    std::atomic<std::size_t> held_count{0};

    // Round trips on the control Display while keys are held (see kPokeInterval).
    std::thread poker;
    std::mutex poke_mutex;
    std::condition_variable poke_cv;
    bool poke_stop = false;

    ~Impl() { stop(); }

    // --- lookups (lookup_mutex held) ---

    bool ensure_query() {
        if (query) return xkb != nullptr;
        query = x11::try_open_display();
        if (!query) return false;
        int opcode, error, major = XkbMajorVersion, minor = XkbMinorVersion;
        if (!XkbQueryExtension(query.get(), &opcode, &xkb_event, &error, &major, &minor))
            return false;
        XkbSelectEvents(query.get(), XkbUseCoreKbd, XkbMapNotifyMask | XkbNewKeyboardNotifyMask,
                        XkbMapNotifyMask | XkbNewKeyboardNotifyMask);
        load_map();
        return xkb != nullptr;
    }

    void load_map() {
        xkb.reset(XkbGetMap(query.get(), XkbAllClientInfoMask, XkbUseCoreKbd));
        numlock_mask = XkbKeysymToModifiers(query.get(), XK_Num_Lock);
    }

    // A layout switch by setxkbmap replaces the map; follow it.
    void follow_map_changes() {
        bool changed = false;
        while (XPending(query.get()) > 0) {
            XEvent event;
            XNextEvent(query.get(), &event);
            if (event.type == MappingNotify || event.type == xkb_event) changed = true;
        }
        if (changed) load_map();
    }

    KeySym keysym(unsigned keycode, int group, unsigned mods) {
        KeySym result = NoSymbol;
        unsigned mods_used = 0;
        XkbTranslateKeyCode(xkb.get(), static_cast<KeyCode>(keycode),
                            XkbBuildCoreState(mods, group), &mods_used, &result);
        return result;
    }

    KeyNames names_of(unsigned keycode, int group, unsigned locked_mods) {
        KeyNames names;
        if (!xkb || keycode < xkb->min_key_code || keycode > xkb->max_key_code) return names;
        // Only Num Lock counts: Shift or Caps Lock would turn "1" into "!" and "a" into "A".
        unsigned mods = locked_mods & numlock_mask;
        names.name = name_for_keysym(keysym(keycode, group, mods));
        auto add = [&names](const std::optional<std::string>& name) {
            if (!name) return;
            for (const std::string& n : {*name, neutral_name(*name)})
                if (!names.answers_to(n)) names.aliases.push_back(n);
        };
        add(names.name);
        int groups = XkbKeyNumGroups(xkb.get(), keycode);
        for (int g = 0; g < groups; ++g) add(name_for_keysym(keysym(keycode, g, mods)));
        return names;
    }

    KeyNames lookup(unsigned keycode) {
        std::lock_guard lock(lookup_mutex);
        if (!ensure_query()) return {};
        follow_map_changes();
        XkbStateRec state{};
        XkbGetState(query.get(), XkbUseCoreKbd, &state);
        return names_of(keycode, state.group, state.locked_mods);
    }

    bool server_says_down(unsigned keycode) {
        std::lock_guard lock(lookup_mutex);
        if (!ensure_query()) return false;
        char keys[32] = {0};
        XQueryKeymap(query.get(), keys);
        return keycode < 256 && (keys[keycode / 8] & (1 << (keycode % 8)));
    }

    bool is_pressed(const std::string& wanted) {
        std::lock_guard lock(lookup_mutex);
        if (!ensure_query()) return false;
        follow_map_changes();
        XkbStateRec state{};
        XkbGetState(query.get(), XkbUseCoreKbd, &state);
        char keys[32] = {0};
        XQueryKeymap(query.get(), keys);
        for (unsigned code = 8; code < 256; ++code)
            if ((keys[code / 8] & (1 << (code % 8))) &&
                names_of(code, state.group, state.locked_mods).answers_to(wanted))
                return true;
        return false;
    }

    // --- the stream ---

    bool on_hook_thread() const { return hook_thread_id.load() == std::this_thread::get_id(); }

    bool ensure_running() {
        std::lock_guard lock(run_mutex);
        if (thread.joinable()) {
            std::lock_guard start_lock(start_mutex);
            if (start_state == 1) return true;
        }
        stop_locked();
        control = x11::try_open_display();
        data = x11::try_open_display();
        int major = 0, minor = 0;
        if (!control || !data || !XRecordQueryVersion(control.get(), &major, &minor)) {
            data.reset();
            control.reset();
            return false;
        }
        std::unique_ptr<XRecordRange, x11::XFreeDeleter> range(XRecordAllocRange());
        if (!range) {
            data.reset();
            control.reset();
            return false;
        }
        range->device_events.first = KeyPress;
        range->device_events.last = KeyRelease;
        XRecordClientSpec clients = XRecordAllClients;
        {
            x11::ErrorTrap trap(control.get());
            XRecordRange* ranges[] = {range.get()};
            context = XRecordCreateContext(control.get(), 0, &clients, 1, ranges, 1);
            if (trap.sync_error()) context = 0;
        }
        if (!context) {
            data.reset();
            control.reset();
            return false;
        }
        {
            std::lock_guard start_lock(start_mutex);
            start_state = 0;
        }
        thread = std::thread([this] { run(); });
        std::unique_lock start_lock(start_mutex);
        start_cv.wait_for(start_lock, kStartTimeout, [this] { return start_state != 0; });
        bool ok = start_state == 1;
        start_lock.unlock();
        if (!ok) {
            stop_locked();
            return false;
        }
        {
            std::lock_guard poke_lock(poke_mutex);
            poke_stop = false;
        }
        poker = std::thread([this] { poke(); });
        return true;
    }

    void run() {
        hook_thread_id = std::this_thread::get_id();
        held.clear();
        held_count = 0;
        XRecordEnableContext(data.get(), context, &Impl::record_callback,
                             reinterpret_cast<XPointer>(this));
        hook_thread_id = std::thread::id{};
        std::lock_guard lock(start_mutex);
        start_state = -1;
        start_cv.notify_all();
    }

    void stop() {
        if (on_hook_thread()) {
            // From one of our own callbacks: end the recording; the thread is joined later. No
            // lock: a thread stopping the hook at the same moment holds it while it joins us,
            // and nothing resets the connection before that join.
            XRecordDisableContext(control.get(), context);
            XFlush(control.get());
            return;
        }
        std::lock_guard lock(run_mutex);
        stop_locked();
    }

    void poke() {
        std::unique_lock lock(poke_mutex);
        while (!poke_cv.wait_for(lock, kPokeInterval, [this] { return poke_stop; }))
            if (held_count > 0) XSync(control.get(), False);
    }

    void stop_locked() {
        if (poker.joinable()) {
            {
                std::lock_guard poke_lock(poke_mutex);
                poke_stop = true;
            }
            poke_cv.notify_all();
            poker.join();
        }
        if (thread.joinable()) {
            {
                x11::ErrorTrap trap(control.get());
                XRecordDisableContext(control.get(), context);
                trap.sync_error();
            }
            thread.join();
        }
        if (context && control) {
            x11::ErrorTrap trap(control.get());
            XRecordFreeContext(control.get(), context);
            trap.sync_error();
        }
        context = 0;
        data.reset();
        control.reset();
    }

    static void record_callback(XPointer closure, XRecordInterceptData* record) {
        auto* self = reinterpret_cast<Impl*>(closure);
        if (record->category == XRecordStartOfData) {
            std::lock_guard lock(self->start_mutex);
            self->start_state = 1;
            self->start_cv.notify_all();
        } else if (record->category == XRecordFromServer && record->data_len * 4 >= sz_xEvent) {
            const unsigned char* bytes = record->data;
            int type = bytes[0] & 0x7f;
            if (type == KeyPress || type == KeyRelease) self->on_key(type == KeyPress, bytes[1]);
        }
        XRecordFreeData(record);
    }

    void on_key(bool press, unsigned keycode) {
        KeyEvent event;
        event.event_type = press ? "down" : "up";
        bool first_press = false;
        auto it = held.find(keycode);
        if (press) {
            if (it != held.end()) {
                event.name = it->second.name;  // auto-repeat: the key stays down
            } else {
                first_press = true;
                it = held.emplace(keycode, lookup(keycode)).first;
                held_count = held.size();
                event.name = it->second.name;
            }
        } else {
            // Servers report a held key's auto-repeat as release and press pairs; a release of
            // a key the server still holds down is one of those, not the user letting go.
            if (server_says_down(keycode)) return;
            if (it != held.end()) {
                event.name = it->second.name;
                held.erase(it);
                held_count = held.size();
            } else {
                event.name = lookup(keycode).name;
            }
        }

        std::vector<std::function<void(const KeyEvent&)>> listeners;
        std::vector<Hotkey> combos;
        {
            std::lock_guard lock(mutex);
            listeners = callbacks;
            if (first_press) combos = hotkeys;
        }
        for (auto& listener : listeners) guarded([&] { listener(event); });
        for (auto& combo : combos)
            if (held_exactly(combo.keys)) guarded(combo.action);
    }

    // True when the held keys are exactly the combination's keys, each matched by its own key.
    bool held_exactly(const std::vector<std::string>& keys) const {
        if (held.size() != keys.size()) return false;
        std::vector<bool> used(held.size(), false);
        for (const std::string& key : keys) {
            bool found = false;
            std::size_t i = 0;
            for (auto it = held.begin(); it != held.end(); ++it, ++i) {
                if (!used[i] && it->second.answers_to(key)) {
                    used[i] = found = true;
                    break;
                }
            }
            if (!found) return false;
        }
        return true;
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
};

KeyboardHook::KeyboardHook() : impl_(std::make_unique<Impl>()) { init_threads(); }

KeyboardHook::~KeyboardHook() = default;

bool KeyboardHook::hook(std::function<void(const KeyEvent&)> callback) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->callbacks.push_back(std::move(callback));
    }
    if (impl_->on_hook_thread() || impl_->ensure_running()) return true;
    std::lock_guard lock(impl_->mutex);
    impl_->callbacks.pop_back();
    return false;
}

bool KeyboardHook::add_hotkey(const std::string& combination, std::function<void()> callback) {
    Impl::Hotkey hotkey;
    std::size_t start = 0;
    while (true) {
        std::size_t plus = combination.find('+', start);
        std::string key = token_name(combination.substr(start, plus - start));
        if (key.empty()) return false;
        hotkey.keys.push_back(key);
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    hotkey.action = std::move(callback);
    {
        std::lock_guard lock(impl_->mutex);
        impl_->hotkeys.push_back(std::move(hotkey));
    }
    if (impl_->on_hook_thread() || impl_->ensure_running()) return true;
    std::lock_guard lock(impl_->mutex);
    impl_->hotkeys.pop_back();
    return false;
}

bool KeyboardHook::is_pressed(const std::string& name) {
    return impl_->is_pressed(token_name(name));
}

void KeyboardHook::unhook_all() {
    impl_->stop();
    std::lock_guard lock(impl_->mutex);
    impl_->callbacks.clear();
    impl_->hotkeys.clear();
}

}  // namespace platform
