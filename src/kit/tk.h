#pragma once
// The embedded Tcl/Tk interpreter: start-up, the event loop, C++ callables as Tcl commands,
// timers and idle calls, the hand-off from other threads, and deferred deletion.
//
// Everything here except `post` belongs to the UI thread, the thread that made the Tk object.
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

typedef struct Tcl_Interp Tcl_Interp;
typedef struct Tcl_Obj Tcl_Obj;

namespace kit {

// A Tcl call returned TCL_ERROR; what() is the interpreter's result.
class TclError : public std::runtime_error {
  public:
    TclError(const std::string& message, std::string error_info)
        : std::runtime_error(message), error_info_(std::move(error_info)) {}
    // The Tcl stack trace ($errorInfo) at the time of the error.
    const std::string& error_info() const { return error_info_; }

  private:
    std::string error_info_;
};

using Args = std::vector<std::string>;
// A command body: gets the words after the command name, returns the Tcl result.
using CommandFn = std::function<std::string(const Args&)>;
using TimerId = std::uint64_t;

struct TkOptions {
    std::string class_name = "Tk";  // WM_CLASS class of every toplevel
    std::string app_name{};         // WM_CLASS instance; empty: class name in lower case
    bool withdraw_main = false;     // hide "." right after start (tests, tool windows)
};

class Tk {
  public:
    // Starts Tcl and Tk on the calling thread, which becomes the UI thread. One at a time.
    explicit Tk(const TkOptions& options = {});
    ~Tk();
    Tk(const Tk&) = delete;
    Tk& operator=(const Tk&) = delete;

    // The live instance; throws when there is none.
    static Tk& current();
    static bool exists();

    Tcl_Interp* interp() const { return interp_; }
    bool is_ui_thread() const;

    // Calls a Tcl command, one Tcl object per word, so no word is ever parsed as a script.
    // Returns the result text; throws TclError on TCL_ERROR.
    std::string call(const Args& words);
    std::string call(std::initializer_list<std::string> words) { return call(Args(words)); }
    // The same, with the result split as a Tcl list.
    Args call_list(const Args& words);
    // `focus -force window`, safe also after Tk lost track of a destroyed window's focus.
    void force_focus(const std::string& window);
    // Words already as objects (reference counts are handled here).
    std::string call_objs(const std::vector<Tcl_Obj*>& words);

    // Registers a C++ callable as a Tcl command. `name` empty or ending in "#" gets a unique
    // suffix. A C++ exception thrown by the body is reported as a background error (bgerror) and
    // the command returns "" with TCL_OK, so the loop goes on. Returns the command's name.
    std::string create_command(const std::string& name, CommandFn fn);
    // Convenience: bodies taking no arguments and/or returning nothing.
    template <class F>
    std::string command(F&& f, const std::string& name = "::kit::cmd#") {
        return create_command(name, adapt(std::forward<F>(f)));
    }
    // Safe from inside the command itself: its body is freed when it returns.
    void delete_command(const std::string& name);

    // Tcl `after ms`: runs fn once on the UI thread. The returned id is never 0.
    TimerId after(int ms, std::function<void()> fn);
    // Tcl `after idle`.
    TimerId after_idle(std::function<void()> fn);
    // Tcl `after cancel`; unknown or finished ids are ignored.
    void after_cancel(TimerId id);
    void update_idletasks();
    void update();

    // From any thread: runs fn on the UI thread from the event loop, like a 0 ms timer.
    // Returns false (and drops fn) when no interpreter is running.
    static bool post(std::function<void()> fn);

    // Frees an object that must not end inside its own callback: runs `destroy` at the next
    // idle point on the UI thread, after the callback has returned.
    void defer_delete(std::function<void()> destroy);
    template <class T>
    void defer_delete(std::unique_ptr<T> object) {
        std::shared_ptr<T> holder(std::move(object));
        defer_delete([holder]() mutable { holder.reset(); });
    }

    // Runs the event loop until the main window is destroyed or `quit` is called.
    void main_loop();
    void quit() { quit_ = true; }
    // Runs the loop until cond() holds (true) or the timeout passes (false). For tests and
    // for waiting on window-manager round trips.
    bool run_until(const std::function<bool()>& cond,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Runs the loop for the given time.
    void run_for(std::chrono::milliseconds duration);

    // Receives every background error (message, $errorInfo) that reaches the default `bgerror`
    // command installed here. Default: written to standard error.
    using ErrorHandler = std::function<void(const std::string&, const std::string&)>;
    void set_error_handler(ErrorHandler handler) { error_handler_ = std::move(handler); }
    // Reports an error the way a failing command does: through Tcl_BackgroundException.
    void report_background_error(const std::string& message);

  private:
    struct CommandData;
    struct Timer;
    friend struct TkAccess;

    template <class F>
    static CommandFn adapt(F&& f) {
        using Fn = std::decay_t<F>;
        if constexpr (std::is_invocable_v<Fn&, const Args&>) {
            using R = std::invoke_result_t<Fn&, const Args&>;
            if constexpr (std::is_void_v<R>) {
                return [f = Fn(std::forward<F>(f))](const Args& a) {
                    f(a);
                    return std::string();
                };
            } else {
                return [f = Fn(std::forward<F>(f))](const Args& a) { return std::string(f(a)); };
            }
        } else {
            using R = std::invoke_result_t<Fn&>;
            if constexpr (std::is_void_v<R>) {
                return [f = Fn(std::forward<F>(f))](const Args&) {
                    f();
                    return std::string();
                };
            } else {
                return [f = Fn(std::forward<F>(f))](const Args&) { return std::string(f()); };
            }
        }
    }

    void run_guarded(const std::function<void()>& fn);
    void fire_timer(TimerId id);

    Tcl_Interp* interp_ = nullptr;
    bool quit_ = false;
    std::uint64_t next_id_ = 1;
    std::unordered_map<TimerId, std::unique_ptr<Timer>> timers_;
    ErrorHandler error_handler_;
};

// Tk's own dialogs (file, colour and message boxes) in the language `code` ("ru", "en", ...)
// from their next opening on: sets the message catalogue's locale and drops the file and colour
// dialogs Tk keeps built, whose labels hold the texts of the moment they were made. Without the
// message catalogue the dialogs stay as they are.
// `own` gives texts that Tk's catalogue lacks for a language: each replaces Tk's entry for its
// English source text.
struct DialogText {
    std::string locale;  // "ru"
    std::string source;  // Tk's English text, with its "&" mark: "&Selection:"
    std::string text;
};
void set_dialog_language(const std::string& code, const std::vector<DialogText>& own = {});

}  // namespace kit
