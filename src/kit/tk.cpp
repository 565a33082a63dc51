#include "kit/tk.h"

#include <tcl.h>
#include <tk.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "kit/display_focus.h"
#include "platform/process.h"

namespace kit {

namespace {

Tk* g_current = nullptr;

// The hand-off from other threads. Posting threads read `ui` and `generation` under the lock;
// only the UI thread changes them, when a Tk starts or ends. A post that arrives for an ended
// interpreter is dropped when its event comes up.
struct Dispatcher {
    std::mutex lock;
    bool alive = false;
    Tcl_ThreadId ui = nullptr;
    std::uint64_t generation = 0;
};
Dispatcher g_dispatch;

struct PostEvent {
    Tcl_Event header;  // first, so Tcl can treat the block as a Tcl_Event
    std::function<void()>* fn;
    std::uint64_t generation;
};

std::string obj_text(Tcl_Obj* obj) {
    int len = 0;
    const char* s = Tcl_GetStringFromObj(obj, &len);
    return std::string(s, static_cast<size_t>(len));
}

Tcl_Obj* new_text(const std::string& s) {
    return Tcl_NewStringObj(s.data(), static_cast<int>(s.size()));
}

// Wakes Tcl_DoOneEvent regularly while run_until waits for a condition.
void wake_proc(ClientData data) { *static_cast<bool*>(data) = false; }

}  // namespace

struct Tk::CommandData {
    Tk* tk;
    CommandFn fn;
    int busy = 0;          // nesting depth of running bodies
    bool deleted = false;  // Tcl dropped the command while a body was running
};

struct Tk::Timer {
    Tk* tk;
    TimerId id;
    bool idle = false;
    bool deferred_delete = false;
    Tcl_TimerToken token = nullptr;
    std::function<void()> fn;
};

// Static trampolines Tcl can call; they reach the private parts through this.
struct TkAccess {
    static int command_proc(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
        auto* d = static_cast<Tk::CommandData*>(cd);
        Args args;
        args.reserve(static_cast<size_t>(std::max(objc - 1, 0)));
        for (int i = 1; i < objc; ++i) args.push_back(obj_text(objv[i]));
        std::string result, error;
        bool failed = false;
        ++d->busy;
        try {
            result = d->fn(args);
        } catch (const std::exception& e) {
            failed = true;
            error = e.what();
        } catch (...) {
            failed = true;
            error = "unknown C++ exception";
        }
        --d->busy;
        Tk* tk = d->tk;
        if (d->deleted && d->busy == 0) delete d;
        if (failed) {
            tk->report_background_error(error.empty() ? std::string("C++ exception") : error);
            Tcl_ResetResult(interp);
        } else {
            Tcl_SetObjResult(interp, new_text(result));
        }
        return TCL_OK;
    }

    static void command_deleted(ClientData cd) {
        auto* d = static_cast<Tk::CommandData*>(cd);
        if (d->busy > 0)
            d->deleted = true;
        else
            delete d;
    }

    static void timer_proc(ClientData cd) {
        auto* t = static_cast<Tk::Timer*>(cd);
        t->tk->fire_timer(t->id);
    }

    static int post_proc(Tcl_Event* ev, int flags) {
        // Posted work runs where timers run, never inside a window-only or idle-only pass.
        if (!(flags & TCL_TIMER_EVENTS)) return 0;
        auto* pe = reinterpret_cast<PostEvent*>(ev);
        std::unique_ptr<std::function<void()>> fn(pe->fn);
        pe->fn = nullptr;
        bool current;
        {
            std::lock_guard<std::mutex> g(g_dispatch.lock);
            current = g_dispatch.alive && g_dispatch.generation == pe->generation;
        }
        if (current && g_current && fn) g_current->run_guarded(*fn);
        return 1;
    }

