#include "quilta/anomaly/warning_windows.hpp"

#include <cmath>
#include <cstddef>
#include <limits>

namespace quilta::anomaly {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<std::int64_t> positives(LabelMask labels) {
  std::vector<std::int64_t> out;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (labels[i] != 0) out.push_back(static_cast<std::int64_t>(i));
  }
  return out;
}

}  // namespace

double window_precision(LabelMask predicted, LabelMask truth, std::int64_t window) {
  const auto warnings = positives(predicted);
  if (warnings.empty()) return kNaN;
  const auto failures = positives(truth);
  // A warning p lies in some failure window when the first failure at or after it is at most
  // `window` positions away.
  std::size_t next = 0;
  std::size_t hits = 0;
  for (const std::int64_t p : warnings) {
    while (next < failures.size() && failures[next] < p) ++next;
    if (next < failures.size() && failures[next] - p <= window) ++hits;
  }
  return static_cast<double>(hits) / static_cast<double>(warnings.size());
}

double window_recall(LabelMask predicted, LabelMask truth, std::int64_t window) {
  const auto warnings = positives(predicted);
  const auto failures = positives(truth);
  if (failures.empty()) return kNaN;
  const auto n_pred = static_cast<std::int64_t>(predicted.size());
  // A failure g lies in some warning window when it is inside `predicted` and the last warning
  // at or before it is at most `window` positions back.
  std::size_t after = 0;  // warnings[0, after) are <= g
  std::size_t hits = 0;
  for (const std::int64_t g : failures) {
    while (after < warnings.size() && warnings[after] <= g) ++after;
    if (g < n_pred && after > 0 && g - warnings[after - 1] <= window) ++hits;
  }
  return static_cast<double>(hits) / static_cast<double>(failures.size());
}

double window_accuracy(LabelMask predicted, LabelMask truth, std::int64_t window) {
  const auto n_pred = static_cast<std::int64_t>(predicted.size());
  const auto n_true = static_cast<std::int64_t>(truth.size());
  if (window < 0) return kNaN;  // every window is empty, and so is the union
  // Sweep the positions from the end for the failure span (next failure at or after x) and keep
  // the last warning at or before x in a forward pass; one pass each, counts only.
  const std::int64_t n = n_pred > n_true ? n_pred : n_true;
  std::vector<std::uint8_t> in_failure_span(static_cast<std::size_t>(n), 0);
  std::int64_t next_failure = -1;
  for (std::int64_t x = n_true - 1; x >= 0; --x) {
    if (truth[static_cast<std::size_t>(x)] != 0) next_failure = x;
    if (next_failure >= 0 && next_failure - x <= window) {
      in_failure_span[static_cast<std::size_t>(x)] = 1;
    }
  }
  std::size_t both = 0;
  std::size_t either = 0;
  std::int64_t last_warning = -1;
  for (std::int64_t x = 0; x < n; ++x) {
    bool in_warning_span = false;
    if (x < n_pred) {
      if (predicted[static_cast<std::size_t>(x)] != 0) last_warning = x;
      in_warning_span = last_warning >= 0 && x - last_warning <= window;
    }
    const bool in_failure = in_failure_span[static_cast<std::size_t>(x)] != 0;
    both += (in_failure && in_warning_span) ? 1 : 0;
    either += (in_failure || in_warning_span) ? 1 : 0;
  }
  if (either == 0) return kNaN;
  return static_cast<double>(both) * 1.0 / static_cast<double>(either);
}

std::vector<std::int64_t> missed_failures(LabelMask predicted, LabelMask truth,
                                          std::int64_t window) {
  const auto warnings = positives(predicted);
  const auto failures = positives(truth);
  const auto n_true = static_cast<std::int64_t>(truth.size());
  std::vector<std::int64_t> missed;
  std::size_t after = 0;  // warnings[0, after) are <= g
  for (const std::int64_t g : failures) {
    while (after < warnings.size() && warnings[after] <= g) ++after;
    // The nearest warnings on either side: the last one at or before g (g itself included)
    // and the first one after it, which must also lie inside `truth`.
    const bool before_hit = after > 0 && g - warnings[after - 1] <= window;
    const bool after_hit =
        after < warnings.size() && warnings[after] < n_true && warnings[after] - g <= window;
    if (!before_hit && !after_hit) missed.push_back(g);
  }
  return missed;
}

double change_point_weight(double x) { return 2.0 * (1.0 / (1.0 + std::exp(-x))) - 1.0; }

std::vector<double> change_point_weights(LabelMask predicted, LabelMask truth,
                                         std::int64_t window) {
  const auto warnings = positives(predicted);
  const auto failures = positives(truth);
  const auto n_pred = static_cast<std::int64_t>(predicted.size());
  std::vector<double> weights;
  weights.reserve(warnings.size());
  std::size_t next = 0;  // first failure at or after the warning
  std::size_t back = 0;  // first failure at or after the start of the backward window
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    const std::int64_t p = warnings[i];
    while (next < failures.size() && failures[next] < p) ++next;
    const bool has_next = next < failures.size();
    // Repeated: the nearest failure at or after p also has the previous warning in its failure
    // window (the nearest failure has the widest reach back among those covering p).
    if (i > 0 && has_next && failures[next] - warnings[i - 1] <= window) {
      weights.push_back(kNaN);
      continue;
    }
    if (has_next && failures[next] - p <= window && failures[next] < n_pred) {
      weights.push_back(change_point_weight(static_cast<double>(failures[next] - p)));
      continue;
    }
    const std::int64_t start = p - window < 0 ? 0 : p - window;
    while (back < failures.size() && failures[back] < start) ++back;
    if (back < failures.size() && failures[back] <= p) {
      weights.push_back(change_point_weight(static_cast<double>(failures[back] - p)));
    } else {
      weights.push_back(kNaN);
    }
  }
  return weights;
}

}  // namespace quilta::anomaly
