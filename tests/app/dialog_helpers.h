#pragma once
// Answering the toolkit's message boxes from inside the modal wait they run, and clicking like a
// user on the test display.
#include <gtest/gtest.h>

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

}  // namespace apptest
