#pragma once
// A top-level window created from a stored layout. Closing the main form ends the message loop;
// closing any other form only hides it. Minimizing the main form minimizes every form, and
// restoring it restores them. Positions are the frame's top-left corner on the screen.
#include <QWidget>

namespace platform {

class Form : public QWidget {
    Q_OBJECT
public:
    explicit Form(QWidget* parent = nullptr);

    // The layout's Visible setting: such a form is shown as soon as it has been created.
    bool DesignedVisible() const { return designedVisible_; }
    void SetDesignedVisible(bool visible) { designedVisible_ = visible; }

    // The smallest client area a form takes. The frame stays wide enough for its title bar, so
    // that the window can still be moved and closed, and a window never collapses to nothing:
    // the window system would take it off the screen.
    static constexpr int kMinimumClientWidth = 136;
    static constexpr int kMinimumClientHeight = 1;

    // Shows the form and puts it on the screen, framed and painted, before returning, even
    // before the loop runs. No user input is handled meanwhile.
    void ShowNow();

    // The client area, at least the minimum above; the frame follows it and its top-left corner
    // stays where it is.
    void SetClientWidth(int width);
    void SetClientHeight(int height);

    bool IsMainForm() const;

signals:
    // The creation handler's signal (OnCreate); the layout binds it to a handler by name.
    void Create(QObject* sender);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void KeepCornerWhileResizing(int width, int height);

    bool designedVisible_ = true;
};

}  // namespace platform
