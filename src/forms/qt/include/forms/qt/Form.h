#pragma once
// A form's window under Qt: a top-level widget built from the form's stored layout. Closing the
// main form ends the message loop; closing any other form only hides it. Minimizing the main
// form minimizes every form, and restoring it restores them. Positions are the frame's top-left
// corner on the screen.
#include <QAccessibleInterface>
#include <QWidget>
#include <functional>
#include <vector>

#include "forms/Form.h"

namespace forms::qt {

class FormWindow : public QWidget, public Window {
    Q_OBJECT
public:
    explicit FormWindow(Form& form);

    std::string Caption() const override;
    void SetCaption(const std::string& caption) override;
    Bounds Frame() const override;
    void SetClientSize(int width, int height) override;
    void MoveFrame(int left, int top) override;
    bool PlacedBySystem() const override;
    void PlaceAgain() override;
    Bounds AvailableArea() const override;
    Margins FrameMargins() const override;
    bool Visible() const override { return isVisible(); }
    void SetVisible(bool visible) override { setVisible(visible); }
    // Shows the form and puts it on the screen, framed and painted, before returning, even
    // before the loop runs. No user input is handled meanwhile.
    void ShowNow() override;
    // The program's window that should have the keyboard now, while the window system may not
    // yet have said so: the one the user last acted in, or the form shown since.
    static QWidget* KeyboardWindow();
    void Close() override { close(); }
    bool Minimized() const override { return isMinimized(); }
    void Minimize() override { showMinimized(); }
    // Also asked of the window manager as an activation: mutter restores a minimized X window
    // only when it is activated, not when the window asks to be shown.
    void Restore() override
    {
        showNormal();
        activateWindow();
    }

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Build(const FormLayout& layout);
    void AwaitClientPosition();
    void AwaitExposure();
    void AwaitState(const std::function<bool()>& reached, int milliseconds);

    Form& form_;
    struct Named {
        std::string_view name;
        QWidget* widget;
        Control* control;
        core::ImageControl* image;
    };
    std::vector<Named> controls_;
};

// What a screen reader sees of the forms (a factory for QAccessible::installFactory): each window
// as a window, the panel as a panel and the image as an image. Left to Qt, a plain widget is a
// "filler" and a frame's panel a "frame".
QAccessibleInterface* AccessibleOf(const QString& className, QObject* object);

// The widget behind a form, for what only Qt can tell (tests, benchmarks).
QWidget* Widget(Form& form);
QWidget* Widget(Control& control);

}  // namespace forms::qt
