#pragma once
// The controls the forms' layouts use: a button whose Click goes through the application's
// dispatch, and the image control shown on screen.
#include <QPushButton>
#include <QWidget>

#include "platform/Picture.h"

namespace platform {

class Button : public QPushButton {
    Q_OBJECT
public:
    explicit Button(QWidget* parent = nullptr);

signals:
    // Emitted for each click, inside Application::Dispatch; the layout binds it to a handler.
    void Click(QObject* sender);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// Shows its picture unscaled at its top-left corner, painted straight from the bitmap's memory;
// its parent clips it. Its widget size follows the control's size.
class ImageView : public QWidget, public ImageControl {
    Q_OBJECT
public:
    explicit ImageView(QWidget* parent = nullptr);

    void RepaintNow() override;
    // Clipped by the parent's area, such as the drawing window's 500 x 500 panel.
    int32_t ShownWidth() const override;
    int32_t ShownHeight() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void RepaintLater() override;
    void SizeChanged() override;

private:
    QRect ShownArea() const;
};

}  // namespace platform
