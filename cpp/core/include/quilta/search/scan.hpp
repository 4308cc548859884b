// The partition scan of the alert searches: which database windows a query is compared with.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quilta::search {

// Outcome of a window look-up that the searches cannot go past.
enum class ScanStop : int {
  kNone = 0,        // the scan ran to the end of the partition
  kTooFewTimes = 1, // a look-up over fewer than two times
  kOutOfOrder = 2,  // a look-up whose first two times are positive and descending
};

struct ScanResult {
  // Windows to score, in scan order: start and end rows (both included) of the time array.
  std::vector<std::int64_t> starts, ends;
  // Visit counter (0 at the first visited position) and time of the first position whose
  // window look-up was refused by the length tolerance; -1 when none was.
  std::int64_t first_refusal = -1;
  double first_refusal_time = 0.0;
  // Why the scan stopped early, the visit counter where it did, and the two times compared
  // by the order check (kOutOfOrder).
  ScanStop stop = ScanStop::kNone;
  std::int64_t stop_counter = -1;
  double time0 = 0.0, time1 = 0.0;
};

// Scans the positions 0, stride, 2 stride, ... of the time array `t` of one partition and
// collects the distinct database windows of length `window_len` ending at a visited position's
// time that a query spanning [span_start, span_end] is compared with. A position is passed over
// when its time is 0, when its window would start before t[0], or when its window starts or ends
// inside the query span. The first window of the partition is looked up over the whole array,
// later ones over the rows from the current window's start row to the position; a look-up finds
// the nearest rows to the window's end and start times (lowest row on ties), is refused when the
// start row is not before the end row or, with `has_tol`, when the found length is off
// `window_len` by more than the fraction `tol`. A window equal to the current one, or of fewer
// than three rows, is not collected. `stride` must be at least 1.
ScanResult scan_partition(std::span<const double> t, double window_len, double span_start, double span_end,
                          std::int64_t stride, bool has_tol, double tol);

}  // namespace quilta::search
