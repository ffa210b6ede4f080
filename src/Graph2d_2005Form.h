#pragma once
// The drawing window: a form with a 500 x 500 panel holding the image control Image1, and the
// drawing surface laid over Image1's picture.
#include "Graph2d_2005.h"
#include <QFrame>

#include "platform/Controls.h"
#include "platform/Form.h"

namespace Ui {
class TDraw2D;
}

class TDraw2D : public platform::Form, public DrawingSurface {
    Q_OBJECT
public:
    explicit TDraw2D(QWidget* parent = nullptr);
    ~TDraw2D() override;

    QFrame* Panel1 = nullptr;
    platform::ImageView* Image1View = nullptr;

private:
    Ui::TDraw2D* ui_;
};

// The one drawing window; created by the control panel's set-up.
extern TDraw2D* Draw2D;
