#include "quilta/stats/fft.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <string>
#include <unsupported/Eigen/FFT>

namespace quilta::stats {

namespace {

using Complex = std::complex<double>;

// Series of up to 2^29 values: their chirp-z transforms (at most 2^30 points) keep every index
// within Eigen's int.
constexpr std::size_t kMaxLength = std::size_t{1} << 29;

std::size_t next_power_of_two(std::size_t v) {
  std::size_t p = 1;
  while (p < v) p <<= 1;
  return p;
}

// Whether the chirp-z road is the cheaper one. kissfft has dedicated butterflies for the
// factors 2, 3, 4 and 5; any other prime factor p goes through a generic butterfly costing about
// p operations per value. The chirp-z road runs two transforms of the power-of-two length m,
// about log2(m) steps per value each, a step costing about 2.5 generic operations as measured
// (p = 127 at n = 65024 already favours the chirp-z road, p = 61 at n = 62464 does not).
bool chirp_z_is_cheaper(std::size_t n, std::size_t m) {
  double generic = 0.0;
  std::size_t rest = n;
  for (std::size_t p = 2; p * p <= rest; ++p) {
    while (rest % p == 0) {
      if (p > 5) generic += static_cast<double>(p);
      rest /= p;
    }
  }
  if (rest > 5) generic += static_cast<double>(rest);
  const double ratio = static_cast<double>(m) / static_cast<double>(n);
  return generic > 2.5 * ratio * std::log2(static_cast<double>(m));
}

}  // namespace

struct FftPlan::Impl {
  std::size_t n = 0;
  std::size_t m = 0;  // power-of-two length of the chirp-z convolution; 0 on the direct road
  Eigen::FFT<double> engine;
  std::vector<Complex> chirp;       // exp(-i pi j^2 / n), j < n
  std::vector<Complex> kernel;      // transform of the conjugate chirp, divided by m
  std::vector<Complex> work;        // m values
  std::vector<Complex> work_out;    // m values
  std::vector<Complex> real_input;  // n values: a real input widened to complex

  explicit Impl(std::size_t length) : n(length) {
    engine.SetFlag(Eigen::FFT<double>::HalfSpectrum);
    engine.SetFlag(Eigen::FFT<double>::Unscaled);
    if (n <= 2) return;
    const std::size_t mc = next_power_of_two(2 * n - 1);
    if (!chirp_z_is_cheaper(n, mc)) return;
    m = mc;
    chirp.resize(n);
    // j^2 taken modulo 2n keeps the angle below 2 pi, so it rounds no worse at large j.
    const auto two_n = static_cast<std::uint64_t>(2 * n);
    for (std::size_t j = 0; j < n; ++j) {
      const std::uint64_t jj = static_cast<std::uint64_t>(j) * j % two_n;
      const double angle = -std::numbers::pi * static_cast<double>(jj) / static_cast<double>(n);
      chirp[j] = Complex(std::cos(angle), std::sin(angle));
    }
    std::vector<Complex> b(m, Complex(0.0, 0.0));
    b[0] = std::conj(chirp[0]);
    for (std::size_t j = 1; j < n; ++j) b[j] = b[m - j] = std::conj(chirp[j]);
    kernel.resize(m);
    engine.fwd(kernel.data(), b.data(), static_cast<Eigen::Index>(m));
    const double scale = 1.0 / static_cast<double>(m);
    for (auto& v : kernel) v *= scale;
    work.resize(m);
    work_out.resize(m);
  }

  void chirp_z(const Complex* in, Complex* out, std::size_t count) {
    for (std::size_t j = 0; j < n; ++j) work[j] = in[j] * chirp[j];
    std::fill(work.begin() + static_cast<std::ptrdiff_t>(n), work.end(), Complex(0.0, 0.0));
    const auto mi = static_cast<Eigen::Index>(m);
    engine.fwd(work_out.data(), work.data(), mi);
    for (std::size_t k = 0; k < m; ++k) work_out[k] *= kernel[k];
    engine.inv(work.data(), work_out.data(), mi);
    for (std::size_t k = 0; k < count; ++k) out[k] = work[k] * chirp[k];
  }
};

FftPlan::FftPlan(std::size_t n) {
  if (n == 0) throw std::invalid_argument("a Fourier transform needs at least one value");
  if (n > kMaxLength) {
    throw std::invalid_argument("a Fourier transform of " + std::to_string(n) +
                                " values is longer than the supported " +
                                std::to_string(kMaxLength));
  }
  impl_ = std::make_unique<Impl>(n);
}

FftPlan::~FftPlan() = default;
FftPlan::FftPlan(FftPlan&&) noexcept = default;
FftPlan& FftPlan::operator=(FftPlan&&) noexcept = default;

std::size_t FftPlan::size() const { return impl_->n; }

bool FftPlan::uses_chirp_z() const { return impl_->m != 0; }

void FftPlan::forward(std::span<const Complex> in, std::span<Complex> out) {
  Impl& p = *impl_;
  if (in.size() != p.n || out.size() != p.n) {
    throw std::invalid_argument("transform of length " + std::to_string(p.n) + " given " +
                                std::to_string(in.size()) + " inputs and " +
                                std::to_string(out.size()) + " outputs");
  }
  if (p.n == 1) {
    out[0] = in[0];  // kissfft has no plan for a single point
  } else if (p.m != 0) {
    p.chirp_z(in.data(), out.data(), p.n);
  } else {
    p.engine.fwd(out.data(), in.data(), static_cast<Eigen::Index>(p.n));
  }
}

void FftPlan::forward_real(std::span<const double> in, std::span<Complex> out) {
  Impl& p = *impl_;
  const std::size_t half = p.n / 2 + 1;
  if (in.size() != p.n || out.size() != half) {
    throw std::invalid_argument("real transform of length " + std::to_string(p.n) + " given " +
                                std::to_string(in.size()) + " inputs and " +
                                std::to_string(out.size()) + " outputs");
  }
  if (p.n == 1) {
    out[0] = Complex(in[0], 0.0);
  } else if (p.m != 0) {
    p.real_input.assign(in.begin(), in.end());
    p.chirp_z(p.real_input.data(), out.data(), half);
    // The imaginary parts of the zero and Nyquist coefficients of a real input vanish.
    out[0].imag(0.0);
    if (p.n % 2 == 0) out[half - 1].imag(0.0);
  } else {
    p.engine.fwd(out.data(), in.data(), static_cast<Eigen::Index>(p.n));
  }
}

std::vector<Complex> fft(std::span<const Complex> x) {
  FftPlan plan(x.size());
  std::vector<Complex> out(x.size());
  plan.forward(x, out);
  return out;
}

std::vector<Complex> rfft(std::span<const double> x) {
  FftPlan plan(x.size());
  std::vector<Complex> out(x.size() / 2 + 1);
  plan.forward_real(x, out);
  return out;
}

}  // namespace quilta::stats
