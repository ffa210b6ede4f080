#include "forms/qt/Form.h"

#include <xcb/xcb.h>

#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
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

// Remembers the program's window that should have the keyboard: the one the user last pressed a
// key or a mouse button in, or the form the program showed and gave the keyboard to since,
// whichever came last. Qt's active window can lag behind it: on Wayland Qt takes a keyboard's
// move to another window only after a round trip to the compositor, and on X11 the window just
// shown is made active only once the window system says so; on a busy machine a key handled in
// the new window, or a box shown right after it, can still find the old one active, or none.
class ActedIn : public QObject {
public:
    static void Watch() { static ActedIn watcher; }
    static QWidget* Window() { return window && window->isVisible() ? window.data() : nullptr; }
    static void Given(QWidget* shown) { window = shown; }

private:
    ActedIn() { qApp->installEventFilter(this); }
    bool eventFilter(QObject* target, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::MouseButtonPress)
            if (auto* widget = qobject_cast<QWidget*>(target))
                window = widget->window();
        return false;
    }
    static inline QPointer<QWidget> window;
};

class Panel : public QFrame, public Control {
public:
    explicit Panel(QWidget* parent) : QFrame(parent) { }
    Bounds Place() const override { return {x(), y(), width(), height()}; }
};
}  // namespace

FormWindow::FormWindow(Form& form) : form_(form)
{
    ActedIn::Watch();
    setMinimumSize(Form::kMinimumClientWidth, Form::kMinimumClientHeight);
    Build(form.Layout());
}

void FormWindow::Build(const FormLayout& layout)
{
    setObjectName(layout.name);
    SetCaption(layout.caption);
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
    // The caption names the window where it is minimized too (a task bar, an icon box): as its
    // icon's name, which would otherwise be empty.
    const QString text = QString::fromStdString(caption);
    setWindowTitle(text);
    setWindowIconText(text);
}

Bounds FormWindow::Frame() const
{
    return {pos().x(), pos().y(), width(), height()};
}

namespace {
bool OnWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// The size that the compositor gives a maximized window on the screen: the output less the
// desktop's panels, which Qt's available geometry does not tell on Wayland (it is the whole
// output there). Asked for a window without a frame that nothing ever paints, so that it never
// shows; an empty size when no answer comes.
QSize MaximizedSize(QScreen* screen)
{
    // The program's windows are not painted meanwhile: a window would show its first frame at a
    // size that the program is still setting.
    std::vector<QWidget*> held;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->updatesEnabled()) {
            window->setUpdatesEnabled(false);
            held.push_back(window);
        }
    QWindow probe(screen);
    probe.setFlags(Qt::Window | Qt::FramelessWindowHint);
    probe.resize(1, 1);
    probe.showMaximized();
    const QDeadlineTimer deadline(1000);
    QTimer tick;
    tick.start(10);
    while (probe.size() == QSize(1, 1) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
    for (QWidget* window : held)
        window->setUpdatesEnabled(true);
    return probe.size() == QSize(1, 1) ? QSize() : probe.size();
}
}  // namespace

Bounds FormWindow::AvailableArea() const
{
    QScreen* at = QGuiApplication::screenAt(pos());
    if (!at)
        at = screen();
    if (!at)
        return {};
    QRect area = at->availableGeometry();
    if (OnWayland()) {
        // Asked once for each screen and size of its output, at the first size set (start-up's):
        // the asking takes events, which in the middle of a handler would paint what it has not
        // finished (a Draw's picture, before its last rows).
        static QScreen* askedFor = nullptr;
        static QSize output, maximized;
        if (at != askedFor || at->geometry().size() != output) {
            askedFor = at;
            output = at->geometry().size();
            maximized = MaximizedSize(at);
        }
        if (!maximized.isEmpty())
            area.setSize(area.size().boundedTo(maximized));
    }
    return {area.x(), area.y(), area.width(), area.height()};
}

bool FormWindow::PlacedBySystem() const
{
    return OnWayland();
}

// A Wayland compositor places a window when it is first shown and leaves it there however large
// it grows; shown as a new window, it is placed anew, inside the screen where it fits. The window
// that had the keyboard (the control panel, whose "Draw" grew the drawing window) is shown anew
// after it, so that it stays above it and keeps the keyboard.
void FormWindow::PlaceAgain()
{
    if (!isVisible() || isMinimized())
        return;
    QWidget* active = KeyboardWindow();
    const QSize size = this->size();
    hide();
    show();
    AwaitExposure();  // painted, so on the screen before the other shows again
    // A compositor may maximize a new window nearly as large as the screen a moment after it
    // shows, and give it the keyboard (mutter does): the window takes its own size again, which
    // fits the screen already, once the compositor has given it the size it chose for it. One
    // whose own size is the maximized one stays so: taken out of that state and grown again, it
    // would keep the corner that the compositor chose for the smaller window it made of it, past
    // the screen's edge.
    AwaitState([this] { return isMaximized(); }, 500);
    if (isMaximized() && this->size() != size) {
        showNormal();
        AwaitState([this, size] { return this->size() != size; }, 1000);  // the compositor's size
        resize(size);
        AwaitExposure();
    }
    if (active && active != this && active->isVisible()) {
        active->hide();
        active->show();
    }
}

// Until `reached` or for at most `milliseconds`, taking no user input.
void FormWindow::AwaitState(const std::function<bool()>& reached, int milliseconds)
{
    const QDeadlineTimer deadline(milliseconds);
    QTimer tick;
    tick.start(20);
    while (!reached() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
}

Margins FormWindow::FrameMargins() const
{
    const QRect frame = frameGeometry();
    const QRect client = geometry();
    return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
            frame.bottom() - client.bottom()};
}

void FormWindow::SetClientSize(int width, int height)
{
    AwaitClientPosition();
    resize(width, height);
}

void FormWindow::MoveFrame(int left, int top)
{
    AwaitClientPosition();
    move(left, top);  // the frame's corner: Qt counts a window's position with its frame
}

// The toolkit asks for a new size or place together with the client area's position as it last
// heard of it. Right after the window is shown, a window manager (fluxbox) may have put the
// client inside its frame without the toolkit having heard of it yet, and takes the stale
// position for the client's: the frame would land off its corner by the width of its border and
// title bar. So the client's position is first read from the X server itself, and while the
// toolkit's differs, the window manager's word on it is waited for (briefly, in case it never
// comes).
void FormWindow::AwaitClientPosition()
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
}

QWidget* FormWindow::KeyboardWindow()
{
    return ActedIn::Window() ? ActedIn::Window() : QApplication::activeWindow();
}

void FormWindow::ShowNow()
{
    show();
    activateWindow();
    ActedIn::Given(this);
    // A Wayland compositor frames and places the window itself, so there is nothing to wait for;
    // and waiting would paint the first frame at the layout's size, before start-up has set the
    // program's own: the window is painted when the program next takes events.
    if (OnWayland())
        return;
    // Until the window manager has framed and mapped the window, a new size would be placed
    // against a frame it has not yet got.
    AwaitExposure();
}

// Until the window is on the screen and painted; bounded, in case it is never shown.
void FormWindow::AwaitExposure()
{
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
