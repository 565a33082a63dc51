#pragma once
// The tool panel of a drawing session: tools, colours, line width, lifetime, undo, clear and
// close, in a small undecorated window that the user drags by its background. The choices live
// in the manager, so a panel built anew starts from the last ones.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "annotations/panel_tooltip.h"
#include "kit/widgets.h"
#include "platform/x11_capture.h"

namespace annotator {

class AnnotationManager;

class AnnotationToolbar {
  public:
    // Builds and places the panel's window, withdrawn; show() makes it visible.
    AnnotationToolbar(AnnotationManager& manager, const platform::Rect& vmon);
    ~AnnotationToolbar();
    AnnotationToolbar(const AnnotationToolbar&) = delete;
    AnnotationToolbar& operator=(const AnnotationToolbar&) = delete;

    // Shown and raised to the top.
    void show();
    void hide();
    // Destroys the window once; win becomes null.
    void destroy();

    void select_tool(const std::string& tool);
    void select_color(const std::string& color);
    // The colour dialog; cancelling it changes nothing.
    void _choose_color();
    // The colour chooser `dialog` has just been mapped: it goes wholly onto the monitor that
    // shows the panel, and the panel goes just below it.
    void _place_chooser(const std::string& dialog);
    void _on_width(double value);
    void _on_lifetime(const std::string& value);
    // Position of the manager's lifetime in the lifetime list (the manual entry when absent).
    int _lifetime_index() const;
    // Makes a widget (and its inner canvas) a handle that drags the panel.
    void _bind_drag(kit::Widget& widget);
    void _start_drag(const kit::Event& event);
    void _on_drag(const kit::Event& event);
    void _refresh_tool_buttons();
    void _refresh_color_buttons();

    AnnotationManager& manager;
    // In the order of the buttons: PALETTE colours, then the six tools.
    std::vector<std::pair<std::string, kit::Button*>> color_buttons;
    std::vector<std::pair<std::string, kit::Button*>> tool_buttons;
    std::unique_ptr<kit::Toplevel> win;
    kit::Button* btn_close = nullptr;
    kit::Button* btn_chooser = nullptr;
    kit::Label* lbl_width_text = nullptr;
    kit::Label* lbl_width = nullptr;
    kit::Slider* slider = nullptr;
    kit::Button* btn_undo = nullptr;
    kit::Button* btn_clear = nullptr;
    std::vector<std::string> lifetime_values;
    kit::ComboBox* combo_lifetime = nullptr;
    std::optional<std::pair<int, int>> _drag_offset;
    // Tk paths of the handles.
    std::set<std::string> _drag_targets;

  private:
    template <class W, class... A>
    W& make(A&&... args);
    void add_tip(kit::Widget& widget, const std::string& text);
    // A 34-wide button that shows only a sign inside a coloured outline.
    kit::Button& outlined_button(kit::Widget& row, const std::string& sign, double height,
                                 const std::string& border, std::function<void()> command);

    // Every widget of the panel, children after their parents; the tips go first.
    std::vector<std::unique_ptr<kit::Widget>> widgets_;
    std::vector<std::unique_ptr<ToolTip>> tips_;
    // Cleared by the destructor, so a colour dialog that outlives the panel returns into nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace annotator
