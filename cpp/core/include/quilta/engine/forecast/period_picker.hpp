// Season-length selection from the periodogram (AUTOPERIOD): periodogram peaks above a
// permutation threshold are taken as hints and kept only where the autocorrelation has a hill
// near them, which rejects red noise; near periods are merged and short harmonics dropped.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quilta::engine::forecast {

class RegularFFTPeriodPicker {
 public:
  // `sub_season_percent_delta`: periods closer than this percent of the larger are merged
  // (0: 5 %). `max_season_length`: 0 = no cap, else longer periods are dropped.
  explicit RegularFFTPeriodPicker(double sub_season_percent_delta = 0.0, std::int64_t max_season_length = 0,
                                  std::uint64_t seed = 42);

  // The strongest season length, or -1 when none is found or fewer than 8 values are given.
  std::int64_t season_length(std::span<const double> y) const;
  // Up to `num_seasons` season lengths, strongest first (empty: none found).
  std::vector<std::int64_t> multi_season_length(std::int64_t num_seasons, std::span<const double> y) const;

  double sub_season_percent_delta() const { return delta_; }
  std::int64_t max_season_length() const { return max_; }
  std::uint64_t seed() const { return seed_; }

 private:
  // The search on one gap-free series (its least-squares line removed first). Where it finds no
  // season and `far` is given, the season of a bin over half the values, if one shows, goes there.
  std::vector<std::int64_t> search(std::int64_t num_seasons, std::vector<double> x,
                                   std::int64_t* far = nullptr) const;

  double delta_;
  std::int64_t max_;
  std::uint64_t seed_;
};

}  // namespace quilta::engine::forecast
