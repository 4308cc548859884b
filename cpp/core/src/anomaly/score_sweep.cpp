/*
 * Labels a series of new scores against thresholds recomputed from a reference that grows with
 * every point, and offers two window helpers built on prefix sums. The reference values are sorted
 * once up front; a binary indexed tree then marks which of them are currently present, so ranks
 * and order statistics cost O(log n) without resorting. Running sums beside it serve the mean and
 * deviation. The sweep inserts the entries due for a point, evaluates the chosen rule, compares,
 * and may take the point's own entries out again before moving on.
 */
#include "quilta/anomaly/score_sweep.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

#include "quilta/anomaly/threshold_steps.hpp"
#include "quilta/anomaly/thresholds.hpp"
#include "quilta/stats/linspace.hpp"
#include "quilta/stats/quantiles.hpp"

namespace quilta::anomaly {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Counts over positions 0..n-1 with prefix counts and k-th set position in O(log n).
class Fenwick {
 public:
  // top_ becomes the largest power of two not above n, the first stride kth needs; for n = 0 it
  // stays 1.
  explicit Fenwick(std::size_t n) : tree_(n + 1, 0), n_(n) {
    top_ = 1;
    while (top_ * 2 <= n_) top_ *= 2;
  }
  void add(std::size_t pos, std::int64_t delta) {
    // i & (~i + 1) is the lowest set bit of i. Position 5 has tree index 6, whose low bit 2 leads
    // on to index 8.
    for (std::size_t i = pos + 1; i <= n_; i += i & (~i + 1)) tree_[i] += delta;
  }
  // Number of set positions below `pos`.
  std::int64_t prefix(std::size_t pos) const {
    std::int64_t s = 0;
    for (std::size_t i = pos; i > 0; i -= i & (~i + 1)) s += tree_[i];
    return s;
  }
  // Position of the k-th (0-based) set position; k must be below the total count.
  std::size_t kth(std::int64_t k) const {
    std::size_t pos = 0;
    for (std::size_t step = top_; step > 0; step >>= 1) {
      const std::size_t next = pos + step;
      // A block is skipped when it holds no more than k set positions. With n = 4, positions 1 and
      // 3 set and k = 1, the block of 4 holds 2 and is refused, the block of 2 holds 1 and is
      // skipped with k now 0, then the empty position 2 is skipped, giving 3.
      if (next <= n_ && tree_[next] <= k) {
        pos = next;
        k -= tree_[next];
      }
    }
    return pos;  // tree index pos + 1 holds it, i.e. position pos
  }

 private:
  std::vector<std::int64_t> tree_;
  std::size_t n_;
  std::size_t top_;
};

// The multiset of reference values present in the current reference, in sorted order.
class ActiveSet {
 public:
  // Sorts every non-NaN value but starts with none present; insert switches them on. The span is
  // kept, not copied, so the reference data must outlive this object.
  explicit ActiveSet(std::span<const double> reference) : ref_(reference), fen_(0) {
    for (std::size_t i = 0; i < ref_.size(); ++i)
      if (!std::isnan(ref_[i])) order_.push_back(i);
    // Stability orders equal values by their reference position, which index_at then reports for
    // ties.
    std::stable_sort(order_.begin(), order_.end(),
                     [&](std::size_t a, std::size_t b) { return ref_[a] < ref_[b]; });
    pos_of_.assign(ref_.size(), 0);
    sorted_.resize(order_.size());
    long double total = 0.0L;
    for (std::size_t p = 0; p < order_.size(); ++p) {
      pos_of_[order_[p]] = p;
      sorted_[p] = ref_[order_[p]];
      if (std::isfinite(sorted_[p])) total += sorted_[p];
    }
    fen_ = Fenwick(order_.size());
    // Any constant would cancel out of the deviation; one near the data keeps the squared terms
    // small and limits lost digits.
    shift_ = order_.empty() ? 0.0L : total / static_cast<long double>(order_.size());
  }

  // idx is a position in the reference, not in sorted order. It must not be a NaN entry, because
  // those have no sorted place and their position defaults to 0. Nothing guards against inserting
  // an entry twice or erasing one that is absent.
  void insert(std::size_t idx) { change(idx, +1); }
  void erase(std::size_t idx) { change(idx, -1); }

