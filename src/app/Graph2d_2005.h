#pragma once
// The drawing window: a form with a 500 x 500 panel holding the image control Image1, and the
// drawing surface laid over Image1's picture.
#include "core/DrawingSurface.h"
#include "forms/Form.h"

// The drawing window's stored layout (Graph2d_2005Layout.cpp).
extern const forms::FormLayout kDraw2DLayout;

class TDraw2D : public forms::Form, public DrawingSurface {
public:
    TDraw2D();

    forms::Control* Panel1;
};

// What a screen reader says the image shows before a picture is loaded into it.
inline constexpr char kNoPicture[] = "No picture: Draw loads it";

// The one drawing window; created by the control panel's set-up.
extern TDraw2D* Draw2D;
