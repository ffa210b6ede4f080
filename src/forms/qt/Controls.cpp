#include "forms/qt/Controls.h"

#include <QImage>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <cstring>

#include "forms/Application.h"

namespace forms::qt {

Button::Button(QWidget* parent) : QPushButton(parent)
{
    connect(this, &QPushButton::clicked, this, [this] {
        Application::Dispatch([this] {
            if (OnClick)
                OnClick(this);
        });
    });
}

// Return and the keypad's Enter press the focused button when they go down, as the buttons of
// Qt's dialogs take them, a held key's repeats too; Space presses it when let go, as there.
void Button::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QPushButton::keyPressEvent(event);
}

ImageView::ImageView(QWidget* parent) : QWidget(parent), announcement_(new QWidget(this))
{
    announcement_->setObjectName("Announcement");
    announcement_->setGeometry(0, 0, 0, 0);
    announcement_->hide();
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    resize(Width(), Height());
}

void ImageView::RepaintNow()
{
    repaint();
}

void ImageView::Describe(const std::string& name, const std::string& description)
{
    setAccessibleName(QString::fromStdString(name));
    setAccessibleDescription(QString::fromStdString(description));
    if (description.empty())
        return;
    // Shown anew, the notification is spoken whichever window has the keyboard.
    announcement_->hide();
    announcement_->setAccessibleName(QString::fromStdString(description));
    announcement_->show();
}

Bounds ImageView::ShownArea() const
{
    const QWidget* parent = parentWidget();
    const Bounds place{x(), y(), width(), height()};
    return parent ? ShownPart(place, parent->width(), parent->height()) : Bounds{0, 0, width(), height()};
}

int32_t ImageView::ShownWidth() const
{
    return ShownArea().width;
}

int32_t ImageView::ShownHeight() const
{
    return ShownArea().height;
}

// Carried out once the running handler has returned to the message loop. A plain update()
// would be swallowed by the immediate repaints of a Draw run, and the rows painted after the
// last of them would never reach the screen.
void ImageView::RepaintLater()
{
    QMetaObject::invokeMethod(
        this, [this] { update(); }, Qt::QueuedConnection);
}

void ImageView::SizeChanged()
{
    resize(Width(), Height());
}

void ImageView::paintEvent(QPaintEvent* event)
{
    const picture::Bitmap& bitmap = Picture().Bitmap();
    if (bitmap.Empty())
        return;
    QPainter painter(this);
    if (bitmap.RowsFromBottom()) {
        // Rows bottom first (a picture read from a bottom-up file) are not a QImage: the part to
        // paint is copied into one, the bytes as they are.
        const QRect area = event->rect() & QRect(0, 0, bitmap.Width(), bitmap.Height());
        if (area.isEmpty())
            return;
        QImage part(area.size(), QImage::Format_BGR888);
        for (int y = 0; y < area.height(); ++y)
            std::memcpy(part.scanLine(y), bitmap.ScanLine(area.top() + y) + 3 * area.left(),
                        3 * static_cast<std::size_t>(area.width()));
        painter.drawImage(area.topLeft(), part);
        return;
    }
    // Wraps the live pixel memory: no copy, so the screen shows exactly the bytes painted.
    const QImage image(bitmap.Bits(), bitmap.Width(), bitmap.Height(), static_cast<qsizetype>(bitmap.Stride()),
                       QImage::Format_BGR888);
    painter.drawImage(event->rect().topLeft(), image, event->rect());
}

}  // namespace forms::qt
