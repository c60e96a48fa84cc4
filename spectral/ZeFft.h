#pragma once

// In-place complex FFT of N complex values stored interleaved (2N floats:
// re, im, re, im ...). sign -1 is the forward transform, +1 the inverse;
// neither direction scales, so forward then inverse multiplies by N.
// N must be a power of two (up to 2^24); other sizes leave the buffer
// untouched. Sizes up to 8192 run from precomputed tables and allocate nothing.
void fft(float *buffer, int N, int sign);

// Builds the shared twiddle and bit-reversal tables. fft() does it on first
// use; owners call it from the GUI thread so the audio thread never pays it.
void fftPrepare();
