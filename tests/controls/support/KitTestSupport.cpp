/*
 * Paints pictures whose frames each carry their own plain colour, stores them as PNG files and
 * reads a frame number back from one pixel of a grabbed widget. frameColour and frameOfColour are
 * inverses, so a change to one needs the same change in the other. Mouse input goes through
 * sendMouse, which delivers the event before it returns, so a test can check the result on its
 * next line.
 */
#include "KitTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include <atomic>

#include "controls/ZeGuiKit.h"
#include "core/QGuiValue.h"
#include "support/test_env.h"

namespace kittest {

void setUpKit()
{
    setupControlKit();
}

// Red steps by 1 from 20, green and blue are fixed and far from white.
QColor frameColour(int index)
{
    // Index 16 gives red 36; index 235 reaches red 255, the last value a QColor component can
    // hold.
    return QColor(20 + index, 90, 160);
}

int frameOfColour(const QColor &colour)
{
    // A pixel blended with something else fails the green, blue or alpha test and yields -1
    // instead of a wrong frame number.
    if (colour.alpha() != 255 || colour.green() != 90 || colour.blue() != 160 || colour.red() < 20)
        return -1;
    return colour.red() - 20;
}

QImage makeTestStripImage(int frames, QSize frameSize, bool vertical)
{
    // A count below 1 still makes one frame, so the image is not empty for that reason.
    const int n = frames < 1 ? 1 : frames;
    const QSize total = vertical ? QSize(frameSize.width(), frameSize.height() * n)
                                 : QSize(frameSize.width() * n, frameSize.height());
    QImage image(total, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    for (int i = 0; i < n; ++i) {
        // With frames of 48 by 24, vertical frame 2 starts at y = 48; side by side it starts at x
        // = 96.
        const QRect r = vertical ? QRect(0, i * frameSize.height(), frameSize.width(), frameSize.height())
                                 : QRect(i * frameSize.width(), 0, frameSize.width(), frameSize.height());
        p.fillRect(r, frameColour(i));
    }
    return image;
}

namespace {
QString freshName(const QString &stem)
{
    // One counter serves strips and plain pictures alike, so a run can produce strip33-1.png and
    // then plain-2.png.
    static std::atomic<int> counter{0};
    const QString dir = ulmitest::tempRoot() + "/pictures";
    QDir().mkpath(dir);
    return QStringLiteral("%1/%2-%3.png").arg(dir, stem).arg(++counter);
}
} // namespace

QString testStrip(int frames, QSize frameSize, bool vertical)
{
    const QString name = freshName(QStringLiteral("strip%1").arg(frames));
    makeTestStripImage(frames, frameSize, vertical).save(name, "PNG");
    return name;
}

QString plainPicture(QSize size, const QColor &colour)
{
    const QString name = freshName(QStringLiteral("plain"));
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    image.save(name, "PNG");
    return name;
}

QImage grabImage(QWidget *widget)
{
    if (!widget)
        return QImage();
    return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

int frameShown(QWidget *widget, QPoint at)
{
    const QImage image = grabImage(widget);
    if (image.isNull())
        return -1;
    // One negative coordinate is enough to choose the centre: a 200 by 23 grab is read at (100,
    // 11).
    if (at.x() < 0 || at.y() < 0)
        at = QPoint(image.width() / 2, image.height() / 2);
    if (!image.rect().contains(at))
        return -1;
    return frameOfColour(QColor::fromRgba(image.pixel(at)));
}

namespace {
bool sendMouse(QWidget *widget, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held,
               Qt::KeyboardModifiers mods)
{
    if (!widget)
        return false;
    QMouseEvent event(type, QPointF(at), QPointF(widget->mapToGlobal(at)), button, held, mods);
    // A QMouseEvent starts out accepted, so the flag is cleared to make the returned value mean
    // that a handler took it.
    event.setAccepted(false);
    QCoreApplication::sendEvent(widget, &event);
    return event.isAccepted();
}
} // namespace

bool press(QWidget *widget, QPoint at, Qt::KeyboardModifiers mods, Qt::MouseButton button)
{
    // Qt counts the pressed button among the held ones during a press, but no longer on its
    // release.
    return sendMouse(widget, QEvent::MouseButtonPress, at, button, button, mods);
}

bool move(QWidget *widget, QPoint at, Qt::MouseButtons held, Qt::KeyboardModifiers mods)
{
    return sendMouse(widget, QEvent::MouseMove, at, Qt::NoButton, held, mods);
}

bool release(QWidget *widget, QPoint at, Qt::KeyboardModifiers mods, Qt::MouseButton button)
{
    return sendMouse(widget, QEvent::MouseButtonRelease, at, button, Qt::NoButton, mods);
}

EditCounter::EditCounter(QGuiValue *value)
{
    // The lambdas capture this and the connection has no receiver object, so the counter must live
    // as long as the value can emit.
    QObject::connect(value, &QGuiValue::startEditSignal, [this](QGuiValue *) { ++starts; });
    QObject::connect(value, &QGuiValue::endEditSignal, [this](QGuiValue *) { ++ends; });
}

} // namespace kittest
