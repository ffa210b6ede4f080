/*
 * Makes the drawing window and points its drawing surface at the image control.
 */
#include "Graph2d_2005.h"

TDraw2D* Draw2D = nullptr;

TDraw2D::TDraw2D() : forms::Form(kDraw2DLayout), Panel1(NativeWindow().FindControl("Panel1"))
{
    Image1 = NativeWindow().FindImage("Image1");
    Image1->Describe(kNoPicture, "");
}
