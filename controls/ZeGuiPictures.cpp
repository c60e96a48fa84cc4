/*
 * Loads, scales and recolours pictures and cuts film strips into frames. A picture is looked up in
 * the pixmap cache first and only then read from disk, with its size checked around the decoding.
 * Scaled copies share the same cache under keys built from the name and both scalers. The value
 * helpers map any double into 0..1, and ZeFilmStrip relies on that, together with a frame count of
 * at least 1, to keep its source rectangles in order.
 */
#include "controls/ZeGuiPictures.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPixmapCache>

#include <algorithm>
#include <cmath>

#include "core/ZeUtilities.h"

namespace {
// Far above any film strip of the kit; a picture beyond this is refused
// before it is decoded, so a damaged or hostile file cannot claim gigabytes.
constexpr int MaxPictureSide = 16384;
// 16,777,216 pixels, about 64 MiB at four bytes each. Both limits apply: a strip of 16384 by 1024
// just passes, 16384 by 1025 does not.
constexpr qint64 MaxPicturePixels = qint64(4096) * 4096;

bool sizeAcceptable(const QSize &size)
{
    return size.isValid() && size.width() <= MaxPictureSide && size.height() <= MaxPictureSide &&
           qint64(size.width()) * size.height() <= MaxPicturePixels;
}

bool readPicture(const QString &name, QPixmap &pixmap)
{
    // Only a regular file is read: a FIFO in a picture's place would block
    // the open, a device would never end.
    QFile file(name);
    if (openRegularFile(file) != ZeFileOpen::Opened)
        return false;
    // The reader works on the opened device, so the suffix is passed along as the format hint.
    QImageReader reader(&file, QFileInfo(name).suffix().toLatin1());
    const QSize announced = reader.size();
    // Formats that announce no size are checked after decoding.
    if (announced.isValid() && !sizeAcceptable(announced))
        return false;
    const QImage image = reader.read();
    if (image.isNull() || !sizeAcceptable(image.size()))
        return false;
    pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(1.0);
    return !pixmap.isNull();
}
} // namespace

bool loadCachedPixmap(const QString &name, QPixmap &pixmap)
{
    // pixmap stays untouched here, so the result tells whether the caller already had a picture.
    if (name.isEmpty())
        return !pixmap.isNull();
    if (QPixmapCache::find(name, &pixmap))
        return true;
    QPixmap loaded;
    if (!readPicture(name, loaded)) {
        // A failed load clears the caller's former picture. The failure is not remembered, so the
        // next call tries the file again.
        pixmap = QPixmap();
        return false;
    }
    pixmap = loaded;
    // The cache may decline or later evict a picture; pixmap holds its own reference, and the file
    // is simply read again next time.
    QPixmapCache::insert(name, pixmap);
    return true;
}

QString scaledPixmapKey(const QString &name, double widthScaler, double heightScaler)
{
    // Six significant digits: a third becomes "0.333333", and scalers that differ only beyond that
    // share a key. The three-argument arg() fills all places in one pass, so a "%2" inside the
    // name stays as it is.
    return QStringLiteral("%1_%2_%3")
        .arg(name, QString::number(widthScaler, 'g', 6), QString::number(heightScaler, 'g', 6));
}

void scaledPixmap(const QPixmap &unscaled, QPixmap &target, const QString &name, double widthScaler,
                  double heightScaler)
{
    const QString key = scaledPixmapKey(name, widthScaler, heightScaler);
    const bool identity = widthScaler == 1.0 && heightScaler == 1.0;
    bool usable = !identity && std::isfinite(widthScaler) && std::isfinite(heightScaler) && widthScaler > 0.0 &&
                  heightScaler > 0.0;
    QSize size;
    if (usable) {
        // Rounded and compared as doubles, because a huge product would overflow the int
        // conversion. 101 by 50 at 0.5 gives 51 by 25, as std::round takes halves away from zero.
        const double w = std::round(unscaled.width() * widthScaler);
        const double h = std::round(unscaled.height() * heightScaler);
        usable = w <= MaxPictureSide && h <= MaxPictureSide;
        if (usable)
            size = QSize(int(w), int(h));
    }
    if (!usable) {
        if (identity)
            QPixmapCache::remove(key);
        target = unscaled;
        return;
    }
    // Tested before the cache lookup, so a copy cached earlier cannot stand in for a picture that
    // is now missing.
    if (unscaled.isNull()) {
        target = QPixmap();
        return;
    }
    if (QPixmapCache::find(key, &target))
        return;
    target = unscaled.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    target.setDevicePixelRatio(1.0);
    QPixmapCache::insert(key, target);
}

