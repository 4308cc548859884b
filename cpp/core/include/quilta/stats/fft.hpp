// Discrete Fourier transforms at any length, with numpy's conventions: the forward transform
// X[k] = sum_j x[j] exp(-2 pi i j k / n), unscaled; the real-input transform returns the
// n / 2 + 1 coefficients of the half spectrum, as numpy.fft.rfft does.
//
// Lengths whose prime factors are small go straight to Eigen's transform (kissfft). Its cost
// grows with n times each prime factor, so a length with a large prime factor (a prime such as
// 65521 costs seconds where 65536 costs milliseconds) goes through Bluestein's chirp-z method:
// the transform becomes a circular convolution computed with power-of-two transforms of length
// m >= 2n - 1, which costs O(n log n) at every length.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace quilta::stats {

// A transform of one length, reusable for many inputs of that length (the twiddle factors and
// the chirp are computed once). Not safe to use from two threads at once; give each thread its
// own plan.
class FftPlan {
 public:
  // Throws std::invalid_argument for length 0 and for lengths beyond what the power-of-two
  // transforms can index (above 2^29).
  explicit FftPlan(std::size_t n);
  ~FftPlan();
  FftPlan(FftPlan&&) noexcept;
  FftPlan& operator=(FftPlan&&) noexcept;
  FftPlan(const FftPlan&) = delete;
  FftPlan& operator=(const FftPlan&) = delete;

  std::size_t size() const;
  // True when the plan uses Bluestein's method rather than the direct transform.
  bool uses_chirp_z() const;

  // Full spectrum of n complex values into `out` (n values). `in` and `out` may not overlap.
  void forward(std::span<const std::complex<double>> in, std::span<std::complex<double>> out);
  // Half spectrum of n real values into `out` (n / 2 + 1 values).
  void forward_real(std::span<const double> in, std::span<std::complex<double>> out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// numpy.fft.fft(x) for a non-empty x.
std::vector<std::complex<double>> fft(std::span<const std::complex<double>> x);

// numpy.fft.rfft(x) for a non-empty x: n / 2 + 1 coefficients.
std::vector<std::complex<double>> rfft(std::span<const double> x);

}  // namespace quilta::stats
