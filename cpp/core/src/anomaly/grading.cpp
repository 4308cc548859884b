/*
 * Turns anomaly scores into counts, accuracies, curves and levels by sorting once and then
 * answering each threshold with a binary search or a forward walk. threshold_sweep sets scores
 * against labels, the two curve functions weigh the outputs of the rows against those of uniform
 * points, and ladder_levels maps each score to a level. The counting helpers drop NaN values and
 * count nothing for a NaN threshold; mass_volume_curve instead keeps the NaN outputs of the rows
 * and sorts them last.
 */
#include "quilta/anomaly/grading.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <numeric>
#include <stdexcept>

namespace quilta::anomaly {

namespace {

// Non-NaN values in ascending order.
std::vector<double> sorted_finite_or_inf(std::span<const double> v) {
  std::vector<double> out;
  out.reserve(v.size());
  for (double x : v) {
    // NaN has no place in the order std::sort needs, so it must go before sorting; infinities
    // order normally and stay.
    if (!std::isnan(x)) out.push_back(x);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Strictly greater, where the next function includes ties: for 1, 2, 2, 5 and u = 2 this gives 1
// and the other 3.
std::size_t count_greater(const std::vector<double>& sorted, double u) {
  if (std::isnan(u)) return 0;
  return static_cast<std::size_t>(sorted.end() - std::upper_bound(sorted.begin(), sorted.end(), u));
}

std::size_t count_greater_equal(const std::vector<double>& sorted, double u) {
  // Without this test lower_bound would stop at the first element for NaN and count every value.
  if (std::isnan(u)) return 0;
  return static_cast<std::size_t>(sorted.end() - std::lower_bound(sorted.begin(), sorted.end(), u));
}

}  // namespace

SweepResult threshold_sweep(std::span<const double> scores, std::span<const double> labels,
                            std::span<const double> thresholds) {
  if (scores.size() != labels.size()) {
    throw std::invalid_argument("threshold_sweep: scores and labels differ in length");
  }
  // Class of a row: 1 anomalous, 0 normal, -1 neither.
  auto klass = [](double label) -> int {
    if (std::isnan(label)) return -1;
    // Truncation makes 1.7 anomalous and -0.5 normal, while 2 belongs to neither class. Rows of
    // neither class still count as flagged and so lower the precision.
    const double t = std::trunc(label);
    return t == 1.0 ? 1 : (t == 0.0 ? 0 : -1);
  };
  std::size_t total_anom = 0, total_norm = 0;
  std::vector<std::size_t> order;
  order.reserve(scores.size());
  for (std::size_t i = 0; i < scores.size(); ++i) {
    const int k = klass(labels[i]);
    // Totals include rows whose score is NaN. Such a row is neither flagged nor cleared, so it
    // lowers the accuracy of its class at every threshold but does not touch precision.
    total_anom += k == 1;
    total_norm += k == 0;
    if (!std::isnan(scores[i])) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return scores[a] < scores[b]; });
  const std::size_t m = order.size();
  std::vector<double> sorted(m);
  // prefix_*[j]: rows of the class among the j lowest non-NaN scores.
  std::vector<std::size_t> prefix_anom(m + 1, 0), prefix_norm(m + 1, 0);
  for (std::size_t j = 0; j < m; ++j) {
    sorted[j] = scores[order[j]];
    const int k = klass(labels[order[j]]);
    prefix_anom[j + 1] = prefix_anom[j] + (k == 1);
    prefix_norm[j + 1] = prefix_norm[j] + (k == 0);
  }
  SweepResult r;
  const std::size_t nt = thresholds.size();
  r.acc_norm.resize(nt);
  r.acc_anom.resize(nt);
  r.precision.resize(nt);
  for (std::size_t c = 0; c < nt; ++c) {
    const double t = thresholds[c];
    std::size_t below = 0, flagged = 0;  // rows with score < t, rows with score >= t
    if (!std::isnan(t)) {
      below = static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), t) -
                                       sorted.begin());
      flagged = m - below;
    }
    // Scores 1, 2, 3, 4 with labels 0, 0, 1, 1 and t = 2 give below 1 and flagged 3, hence
    // flagged_anom 2 and clear_norm 1: anomaly accuracy 1, normal accuracy 1/2, precision 2/3.
    const std::size_t flagged_anom =
        std::isnan(t) ? 0 : prefix_anom[m] - prefix_anom[below];
    const std::size_t clear_norm = std::isnan(t) ? 0 : prefix_norm[below];
    r.acc_anom[c] = total_anom == 0 ? 1.0
                                    : static_cast<double>(flagged_anom) /
                                          static_cast<double>(total_anom);
    r.acc_norm[c] = total_norm == 0 ? 1.0
                                    : static_cast<double>(clear_norm) /
                                          static_cast<double>(total_norm);
    // The order of the cases matters: without any anomalous row precision is 1.0 even when rows
    // are flagged, and only then does an empty flagged set give 0.
    if (total_anom == 0) {
      r.precision[c] = 1.0;
    } else if (flagged == 0) {
      r.precision[c] = 0.0;
    } else {
      r.precision[c] = static_cast<double>(flagged_anom) / static_cast<double>(flagged);
    }
  }
  return r;
}

