#pragma once
// A small themed widget kit drawn on Tk canvases: windows, frames, rounded buttons, labels,
// entries, combo boxes, segmented buttons, sliders, progress bars and images, in a light and a
// dark appearance that can be switched at run time.
//
// Units: sizes, paddings and font sizes are kit units; the kit multiplies them by scaling().
// Positions of windows and values read back from the window system are physical pixels.
// Threads: every call here belongs to the UI thread (see kit/tk.h for the hand-off).
// Lifetime: a widget object owns its Tk widgets and destroys them when it goes. A widget whose
// Tk window was destroyed (by destroy() or with its parent) stays a valid, inert object. An
// object must not be deleted inside its own callback: use Tk::defer_delete.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kit/tk.h"

namespace kit {

// ---------------------------------------------------------------------------------------------
// Appearance, colours, scaling, fonts

enum class Appearance { Light, Dark };

// "Dark" or "Light" (case-insensitive; "System" counts as dark). Every live widget repaints.
void set_appearance_mode(const std::string& mode);
// "Dark" or "Light".
std::string get_appearance_mode();
Appearance appearance();
// Only "blue" exists; anything else throws std::invalid_argument.
void set_default_color_theme(const std::string& name);

// A colour for both appearances: one colour, a (light, dark) pair, "transparent" (take the
// colour behind the widget), or unset (the kit's default for that element).
class Color {
  public:
    Color() = default;
    Color(const char* both) : light_(both), dark_(both), set_(true) {}
    Color(std::string both) : light_(both), dark_(std::move(both)), set_(true) {}
    Color(std::string light, std::string dark)
        : light_(std::move(light)), dark_(std::move(dark)), set_(true) {}
    bool is_set() const { return set_; }
    bool is_transparent() const { return set_ && light_ == "transparent"; }
    const std::string& light() const { return light_; }
    const std::string& dark() const { return dark_; }
    const std::string& get(Appearance a) const { return a == Appearance::Light ? light_ : dark_; }
    // The colour of the current appearance.
    const std::string& current() const { return get(appearance()); }
    bool operator==(const Color& o) const {
        return set_ == o.set_ && light_ == o.light_ && dark_ == o.dark_;
    }