  std::int64_t size() const { return count_; }
  bool all_finite() const { return nonfinite_ == 0; }
  // k must lie in 0 to size() - 1.
  double at(std::int64_t k) const { return sorted_[fen_.kth(k)]; }
  std::size_t index_at(std::int64_t k) const { return order_[fen_.kth(k)]; }
  // Number of values strictly below v.
  std::int64_t count_below(double v) const {
    // The search runs over all sorted values, present or not; the prefix count then keeps only the
    // present ones.
    const auto p = std::lower_bound(sorted_.begin(), sorted_.end(), v) - sorted_.begin();
    return fen_.prefix(static_cast<std::size_t>(p));
  }

  // Infinite values count in count_ but not in the sums, so mean and sd hold only while
  // all_finite() is true and the set is not empty.
  double mean() const {
    return static_cast<double>(shift_ + s1_ / static_cast<long double>(count_));
  }
  double sd() const {
    const long double m = s1_ / static_cast<long double>(count_);
    long double var = s2_ / static_cast<long double>(count_) - m * m;
    if (var < 0.0L) var = 0.0L;
    return static_cast<double>(std::sqrt(var));
  }
  long double shift() const { return shift_; }
  long double s1() const { return s1_; }
  long double s2() const { return s2_; }

 private:
  void change(std::size_t idx, int sign) {
    fen_.add(pos_of_[idx], sign);
    count_ += sign;
    const double v = ref_[idx];
    if (!std::isfinite(v)) {
      nonfinite_ += sign;
      return;
    }
    const long double c = static_cast<long double>(v) - shift_;
    s1_ += sign * c;
    s2_ += sign * c * c;
  }