// For each level t, finds the largest value over all cuts u of the mass above u minus t times the
// volume above u. The volume is estimated as the share of uniform points above u times volume.
std::vector<double> excess_mass_curve(std::span<const double> s_x, std::span<const double> s_unif,
                                      std::span<const double> t_grid, double n_generated,
                                      double volume) {
  if (t_grid.empty()) throw std::invalid_argument("excess_mass_curve: empty level grid");
  if (n_generated == 0.0) throw std::invalid_argument("excess_mass_curve: n_generated is 0");
  // Taken before NaN outputs are dropped, so they still weigh in the denominator and the masses
  // can stay below 1.
  const double n = static_cast<double>(s_x.size());
  const std::vector<double> sx = sorted_finite_or_inf(s_x);
  const std::vector<double> su = sorted_finite_or_inf(s_unif);

  // One line per distinct output u: value(t) = a - ((t * b) / n_generated) * volume, with
  // a = mass above u and b = uniform points above u. Rising u lowers both a and b, so the lines
  // arrive with non-increasing b: the slope -b*volume/n_generated does not fall.
  struct Line {
    double a, b;
  };
  std::vector<Line> lines;
  for (std::size_t i = 0; i < sx.size();) {
    const double u = sx[i];
    std::size_t j = i;
    while (j < sx.size() && sx[j] == u) ++j;
    // After the tie run j points past the last output equal to u: outputs 1, 2, 2, 4 at u = 2 give
    // j = 3 and a mass of 0.25.
    lines.push_back({(1.0 / n) * static_cast<double>(sx.size() - j),
                     static_cast<double>(count_greater(su, u))});
    i = j;
  }
  auto value = [&](const Line& l, double t) { return l.a - ((t * l.b) / n_generated) * volume; };
  std::vector<double> em(t_grid.size(), 0.0);
  // The fast path needs levels that rise from 0 or more, since its position on the envelope only
  // moves forward.
  const bool rising = std::is_sorted(t_grid.begin(), t_grid.end()) && t_grid[0] >= 0.0;
  if (!(volume > 0.0) || !rising) {
    // No envelope to walk (degenerate box or an unordered grid): every line at every level.
    for (std::size_t g = 0; g < t_grid.size(); ++g) {
      for (const Line& l : lines) em[g] = std::max(em[g], value(l, t_grid[g]));
    }
    em[0] = std::max(1.0, em[0]);
    return em;
  }
  const long double c = static_cast<long double>(volume) / n_generated;
  // Upper envelope for t >= 0 (monotone hull). Line k beats an earlier line once
  // t > (a_prev - a_k) / ((b_prev - b_k) * c).
  auto cross = [&](const Line& p, const Line& q) {
    // t at which q (smaller b) overtakes p; q never overtakes when its b is not smaller.
    if (q.b >= p.b) return std::numeric_limits<long double>::infinity();
    // With p = (0.75, 6), q = (0.5, 2) and c = 0.25 the crossing is 0.25 / (4 * 0.25) = 0.25,
    // where both lines are worth 0.375.
    return (static_cast<long double>(p.a) - q.a) / ((static_cast<long double>(p.b) - q.b) * c);
  };
  std::vector<Line> hull;
  for (const Line& l : lines) {
    if (!hull.empty() && l.b >= hull.back().b) {
      // Same slope (or, with a zero volume, no slope): the earlier line has the larger mass.
      if (l.a <= hull.back().a) continue;
      hull.pop_back();
    }
    // If the new line overtakes the second last no later than the last one does, the last is never
    // alone on top and can go.
    while (hull.size() >= 2 && cross(hull[hull.size() - 2], l) <= cross(hull[hull.size() - 2], hull.back())) {
      hull.pop_back();
    }
    hull.push_back(l);
  }
  // Later lines fall more slowly, so a line once passed does not lead again as t rises. k
  // therefore carries over, and the walk is linear in levels plus lines.
  std::size_t k = 0;
  for (std::size_t g = 0; g < t_grid.size(); ++g) {
    const double t = t_grid[g];
    if (hull.empty()) break;
    while (k + 1 < hull.size() && value(hull[k + 1], t) >= value(hull[k], t)) ++k;
    em[g] = std::max(0.0, value(hull[k], t));
  }
  em[0] = std::max(1.0, em[0]);
  return em;
}

