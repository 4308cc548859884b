// Time reference: tick k is the instant start + k * granularity (UTC, nanoseconds).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quilta::engine {

class TRS {
 public:
  // granularity_ns must be > 0.
  TRS(std::int64_t granularity_ns, std::int64_t start_epoch_ns);
  std::int64_t granularity_ns() const { return granularity_ns_; }
  std::int64_t start_ns() const { return start_ns_; }
  std::int64_t granularity_millis() const { return granularity_ns_ / 1'000'000; }  // truncates
  // Instant of a tick in ns since the epoch; std::overflow_error when out of range.
  std::int64_t instant_ns(std::int64_t tick) const;
  bool operator==(const TRS& o) const { return granularity_ns_ == o.granularity_ns_ && start_ns_ == o.start_ns_; }
  std::string to_string() const;

 private:
  std::int64_t granularity_ns_;
  std::int64_t start_ns_;
};

// Formats an instant (ns since the epoch, UTC) with a date-time pattern of the letters
// yyyy MM dd HH mm ss S..S (fraction digits, truncated) XXX (offset, "Z" at zero),
// 'quoted' literals and [optional] sections; other characters are copied.
std::string format_instant(std::int64_t epoch_ns, std::string_view pattern);
// ISO text of an instant: 2020-01-02T03:04:05.123456789Z (fraction trimmed of zeros).
std::string iso_instant(std::int64_t epoch_ns);

}  // namespace quilta::engine