  private:
    std::string light_{}, dark_{};
    bool set_ = false;
};

// Scale factor of kit units: Xft.dpi / 96 from the X resource database when set, else 1.0.
// Fixed when the first widget is made (then `tk scaling` becomes dpi / 72).
double scaling();
// Overrides the detected factor; only before the first widget.
void set_widget_scaling(double factor);
// Round(units * scaling()).
int scaled(double units);
// Xft.dpi from the text of a RESOURCE_MANAGER property, when present and positive.
std::optional<double> xft_dpi_from_resources(const std::string& resources);

// A font of the kit: size in kit units (pixels at scale 1), Roboto unless a family is given.
struct Font {
    Font(double size_units = 13, bool bold_ = false, std::string family_ = {})
        : size(size_units), bold(bold_), family(std::move(family_)) {}
    double size = 13;
    bool bold = false;
    std::string family{};  // empty: the kit's family (Roboto, else the fontconfig sans)
    // The Tk font description as a Tcl list, at the current scaling.
    std::string tk_spec() const;
    bool operator==(const Font& o) const {
        return size == o.size && bold == o.bold && family == o.family;
    }
};
// The family the kit uses by default ("Roboto" when installed).
const std::string& default_font_family();
// From now on every glyph of `family` is drawn emboldened, in fonts opened after the call: also
// where that family stands in for a character another font lacks. For a pictogram font whose
// hairline outlines fade at small sizes. Returns false when fontconfig refuses the rule.
bool thicken_font_family(const std::string& family);
// From now on a character the kit's family lacks is taken from `family` first, in fonts opened
// after the call (e.g. a colour emoji face for the symbols inside running text). Returns false
// when fontconfig refuses the rule.
bool prefer_fallback_family(const std::string& family);

// ---------------------------------------------------------------------------------------------
// Symbols drawn as icons

// Size of a symbol's icon in kit units.
inline constexpr double kSymbolIconSize = 16;
// The symbols (UTF-8, e.g. "\xF0\x9F\x93\x81") that buttons and labels draw as the named symbolic
// icon of the desktop's icon theme (e.g. "folder-symbolic") when one stands alone, at the start
// before a space or at the end after a space of their text; the icon takes the text colour of
// its place. A U+FE0F after a symbol belongs to it. The widgets' text stays as given; a symbol
// whose icon the theme lacks stays a glyph. For widgets laid out after the call.
void set_symbol_icons(std::vector<std::pair<std::string, std::string>> symbol_to_icon);
// The icon theme's folders, searched in order for "<N>x<N>/<context>/<icon>.symbolic.png"
// (default: "icons/Adwaita" under XDG_DATA_HOME, then under each of XDG_DATA_DIRS).
void set_icon_theme_dirs(std::vector<std::string> dirs);

enum class State { Normal, Disabled, Readonly };

// ---------------------------------------------------------------------------------------------
// Images

// Pixels handed to an Image: 8-bit RGBA, rows top-down, stride = 4 * width.
struct Pixels {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
};

// One picture for the light and one for the dark appearance, shown at a display size in kit
// units (scaled with the kit; a smooth resize).
class Image {
  public:
    // Loads PNG files; throws std::runtime_error when one cannot be read.
    static std::shared_ptr<Image> from_files(const std::string& light_png,
                                             const std::string& dark_png, double width_units,
                                             double height_units);
    static std::shared_ptr<Image> from_file(const std::string& png, double width_units,
                                            double height_units) {
        return from_files(png, png, width_units, height_units);
    }
    static std::shared_ptr<Image> from_pixels(Pixels light, Pixels dark, double width_units,
                                              double height_units);
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    double width() const { return width_; }
    double height() const { return height_; }
    // The Tk photo image for an appearance at the display size (made on first use).
    const std::string& photo(Appearance a);
    const std::string& photo() { return photo(appearance()); }

  private:
    Image() = default;
    Pixels light_, dark_;
    double width_ = 0, height_ = 0;
    std::string photos_[2];
};

// ---------------------------------------------------------------------------------------------
// Geometry managers (paddings in kit units)

struct Pad {
    Pad() = default;
    Pad(double both) : before(both), after(both) {}
    Pad(double before_, double after_) : before(before_), after(after_) {}
    double before = 0, after = 0;
};

struct PackOptions {
    std::string side = "top";   // top, bottom, left, right
    std::string fill = "none";  // none, x, y, both
    bool expand = false;
    Pad padx{}, pady{};
    std::string anchor{};  // empty: Tk's default (center)
    Pad ipadx{}, ipady{};
};

struct GridOptions {
    int row = 0, column = 0;
    int rowspan = 1, columnspan = 1;
    std::string sticky{};  // e.g. "nsew", "ew"
    Pad padx{}, pady{};
};

struct PlaceOptions {
    std::optional<double> x{}, y{};           // kit units
    std::optional<double> relx{}, rely{};     // 0..1 of the parent
    std::optional<double> width{}, height{};  // kit units
    std::optional<double> relwidth{}, relheight{};
    std::string anchor{};  // e.g. "center", "nw"
};

// What a bound event carries (Tk's %-fields).
struct Event {
    std::string widget{};        // %W, the Tk path the event happened on
    int x = 0, y = 0;            // %x %y in that widget
    int x_root = 0, y_root = 0;  // %X %Y on the screen
    int width = 0, height = 0;   // %w %h (Configure)
    int delta = 0;               // %D (MouseWheel)
    int button = 0;              // %b
    std::string keysym{};        // %K
    std::string char_{};         // %A
};
using EventHandler = std::function<void(const Event&)>;

// ---------------------------------------------------------------------------------------------
// Widgets

class Window;
namespace detail {
class Painter;
}

class Widget {
  public:
    virtual ~Widget();
    Widget(const Widget&) = delete;
    Widget& operator=(const Widget&) = delete;

