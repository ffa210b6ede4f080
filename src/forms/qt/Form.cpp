#include "forms/qt/Form.h"

#include <xcb/xcb.h>

#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QWindowStateChangeEvent>
#include <cstdlib>

#include "forms/Application.h"
#include "forms/qt/Controls.h"

namespace forms::qt {

namespace {
QString FontSheet(const char* name, int height)
{
    return QString("font: %1px \"%2\";").arg(height).arg(QString::fromUtf8(name));
}

class Panel : public QFrame, public Control {
public:
    explicit Panel(QWidget* parent) : QFrame(parent) { }
    Bounds Place() const override { return {x(), y(), width(), height()}; }
};
}  // namespace

FormWindow::FormWindow(Form& form) : form_(form)
{
    setMinimumSize(Form::kMinimumClientWidth, Form::kMinimumClientHeight);
    Build(form.Layout());
}

void FormWindow::Build(const FormLayout& layout)
{
    setObjectName(layout.name);
    setWindowTitle(QString::fromUtf8(layout.caption));
    setStyleSheet(FontSheet(layout.fontName, layout.fontHeight));
    if (layout.color >= 0) {
        QPalette colours = palette();
        colours.setColor(QPalette::Window, QColor::fromRgb(static_cast<QRgb>(layout.color)));
        setPalette(colours);
        setAutoFillBackground(true);
    }
    for (const ControlLayout& c : layout.controls) {
        QWidget* parent = this;
        for (const Named& n : controls_)
            if (c.parent && n.name == c.parent)
                parent = n.widget;
        Named named{c.name, nullptr, nullptr, nullptr};
        switch (c.kind) {
        case ControlKind::Button: {
            auto* button = new Button(parent);
            button->setText(QString::fromUtf8(c.caption));
            named = {c.name, button, button, nullptr};
            break;
        }
        case ControlKind::StaticText: {
            auto* text = new StaticText(parent);
            text->setText(QString::fromUtf8(c.caption));
            named = {c.name, text, text, nullptr};
            break;
        }
        case ControlKind::Panel: {
            auto* panel = new Panel(parent);
            panel->setAutoFillBackground(true);
            panel->setFrameShape(QFrame::Panel);
            panel->setFrameShadow(QFrame::Raised);
            panel->setLineWidth(1);
            named = {c.name, panel, panel, nullptr};
            break;
        }
        case ControlKind::Image: {
            auto* image = new ImageView(parent);
            named = {c.name, image, nullptr, image};
            break;
        }
        }
        named.widget->setObjectName(c.name);
        named.widget->setGeometry(c.bounds.left, c.bounds.top, c.bounds.width, c.bounds.height);
        if (c.kind == ControlKind::Image)
            named.image->SetSize(c.bounds.width, c.bounds.height);
        if (c.fontHeight)
            named.widget->setStyleSheet(FontSheet(layout.fontName, c.fontHeight));
        controls_.push_back(named);
        Name(c.name, named.control, named.image);
    }
    // The window manager draws the frame, of its own size: the client area is the one the layout
    // was drawn with.
    const Bounds client = ClientUnderLayoutFrame(layout.bounds);
    resize(client.width, client.height);
    // The layout's position is the frame's top-left corner on the screen.
    move(layout.bounds.left, layout.bounds.top);
    // The first in the tab order has the focus when the form shows.
    for (const Named& n : controls_)
        if (n.widget->focusPolicy() & Qt::TabFocus) {
            n.widget->setFocus();
            break;
        }
}

std::string FormWindow::Caption() const
{
    return windowTitle().toStdString();
}

void FormWindow::SetCaption(const std::string& caption)
{
    setWindowTitle(QString::fromStdString(caption));
}

Bounds FormWindow::Frame() const
{
    return {pos().x(), pos().y(), width(), height()};
}

Bounds FormWindow::AvailableArea() const
{
    const QScreen* at = QGuiApplication::screenAt(pos());
    if (!at)
        at = screen();
    if (!at)
        return {};
    const QRect area = at->availableGeometry();
    return {area.x(), area.y(), area.width(), area.height()};
}

Margins FormWindow::FrameMargins() const
{
    const QRect frame = frameGeometry();
    const QRect client = geometry();
    return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
            frame.bottom() - client.bottom()};
}

// The toolkit asks for a new size together with the client area's position as it last heard of
// it. Right after the window is shown, a window manager (fluxbox) may have put the client inside
// its frame without the toolkit having heard of it yet, and takes the stale position for the
// client's: the frame would land off its corner by the width of its border and title bar. So the
// client's position is first read from the X server itself, and while the toolkit's differs, the
// window manager's word on it is waited for (briefly, in case it never comes).
void FormWindow::SetClientSize(int width, int height)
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

void FormWindow::ShowNow()
{
    show();
    activateWindow();
    // A Wayland compositor frames and places the window itself, so there is nothing to wait for;
    // and waiting would paint the first frame at the layout's size, before start-up has set the
    // program's own: the window is painted when the program next takes events.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return;
    // Until the window manager has framed and mapped the window, a new size would be placed
    // against a frame it has not yet got. Bounded, in case the window is never shown.
    const QDeadlineTimer deadline(2000);
    QTimer tick;
    tick.start(20);
    while (windowHandle() && !windowHandle()->isExposed() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void FormWindow::closeEvent(QCloseEvent* event)
{
    event->accept();  // the form hides
    form_.Closed();
}

void FormWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    const bool wasMinimized = static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized;
    if (isMinimized() == wasMinimized)
        return;
    form_.MinimizedChanged(isMinimized());
    // The keyboard stays with the main window the user restored.
    if (form_.IsMainForm() && !isMinimized())
        activateWindow();
}

QAccessibleInterface* AccessibleOf(const QString& className, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (className == QLatin1String("forms::qt::FormWindow"))
        return new QAccessibleWidget(widget, QAccessible::Window);
    if (className == QLatin1String("forms::qt::ImageView"))
        return new QAccessibleWidget(widget, QAccessible::Graphic);
    if (className == QLatin1String("QWidget") && widget && widget->objectName() == QLatin1String("Announcement"))
        return new QAccessibleWidget(widget, QAccessible::Notification);
    if (className == QLatin1String("QFrame") && dynamic_cast<Panel*>(object))
        return new QAccessibleWidget(widget, QAccessible::Pane);
    return nullptr;
}

QWidget* Widget(Form& form)
{
    return static_cast<FormWindow*>(&form.NativeWindow());
}

QWidget* Widget(Control& control)
{
    return dynamic_cast<QWidget*>(&control);
}

}  // namespace forms::qt
