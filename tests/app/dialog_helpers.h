#pragma once
// Answering the toolkit's message boxes from inside the modal wait they run, and clicking like a
// user on the test display.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "kit/tk.h"
#include "support/test_support.h"

namespace apptest {

// A real click of the left button at a screen position.
inline void click_at(int x, int y) {
    ASSERT_EQ(testsupport::run_command(
                  {"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"})
                  .exit_code,
              0);
}

// What a message box showed before it was answered.
struct SeenBox {
    bool seen = false;
    std::string title, message, icon;
};

// Checks for the box every 20 ms until the watch is dropped.
inline void poll_for_box(kit::Tk& tk, std::weak_ptr<SeenBox> watch, std::string answer) {
    tk.after(20, [&tk, watch, answer] {
        auto seen = watch.lock();
        if (!seen || seen->seen) return;
        const std::string box = ".__tk__messagebox";
        if (tk.call({"winfo", "exists", box}) != "1" ||
            tk.call({"winfo", "ismapped", box}) != "1") {
            poll_for_box(tk, watch, answer);
            return;
        }
        seen->seen = true;
        seen->title = tk.call({"wm", "title", box});
        seen->message = tk.call({box + ".msg", "cget", "-text"});
        seen->icon = tk.call({box + ".bitmap", "cget", "-image"});  // ::tk::icons::warning
        tk.call({box + "." + answer, "invoke"});
    });
}

// Presses `answer` ("ok", "yes", "no", "cancel") in the main window's next message box once it
// is on the screen. The box waits in a loop of its own, so the watch runs as a timer of that
// loop; it ends when the returned object goes.
inline std::shared_ptr<SeenBox> answer_next_box(kit::Tk& tk, const std::string& answer) {
    auto seen = std::make_shared<SeenBox>();
    poll_for_box(tk, seen, answer);
    return seen;
}

inline double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// How a user's answer to a message box went: the box was seen, and the answer closed it (else the
// test closed it with Cancel, 5 s after the answer).
struct UserAnswer {
    bool seen = false;
    bool closed_by_user = false;
};

// From the loop of the main window's next message box: once it is on the screen, runs `answer`
// as a user would (a click, a key). The box must go within 5 s of it, else the test presses its
// Cancel itself. The watch ends when `watch` goes.
inline void answer_when_shown(kit::Tk& tk, std::weak_ptr<UserAnswer> watch,
                              std::function<void()> answer, double deadline = 0) {
    tk.after(20, [&tk, watch, answer, deadline] {
        auto outcome = watch.lock();
        if (!outcome) return;
        const std::string box = ".__tk__messagebox";
        const bool shown =
            tk.call({"winfo", "exists", box}) == "1" && tk.call({"winfo", "ismapped", box}) == "1";
        if (!outcome->seen) {
            if (shown) {
                outcome->seen = true;
                answer();
                outcome->closed_by_user = true;
                answer_when_shown(tk, watch, answer, now_seconds() + 5);
                return;
            }
            answer_when_shown(tk, watch, answer);
            return;
        }
        if (!shown) return;  // the answer closed it
        if (now_seconds() > deadline) {
            outcome->closed_by_user = false;
            tk.call({box + ".cancel", "invoke"});
            return;
        }
        answer_when_shown(tk, watch, answer, deadline);
    });
}

}  // namespace apptest
