#include "platform/Form.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <QWindow>
#include <QWindowStateChangeEvent>
#include <cstdlib>
#include <xcb/xcb.h>

#include "platform/Application.h"

namespace platform {

Form::Form(QWidget* parent) : QWidget(parent) { setMinimumSize(kMinimumClientWidth, kMinimumClientHeight); }

bool Form::IsMainForm() const
{
    const Application* app = Application::Instance();
    return app && app->MainForm() == this;
}

void Form::ShowNow()
{
    show();
    activateWindow();
    // Until the window manager has framed and mapped the window, a new size would be placed
    // against a frame it has not yet got. Bounded, in case the window is never shown.
    const QDeadlineTimer deadline(2000);
    QTimer tick;
    tick.start(20);
    while (windowHandle() && !windowHandle()->isExposed() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// The toolkit asks for a new size together with the client area's position as it last heard of
// it. Right after the window is shown, a window manager (fluxbox) may have put the client inside
// its frame without the toolkit having heard of it yet, and takes the stale position for the
// client's: the frame would land off its corner by the width of its border and title bar. So the
// client's position is first read from the X server itself, and while the toolkit's differs, the
// window manager's word on it is waited for (briefly, in case it never comes).
void Form::KeepCornerWhileResizing(int width, int height)
{
    auto* x11 = QGuiApplication::platformName() == QLatin1String("xcb")
                    ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                    : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (connection && isVisible() && windowHandle()) {
        const xcb_window_t client = static_cast<xcb_window_t>(winId());
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        auto* reply = xcb_translate_coordinates_reply(
            connection, xcb_translate_coordinates(connection, client, root, 0, 0), nullptr);
        if (reply) {
            const QPoint actual(reply->dst_x, reply->dst_y);
            std::free(reply);
            const QDeadlineTimer deadline(500);
            QTimer tick;
            tick.start(10);
            while (geometry().topLeft() != actual && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
        }
    }
    resize(width, height);
}

void Form::SetClientWidth(int width) { KeepCornerWhileResizing(width, height()); }

void Form::SetClientHeight(int height) { KeepCornerWhileResizing(width(), height); }

void Form::closeEvent(QCloseEvent* event)
{
    event->accept();  // the form hides
    if (IsMainForm())
        Application::Instance()->Terminate();
}

void Form::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !IsMainForm())
        return;
    const bool wasMinimized = static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized;
    if (isMinimized() == wasMinimized)
        return;
    // The whole program goes and comes back with its main form; a form the user has closed
    // stays closed.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != this && w->isVisible() && qobject_cast<Form*>(w)) {
            if (isMinimized())
                w->showMinimized();
            else if (w->isMinimized())
                w->showNormal();
        }
}

}  // namespace platform
