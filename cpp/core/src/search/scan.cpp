/*
 * Slides a window of fixed duration over a time array and collects the first and last row of each
 * accepted window. Every stride-th time is tried as a window end, and look_up turns the wanted end
 * and start times into rows. The last window found is carried along, as its start bounds the next
 * search. An impossible look-up ends the scan early, and the windows gathered so far are returned
 * with the reason.
 */
#include "quilta/search/scan.hpp"

#include <stdexcept>

#include "quilta/search/mmd.hpp"

namespace quilta::search {

ScanResult scan_partition(std::span<const double> t, double window_len, double span_start, double span_end,
                          std::int64_t stride, bool has_tol, double tol) {
  if (stride < 1) throw std::invalid_argument("scan_partition: stride must be at least 1");
  ScanResult r;
  const std::size_t n = t.size();
  if (n == 0) return r;

  // descents[i]: how many k in 1..i have t[k-1] > t[k] (or a NaN); a stretch a..b is ascending
  // when none lies in a+1..b, so each look-up knows whether a binary search may answer it.
  std::vector<std::int64_t> descents(n, 0);
  for (std::size_t k = 1; k < n; ++k) descents[k] = descents[k - 1] + (t[k - 1] <= t[k] ? 0 : 1);

  const double first_time = t[0];
  std::int64_t t1 = -1, t2 = -1;
  std::int64_t counter = 0;

  // Window ending at `end_time` within the rows a..b; false when refused. Sets r.stop on an
  // impossible look-up.
  auto look_up = [&](std::int64_t a, std::int64_t b, double end_time, std::int64_t& s, std::int64_t& e) {
    if (b - a + 1 < 2) {
      r.stop = ScanStop::kTooFewTimes;
      return false;
    }
    // Only the first two rows of the stretch are compared, and times of zero or below do not count
    // as out of order.
    if (t[a + 1] < t[a] && t[a + 1] > 0.0 && t[a] > 0.0) {
      r.stop = ScanStop::kOutOfOrder;
      r.time0 = t[a];
      r.time1 = t[a + 1];
      return false;
    }
    const auto part = t.subspan(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a + 1));
    // For times {1, 3, 2, 4} descents is {0, 0, 1, 1}, so rows 2..3 allow a binary search and rows
    // 0..3 do not.
    const bool asc = descents[b] - descents[a] == 0;
    e = nearest_position(part, end_time, asc);
    s = nearest_position(part, end_time - window_len, asc);
    if (s >= e) return false;
    if (has_tol) {
      // With window_len 10 and tol 0.1, a found span of 8.5 gives 0.85 and is refused without
      // stopping the scan.
      const double rel = (part[e] - part[s]) / window_len;
      if (rel > 1.0 + tol || rel < 1.0 - tol) {
        if (r.first_refusal < 0) {
          r.first_refusal = counter;
          r.first_refusal_time = end_time;
        }
        return false;
      }
    }
    // The positions found count from row a; shift them back to rows of t.
    s += a;
    e += a;
    return true;
  };

  for (std::size_t pos = 0; pos < n; pos += static_cast<std::size_t>(stride), ++counter) {
    const double tt = t[pos];
    if (tt == 0.0) continue;
    const double start_time = tt - window_len;
    if (start_time < first_time) continue;
    if ((span_start <= start_time && start_time <= span_end) || (span_start <= tt && tt <= span_end)) continue;
    std::int64_t s = -1, e = -1;
    if (t1 < 0) {
      const bool found = look_up(0, static_cast<std::int64_t>(n) - 1, tt, s, e);
      if (r.stop != ScanStop::kNone) {
        r.stop_counter = counter;
        return r;
      }
      if (!found) continue;
      t1 = s;
      t2 = e;
    } else {
      const bool found = look_up(t1, static_cast<std::int64_t>(pos), tt, s, e);
      if (r.stop != ScanStop::kNone) {
        r.stop_counter = counter;
        return r;
      }
      if (!found) continue;
      // Neighbouring end times can resolve to the same rows, and such a repeat is not recorded
      // again.
      if (s == t1 && e == t2) continue;
      t1 = s;
      t2 = e;
    }
    // A window needs a row between its ends. A shorter one is dropped here, but it has already
    // moved t1 and so still bounds the next search.
    if (t2 - t1 < 2) continue;
    r.starts.push_back(t1);
    r.ends.push_back(t2);
  }
  return r;
}

}  // namespace quilta::search
