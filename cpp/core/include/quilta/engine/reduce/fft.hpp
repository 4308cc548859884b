// Discrete Fourier transforms of any length: iterative radix-2 for powers of two, Bluestein's
// chirp-z for every other length, so no length falls off a slow path.
#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace quilta::engine::reduce {

using cplx = std::complex<double>;

// In-place forward (inverse = false) or unnormalised inverse DFT of any length.
void dft(std::vector<cplx>& a, bool inverse = false);

// The first n/2 + 1 bins of the DFT of a real signal (numpy.fft.rfft).
std::vector<cplx> rfft(std::span<const double> x);

// Full linear cross-correlation c[k] = sum_i a[i + k - (m - 1)] * b[i], k = 0 .. n + m - 2,
// the layout of numpy.correlate(a, b, "full"), computed through one padded FFT.
std::vector<double> fft_correlate_full(std::span<const double> a, std::span<const double> b);

// Full linear convolution (numpy.convolve(a, b, "full")) through one padded FFT.
std::vector<double> fft_convolve_full(std::span<const double> a, std::span<const double> b);

}  // namespace quilta::engine::reduce
