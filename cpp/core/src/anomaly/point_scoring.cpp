/*
 * Scores single columns of a row-major table against robust, running or exponentially weighted
 * centres and spreads. The first score and the stretches use a median-based centre and spread of
 * the whole column; the others use only earlier rows, reading their moments before the current
 * value is added. NaN input is left out of the statistics, and output cells stay NaN until there
 * is enough data. Windowed sums are updated by adding and removing values, which is why they carry
 * a compensation term.
 */
#include "quilta/anomaly/point_scoring.hpp"

#include <boost/math/special_functions/gamma.hpp>
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "quilta/stats/quantiles.hpp"

namespace quilta::anomaly {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Neumaier-compensated running sum that also takes values out again.
struct CompensatedSum {
  double sum = 0.0;
  double comp = 0.0;
  // The rounding error of each addition is recovered from the smaller operand and kept in comp.
  // Adding 1 to 1e16 leaves sum unchanged but puts 1 in comp, so removing 1e16 later still yields
  // 1.
  void add(double v) {
    const double t = sum + v;
    if (std::fabs(sum) >= std::fabs(v))
      comp += (sum - t) + v;
    else
      comp += (v - t) + sum;
    sum = t;
  }
  double value() const { return sum + comp; }
};

void check_window(std::size_t window, const char* who) {
  if (window < 1) throw std::invalid_argument(std::string(who) + ": the window must be at least 1");
}

// Robust centre and spread of column `col`, NaN left out: the median and the median absolute
// deviation from it times 1 / Phi^-1(3/4), which estimates the standard deviation of Gaussian
// values and is not pulled by the anomalies themselves. Selection, O(rows).
struct ColumnMoments {
  double mean = kNaN;
  double sd = kNaN;
};

constexpr double kMadToSd = 1.482602218505602;  // 1 / Phi^-1(0.75)

// A column with only NaN gives NaN for both fields. For 1, 2, 3, 4, 100 the median is 3, the
// deviations are 2, 1, 0, 1, 97 with median 1, and sd is about 1.48 despite the 100.
ColumnMoments column_moments(std::span<const double> x, std::size_t rows, std::size_t cols,
                             std::size_t col) {
  std::vector<double> v;
  v.reserve(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    const double val = x[i * cols + col];
    if (!std::isnan(val)) v.push_back(val);
  }
  ColumnMoments m;
  if (v.empty()) return m;
  m.mean = quilta::stats::median_in_place(v);
  // The buffer is overwritten with the deviations; any reordering by the first median does not
  // matter to the second.
  for (double& val : v) val = std::fabs(val - m.mean);
  m.sd = quilta::stats::median_in_place(v) * kMadToSd;
  return m;
}

// -log10 of the chi-square upper tail with k degrees of freedom at q.
double chi2_surprise(double q, double k) {
  const double p = boost::math::gamma_q(k / 2.0, q / 2.0);
  return -std::log10(p);
}

// -log10 of the standard normal upper tail at z.
double normal_surprise(double z) { return -std::log10(0.5 * std::erfc(z / std::sqrt(2.0))); }

// Running moments of values added and removed, shifted by a fixed centre for stability.
struct RunningMoments {
  double centre = kNaN;
  CompensatedSum s1, s2;
  std::size_t k = 0;
  void add(double v) {
    if (std::isnan(centre)) centre = v;
    const double d = v - centre;
    s1.add(d);
    s2.add(d * d);
    ++k;
  }
  void remove(double v) {
    const double d = v - centre;
    s1.add(-d);
    s2.add(-(d * d));
    --k;
  }
  double mean() const { return centre + s1.value() / static_cast<double>(k); }
  double sd() const {
    const double m = s1.value() / static_cast<double>(k);
    const double var = s2.value() / static_cast<double>(k) - m * m;
    // Rounding can push the variance of nearly equal values slightly below zero.
    return std::sqrt(var > 0.0 ? var : 0.0);
  }
  void reset() { *this = RunningMoments{}; }
};

}  // namespace

// Sums squared z values over the last window rows, the current one included, with as many degrees
// of freedom as values present. A row that is NaN itself still gets a score if its window holds
// other values. A column without positive finite spread stays NaN.
std::vector<double> chi_square_surprise(std::span<const double> x, std::size_t rows,
                                        std::size_t cols, std::size_t window) {
  check_window(window, "chi_square_surprise");
  std::vector<double> out(rows * cols, kNaN);
  std::vector<double> z2(rows);
  for (std::size_t c = 0; c < cols; ++c) {
    const ColumnMoments m = column_moments(x, rows, cols, c);
    if (!(m.sd > 0.0) || !std::isfinite(m.sd)) continue;
    CompensatedSum q;
    std::size_t k = 0;
    for (std::size_t i = 0; i < rows; ++i) {
      const double v = x[i * cols + c];
      if (!std::isnan(v)) {
        const double z = (v - m.mean) / m.sd;
        z2[i] = z * z;
        q.add(z2[i]);
        ++k;
      } else {
        z2[i] = kNaN;
      }
      if (i >= window && !std::isnan(z2[i - window])) {
        q.add(-z2[i - window]);
        --k;
      }
      if (k > 0) {
        const double qv = q.value();
        // Removing values can leave a tiny negative sum, which lies outside the domain of gamma_q.
        out[i * cols + c] = chi2_surprise(qv > 0.0 ? qv : 0.0, static_cast<double>(k));
      }
    }
  }
  return out;
}

