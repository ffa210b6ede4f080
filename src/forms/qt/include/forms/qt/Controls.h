#pragma once
// The controls of the forms' layouts under Qt: a button whose Click goes through the
// application's dispatch, a static text, and the image control shown on screen.
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "core/ImageControl.h"
#include "forms/Form.h"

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
    explicit StaticText(QWidget* parent = nullptr) : QLabel(parent) { }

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
    // Through the accessible name and description, which Qt's accessibility bridge announces.
    void Describe(const std::string& name, const std::string& description) override;
    // Clipped by the parent's area, such as the drawing window's 500 x 500 panel.
    int32_t ShownWidth() const override;
    int32_t ShownHeight() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void RepaintLater() override;
    void SizeChanged() override;

private:
    Bounds ShownArea() const;

    // Screen readers speak a property's change only for the object that has the keyboard (the
    // "Draw" button, not the picture), and Qt 6.4 sends a changed description without its text;
    // a notification that shows is spoken at once. It has no size: nothing of it is painted.
    QWidget* announcement_;
};

}  // namespace forms::qt
