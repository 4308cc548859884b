#include "quilta/engine/reduce/fft.hpp"

#include "quilta/stats/fft.hpp"

#include <cmath>
#include <numbers>

namespace quilta::engine::reduce {

namespace {

bool is_pow2(std::size_t n) { return n != 0 && (n & (n - 1)) == 0; }

// Lengths whose prime factors are all at most 7: the shared mixed-radix transform is fastest
// there; powers of two and lengths with a large prime factor stay with the radix-2 and
// cached-Bluestein paths here.
bool smooth(std::size_t n) {
  for (std::size_t p : {2u, 3u, 5u, 7u}) {
    while (n % p == 0) n /= p;
  }
  return n == 1;
}

std::size_t next_pow2(std::size_t n) {
  std::size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

// Complex product without the NaN/inf recovery of the library operator (which compiles to a
// call per multiplication): the inputs here are finite by construction or propagate NaN anyway.
inline cplx mul(cplx a, cplx b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// exp(-2 pi i k / n) for k < n / 2: the twiddles of the largest stage; stage `len` uses every
// (n / len)-th of them. Only the first eighth is evaluated; the rest follows by symmetry.
std::vector<cplx> make_twiddles(std::size_t n) {
  std::vector<cplx> w(n / 2);
  if (n < 8) {
    for (std::size_t k = 0; k < w.size(); ++k) {
      const double ang = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
      w[k] = cplx(std::cos(ang), std::sin(ang));
    }
    return w;
  }
  const std::size_t q = n / 4, e = n / 8;
  std::vector<double> c(q + 1), sn(q + 1);
  for (std::size_t k = 0; k <= e; ++k) {
    const double ang = 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
    c[k] = std::cos(ang);
    sn[k] = std::sin(ang);
  }
  for (std::size_t k = e + 1; k <= q; ++k) {
    c[k] = sn[q - k];
    sn[k] = c[q - k];
  }
  for (std::size_t k = 0; k < n / 2; ++k) {
    // cos(pi - a) = -cos a, sin(pi - a) = sin a for the second quarter.
    w[k] = k <= q ? cplx(c[k], -sn[k]) : cplx(-c[n / 2 - k], -sn[n / 2 - k]);
  }
  return w;
}

// Per-thread cache of recent twiddle tables: the tables depend only on the length, and
// segment-by-segment use asks for the same few lengths again and again.
const std::vector<cplx>& twiddles(std::size_t n) {
  struct Entry {
    std::size_t n;
    std::vector<cplx> w;
  };
  thread_local std::vector<Entry> cache;
  for (const Entry& en : cache) {
    if (en.n == n) return en.w;
  }
  if (cache.size() >= 8) cache.erase(cache.begin());
  cache.push_back(Entry{n, make_twiddles(n)});
  return cache.back().w;
}

void radix2(std::vector<cplx>& a, bool inverse, const std::vector<cplx>& w) {
  const std::size_t n = a.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  // Plain doubles in the butterflies: std::complex temporaries make GCC spill through the
  // stack with mismatched store and load widths, which costs several times the arithmetic.
  double* d = reinterpret_cast<double*>(a.data());
  const double* wd = reinterpret_cast<const double*>(w.data());
  const double isign = inverse ? -1.0 : 1.0;
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const std::size_t half = len / 2;
    const std::size_t stride = n / len;
    for (std::size_t i = 0; i < n; i += len) {
      for (std::size_t k = 0; k < half; ++k) {
        const double wr = wd[2 * k * stride], wi = isign * wd[2 * k * stride + 1];
        double* u = d + 2 * (i + k);
        double* x = d + 2 * (i + k + half);
        const double vr = x[0] * wr - x[1] * wi;
        const double vi = x[0] * wi + x[1] * wr;
        const double ur = u[0], ui = u[1];
        u[0] = ur + vr;
        u[1] = ui + vi;
        x[0] = ur - vr;
        x[1] = ui - vi;
      }
    }
  }
}

void radix2(std::vector<cplx>& a, bool inverse) { radix2(a, inverse, twiddles(a.size())); }


// What Bluestein's method needs for one length and direction: the chirp, the transformed
// conjugate chirp (the convolution kernel) and the twiddles of the padded length.
struct BluesteinPlan {
  std::size_t n = 0, m = 0;
  bool inverse = false;
  std::vector<cplx> chirp, kernel, w;
};

BluesteinPlan make_bluestein(std::size_t n, bool inverse) {
  BluesteinPlan p;
  p.n = n;
  p.m = next_pow2(2 * n - 1);
  p.inverse = inverse;
  const double sign = inverse ? 1.0 : -1.0;
  p.chirp.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    // k^2 mod 2n keeps the angle small and exact for large k.
    const std::size_t k2 = (k * k) % (2 * n);
    const double ang = sign * std::numbers::pi * static_cast<double>(k2) / static_cast<double>(n);
    p.chirp[k] = cplx(std::cos(ang), std::sin(ang));
  }
  p.w = make_twiddles(p.m);
  p.kernel.assign(p.m, cplx(0.0, 0.0));
  p.kernel[0] = std::conj(p.chirp[0]);
  for (std::size_t k = 1; k < n; ++k) p.kernel[k] = p.kernel[p.m - k] = std::conj(p.chirp[k]);
  radix2(p.kernel, false, p.w);
  return p;
}

// Per-thread cache of recent plans (segment-by-segment use repeats a few lengths).
const BluesteinPlan& bluestein_plan(std::size_t n, bool inverse) {
  thread_local std::vector<BluesteinPlan> cache;
  for (const BluesteinPlan& p : cache) {
    if (p.n == n && p.inverse == inverse) return p;
  }
  if (cache.size() >= 4) cache.erase(cache.begin());
  cache.push_back(make_bluestein(n, inverse));
  return cache.back();
}

void bluestein(std::vector<cplx>& a, bool inverse) {
  const BluesteinPlan& p = bluestein_plan(a.size(), inverse);
  std::vector<cplx> u(p.m, cplx(0.0, 0.0));
  for (std::size_t k = 0; k < p.n; ++k) u[k] = mul(a[k], p.chirp[k]);
  radix2(u, false, p.w);
  for (std::size_t k = 0; k < p.m; ++k) u[k] = mul(u[k], p.kernel[k]);
  radix2(u, true, p.w);
  const double scale = 1.0 / static_cast<double>(p.m);
  for (std::size_t k = 0; k < p.n; ++k) a[k] = mul(u[k] * scale, p.chirp[k]);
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
  const std::vector<cplx> w = twiddles(m);
  radix2(z, false, w);
  std::vector<cplx> p(m);
  for (std::size_t k = 0; k < m; ++k) {
    const cplx zk = z[k];
    const cplx zc = std::conj(z[(m - k) % m]);
    const cplx fa = (zk + zc) * 0.5;
    const cplx fb = (zk - zc) * cplx(0.0, -0.5);
    p[k] = mul(fa, fb);
  }
  radix2(p, true, w);
  std::vector<double> r(out);
  const double scale = 1.0 / static_cast<double>(m);
  for (std::size_t i = 0; i < out; ++i) r[i] = p[i].real() * scale;
  return r;
}

}  // namespace

void dft(std::vector<cplx>& a, bool inverse) {
  if (a.size() <= 1) return;
  if (!inverse && !is_pow2(a.size()) && smooth(a.size())) {
    a = stats::fft(a);
  } else if (is_pow2(a.size())) {
    radix2(a, inverse);
  } else {
    bluestein(a, inverse);
  }
}

std::vector<cplx> rfft(std::span<const double> x) {
  if (x.size() > 1 && !is_pow2(x.size()) && smooth(x.size())) return stats::rfft(x);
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
