#include "platform/Form.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <QWindow>
#include <QWindowStateChangeEvent>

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

void Form::SetClientWidth(int width) { resize(width, height()); }

void Form::SetClientHeight(int height) { resize(width(), height); }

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
