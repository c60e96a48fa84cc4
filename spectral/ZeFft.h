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
