/*
 * Wraps a Tk entry inside a canvas whose painted face gives it a rounded border. While the entry
 * is empty and unfocused, the entry itself holds a placeholder text. The detail helpers are shared
 * with the combo box: they create the bare entry, compute how far its text sits from the face
 * edge, and map State to Tk's entry states. placeholder_shown_ records whether the entry's content
 * is the placeholder, and get, erase and redraw read it. insert and set hide the placeholder
 * first; erase does nothing while the placeholder shows; all three call show_placeholder_if_empty
 * afterwards.
 */
#include <algorithm>

#include "kit/kit_internal.h"

namespace kit {

using namespace detail;

namespace detail {

void create_text_entry(const std::string& path) {
    Tk::current().call(
        {"entry", path, "-borderwidth", "0", "-highlightthickness", "0", "-relief", "flat"});
}

int text_entry_inset(double border_width, double corner_radius) {
    // With border 2 and corner radius 6, where scaled returns its argument: max(2, 6) + 3 = 9
    // pixels.
    return std::max(scaled(border_width), scaled(corner_radius)) + scaled(3);
}

const char* tk_entry_state(State s) {
    // Readonly maps to "readonly", and every other state that is not Disabled maps to "normal".
    return s == State::Disabled ? "disabled" : s == State::Readonly ? "readonly" : "normal";
}

}  // namespace detail

Entry::Entry(Widget& parent, const EntryOptions& options) : Widget(&parent, "KitEntry", true) {
    o_ = {.width = 140,
          .height = 28,
          .corner_radius = 6,
          .border_width = 2,
          .fg_color = look::entry_fg,
          .border_color = look::entry_border,
          .text_color = look::entry_text,
          .placeholder_text_color = look::entry_placeholder,
          .placeholder_text = std::string(),
          .font = Font(),
          .state = State::Normal,
          .justify = std::string("left")};
    entry_path_ = path_ + ".e";
    create_text_entry(entry_path_);
    add_part(entry_path_);
    repaint_on_resize([this] { redraw(); });
    bind_internal("<FocusIn>", [this](const Event& e) {
        // Focus events of the canvas are ignored; only the inner entry's count.
        if (e.widget != entry_path_) return;
        focused_ = true;
        // A read-only or disabled entry keeps its placeholder showing while focused.
        if (*o_.state == State::Normal) hide_placeholder();
    });
    bind_internal("<FocusOut>", [this](const Event& e) {
        if (e.widget != entry_path_) return;
        focused_ = false;
        show_placeholder_if_empty();
    });
    // A click on the rounded border focuses the text too.
    bind_internal("<ButtonPress-1>", [this](const Event& e) {
        if (e.widget == canvas_ && *o_.state == State::Normal) call({"focus", entry_path_});
    });
    configure(options);
}

void Entry::configure(const EntryOptions& o) {
    using O = EntryOptions;
    take_set(o_, o, &O::width, &O::height, &O::corner_radius, &O::border_width, &O::fg_color,
             &O::border_color, &O::text_color, &O::placeholder_text_color, &O::font, &O::state,
             &O::justify);
    if (o.placeholder_text) {
        bool was = placeholder_shown_;
        // The old placeholder is taken out before the text is replaced, so the new one is not
        // inserted beside it.
        if (was) hide_placeholder();
        o_.placeholder_text = o.placeholder_text;
        // show_placeholder_if_empty itself refuses while focused or while the entry holds real
        // text.
        if (was || !focused_) show_placeholder_if_empty();
    }
    layout();
    apply_state();
    redraw();
}

EntryOptions Entry::options() const { return o_; }

void Entry::layout() {
    if (!exists()) return;
    int inset = text_entry_inset(*o_.border_width, *o_.corner_radius);
    call({entry_path_, "configure", "-font", o_.font->tk_spec(), "-justify", *o_.justify});
    // -relwidth 1 with -width -2*inset leaves inset pixels on each side: a 140-pixel face with
    // inset 9 gives the entry 122.
    call({"place", entry_path_, "-x", std::to_string(inset), "-rely", "0.5", "-anchor", "w",
          "-relwidth", "1", "-width", std::to_string(-2 * inset)});
    set_outer_size(scaled(*o_.width), scaled(*o_.height));
}

void Entry::apply_state() {
    if (exists()) call({entry_path_, "configure", "-state", tk_entry_state(*o_.state)});
}

void Entry::redraw() {
    if (!exists()) return;
    auto [w, h] = face_size();
    std::string behind = parent_background();
    std::string fill = resolve(*o_.fg_color, look::entry_fg, behind);
    Painter p(w, h, behind);
    p.bordered_rect(0, 0, w, h, scaled(*o_.corner_radius), scaled(*o_.border_width), fill,
                    resolve(*o_.border_color, look::entry_border, behind));
    show_face(p);
    std::string text = resolve(*o_.text_color, look::entry_text, look::entry_text.current());
    // The placeholder is told apart from real text only by this colour.
    std::string shown = placeholder_shown_
                            ? resolve(*o_.placeholder_text_color, look::entry_placeholder, text)
                            : text;
    call({entry_path_, "configure", "-background", fill, "-readonlybackground", fill,
          "-disabledbackground", fill, "-foreground", shown, "-disabledforeground",
          placeholder_shown_ ? shown : look::disabled_text.current(), "-insertbackground", text,
          "-selectborderwidth", "0"});
}

void Entry::show_placeholder_if_empty() {
    // An empty placeholder has nothing to show, and none is put in while the user is typing.
    if (!exists() || placeholder_shown_ || o_.placeholder_text->empty() || focused_) return;
    if (!call({entry_path_, "get"}).empty()) return;
    // A disabled or read-only entry refuses inserts, so it is opened for the change and
    // apply_state closes it again.
    call({entry_path_, "configure", "-state", "normal"});
    call({entry_path_, "insert", "0", *o_.placeholder_text});
    apply_state();
    placeholder_shown_ = true;
    redraw();
}

void Entry::hide_placeholder() {
    if (!exists() || !placeholder_shown_) return;
    call({entry_path_, "configure", "-state", "normal"});
    call({entry_path_, "delete", "0", "end"});
    apply_state();
    placeholder_shown_ = false;
    redraw();
}

std::string Entry::get() const {
    // The placeholder is never reported as content.
    if (!exists() || placeholder_shown_) return "";
    return call({entry_path_, "get"});
}

void Entry::insert(int index, const std::string& text) {
    if (!exists()) return;
    hide_placeholder();
    call({entry_path_, "configure", "-state", "normal"});
    // A negative index appends at the end.
    call({entry_path_, "insert", index < 0 ? std::string("end") : std::to_string(index), text});
    apply_state();
    show_placeholder_if_empty();
}

void Entry::erase(int first, int last) {
    // While the placeholder shows, the entry is empty to callers, so there is nothing to erase.
    if (!exists() || placeholder_shown_) return;
    call({entry_path_, "configure", "-state", "normal"});
    call({entry_path_, "delete", std::to_string(first),
          last < 0 ? std::string("end") : std::to_string(last)});
    apply_state();
    show_placeholder_if_empty();
}

void Entry::set(const std::string& text) {
    if (!exists()) return;
    // The whole content is replaced; an empty text brings the placeholder back when the entry is
    // unfocused.
    hide_placeholder();
    call({entry_path_, "configure", "-state", "normal"});
    call({entry_path_, "delete", "0", "end"});
    call({entry_path_, "insert", "0", text});
    apply_state();
    show_placeholder_if_empty();
}

}  // namespace kit
