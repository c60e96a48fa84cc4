/*
 * Computes the colours of two ramps. One is read from a table that rebuildTable fills from three
 * phase-shifted sines; the other is worked out per call in colorAt, and nextColor steps through
 * it. Both take their saturation from m_saturation through withSaturation, so a change of it must
 * also refill the table, as setSaturation does.
 */
#include "controls/ZeRainbowColors.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kPi = 3.14159265358979323846;

double degrees(double d) { return d * kPi / 180.0; }
} // namespace

ZeRainbowColors::ZeRainbowColors(int count)
{
    m_table.fill(QColor(0, 0, 0));
    setColorCount(count);
    rebuildTable();
}

QColor ZeRainbowColors::withSaturation(const QColor &c) const
{
    const QColor hsv = c.toHsv();
    // Kept as 8-bit RGB: the colours are painted, and compared with painted pixels.
    const QColor rgb = QColor::fromHsvF(hsv.hsvHueF(), std::min(m_saturation, 1.0), hsv.valueF(), 1.0).toRgb();
    return QColor(rgb.red(), rgb.green(), rgb.blue());
}

void ZeRainbowColors::rebuildTable()
{
    for (int i = 0; i < TableSize; ++i) {
        // At i = 0 the sines are -0.5, -0.5 and 1, giving (64, 64, 255), which full saturation
        // turns into pure blue. The factor 0.85 ends the run short of a whole turn, so the last
        // entries do not come back to blue.
        const double t = double(i) / TableSize * 0.85 * 2.0 * kPi;
        const int r = int(std::sin(t + degrees(330)) * 127 + 128);
        const int g = int(std::sin(t + degrees(210)) * 127 + 128);
        const int b = int(std::sin(t + degrees(90)) * 127 + 128);
        m_table[size_t(i)] = withSaturation(QColor(r, g, b));
    }
    m_table[TableSize] = QColor(0, 0, 0);
}

QColor ZeRainbowColors::tableColor(double x) const
{
    // Clamp before the product becomes an integer: NaN and huge positions
    // would otherwise overflow the conversion.
    if (!(x > 0.0))
        return m_table[0];
    if (x >= 1.0)
        return m_table[TableSize];
    const int index = std::clamp(int(x * TableSize), 0, TableSize);
    return m_table[size_t(index)];
}

QColor ZeRainbowColors::colorAt(double x)
{
    if (!(x > 0.0))
        x = 0.0;
    if (x > 1.0)
        x = 1.0;
    QColor c;
    if (x < 1.0 / 3.0) {
        c = QColor::fromRgbF(0.0, 0.0, 3.0 * x);
    } else if (x < 2.0 / 3.0) {
        const double b = (x - 1.0 / 3.0) * 3.0;
        c = QColor::fromRgbF(0.0, b, 1.0 - b);
    } else {
        // Rounding may carry the product past 1, which would make 1.0 - b negative.
        const double b = std::min((x - 2.0 / 3.0) * 3.0, 1.0);
        c = QColor::fromRgbF(b, 1.0 - b, 0.0);
    }
    if (m_saturation != 1.0)
        c = withSaturation(c);
    m_current = c;
    return m_current;
}

QColor ZeRainbowColors::nextColor()
{
    // With a count of 4 the positions are 0, 0.25, 0.5 and 0.75, then 0 again; position 1.0, pure
    // red, is not reached.
    colorAt(double(m_index) / m_count);
    if (++m_index >= m_count)
        m_index = 0;
    return m_current;
}

void ZeRainbowColors::setSaturation(double s)
{
    // A saturation that is not a number would poison every colour.
    if (std::isnan(s))
        s = 1.0;
    m_saturation = std::max(s, 0.0);
    m_current = withSaturation(m_current);
    rebuildTable();
}

void ZeRainbowColors::setColorCount(int count)
{
    m_count = count < 1 ? 1 : count;
    m_index = 0;
}

void ZeRainbowColors::resetColorCycle()
{
    m_index = 0;
    m_current = QColor(0, 0, 0);
}