std::vector<double> q_surprise(std::span<const double> x, std::size_t rows, std::size_t cols,
                               std::size_t window) {
  check_window(window, "q_surprise");
  // Here window is only a warm-up count: the past keeps growing and nothing is removed. At least
  // two values are needed for a spread.
  const std::size_t warm = window < 2 ? 2 : window;
  std::vector<double> out(rows * cols, kNaN);
  for (std::size_t c = 0; c < cols; ++c) {
    RunningMoments past;
    for (std::size_t i = 0; i < rows; ++i) {
      const double v = x[i * cols + c];
      if (std::isnan(v)) continue;
      if (past.k >= warm) {
        const double sd = past.sd();
        if (sd > 0.0) out[i * cols + c] = normal_surprise((v - past.mean()) / sd);
      }
      past.add(v);
    }
  }
  return out;
}

std::vector<double> sliding_band(std::span<const double> x, std::size_t rows, std::size_t cols,
                                 std::size_t window, double k) {
  check_window(window, "sliding_band");
  std::vector<double> out(rows * cols, kNaN);
  for (std::size_t c = 0; c < cols; ++c) {
    RunningMoments past;
    for (std::size_t i = 0; i < rows; ++i) {
      // The band for row i is written before row i is added, so a spike cannot widen its own
      // limit.
      if (past.k >= 2) out[i * cols + c] = past.mean() + k * past.sd();
      const double v = x[i * cols + c];
      if (!std::isnan(v)) past.add(v);
      if (i >= window) {
        // Row i - window leaves the window of the next row.
        const double old = x[(i - window) * cols + c];
        if (!std::isnan(old)) {
          past.remove(old);
          // An emptied window starts afresh, dropping leftover rounding error and a centre that
          // may no longer suit the data.
          if (past.k == 0) past.reset();
        }
      }
    }
  }
  return out;
}

std::vector<double> adaptive_band(std::span<const double> x, std::size_t rows, std::size_t cols,
                                  std::size_t window, double k) {
  check_window(window, "adaptive_band");
  const double alpha = 2.0 / (static_cast<double>(window) + 1.0);
  std::vector<double> out(rows * cols, kNaN);
  for (std::size_t c = 0; c < cols; ++c) {
    double m = 0.0, v = 0.0;
    std::size_t seen = 0;
    for (std::size_t i = 0; i < rows; ++i) {
      if (seen >= window) out[i * cols + c] = m + k * std::sqrt(v);
      const double val = x[i * cols + c];
      if (std::isnan(val)) continue;
      if (seen == 0) {
        m = val;
        v = 0.0;
      } else {
        const double d = val - m;
        m += alpha * d;
        // With window = 3, alpha is 0.5; after 10, a value of 14 has d = 4, moves m to 12 and sets
        // v to 0.5 * (0 + 0.5 * 16) = 4.
        v = (1.0 - alpha) * (v + alpha * d * d);
      }
      ++seen;
    }
  }
  return out;
}

// Rows above the threshold join the open stretch while the gap to its last row is at most window.
// With window = 3, hits at rows 5, 8 and 12 give 5 to 8 and 12 to 12. The score is the mean excess
// of the hits alone, not of the rows between them.
std::vector<Stretch> contextual_stretches(std::span<const double> x, std::size_t window,
                                          double threshold) {
  check_window(window, "contextual_stretches");
  std::vector<Stretch> out;
  const ColumnMoments m = column_moments(x, x.size(), 1, 0);
  if (!(m.sd > 0.0) || !std::isfinite(m.sd)) return out;
  bool open = false;
  Stretch cur{0, 0, 0.0};
  CompensatedSum excess;
  std::size_t count = 0;
  auto close = [&] {
    cur.score = excess.value() / static_cast<double>(count);
    out.push_back(cur);
  };
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double z = (x[i] - m.mean) / m.sd;
    if (!(z > threshold)) continue;
    const auto row = static_cast<std::int64_t>(i);
    if (open && row - cur.last > static_cast<std::int64_t>(window)) {
      close();
      open = false;
    }
    if (!open) {
      cur = Stretch{row, row, 0.0};
      excess = CompensatedSum{};
      count = 0;
      open = true;
    }
    cur.last = row;
    excess.add(z - threshold);
    ++count;
  }
  // The last stretch has no later hit to close it.
  if (open) close();
  return out;
}

}  // namespace quilta::anomaly
