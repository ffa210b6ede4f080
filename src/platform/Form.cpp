#include "platform/Form.h"

#include <QCloseEvent>
#include <QCoreApplication>

#include "platform/Application.h"

namespace platform {

Form::Form(QWidget* parent) : QWidget(parent) {}

bool Form::IsMainForm() const
{
    const Application* app = Application::Instance();
    return app && app->MainForm() == this;
}

void Form::ShowNow()
{
    show();
    // Let the window system map and paint the window; no user input is handled here.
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
    if (event->type() != QEvent::WindowStateChange || !IsMainForm() || !isMinimized())
        return;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != this && w->isVisible() && qobject_cast<Form*>(w))
            w->showMinimized();
}

}  // namespace platform