  std::span<const double> ref_;
  std::vector<std::size_t> order_;
  std::vector<std::size_t> pos_of_;
  std::vector<double> sorted_;
  Fenwick fen_;
  long double shift_ = 0.0L;
  long double s1_ = 0.0L, s2_ = 0.0L;
  std::int64_t count_ = 0;
  std::int64_t nonfinite_ = 0;
};

double median_of(const ActiveSet& s) {
  return quilta::stats::median_of(static_cast<std::size_t>(s.size()),
                                  [&](std::size_t k) { return s.at(static_cast<std::int64_t>(k)); });
}

// Mean and population deviation over a set that holds an infinite value, the way numpy gets
// them (inf and NaN), computed directly.
double moments_rule_nonfinite(const ActiveSet& s, double param) {
  double sum = 0.0;
  for (std::int64_t k = 0; k < s.size(); ++k) sum += s.at(k);
  const double mean = sum / static_cast<double>(s.size());
  double ss = 0.0;
  for (std::int64_t k = 0; k < s.size(); ++k) ss += (s.at(k) - mean) * (s.at(k) - mean);
  return mean + param * std::sqrt(ss / static_cast<double>(s.size()));
}

double percentile_rule(const ActiveSet& s, double percent) {
  if (!(percent >= 0.0 && percent <= 100.0))
    throw std::invalid_argument("expanding_sweep: percentiles must lie in [0, 100]");
  return quilta::stats::linear_quantile_of(
      static_cast<std::size_t>(s.size()), percent / 100.0,
      [&](std::size_t k) { return s.at(static_cast<std::int64_t>(k)); });
}

// k-th (0-based) smallest absolute deviation from `med`: the deviations below the median
// (med - a, rising as a falls) and from it upwards (a - med, rising) are two sorted runs.
double kth_deviation(const ActiveSet& s, double med, std::int64_t k) {
  const std::int64_t below = s.count_below(med);
  const std::int64_t above = s.size() - below;
  auto left = [&](std::int64_t j) { return std::fabs(s.at(below - 1 - j) - med); };
  auto right = [&](std::int64_t j) { return std::fabs(s.at(below + j) - med); };
  // Take i from the left run and k + 1 - i from the right run.
  std::int64_t lo = std::max<std::int64_t>(0, k + 1 - above);
  std::int64_t hi = std::min<std::int64_t>(k + 1, below);
  while (lo < hi) {
    const std::int64_t i = (lo + hi) / 2;
    const std::int64_t j = k + 1 - i;
    // Too few from the left when the next left value is below the last right value taken.
    if (j > 0 && i < below && left(i) < right(j - 1))
      lo = i + 1;
    else
      hi = i;
  }
  const std::int64_t i = lo, j = k + 1 - lo;
  double best = -std::numeric_limits<double>::infinity();
  if (i > 0) best = std::max(best, left(i - 1));
  if (j > 0) best = std::max(best, right(j - 1));
  return best;
}

double mad_rule(const ActiveSet& s, double param) {
  const double med = median_of(s);
  const std::int64_t n = s.size();
  double mad;
  if (n % 2 == 1) {
    mad = 0.0 + kth_deviation(s, med, n / 2);
  } else {
    // An even count has two middle deviations, which are averaged as in an ordinary median.
    mad = (0.0 + kth_deviation(s, med, n / 2 - 1) + kth_deviation(s, med, n / 2)) / 2.0;
  }
  return med + (param * mad) / 0.6745;
}

// Builds a 256-bin histogram from rank queries at the bin edges instead of passing over all
// values, then hands it to otsu_split.
double otsu_rule(const ActiveSet& s) {
  if (!s.all_finite())
    throw std::invalid_argument("otsu_threshold: the values must be finite (no NaN or infinity)");
  constexpr std::size_t nb = 256;
  double first = s.at(0), last = s.at(s.size() - 1);
  // Equal ends would give bins of zero width, so the range is widened by 0.5 on each side.
  if (first == last) {
    first -= 0.5;
    last += 0.5;
  }
  const std::vector<double> edges = quilta::stats::linspace(first, last, nb + 1);
  std::vector<std::int64_t> counts(nb, 0);
  std::int64_t below_prev = 0;  // values below edges[b]
  for (std::size_t b = 0; b < nb; ++b) {
    // Counting values strictly below an edge puts a value on an inner edge into the upper bin. The
    // last bin takes all that remain, so the maximum is not lost.
    const std::int64_t below_next = b + 1 == nb ? s.size() : s.count_below(edges[b + 1]);
    counts[b] = below_next - below_prev;
    below_prev = below_next;
  }
  return detail::otsu_split(edges, counts);
}

// The iterated two-sided Grubbs test at 0.05 over the current set, removing from either end of
// its sorted order; on equal deviations the copy at the earlier reference position goes.
double grubbs_rule(const ActiveSet& s, double fraction) {
  const std::int64_t n = s.size();
  const auto max_outliers =
      static_cast<std::int64_t>(std::floor(static_cast<double>(n) * fraction));
  if (!s.all_finite() || max_outliers <= 0) return s.at(n - 1);
  // The sums are local copies in the same shifted coordinates as the set, so testing outliers
  // leaves the set itself unchanged.
  long double s1 = s.s1(), s2 = s.s2();
  const long double shift = s.shift();
  const std::int64_t hi = detail::grubbs_rounds(
      n, [&](std::int64_t k) { return s.at(k); }, [&](std::int64_t k) { return s.index_at(k); }, s1, s2, shift,
      0.05, max_outliers);
  return s.at(hi);
}

// Needs a non-empty set, since several rules read the value at n - 1 directly. The meaning of
// param depends on the rule: a factor, a percentage or a fraction, and some rules ignore it.
double apply_rule(const ActiveSet& s, SweepRule rule, double param) {
  const std::int64_t n = s.size();
  switch (rule) {
    case SweepRule::kLargest:
      return s.at(n - 1);
    case SweepRule::kMaxFactor:
      return s.at(n - 1) * param;
    case SweepRule::kPercentile:
      return percentile_rule(s, param);
    case SweepRule::kMeanStd:
      if (!s.all_finite()) return moments_rule_nonfinite(s, param);
      return s.mean() + param * s.sd();
    case SweepRule::kMedianMad:
      return mad_rule(s, param);
    case SweepRule::kOtsu:
      return otsu_rule(s);
    case SweepRule::kGrubbs:
      return grubbs_rule(s, param);
  }
  throw std::invalid_argument("expanding_sweep: unknown rule");
}

}  // namespace

