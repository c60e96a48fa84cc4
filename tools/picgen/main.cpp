// Draws every picture of the control kit into one folder and writes the
// resource list that embeds them under ":/" + file name.
//
//   ulmi_picgen <output folder>
//
// All artwork shares one palette: brushed steel, a deep slate ink, one blue
// accent for lit states and green/yellow/red for levels. Knob strips are
// keyed on pure white (the knob controls cut white out), so their antialiased
// edges are blended against the program's dark window colour instead.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QConicalGradient>
#include <QSaveFile>
#include <QTextStream>
#include <QtMath>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include <unistd.h>

namespace {

// ---- palette -------------------------------------------------------------
const QColor kWindow(0x10, 0x10, 0x20);      // the program's window colour
const QColor kInk(0x1e, 0x23, 0x2e);         // markings and dark outlines
const QColor kInkSoft(0x4a, 0x52, 0x62);     // secondary markings
const QColor kScale(0xb4, 0xbe, 0xd2);       // markings on the dark panels
const QColor kScaleSoft(0x6c, 0x76, 0x8c);
const QColor kSteelLight(0xe6, 0xe9, 0xee);
const QColor kSteel(0xb8, 0xbe, 0xc8);
const QColor kSteelDark(0x6c, 0x74, 0x82);
const QColor kGroove(0x0d, 0x10, 0x18);
const QColor kAccent(0x3d, 0x8b, 0xff);      // lit state
const QColor kAccentLight(0x9c, 0xc8, 0xff);
const QColor kLevelGreen(0x38, 0xd8, 0x7c);
const QColor kLevelYellow(0xff, 0xd2, 0x3f);
const QColor kLevelRed(0xff, 0x4d, 0x4d);

QString fontFamily() { return QStringLiteral("DejaVu Sans"); }

QFont markFont(int pixelSize, bool bold = true)
{
    QFont f(fontFamily());
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

// Small deterministic generator, so every build draws the same pixels.
struct Noise
{
    explicit Noise(uint32_t seed) : state(seed ? seed : 1u) {}
    uint32_t state;
    double next() // 0..1
    {
        state = state * 1103515245u + 12345u;
        return double((state >> 8) & 0xffffu) / 65535.0;
    }
};

QImage blankImage(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

QColor mix(const QColor &a, const QColor &b, double t)
{
    t = qBound(0.0, t, 1.0);
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

// Horizontal brushing over whatever is already painted inside the path:
// each row gets a slow streak, each pixel a short horizontal smear of noise.
void brush(QImage &img, const QRect &area, double strength, uint32_t seed)
{
    Noise n(seed);
    const int w = area.width();
    std::vector<double> row(size_t(w > 0 ? w : 1));
    for (int y = area.top(); y <= area.bottom(); ++y) {
        if (y < 0 || y >= img.height())
            continue;
        const double streak = (n.next() - 0.5) * strength;
        double acc = 0.0;
        for (int x = 0; x < w; ++x) {
            acc = acc * 0.82 + (n.next() - 0.5) * 0.18;
            row[size_t(x)] = acc * 3.0 * strength + streak;
        }
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int px = area.left() + x;
            if (px < 0 || px >= img.width())
                continue;
            QRgb c = line[px];
            const int a = qAlpha(c);
            if (a == 0)
                continue;
            const double f = 1.0 + row[size_t(x)];
            auto ch = [&](int v) { return qBound(0, int(v * f + 0.5), a); };
            line[px] = qRgba(ch(qRed(c)), ch(qGreen(c)), ch(qBlue(c)), a);
        }
    }
}

// Blends the half-covered edge pixels against the window colour and turns
// the empty surroundings pure white, which the knob controls key out. No
// drawn pixel may stay pure white, or it would vanish.
QImage whiteKeyed(const QImage &src)
{
    QImage out = src.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb c = line[x];
            const int a = qAlpha(c);
            if (a < 8) {
                line[x] = qRgba(255, 255, 255, 255);
                continue;
            }
            const double t = a / 255.0;
            auto ch = [&](int v, int bg) { return qMin(254, int(v * t + bg * (1.0 - t) + 0.5)); };
            line[x] = qRgba(ch(qRed(c), kWindow.red()), ch(qGreen(c), kWindow.green()),
                            ch(qBlue(c), kWindow.blue()), 255);
        }
    }
    return out;
}

using FrameFn = std::function<QImage(int index, int count)>;

// A film strip of count frames of w x h, stacked vertically or side by side.
QImage filmStrip(int w, int h, int count, bool vertical, const FrameFn &frame)
{
    QImage strip = blankImage(vertical ? w : w * count, vertical ? h * count : h);
    QPainter p(&strip);
    for (int i = 0; i < count; ++i) {
        const QImage f = frame(i, count);
        p.drawImage(vertical ? QPoint(0, i * h) : QPoint(i * w, 0), f);
    }
    return strip;
}

// ---- knobs ---------------------------------------------------------------
struct KnobColours
{
    QColor light, mid, dark, rim;
};

// Angle in degrees (0 right, counter-clockwise) of a knob value: 0 at 225,
// 1 at -45, a 270 degree sweep.
double knobAngle(double v) { return 225.0 - 270.0 * v; }

QPointF polar(const QPointF &c, double r, double deg)
{
    const double a = qDegreesToRadians(deg);
    return QPointF(c.x() + std::cos(a) * r, c.y() - std::sin(a) * r);
}

QImage knobFrame(int size, double v, const KnobColours &k, uint32_t seed)
{
    QImage img = blankImage(size, size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(size / 2.0, size / 2.0);
    const double s = size / 64.0;

    // Scale: ticks around the knob, the major ones longer.
    for (int t = 0; t <= 10; ++t) {
        const double deg = knobAngle(t / 10.0);
        const bool major = (t % 5) == 0;
        p.setPen(QPen(major ? kScale : kScaleSoft, (major ? 1.8 : 1.2) * s, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(polar(c, (major ? 27.0 : 28.0) * s, deg), polar(c, 31.0 * s, deg));
    }

    // Value ring: unlit track, then the lit part up to the value.
    const QRectF ring(c.x() - 25 * s, c.y() - 25 * s, 50 * s, 50 * s);
    p.setPen(QPen(QColor(0x2a, 0x30, 0x3c), 2.6 * s, Qt::SolidLine, Qt::FlatCap));
    p.drawArc(ring, int(225 * 16), int(-270 * 16));
    if (v > 0.0) {
        p.setPen(QPen(kAccent, 2.6 * s, Qt::SolidLine, Qt::FlatCap));
        p.drawArc(ring, int(225 * 16), int(-270 * 16 * v));
    }

    // Soft drop shadow below the body.
    QRadialGradient shadow(c + QPointF(0, 2.0 * s), 23 * s);
    shadow.setColorAt(0.80, QColor(0, 0, 0, 150));
    shadow.setColorAt(1.0, QColor(0, 0, 0, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(shadow);
    p.drawEllipse(c + QPointF(0, 2.0 * s), 23 * s, 23 * s);

    // Knurled skirt.
    QLinearGradient skirt(0, c.y() - 21 * s, 0, c.y() + 21 * s);
    skirt.setColorAt(0.0, k.light);
    skirt.setColorAt(0.5, k.mid);
    skirt.setColorAt(1.0, k.dark);
    p.setBrush(skirt);
    p.setPen(QPen(k.rim, 1.0 * s));
    p.drawEllipse(c, 21 * s, 21 * s);
    for (int t = 0; t < 60; ++t) {
        const double deg = t * 6.0;
        p.setPen(QPen(t % 2 ? QColor(0, 0, 0, 60) : QColor(255, 255, 255, 45), 1.2 * s));
        p.drawLine(polar(c, 18.2 * s, deg), polar(c, 20.6 * s, deg));
    }

    // Cap: radially brushed metal (conical sheen), fixed light from top left.
    QConicalGradient sheen(c, 120);
    const QColor hi = k.light, lo = k.mid;
    sheen.setColorAt(0.00, hi);
    sheen.setColorAt(0.12, lo);
    sheen.setColorAt(0.25, hi.darker(104));
    sheen.setColorAt(0.40, lo.darker(108));
    sheen.setColorAt(0.50, hi);
    sheen.setColorAt(0.62, lo);
    sheen.setColorAt(0.75, hi.darker(104));
    sheen.setColorAt(0.88, lo.darker(108));
    sheen.setColorAt(1.00, hi);
    p.setBrush(sheen);
    p.setPen(QPen(k.dark, 1.0 * s));
    p.drawEllipse(c, 17 * s, 17 * s);
    QRadialGradient gloss(c + QPointF(-6 * s, -7 * s), 16 * s);
    gloss.setColorAt(0.0, QColor(255, 255, 255, 90));
    gloss.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(gloss);
    p.drawEllipse(c, 16.5 * s, 16.5 * s);
    Q_UNUSED(seed);

    // Pointer: a dark engraved line with a light lower edge.
    const double deg = knobAngle(v);
    p.setPen(QPen(QColor(255, 255, 255, 110), 3.2 * s, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(polar(c, 6 * s, deg) + QPointF(0, 0.8 * s), polar(c, 15 * s, deg) + QPointF(0, 0.8 * s));
    p.setPen(QPen(kInk, 2.6 * s, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(polar(c, 6 * s, deg), polar(c, 15 * s, deg));
    p.end();
    return img;
}

QImage knobStrip(int size, int frames, const KnobColours &k, uint32_t seed, bool vertical = true)
{
    const QImage strip = filmStrip(size, size, frames, vertical, [&](int i, int n) {
        return knobFrame(size, n > 1 ? double(i) / (n - 1) : 0.0, k, seed);
    });
    return whiteKeyed(strip);
}

// ---- sliders -------------------------------------------------------------
void drawMetalCap(QPainter &p, const QRectF &r, double radius, uint32_t seed, bool vertical)
{
    QImage cap = blankImage(int(std::ceil(r.width())) + 2, int(std::ceil(r.height())) + 2);
    {
        QPainter cp(&cap);
        cp.setRenderHint(QPainter::Antialiasing);
        const QRectF local(0.5, 0.5, r.width(), r.height());
        QLinearGradient g(local.topLeft(), vertical ? local.topRight() : local.bottomLeft());
        g.setColorAt(0.0, kSteelLight);
        g.setColorAt(0.45, kSteel);
        g.setColorAt(1.0, kSteelDark);
        cp.setBrush(g);
        cp.setPen(QPen(kInk, 1.0));
        cp.drawRoundedRect(local, radius, radius);
    }
    brush(cap, cap.rect(), 0.05, seed);
    p.drawImage(QPointF(r.left() - 0.5, r.top() - 0.5), cap);
    // Grip: a groove across the cap.
    p.setPen(QPen(QColor(0, 0, 0, 130), 1.0));
    if (vertical) {
        p.drawLine(QPointF(r.left() + 3, r.center().y()), QPointF(r.right() - 3, r.center().y()));
        p.setPen(QPen(QColor(255, 255, 255, 120), 1.0));
        p.drawLine(QPointF(r.left() + 3, r.center().y() + 1), QPointF(r.right() - 3, r.center().y() + 1));
    } else {
        p.drawLine(QPointF(r.center().x(), r.top() + 3), QPointF(r.center().x(), r.bottom() - 3));
        p.setPen(QPen(QColor(255, 255, 255, 120), 1.0));
        p.drawLine(QPointF(r.center().x() + 1, r.top() + 3), QPointF(r.center().x() + 1, r.bottom() - 3));
    }
}

void drawGroove(QPainter &p, const QRectF &g)
{
    QLinearGradient gg(g.topLeft(), g.bottomLeft());
    gg.setColorAt(0.0, kGroove);
    gg.setColorAt(1.0, QColor(0x2c, 0x33, 0x44));
    p.setBrush(gg);
    p.setPen(QPen(QColor(0, 0, 0, 160), 1.0));
    p.drawRoundedRect(g, g.height() / 2, g.height() / 2);
}

QImage hSliderFrame(int w, int h, double v, uint32_t seed)
{
    QImage img = blankImage(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const double capW = qRound(h * 0.7);
    const double margin = 4.0;
    const double travel = w - 2 * margin - capW;
    const double gh = qMax(4.0, h * 0.22);
    const QRectF groove(margin, h * 0.42 - gh / 2, w - 2 * margin, gh);
    // Ticks under the groove, every eighth of the travel.
    for (int t = 0; t <= 8; ++t) {
        const double x = margin + capW / 2 + travel * t / 8.0;
        p.setPen(QPen(t % 4 ? kScaleSoft : kScale, 1.0));
        p.drawLine(QPointF(x, groove.bottom() + 2.5), QPointF(x, h - (t % 4 ? 2.5 : 1.0)));
    }
    drawGroove(p, groove);
    const double cx = margin + capW / 2 + travel * v;
    if (v > 0.0) {
        QRectF lit(groove.left() + 1, groove.top() + 1, cx - groove.left() - 1, groove.height() - 2);
        QLinearGradient lg(lit.topLeft(), lit.bottomLeft());
        lg.setColorAt(0.0, kAccentLight);
        lg.setColorAt(1.0, kAccent);
        p.setPen(Qt::NoPen);
        p.setBrush(lg);
        p.drawRoundedRect(lit, lit.height() / 2, lit.height() / 2);
    }
    // Cap shadow, then the cap.
    const QRectF cap(cx - capW / 2, 1.5, capW, h - 4.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 90));
    p.drawRoundedRect(cap.translated(0, 1.5), 3, 3);
    drawMetalCap(p, cap, 3, seed, false);
    return img;
}

QImage vSliderFrame(int w, int h, double v, uint32_t seed)
{
    QImage img = blankImage(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const double capH = qRound(w * 0.6);
    const double margin = 3.0;
    const double travel = h - 2 * margin - capH;
    const double gw = qMax(4.0, w * 0.26);
    const QRectF groove(w / 2.0 - gw / 2, margin, gw, h - 2 * margin);
    drawGroove(p, groove);
    const double cy = h - margin - capH / 2 - travel * v;
    if (v > 0.0) {
        QRectF lit(groove.left() + 1, cy, groove.width() - 2, groove.bottom() - 1 - cy);
        p.setPen(Qt::NoPen);
        p.setBrush(kAccent);
        p.drawRoundedRect(lit, lit.width() / 2, lit.width() / 2);
    }
    const QRectF cap(1.0, cy - capH / 2, w - 2.0, capH);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 90));
    p.drawRoundedRect(cap.translated(0, 1.2), 2, 2);
    drawMetalCap(p, cap, 2, seed, true);
    return img;
}

// ---- meters --------------------------------------------------------------
QColor levelColour(double position)
{
    if (position < 0.70)
        return kLevelGreen;
    if (position < 0.88)
        return kLevelYellow;
    return kLevelRed;
}

void drawRecess(QPainter &p, const QRectF &r, double radius)
{
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0.0, QColor(0x07, 0x09, 0x0f));
    g.setColorAt(1.0, QColor(0x1b, 0x20, 0x2c));
    p.setBrush(g);
    p.setPen(QPen(QColor(0x5a, 0x62, 0x72), 1.0));
    p.drawRoundedRect(r, radius, radius);
}

// A row (or column) of LED segments, the first lit ones in level colours.
void drawSegments(QPainter &p, const QRectF &area, int segments, int lit, bool horizontal)
{
    const double len = horizontal ? area.width() : area.height();
    const double step = len / segments;
    for (int k = 0; k < segments; ++k) {
        const double a = k * step + 0.5, b = (k + 1) * step - 0.5;
        QRectF seg = horizontal ? QRectF(area.left() + a, area.top(), b - a, area.height())
                                : QRectF(area.left(), area.bottom() - b, area.width(), b - a);
        const QColor base = levelColour((k + 0.5) / segments);
        if (k < lit) {
            QLinearGradient g(seg.topLeft(), horizontal ? seg.bottomLeft() : seg.topRight());
            g.setColorAt(0.0, base.lighter(135));
            g.setColorAt(0.5, base);
            g.setColorAt(1.0, base.darker(120));
            p.setBrush(g);
        } else {
            p.setBrush(mix(QColor(0x10, 0x13, 0x1c), base, 0.16));
        }
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(seg, 1.0, 1.0);
    }
}

QImage hMeterFrame(int w, int h, int lit, int segments)
{
    QImage img = blankImage(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    drawRecess(p, QRectF(0.5, 0.5, w - 1, h - 1), 3);
    drawSegments(p, QRectF(4, h * 0.25, w - 8, h * 0.5), segments, lit, true);
    return img;
}

QImage vuBar(int w, int h, bool on, bool horizontal, int segments)
{
    QImage img = blankImage(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    drawRecess(p, QRectF(0.5, 0.5, w - 1, h - 1), 2);
    const QRectF area = horizontal ? QRectF(3, 2, w - 6, h - 4) : QRectF(2, 3, w - 4, h - 6);
    drawSegments(p, area, segments, on ? segments : 0, horizontal);
    return img;
}

// The analogue pointer meter: value 0 at the left end of the scale, 1 at +3.
QImage legacyMeterFrame(int w, int h, double v, uint32_t seed)
{
    QImage img = blankImage(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Bezel.
    QImage bezel = blankImage(w, h);
    {
        QPainter bp(&bezel);
        bp.setRenderHint(QPainter::Antialiasing);
        QLinearGradient g(0, 0, 0, h);
        g.setColorAt(0.0, kSteelLight);
        g.setColorAt(1.0, kSteelDark);
        bp.setBrush(g);
        bp.setPen(QPen(kInk, 1.0));
        bp.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 4, 4);
    }
    brush(bezel, bezel.rect(), 0.05, seed);
    p.drawImage(0, 0, bezel);
    // Face.
    const QRectF face(4.5, 4.5, w - 9, h - 9);
    QLinearGradient fg(face.topLeft(), face.bottomLeft());
    fg.setColorAt(0.0, QColor(0xf2, 0xf5, 0xfa));
    fg.setColorAt(1.0, QColor(0xc8, 0xd2, 0xe2));
    p.setBrush(fg);
    p.setPen(QPen(QColor(0x40, 0x46, 0x54), 1.0));
    p.drawRoundedRect(face, 2, 2);
    p.save();
    p.setClipRect(face.adjusted(1, 1, -1, -1));
    const QPointF pivot(w / 2.0, h + h * 0.18);
    const double radius = h * 0.92;
    const double from = 128.0, to = 52.0; // degrees, left to right
    auto angleOf = [&](double pos) { return from + (to - from) * pos; };
    // Scale arc, the last part red.
    const double redFrom = 0.708; // 0 dB of a scale that ends at +3 dB
    QRectF arc(pivot.x() - radius * 0.78, pivot.y() - radius * 0.78, radius * 1.56, radius * 1.56);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kInk, 1.2));
    p.drawArc(arc, int(angleOf(0) * 16), int((angleOf(redFrom) - angleOf(0)) * 16));
    p.setPen(QPen(QColor(0xd8, 0x3a, 0x3a), 2.4));
    p.drawArc(arc, int(angleOf(redFrom) * 16), int((angleOf(1) - angleOf(redFrom)) * 16));
    // Ticks at the usual marks of a level scale.
    struct Mark { double pos; const char *text; };
    const Mark marks[] = {{0.071, "20"}, {0.224, "10"}, {0.398, "5"}, {0.501, "3"}, {0.708, "0"}, {1.0, "3"}};
    p.setFont(markFont(qMax(6, h / 9), false));
    for (const Mark &m : marks) {
        const double a = angleOf(m.pos);
        p.setPen(QPen(m.pos >= redFrom ? QColor(0xc0, 0x2a, 0x2a) : kInk, 1.0));
        p.drawLine(polar(pivot, radius * 0.78, a), polar(pivot, radius * 0.86, a));
        const QPointF tp = polar(pivot, radius * 0.97, a);
        p.drawText(QRectF(tp.x() - 10, tp.y() - 6, 20, 12), Qt::AlignCenter, QString::fromLatin1(m.text));
    }
    p.setPen(kInkSoft);
    p.setFont(markFont(qMax(7, h / 7)));
    p.drawText(QRectF(face.left() + 4, face.bottom() - h * 0.26, face.width() * 0.3, h * 0.22), Qt::AlignCenter,
               QStringLiteral("VU"));
    // Needle.
    const double a = angleOf(v);
    p.setPen(QPen(QColor(0, 0, 0, 60), 1.6));
    p.drawLine(polar(pivot, radius * 0.45, a) + QPointF(1, 1), polar(pivot, radius * 0.9, a) + QPointF(1, 1));
    p.setPen(QPen(QColor(0xc0, 0x1e, 0x1e), 1.3));
    p.drawLine(polar(pivot, radius * 0.45, a), polar(pivot, radius * 0.9, a));
    // The needle's pivot housing along the lower edge.
    QLinearGradient housing(0, face.bottom() - h * 0.2, 0, face.bottom());
    housing.setColorAt(0.0, QColor(0x3a, 0x40, 0x4c));
    housing.setColorAt(1.0, QColor(0x1c, 0x20, 0x28));
    p.setPen(Qt::NoPen);
    p.setBrush(housing);
    p.drawEllipse(QPointF(pivot.x(), face.bottom() + h * 0.08), w * 0.2, h * 0.26);
    p.restore();
    // Glass: a soft reflection over the upper face.
    QLinearGradient glass(face.topLeft(), face.bottomLeft());
    glass.setColorAt(0.0, QColor(255, 255, 255, 90));
    glass.setColorAt(0.45, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glass);
    p.drawRoundedRect(face, 2, 2);
    return img;
}

// ---- buttons -------------------------------------------------------------
enum class LedState { Off, On, Dim };

void drawLed(QPainter &p, const QPointF &c, double r, LedState state)
{
    if (state == LedState::On) {
        QRadialGradient halo(c, r * 2.6);
        halo.setColorAt(0.0, QColor(kAccent.red(), kAccent.green(), kAccent.blue(), 150));
        halo.setColorAt(1.0, QColor(kAccent.red(), kAccent.green(), kAccent.blue(), 0));
        p.setPen(Qt::NoPen);
        p.setBrush(halo);
        p.drawEllipse(c, r * 2.6, r * 2.6);
    }
    QRadialGradient g(c - QPointF(r * 0.3, r * 0.3), r * 1.2);
    if (state == LedState::On) {
        g.setColorAt(0.0, QColor(0xe8, 0xf3, 0xff));
        g.setColorAt(0.5, kAccentLight);
        g.setColorAt(1.0, kAccent);
    } else {
        g.setColorAt(0.0, QColor(0x5a, 0x66, 0x7c));
        g.setColorAt(1.0, QColor(0x1c, 0x22, 0x30));
    }
    p.setBrush(g);
    p.setPen(QPen(QColor(0x20, 0x24, 0x2e), 0.8));
    p.drawEllipse(c, r, r);
}

// A brushed plate button with an LED at the left and a label.
// state: 0 greyed (unavailable), 1 off, 2 on; hover draws an accent outline.
QImage plateButton(int w, int h, const QString &label, int state, uint32_t seed, bool hover = false,
                   bool dashed = false)
{
    QImage img = blankImage(w, h);
    const bool on = state == 2;
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(1.0, 1.0, w - 2.0, h - 2.5);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 110));
        p.drawRoundedRect(r.translated(0, 1.0), 4, 4);
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        if (on) { // pressed in: darker, light from below
            g.setColorAt(0.0, kSteel.darker(118));
            g.setColorAt(1.0, kSteel);
        } else {
            g.setColorAt(0.0, kSteelLight);
            g.setColorAt(1.0, kSteel.darker(108));
        }
        p.setBrush(g);
        p.setPen(QPen(kInk, 1.0));
        p.drawRoundedRect(r, 4, 4);
    }
    brush(img, img.rect(), 0.05, seed);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(1.0, 1.0, w - 2.0, h - 2.5);
    // Bevel lines.
    p.setPen(QPen(QColor(255, 255, 255, on ? 40 : 150), 1.0));
    p.drawLine(QPointF(r.left() + 4, r.top() + 1), QPointF(r.right() - 4, r.top() + 1));
    p.setPen(QPen(QColor(0, 0, 0, on ? 90 : 50), 1.0));
    p.drawLine(QPointF(r.left() + 4, r.bottom() - 1), QPointF(r.right() - 4, r.bottom() - 1));
    const double ledR = qMax(2.5, h * 0.13);
    const QPointF ledC(r.left() + ledR + 5, r.center().y());
    drawLed(p, ledC, ledR, on ? LedState::On : LedState::Off);
    const QRectF textArea(ledC.x() + ledR + 2, r.top(), r.right() - ledC.x() - ledR - 4, r.height());
    int px = qMin(int(h * 0.42), 11);
    QFont f = markFont(px);
    while (px > 6 && QFontMetrics(f).horizontalAdvance(label) > textArea.width()) {
        f.setPixelSize(--px);
    }
    p.setFont(f);
    p.setPen(QColor(255, 255, 255, 140));
    p.drawText(textArea.translated(0, 1), Qt::AlignCenter, label);
    p.setPen(state == 0 ? QColor(0x8a, 0x90, 0x9c) : (on ? QColor(0x14, 0x3c, 0x8c) : kInk));
    p.drawText(textArea, Qt::AlignCenter, label);
    if (hover || dashed) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(kAccent, 1.6, dashed ? Qt::DashLine : Qt::SolidLine));
        p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 3.5, 3.5);
    }
    return img;
}

QImage buttonStrip(int w, int h, const QString &label, const std::vector<int> &states, uint32_t seed)
{
    return filmStrip(w, h, int(states.size()), true, [&](int i, int) {
        return plateButton(w, h, label, states[size_t(i)], seed + uint32_t(i));
    });
}

QImage roundButtonFrame(int size, bool on, uint32_t seed)
{
    QImage img = blankImage(size, size);
    const QPointF c(size / 2.0, size / 2.0);
    const double R = size / 2.0 - 1.5;
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 110));
        p.drawEllipse(c + QPointF(0, 1.2), R, R);
        QLinearGradient g(0, c.y() - R, 0, c.y() + R);
        g.setColorAt(0.0, on ? kSteel.darker(115) : kSteelLight);
        g.setColorAt(1.0, on ? kSteel : kSteelDark);
        p.setBrush(g);
        p.setPen(QPen(kInk, 1.0));
        p.drawEllipse(c, R, R);
    }
    brush(img, img.rect(), 0.04, seed);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Lit ring.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(on ? kAccent : QColor(0x3a, 0x42, 0x52), 2.2));
    p.drawEllipse(c, R * 0.72, R * 0.72);
    if (on) {
        p.setPen(QPen(QColor(kAccentLight.red(), kAccentLight.green(), kAccentLight.blue(), 120), 4.5));
        p.drawEllipse(c, R * 0.72, R * 0.72);
        p.setPen(QPen(kAccentLight, 1.2));
        p.drawEllipse(c, R * 0.72, R * 0.72);
    }
    QConicalGradient sheen(c, 120);
    sheen.setColorAt(0.0, kSteelLight);
    sheen.setColorAt(0.25, kSteel);
    sheen.setColorAt(0.5, kSteelLight);
    sheen.setColorAt(0.75, kSteel);
    sheen.setColorAt(1.0, kSteelLight);
    p.setBrush(sheen);
    p.setPen(QPen(kSteelDark, 1.0));
    p.drawEllipse(c, R * 0.55, R * 0.55);
    return img;
}