QPixmap makeTransparentPixmap(const QPixmap &picture, int alpha)
{
    if (picture.isNull())
        return QPixmap();
    const int a = std::clamp(alpha, 0, 255);
    // ARGB32 has 32-bit pixels, as the QRgb cast below requires, and its colours are not
    // premultiplied, so alpha can change without touching them.
    QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgba(qRed(line[x]), qGreen(line[x]), qBlue(line[x]), a);
    }
    QPixmap result = QPixmap::fromImage(image);
    result.setDevicePixelRatio(1.0);
    return result;
}

QPixmap makeWhiteKeyedPixmap(const QPixmap &picture)
{
    if (picture.isNull())
        return QPixmap();
    QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            const bool white = qRed(p) == 255 && qGreen(p) == 255 && qBlue(p) == 255;
            // The former alpha is dropped: a half-transparent red turns opaque, and 254, 255, 255
            // is not white enough to vanish.
            line[x] = qRgba(qRed(p), qGreen(p), qBlue(p), white ? 0 : 255);
        }
    }
    QPixmap result = QPixmap::fromImage(image);
    result.setDevicePixelRatio(1.0);
    return result;
}

double clampUnit(double v)
{
    // std::clamp would pass NaN through, since every comparison with it is false.
    if (std::isnan(v))
        return 0.0;
    return std::clamp(v, 0.0, 1.0);
}

double squareLawPosition(double v)
{
    // 0.5 is shown at 1 - 0.25 = 0.75.
    const double u = 1.0 - clampUnit(v);
    return clampUnit(1.0 - u * u);
}

double squareLawValue(double position)
{
    // The inverse: 0.75 gives 1 - sqrt(0.25) = 0.5. The inner clamp keeps the root's argument from
    // going negative.
    return clampUnit(1.0 - std::sqrt(1.0 - clampUnit(position)));
}

ZeFilmStrip::ZeFilmStrip(const QPixmap &picture, int frameCount, bool vertical)
    : m_picture(picture), m_frameCount(safeFrameCount(frameCount)), m_vertical(vertical)
{
}

void ZeFilmStrip::setPicture(const QPixmap &picture)
{
    m_picture = picture;
}

void ZeFilmStrip::setFrameCount(int frameCount)
{
    m_frameCount = safeFrameCount(frameCount);
}

QSize ZeFilmStrip::frameSize() const
{
    if (m_picture.isNull())
        return QSize(0, 0);
    // A remainder is left unused at the end: 1000 rows in 128 frames give 7 rows each, and the
    // last 104 are never shown. m_frameCount is at least 1, so the division holds.
    if (m_vertical)
        return QSize(m_picture.width(), m_picture.height() / m_frameCount);
    return QSize(m_picture.width() / m_frameCount, m_picture.height());
}

QRect ZeFilmStrip::frameRect(int index, QSize size) const
{
    if (size.isEmpty())
        size = frameSize();
    const int i = std::clamp(index, 0, m_frameCount - 1);
    // A vertical strip takes only the height from size and always spans the picture's width. With
    // 7-row frames, index 200 of 128 becomes 127 and starts at row 889.
    if (m_vertical)
        return QRect(0, i * size.height(), m_picture.width(), size.height());
    return QRect(i * size.width(), 0, size.width(), size.height());
}

int ZeFilmStrip::frameForValue(double v) const
{
    // Truncation reserves the last frame for a full 1: with 128 frames, 0.5 gives 63 and 0.999
    // gives 126.
    return int((m_frameCount - 1) * clampUnit(v));
}

void ZeFilmStrip::drawFrame(QPainter &painter, int index, const QPoint &at, QSize size) const
{
    if (m_picture.isNull())
        return;
    const QRect source = frameRect(index, size);
    // More frames than pixels make a frame 0 pixels long. QPainter takes such a source as reaching
    // to the picture's edge, so it must not get there.
    if (source.isEmpty())
        return;
    painter.drawPixmap(at, m_picture, source);
}
