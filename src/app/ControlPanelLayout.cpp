// The control panel's stored layout: its frame's top-left corner and outer size, caption and
// font, and its controls in tab order with the handlers they are bound to by name.
#include "ControlPanel.h"

namespace {
using forms::ControlKind;

constexpr forms::ControlLayout kControls[] = {
    {ControlKind::Button, "Button1", nullptr, {7, 7, 72, 33}, "Draw", 0, "Construction"},
    {ControlKind::Button, "Button2", nullptr, {91, 7, 59, 33}, "Exit", 0, "Finish"},
    // The credit line, in a font of its own 9 pixels high.
    {ControlKind::StaticText, "StaticText9", nullptr, {7, 51, 11, 15}, "\u00a9", 9},
    {ControlKind::StaticText, "StaticText10", nullptr, {20, 51, 74, 15}, "homothety", 9},
};
}  // namespace

constexpr forms::FormLayout kControlPanelLayout{
    .name = "Control_Panel",
    .bounds = {45, 104, 182, 118},
    .caption = "Control Panel",
    .onCreate = "SetDrawCaption",
    .controls = kControls,
};

// Each handler named above is one of the panel's methods.
static_assert(forms::BindsEveryHandler(kControlPanelLayout, kControlPanelHandlers),
              "a handler named in the control panel's layout is not one of its methods");