    // The outer Tk widget: geometry managers and raw Tk calls (`winfo`, `bind`) use it.
    const std::string& path() const { return path_; }
    // The inner canvas the widget draws on and where its mouse events arrive; "" for windows.
    const std::string& canvas() const { return canvas_; }
    Widget* parent() const { return parent_; }
    // The toplevel (or main window) the widget lives in.
    Window* window();
    // False once the Tk widget is gone.
    bool exists() const { return alive_; }

    void pack(const PackOptions& options = {});
    void grid(const GridOptions& options);
    void place(const PlaceOptions& options);
    void pack_forget();
    void grid_forget();
    void place_forget();
    // Containers: weights of the grid of this widget's children.
    void grid_columnconfigure(int column, int weight);
    void grid_rowconfigure(int row, int weight);

    // Binds a handler on the widget's drawing parts (its canvas and inner text or image parts;
    // the window itself for windows). Adds to earlier handlers; the kit's own hover and click
    // handling stays in force.
    void bind(const std::string& sequence, EventHandler handler);
    // Removes the handlers bound with bind() for the sequence.
    void unbind(const std::string& sequence);
    // Mouse cursor over the widget, e.g. "hand2", "fleur"; "" for the default.
    void set_cursor(const std::string& cursor);
    void focus();

    // Destroys the Tk widget (and its children); the object stays valid and inert.
    virtual void destroy();
    // Destroys every Tk child created inside this container.
    void destroy_children();

    // Read back from the window system, in physical pixels.
    int winfo_width() const;
    int winfo_height() const;
    int winfo_reqwidth() const;
    int winfo_reqheight() const;
    int winfo_rootx() const;
    int winfo_rooty() const;
    bool winfo_ismapped() const;
    // True while the pointer is over any part of the widget on the screen (not over a toplevel
    // made as its child, nor over a window that covers it).
    bool pointer_inside() const;

    // The colour that fills the widget in the current appearance ("transparent" resolved), so
    // children with a transparent background can match it.
    virtual std::string background() const;

    // Repaints for the current appearance (the appearance switch calls it on every widget).
    virtual void redraw() = 0;

  protected:
    // Makes the outer frame `path` under `parent` (nullptr: under "."), and a drawing canvas
    // when `with_canvas`.
    Widget(Widget* parent, const std::string& kind, bool with_canvas);
    // For windows: adopts an existing toplevel path.
    Widget(Widget* parent, const std::string& path, int adopt_tag);

    Tk& tk() const { return Tk::current(); }
    std::string call(const Args& words) const { return Tk::current().call(words); }
    // Binds an internal handler on the kit's own bindtag (never replaced by user bindings).
    void bind_internal(const std::string& sequence, EventHandler handler);
    // Adds a Tk widget of this widget's own (text label etc.) to its drawing parts.
    void add_part(const std::string& tk_path);
    const std::vector<std::string>& parts() const { return parts_; }
    // The background behind this widget: the parent's background, or the window colour.
    std::string parent_background() const;
    // Calls `repaint` whenever the canvas changes size.
    void repaint_on_resize(std::function<void()> repaint);
    // Keeps `hovered` true from the pointer's entry until it has left every part of the widget,
    // calling `repaint` on each change. A grab or a window opened over the widget can swallow
    // the leave, so while hovered the pointer is also looked at now and then.
    void track_hover(bool& hovered, std::function<void()> repaint);
    void set_outer_size(int width_px, int height_px);
    // Registers a Tcl command owned by this widget (deleted with it).
    std::string own_command(CommandFn fn);
    virtual void on_destroyed() {}
    // Shows a painted face as the canvas background (the photo is the widget's own).
    void show_face(const detail::Painter& painter);
    // The size to paint at: the canvas's real size once mapped, else the requested size.
    std::pair<int, int> face_size() const;