// ---- small pictures --------------------------------------------------------
QImage menuBack(int w, int h, uint32_t seed)
{
    QImage img = blankImage(w, h);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(0.5, 0.5, w - 1.0, h - 1.0);
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        g.setColorAt(0.0, kSteelLight);
        g.setColorAt(1.0, kSteel.darker(106));
        p.setBrush(g);
        p.setPen(QPen(kInk, 1.0));
        p.drawRoundedRect(r, h / 2.0 - 1, h / 2.0 - 1);
    }
    brush(img, img.rect(), 0.05, seed);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 255, 255, 150), 1.0));
    p.drawLine(QPointF(h / 2.0, 1.5), QPointF(w - h / 2.0, 1.5));
    // A small chevron at the right end says "this opens a menu".
    const double cx = w - 8.0, cy = h / 2.0 + 0.5;
    QPainterPath tri;
    tri.moveTo(cx - 3, cy - 1.5);
    tri.lineTo(cx + 3, cy - 1.5);
    tri.lineTo(cx, cy + 2);
    tri.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(kInkSoft);
    p.drawPath(tri);
    return img;
}

QImage arrow(int size, int direction /* 0 left, 1 right, 2 up, 3 down */, const QColor &colour)
{
    QImage img = blankImage(size, size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(size / 2.0, size / 2.0);
    p.rotate(direction == 0 ? 180 : direction == 1 ? 0 : direction == 2 ? -90 : 90);
    const double s = size / 2.0 - 1.5;
    QPainterPath tri;
    tri.moveTo(s * 0.7, 0);
    tri.lineTo(-s * 0.5, -s * 0.85);
    tri.lineTo(-s * 0.5, s * 0.85);
    tri.closeSubpath();
    p.setPen(QPen(colour.darker(150), 0.8));
    p.setBrush(colour);
    p.drawPath(tri);
    return img;
}

QImage checkmark(int size)
{
    QImage img = blankImage(size, size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.moveTo(size * 0.18, size * 0.55);
    path.lineTo(size * 0.42, size * 0.78);
    path.lineTo(size * 0.84, size * 0.24);
    p.setPen(QPen(QColor(0, 0, 0, 120), size * 0.16, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path.translated(0, 1));
    p.setPen(QPen(kAccentLight, size * 0.14, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
    return img;
}

QImage handle(int w, int h, bool vertical, uint32_t seed)
{
    QImage img = blankImage(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    drawMetalCap(p, QRectF(0.5, 0.5, w - 1.5, h - 1.5), 2, seed, vertical);
    return img;
}

// A vertical fader track with a scale, for the fader control.
QImage faderBack(int w, int h)
{
    QImage img = blankImage(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    drawRecess(p, QRectF(0.5, 0.5, w - 1, h - 1), 4);
    const double gw = 6;
    drawGroove(p, QRectF(w / 2.0 - gw / 2, 8, gw, h - 16));
    for (int t = 0; t <= 10; ++t) {
        const double y = 8 + (h - 16) * t / 10.0;
        p.setPen(QPen(t % 5 ? QColor(0x6a, 0x74, 0x88) : QColor(0xb0, 0xb8, 0xc8), 1.0));
        const double len = t % 5 ? 4 : 7;
        p.drawLine(QPointF(w / 2.0 - gw - len, y), QPointF(w / 2.0 - gw, y));
        p.drawLine(QPointF(w / 2.0 + gw, y), QPointF(w / 2.0 + gw + len, y));
    }
    return img;
}

QImage faderMeterBack(int w, int h)
{
    QImage img = blankImage(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    drawRecess(p, QRectF(0.5, 0.5, w - 1, h - 1), 3);
    for (int t = 0; t <= 10; ++t) {
        const double x = 6 + (w - 12) * t / 10.0;
        p.setPen(QPen(t % 5 ? QColor(0x6a, 0x74, 0x88) : QColor(0xb0, 0xb8, 0xc8), 1.0));
        p.drawLine(QPointF(x, h - 2), QPointF(x, h - (t % 5 ? 5 : 8)));
    }
    return img;
}

// The new file put in place only when all of it went and its data is on
// the disk: commit() flushes the last buffered bytes without looking
// whether they reached the file, and renames without a sync. (This tool
// does not link the program's core, which has the same check.)
bool commitWhole(QSaveFile &file)
{
    bool whole = file.flush() && file.error() == QFileDevice::NoError;
    if (whole) {
        int result;
        do {
            result = ::fdatasync(file.handle());
        } while (result != 0 && errno == EINTR);
        // A file system without a sync has nothing to report.
        whole = result == 0 || errno == EINVAL || errno == ENOSYS || errno == ENOTSUP || errno == EOPNOTSUPP;
        if (!whole)
            qWarning("ulmi_picgen: %s: %s", qPrintable(file.fileName()), std::strerror(errno));
    }
    if (!whole) {
        file.cancelWriting();
        file.commit(); // fails, and takes the temporary file away
        return false;
    }
    return file.commit();
}

struct Output
{
    QString folder;
    QStringList names;
    bool ok = true;

    void save(const QString &name, const QImage &image)
    {
        const QString path = folder + QLatin1Char('/') + name;
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !commitWhole(file)) {
            qWarning("ulmi_picgen: cannot write %s", qPrintable(path));
            ok = false;
            return;
        }
        names << name;
    }
    // A picture that holds an English word, drawn again with the German one:
    // it lies in de/ and stands under the same name for a German program.
    void saveGerman(const QString &name, const QImage &image)
    {
        if (!QDir().mkpath(folder + QStringLiteral("/de")))
            ok = false;
        save(QStringLiteral("de/") + name, image);
        if (names.endsWith(QStringLiteral("de/") + name))
            germanNames << names.takeLast();
    }
    QStringList germanNames;
};

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        qWarning("usage: ulmi_picgen <output folder>");
        return 2;
    }
    if (!QDir().mkpath(args.at(1))) {
        qWarning("ulmi_picgen: cannot create %s", qPrintable(args.at(1)));
        return 1;
    }
    Output out;
    out.folder = args.at(1);

    const KnobColours silver{QColor(0xee, 0xf0, 0xf3), QColor(0xa6, 0xad, 0xb8), QColor(0x5c, 0x63, 0x70),
                             QColor(0x2a, 0x2e, 0x36)};
    const KnobColours bronze{QColor(0xe6, 0xc2, 0x96), QColor(0xa8, 0x7a, 0x50), QColor(0x5e, 0x3e, 0x24),
                             QColor(0x2e, 0x1e, 0x12)};

    // Knobs: 64 x 64 frames stacked vertically, white keyed.
    out.save(QStringLiteral("silverknob.png"), knobStrip(64, 31, silver, 11));
    out.save(QStringLiteral("metalKnobBrown.png"), knobStrip(64, 32, bronze, 12));
    // The pan knob reads its frames side by side: the silver knob laid out
    // that way (31 frames of 64 x 64, 1984 x 64).
    out.save(QStringLiteral("silverknobPan.png"), knobStrip(64, 31, silver, 11, false));

    // Sliders: 33 frames stacked vertically.
    out.save(QStringLiteral("horslider.png"), filmStrip(200, 23, 33, true, [](int i, int n) {
                 return hSliderFrame(200, 23, double(i) / (n - 1), 21);
             }));
    out.save(QStringLiteral("horsliderLarge.png"), filmStrip(300, 28, 33, true, [](int i, int n) {
                 return hSliderFrame(300, 28, double(i) / (n - 1), 22);
             }));
    // The level slider of the spectrum editor: 31 frames of 18 x 108, so the
    // strip is also a whole number of frames for 18 (3348 = 31 x 108 = 18 x 186).
    out.save(QStringLiteral("silvervsllider.png"), filmStrip(18, 108, 31, true, [](int i, int n) {
                 return vSliderFrame(18, 108, double(i) / (n - 1), 23);
             }));

    // Meters.
    out.save(QStringLiteral("hormeter.png"), filmStrip(200, 24, 33, true, [](int i, int) {
                 return hMeterFrame(200, 24, i, 32);
             }));
    // The pointer meter lies side by side: its layout template keeps the
    // movie control's default of horizontal frames.
    out.save(QStringLiteral("legacymeter.png"), filmStrip(96, 64, 31, false, [](int i, int n) {
                 return legacyMeterFrame(96, 64, double(i) / (n - 1), 31);
             }));
    out.save(QStringLiteral("vuOff.png"), vuBar(16, 120, false, false, 20));
    out.save(QStringLiteral("vuOn.png"), vuBar(16, 120, true, false, 20));
    out.save(QStringLiteral("vuOffH.png"), vuBar(180, 8, false, true, 30));
    out.save(QStringLiteral("vuOnH.png"), vuBar(180, 8, true, true, 30));

    // Two-frame buttons, off on top.
    out.save(QStringLiteral("metalStart.png"), buttonStrip(80, 32, QStringLiteral("START"), {1, 2}, 41));
    out.save(QStringLiteral("metalAuto.png"), buttonStrip(52, 32, QStringLiteral("AUTO"), {1, 2}, 43));
    out.save(QStringLiteral("metalLoop.png"), buttonStrip(52, 32, QStringLiteral("LOOP"), {1, 2}, 45));
    const char *presets[] = {"1k", "2k", "4k", "8k"};
    for (int i = 0; i < 4; ++i)
        out.save(QStringLiteral("metal%1.png").arg(QLatin1String(presets[i])),
                 buttonStrip(48, 24, QLatin1String(presets[i]), {1, 2}, 50u + uint32_t(i) * 2));
    out.save(QStringLiteral("metalLink.png"), buttonStrip(48, 24, QStringLiteral("LINK"), {1, 2}, 61));
    out.save(QStringLiteral("metalPink.png"), buttonStrip(48, 24, QStringLiteral("PINK"), {1, 2}, 63));
    // START and AUTO read the same in German.
    out.saveGerman(QStringLiteral("metalLoop.png"), buttonStrip(52, 32, QStringLiteral("WDH."), {1, 2}, 45));
    // Wider than the English one, so the longer word keeps a readable size;
    // the column centres the button.
    out.saveGerman(QStringLiteral("metalLink.png"), buttonStrip(72, 24, QStringLiteral("KOPPELN"), {1, 2}, 61));
    out.saveGerman(QStringLiteral("metalPink.png"), buttonStrip(48, 24, QStringLiteral("ROSA"), {1, 2}, 63));
    out.save(QStringLiteral("roundbutton.png"), filmStrip(40, 40, 2, true, [](int i, int) {
                 return roundButtonFrame(40, i == 1, 65);
             }));

    // Three-frame buttons of the kit.
    out.save(QStringLiteral("metalOffOn.png"), buttonStrip(48, 24, QStringLiteral("ON"), {0, 1, 2}, 71));
    out.save(QStringLiteral("metalFlip.png"), buttonStrip(64, 24, QStringLiteral("APPLY"), {0, 1, 2}, 73));
    out.save(QStringLiteral("metalDrag.png"), filmStrip(64, 24, 3, true, [](int i, int) {
                 // dragging out, normal, a drop hovering over it
                 return plateButton(64, 24, QStringLiteral("SLOT"), i == 0 ? 2 : 1, 75, i == 2, i == 0);
             }));

    // Fader parts.
    out.save(QStringLiteral("faderBack.png"), faderBack(40, 160));
    out.save(QStringLiteral("faderKnob.png"), handle(36, 16, true, 81));
    out.save(QStringLiteral("faderMeterBack.png"), faderMeterBack(200, 30));
    out.save(QStringLiteral("faderhandle.png"), handle(22, 12, true, 83));
    out.save(QStringLiteral("faderhandleHorizontal.png"), handle(12, 22, false, 85));

    // Menus, scroll bars and marks.
    // The menu label takes the picture's width: room for the longest item
    // of the generator's and the synthesiser's menus in every language.
    out.save(QStringLiteral("menuBack.png"), menuBack(170, 20, 91));
    out.save(QStringLiteral("menuarrow.png"), arrow(10, 3, kSteelLight));
    const QColor scroll(0xc8, 0xd2, 0xe8);
    out.save(QStringLiteral("left.png"), arrow(11, 0, scroll));
    out.save(QStringLiteral("right.png"), arrow(11, 1, scroll));
    out.save(QStringLiteral("uparrow.png"), arrow(11, 2, scroll));
    out.save(QStringLiteral("downarrow.png"), arrow(11, 3, scroll));
    out.save(QStringLiteral("checkmark.png"), checkmark(16));

    // The resource list: every picture at ":/" + its file name.
    QSaveFile qrc(out.folder + QStringLiteral("/pictures.qrc"));
    if (!qrc.open(QIODevice::WriteOnly | QIODevice::Text)) {
        qWarning("ulmi_picgen: cannot write pictures.qrc");
        return 1;
    }
    // Put together first and written at once, so that the count of bytes
    // written can be checked (a text stream does not look at it).
    QByteArray text;
    QTextStream ts(&text);
    ts << "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/\">\n";
    for (const QString &name : out.names)
        ts << "  <file>" << name << "</file>\n";
    ts << "</qresource>\n";
    // Qt takes these in place of the pictures above while the program's
    // locale is German.
    ts << "<qresource prefix=\"/\" lang=\"de\">\n";
    for (const QString &name : out.germanNames)
        ts << "  <file alias=\"" << name.mid(3) << "\">" << name << "</file>\n";
    ts << "</qresource>\n</RCC>\n";
    ts.flush();
    if (qrc.write(text) != text.size() || !commitWhole(qrc) || !out.ok)
        return 1;
    return 0;
}
