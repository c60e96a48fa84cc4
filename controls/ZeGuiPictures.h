#pragma once

#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QPainter;

// Picture loading shared by every control of the kit. Pictures go through
// Qt's process-wide pixmap cache keyed by their name, so a panel full of one
// control type reads each file once. Every picture is used at device pixel
// ratio 1: one picture pixel is one widget pixel.

// Loads the picture named name (":/file.png" for an embedded one) into
// pixmap. An empty name does nothing; a file that does not load, or is far
// larger than any control could show, leaves pixmap null and caches nothing.
// Returns whether pixmap now holds a picture.
bool loadCachedPixmap(const QString &name, QPixmap &pixmap);

// The cache key of a scaled copy: name, width scaler and height scaler
// joined by underscores, each scaler in its shortest form ("0.5", "2").
QString scaledPixmapKey(const QString &name, double widthScaler, double heightScaler);

// target = unscaled stretched by the two scalers (nearest whole pixel, no
// smoothing), cached under scaledPixmapKey. Scalers of exactly 1 and 1 drop
// that key and give an unscaled copy; so do scalers that are not finite,
// not positive or would make a picture beyond any screen.
void scaledPixmap(const QPixmap &unscaled, QPixmap &target, const QString &name,
                  double widthScaler, double heightScaler);

// A copy whose every pixel has the given alpha (also formerly transparent ones).
QPixmap makeTransparentPixmap(const QPixmap &picture, int alpha);

// A copy where pure white (255, 255, 255) is transparent and everything else opaque.
QPixmap makeWhiteKeyedPixmap(const QPixmap &picture);

// A value as a position on a picture: NaN counts as 0, the rest is clamped
// to 0..1, so no frame index or pixel position can leave its picture.
double clampUnit(double v);

// The square-law display curve: a value is shown at 1 - (1 - v)^2, and a
// position p turns back into 1 - sqrt(1 - p). Both clamp to 0..1.
double squareLawPosition(double v);
double squareLawValue(double position);

// A film strip: one picture holding equal frames, stacked vertically or side
// by side. A frame count below 1 counts as 1.
class ZeFilmStrip
{
public:
    ZeFilmStrip() = default;
    ZeFilmStrip(const QPixmap &picture, int frameCount, bool vertical);

    void setPicture(const QPixmap &picture);
    void setFrameCount(int frameCount);
    void setVertical(bool vertical) { m_vertical = vertical; }

    const QPixmap &picture() const { return m_picture; }
    bool isNull() const { return m_picture.isNull(); }
    int frameCount() const { return m_frameCount; }
    bool isVertical() const { return m_vertical; }

    // Size of one frame (integer division of the picture); 0 x 0 without a picture.
    QSize frameSize() const;
    // Source rectangle of frame index (clamped to the strip) with the given
    // frame size; an empty size means frameSize().
    QRect frameRect(int index, QSize size = QSize()) const;
    // trunc((frames - 1) * v) with v clamped: 0 shows the first frame, 1 the last.
    int frameForValue(double v) const;
    // Draws frame index at the given point; nothing without a picture.
    void drawFrame(QPainter &painter, int index, const QPoint &at = QPoint(), QSize size = QSize()) const;

    static int safeFrameCount(int frameCount) { return frameCount < 1 ? 1 : frameCount; }

private:
    QPixmap m_picture;
    int m_frameCount = 1;
    bool m_vertical = true;
};
