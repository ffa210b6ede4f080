#pragma once
// The controls of the forms' layouts under Qt: a button whose Click goes through the
// application's dispatch, a static text, and the image control shown on screen.
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "forms/Form.h"
#include "core/ImageControl.h"

namespace forms::qt {

class Button : public QPushButton, public forms::Button {
    Q_OBJECT
public:
    explicit Button(QWidget* parent = nullptr);

    Bounds Place() const override { return {x(), y(), width(), height()}; }
    std::string Caption() const override { return text().toStdString(); }
    bool Focused() const override { return hasFocus(); }
    void Click() override { click(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class StaticText : public QLabel, public forms::StaticText {
    Q_OBJECT
public:
    explicit StaticText(QWidget* parent = nullptr) : QLabel(parent) {}

    Bounds Place() const override { return {x(), y(), width(), height()}; }
    std::string Caption() const override { return text().toStdString(); }
};

// Shows its picture unscaled at its top-left corner, painted straight from the bitmap's memory;
// its parent clips it. Its widget size follows the control's size.
class ImageView : public QWidget, public core::ImageControl {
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

}  // namespace forms::qt
