#include "platform/Application.h"

#include <QAbstractEventDispatcher>
#include <QClipboard>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <cstdlib>
#include <string>
#include <thread>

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

// The toolkit's command line: the program's name and nothing else. It must outlive the
// application object.
int toolkitArgc = 1;
char* toolkitArgv[] = {nullptr, nullptr};

// One picture pixel is one screen pixel and the layouts' positions and sizes are screen pixels,
// so nothing may scale the windows: neither a scale factor nor a font resolution from the
// environment nor the screen's own resolution. Must run before the application object exists.
int& UnscaledToolkit(const char* programName)
{
    for (const char* name : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR",
                             "QT_DEVICE_PIXEL_RATIO", "QT_FONT_DPI", "QT_USE_PHYSICAL_DPI",
                             "QT_SCALE_FACTOR_ROUNDING_POLICY", "QT_DPI_ADJUSTMENT_POLICY"})
        qunsetenv(name);
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::Floor);
    // Text sized in points keeps the same size in pixels on every screen, too.
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi);

    static std::string name = programName && *programName ? programName : "homothety";
    toolkitArgv[0] = name.data();
    toolkitArgc = 1;
    return toolkitArgc;
}

}  // namespace

Application::Application(const char* programName) : QApplication(UnscaledToolkit(programName), toolkitArgv)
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
    // When the box closes, the keyboard goes back to the window that had it: a window manager
    // whose focus follows the pointer (twm) or that keeps it for itself (fluxbox) would otherwise
    // leave it with no window of the program, and the next Return would press nothing.
    const QPointer<QWidget> active = QApplication::activeWindow();
    {
        ErrorMessageBox box(title, text);
        box.exec();
    }
    if (active && active->isVisible())
        active->activateWindow();
}

void Application::RunWhilePainting(const std::function<void()>& work)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QEventLoop loop;
    std::exception_ptr error;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        // Queued, so it also ends the loop when work ends before the loop has started.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
    QApplication::restoreOverrideCursor();
    if (error)
        std::rethrow_exception(error);
}

int Application::Run()
{
    if (mainForm_ && !mainForm_->isVisible())
        mainForm_->ShowNow();
    // Input made while start-up handled none waits in the toolkit's queue, which is looked at
    // again only when the loop is woken: wake it, so that the input is taken at once.
    QAbstractEventDispatcher::instance()->wakeUp();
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
