// The help window: five short sections, the version, and the donation row with its QR image.
#include <tk.h>

#include <algorithm>
#include <thread>

#include "app/app_window.h"
#include "platform/process.h"
#include "platform/x11_util.h"
#include "settings/config.h"
#include "settings/lang.h"

using lang::tr;

namespace {

// Kit units of the help window's width; its height follows the content.
constexpr int kHelpWidth = 480;
// Pixels: room for the frame's own margins below the content, the window's least height, and
// the part of the screen left free for panels.
constexpr int kHeightExtra = 35;
constexpr int kMinHeight = 420;
constexpr int kScreenMargin = 80;
constexpr double kQrSize = 100;
// Kit units on the right kept for the sections' scrollbar, taken from the right margin.
constexpr double kScrollGutter = 16;

const kit::Color kHintColor{"#7f8c8d"};
const kit::Color kDividerColor{"#d4d4d4", "#3e3e3e"};
const kit::Color kLinkColor{"#1a73e8", "#4da3ff"};

void add_divider(castwick::OwnedWindow& help, kit::Widget& parent, double pad) {
    help.add<kit::Frame>(parent, kit::FrameOptions{.height = 2, .fg_color = kDividerColor})
        .pack({.fill = "x", .pady = pad});
}

}  // namespace

void ZideVizuveviApp::show_help_window() {
    // A window closed by the window manager leaves inert objects behind: free them now.
    _help_win.reset();
    auto help = std::make_unique<castwick::OwnedWindow>();
    // Modal while it is open: it holds the input grab.
    auto modal = std::make_shared<ModalScope>(*this);
    help->modal = modal;
    help->win = std::make_unique<kit::Toplevel>(*this);
    kit::Toplevel& win = *help->win;
    win.title(tr("help_title"));
    win.geometry(std::to_string(kHelpWidth) + "x620");
    win.resizable(false, false);
    win.transient(*this);
    try {
        win.iconbitmap(config::resource_path("icon.ico"));
    } catch (const std::exception&) {
        // X11 Tk takes no .ico; the window keeps the application's icon.
    }
    // Both ways of closing free the window; from inside its own button, only after the click.
    auto close = [this] {
        if (!_help_win) return;
        _help_win->modal.reset();
        kit::Tk::current().defer_delete(std::move(_help_win));
    };
    win.protocol("WM_DELETE_WINDOW", close);

    // The sections scroll when the screen is too low for them; the donation row and the close
    // button below them always keep their room.
    auto& content = help->add<kit::Frame>(win, kit::FrameOptions{.fg_color = "transparent"});
    content.pack({.fill = "both", .expand = true, .padx = {20, 20 - kScrollGutter}, .pady = 12});
    auto& footer = help->add<kit::Frame>(content, kit::FrameOptions{.fg_color = "transparent"});
    footer.pack({.side = "bottom", .fill = "x", .padx = {0, kScrollGutter}});
    auto& sections = help->add<kit::ScrollFrame>(content);
    sections.pack({.side = "top", .fill = "both", .expand = true});
    kit::Frame& text = sections.content();
    help->add<kit::Label>(
            text, kit::LabelOptions{.text = tr("help_intro", {{"version", config::VERSION}}),
                                    .font = kit::Font(16, true)})
        .pack({.pady = {0, 4}, .anchor = "w"});
    _help_win = std::move(help);
    castwick::OwnedWindow& h = *_help_win;

    for (auto [header, body] : {std::pair{"help_h_logic", "help_b_logic"},
                                {"help_h_keys", "help_b_keys"},
                                {"help_h_annot", "help_b_annot"},
                                {"help_h_explorer", "help_b_explorer"},
                                {"help_h_status", "help_b_status"}})
        _help_section(text, header, body);

    add_divider(h, footer, 8);

    auto& donate = h.add<kit::Frame>(footer, kit::FrameOptions{.fg_color = "transparent"});
    donate.pack({.fill = "x", .pady = {0, 8}});
    auto& qr_holder =
        h.add<kit::Frame>(donate, kit::FrameOptions{.corner_radius = 6, .fg_color = "white"});
    qr_holder.pack({.side = "left", .padx = {0, 14}});
    try {
        h.image =
            kit::Image::from_file(config::resource_path("orvatek-donate.png"), kQrSize, kQrSize);
        h.add<kit::Label>(qr_holder, kit::LabelOptions{.text = "", .image = h.image})
            .pack({.padx = 5, .pady = 5});
    } catch (const std::exception&) {
        h.image.reset();
        h.add<kit::Label>(qr_holder,
                          kit::LabelOptions{.text = "QR", .width = kQrSize, .height = kQrSize})
            .pack({.padx = 5, .pady = 5});
    }

    auto& column = h.add<kit::Frame>(donate, kit::FrameOptions{.fg_color = "transparent"});
    column.pack({.side = "left", .fill = "both", .expand = true});
    auto& link = h.add<kit::Label>(column, kit::LabelOptions{.text = "🔗 " + tr("donate_title"),
                                                             .text_color = kLinkColor,
                                                             .font = kit::Font(13, true),
                                                             .anchor = "w"});
    link.set_cursor("hand2");
    link.bind("<Button-1>", [this](const kit::Event& event) { _open_donate_link(&event); });
    link.pack({.fill = "x", .pady = {8, 4}});
    h.add<kit::Label>(column, kit::LabelOptions{.text = tr("donate_hint"),
                                                .text_color = kHintColor,
                                                .font = kit::Font(11),
                                                .anchor = "w",
                                                .justify = "left"})
        .pack({.fill = "x"});
    h.add<kit::Label>(column, kit::LabelOptions{.text = tr("about_text"),
                                                .text_color = kHintColor,
                                                .font = kit::Font(11),
                                                .anchor = "w",
                                                .justify = "left"})
        .pack({.side = "bottom", .fill = "x", .pady = {8, 0}});

    add_divider(h, footer, 6);

    auto& bottom = h.add<kit::Frame>(footer, kit::FrameOptions{.fg_color = "transparent"});
    bottom.pack({.fill = "x"});
    h.add<kit::Button>(bottom,
                       kit::ButtonOptions{.text = tr("btn_ok"), .width = 90, .command = close})
        .pack({.side = "right"});
    // Without a window manager the keyboard is the only other way out.
    win.bind("<Escape>", [close](const kit::Event&) { close(); });

    // The height is the content's, within the screen less room for panels, and never under the
    // least height. It is given in pixels: the content's request is pixels already.
    win.update_idletasks();
    int screen_h = winfo_screenheight();
    int height = std::max(
        kMinHeight, std::min(content.winfo_reqheight() + kHeightExtra, screen_h - kScreenMargin));
    int x = castwick::half_down(winfo_screenwidth() - kHelpWidth);
    int y = std::max(castwick::half_down(screen_h - height), 0);
    tk().call({"wm", "geometry", win.path(),
               std::to_string(kit::scaled(kHelpWidth)) + "x" + std::to_string(height) + "+" +
                   std::to_string(x) + "+" + std::to_string(y)});
    // Escape needs the keyboard, which a new window does not get without a window manager, and
    // which the pointer can hand to the main window then; while this window is modal, the
    // keyboard comes back to it whenever another window of the program would take it.
    std::string top = win.path();
    // `strict`: only when the keyboard is in another window of this program, or in no window at
    // all, not in another program's window (where the user took it). Tk's empty focus cannot tell
    // these apart: Tk drops a focus it took implicitly from the pointer back to PointerRoot on a
    // pointer crossing (the grab makes one), so X is asked whether anyone holds it.
    auto take_keys = [top](bool strict) {
        kit::Tk& t = kit::Tk::current();
        if (t.call({"winfo", "exists", top}) != "1") return;
        std::string now = t.call({"focus"});
        if (now == top || now.rfind(top + ".", 0) == 0) return;
        if (strict && now.empty() &&
            !platform::x11::keyboard_focus_unowned(Tk_Display(Tk_MainWindow(t.interp()))))
            return;
        t.force_focus(top);
    };
    take_keys(false);
    win.bind("<Map>", [top, take_keys](const kit::Event& e) {
        if (e.widget == top) kit::Tk::current().after(0, [take_keys] { take_keys(false); });
    });
    win.bind("<FocusOut>", [top, take_keys](const kit::Event& e) {
        if (e.widget == top) kit::Tk::current().after(0, [take_keys] { take_keys(true); });
    });
    modal->hold_grab(win);
}

void ZideVizuveviApp::_help_section(kit::Widget& parent, const std::string& header_key,
                                    const std::string& body_key, const lang::Values& fmt) {
    castwick::OwnedWindow& h = *_help_win;
    h.add<kit::Label>(
         parent,
         kit::LabelOptions{.text = tr(header_key, fmt), .font = kit::Font(12, true), .anchor = "w"})
        .pack({.fill = "x", .pady = {8, 1}});
    h.add<kit::Label>(parent, kit::LabelOptions{.text = tr(body_key, fmt),
                                                .font = kit::Font(12),
                                                .anchor = "w",
                                                .justify = "left",
                                                .wraplength = 430})
        .pack({.fill = "x", .pady = {0, 2}});
}

void ZideVizuveviApp::_open_donate_link(const kit::Event*) {
    // The address goes to the opener as one argument: nothing in it can act as an option or a
    // command. Without an opener there is no browser to show it in, and nothing to report.
    auto opener = platform::find_program("xdg-open");
    if (!opener) return;
    std::vector<std::string> argv{opener->string(), tr("donate_link")};
    // The opener may wait for the browser it starts; nothing here waits for it.
    std::thread([argv] { platform::run_process(argv); }).detach();
}
