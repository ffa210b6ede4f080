#include "Graph2d_2005Form.h"

#include "ui_Graph2d_2005.h"

TDraw2D* Draw2D = nullptr;

TDraw2D::TDraw2D(QWidget* parent) : platform::Form(parent), ui_(new Ui::TDraw2D)
{
    ui_->setupUi(this);
    Panel1 = ui_->Panel1;
    Image1View = ui_->Image1;
    Image1 = ui_->Image1;
    // The layout's position is the frame's top-left corner on the screen.
    move(363, 99);
}

TDraw2D::~TDraw2D() { delete ui_; }