    std::string path_{}, canvas_{};
    std::string face_photo_{};

  private:
    void track_destroy();
    void watch_hover(bool& hovered, std::function<void()> repaint);
    Widget* parent_ = nullptr;
    std::vector<Widget*> children_;
    std::vector<std::string> parts_;
    std::vector<std::string> commands_;
    std::string tag_{};  // the kit's own bindtag
    std::vector<std::pair<std::string, std::string>> user_bindings_;
    bool alive_ = true;
    bool owns_path_ = true;
    TimerId hover_watch_ = 0;
};

// ------------------------------ windows

struct WindowOptions {
    std::optional<Color> fg_color{};  // background; default #EBEBEB / #242424
};

// Common to the main window and top-level windows.
class Window : public Widget {
  public:
    void title(const std::string& text);
    std::string title() const;
    // "WxH", "WxH+X+Y" or "+X+Y": W and H in kit units (scaled), X and Y in physical pixels.
    void geometry(const std::string& spec);
    // The raw Tk geometry ("WxH+X+Y" in physical pixels).
    std::string geometry() const;
    void resizable(bool width, bool height);
    void minsize(double width_units, double height_units);
    void attributes_topmost(bool on);
    void attributes_alpha(double alpha);
    void overrideredirect(bool on);
    void transient(Window& master);
    void grab_set();
    void grab_release();
    void withdraw();
    void deiconify();
    void iconify();
    void lift();
    // `wm iconbitmap`: throws TclError when Tk cannot use the file (X11 takes no .ico).
    void iconbitmap(const std::string& file);
    // `wm iconphoto` from a PNG file; `default_too` makes it the default of later toplevels.
    // Throws TclError when the file cannot be read.
    void iconphoto(const std::string& png_file, bool default_too = false);
    // Handler of a window-manager protocol, e.g. "WM_DELETE_WINDOW".
    void protocol(const std::string& name, std::function<void()> handler);
    int winfo_screenwidth() const;
    int winfo_screenheight() const;
    // True when Tk's record of where the window is on the screen is what the X server shows, or
    // the window is not on the screen. A window manager reports a window's place after it has
    // put it there (after the map a deiconify waits for); until then Tk centres a box owned by
    // the window on the place it last heard of.
    bool place_known() const;
    void configure(const WindowOptions& options);
    // Lets the window-manager and geometry round trips happen (`update idletasks`).
    void update_idletasks() { tk().update_idletasks(); }

    std::string background() const override;
    void redraw() override;

  protected:
    Window(Widget* parent, const std::string& path, const WindowOptions& options);
    Color fg_;
};

// The root window "." (there is one). Requires a running Tk.
class MainWindow : public Window {
  public:
    explicit MainWindow(const WindowOptions& options = {});
    ~MainWindow() override;
    // Runs the event loop until this window is destroyed.
    void mainloop() { tk().main_loop(); }
};

// A `toplevel` owned by another window.
class Toplevel : public Window {
  public:
    explicit Toplevel(Window& master, const WindowOptions& options = {});
    explicit Toplevel(Toplevel& master, const WindowOptions& options = {})
        : Toplevel(static_cast<Window&>(master), options) {}
};

// ------------------------------ frame

struct FrameOptions {
    std::optional<double> width{}, height{};  // default 200 x 200 while empty
    std::optional<double> corner_radius{};    // default 6
    std::optional<double> border_width{};     // default 0
    std::optional<Color> fg_color{};          // default frame colour (nested: #CFCFCF / #333333)
    std::optional<Color> border_color{};
};

class Frame : public Widget {
  public:
    Frame(Widget& parent, const FrameOptions& options = {});
    // A frame in a frame (without this, `Frame inner(outer)` would pick the copy constructor).
    Frame(Frame& parent, const FrameOptions& options = {})
        : Frame(static_cast<Widget&>(parent), options) {}
    void configure(const FrameOptions& options);
    // The effective options (every field set).
    FrameOptions options() const;
    std::string background() const override;
    void redraw() override;