    static int bgerror_proc(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
        auto* tk = static_cast<Tk*>(cd);
        std::string message = objc > 1 ? obj_text(objv[1]) : std::string();
        const char* info = Tcl_GetVar2(interp, "errorInfo", nullptr, TCL_GLOBAL_ONLY);
        std::string error_info = info ? info : "";
        if (tk->error_handler_) {
            try {
                tk->error_handler_(message, error_info);
            } catch (...) {
                // The error report itself must never fail the loop.
            }
        } else {
            std::fprintf(stderr, "background error: %s\n%s\n", message.c_str(), error_info.c_str());
        }
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
};

Tk::Tk(const TkOptions& options) {
    if (g_current) throw std::logic_error("kit::Tk: an interpreter is already running");
    const std::string exe = platform::executable_path().string();
    Tcl_FindExecutable(exe.empty() ? nullptr : exe.c_str());
    interp_ = Tcl_CreateInterp();
    auto fail = [this](const std::string& what) {
        std::string msg = what + ": " + Tcl_GetStringResult(interp_);
        Tcl_DeleteInterp(interp_);
        interp_ = nullptr;
        throw std::runtime_error(msg);
    };
    if (Tcl_Init(interp_) != TCL_OK) fail("Tcl_Init");

    // Tk_Init reads its options from argv: the class becomes the WM_CLASS class of every toplevel.
    std::string app = options.app_name;
    if (app.empty()) {
        app = options.class_name;
        std::transform(app.begin(), app.end(), app.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
    Tcl_Obj* argv = Tcl_NewListObj(0, nullptr);
    for (const std::string& w :
         {std::string("-class"), options.class_name, std::string("-name"), app})
        Tcl_ListObjAppendElement(interp_, argv, new_text(w));
    Tcl_SetVar2Ex(interp_, "argv0", nullptr, new_text(exe), TCL_GLOBAL_ONLY);
    Tcl_SetVar2Ex(interp_, "argv", nullptr, argv, TCL_GLOBAL_ONLY);
    Tcl_SetVar2Ex(interp_, "argc", nullptr, Tcl_NewIntObj(4), TCL_GLOBAL_ONLY);
    if (Tk_Init(interp_) != TCL_OK) fail("Tk_Init");

    // Our own report replaces Tk's error dialog; scripts may still redefine `bgerror`.
    Tcl_CreateObjCommand(interp_, "::bgerror", &TkAccess::bgerror_proc, this, nullptr);

    detail::watch_display_focus(interp_);
    g_current = this;
    {
        std::lock_guard<std::mutex> g(g_dispatch.lock);
        g_dispatch.alive = true;
        g_dispatch.ui = Tcl_GetCurrentThread();
        ++g_dispatch.generation;
    }
    if (options.withdraw_main) call({"wm", "withdraw", "."});
}

Tk::~Tk() {
    {
        std::lock_guard<std::mutex> g(g_dispatch.lock);
        g_dispatch.alive = false;
    }
    // Pending deferred deletes still run, so their objects are not lost; other timers just end.
    std::vector<std::unique_ptr<Timer>> pending;
    for (auto& [id, t] : timers_) pending.push_back(std::move(t));
    timers_.clear();
    for (auto& t : pending) {
        if (t->idle)
            Tcl_CancelIdleCall(&TkAccess::timer_proc, t.get());
        else
            Tcl_DeleteTimerHandler(t->token);
    }
    for (auto& t : pending)
        if (t->deferred_delete) run_guarded(t->fn);
    pending.clear();

    detail::unwatch_display_focus(interp_);
    Tk_Window main = Tk_MainWindow(interp_);
    if (main) Tk_DestroyWindow(main);
    Tcl_DeleteInterp(interp_);
    interp_ = nullptr;
    g_current = nullptr;
}

Tk& Tk::current() {
    if (!g_current) throw std::logic_error("kit::Tk: no interpreter is running");
    return *g_current;
}

bool Tk::exists() { return g_current != nullptr; }

bool Tk::is_ui_thread() const {
    std::lock_guard<std::mutex> g(g_dispatch.lock);
    return g_dispatch.alive && g_dispatch.ui == Tcl_GetCurrentThread();
}

std::string Tk::call_objs(const std::vector<Tcl_Obj*>& words) {
    for (Tcl_Obj* o : words) Tcl_IncrRefCount(o);
    int code = Tcl_EvalObjv(interp_, static_cast<int>(words.size()),
                            const_cast<Tcl_Obj**>(words.data()), TCL_EVAL_GLOBAL);
    for (Tcl_Obj* o : words) Tcl_DecrRefCount(o);
    std::string result = obj_text(Tcl_GetObjResult(interp_));
    if (code == TCL_ERROR) {
        const char* info = Tcl_GetVar2(interp_, "errorInfo", nullptr, TCL_GLOBAL_ONLY);
        Tcl_ResetResult(interp_);
        throw TclError(result, info ? info : "");
    }
    return result;
}

std::string Tk::call(const Args& words) {
    std::vector<Tcl_Obj*> objs;
    objs.reserve(words.size());
    for (const std::string& w : words) objs.push_back(new_text(w));
    return call_objs(objs);
}

void Tk::force_focus(const std::string& window) {
    detail::repair_display_focus(interp_);
    call({"focus", "-force", window});
}

Args Tk::call_list(const Args& words) {
    std::string text = call(words);
    Tcl_Obj* list = new_text(text);
    Tcl_IncrRefCount(list);
    int n = 0;
    Tcl_Obj** elems = nullptr;
    Args out;
    if (Tcl_ListObjGetElements(interp_, list, &n, &elems) != TCL_OK) {
        Tcl_DecrRefCount(list);
        std::string msg = Tcl_GetStringResult(interp_);
        Tcl_ResetResult(interp_);
        throw TclError(msg, "");
    }
    for (int i = 0; i < n; ++i) out.push_back(obj_text(elems[i]));
    Tcl_DecrRefCount(list);
    return out;
}

std::string Tk::create_command(const std::string& name, CommandFn fn) {
    std::string full = name.empty() ? std::string("::kit::cmd#") : name;
    if (full.back() == '#') full += std::to_string(next_id_++);
    if (full.rfind("::kit::", 0) == 0) {
        // Commands of our own live in a namespace that must exist first.
        Tcl_Namespace* ns = Tcl_FindNamespace(interp_, "::kit", nullptr, 0);
        if (!ns) Tcl_CreateNamespace(interp_, "::kit", nullptr, nullptr);
    }
    auto* d = new CommandData{this, std::move(fn)};
    if (!Tcl_CreateObjCommand(interp_, full.c_str(), &TkAccess::command_proc, d,
                              &TkAccess::command_deleted)) {
        delete d;
        throw TclError("cannot create command " + full, "");
    }
    return full;
}

void Tk::delete_command(const std::string& name) { Tcl_DeleteCommand(interp_, name.c_str()); }

TimerId Tk::after(int ms, std::function<void()> fn) {
    auto t = std::make_unique<Timer>();
    t->tk = this;
    t->id = next_id_++;
    t->fn = std::move(fn);
    t->token = Tcl_CreateTimerHandler(std::max(ms, 0), &TkAccess::timer_proc, t.get());
    TimerId id = t->id;
    timers_.emplace(id, std::move(t));
    return id;
}

TimerId Tk::after_idle(std::function<void()> fn) {
    auto t = std::make_unique<Timer>();
    t->tk = this;
    t->id = next_id_++;
    t->idle = true;
    t->fn = std::move(fn);
    Tcl_DoWhenIdle(&TkAccess::timer_proc, t.get());
    TimerId id = t->id;
    timers_.emplace(id, std::move(t));
    return id;
}

void Tk::after_cancel(TimerId id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    Timer* t = it->second.get();
    if (t->idle)
        Tcl_CancelIdleCall(&TkAccess::timer_proc, t);
    else
        Tcl_DeleteTimerHandler(t->token);
    timers_.erase(it);
}

void Tk::fire_timer(TimerId id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    std::unique_ptr<Timer> t = std::move(it->second);
    timers_.erase(it);
    run_guarded(t->fn);
}

void Tk::defer_delete(std::function<void()> destroy) {
    TimerId id = after_idle(std::move(destroy));
    timers_[id]->deferred_delete = true;
}

void Tk::update_idletasks() { call({"update", "idletasks"}); }

void Tk::update() { call({"update"}); }

bool Tk::post(std::function<void()> fn) {
    std::lock_guard<std::mutex> g(g_dispatch.lock);
    if (!g_dispatch.alive || !fn) return false;
    auto* ev = reinterpret_cast<PostEvent*>(Tcl_Alloc(sizeof(PostEvent)));
    ev->header.proc = &TkAccess::post_proc;
    ev->header.nextPtr = nullptr;
    ev->fn = new std::function<void()>(std::move(fn));
    ev->generation = g_dispatch.generation;
    Tcl_ThreadQueueEvent(g_dispatch.ui, &ev->header, TCL_QUEUE_TAIL);
    // Without the alert a UI thread blocked in its notifier would not see the event.
    Tcl_ThreadAlert(g_dispatch.ui);
    return true;
}

void Tk::main_loop() {
    quit_ = false;
    while (!quit_ && Tk_GetNumMainWindows() > 0) Tcl_DoOneEvent(TCL_ALL_EVENTS);
    quit_ = false;
}

bool Tk::run_until(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    // A short wake-up keeps the wait bounded when nothing else happens.
    constexpr int kWakeMs = 10;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    bool armed = false;
    Tcl_TimerToken token = nullptr;
    bool ok = false;
    for (;;) {
        if (cond()) {
            ok = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        if (!armed) {
            armed = true;
            token = Tcl_CreateTimerHandler(kWakeMs, wake_proc, &armed);
        }
        Tcl_DoOneEvent(TCL_ALL_EVENTS);
    }
    if (armed) Tcl_DeleteTimerHandler(token);
    return ok;
}

void Tk::run_for(std::chrono::milliseconds duration) {
    run_until([] { return false; }, duration);
}

void Tk::run_guarded(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        report_background_error(e.what());
    } catch (...) {
        report_background_error("unknown C++ exception");
    }
}

void Tk::report_background_error(const std::string& message) {
    // Keep whatever result the interrupted Tcl code was building.
    Tcl_InterpState saved = Tcl_SaveInterpState(interp_, TCL_OK);
    Tcl_SetObjResult(interp_, new_text(message));
    Tcl_AddErrorInfo(interp_, "\n    (in a C++ callback)");
    Tcl_BackgroundException(interp_, TCL_ERROR);
    Tcl_RestoreInterpState(interp_, saved);
}

namespace {

// Tk builds its file and colour dialogs once and then only shows and hides them.
void destroy_kept_dialogs(Tk& tk, const std::string& window) {
    for (const std::string& child : tk.call_list({"winfo", "children", window})) {
        const std::string cls = tk.call({"winfo", "class", child});
        if (cls == "TkFDialog" || cls == "TkColorDialog") {
            tk.call({"destroy", child});
            continue;
        }
        destroy_kept_dialogs(tk, child);
    }
}

}  // namespace

void set_dialog_language(const std::string& code, const std::vector<DialogText>& own) {
    Tk& tk = Tk::current();
    try {
        // Tk registered its message folder, so the new locale's file is read here; the own texts
        // come after it, or the file's entries would replace them.
        tk.call({"::msgcat::mclocale", code});
        // In Tk's namespace, where its dialogs look first: an entry made at the global level
        // would never be reached past Tk's own.
        for (const DialogText& t : own)
            tk.call({"apply", "{locale source text} {::msgcat::mcset $locale $source $text} ::tk",
                     t.locale, t.source, t.text});
    } catch (const TclError&) {
        return;
    }
    destroy_kept_dialogs(tk, ".");
}

}  // namespace kit
