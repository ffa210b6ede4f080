#include "platform/Application.h"

#include <QClipboard>
#include <QKeyEvent>
#include <QMessageBox>
#include <cstdlib>

#include "platform/Form.h"

namespace platform {
namespace {
Application::ErrorBox& ErrorBoxOverride()
{
    static Application::ErrorBox box;
    return box;
}
// The standard error box; Ctrl+C copies its message, as error boxes on the desktop let one do.
class ErrorMessageBox : public QMessageBox {
public:
    ErrorMessageBox(const QString& title, const QString& text)
        : QMessageBox(QMessageBox::Critical, title, text, QMessageBox::Ok)
    {
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->matches(QKeySequence::Copy)) {
            QGuiApplication::clipboard()->setText(text());
            return;
        }
        QMessageBox::keyPressEvent(event);
    }
};

}  // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv)
{
    // The main form decides when the program ends, not the last visible window.
    setQuitOnLastWindowClosed(false);
}

Application::~Application() { DestroyForms(); }

Application* Application::Instance() { return static_cast<Application*>(QCoreApplication::instance()); }

void Application::Created(Form* form)
{
    forms_.emplace_back(form);
    Dispatch([form] { emit form->Create(form); });
    if (form->DesignedVisible())
        form->ShowNow();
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

QString Application::ErrorBoxText(const QString& message)
{
    if (!message.isEmpty() && message.back() > QChar('.'))
        return message + '.';
    return message;
}

void Application::SetErrorBoxForTesting(ErrorBox box) { ErrorBoxOverride() = std::move(box); }

void Application::ShowException(const std::exception& e)
{
    // The title is the platform's default: the program's name.
    const QString title = QCoreApplication::applicationName();
    const QString text = ErrorBoxText(QString::fromLocal8Bit(e.what()));
    if (ErrorBoxOverride()) {
        ErrorBoxOverride()(title, text);
        return;
    }
    ErrorMessageBox box(title, text);
    box.exec();
}

int Application::Run()
{
    if (mainForm_ && !mainForm_->isVisible())
        mainForm_->ShowNow();
    return exec();
}

void Application::Terminate() { quit(); }

void Application::DestroyForms()
{
    for (auto it = forms_.rbegin(); it != forms_.rend(); ++it)
        if (*it) {
            (*it)->hide();
            delete it->data();
        }
    forms_.clear();
    mainForm_ = nullptr;
}

void Application::Halt()
{
    DestroyForms();
    std::exit(0);
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    // Handlers are dispatched with their own catch; this is the last line for anything else.
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowException(std::runtime_error("Unknown error"));
    }
    return false;
}

}  // namespace platform