  private:
    FrameOptions o_;
};

// ------------------------------ scroll frame

struct ScrollFrameOptions {
    std::optional<Color> fg_color{};  // default transparent
};

// A container that is as tall as its content when there is room, and scrolls its content
// vertically (wheel and a scrollbar, shown only then) when it gets less. Children go into
// content(); the scrollbar's column is always kept, so the content's width never changes.
class ScrollFrame : public Widget {
  public:
    ScrollFrame(Widget& parent, const ScrollFrameOptions& options = {});
    ~ScrollFrame() override;
    Frame& content() { return *content_; }
    // True while the content is taller than the part shown.
    bool scrolling() const { return scrolling_; }
    // The Tk scrollbar (mapped only while scrolling).
    const std::string& scrollbar() const { return bar_; }
    // Moves the content by `units` wheel steps (positive: down).
    void scroll(int units);
    // The fraction of the content's height above the part shown.
    double top_fraction() const;
    std::string background() const override;
    void redraw() override;

  private:
    void fit();
    void on_wheel(const Args& a);
    ScrollFrameOptions o_;
    std::unique_ptr<Frame> content_;
    std::string view_{}, gutter_{}, bar_{}, toplevel_{}, wheel_cmd_{};
    int fitted_w_ = -1, fitted_h_ = -1, fitted_view_h_ = -1;
    bool scrolling_ = false;
};

// ------------------------------ button

struct ButtonOptions {
    std::optional<std::string> text{};
    std::optional<double> width{}, height{};  // default 140 x 28; grows to fit its text
    std::optional<double> corner_radius{};    // default 6
    std::optional<double> border_width{};     // default 0
    std::optional<Color> fg_color{}, hover_color{}, border_color{}, text_color{},
        text_color_disabled{};
    std::optional<Font> font{};
    std::optional<State> state{};
    std::optional<std::function<void()>> command{};
    std::optional<std::shared_ptr<Image>> image{};  // shown left of the text
    std::optional<bool> hover{};                    // hover feedback on (default true)
};

class Button : public Widget {
  public:
    Button(Widget& parent, const ButtonOptions& options = {});
    // Changes only the fields that are set, and repaints when the layout or the look changed.
    void configure(const ButtonOptions& options);
    ButtonOptions options() const;
    std::string text() const { return *o_.text; }
    State state() const { return *o_.state; }
    // Calls the command as a click would (nothing when disabled).
    void invoke();
    void redraw() override;

  private:
    void layout();
    void paint();
    ButtonOptions o_;
    // The text as drawn, and the icon of a symbol split off it ("": none).
    std::string shown_text_{}, symbol_icon_{};
    bool icon_after_ = false;
    bool painted_ = false;
    bool hovered_ = false;
    bool pressed_ = false;
};

// ------------------------------ label

struct LabelOptions {
    std::optional<std::string> text{};
    std::optional<std::shared_ptr<Image>> image{};  // nullptr: none
    std::optional<double> width{}, height{};        // minimum size; default 0 x 28
    std::optional<double> corner_radius{};          // default 0
    std::optional<Color> fg_color{};                // default transparent
    std::optional<Color> text_color{};
    std::optional<Font> font{};
    std::optional<std::string> anchor{};    // placement of the content, default "center"
    std::optional<std::string> justify{};   // left, center, right
    std::optional<double> wraplength{};     // kit units, 0: no wrapping
    std::optional<std::string> compound{};  // image beside text: left, top, center...
};

class Label : public Widget {
  public:
    Label(Widget& parent, const LabelOptions& options = {});
    void configure(const LabelOptions& options);
    LabelOptions options() const;
    std::string text() const { return *o_.text; }
    // The inner Tk label holding the text and image.
    const std::string& text_part() const { return text_path_; }
    void redraw() override;
    std::string background() const override;

