#include "quilta/engine/reduce/fft.hpp"

#include <cmath>
#include <numbers>

namespace quilta::engine::reduce {

namespace {

bool is_pow2(std::size_t n) { return n != 0 && (n & (n - 1)) == 0; }

std::size_t next_pow2(std::size_t n) {
  std::size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

void radix2(std::vector<cplx>& a, bool inverse) {
  const std::size_t n = a.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  const double sign = inverse ? 1.0 : -1.0;
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const std::size_t half = len / 2;
    // Twiddles from cos/sin of each index rather than a running product keep the error at
    // the rounding of one evaluation.
    std::vector<cplx> w(half);
    for (std::size_t k = 0; k < half; ++k) {
      const double ang = sign * 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(len);
      w[k] = cplx(std::cos(ang), std::sin(ang));
    }
    for (std::size_t i = 0; i < n; i += len) {
      for (std::size_t k = 0; k < half; ++k) {
        const cplx u = a[i + k];
        const cplx v = a[i + k + half] * w[k];
        a[i + k] = u + v;
        a[i + k + half] = u - v;
      }
    }
  }
}

void bluestein(std::vector<cplx>& a, bool inverse) {
  const std::size_t n = a.size();
  const std::size_t m = next_pow2(2 * n - 1);
  const double sign = inverse ? 1.0 : -1.0;
  std::vector<cplx> chirp(n);
  for (std::size_t k = 0; k < n; ++k) {
    // k^2 mod 2n keeps the angle small and exact for large k.
    const std::size_t k2 = (k * k) % (2 * n);
    const double ang = sign * std::numbers::pi * static_cast<double>(k2) / static_cast<double>(n);
    chirp[k] = cplx(std::cos(ang), std::sin(ang));
  }
  std::vector<cplx> u(m), v(m);
  for (std::size_t k = 0; k < n; ++k) u[k] = a[k] * chirp[k];
  v[0] = std::conj(chirp[0]);
  for (std::size_t k = 1; k < n; ++k) v[k] = v[m - k] = std::conj(chirp[k]);
  radix2(u, false);
  radix2(v, false);
  for (std::size_t k = 0; k < m; ++k) u[k] *= v[k];
  radix2(u, true);
  const double scale = 1.0 / static_cast<double>(m);
  for (std::size_t k = 0; k < n; ++k) a[k] = u[k] * scale * chirp[k];
}

std::vector<double> real_product_transform(std::span<const double> a, std::span<const double> b,
                                           bool reverse_b) {
  if (a.empty() || b.empty()) return {};
  const std::size_t out = a.size() + b.size() - 1;
  if (a.size() * b.size() <= (std::size_t{1} << 14)) {
    // Small products: the direct sum is both faster and exact to the last rounding.
    std::vector<double> r(out, 0.0);
    for (std::size_t i = 0; i < a.size(); ++i) {
      for (std::size_t j = 0; j < b.size(); ++j) {
        r[i + j] += a[i] * (reverse_b ? b[b.size() - 1 - j] : b[j]);
      }
    }
    return r;
  }
  const std::size_t m = next_pow2(out);
  // Both real inputs packed into one complex transform: z = a + i b.
  std::vector<cplx> z(m);
  for (std::size_t i = 0; i < a.size(); ++i) z[i].real(a[i]);
  for (std::size_t i = 0; i < b.size(); ++i) z[i].imag(reverse_b ? b[b.size() - 1 - i] : b[i]);
  radix2(z, false);
  std::vector<cplx> p(m);
  for (std::size_t k = 0; k < m; ++k) {
    const cplx zk = z[k];
    const cplx zc = std::conj(z[(m - k) % m]);
    const cplx fa = (zk + zc) * 0.5;
    const cplx fb = (zk - zc) * cplx(0.0, -0.5);
    p[k] = fa * fb;
  }
  radix2(p, true);
  std::vector<double> r(out);
  const double scale = 1.0 / static_cast<double>(m);
  for (std::size_t i = 0; i < out; ++i) r[i] = p[i].real() * scale;
  return r;
}

}  // namespace

void dft(std::vector<cplx>& a, bool inverse) {
  if (a.size() <= 1) return;
  if (is_pow2(a.size())) {
    radix2(a, inverse);
  } else {
    bluestein(a, inverse);
  }
}

std::vector<cplx> rfft(std::span<const double> x) {
  std::vector<cplx> a(x.begin(), x.end());
  dft(a, false);
  a.resize(x.size() / 2 + 1);
  if (x.empty()) a.clear();
  return a;
}

std::vector<double> fft_correlate_full(std::span<const double> a, std::span<const double> b) {
  // numpy.correlate(a, b, "full") equals numpy.convolve(a, b[::-1], "full").
  return real_product_transform(a, b, true);
}

std::vector<double> fft_convolve_full(std::span<const double> a, std::span<const double> b) {
  return real_product_transform(a, b, false);
}

}  // namespace quilta::engine::reduce
