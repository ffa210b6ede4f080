#include "forms/qt/Application.h"

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QAccessible>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QIcon>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "forms/qt/Controls.h"
#include "forms/qt/Form.h"

namespace forms::qt {
namespace {
// The standard error box; Ctrl+C copies its message, as error boxes on the desktop let one do.
// Return, Enter and Escape close it as they close a message box, from their press, but once the
// key is let go or a tenth of a second after the press, whichever comes first: a tool that sends
// keys to a window (xdotool key --window) sends the release through the X server only while that
// window has the keyboard, and otherwise straight to the window; had the box gone at the press,
// the server would hold the key down and drop its next press, and the next box would not close.
constexpr int kHoldMilliseconds = 100;

class ErrorMessageBox : public QMessageBox {
public:
    ErrorMessageBox(const QString& title, const QString& text)
        : QMessageBox(QMessageBox::Critical, title, text, QMessageBox::Ok)
    {
        // The keys reach the button that has the focus first: they are watched there too.
        installEventFilter(this);
        for (QAbstractButton* button : buttons())
            button->installEventFilter(this);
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

    // A key that closes the box is kept from its press on, and handed to the box at its release or
    // a moment after the press.
    bool eventFilter(QObject* target, QEvent* event) override
    {
        const bool press = event->type() == QEvent::KeyPress;
        if (!press && event->type() != QEvent::KeyRelease)
            return QMessageBox::eventFilter(target, event);
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter && key->key() != Qt::Key_Escape)
            return QMessageBox::eventFilter(target, event);
        // A repeat of a key held since before the box came is the message box's own, as ever.
        if (press && key->isAutoRepeat() && !held_)
            return QMessageBox::eventFilter(target, event);
        if (press && !key->isAutoRepeat() && !held_) {
            held_ = key->key();
            modifiers_ = key->modifiers();
            target_ = target;
            QTimer::singleShot(kHoldMilliseconds, this, [this] { Close(); });
        } else if (!press && !key->isAutoRepeat() && key->key() == held_) {
            Close();
        }
        return true;
    }

private:
    // What the key's press does in a message box: Return and Enter press the focused button,
    // Escape the box's own Escape.
    void Close()
    {
        if (!held_)
            return;
        const int key = held_;
        held_ = 0;
        auto* button = qobject_cast<QAbstractButton*>(target_.data());
        if (button && key != Qt::Key_Escape) {
            button->click();
        } else {
            QKeyEvent replayed(QEvent::KeyPress, key, modifiers_);
            QMessageBox::keyPressEvent(&replayed);
        }
    }

    int held_ = 0;  // a key that closes the box, down since its press here
    Qt::KeyboardModifiers modifiers_;
    QPointer<QObject> target_;
};

// The key whose press a window of the program took last, while it is down, and since when.
struct KeyDown {
    int key = 0;
    QElapsedTimer since;
} keyDown;

void Note(const QEvent* event)
{
    const auto* key = static_cast<const QKeyEvent*>(event);
    if (key->isAutoRepeat())
        return;
    if (event->type() == QEvent::KeyPress) {
        keyDown.key = key->key();
        keyDown.since.start();
    } else if (key->key() == keyDown.key) {
        keyDown.key = 0;
    }
}

// Drops the input that comes while a box waits to open, until the release it waits for.
class ReleaseWait : public QObject {
public:
    explicit ReleaseWait(QEventLoop& loop) : loop_(loop) { }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyRelease) {
            const auto* key = static_cast<const QKeyEvent*>(event);
            if (!key->isAutoRepeat() && key->key() == keyDown.key)
                loop_.quit();
            return false;
        }
        return dynamic_cast<QInputEvent*>(event) != nullptr;
    }

private:
    QEventLoop& loop_;
};

// A box that a key's press opens shows once the key is let go, a tenth of a second after the press
// at most, for the reason the box waits for the release of the key that closes it: so that the
// release reaches the window that had the press.
void WaitForTheKeysRelease()
{
    if (!keyDown.key)
        return;
    const qint64 left = kHoldMilliseconds - keyDown.since.elapsed();
    if (left <= 0)
        return;
    QEventLoop loop;
    ReleaseWait wait(loop);
    qApp->installEventFilter(&wait);
    QTimer::singleShot(static_cast<int>(left), &loop, &QEventLoop::quit);
    loop.exec();
    qApp->removeEventFilter(&wait);
}

// Qt ends the process with abort() when no platform it tries can open a window: no display is set,
// or the one set does not answer. While the application object is made, the program says so
// instead in one line that tells how to give it a display, and ends with code 1; what Qt says on
// the way is held, and said once the toolkit has started.
QtMessageHandler previousHandler = nullptr;
std::vector<QString> heldMessages;
QByteArray userPlatform;  // QT_QPA_PLATFORM as the user set it

[[noreturn]] void NoDisplay()
{
    std::string reason;
    const QByteArray x = qgetenv("DISPLAY"), wayland = qgetenv("WAYLAND_DISPLAY");
    if (!userPlatform.isEmpty())
        reason = "Qt's platform \"" + userPlatform.toStdString() + "\" cannot start";
    else if (x.isEmpty() && wayland.isEmpty())
        reason = "no display is set";
    else if (wayland.isEmpty())
        reason = "the X display DISPLAY=" + x.toStdString() + " does not answer";
    else if (x.isEmpty())
        reason = "the Wayland compositor WAYLAND_DISPLAY=" + wayland.toStdString() + " does not answer";
    else
        reason = "neither DISPLAY=" + x.toStdString() + " nor WAYLAND_DISPLAY=" + wayland.toStdString() + " answers";
    std::fprintf(stderr,
                 "homothety: cannot show its windows: %s; it needs an X display (DISPLAY) or a Wayland compositor "
                 "(WAYLAND_DISPLAY), or a virtual X server such as Xvfb (xvfb-run homothety)\n",
                 reason.c_str());
    // At once: the toolkit is half made, and nothing of the program has started yet.
    std::_Exit(1);
}

void StartUpMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg && message.contains(QLatin1String("platform plugin")))
        NoDisplay();
    if (type == QtFatalMsg) {
        for (const QString& held : heldMessages)
            std::fprintf(stderr, "%s\n", qPrintable(held));
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
        return;  // Qt aborts
    }
    heldMessages.push_back(qFormatLogMessage(type, context, message));
}

// The toolkit's command line: the program's name and nothing else. It must outlive the
// application object.
int toolkitArgc = 1;
char* toolkitArgv[] = {nullptr, nullptr};

// One picture pixel is one screen pixel and the layouts' positions and sizes are screen pixels,
// so nothing may scale the windows: neither a scale factor nor a font resolution from the
// environment nor the screen's own resolution. Must run before the application object exists.
int& UnscaledToolkit(const char* programName)
{
    for (const char* name :
         {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_DEVICE_PIXEL_RATIO",
          "QT_FONT_DPI", "QT_USE_PHYSICAL_DPI", "QT_SCALE_FACTOR_ROUNDING_POLICY", "QT_DPI_ADJUSTMENT_POLICY"})
        qunsetenv(name);
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::Floor);
    // Text sized in points keeps the same size in pixels on every screen, too.
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi);

    // On a Wayland desktop the compositor places the windows, is not asked to minimize one with
    // the other and may scale them; through XWayland the windows keep their places, sizes and
    // pixels. So unless the user named a platform, an X display that is set is tried first, and
    // Wayland is taken only when it does not answer. Without a compositor named, Wayland is not
    // tried after X: it would only look for one in the default place.
    userPlatform = qgetenv("QT_QPA_PLATFORM");
    if (userPlatform.isEmpty() && !qEnvironmentVariableIsEmpty("DISPLAY") &&
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb;wayland");
    previousHandler = qInstallMessageHandler(&StartUpMessages);

    static std::string name = programName && *programName ? programName : "homothety";
    toolkitArgv[0] = name.data();
    toolkitArgc = 1;
    return toolkitArgc;
}

}  // namespace

Application::Application(const char* programName) : QApplication(UnscaledToolkit(programName), toolkitArgv)
{
    // The toolkit has started: what it said meanwhile is said now, and from here on as Qt says it.
    qInstallMessageHandler(previousHandler);
    for (const QString& message : heldMessages)
        std::fprintf(stderr, "%s\n", qPrintable(message));
    heldMessages.clear();
    // The main form decides when the program ends, not the last visible window.
    setQuitOnLastWindowClosed(false);
    // The program's icon on every window, at the sizes it is drawn at; and on Wayland the desktop
    // entry's name as the windows' application id, so that the desktop matches them with it.
    QIcon icon;
    for (const int size : {16, 32, 64, 128})
        icon.addFile(QString(":/homothety/icon-%1.png").arg(size), QSize(size, size));
    setWindowIcon(icon);
    setDesktopFileName(QStringLiteral(HOMOTHETY_APP_ID));
    QAccessible::installFactory(&AccessibleOf);
}

std::unique_ptr<Window> Application::MakeWindow(Form& form)
{
    return std::make_unique<FormWindow>(form);
}

// The platform's default: the program's name.
std::string Application::Title() const
{
    return QCoreApplication::applicationName().toStdString();
}

void Application::ShowErrorBox(const std::string& title, const std::string& text)
{
    // When the box closes, the keyboard goes back to the window that had it: a window manager
    // whose focus follows the pointer (twm) or that keeps it for itself (fluxbox) would otherwise
    // leave it with no window of the program, and the next Return would press nothing. That is
    // the window that should have it, also for a box that comes right after a form was shown (the
    // settings passed over at start-up), before the window system has made that form active.
    const QPointer<QWidget> active = FormWindow::KeyboardWindow();
    WaitForTheKeysRelease();
    {
        ErrorMessageBox box(QString::fromStdString(title), QString::fromStdString(text));
        box.exec();
    }
    if (active && active->isVisible())
        active->activateWindow();
}

void Application::RunWhilePainting(const std::function<void()>& work)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QEventLoop loop;
    std::thread worker([&] {
        work();
        // Queued, so it also ends the loop when work ends before the loop has started.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
    QApplication::restoreOverrideCursor();
}

int Application::RunLoop()
{
    // Input made while start-up handled none waits in the toolkit's queue, which is looked at
    // again only when the loop is woken: wake it, so that the input is taken at once.
    QAbstractEventDispatcher::instance()->wakeUp();
    return exec();
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)
        Note(event);
    // Handlers are dispatched with their own catch; this is the last line for anything else.
    return forms::Application::Contain([&] { return QApplication::notify(receiver, event); }, false);
}

}  // namespace forms::qt

std::unique_ptr<forms::Layer> forms::MakeLayer(const char* programName)
{
    return std::make_unique<qt::Application>(programName);
}