  private:
    void layout();
    // The Tk label's -image: the given picture, else the icon of a symbol split off the text.
    std::string picture() const;
    std::string text_color() const;
    LabelOptions o_;
    std::string text_path_{};
    std::string symbol_icon_{};
};

// ------------------------------ entry

struct EntryOptions {
    std::optional<double> width{}, height{};  // default 140 x 28
    std::optional<double> corner_radius{};    // default 6
    std::optional<double> border_width{};     // default 2
    std::optional<Color> fg_color{}, border_color{}, text_color{}, placeholder_text_color{};
    std::optional<std::string> placeholder_text{};
    std::optional<Font> font{};
    std::optional<State> state{};  // Readonly: shown, selectable, not editable
    std::optional<std::string> justify{};
};

class Entry : public Widget {
  public:
    Entry(Widget& parent, const EntryOptions& options = {});
    void configure(const EntryOptions& options);
    EntryOptions options() const;
    // The text; "" while the placeholder shows.
    std::string get() const;
    // Inserts at a character index (`insert(0, "x")`; -1 = end). Works in every state.
    void insert(int index, const std::string& text);
    // Deletes characters [first, last); last -1 = to the end. Works in every state.
    void erase(int first, int last = -1);
    // Replaces the whole text.
    void set(const std::string& text);
    // The inner Tk entry.
    const std::string& entry_part() const { return entry_path_; }
    void redraw() override;

  private:
    void show_placeholder_if_empty();
    void hide_placeholder();
    void apply_state();
    void layout();
    EntryOptions o_;
    std::string entry_path_{};
    bool placeholder_shown_ = false;
    bool focused_ = false;
};

// ------------------------------ combo box

struct ComboBoxOptions {
    std::optional<std::vector<std::string>> values{};
    std::optional<double> width{}, height{};  // default 140 x 28
    std::optional<double> corner_radius{};    // default 6
    std::optional<double> border_width{};     // default 2
    std::optional<Color> fg_color{}, border_color{}, button_color{}, button_hover_color{};
    std::optional<Color> text_color{}, text_color_disabled{};
    std::optional<Color> dropdown_fg_color{}, dropdown_hover_color{}, dropdown_text_color{};
    std::optional<Font> font{}, dropdown_font{};
    // Normal: the text can also be typed; Readonly: chosen from the list only; Disabled: neither.
    std::optional<State> state{};
    // Called with the chosen text when the user picks an entry from the list.
    std::optional<std::function<void(const std::string&)>> command{};
};

class ComboBox : public Widget {
  public:
    ComboBox(Widget& parent, const ComboBoxOptions& options = {});
    ~ComboBox() override;
    void configure(const ComboBoxOptions& options);
    ComboBoxOptions options() const;
    // Shows a value; never calls the command.
    void set(const std::string& value);
    std::string get() const;
    // Opens and closes the drop-down list (what a click on the box does).
    void open_dropdown();
    void close_dropdown();
    bool dropdown_open() const { return !dropdown_.empty(); }
    // The drop-down's toplevel path while it is open, else "".
    const std::string& dropdown_path() const { return dropdown_; }
    // Picks an entry as a click in the list does: shows it and calls the command. By value: the
    // command may give the box new values, and the one it was called with must stay.
    void choose(std::string value);
    // The inner Tk entry showing the value.
    const std::string& entry_part() const { return entry_path_; }
    void redraw() override;

