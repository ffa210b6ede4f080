#pragma once
// The application object: owns the forms, knows the main form (the first whose creation
// completes), runs the message loop, and shows errors that leave a handler in the standard error
// box so that no exception ever crosses Qt's event loop.
#include <QApplication>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <vector>

namespace platform {

class Form;

class Application : public QApplication {
public:
    // The program reads no command line: the toolkit is given the program's name alone, so that
    // its own options (-platform, -qwindowgeometry, -style, -reverse, ...) have no effect either.
    // The layouts are in screen pixels, so the toolkit's scaling for the screen is switched off
    // whatever the environment asks for.
    explicit Application(const char* programName);
    ~Application() override;

    static Application* Instance();

    // Creates a form, runs its creation handler under Dispatch, shows it when its layout says
    // Visible, and makes it the main form when it is the first to complete.
    template <class F>
    void CreateForm(F*& variable)
    {
        F* form = new F();
        variable = form;
        Created(form);
    }

    Form* MainForm() const { return mainForm_; }

    // Runs a handler; an exception that leaves it is shown in the error box and goes no further.
    static void Dispatch(const std::function<void()>& handler);

    // Shows the standard error box for an exception's message.
    static void ShowException(const std::exception& e);
    // The message as the error box shows it: a full stop is added when the last character sorts
    // after ".".
    static QString ErrorBoxText(const QString& message);

    // Tests replace the modal error box with a recorder.
    using ErrorBox = std::function<void(const QString& title, const QString& text)>;
    static void SetErrorBoxForTesting(ErrorBox box);

    // Runs work on a helper thread and returns when it has ended. Meanwhile the windows are
    // painted, also when uncovered, the busy cursor shows, and no user input is handled: input
    // made meanwhile waits until the message loop takes it. An exception from work is rethrown.
    static void RunWhilePainting(const std::function<void()>& work);

    // Runs the message loop until Terminate.
    int Run();
    void Terminate();
    // Ends the program: the forms are destroyed in reverse order of creation and the process
    // exits with code 0. Does not return.
    [[noreturn]] void Halt();

    bool notify(QObject* receiver, QEvent* event) override;

private:
    void Created(Form* form);
    void DestroyForms();

    Form* mainForm_ = nullptr;
    std::vector<QPointer<Form>> forms_;
};

}  // namespace platform
