#pragma once
// The controls of the forms' layouts under Qt: a button whose Click goes through the
// application's dispatch, a static text, and the image control shown on screen.
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "core/ImageControl.h"
#include "forms/Form.h"

namespace forms::qt {

// Return and the keypad's Enter (and Escape in the error box) act when they are let go, as Space
// does, and only after a press of that key that the same widget took. A tool that sends keys to a window (xdotool key
// --window) sends the press by the X server's test extension while the window has the keyboard, and the release
// straight to the window when it no longer has it: had the press closed the window or moved the
// keyboard away, the release would never reach the X server, which would then hold the key down
// and swallow its next press.
class ReturnKey {
public:
    // Return or Enter.
    static bool Is(const QKeyEvent* event);
    void Press(const QKeyEvent* event);
    // Whether this release ends a press taken here.
    bool Release(const QKeyEvent* event);
    void Forget() { pressed_ = 0; }

private:
    int pressed_ = 0;  // the key
};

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
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    ReturnKey returnKey_;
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
