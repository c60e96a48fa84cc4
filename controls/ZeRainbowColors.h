#pragma once

#include <QColor>

#include <array>

// A colour ramp for the spectrum displays, carried as a second base class.
// It offers two ramps: a 128-entry table running through most of the hue
// circle (blue at 0), and a black - blue - green - red ramp computed on the
// spot, which also feeds a cycle of evenly spaced colours.
class ZeRainbowColors
{
public:
    static constexpr int TableSize = 128;

    explicit ZeRainbowColors(int count);

    // Black through blue and green to red over 0..1 (clamped; NaN is 0).
    QColor colorAt(double x);
    // The next colour of the cycle of count colours: colorAt(0), colorAt(1/count), ...
    QColor nextColor();
    // The table colour at x (0..1); 1.0 and above give the black end colour.
    QColor tableColor(double x) const;
    // Saturation of both ramps (above 1 counts as 1); rebuilds the table.
    void setSaturation(double s);
    double saturation() const { return m_saturation; }
    void rebuildTable();

    // The cycle length; below 1 counts as 1. The cycle restarts.
    void setColorCount(int count);
    int colorCount() const { return m_count; }
    // Restarts the cycle and forgets the current colour.
    void resetColorCycle();
    QColor currentColor() const { return m_current; }

private:
    QColor withSaturation(const QColor &c) const;

    std::array<QColor, TableSize + 1> m_table;
    QColor m_current{0, 0, 0};
    double m_saturation = 1.0;
    int m_count = 1;
    int m_index = 0;
};
