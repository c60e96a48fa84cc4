#pragma once

// Transforms buffer where it lies: N complex points, real and imaginary
// parts alternating over 2N floats. sign -1 goes to the frequency domain,
// +1 back; no scaling either way, so a round trip gains a factor N.
// Only powers of two up to 2^24 are taken; any other size leaves the buffer
// as it was. Up to 8192 points the work uses precomputed tables and never
// allocates.
void fft(float *buffer, int N, int sign);

// Builds the shared twiddle and bit-reversal tables. fft() does it on first
// use; owners call it early from the GUI thread, keeping that cost off the
// driver's thread.
void fftPrepare();

// The transforms and the phase-vocoder loops use wider vectors where the
// processor has them (AVX2). This makes them all run the SSE2 baseline code
// instead, or go back to the choice by processor; answers whether the
// baseline was asked for before. For tests
// and benchmarks on the GUI thread only, while no transform runs.
bool fftUseBaseline(bool on);

// Real-input transforms through one complex transform of N / 2 points and a
// split pass; N a power of two from 4 to 8192 (fftRealSizeValid), other
// sizes leave the output alone. Never allocate once fftPrepare() ran.
bool fftRealSizeValid(int N);

// N real samples to bins 0 .. N/2 of their transform (sign -1, unscaled):
// N + 2 floats, real and imaginary parts alternating; bins 0 and N/2 have
// no imaginary part. spectrum must not overlap input.
void fftReal(const float *input, float *spectrum, int N);

// Bins 0 .. N/2 of a real signal's transform (N + 2 floats, as fftReal
// writes them; the imaginary parts of bins 0 and N/2 are not read) back to
// its N samples: the whole conjugate-symmetric sum with sign +1, unscaled,
// so fftReal then fftRealInverse gains N. output must not overlap spectrum.
void fftRealInverse(const float *spectrum, float *output, int N);
