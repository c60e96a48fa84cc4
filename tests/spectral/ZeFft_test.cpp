#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <utility>
#include <vector>

#include "spectral/ZeFft.h"

namespace {

// The transform in its plain radix-2 form, twiddles advanced by recurrence
// in single precision: what the fast routine must match.
void plainFft(float *buffer, int N, int sign)
{
    for (int i = 2; i < 2 * N - 2; i += 2) {
        int j = 0;
        for (int b = 2; b < 2 * N; b <<= 1) {
            if (i & b)
                j++;
            j <<= 1;
        }
        if (i < j) {
            std::swap(buffer[i], buffer[j]);
            std::swap(buffer[i + 1], buffer[j + 1]);
        }
    }
    const int stages = int(std::log(double(N)) / std::log(2.0) + 0.5);
    for (int k = 0, le = 2; k < stages; k++) {
        le <<= 1;
        const int le2 = le >> 1;
        float ur = 1.0f, ui = 0.0f;
        const float arg = float(M_PI / (le2 >> 1));
        const float wr = float(std::cos(arg));
        const float wi = float(sign * std::sin(arg));
        for (int j = 0; j < le2; j += 2) {
            for (int i = j; i < 2 * N; i += le) {
                float *p1 = buffer + i, *p2 = p1 + le2;
                const float tr = p2[0] * ur - p2[1] * ui;
                const float ti = p2[0] * ui + p2[1] * ur;
                p2[0] = p1[0] - tr;
                p2[1] = p1[1] - ti;
                p1[0] += tr;
                p1[1] += ti;
            }
            const float t = ur * wr - ui * wi;
            ui = ur * wi + ui * wr;
            ur = t;
        }
    }
}

// exp(sign * 2 pi i m / N) for m = 0 .. N-1: k * n mod N takes no other
// values, so the plain sums below look their factors up instead of making
// N * N of them.
std::vector<std::complex<double>> unitRoots(int N, int sign)
{
    std::vector<std::complex<double>> roots(static_cast<size_t>(N));
    for (int m = 0; m < N; ++m)
        roots[size_t(m)] = std::polar(1.0, sign * 2.0 * M_PI * double(m) / N);
    return roots;
}

std::vector<std::complex<double>> dft(const std::vector<float> &x, int N, int sign)
{
    const std::vector<std::complex<double>> roots = unitRoots(N, sign);
    std::vector<std::complex<double>> out(static_cast<size_t>(N));
    for (int k = 0; k < N; ++k) {
        std::complex<double> acc = 0.0;
        for (int n = 0; n < N; ++n)
            acc += std::complex<double>(x[2 * n], x[2 * n + 1]) * roots[size_t((int64_t(k) * n) % N)];
        out[size_t(k)] = acc;
    }
    return out;
}

std::vector<float> testSignal(int N, uint32_t seed)
{
    std::vector<float> x(size_t(2 * N));
    for (float &v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = float(seed >> 8) / float(1u << 24) * 2.0f - 1.0f;
    }
    return x;
}

// Largest deviation from a reference, relative to the reference's RMS.
double relativeError(const std::vector<float> &got, const std::vector<std::complex<double>> &ref)
{
    double power = 0.0, worst = 0.0;
    for (size_t k = 0; k < ref.size(); ++k) {
        power += std::norm(ref[k]);
        worst = std::max(worst, std::abs(std::complex<double>(got[2 * k], got[2 * k + 1]) - ref[k]));
    }
    return worst / std::sqrt(power / double(ref.size()));
}

// Both the baseline code and, where the processor has them, the wide vectors.
class FftPaths : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override { m_was = fftUseBaseline(GetParam()); }
    void TearDown() override { fftUseBaseline(m_was); }

private:
    bool m_was = false;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Vectors, FftPaths, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Baseline" : "Chosen"; });

TEST_P(FftPaths, MatchesAPlainDftInBothDirections)
{
    for (int N = 2; N <= 4096; N *= 2) {
        for (int sign : {-1, +1}) {
            const std::vector<float> x = testSignal(N, uint32_t(N * 7 + sign + 3));
            const auto ref = dft(x, N, sign);
            std::vector<float> fast = x, plain = x;
            fft(fast.data(), N, sign);
            plainFft(plain.data(), N, sign);
            const double errFast = relativeError(fast, ref);
            const double errPlain = relativeError(plain, ref);
            // Within single-precision rounding, and never further from the
            // exact transform than the plain form with its twiddle drift.
            EXPECT_LT(errFast, 1e-6) << "N " << N << " sign " << sign;
            EXPECT_LE(errFast, errPlain + 1e-7) << "N " << N << " sign " << sign;
        }
    }
}

TEST(Fft, LargestSizesStayExactAndCloseToThePlainForm)
{
    for (int N = 4096; N <= 16384; N *= 2) {
        // A single complex tone in bin m transforms to N in bin m, 0 elsewhere.
        const int m = N / 3 + 1;
        std::vector<float> tone(size_t(2 * N));
        for (int n = 0; n < N; ++n) {
            const double a = 2.0 * M_PI * double((int64_t(m) * n) % N) / N;
            tone[size_t(2 * n)] = float(std::cos(a));
            tone[size_t(2 * n + 1)] = float(std::sin(a));
        }
        std::vector<std::complex<double>> ref(size_t(N), 0.0);
        ref[size_t(m)] = double(N);
        std::vector<float> y = tone;
        fft(y.data(), N, -1);
        EXPECT_LT(relativeError(y, ref), 1e-5) << "N " << N;

        const std::vector<float> x = testSignal(N, uint32_t(N));
        std::vector<float> fast = x, plain = x;
        fft(fast.data(), N, -1);
        plainFft(plain.data(), N, -1);
        double power = 0.0, worst = 0.0;
        for (int i = 0; i < 2 * N; ++i) {
            power += double(plain[size_t(i)]) * plain[size_t(i)];
            worst = std::max(worst, std::fabs(double(fast[size_t(i)]) - plain[size_t(i)]));
        }
        // The plain form's own twiddle drift dominates this difference.
        EXPECT_LT(worst / std::sqrt(power / N), 2e-4) << "N " << N;
    }
}

TEST(Fft, ForwardThenInverseScalesByN)
{
    const int N = 2048;
    const std::vector<float> x = testSignal(N, 99);
    std::vector<float> y = x;
    fft(y.data(), N, -1);
    fft(y.data(), N, +1);
    for (int i = 0; i < 2 * N; ++i)
        ASSERT_NEAR(y[size_t(i)], x[size_t(i)] * N, 2e-3) << i;
}

TEST(Fft, SizesThatAreNotPowersOfTwoAreLeftAlone)
{
    for (int N : {0, -8, 3, 6, 1000}) {
        std::vector<float> x = testSignal(1024, 5);
        const std::vector<float> before = x;
        fft(x.data(), N, -1);
        EXPECT_EQ(x, before) << "N " << N;
    }
    fft(nullptr, 1024, -1);
}

namespace {

// The transform of N real samples, bins 0 .. N/2, by a plain double sum.
std::vector<std::complex<double>> realDft(const std::vector<float> &x, int N)
{
    const std::vector<std::complex<double>> roots = unitRoots(N, -1);
    std::vector<std::complex<double>> out(size_t(N / 2 + 1));
    for (int k = 0; k <= N / 2; ++k) {
        std::complex<double> acc = 0.0;
        for (int n = 0; n < N; ++n)
            acc += double(x[size_t(n)]) * roots[size_t((int64_t(k) * n) % N)];
        out[size_t(k)] = acc;
    }
    return out;
}

} // namespace

TEST_P(FftPaths, RealTransformMatchesAPlainDftAndComesBackWithGainN)
{
    for (int N = 4; N <= 8192; N *= 2) {
        std::vector<float> x = testSignal(N / 2, uint32_t(N + 11)); // N real samples
        const auto ref = realDft(x, N);
        std::vector<float> spectrum(size_t(N + 2), 0.0f);
        fftReal(x.data(), spectrum.data(), N);
        EXPECT_LT(relativeError(spectrum, ref), 1e-6) << "N " << N;
        EXPECT_EQ(spectrum[1], 0.0f);
        EXPECT_EQ(spectrum[size_t(N + 1)], 0.0f);

        std::vector<float> back(static_cast<size_t>(N));
        fftRealInverse(spectrum.data(), back.data(), N);
        double worst = 0.0;
        for (int n = 0; n < N; ++n)
            worst = std::max(worst, std::fabs(double(back[size_t(n)]) / N - x[size_t(n)]));
        EXPECT_LT(worst, 1e-6) << "N " << N;
    }
}

TEST(FftReal, InverseIsTheWholeSymmetricSum)
{
    // Bins written by hand (a DC term, one cosine, one sine, the Nyquist
    // bin), compared with the sum written out in double.
    const int N = 64;
    std::vector<float> spectrum(size_t(N + 2), 0.0f);
    spectrum[0] = 3.0f;
    spectrum[2 * 5] = 2.0f;
    spectrum[2 * 9 + 1] = -1.5f;
    spectrum[size_t(N)] = 0.25f;
    spectrum[1] = 7.0f; // not read
    spectrum[size_t(N + 1)] = 7.0f; // not read
    std::vector<float> out(static_cast<size_t>(N));
    fftRealInverse(spectrum.data(), out.data(), N);
    for (int n = 0; n < N; ++n) {
        const double expect = 3.0 + 2.0 * 2.0 * std::cos(2.0 * M_PI * 5 * n / N)
                              - 2.0 * -1.5 * std::sin(2.0 * M_PI * 9 * n / N) + 0.25 * ((n & 1) ? -1.0 : 1.0);
        ASSERT_NEAR(out[size_t(n)], expect, 1e-5) << n;
    }
}

TEST(FftReal, SizesItCannotTakeLeaveTheOutputAlone)
{
    std::vector<float> x(64, 1.0f), out(64, 5.0f);
    for (int N : {0, 2, 6, 48, 16384}) {
        EXPECT_EQ(fftRealSizeValid(N), false) << N;
        fftReal(x.data(), out.data(), N);
        fftRealInverse(x.data(), out.data(), N);
    }
    EXPECT_EQ(out, std::vector<float>(64, 5.0f));
    EXPECT_TRUE(fftRealSizeValid(4) && fftRealSizeValid(8192));
}