// Lowers u through the sorted outputs until the share of rows taken reaches each alpha, then
// reports the estimated volume where the uniform outputs are at least u. For outputs 1, 2, 3, 4
// and alpha 0.6, three steps give mass 0.75 and u = 2.
std::vector<double> mass_volume_curve(std::span<const double> s_x, std::span<const double> s_unif,
                                      std::span<const double> alphas, double n_generated,
                                      double volume) {
  if (s_x.empty()) throw std::out_of_range("mass_volume_curve: no outputs for the rows");
  if (n_generated == 0.0) throw std::invalid_argument("mass_volume_curve: n_generated is 0");
  // Ascending with NaN last, as numpy sorts.
  std::vector<double> sx(s_x.begin(), s_x.end());
  std::sort(sx.begin(), sx.end(), [](double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
  });
  const std::vector<double> su = sorted_finite_or_inf(s_unif);
  const std::size_t n = sx.size();
  const double inv_n = 1.0 / static_cast<double>(n);
  double mass = 0.0;
  std::size_t cpt = 0;
  // mass, cpt and u carry over between levels, so an alpha below an earlier one reuses the u
  // already reached. An alpha of 0 or less at the start takes no step and uses the last sorted
  // output.
  double u = sx[n - 1];
  std::vector<double> mv(alphas.size());
  for (std::size_t i = 0; i < alphas.size(); ++i) {
    while (mass < alphas[i]) {
      ++cpt;
      // Must come before the read below, which would otherwise index in front of sx[0] once all n
      // rows are used up.
      if (cpt > n) {
        throw std::out_of_range("mass_volume_curve: the mass level " + std::to_string(alphas[i]) +
                                " is never reached");
      }
      u = sx[n - cpt];
      mass = inv_n * static_cast<double>(cpt);
    }
    mv[i] = static_cast<double>(count_greater_equal(su, u)) / n_generated * volume;
  }
  return mv;
}

std::vector<double> count_at_least(std::span<const double> values,
                                   std::span<const double> thresholds) {
  const std::vector<double> s = sorted_finite_or_inf(values);
  std::vector<double> out(thresholds.size());
  for (std::size_t i = 0; i < thresholds.size(); ++i) {
    out[i] = static_cast<double>(count_greater_equal(s, thresholds[i]));
  }
  return out;
}

std::vector<double> count_at_most(std::span<const double> values, std::span<const double> queries) {
  const std::vector<double> s = sorted_finite_or_inf(values);
  std::vector<double> out(queries.size());
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const double q = queries[i];
    // upper_bound would return the end for a NaN query and count everything, hence the explicit 0.
    out[i] = std::isnan(q) ? 0.0
                           : static_cast<double>(std::upper_bound(s.begin(), s.end(), q) -
                                                 s.begin());
  }
  return out;
}

// Gives each score the lowest level whose quantile it strictly exceeds, or the last level if there
// is none. With quantiles 9, 5, 2 and levels 0.01, 0.05, 0.1, a score of 6 gets 0.05, and scores 2
// and 1 get 0.1. A NaN score exceeds nothing and gets the last level on both paths.
std::vector<double> ladder_levels(std::span<const double> quantiles, std::span<const double> levels,
                                  std::span<const double> scores) {
  if (quantiles.size() != levels.size()) {
    throw std::invalid_argument("ladder_levels: quantiles and levels differ in length");
  }
  const std::size_t L = levels.size();
  if (L == 0 && !scores.empty()) {
    throw std::invalid_argument("ladder_levels: the ladder has no level");
  }
  bool monotone = true;
  // The binary search is valid only when levels do not fall, quantiles do not rise and neither
  // holds NaN; other ladders take the full scan.
  for (std::size_t j = 1; j < L && monotone; ++j) {
    monotone = levels[j] >= levels[j - 1] && quantiles[j] <= quantiles[j - 1] &&
               !std::isnan(quantiles[j]) && !std::isnan(levels[j]);
  }
  // The loop starts at 1, so a ladder of one level has its NaN test only here.
  if (L > 0 && (std::isnan(quantiles[0]) || std::isnan(levels[0]))) monotone = false;
  std::vector<double> out(scores.size());
  for (std::size_t i = 0; i < scores.size(); ++i) {
    const double x = scores[i];
    if (monotone) {
      // Flagged levels form a suffix: the first position whose quantile x exceeds.
      auto it = std::partition_point(quantiles.begin(), quantiles.end(),
                                     [x](double q) { return !(x > q); });
      const std::size_t first = static_cast<std::size_t>(it - quantiles.begin());
      out[i] = first < L ? levels[first] : levels[L - 1];
    } else {
      double best = levels[L - 1];
      // The last quantile need not be tested, because its level is already the starting value.
      for (std::size_t j = 0; j + 1 < L; ++j) {
        if (x > quantiles[j] && levels[j] < best) best = levels[j];
      }
      out[i] = best;
    }
  }
  return out;
}

}  // namespace quilta::anomaly