// Averages each row with the window - 1 rows after it, with shorter windows at the end.
// Differences of prefix sums make the cost independent of the window. For 1, NaN, 3 and window 3,
// row 0 gives 4 / 2 = 2.
std::vector<double> forward_window_nanmean(std::span<const double> x, std::size_t rows,
                                           std::size_t cols, std::size_t window) {
  if (window < 1) throw std::invalid_argument("forward_window_nanmean: the window must be at least 1");
  std::vector<double> out(rows * cols, kNaN);
  std::vector<long double> sum(rows + 1);
  std::vector<std::int64_t> cnt(rows + 1), pinf(rows + 1), ninf(rows + 1);
  for (std::size_t c = 0; c < cols; ++c) {
    for (std::size_t i = 0; i < rows; ++i) {
      const double v = x[i * cols + c];
      const bool finite = std::isfinite(v);
      // Infinities are counted apart, because once inside a prefix sum they would turn every later
      // difference into NaN. Index 0 stays 0, so the buffers can be reused for each column.
      sum[i + 1] = sum[i] + (finite ? static_cast<long double>(v) : 0.0L);
      cnt[i + 1] = cnt[i] + (std::isnan(v) ? 0 : 1);
      pinf[i + 1] = pinf[i] + (v == std::numeric_limits<double>::infinity() ? 1 : 0);
      ninf[i + 1] = ninf[i] + (v == -std::numeric_limits<double>::infinity() ? 1 : 0);
    }
    for (std::size_t i = 0; i < rows; ++i) {
      const std::size_t e = std::min(i + window, rows);
      const std::int64_t k = cnt[e] - cnt[i];
      if (k == 0) continue;
      const std::int64_t p = pinf[e] - pinf[i], q = ninf[e] - ninf[i];
      double r;
      if (p > 0 && q > 0)
        r = kNaN;
      else if (p > 0)
        r = std::numeric_limits<double>::infinity();
      else if (q > 0)
        r = -std::numeric_limits<double>::infinity();
      else
        r = static_cast<double>((sum[e] - sum[i]) / static_cast<long double>(k));
      out[i * cols + c] = r;
    }
  }
  return out;
}

// From the first -1 onwards, a row becomes -1 when at least window / 2 labels, rounded down, are
// -1 in the window starting there. A window of 5 needs 2. Windows cut short at the end keep the
// same cutoff, so a lone -1 in the last row becomes 1.
std::vector<std::int64_t> vote_window_labels(std::span<const std::int64_t> labels,
                                             std::size_t window) {
  if (window < 1) throw std::invalid_argument("vote_window_labels: the window must be at least 1");
  const std::size_t n = labels.size();
  std::vector<std::int64_t> neg(n + 1, 0);
  std::size_t start = n;
  for (std::size_t i = 0; i < n; ++i) {
    neg[i + 1] = neg[i] + (labels[i] == -1 ? 1 : 0);
    if (labels[i] == -1 && start == n) start = i;
  }
  if (start == n) throw std::invalid_argument("vote_window_labels: no label is -1");
  const auto cutoff = static_cast<std::int64_t>(window / 2);
  std::vector<std::int64_t> out(n, 1);
  for (std::size_t i = start; i < n; ++i) {
    const std::size_t e = std::min(i + window, n);
    if (neg[e] - neg[i] >= cutoff) out[i] = -1;
  }
  return out;
}

// The last T * width reference entries belong to the new points, width for each, and everything
// before them is history shared by all. Labels are -1 for a score at or above its threshold and 1
// otherwise.
SweepResult expanding_sweep(std::span<const double> reference, std::span<const double> scores,
                            SweepRule rule, double param, bool remove_past, std::size_t width) {
  if (width < 1) throw std::invalid_argument("expanding_sweep: the row width must be at least 1");
  const std::size_t L = reference.size();
  const std::size_t T = scores.size();
  // This bound keeps T * width within L, so the unsigned subtraction below cannot wrap and cur is
  // at least width.
  if (T > L / width)
    throw std::invalid_argument("expanding_sweep: more new scores (" + std::to_string(T) + " rows of " +
                                std::to_string(width) + ") than reference entries (" + std::to_string(L) +
                                ")");
  ActiveSet set(reference);
  SweepResult res{std::vector<double>(T), std::vector<std::int64_t>(T, 1)};
  std::size_t inserted = 0;
  for (std::size_t i = 0; i < T; ++i) {
    // With L = 10, T = 3 and width = 2, cur takes the values 6, 8 and 10. A point's own entries
    // are therefore part of the reference it is judged by.
    const std::size_t cur = L - (T - i - 1) * width;
    for (; inserted < cur; ++inserted)
      if (!std::isnan(reference[inserted])) set.insert(inserted);
    if (set.size() == 0)
      throw std::invalid_argument("expanding_sweep: the reference of point " + std::to_string(i) +
                                  " holds no score that is not NaN");
    const double thr = apply_rule(set, rule, param);
    res.thresholds[i] = thr;
    if (thr <= scores[i]) {
      res.labels[i] = -1;
      // Erasing a flagged point's entries keeps them out of later thresholds. inserted only moves
      // forward, so they are not added again, and the NaN test mirrors the one at insertion.
      if (remove_past)
        for (std::size_t k = cur - width; k < cur; ++k)
          if (!std::isnan(reference[k])) set.erase(k);
    }
  }
  return res;
}

}  // namespace quilta::anomaly
