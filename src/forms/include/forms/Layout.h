#pragma once
// A form's stored layout: the window and its controls as plain data, which each window layer
// turns into its own windows when the form is created. A caption, a position or a size is
// changed in the form's layout file alone, and both layers follow.
#include <cstdint>
#include <span>

namespace forms {

enum class ControlKind { Button, StaticText, Panel, Image };

// A rectangle in pixels: of a form, its frame's top-left corner on the screen and its outer size,
// frame included; of a control, its place within its parent's client area.
struct Bounds {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// The widths of a window's frame around its client area: borders and title bar.
struct Margins {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// The frame the layouts were drawn under: Windows' classic frame at 96 dots per inch, a border of
// 4 pixels and a title bar of 19 above the client area. Where the window system draws a frame of
// its own choosing around the client area (an X11 window manager, a Wayland compositor), a form's
// client area is its outer size less this frame, so that its controls have the room they were
// placed in whatever the frame; where the program draws the system's frame (Windows), the outer
// size is kept and the client area is what that frame leaves.
inline constexpr Margins kLayoutFrame{4, 23, 4, 4};

// The client area a form's layout gives under its own frame.
constexpr Bounds ClientUnderLayoutFrame(const Bounds& outer)
{
    return {outer.left, outer.top, outer.width - kLayoutFrame.left - kLayoutFrame.right,
            outer.height - kLayoutFrame.top - kLayoutFrame.bottom};
}

struct ControlLayout {
    ControlKind kind;
    const char* name;
    const char* parent;  // the name of the panel that holds it; nullptr: the form itself
    Bounds bounds;
    const char* caption = "";
    int fontHeight = 0;             // pixels; 0: the form's font
    const char* onClick = nullptr;  // the name of the form's handler for a button's click
};

struct FormLayout {
    const char* name;
    Bounds bounds;
    const char* caption;
    bool visible = true;  // shown as soon as its creation has completed
    int32_t color = -1;   // the client area's colour, 0xRRGGBB; -1: the system's colour for forms
    const char* fontName = "MS Sans Serif";
    int fontHeight = 10;                      // pixels
    const char* onCreate = nullptr;           // the name of the form's creation handler
    std::span<const ControlLayout> controls;  // in tab order
};

}  // namespace forms
