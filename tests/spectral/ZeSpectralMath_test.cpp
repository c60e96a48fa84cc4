// Error bounds of the float approximations in the per-bin loops, against
// the C library in double. Both the baseline and the wide form are the same
// source, so one sweep covers them.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "spectral/ZeSpectralMath.h"

#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

using zesimd::v4df;
using zesimd::v4sf;

// Distance of two angles on the circle.
double angleError(double a, double b)
{
    double d = std::fabs(a - b);
    return std::min(d, 2.0 * M_PI - d);
}

} // namespace

TEST(SpectralMath, PhaseStaysWithinAFewTenthsOfAMicroradian)
{
    double worstPhase = 0.0, worstMagnitude = 0.0;
    std::vector<float> xs, ys;
    // Every direction at several magnitudes, the octant borders included.
    for (int i = 0; i < 200000; ++i) {
        const double a = -M_PI + 2.0 * M_PI * i / 200000.0;
        const double r = std::pow(10.0, double(i % 13) - 6.0);
        xs.push_back(float(r * std::cos(a)));
        ys.push_back(float(r * std::sin(a)));
    }
    for (float v : {1.0f, -1.0f, 3.0f, -7.5f}) {
        xs.insert(xs.end(), {v, v, -v, v, 1e-30f, 1e30f});
        ys.insert(ys.end(), {v, -v, v, v * 0.41421356f, 1e30f, -1e-30f});
    }
    while (xs.size() % 4)
        xs.push_back(1.0f), ys.push_back(0.0f);
    for (size_t i = 0; i < xs.size(); i += 4) {
        v4sf magnitude;
        const v4df phase = zesimd::phaseAndMagnitude(zesimd::load<v4sf>(&xs[i]), zesimd::load<v4sf>(&ys[i]), magnitude);
        for (int l = 0; l < 4; ++l) {
            const double x = xs[i + size_t(l)], y = ys[i + size_t(l)];
            worstPhase = std::max(worstPhase, angleError(phase[l], std::atan2(y, x)));
            const double m = std::hypot(x, y);
            worstMagnitude = std::max(worstMagnitude, std::fabs(magnitude[l] - m) / m);
        }
    }
    EXPECT_LT(worstPhase, 4e-7) << worstPhase;
    EXPECT_LT(worstMagnitude, 3e-7) << worstMagnitude;
}

TEST(SpectralMath, AxesAndZeroGiveTheExactAngles)
{
    // (x, y) -> expected angle, exact in double.
    const struct { float x, y; double angle; } cases[] = {
        {2.0f, 0.0f, 0.0}, {-2.0f, 0.0f, M_PI}, {0.0f, 3.0f, M_PI / 2}, {0.0f, -3.0f, -M_PI / 2},
        {0.0f, 0.0f, 0.0}, {-0.0f, 0.0f, 0.0}, {-5.0f, -0.0f, M_PI}, {1.0f, 1.0f, M_PI / 4},
    };
    for (const auto &c : cases) {
        v4sf magnitude;
        const v4df phase = zesimd::phaseAndMagnitude(zesimd::splat<v4sf>(c.x), zesimd::splat<v4sf>(c.y), magnitude);
        EXPECT_NEAR(phase[0], c.angle, 1e-15) << c.x << ", " << c.y;
        EXPECT_FLOAT_EQ(magnitude[0], float(std::hypot(c.x, c.y)));
    }
}

TEST(SpectralMath, CosineAndSineStayWithinAFewTenthsOfAMillionth)
{
    double worst = 0.0;
    for (int i = 0; i <= 400000; i += 4) {
        v4df phase;
        for (int l = 0; l < 4; ++l)
            phase[l] = -M_PI + 2.0 * M_PI * (i + l) / 400000.0;
        v4sf c, s;
        zesimd::cosSin(phase, c, s);
        for (int l = 0; l < 4; ++l) {
            worst = std::max(worst, std::fabs(c[l] - std::cos(phase[l])));
            worst = std::max(worst, std::fabs(s[l] - std::sin(phase[l])));
        }
    }
    EXPECT_LT(worst, 3e-7) << worst;

    // Absurd phases cannot make the result leave the unit circle.
    v4sf c, s;
    zesimd::cosSin(v4df{1e300, -1e20, NAN, INFINITY}, c, s);
    for (int l = 0; l < 4; ++l) {
        EXPECT_LE(std::fabs(c[l]), 1.0f) << l;
        EXPECT_LE(std::fabs(s[l]), 1.0f) << l;
    }
}
