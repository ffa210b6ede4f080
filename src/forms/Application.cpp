#include "forms/Application.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>

namespace forms {
namespace {
Application* instance = nullptr;

Application::ErrorBox& ErrorBoxOverride()
{
    static Application::ErrorBox box;
    return box;
}
}  // namespace

Application::Application(const char* programName) : layer_(MakeLayer(programName))
{
    instance = this;
}

Application::~Application()
{
    // The order matters: a form's destructor finds the application through Instance to leave the
    // list, and its window came from the layer, so the forms go first and the pointer last.
    DestroyForms();
    layer_.reset();
    instance = nullptr;
}

Application* Application::Instance()
{
    return instance;
}

void Application::Adopt(Form* form)
{
    forms_.push_back(form);
}

void Application::Forget(Form* form)
{
    forms_.erase(std::remove(forms_.begin(), forms_.end(), form), forms_.end());
    if (mainForm_ == form)
        mainForm_ = nullptr;
}

void Application::Created(Form* form)
{
    Dispatch([form] {
        if (form->OnCreate)
            form->OnCreate(form);
    });
    if (form->Layout().visible)
        form->ShowNow();
    if (!mainForm_)
        mainForm_ = form;
}

void Application::Dispatch(const std::function<void()>& handler)
{
    Contain(
        [&handler] {
            handler();
            return true;
        },
        false);
    if (!instance)
        return;
    const std::vector<Form*> forms = instance->Forms();  // placing again takes events
    for (Form* form : forms)
        form->PlaceAgainIfGrown();
}

// "Failed" becomes "Failed." and "Why?" becomes "Why?.", but "Done!" stays, because "!" sorts
// before the full stop.
std::string Application::ErrorBoxText(const std::string& message)
{
    // Compared as unsigned bytes: a character beyond ASCII sorts after "." in every encoding.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + '.';
    return message;
}

void Application::SetErrorBoxForTesting(ErrorBox box)
{
    ErrorBoxOverride() = std::move(box);
}

void Application::ShowException(const std::exception& e)
{
    const std::string title = instance ? instance->Title() : std::string();
    const std::string text = ErrorBoxText(e.what());
    if (ErrorBoxOverride()) {
        ErrorBoxOverride()(title, text);
        return;
    }
    if (instance)
        instance->WindowLayer().ShowErrorBox(title, text);
}

void Application::RunWhilePainting(const std::function<void()>& work)
{
    // An exception of the work is carried over and raised here, on the user-interface thread.
    std::exception_ptr error;
    instance->WindowLayer().RunWhilePainting([&work, &error] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
    });
    if (error)
        std::rethrow_exception(error);
}

int Application::Run()
{
    if (!mainForm_)
        return 0;
    if (!mainForm_->Visible())
        mainForm_->ShowNow();
    return layer_->RunLoop();
}

void Application::Terminate()
{
    layer_->Quit();
}

void Application::DestroyForms()
{
    // Ends only because each form's destructor calls Forget. The last form is looked up afresh
    // each round, so no iterator outlives a change to the list.
    while (!forms_.empty()) {
        Form* form = forms_.back();
        // A form hides while it is being destroyed.
        form->SetVisible(false);
        delete form;  // leaves the list
    }
    mainForm_ = nullptr;
}

void Application::Halt()
{
    DestroyForms();
    // Ended at once, without the static objects' destructors: the window layer's toolkit still
    // runs threads of its own (Qt's Wayland events), which would touch what those destructors
    // free, and the program would crash on its way out on a busy machine. What was written to the
    // standard streams goes out first.
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace forms