  private:
    void layout();
    void paint();
    void apply_state();
    void on_destroyed() override;
    void paint_dropdown();
    std::string list_command(CommandFn fn);
    ComboBoxOptions o_;
    std::vector<std::string> dropdown_commands_{};
    void watch_dropdown();
    // The open list takes the X keyboard, and gives it back when it closes.
    void take_keyboard();
    void give_keyboard_back(const std::string& list);
    TimerId dropdown_watch_ = 0;
    std::pair<int, int> dropdown_anchor_{};
    std::string entry_path_{};
    std::string dropdown_{};
    std::string dropdown_canvas_{};
    std::string previous_grab_{};
    // The X keyboard focus before the open list took it, given back when it closes.
    bool keyboard_taken_ = false;
    unsigned long previous_focus_ = 0;
    int previous_revert_ = 0;
    int dropdown_hover_ = -1;
    int dropdown_row_ = 0;
    bool hovered_ = false;
};

// ------------------------------ segmented button

struct SegmentedButtonOptions {
    std::optional<std::vector<std::string>> values{};
    std::optional<double> width{}, height{};  // default: sum of the segments' text widths x 28
    std::optional<double> corner_radius{};    // default 6
    std::optional<double> border_width{};     // default 3 (the base colour between segments)
    std::optional<Color> fg_color{};          // base, default #979DA2 / #4A4A4A
    std::optional<Color> selected_color{}, selected_hover_color{}, unselected_color{};
    std::optional<Color> unselected_hover_color{}, text_color{}, text_color_disabled{};
    std::optional<Font> font{};
    std::optional<State> state{};
    // Called with the segment's text when the user clicks a segment.
    std::optional<std::function<void(const std::string&)>> command{};
};

class SegmentedButton : public Widget {
  public:
    SegmentedButton(Widget& parent, const SegmentedButtonOptions& options = {});
    void configure(const SegmentedButtonOptions& options);
    SegmentedButtonOptions options() const;
    // Selects a value without calling the command ("" selects none).
    void set(const std::string& value);
    std::string get() const { return selected_; }
    // Clicks a segment: selects it and calls the command. By value, as ComboBox::choose.
    void choose(std::string value);
    void redraw() override;

  private:
    void layout();
    void paint();
    int segment_at(int x) const;
    SegmentedButtonOptions o_;
    std::string selected_{};
    int hovered_ = -1;
    int pressed_ = -1;
    std::vector<int> edges_{};  // x of each segment's left edge, then the right end
};

// ------------------------------ slider

struct SliderOptions {
    std::optional<double> from{}, to{};       // default 0 .. 1
    std::optional<int> number_of_steps{};     // 0: continuous
    std::optional<double> width{}, height{};  // default 200 x 16
    std::optional<Color> fg_color{}, progress_color{}, button_color{}, button_hover_color{};
    std::optional<State> state{};
    // Called with the new value on every movement by the user.
    std::optional<std::function<void(double)>> command{};
};

class Slider : public Widget {
  public:
    Slider(Widget& parent, const SliderOptions& options = {});
    void configure(const SliderOptions& options);
    SliderOptions options() const;
    // Sets the value (clamped and snapped to the steps) without calling the command.
    void set(double value);
    double get() const { return value_; }
    void redraw() override;

  private:
    void layout();
    void paint();
    void drag_to(int x);
    double snap(double value) const;
    SliderOptions o_;
    double value_ = 0.5;
    bool hovered_ = false;
};

// ------------------------------ progress bar

struct ProgressBarOptions {
    std::optional<double> width{}, height{};  // default 200 x 8
    std::optional<double> corner_radius{};    // default: half the height
    std::optional<Color> fg_color{}, progress_color{};
    std::optional<std::string> mode{};  // "determinate" (default) or "indeterminate"
};

class ProgressBar : public Widget {
  public:
    ProgressBar(Widget& parent, const ProgressBarOptions& options = {});
    ~ProgressBar() override;
    void configure(const ProgressBarOptions& options);
    ProgressBarOptions options() const;
    // Determinate: the filled part, 0..1 (clamped).
    void set(double fraction);
    double get() const { return value_; }
    // Indeterminate: starts and stops the moving bar.
    void start();
    void stop();
    bool running() const { return timer_ != 0; }
    void redraw() override;

  private:
    void layout();
    void paint();
    void tick();
    void on_destroyed() override;
    ProgressBarOptions o_;
    double value_ = 0.5;
    double phase_ = 0;
    TimerId timer_ = 0;
};

}  // namespace kit
