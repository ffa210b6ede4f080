/*
 * Keeps the list of living forms and guards every handler call. A form enters the list through
 * Adopt while it is constructed, is completed by Created, and leaves through Forget when it is
 * destroyed. The static functions reach the window layer through the one instance pointer, which
 * the constructor sets and the destructor clears.
 */
#include "forms/Application.h"

#include <algorithm>
#include <cstdlib>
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

Application::Application(const char* programName) : layer_(MakeLayer(programName)) { instance = this; }

Application::~Application()
{
    // The order matters: a form's destructor finds the application through Instance to leave the
    // list, and its window came from the layer, so the forms go first and the pointer last.
    DestroyForms();
    layer_.reset();
    instance = nullptr;
}

Application* Application::Instance() { return instance; }

void Application::Adopt(Form* form) { forms_.push_back(form); }

void Application::Forget(Form* form)
{
    forms_.erase(std::remove(forms_.begin(), forms_.end(), form), forms_.end());
    if (mainForm_ == form)
        mainForm_ = nullptr;
}

void Application::Created(Form* form)
{
    // An exception from OnCreate is shown and ends here, so the form is still shown and can still
    // become the main form.
    Dispatch([form] {
        if (form->OnCreate)
            form->OnCreate(form);
    });
    if (form->Layout().visible)
        form->window().ShowNow();
    // Tested only after OnCreate has run: a form created inside that handler completes earlier and
    // becomes the main form.
    if (!mainForm_)
        mainForm_ = form;
}

void Application::Dispatch(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowException(std::runtime_error("Unknown error"));
    }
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

void Application::SetErrorBoxForTesting(ErrorBox box) { ErrorBoxOverride() = std::move(box); }

void Application::ShowException(const std::exception& e)
{
    const std::string title = instance ? instance->Title() : std::string();
    const std::string text = ErrorBoxText(e.what());
    // An empty override counts as none, so setting one brings the layer's box back.
    if (ErrorBoxOverride()) {
        ErrorBoxOverride()(title, text);
        return;
    }
    if (instance)
        instance->layer().ShowErrorBox(title, text);
}

void Application::RunWhilePainting(const std::function<void()>& work) { instance->layer().RunWhilePainting(work); }

int Application::Run()
{
    if (!mainForm_)
        return 0;
    if (!mainForm_->Visible())
        mainForm_->window().ShowNow();
    return layer_->RunLoop();
}

void Application::Terminate() { layer_->Quit(); }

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
    // std::exit does not unwind the stack, so the forms are destroyed explicitly first.
    DestroyForms();
    std::exit(0);
}

}  // namespace forms
