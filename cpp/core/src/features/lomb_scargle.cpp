#include "quilta/features/lomb_scargle.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "quilta/stats/numpy_moments.hpp"

namespace quilta::features {

namespace {

using Complex = std::complex<double>;
using stats::floor_mod;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Entry m (1..10) is (m - 1)!, the Lagrange denominator of the last node of an m-point
// window; entry 0 is unused.
constexpr std::array<double, kMaxSpreadPoints + 1> kSpreadDenominators{
    0.0, 1.0, 1.0, 2.0, 6.0, 24.0, 120.0, 720.0, 5040.0, 40320.0, 362880.0};

// Grids beyond this many points are refused (the workspace would be astronomically large).
constexpr double kMaxGridPoints = 1099511627776.0;  // 2^40

// Plain complex product (std::complex's operator* goes through the slow Annex G path).
inline Complex mul(Complex a, Complex b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// exp(2 pi i a / ndim) for a in [0, ndim), ndim a power of two, as the product of two table
// entries of about sqrt(ndim) elements each.
class UnitRoots {
 public:
  explicit UnitRoots(std::size_t ndim) : mask_(ndim - 1) {
    const int bits = std::countr_zero(ndim);
    lo_bits_ = (bits + 1) / 2;
    lo_mask_ = (std::uint64_t{1} << lo_bits_) - 1;
    const double step = 2.0 * std::numbers::pi / static_cast<double>(ndim);
    lo_.resize(std::size_t{1} << lo_bits_);
    hi_.resize(ndim >> lo_bits_);
    for (std::size_t i = 0; i < lo_.size(); ++i)
      lo_[i] = std::polar(1.0, step * static_cast<double>(i));
    for (std::size_t i = 0; i < hi_.size(); ++i) {
      hi_[i] = std::polar(1.0, step * static_cast<double>(i << lo_bits_));
    }
  }

  Complex operator()(std::uint64_t a) const {
    a &= mask_;
    return mul(hi_[a >> lo_bits_], lo_[a & lo_mask_]);
  }

 private:
  std::uint64_t mask_;
  int lo_bits_ = 0;
  std::uint64_t lo_mask_ = 0;
  std::vector<Complex> lo_;
  std::vector<Complex> hi_;
};

// Unnormalised inverse DFT X[k] = sum_p x[p] exp(+2 pi i k p / m) of a power-of-two length
// m, in place, on input stored in bit-reversed order (element p at slot(p)). Decimation in
// time with radix-2^2 butterflies: two radix-2 stages per pass over the data, a leading
// radix-2 stage when log2(m) is odd.
class InverseFft {
 public:
  explicit InverseFft(std::size_t m) : m_(m), slot_(m) {
    const int bits = std::countr_zero(m);
    for (std::size_t p = 0; p < m; ++p) {
      std::size_t r = 0;
      for (int b = 0; b < bits; ++b) r |= ((p >> b) & 1U) << (bits - 1 - b);
      slot_[p] = static_cast<std::uint32_t>(r);
    }
    leading_radix2_ = (bits % 2) == 1;
    for (std::size_t q = leading_radix2_ ? 2 : 1; q < m; q *= 4) {
      for (std::size_t j = 0; j < q; ++j) {
        const double angle = 2.0 * std::numbers::pi * static_cast<double>(j);
        twiddles_.push_back(std::polar(1.0, angle / static_cast<double>(2 * q)));
        twiddles_.push_back(std::polar(1.0, angle / static_cast<double>(4 * q)));
      }
    }
  }

  std::uint32_t slot(std::size_t p) const { return slot_[p]; }

  void run(Complex* a) const {
    std::size_t q = 1;
    if (leading_radix2_) {
      for (std::size_t i = 0; i < m_; i += 2) {
        const Complex u = a[i];
        const Complex v = a[i + 1];
        a[i] = u + v;
        a[i + 1] = u - v;
      }
      q = 2;
    }
    const Complex* w = twiddles_.data();
    for (; q < m_; q *= 4) {
      for (std::size_t i = 0; i < m_; i += 4 * q) {
        Complex* p = a + i;
        for (std::size_t j = 0; j < q; ++j) {
          const Complex w2 = w[2 * j];
          const Complex w4 = w[2 * j + 1];
          const Complex a1 = mul(p[j + q], w2);
          const Complex a3 = mul(p[j + 3 * q], w2);
          const Complex b0 = p[j] + a1;
          const Complex b1 = p[j] - a1;
          const Complex t2 = mul(p[j + 2 * q] + a3, w4);
          const Complex t3 = mul(p[j + 2 * q] - a3, w4);
          const Complex it3{-t3.imag(), t3.real()};  // i * t3: exp(+i pi / 2) twiddle
          p[j] = b0 + t2;
          p[j + 2 * q] = b0 - t2;
          p[j + q] = b1 + it3;
          p[j + 3 * q] = b1 - it3;
        }
      }
      w += 2 * q;
    }
  }

 private:
  std::size_t m_;
  bool leading_radix2_ = false;
  std::vector<std::uint32_t> slot_;
  std::vector<Complex> twiddles_;
};

// One extirpolated share: grid index and value.
struct GridValue {
  std::uint64_t index;
  double value;
};

void append_shares(const SpreadShares& s, std::vector<GridValue>& out) {
  for (int i = 0; i < s.count; ++i) {
    out.push_back({static_cast<std::uint64_t>(s.first + i), s.values[static_cast<std::size_t>(i)]});
  }
}

// Normalised power at one frequency from the transformed grids w1 (values) and w2 (weights
// at twice the position).
inline double power_at(Complex w1, Complex w2, double n, double two_var) {
  const double rwk1 = w1.real();
  const double iwk1 = w1.imag();
  const double rwk2 = w2.real();
  const double iwk2 = w2.imag();
  const double hypo2 = 2.0 * std::hypot(rwk2, iwk2);
  const double hc2wt = rwk2 / hypo2;
  const double hs2wt = iwk2 / hypo2;
  const double cwt = std::sqrt(0.5 + hc2wt);
  // numpy's sign: NaN stays NaN, zero gives zero.
  const double sign = std::isnan(hs2wt) ? kNaN : (hs2wt > 0.0 ? 1.0 : (hs2wt < 0.0 ? -1.0 : 0.0));
  const double swt = sign * std::sqrt(0.5 - hc2wt);
  const double den = 0.5 * n + hc2wt * rwk2 + hs2wt * iwk2;
  const double c = cwt * rwk1 + swt * iwk1;
  const double s = cwt * iwk1 - swt * rwk1;
  const double cterm = c * c / den;
  const double sterm = s * s / (n - den);
  return (cterm + sterm) / two_var;
}

// Running maximum with numpy's argmax rules: the first maximum wins, and any NaN wins over
// every number (the first NaN). Frequencies arrive out of order, so ties go to the smaller
// position.
class PeakTracker {
 public:
  void add(std::size_t pos, double p) {
    if (std::isnan(p)) {
      if (!seen_nan_ || pos < nan_pos_) nan_pos_ = pos;
      seen_nan_ = true;
    } else if (!have_ || p > best_ || (p == best_ && pos < best_pos_)) {
      best_ = p;
      best_pos_ = pos;
      have_ = true;
    }
  }
  std::size_t position() const { return seen_nan_ ? nan_pos_ : best_pos_; }
  double value() const { return seen_nan_ ? kNaN : best_; }

 private:
  bool have_ = false;
  bool seen_nan_ = false;
  std::size_t best_pos_ = 0;
  std::size_t nan_pos_ = 0;
  double best_ = 0.0;
};

// Length of the small transforms: about 8 grid points per sample, so that folding the shares
// into every pass costs little beside the transforms, within [2^12, 2^17] (at most 4 MB of
// transform buffers).
std::size_t chunk_length(std::size_t ndim, std::size_t n) {
  const std::size_t want = std::clamp<std::size_t>(std::bit_ceil(8 * n), 4096, 131072);
  return std::min(ndim, want);
}

}  // namespace

SpreadShares spread_shares(double value, std::int64_t n, double position, int m) {
  if (m < 1 || m > kMaxSpreadPoints) {
    throw std::invalid_argument("the number of spreading points must lie in [1, 10], got " +
                                std::to_string(m));
  }
  if (!std::isfinite(position) || std::fabs(position) > 4.0e18) {
    throw std::invalid_argument("grid position must be a finite number");
  }
  SpreadShares out;
  const double whole = std::trunc(position);
  if (position == whole) {
    out.first = static_cast<std::int64_t>(whole);
    out.count = 1;
    out.values[0] = value;
    return out;
  }
  if (n - m < 1) {
    throw std::out_of_range("a grid of " + std::to_string(n) + " points cannot hold a window of " +
                            std::to_string(m) + " points beside index 0");
  }
  std::int64_t ilo = static_cast<std::int64_t>(std::trunc(position - 0.5 * m + 1.0));
  ilo = std::min<std::int64_t>(std::max<std::int64_t>(ilo, 1), n - m);
  const std::int64_t ihi = ilo + m - 1;
  double fac = position - static_cast<double>(ilo);
  for (std::int64_t j = ilo + 1; j <= ihi; ++j) fac *= position - static_cast<double>(j);
  double nden = kSpreadDenominators[static_cast<std::size_t>(m)];
  out.first = ilo;
  out.count = m;
  out.values[static_cast<std::size_t>(m - 1)] =
      value * fac / (nden * (position - static_cast<double>(ihi)));
  for (std::int64_t j = ihi - 1; j >= ilo; --j) {
    nden = (nden / static_cast<double>(j + 1 - ilo)) * static_cast<double>(j - ihi);
    out.values[static_cast<std::size_t>(j - ilo)] =
        value * fac / (nden * (position - static_cast<double>(j)));
  }
  return out;
}

LombScargleGrid lomb_scargle_grid(std::size_t n, double ofac, double hifac, int macc) {
  const double dn = static_cast<double>(n);
  const double nout = 0.5 * ofac * hifac * dn;
  const double nfreqt = ofac * hifac * dn * static_cast<double>(macc);
  if (!std::isfinite(nout) || !std::isfinite(nfreqt) || nout < 0.0 || nfreqt < 0.0) {
    throw std::invalid_argument(
        "the oversampling and highest-frequency factors must give a "
        "finite, non-negative number of frequencies");
  }
  if (nfreqt > kMaxGridPoints) {
    throw std::length_error("the periodogram grid would exceed 2^40 points");
  }
  LombScargleGrid g;
  g.nout = static_cast<std::size_t>(nout);
  g.nfreqt = static_cast<std::size_t>(nfreqt);
  g.nfreq = 64;
  while (g.nfreq < g.nfreqt) g.nfreq <<= 1;
  g.ndim = 2 * g.nfreq;
  return g;
}

double false_alarm_probability(double pmax, std::size_t nout, double ofac) {
  const double expy = std::exp(-pmax);
  const double effm = 2.0 * static_cast<double>(nout) / ofac;
  double prob = effm * expy;
  if (prob > 0.01) prob = 1.0 - std::pow(1.0 - expy, effm);
  return prob;
}

LombScarglePeak fast_lomb_scargle(std::span<const double> t, std::span<const double> v, double ofac,
                                  double hifac, int macc, std::span<double> power) {
  if (t.size() != v.size()) {
    throw std::invalid_argument("times and values differ in length (" + std::to_string(t.size()) +
                                " and " + std::to_string(v.size()) + ")");
  }
  const std::size_t n = t.size();
  if (n == 0) throw std::invalid_argument("the periodogram needs at least one sample");
  if (macc < 1 || macc > kMaxSpreadPoints) {
    throw std::invalid_argument("the number of spreading points must lie in [1, 10], got " +
                                std::to_string(macc));
  }
  const LombScargleGrid grid = lomb_scargle_grid(n, ofac, hifac, macc);
  if (!power.empty() && power.size() != grid.nout) {
    throw std::invalid_argument("power output holds " + std::to_string(power.size()) +
                                " elements for " + std::to_string(grid.nout) + " frequencies");
  }

  const double ave = stats::mean(v);
  const double var = stats::sum_sq_dev(v, ave) / static_cast<double>(n - 1);
  const auto [lo, hi] = std::minmax_element(t.begin(), t.end());
  const double xmin = *lo;
  const double xdif = *hi - xmin;
  const double fndim = static_cast<double>(grid.ndim);
  const double fac = fndim / (xdif * ofac);

  // Extirpolate the deviations from the mean at each sample's grid position, and 1.0 at
  // twice that position.
  std::vector<GridValue> values;
  std::vector<GridValue> weights;
  values.reserve(n * static_cast<std::size_t>(macc));
  weights.reserve(n * static_cast<std::size_t>(macc));
  const auto ndim_i = static_cast<std::int64_t>(grid.ndim);
  for (std::size_t j = 0; j < n; ++j) {
    const double ck = floor_mod((t[j] - xmin) * fac, fndim);
    const double ckk = floor_mod(2.0 * ck, fndim);
    if (!std::isfinite(ck)) {
      throw std::invalid_argument(
          "times must be finite numbers and not all equal (no time span to scale the grid)");
    }
    append_shares(spread_shares(v[j] - ave, ndim_i, ck, macc), values);
    append_shares(spread_shares(1.0, ndim_i, ckk, macc), weights);
  }
  if (grid.nout == 0) throw std::invalid_argument("the periodogram has no frequency");

  // W[k] = sum_p w[p] exp(2 pi i k p / ndim) for k = L k' + s comes from the length-M
  // transform of the grid folded modulo M with the twist exp(2 pi i s p / ndim). For real
  // grids, residue L - s is the conjugate mirror of residue s, so passes s = 0..L/2 suffice.
  const std::size_t M = chunk_length(grid.ndim, n);
  const std::size_t L = grid.ndim / M;
  const InverseFft fft(M);
  const UnitRoots roots(L > 1 ? grid.ndim : 1);
  // Each share lands in the same transform slot in every pass: fold and bit-reverse once.
  auto slots_of = [&](const std::vector<GridValue>& shares) {
    std::vector<std::uint32_t> slots(shares.size());
    for (std::size_t i = 0; i < shares.size(); ++i) slots[i] = fft.slot(shares[i].index & (M - 1));
    return slots;
  };
  const std::vector<std::uint32_t> value_slots = slots_of(values);
  const std::vector<std::uint32_t> weight_slots = slots_of(weights);
  std::vector<Complex> f1(M), f2(M);

  const double dn = static_cast<double>(n);
  const double two_var = 2.0 * var;
  const std::size_t nout = grid.nout;
  PeakTracker peak;
  auto record = [&](std::size_t k, double p) {
    if (!power.empty()) power[k - 1] = p;
    peak.add(k - 1, p);
  };
  auto transform = [&](const std::vector<GridValue>& shares,
                       const std::vector<std::uint32_t>& slots, std::vector<Complex>& f,
                       std::uint64_t s) {
    std::fill(f.begin(), f.end(), Complex{});
    if (s == 0) {
      for (std::size_t i = 0; i < shares.size(); ++i) f[slots[i]] += shares[i].value;
    } else {
      for (std::size_t i = 0; i < shares.size(); ++i) {
        const Complex r = roots(s * shares[i].index);
        f[slots[i]] += Complex{shares[i].value * r.real(), shares[i].value * r.imag()};
      }
    }
    fft.run(f.data());
  };

  const std::size_t last_pass = L / 2;
  for (std::size_t s = 0; s <= last_pass; ++s) {
    transform(values, value_slots, f1, s);
    transform(weights, weight_slots, f2, s);
    for (std::size_t kk = (s == 0 ? 1 : 0); kk < M; ++kk) {
      const std::size_t k = L * kk + s;
      if (k > nout) break;
      record(k, power_at(f1[kk], f2[kk], dn, two_var));
    }
    if (s > 0 && 2 * s < L) {
      const std::size_t mirror = L - s;
      for (std::size_t kk = 0; kk < M; ++kk) {
        const std::size_t k = L * kk + mirror;
        if (k > nout) break;
        const std::size_t at = M - 1 - kk;
        record(k, power_at(std::conj(f1[at]), std::conj(f2[at]), dn, two_var));
      }
    }
  }

  LombScarglePeak out;
  out.nout = nout;
  out.jmax = peak.position();
  out.pmax = peak.value();
  out.df = 1.0 / (xdif * ofac);
  out.prob = false_alarm_probability(out.pmax, nout, ofac);
  return out;
}

}  // namespace quilta::features
