// The drawing window's stored layout: a white form whose 500 x 500 panel holds the image
// control at its top-left corner. Its caption is replaced during start-up.
#include "Graph2d_2005.h"

namespace {
using forms::ControlKind;

constexpr forms::ControlLayout kControls[] = {
    {ControlKind::Panel, "Panel1", nullptr, {0, 0, 500, 500}},
    {ControlKind::Image, "Image1", "Panel1", {0, 0, 500, 500}},
};
}  // namespace

constexpr forms::FormLayout kDraw2DLayout{
    .name = "Draw2D",
    .bounds = {363, 99, 508, 527},
    .caption = "2D - Curves",
    .color = 0xFFFFFF,
    .controls = kControls,
};

// The drawing window binds no handler.
static_assert(forms::BindsEveryHandler(kDraw2DLayout, std::span<const forms::HandlerEntry<TDraw2D>>{}),
              "the drawing window's layout names a handler, and the window has none");
