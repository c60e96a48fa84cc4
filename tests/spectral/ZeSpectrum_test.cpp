/*
 * Pins down how a ZeSpectrum frame owns and changes its array of amplitude and frequency pairs,
 * from construction and copying to interpolation, scaling and mapping onto harmonics. Array
 * addresses are compared where ownership matters, and values where arithmetic does. Several tests
 * start from the ramp helper, whose partials all differ, so that a lost or zeroed one shows in a
 * single lookup. Each test builds its own frames, so they share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "spectral/ZeSpectrum.h"

namespace {

// Partial i holds i + 1 times each step, so even partial 0 is non-zero. The fixed time 0.01 and
// base frequency 21.5 are the values later checks look for.
ZeSpectrum ramp(int n, float ampStep, float freqStep)
{
    ZeSpectrum s(n, 0.01, 21.5);
    for (int i = 0; i < n; ++i)
        *s.partialAt(i) = {ampStep * float(i + 1), freqStep * float(i + 1)};
    return s;
}

} // namespace

TEST(ZeSpectrum, ConstructsZeroedFrames)
{
    ZeSpectrum empty;
    EXPECT_EQ(empty.count(), 0);
    EXPECT_EQ(empty.partials(), nullptr);
    EXPECT_FALSE(empty.hasBaseFrequency());
    EXPECT_FALSE(empty.changed());

    ZeSpectrum s(16, 0.5, 100.0);
    ASSERT_NE(s.partials(), nullptr);
    EXPECT_EQ(s.count(), 16);
    EXPECT_DOUBLE_EQ(s.frameTime(), 0.5);
    EXPECT_DOUBLE_EQ(s.baseFrequency(), 100.0);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(s.partialAt(i)->amplitude, 0.0f);
        EXPECT_EQ(s.partialAt(i)->frequency, 0.0f);
    }
    // An index outside 0 to count - 1 gives null, so a caller must check before dereferencing.
    EXPECT_EQ(s.partialAt(-1), nullptr);
    EXPECT_EQ(s.partialAt(16), nullptr);

    ZeSpectrum negative(-5, 0.0, 0.0);
    EXPECT_EQ(negative.count(), 0);
    EXPECT_EQ(negative.partials(), nullptr);
}

TEST(ZeSpectrum, CopyKeepsArrayOnlyForEqualCounts)
{
    ZeSpectrum src = ramp(8, 0.1f, 100.0f);
    ZeSpectrum dst(8, 0.0, 0.0);
    // The address is kept to show that a copy of equal count writes into the existing array,
    // leaving pointers to it valid.
    ZeSpectrum::Partial *before = dst.partials();
    dst.copy(src);
    EXPECT_EQ(dst.partials(), before);
    EXPECT_EQ(dst.partialAt(7)->frequency, 800.0f);
    EXPECT_DOUBLE_EQ(dst.baseFrequency(), 21.5);
    EXPECT_DOUBLE_EQ(dst.frameTime(), 0.01);

    ZeSpectrum other = ramp(5, 0.2f, 10.0f);
    dst.copy(other);
    EXPECT_EQ(dst.count(), 5);
    EXPECT_EQ(dst.partialAt(4)->amplitude, 1.0f);

    // copyFormat alone keeps the data for an equal count...
    ZeSpectrum sameCount(5, 2.0, 7.0);
    // The 1.0 checked next comes from the earlier copy (5 * 0.2), as sameCount's own partials are
    // all zero.
    dst.copyFormat(sameCount);
    EXPECT_EQ(dst.partialAt(4)->amplitude, 1.0f);
    EXPECT_DOUBLE_EQ(dst.baseFrequency(), 7.0);
    // ...and leaves no array for an empty source.
    ZeSpectrum empty;
    dst.copyFormat(empty);
    EXPECT_EQ(dst.count(), 0);
    EXPECT_EQ(dst.partials(), nullptr);
}

TEST(ZeSpectrum, ValueSemanticsAreDeep)
{
    ZeSpectrum a = ramp(4, 0.25f, 50.0f);
    a.setChanged(true);
    ZeSpectrum b(a);
    EXPECT_NE(b.partials(), a.partials());
    EXPECT_TRUE(b.changed());
    b.partialAt(0)->amplitude = 9.0f;
    EXPECT_EQ(a.partialAt(0)->amplitude, 0.25f);
    ZeSpectrum c;
    c = std::move(b);
    // Reading b after the move is deliberate: its array must have gone to c, not been shared.
    EXPECT_EQ(b.partials(), nullptr);
    EXPECT_EQ(c.partialAt(0)->amplitude, 9.0f);
}

TEST(ZeSpectrum, ResizeAndZero)
{
    ZeSpectrum s = ramp(4, 1.0f, 1.0f);
    s.setChanged(true);
    s.resize(4);
    EXPECT_EQ(s.partialAt(3)->amplitude, 4.0f); // same count keeps the partials

    // A new count discards the old values: partial 3 held 4.0 and now reads 0, while base
    // frequency and changed flag survive.
    s.resize(6);
    EXPECT_EQ(s.count(), 6);
    EXPECT_EQ(s.partialAt(3)->amplitude, 0.0f);
    EXPECT_DOUBLE_EQ(s.baseFrequency(), 21.5);
    EXPECT_TRUE(s.changed());

    ZeSpectrum none;
    none.resize(0);
    EXPECT_EQ(none.partials(), nullptr);
    none.resize(3);
    ASSERT_NE(none.partials(), nullptr);
    EXPECT_EQ(none.count(), 3);
    none.resize(-2);
    EXPECT_EQ(none.count(), 0);
    EXPECT_EQ(none.partials(), nullptr);

    ZeSpectrum z = ramp(3, 1.0f, 1.0f);
    z.zero();
    EXPECT_EQ(z.count(), 3);
    EXPECT_EQ(z.partialAt(2)->amplitude, 0.0f);
    EXPECT_EQ(z.partialAt(2)->frequency, 0.0f);

    z.setChanged(true);
    // Unlike zero(), which keeps the three partials, clear() drops the array and the changed flag
    // too.
    z.clear();
    EXPECT_EQ(z.count(), 0);
    EXPECT_EQ(z.partials(), nullptr);
    EXPECT_FALSE(z.changed());
}

TEST(ZeSpectrum, AdoptReplacesAndFreesTheOldArray)
{
    // Run with leak detection on, a leak of the old array shows here.
    ZeSpectrum s(8, 0.0, 44.0);
    s.setChanged(true);
    // The frame takes this array over, so the test must not free it.
    ZeSpectrum::Partial *array = ZeSpectrum::allocatePartials(3);
    array[2] = {0.5f, 440.0f};
    s.adopt(array, 3, 0.25);
    EXPECT_EQ(s.partials(), array);
    EXPECT_EQ(s.count(), 3);
    EXPECT_DOUBLE_EQ(s.frameTime(), 0.25);
    EXPECT_DOUBLE_EQ(s.baseFrequency(), 44.0);
    EXPECT_TRUE(s.changed());

    s.adopt(ZeSpectrum::allocatePartials(2), -4, 0.0);
    EXPECT_EQ(s.count(), 0);
    EXPECT_EQ(s.partials(), nullptr);
    EXPECT_EQ(s.partialAt(0), nullptr);
}

TEST(ZeSpectrum, InterpolateUsesTheFractionOfThePosition)
{
    ZeSpectrum a(2, 0.0, 0.0), b(2, 0.0, 0.0), out(2, 0.0, 0.0);
    *a.partialAt(0) = {1.0f, 100.0f};
    *b.partialAt(0) = {3.0f, 300.0f};
    // Only the fraction counts, without its sign: 2.25 and -0.25 both weigh b by 0.25, giving 1 +
    // 0.25 * 2 = 1.5. A whole position such as 1.0 gives a alone.
    struct Case { double x; float amp; float freq; } cases[] = {
        {0.5, 2.0f, 200.0f}, {2.25, 1.5f, 150.0f}, {-0.25, 1.5f, 150.0f}, {1.0, 1.0f, 100.0f},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(out.interpolate(&a, &b, c.x)) << c.x;
        EXPECT_FLOAT_EQ(out.partialAt(0)->amplitude, c.amp) << c.x;
        EXPECT_FLOAT_EQ(out.partialAt(0)->frequency, c.freq) << c.x;
    }

    ZeSpectrum three(3, 0.0, 0.0);
    // The 7.0 is a marker: a refused call must leave the output untouched.
    out.partialAt(1)->amplitude = 7.0f;
    EXPECT_FALSE(out.interpolate(&a, &three, 0.5));
    EXPECT_FALSE(out.interpolate(&a, nullptr, 0.5));
    EXPECT_EQ(out.partialAt(1)->amplitude, 7.0f);
    ZeSpectrum empty;
    EXPECT_FALSE(empty.interpolate(&empty, &empty, 0.5));
}

TEST(ZeSpectrum, ScaleMultipliesOnlyWhatIsNotOne)
{
    ZeSpectrum s = ramp(2, 0.5f, 100.0f);
    s.scale(1.0, 1.0);
    EXPECT_EQ(s.partialAt(1)->amplitude, 1.0f);
    EXPECT_DOUBLE_EQ(s.baseFrequency(), 21.5);

    s.scale(2.0, 1.0);
    EXPECT_EQ(s.partialAt(1)->amplitude, 2.0f);
    EXPECT_EQ(s.partialAt(1)->frequency, 200.0f);
    EXPECT_DOUBLE_EQ(s.baseFrequency(), 21.5);

    // The frequency factor also moves the base frequency, 21.5 * 0.5 = 10.75, so partials keep
    // their ratio to it.
    s.scale(1.0, 0.5);
    EXPECT_EQ(s.partialAt(1)->amplitude, 2.0f);
    EXPECT_EQ(s.partialAt(1)->frequency, 100.0f);
    EXPECT_DOUBLE_EQ(s.baseFrequency(), 10.75);

    s.scale(0.5, 2.0);
    EXPECT_EQ(s.partialAt(1)->amplitude, 1.0f);
    EXPECT_EQ(s.partialAt(1)->frequency, 200.0f);
    EXPECT_DOUBLE_EQ(s.baseFrequency(), 21.5);

    ZeSpectrum empty;
    empty.setBaseFrequency(5.0);
    // Without partials nothing is scaled, so the base frequency stays 5.0 despite the factor of 2.
    empty.scale(2.0, 2.0);
    EXPECT_DOUBLE_EQ(empty.baseFrequency(), 5.0);
}

TEST(ZeSpectrum, HarmonizeMapsPartialsToHarmonicSlots)
{
    ZeSpectrum target(8, 0.0, 100.0);
    ZeSpectrum src(6, 0.0, 0.0);
    *src.partialAt(0) = {0.5f, 198.0f};  // harmonic 2, inside +-5 Hz
    *src.partialAt(1) = {0.9f, 290.0f};  // harmonic 3, outside the window
    *src.partialAt(2) = {0.3f, 402.0f};  // harmonic 4
    *src.partialAt(3) = {0.6f, 399.0f};  // louder one near harmonic 4 wins
    *src.partialAt(4) = {0.6f, 401.0f};  // equally loud: the first stays
    *src.partialAt(5) = {0.01f, 500.0f}; // below the minimum amplitude

    // The result counts filled slots, not matching partials: four partials match, but three of
    // them compete for harmonic 4. The window stays 5 Hz wide either side at harmonic 3; one
    // growing with the harmonic would reach 15 Hz and let 290 in.
    EXPECT_EQ(src.harmonize(&target, 0.05, 0.05), 2);
    EXPECT_EQ(target.partialAt(0)->amplitude, 0.0f);
    EXPECT_EQ(target.partialAt(0)->frequency, 100.0f);
    EXPECT_EQ(target.partialAt(2)->amplitude, 0.5f);
    EXPECT_EQ(target.partialAt(2)->frequency, 198.0f);
    EXPECT_EQ(target.partialAt(3)->amplitude, 0.0f);
    // A match is stored at the index of its harmonic, while the unmatched slots 0 and 3 are silent
    // and read (index + 1) * 100.
    EXPECT_EQ(target.partialAt(3)->frequency, 400.0f);
    EXPECT_EQ(target.partialAt(4)->amplitude, 0.6f);
    EXPECT_EQ(target.partialAt(4)->frequency, 399.0f);
    EXPECT_EQ(target.partialAt(5)->amplitude, 0.0f);

    // Wild frequencies are simply out of range.
    *src.partialAt(0) = {1.0f, 1e30f};
    *src.partialAt(1) = {1.0f, -1e30f};
    // Harmonic 2 lost its only candidate when partial 0 was overwritten, so harmonic 4 alone is
    // filled. A quotient such as 1e30 / 100 does not fit an int, so the range has to be checked
    // before any conversion.
    EXPECT_EQ(src.harmonize(&target, 0.05, 0.05), 1);

    ZeSpectrum noBase(8, 0.0, 0.0);
    // The source still has partials near harmonic 4, so these zeros come from the target: no base
    // frequency, null, or no slots.
    EXPECT_EQ(src.harmonize(&noBase, 0.0, 0.05), 0);
    EXPECT_EQ(src.harmonize(nullptr, 0.0, 0.05), 0);
    ZeSpectrum emptyTarget(0, 0.0, 100.0);
    EXPECT_EQ(src.harmonize(&emptyTarget, 0.0, 0.05), 0);
}
