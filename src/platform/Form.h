#pragma once
// A top-level window created from a stored layout. Closing the main form ends the message loop;
// closing any other form only hides it. Minimizing the main form minimizes every form.
#include <QWidget>

namespace platform {

class Form : public QWidget {
    Q_OBJECT
public:
    explicit Form(QWidget* parent = nullptr);

    // The layout's Visible setting: such a form is shown as soon as it has been created.
    bool DesignedVisible() const { return designedVisible_; }
    void SetDesignedVisible(bool visible) { designedVisible_ = visible; }

    // Shows the form and puts it on the screen before returning, even before the loop runs.
    void ShowNow();

    // The client area; the frame follows it and the top-left corner stays where it is.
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
    bool designedVisible_ = true;
};

}  // namespace platform
