#pragma once
// The application object: owns the forms, knows the main form (the first whose creation
// completes), runs the message loop, and shows errors that leave a handler in the standard error
// box, so that no exception ever reaches the window system's own code.
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "forms/Form.h"

namespace forms {

// What a window layer provides besides the forms' windows; one per process.
class Layer {
public:
    virtual ~Layer() = default;
    virtual std::unique_ptr<Window> MakeWindow(Form& form) = 0;
    // The application's title: the program's name.
    virtual std::string Title() const = 0;
    // The system's modal error box: an error icon and one OK button.
    virtual void ShowErrorBox(const std::string& title, const std::string& text) = 0;
    // Runs `work`, which throws nothing, on a helper thread and returns when it has ended.
    virtual void RunWhilePainting(const std::function<void()>& work) = 0;
    // Takes input made meanwhile, then runs the message loop until Quit.
    virtual int RunLoop() = 0;
    virtual void Quit() = 0;
};

// Made by the window layer the program is linked with. The program reads no command line: the
// layer is given the program's name alone.
std::unique_ptr<Layer> MakeLayer(const char* programName);

class Application {
public:
    explicit Application(const char* programName);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    static Application* Instance();
    Layer& WindowLayer() { return *layer_; }

    // Creates a form, runs its creation handler under Dispatch, shows it when its layout says
    // Visible, and makes it the main form when it is the first to complete. A form that cannot
    // be made (its window refused, memory exhausted) raises the error to the caller, as a
    // handler's own error would, and the variable stays as it was: inside a creation handler the
    // rest of that handler is skipped and the error shows in the error box.
    template <class F> void CreateForm(F*& variable)
    {
        F* form = new F();
        variable = form;
        Created(form);
    }

    Form* MainForm() const { return mainForm_; }
    const std::vector<Form*>& Forms() const { return forms_; }
    std::string Title() const { return layer_->Title(); }

    // Runs a handler; an exception that leaves it is shown in the error box and goes no further.
    // Then a window that the handler grew is placed again where the system places the windows.
    static void Dispatch(const std::function<void()>& handler);
    // Runs `work` and gives what it returns, or `otherwise` when an exception leaves it, after
    // showing that in the error box: where every error ends, in the handlers' dispatch and in each
    // window layer's last line before the toolkit's own code, which no exception may cross.
    template <class R, class F> static R Contain(F&& work, R otherwise)
    {
        try {
            return work();
        } catch (const std::exception& e) {
            ShowException(e);
        } catch (...) {
            ShowException(std::runtime_error("Unknown error"));
        }
        return otherwise;
    }

    // Shows the standard error box for an exception's message, titled with the application's
    // title.
    static void ShowException(const std::exception& e);
    // The message as the error box shows it: a full stop is added when the last character sorts
    // after ".".
    static std::string ErrorBoxText(const std::string& message);

    // Tests replace the modal error box with a recorder.
    using ErrorBox = std::function<void(const std::string& title, const std::string& text)>;
    static void SetErrorBoxForTesting(ErrorBox box);

    // Runs work on a helper thread and returns when it has ended. Meanwhile the windows are
    // painted, also when uncovered, the busy cursor shows, and no user input is handled: input
    // made meanwhile waits until the message loop takes it. An exception from work is rethrown.
    static void RunWhilePainting(const std::function<void()>& work);

    // Shows the main form if hidden and runs the message loop until Terminate; without a main
    // form there is nothing to run, and it returns at once.
    int Run();
    void Terminate();
    // Ends the program: the forms are destroyed in reverse order of creation and the process
    // exits with code 0. Does not return.
    [[noreturn]] void Halt();

private:
    friend class Form;
    void Created(Form* form);
    void Adopt(Form* form);
    void Forget(Form* form);
    void DestroyForms();

    std::unique_ptr<Layer> layer_;
    Form* mainForm_ = nullptr;
    std::vector<Form*> forms_;
};

}  // namespace forms
