#include "quilta/engine/forecast/holt_winters.hpp"

#include <Eigen/Dense>
#include <boost/math/distributions/fisher_f.hpp>
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numeric>
#include <sstream>
#include <stdexcept>

#include "quilta/engine/forecast/cancellation.hpp"
#include "quilta/engine/forecast/optimize.hpp"

namespace quilta::engine::forecast {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// From this many complete training seasons on, the initial slope is fitted to all of them.
constexpr std::size_t kSlopeFitSeasons = 6;
// The seasons the picker is asked for on values with gaps: the strongest and those beside it.
constexpr std::int64_t kSeasonsLooked = 4;
// The level of the test that keeps a season over a shorter one dividing it (see shown_season).
constexpr double kLongerSeasonLevel = 1e-4;
// The logarithm of the share of the level below which a reading is near zero, and the observed
// values per reading near zero at least where the logarithm is judged (see shown_season).
const double kLogNearZero = std::log(0.25);
constexpr std::size_t kNearZeroShare = 32;
// The uncertainty of level and slope (in units of the one-step error's variance) below which the
// filter over missing values has settled back into the recursion (see HWFilter::update).
constexpr double kSettled = 1e-9;
// The correlation at least of what a longer season's profile adds to a shorter one's between the
// three stretches of the values, every two of them, for the longer season to be taken (see shown_season).
constexpr double kRepeatsCorrelation = 0.8;
// How far at least from the nearest whole number a period lies that is not whole (see
// non_whole_period), and how near a whole number at most a multiple of it must lie for that whole
// number to be looked at as a longer season (see shown_season).
constexpr double kWholePeriod = 0.25;
// The turns at least by which a period that is not whole and its rounding part over the values for
// the values to tell the two apart (see non_whole_period).
constexpr double kPartingTurns = 0.5;
// The multiples of a period that is not whole looked at (twice to four times it).
constexpr std::int64_t kNonWholeMultiples = 4;
// How far at most the profile of a season near a multiple of a period that is not whole slips over
// the values it is judged on, as a share of the period, and the seasons they hold at least (see
// Looked in shown_season).
constexpr double kSlipShare = 0.125;
constexpr std::size_t kSlipSeasons = 3;
// The seasons a stretch of the values holds at least for the stretches to be compared as they
// stand; fewer, they are compared beyond the noise of their few values (see shown_season).
constexpr std::size_t kBeyondNoiseSeasons = 4;

// Whether the gaps of y recur with a period where they recur: some phase of a period k has none of
// its values observed over kPhaseValues of them in a row at least, in half as many separate gaps
// (runs of missing values) at least, over a stretch that holds most of the gaps, counted by their
// values or each gap once. Outages that come back give a gap a period; one outage gives one, and
// with a few values missing beside it (a phase of a fifteenth of its length dark through it, and
// one stray gap a period past it) it does not recur by itself. A few values missing elsewhere (a
// dropped reading before outages that come back every day, among them or after them, a few
// scattered at random) leave the outages recurring, and so does one long outage before them, which
// may hold more missing values than they do but is one gap against one a period. Values missing
// here and there leave no such phase: at 20 % missing at random, a phase of 16 values lacks all of
// them with a chance of about 1e-11, and a stretch of 16 periods that holds most of the gaps, by
// either count, spans about half the values.
bool gaps_recur(std::span<const double> y) {
  std::size_t from = leading_missing(y), to = y.size();
  while (to > from && !std::isfinite(y[to - 1])) --to;
  y = y.subspan(from, to - from);
  const std::size_t n = y.size();
  // observed_before[i]: the observed values among y[0..i).
  // gaps_before[i]: the gaps that begin among y[0..i).
  std::vector<std::size_t> observed_before(n + 1, 0), gaps_before(n + 1, 0), missing;
  for (std::size_t i = 0; i < n; ++i) {
    observed_before[i + 1] = observed_before[i] + (std::isfinite(y[i]) ? 1 : 0);
    gaps_before[i + 1] = gaps_before[i] + (!std::isfinite(y[i]) && (i == 0 || std::isfinite(y[i - 1])) ? 1 : 0);
    if (!std::isfinite(y[i])) missing.push_back(i);
  }
  if (missing.size() < kPhaseValues) return false;
  // run[i]: the missing values in a row at i, i - k, i - 2k, ... (0 where observed); apart[i]: the
  // separate gaps (runs of missing values) they fall in, a value counting a new one where some
  // value between it and the one a period before is observed.
  std::vector<std::uint32_t> run(n, 0), apart(n, 0);
  for (std::size_t k = 2; k * (kPhaseValues - 1) < n; ++k)
    for (const std::size_t i : missing) {
      const bool after = i >= k && run[i - k] > 0;
      run[i] = (after ? run[i - k] : 0) + 1;
      apart[i] = after ? apart[i - k] + (observed_before[i] > observed_before[i - k + 1] ? 1 : 0) : 1;
      if (run[i] < kPhaseValues || 2 * apart[i] < kPhaseValues) continue;
      const std::size_t start = i - (run[i] - 1) * k;
      const std::size_t seen = observed_before[i + 1] - observed_before[start];
      // (the gap holding start, and those that begin after it up to i)
      const std::size_t gaps = 1 + gaps_before[i + 1] - gaps_before[start + 1];
      if (2 * (i + 1 - start - seen) > missing.size() || 2 * gaps > gaps_before[n]) return true;
    }
  return false;
}

struct ObservedLine {
  double icpt, slope;
};
// The least-squares line through the finite values of x against their indices (none: 0).
ObservedLine observed_line(const std::vector<double>& x) {
  double lc = 0, lt = 0, ly = 0, ltt = 0, lty = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (!std::isfinite(x[i])) continue;
    const double t = static_cast<double>(i), v = x[i];
    lc += 1; lt += t; ly += v; ltt += t * t; lty += t * v;
  }
  const double lden = lc * ltt - lt * lt;
  const double lslope = lden > 0.0 ? (lc * lty - lt * ly) / lden : 0.0;
  return {lc > 0.0 ? (ly - lslope * lt) / lc : 0.0, lslope};
}

// The period, not whole, whose rounding is m, that the observed values of y (less their line) show
// at the strongest of the frequencies between those of m - 1/2 and m + 1/2; NaN where the strongest
// lies within kWholePeriod of m itself (or the values are too few to tell). Two busy days three and
// four days apart put most of a week's power at a period of 3.5 days, which the picker, giving
// whole periods, reads as 3 or 4; 12.5-hour tides and 29.5-day months are read as 12 or 13, 29 or
// 30 alike.
struct NonWhole {
  double period = kNaN;
  bool told = false;  // (the values part it from its rounding by kPartingTurns at least)
};
NonWhole non_whole_period(std::span<const double> y, std::int64_t m) {
  if (m < 2) return {};
  std::vector<double> x(y.begin(), y.end());
  const ObservedLine line = observed_line(x);
  std::size_t observed = 0;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (std::isfinite(x[i])) {
      x[i] -= line.icpt + line.slope * static_cast<double>(i);
      ++observed;
    }
  if (observed < static_cast<std::size_t>(4 * m)) return {};
  const double md = static_cast<double>(m);
  const double f_lo = 1.0 / (md + 0.5), f_hi = 1.0 / (md - 0.5);
  constexpr int kSteps = 32;
  std::vector<double> power(kSteps + 1, 0.0);
  for (int k = 0; k <= kSteps; ++k) {
    const double f = f_lo + (f_hi - f_lo) * static_cast<double>(k) / kSteps;
    const std::complex<double> turn = std::polar(1.0, -2.0 * M_PI * f);
    std::complex<double> at(1.0, 0.0), sum(0.0, 0.0);
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (std::isfinite(x[i])) sum += x[i] * at;
      at *= turn;
      if ((i & 255) == 255) at /= std::abs(at);  // (the rotation keeps its length)
    }
    power[static_cast<std::size_t>(k)] = std::norm(sum);
  }
  const std::size_t best = static_cast<std::size_t>(std::max_element(power.begin(), power.end()) - power.begin());
  if (!(power[best] > 0.0)) return {};
  double at = static_cast<double>(best);
  if (best > 0 && best < kSteps) {
    const double a = power[best - 1], b = power[best], c = power[best + 1];
    const double bend = a - 2.0 * b + c;
    if (bend < 0.0) at += 0.5 * (a - c) / bend;
  }
  const double period = 1.0 / (f_lo + (f_hi - f_lo) * at / kSteps);
  // Where the strongest lies inside the band, the values tell the period from its rounding where
  // over them the two part by half a turn at least (a cycle of 17.5 over 182 values parts from 18
  // by 0.29 of one, about as much as a trend's leakage moves the strongest frequency of so few
  // values, and one value missing moved it from 17.5 to 17.8). At the band's edge the strongest
  // frequency lies beyond it: the picker read a long period a step or more off (171 for 168), and
  // the season climbed to from its multiples is the whole number near it (see shown_season).
  if (std::abs(period - md) < kWholePeriod) return {};
  const bool told = best == 0 || best == kSteps ||
                    static_cast<double>(x.size()) * std::abs(1.0 / period - 1.0 / md) >= kPartingTurns;
  return {period, told};
}

// The season the observed values of y show, of the seasons the picker found on them bridged
// across their gaps (strongest first). Outages that recur, bridged by lines, make a pattern of
// their own whose levels follow the phase at which each gap begins and ends: a season of the
// outages' period and the values' season together (values dark 60 of every 96 rows with a season
// of 7 show one of 336, a quarter of its positions never observed; dark 40 of every 50 with a
// season of 12, one of 43), whose fit forecasts inside the gaps from the wrong positions. The mean
// profiles of the observed values (less their least-squares line) tell: a shorter season found
// beside it, every position observed in as many values as its training seasons, whose profile
// leaves no more than the longer one's is taken instead; and the season gives way to the
// shortest season dividing it, so observed, whose profile its own does not clearly improve on
// (an F test of the nested profiles at kLongerSeasonLevel). The pattern of the outages explains
// nothing more, where the weeks of hourly values dark at the weekends keep their weekdays apart.
// Only gaps that recur make such a pattern: values missing here and there (one, a few, a tenth at
// random) bridged by lines leave the season the complete values show, and the season found on
// them is kept as it is. The profiles would not always tell it again: on values that grow faster
// than a line (earnings, sales) most of their variance stays about the line, and a season of 2
// dividing the values' 4 or 12 would pass for as good.
// On any values, gaps or none, the first season found gives way to a longer one found beside it
// that it divides, every position so observed, whose profile explains the values clearly better
// (the same test, upward, on the values less what each carries over from the one before, in a
// shape that comes again): a day with a morning and an evening peak, a week with two busy days or a
// year with two peaks puts most of its power at the half (the picker finds 12 before 24), and the
// profile of the half averages the two peaks into one. Where the first is the rounding of a period
// that is not whole, the longer seasons looked at are every one the picker found and the whole
// numbers nearest its multiples too: a week with two busy days three and four days apart puts the
// power at 3.5 days, which the picker gives as 3 or 4, and its season is 7, which neither divides.
// Where no such season is found the first is kept as the picker gives it.
// The whole number nearest a multiple of a period that is not whole holds its shape over a bounded
// stretch only: its profile slips by what it is off the multiple each season (25 values against
// two 12.42-hour tides slip by 0.16 a season, a whole tide over 80 of them, where the mean profile
// of all the values holds nothing). It is looked at where the latest values over which it slips
// by kSlipShare of the period at most hold kSlipSeasons seasons of it at least, and judged on the
// latest of them: all where they hold 2 kSlipSeasons seasons at most, else 2 kSlipSeasons seasons
// or half of them, whichever is more.
struct Looked {
  std::int64_t first = -1;  // the first season, given (no picker is asked)
  std::int64_t only = -1;   // the one longer season looked at
};
std::int64_t shown_season(std::span<const double> y, std::span<const double> bridged,
                          const RegularFFTPeriodPicker& picker, std::int64_t seasons, Looked looked = {}) {
  const bool recur = gaps_recur(y);
  std::vector<std::int64_t> found =
      looked.first > 0 ? std::vector<std::int64_t>(1, looked.first) : picker.multi_season_length(kSeasonsLooked, bridged);
  if (found.empty()) return -1;
  std::int64_t m = found.front();
  const std::size_t n = y.size();
  // The longer seasons a season divides that are looked at (see climb): those found beside it,
  // then twice and three times it, within the picker's bound and every position observed in as
  // many values as the training seasons ask for.
  const std::size_t least = static_cast<std::size_t>(std::max<std::int64_t>(seasons, 1));
  // Where the first season is the rounding of a period that is not whole, the whole numbers nearest
  // its multiples are looked at too (3 or 4 for 3.5 days: 7), and so is every longer season the
  // picker found, which the shorter then need not divide (their profiles are compared as they are).
  std::vector<std::int64_t> beside;
  // (for each of them, the latest values it is judged on: all of them where it slips little)
  std::vector<std::size_t> judged_on;
  // Where the values do not tell the period from its rounding (few of them: a whole season of 25
  // with two peaks half a season apart over six seasons puts its power at 12.5, 0.46 of a turn
  // from 13 over them), the whole numbers near its multiples are looked at over all the values and
  // judged as any longer season: on so few a season that slips cannot be told from one that does
  // not, and one value missing moves the period estimate across (17.5 to 17.8 over 182).
  const NonWhole estimate = looked.first > 0 ? NonWhole{} : non_whole_period(y, m);
  const double period = estimate.period;
  if (std::isfinite(period))
    for (std::int64_t k = 2; k <= kNonWholeMultiples; ++k) {
      const double multiple = static_cast<double>(k) * period;
      const std::int64_t whole = std::llround(multiple);
      const double slip = std::abs(multiple - static_cast<double>(whole));
      if (slip > kWholePeriod) continue;
      if (!estimate.told) {
        beside.push_back(whole);
        judged_on.push_back(y.size());
        continue;
      }
      // (the seasons over which it slips by kSlipShare of the period; it is judged over those it
      // slips by half that over, or 2 kSlipSeasons of them where it slips more)
      const double held_seasons = slip > 0.0 ? kSlipShare * period / slip : std::numeric_limits<double>::infinity();
      if (held_seasons < static_cast<double>(kSlipSeasons)) continue;
      const double judged_seasons = std::max(0.5 * held_seasons, std::min(held_seasons, 2.0 * kSlipSeasons));
      beside.push_back(whole);
      judged_on.push_back(judged_seasons * static_cast<double>(whole) >= static_cast<double>(y.size())
                              ? y.size()
                              : static_cast<std::size_t>(std::floor(judged_seasons)) * static_cast<std::size_t>(whole));
    }
  auto fundamentals = [&](std::int64_t of) {
    std::vector<std::int64_t> out;
    if (looked.only > 0) {
      if (looked.only > of) out.push_back(looked.only);
      return out;
    }
    auto add = [&](std::int64_t p) {
      if (p > of && std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
    };
    for (const std::int64_t p : found)
      if (p > of && p % of == 0) out.push_back(p);
    for (const std::int64_t k : {2, 3})
      if (std::find(out.begin(), out.end(), k * of) == out.end()) out.push_back(k * of);
    for (const std::int64_t p : beside) add(p);
    // A season found beside it that it does not divide, and the shortest both divide: half-hourly
    // weeks with two busy days three and four days apart show the day (48) and 3.5 days (168),
    // and their season is 336.
    for (const std::int64_t p : found)
      if (p > 0 && p % of != 0) {
        add(p);
        const std::int64_t both = std::lcm(p, of);
        if (picker.max_season_length() <= 0 || both <= picker.max_season_length()) add(both);
        // The picker gives a long period to within a step or so (169 or 167 for 168): the
        // multiples of the first nearest the multiples of p, within a step of each period.
        for (std::int64_t k = 1; k <= kNonWholeMultiples; ++k) {
          const std::int64_t near = std::llround(static_cast<double>(k * p) / static_cast<double>(of)) * of;
          if (near > of && std::abs(k * p - near) <= k) add(near);
        }
      }
    std::erase_if(out, [&](std::int64_t p) {
      return (picker.max_season_length() > 0 && p > picker.max_season_length()) ||
             static_cast<std::size_t>(p) * least > n;
    });
    std::sort(out.begin(), out.end());
    return out;
  };
  if ((!recur || m < 4) && fundamentals(m).empty()) return m;
  auto seen_at = [&](std::int64_t p) {
    std::vector<std::size_t> seen(static_cast<std::size_t>(p), 0);
    for (std::size_t i = 0; i < n; ++i)
      if (std::isfinite(y[i])) ++seen[i % static_cast<std::size_t>(p)];
    return seen;
  };
  // The scales the profiles are judged on: the observed values less their least-squares line,
  // and, for positive values, their logarithm less its own line (a value a scale leaves out is NaN
  // there).
  std::vector<std::vector<double>> scales(1, std::vector<double>(n, kNaN));
  scales.reserve(2);  // (r stays valid as the second scale is added)
  std::vector<double>& r = scales.front();
  std::size_t observed = 0;
  {
    double c = 0, st = 0, sy = 0, stt = 0, sty = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (!std::isfinite(y[i])) continue;
      const double t = static_cast<double>(i);
      c += 1; st += t; sy += y[i]; stt += t * t; sty += t * y[i];
    }
    const double den = c * stt - st * st;
    const double slope = den > 0.0 ? (c * sty - st * sy) / den : 0.0;
    const double icpt = c > 0.0 ? (sy - slope * st) / c : 0.0;
    for (std::size_t i = 0; i < n; ++i)
      if (std::isfinite(y[i])) r[i] = y[i] - icpt - slope * static_cast<double>(i);
    observed = static_cast<std::size_t>(c);
    // Positive values that grow by a share a step (earnings, sales) are a line with a season
    // added in their logarithm: their profiles are judged there too, where the growth leaves no
    // curve about the line to swamp the season and let a season of 2 pass for the values' 4 or 12.
    // The logarithm judges positive values well above zero: a reading at or near zero (below a
    // quarter of the level the logarithm's line gives at its row, or not positive) would lie far
    // out there and a longer season could take it up, so it is left out of that scale, which is
    // judged only where such readings are few (at most one in kNearZeroShare observed values).
    // Values whose troughs come near zero (1.2 + sin), or that cross it, are judged about their
    // line alone, and one month at 0 among growing sales leaves the logarithm of the others to
    // tell their season. The line's scale is kept beside it: a few readings well below the level
    // (1.0 on values about 10) lie far out in the logarithm against a season of +-0.3, and would
    // hide there a season that the values show plainly about their line.
    {
      std::vector<double> logged(n, kNaN);
      for (std::size_t i = 0; i < n; ++i)
        if (std::isfinite(y[i]) && y[i] > 0.0) logged[i] = std::log(y[i]);
      ObservedLine line = observed_line(logged);
      std::size_t near = 0;
      for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(y[i])) continue;
        if (!std::isfinite(logged[i]) ||
            logged[i] < line.icpt + line.slope * static_cast<double>(i) + kLogNearZero) {
          logged[i] = kNaN;
          ++near;
        }
      }
      if (near * kNearZeroShare <= observed && near + 2 <= observed) {
        if (near > 0) line = observed_line(logged);
        for (std::size_t i = 0; i < n; ++i)
          if (std::isfinite(logged[i])) logged[i] = logged[i] - line.icpt - line.slope * static_cast<double>(i);
        scales.push_back(std::move(logged));
      }
    }
    // The seasons found on the values with every gap on that line beside them: gaps that hold
    // nothing but the line make no pattern of their own, and the values' season is the strongest
    // one the observed values show through the outages' mask.
    if (recur && looked.first <= 0) {
      std::vector<double> flat(bridged.size());
      for (std::size_t i = 0; i < flat.size(); ++i)
        flat[i] = std::isfinite(y[i]) ? y[i] : icpt + slope * static_cast<double>(i);
      for (const std::int64_t p : picker.multi_season_length(kSeasonsLooked, flat))
        if (std::find(found.begin(), found.end(), p) == found.end()) found.push_back(p);
    }
  }
  // The sums of squares about the mean profile of period p on each scale, the positions it
  // observes there, and the values each scale holds.
  struct Profile {
    std::vector<double> ss;
    std::vector<std::size_t> positions;
  };
  using Scales = std::vector<std::vector<double>>;
  auto held_on = [](const Scales& on) {
    std::vector<std::size_t> out(on.size(), 0);
    for (std::size_t s = 0; s < on.size(); ++s)
      out[s] = static_cast<std::size_t>(
          std::count_if(on[s].begin(), on[s].end(), [](double v) { return std::isfinite(v); }));
    return out;
  };
  const std::vector<std::size_t> held = held_on(scales);
  auto about_profile_on = [&](const Scales& on, std::int64_t p) {
    Profile out{std::vector<double>(on.size(), 0.0), std::vector<std::size_t>(on.size(), 0)};
    std::vector<double> sum(static_cast<std::size_t>(p));
    std::vector<std::size_t> count(static_cast<std::size_t>(p));
    for (std::size_t s = 0; s < on.size(); ++s) {
      const std::vector<double>& x = on[s];
      std::fill(sum.begin(), sum.end(), 0.0);
      std::fill(count.begin(), count.end(), 0);
      for (std::size_t i = 0; i < n; ++i)
        if (std::isfinite(x[i])) {
          sum[i % static_cast<std::size_t>(p)] += x[i];
          ++count[i % static_cast<std::size_t>(p)];
        }
      for (std::size_t i = 0; i < n; ++i)
        if (std::isfinite(x[i])) {
          const std::size_t k = i % static_cast<std::size_t>(p);
          const double d = x[i] - sum[k] / static_cast<double>(count[k]);
          out.ss[s] += d * d;
        }
      out.positions[s] =
          static_cast<std::size_t>(std::count_if(count.begin(), count.end(), [](std::size_t c) { return c > 0; }));
    }
    return out;
  };
  auto about_profile = [&](std::int64_t p) { return about_profile_on(scales, p); };
  Profile longer = about_profile(m);
  // Whether the profile of the longer season explains clearly more than that of a shorter one on
  // some scale: beyond what its extra positions take up by chance. Where the test cannot be made
  // (too few values beside the positions, a profile that leaves nothing) the longer season is kept
  // over a shorter one, and never taken over it from below (upward).
  auto explains_more = [&](const Profile& more, const Profile& less, bool upward,
                           const std::vector<std::size_t>& values_held) {
    for (std::size_t s = 0; s < values_held.size(); ++s) {
      const double df2 = static_cast<double>(values_held[s]) - static_cast<double>(more.positions[s]) - 2.0;
      const double df1 = static_cast<double>(more.positions[s]) - static_cast<double>(less.positions[s]);
      const double ss_m = more.ss[s], ss = less.ss[s];
      if (upward) {
        if (!(df2 >= 1.0) || !(df1 >= 1.0) || !(ss > 0.0)) continue;
        if (!(ss_m > 0.0)) return true;
      } else {
        if (!(df2 >= 1.0) || !(ss_m > 0.0)) return true;
        if (!(df1 >= 1.0)) {
          if (ss_m < ss) return true;
          continue;
        }
      }
      const double f = ((ss - ss_m) / df1) / (ss_m / df2);
      if (f > boost::math::quantile(boost::math::complement(boost::math::fisher_f_distribution<double>(df1, df2),
                                                            kLongerSeasonLevel)))
        return true;
    }
    return false;
  };
  auto clearly_more = [&](const Profile& shorter) { return explains_more(longer, shorter, false, held); };
  // Upward, whether the profile of p explains clearly more than that of its divisor q once what
  // each value carries over from the one before is taken out of every scale: the test counts the
  // values about a profile as independent, and values that follow a slow cycle are not (each is
  // most of the one before), so that an extra position's mean takes up far more of them than
  // chance would by the test's count. On each scale the values less rho times the one before
  // (rho: the lag-one autocorrelation, when positive, of the values about the profile of p) are
  // judged instead. El Nino's sea about a profile of 24 is most of the month before (rho 0.86 to
  // 0.90), and a profile of 24 on its first 208 to 271 months, judged at 1e-10 to 1e-5 over the
  // one of 12 as the months stood, is not clearly better (3e-4 to 1e-2) once the carried-over
  // part is out. Two peaks a day, a week or a year stay far beyond the level (1e-6 and less on as
  // few values as the first tries hold), and so they do beside noise carried over from one value
  // to the next at 0.5 to 0.95.
  auto whitened_more = [&](std::int64_t p, std::int64_t q) {
    const std::size_t P = static_cast<std::size_t>(p);
    Scales whitened(scales.size(), std::vector<double>(n, kNaN));
    std::vector<double> sum(P);
    std::vector<std::size_t> count(P);
    for (std::size_t s = 0; s < scales.size(); ++s) {
      const std::vector<double>& x = scales[s];
      std::fill(sum.begin(), sum.end(), 0.0);
      std::fill(count.begin(), count.end(), 0);
      for (std::size_t i = 0; i < n; ++i)
        if (std::isfinite(x[i])) {
          sum[i % P] += x[i];
          ++count[i % P];
        }
      double lagged = 0.0, before = 0.0;
      for (std::size_t i = 1; i < n; ++i)
        if (std::isfinite(x[i]) && std::isfinite(x[i - 1])) {
          const double d = x[i] - sum[i % P] / static_cast<double>(count[i % P]);
          const double b = x[i - 1] - sum[(i - 1) % P] / static_cast<double>(count[(i - 1) % P]);
          lagged += d * b;
          before += b * b;
        }
      const double rho = before > 0.0 ? std::clamp(lagged / before, 0.0, 1.0) : 0.0;
      for (std::size_t i = 1; i < n; ++i)
        if (std::isfinite(x[i]) && std::isfinite(x[i - 1])) whitened[s][i] = x[i] - rho * x[i - 1];
    }
    return explains_more(about_profile_on(whitened, p), about_profile_on(whitened, q), true, held_on(whitened));
  };
  // Whether what the profile of p adds to that of its divisor q comes again: each of three
  // disjoint stretches of the values gives it (their profile of p less their profile of q), and
  // every two agree (a correlation of kRepeatsCorrelation at least over the positions both
  // observe). A season's shape returns in every season; a slow cycle of the values (years of warm
  // and cold sea, a business cycle) makes a long profile explain more than a short one too, but
  // what it adds differs from one stretch to another.
  auto repeats = [&](std::int64_t p, std::int64_t q) {
    const std::size_t P = static_cast<std::size_t>(p), Q = static_cast<std::size_t>(q);
    // Three disjoint stretches of the values: two halves let a slow cycle that happened to agree
    // between them pass (el Nino's years of warm and cold sea gave 24 and 36 over 12).
    const std::size_t parts = 3;
    // Positions seen twice in a part at least: one season alone holds its own slow swing. Where a
    // part holds fewer than two seasons, or the gaps recur (half the values of a few weeks dark),
    // few positions would be seen twice: a position seen once counts, and the parts are compared
    // beyond the noise their few values leave (see agree).
    const bool sparse = recur || n / parts < 2 * P;
    const std::size_t twice = sparse ? 1 : 2;
    // Where a part holds fewer than kBeyondNoiseSeasons seasons, a position is seen there only a
    // few times and its figure carries much of the noise: the parts are compared beyond that noise
    // too (a part of 2.3 half-hourly weeks agreed with the others beyond the noise on 1 600 values
    // and not on 2 048 as they stood, and the week shown fell back to its day as values came).
    const bool beyond_noise = sparse || n / parts < kBeyondNoiseSeasons * P;
    std::vector<std::vector<double>> added(parts, std::vector<double>(P, kNaN));
    // (the reciprocal of the values behind each position's figure, and the values less their
    // part's line)
    std::vector<std::vector<double>> behind(parts, std::vector<double>(P, kNaN));
    std::vector<double> about(beyond_noise ? n : 0, kNaN);
    for (std::size_t part = 0; part < parts; ++part) {
      // The part's values less the part's own line (a slow swing of the values is a slope within
      // a part, and would make the later positions of every season higher in all).
      const std::size_t from = part * n / parts, to = (part + 1) * n / parts;
      std::vector<double> x(y.begin() + static_cast<std::ptrdiff_t>(from), y.begin() + static_cast<std::ptrdiff_t>(to));
      const ObservedLine line = observed_line(x);
      std::vector<double> sp(P, 0.0), sq(Q, 0.0);
      std::vector<std::size_t> cp(P, 0), cq(Q, 0);
      for (std::size_t k = 0; k < x.size(); ++k) {
        if (!std::isfinite(x[k])) continue;
        const double v = x[k] - line.icpt - line.slope * static_cast<double>(k);
        const std::size_t i = from + k;
        sp[i % P] += v;
        ++cp[i % P];
        sq[i % Q] += v;
        ++cq[i % Q];
        if (beyond_noise) about[i] = v;
      }
      for (std::size_t j = 0; j < P; ++j)
        if (cp[j] >= twice) behind[part][j] = 1.0 / static_cast<double>(cp[j]);
      if (P % Q == 0) {
        for (std::size_t j = 0; j < P; ++j)
          if (cp[j] >= twice) added[part][j] = sp[j] / static_cast<double>(cp[j]) - sq[j % Q] / static_cast<double>(cq[j % Q]);
        continue;
      }
      // A longer season q does not divide: what its profile adds is the mean at each of its
      // positions of the part's values less the part's profile of q at theirs.
      std::vector<double> sd(P, 0.0);
      for (std::size_t k = 0; k < x.size(); ++k) {
        if (!std::isfinite(x[k])) continue;
        const std::size_t i = from + k;
        sd[i % P] += x[k] - line.icpt - line.slope * static_cast<double>(k) - sq[i % Q] / static_cast<double>(cq[i % Q]);
      }
      for (std::size_t j = 0; j < P; ++j)
        if (cp[j] >= twice) added[part][j] = sd[j] / static_cast<double>(cp[j]);
    }
    // The variance of a value about the profile of p (parts compared beyond their noise only).
    double noise = 0.0;
    if (beyond_noise) {
      std::vector<double> sum(P, 0.0);
      std::vector<std::size_t> count(P, 0);
      for (std::size_t i = 0; i < n; ++i)
        if (std::isfinite(about[i])) { sum[i % P] += about[i]; ++count[i % P]; }
      double ss = 0.0, held_p = 0.0, positions = 0.0;
      for (std::size_t i = 0; i < n; ++i)
        if (std::isfinite(about[i])) {
          const double d = about[i] - sum[i % P] / static_cast<double>(count[i % P]);
          ss += d * d;
          held_p += 1.0;
        }
      for (const std::size_t c : count) positions += c > 0 ? 1.0 : 0.0;
      noise = held_p > positions ? ss / (held_p - positions) : 0.0;
    }
    // Whether two figures of what p adds agree: a correlation of kRepeatsCorrelation at least
    // over the positions both hold (half of them at least). Where the parts are sparse, on what
    // each figure holds beyond its noise (the variance about the profile over the values behind
    // each position), which must be as much as that noise at least.
    auto agree = [&](const std::vector<double>& u_at, const std::vector<double>& u_behind,
                     const std::vector<double>& v_at, const std::vector<double>& v_behind) {
      double a = 0, b = 0, aa = 0, bb = 0, ab = 0, c = 0, nu = 0, nv = 0;
      for (std::size_t j = 0; j < P; ++j) {
        const double u = u_at[j], v = v_at[j];
        if (!std::isfinite(u) || !std::isfinite(v)) continue;
        a += u; b += v; aa += u * u; bb += v * v; ab += u * v; c += 1;
        nu += u_behind[j];
        nv += v_behind[j];
      }
      if (2.0 * c < static_cast<double>(P)) return false;
      double vu = aa - a * a / c, vv = bb - b * b / c;
      const double cov = ab - a * b / c;
      if (beyond_noise) {
        const double kept = (c - 1.0) / c;  // (what the mean over the positions leaves of the noise)
        nu *= noise * kept;
        nv *= noise * kept;
        if (!(vu >= 2.0 * nu && vv >= 2.0 * nv)) return false;
        vu -= nu;
        vv -= nv;
      }
      return vu > 0.0 && vv > 0.0 && cov >= kRepeatsCorrelation * std::sqrt(vu * vv);
    };
    // Every part agrees with every other; through outages that recur, each with the other two
    // pooled (where one of them observes a position the pool holds it).
    if (!recur) {
      for (std::size_t i = 0; i < parts; ++i)
        for (std::size_t k = i + 1; k < parts; ++k)
          if (!agree(added[i], behind[i], added[k], behind[k])) return false;
      return true;
    }
    for (std::size_t i = 0; i < parts; ++i) {
      std::vector<double> pooled(P, kNaN), pooled_behind(P, kNaN);
      for (std::size_t j = 0; j < P; ++j) {
        double sum = 0.0, count = 0.0, spread = 0.0;
        for (std::size_t k = 0; k < parts; ++k)
          if (k != i && std::isfinite(added[k][j])) {
            sum += added[k][j];
            spread += behind[k][j];
            count += 1.0;
          }
        if (count > 0.0) {
          pooled[j] = sum / count;
          pooled_behind[j] = spread / (count * count);
        }
      }
      if (!agree(added[i], behind[i], pooled, pooled_behind)) return false;
    }
    return true;
  };
  // A longer season that the season divides, every position observed in as many values as its
  // training seasons, whose profile explains clearly more than the season's (the test above,
  // upward, on the values less what each carries over from the one before) in a shape that comes
  // again, is the values' season, and the shorter one a harmonic
  // of it: the shortest such, and on from there.
  bool latest_only = false;  // (the season climbed to last was taken on the latest values alone)
  auto climb = [&] {
    for (bool moved = true; moved;) {
      moved = false;
      for (const std::int64_t p : fundamentals(m)) {
        // Every position of p in as many rows as the training seasons (fundamentals), and
        // observed in all but one of them at least where a gap took a value: 2 % of the values
        // missing leave some position of a week observed once until well past three weeks.
        const std::vector<std::size_t> seen_p = seen_at(p);
        if (*std::min_element(seen_p.begin(), seen_p.end()) + (least > 1 ? 1 : 0) < least) continue;
        // Of a season near a multiple of a period that is not whole, what must come again may be
        // its own profile: the first season, the period's rounding, slips by a share of a value a
        // season, and what the longer one adds to it differs from one stretch to the next. Where
        // it slips itself, it is judged on the latest values it holds its shape over too (see
        // Looked), where they are fewer than all.
        const auto at = std::find(beside.begin(), beside.end(), p);
        const bool near_multiple = looked.only > 0 || (at != beside.end() && estimate.told);
        bool taken = whitened_more(p, m) && (repeats(p, m) || (near_multiple && repeats(p, 1)));
        bool latest = false;
        if (!taken && at != beside.end() && judged_on[static_cast<std::size_t>(at - beside.begin())] < n) {
          const std::span<const double> on = y.last(judged_on[static_cast<std::size_t>(at - beside.begin())]);
          taken = latest = shown_season(on, on, picker, seasons, {m, p}) == p;
        }
        if (taken) {
          latest_only = latest;
          m = p;
          longer = about_profile(p);
          moved = true;
          break;
        }
      }
    }
  };
  if (recur && m >= 4) {
    for (std::size_t j = 1; j < found.size(); ++j) {
      const std::int64_t p = found[j];
      if (p < 2 || p >= m) continue;
      const std::vector<std::size_t> seen_p = seen_at(p);
      if (*std::min_element(seen_p.begin(), seen_p.end()) < least) continue;
      Profile shorter = about_profile(p);
      if (!clearly_more(shorter)) {
        m = p;
        longer = std::move(shorter);
      }
    }
    for (std::int64_t d = 2; 2 * d <= m; ++d) {
      if (m % d != 0) continue;
      const std::vector<std::size_t> seen_d = seen_at(d);
      if (*std::min_element(seen_d.begin(), seen_d.end()) < least) continue;
      Profile shorter = about_profile(d);
      if (!clearly_more(shorter)) {
        m = d;
        longer = std::move(shorter);
        break;
      }
    }
  }
  const std::int64_t before_climb = m;
  climb();
  // A season climbed to from a long period the picker gave a step or more off (167 or 171 for 168:
  // 334 or 341 for a week of 336) is the whole number near it, within what the picker's reading of
  // the period could be off by (see reach), whose profile leaves the
  // least about it per value beside its positions, every position in as many rows as the training
  // seasons and observed in all but one of them at least.
  // (not a season near a multiple of a period that is not whole taken on its latest values alone:
  // over all of them its profile, and those beside it, slip)
  if (m != before_climb && looked.first <= 0 && !latest_only) {
    // (a period q read off n values lies within half a step of the frequencies, q^2 / 2n, of the
    // values' own, and a season climbed to from it, m / q times as far)
    const std::int64_t reach = std::max<std::int64_t>(
        1, std::llround(static_cast<double>(m) * static_cast<double>(before_climb) / (2.0 * static_cast<double>(n))));
    auto spread = [&](std::int64_t p) {
      const Profile about = about_profile(p);
      const double beside = static_cast<double>(held.front()) - static_cast<double>(about.positions.front());
      return beside >= 1.0 ? about.ss.front() / beside : kNaN;
    };
    std::int64_t best = m;
    double least_spread = spread(m);
    for (std::int64_t p = m - reach; p <= m + reach; ++p) {
      if (p == m || p < 2 || (picker.max_season_length() > 0 && p > picker.max_season_length()) ||
          static_cast<std::size_t>(p) * least > n)
        continue;
      const std::vector<std::size_t> seen_p = seen_at(p);
      if (*std::min_element(seen_p.begin(), seen_p.end()) + (least > 1 ? 1 : 0) < least) continue;
      const double at = spread(p);
      if (std::isfinite(at) && (!std::isfinite(least_spread) || at < least_spread)) {
        best = p;
        least_spread = at;
      }
    }
    m = best;
  }
  return m;
}

double sig(double x) { return 1.0 / (1.0 + std::exp(-x)); }
double logit(double p) { return std::log(p / (1.0 - p)); }
double damp_sum(double phi, int h) {  // phi + phi^2 + ... + phi^h
  if (phi == 1.0) return h;
  double acc = 0.0, pk = 1.0;
  for (int i = 0; i < h; ++i) { pk *= phi; acc += pk; }
  return acc;
}
struct LineFit {
  double mean;   // of the values
  double slope;  // per index step
};
// Least-squares line through v[0..n) against the indices 0..n-1 (n >= 2).
LineFit line_fit(std::span<const double> v) {
  const double n = static_cast<double>(v.size());
  const double tbar = (n - 1.0) / 2.0;
  double vbar = 0.0, sxy = 0.0, sxx = 0.0;
  for (double x : v) vbar += x;
  vbar /= n;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const double dt = static_cast<double>(i) - tbar;
    sxy += dt * (v[i] - vbar);
    sxx += dt * dt;
  }
  return {vbar, sxy / sxx};
}
}  // namespace

std::int64_t detected_season(std::span<const double> y, const RegularFFTPeriodPicker& picker, std::int64_t seasons) {
  if (observed_count(y) == y.size()) return shown_season(y, y, picker, seasons);
  const std::vector<double> run = observed_run_filled(y);
  return shown_season(y, run, picker, seasons);
}

double HWFilter::one_step() const { return forecast(1); }

double HWFilter::forecast(int h) const {
  if (h < 1) return kNaN;
  const double base = level + (trend ? damp_sum(p.phi, h) * slope : 0.0);
  if (m < 2) return base;
  const double s = season[static_cast<std::size_t>((pos + h - 1) % m)];
  return multiplicative ? base * s : base + s;
}

void HWFilter::update(double y) {
  // The recursion is the steady state of the Kalman filter of its model (one error drives the
  // value and the states: level + alpha e, slope + alpha beta e), reached while every value is
  // observed. Over missing values the level and slope run on unobserved, and their uncertainty
  // grows by the gains' share of every step's error: the value after the gap corrects them by the
  // Kalman gains for that uncertainty, not by the steady ones. The steady gains would correct a
  // slope error that a gap of g steps has made g times larger in the level by alpha beta of it,
  // and over gaps that recur a trend with alpha beta g beyond about 2 diverges (a fit on the few
  // values after a long outage, forecasts of 1e14 on values near 300); the Kalman gains stay
  // within the filter's own stable range over any pattern of gaps. The season, observed once a
  // season, keeps its own share of the error.
  const bool missing = !std::isfinite(y);
  if (missing) y = one_step();
  const double phi = trend ? p.phi : 0.0;
  if (!missing && uncertain()) {
    update_after_gap(y);
    return;
  }
  if (missing) {
    // P <- F P F' + g g', F = [[1, phi], [0, phi]], g = (alpha, alpha beta); no trend: F = 1.
    const double ga = p.alpha, gb = trend ? p.alpha * p.beta : 0.0;
    const double a11 = p_ll + 2.0 * phi * p_lb + phi * phi * p_bb;
    const double a12 = phi * (p_lb + phi * p_bb), a22 = phi * phi * p_bb;
    // The level's own walk adds to its uncertainty until that holds a season of such steps: after
    // a long outage the level goes on from the values that follow at the gains a season's gap
    // leaves, where one as uncertain as hundreds of steps make it took the first value whole,
    // its noise and the season's change over the outage with it.
    // (Past that, the step's error adds to the slope alone, which keeps P a covariance.)
    const double walks = static_cast<double>(std::max(m, 2));
    const bool walk = a11 < ga * ga * walks;
    p_ll = a11 + (walk ? ga * ga : 0.0);
    p_lb = trend ? a12 + (walk ? ga * gb : 0.0) : 0.0;
    p_bb = trend ? a22 + gb * gb : 0.0;
    // The slope grows no more uncertain than a season of such steps makes it (two without a
    // season): after a long outage the level is taken up again from the values that follow and the
    // slope keeps what it knew, where a slope as uncertain as thousands of steps make it would be
    // learnt afresh from the first few noisy values. The level's uncertainty grows on with the
    // slope's, so the slope's gain after a gap of g steps still falls as 1/g.
    const double cap = gb * gb * walks;
    p_bb = std::min(p_bb, cap);
    p_lb = std::clamp(p_lb, -std::sqrt(p_ll * p_bb), std::sqrt(p_ll * p_bb));
  }
  const double lp = level, bp = trend ? slope : 0.0;
  const double smoothed = lp + phi * bp;
  if (m < 2) {
    level = p.alpha * y + (1.0 - p.alpha) * smoothed;
  } else {
    double& s = season[static_cast<std::size_t>(pos)];
    const double sp = s;
    if (multiplicative) {
      level = p.alpha * y / sp + (1.0 - p.alpha) * smoothed;
      s = p.gamma * y / smoothed + (1.0 - p.gamma) * sp;
    } else {
      level = p.alpha * (y - sp) + (1.0 - p.alpha) * smoothed;
      s = p.gamma * (y - smoothed) + (1.0 - p.gamma) * sp;
    }
    pos = (pos + 1) % m;
  }
  if (trend) slope = p.beta * (level - lp) + (1.0 - p.beta) * phi * bp;
}

void HWFilter::update_after_gap(double y) {
  // x = (level, slope) with error covariance P before the value; the value's error is
  // e = w'(x - x^) + eps, w = (1, phi), its variance S = w'P w + 1; the gains K = (F P w + g) / S
  // (g alone where P is zero: the recursion), and P <- F P F' + g g' - S K K'.
  const double phi = trend ? p.phi : 0.0;
  const double ga = p.alpha, gb = trend ? p.alpha * p.beta : 0.0;
  const double pw1 = p_ll + phi * p_lb, pw2 = p_lb + phi * p_bb;
  const double S = pw1 + phi * pw2 + 1.0;
  const double k1 = (pw1 + phi * pw2 + ga) / S, k2 = trend ? (phi * pw2 + gb) / S : 0.0;
  const double a11 = p_ll + 2.0 * phi * p_lb + phi * phi * p_bb;
  const double a12 = phi * (p_lb + phi * p_bb), a22 = phi * phi * p_bb;
  p_ll = a11 + ga * ga - S * k1 * k1;
  p_lb = trend ? a12 + ga * gb - S * k1 * k2 : 0.0;
  p_bb = trend ? a22 + gb * gb - S * k2 * k2 : 0.0;
  // Rounding keeps a covariance: no negative variance, a correlation within one. Once the values
  // have settled it (the recursion's steady state), the filter is the recursion again.
  p_ll = std::max(p_ll, 0.0);
  p_bb = std::max(p_bb, 0.0);
  p_lb = std::clamp(p_lb, -std::sqrt(p_ll * p_bb), std::sqrt(p_ll * p_bb));
  if (std::max({p_ll, std::abs(p_lb), p_bb}) < kSettled) p_ll = p_lb = p_bb = 0.0;
  const double bp = trend ? slope : 0.0;
  const double smoothed = level + phi * bp;
  if (m < 2) {
    level = smoothed + k1 * (y - smoothed);
  } else {
    double& s = season[static_cast<std::size_t>(pos)];
    const double sp = s;
    if (multiplicative) {
      const double e = y / sp - smoothed;
      level = smoothed + k1 * e;
      if (trend) slope = phi * bp + k2 * e;
      s = sp + p.gamma * (y / smoothed - sp);
    } else {
      const double e = y - smoothed - sp;
      level = smoothed + k1 * e;
      if (trend) slope = phi * bp + k2 * e;
      s = sp + p.gamma * e;
    }
    pos = (pos + 1) % m;
    return;
  }
  if (trend) slope = phi * bp + k2 * (y - smoothed);
}

double HWFilter::variance_factor(int h) const {
  if (h < 1) return kNaN;
  // v_h = 1 + sum_{j<h} c_j^2, c_j = alpha (1 + beta phi_j) + gamma [j mod m == 0].
  double v = 1.0, phij = 0.0, pk = 1.0;
  for (int j = 1; j < h; ++j) {
    pk *= p.phi;
    phij += pk;
    double c = p.alpha * (1.0 + (trend ? p.beta * phij : 0.0));
    if (m >= 2 && j % m == 0) c += p.gamma;
    v += c * c;
  }
  return v;
}

double HWFilter::variance_factor_sum(int H) const {
  // v_1 + ... + v_H in one pass over the same terms as variance_factor.
  double v = 1.0, total = H >= 1 ? 1.0 : 0.0, phij = 0.0, pk = 1.0;
  for (int j = 1; j < H; ++j) {
    pk *= p.phi;
    phij += pk;
    double c = p.alpha * (1.0 + (trend ? p.beta * phij : 0.0));
    if (m >= 2 && j % m == 0) c += p.gamma;
    v += c * c;
    total += v;
  }
  return total;
}

bool hw_initial_states(std::span<const double> y, HWFilter& f) {
  const std::size_t n = y.size();
  for (double v : y) {
    if (!std::isfinite(v)) return false;
    if (f.multiplicative && f.m >= 2 && v <= 0.0) return false;
  }
  if (f.m >= 2) {
    const std::size_t m = static_cast<std::size_t>(f.m);
    if (n < m) return false;
    // Season means of every complete season of the training data. Over many seasons a slope from
    // the first two alone follows whatever phase of a long cycle they caught, and with a small
    // trend gain it persists through every forecast.
    const std::size_t k = n / m;
    std::vector<double> means(k, 0.0);
    for (std::size_t c = 0; c < k; ++c) {
      for (std::size_t j = 0; j < m; ++j) means[c] += y[c * m + j];
      means[c] /= static_cast<double>(m);
    }
    // The slope: with few seasons the change between the first two season means; with many,
    // the least-squares slope of all the season means, per sample.
    double b0 = 0.0;
    if (k >= 2 && k < kSlopeFitSeasons && f.trend) b0 = (means[1] - means[0]) / static_cast<double>(m);
    if (k >= kSlopeFitSeasons && f.trend) b0 = line_fit(means).slope / static_cast<double>(m);
    f.slope = b0;
    f.level = means[0] - b0 * (static_cast<double>(m) + 1.0) / 2.0;
    // Level and season from the first (up to) two seasons: the states at the start.
    const std::size_t k2 = std::min<std::size_t>(2, k);
    f.season.assign(m, 0.0);
    for (std::size_t j = 0; j < m; ++j) {
      double acc = 0.0;
      for (std::size_t c = 0; c < k2; ++c) {
        // Each season's values against that season's mean, the trend within the season removed.
        const double centre = means[c] + b0 * (static_cast<double>(j) - (static_cast<double>(m) - 1.0) / 2.0);
        acc += f.multiplicative ? y[c * m + j] / centre : y[c * m + j] - centre;
      }
      f.season[j] = acc / static_cast<double>(k2);
    }
    if (f.multiplicative)
      for (double s : f.season)
        if (!(s > 0.0) || !std::isfinite(s)) return false;
    f.pos = 0;
    return true;
  }
  if (n < 1) return false;
  f.season.clear();
  f.pos = 0;
  if (f.trend && n >= kSlopeFitSeasons) {
    // Level and slope of the least-squares line through the whole window, the level one step
    // before the first value: a slope from the first two values alone follows their noise, and
    // with a small trend gain it persists through every forecast.
    const LineFit line = line_fit(y);
    f.slope = line.slope;
    f.level = line.mean - f.slope * ((static_cast<double>(n) - 1.0) / 2.0 + 1.0);
    return true;
  }
  f.slope = (f.trend && n >= 2) ? y[1] - y[0] : 0.0;
  f.level = y[0] - f.slope;
  return true;
}

bool hw_least_squares_states(std::span<const double> y, std::size_t from, HWFilter& f) {
  if (f.multiplicative) return false;
  const std::size_t n = y.size();
  const std::size_t m = f.m >= 2 ? static_cast<std::size_t>(f.m) : 0;
  const std::size_t k = 1 + (f.trend ? 1 : 0) + m;
  // Five values per state at least (with fewer, fitted states follow the noise of the first
  // seasons, and the errors after the fit outgrow those in it), and a bounded cost (k + 1
  // passes and a QR of rows x k).
  if (from >= n || observed_count(y.subspan(from)) < 5 * k ||
      static_cast<double>(k) * static_cast<double>(k) * static_cast<double>(n) > 4e7)
    return false;
  const std::size_t rows = n - from;
  HWFilter zero = f;
  zero.p_ll = zero.p_lb = zero.p_bb = 0.0;
  zero.level = 0.0;
  zero.slope = 0.0;
  zero.season.assign(m, 0.0);
  zero.pos = 0;
  // The one-step predictions are affine in the initial states: the part driven by the data
  // (zero states) plus, per state, the response of the filter to that state alone (zero data;
  // missing values stay missing, so their prediction-only steps are kept).
  Eigen::VectorXd r(static_cast<Eigen::Index>(rows));
  Eigen::MatrixXd J(static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(k));
  {
    HWFilter g = zero;
    for (std::size_t i = 0; i < n; ++i) {
      if (i >= from) r(static_cast<Eigen::Index>(i - from)) = std::isfinite(y[i]) ? y[i] - g.one_step() : 0.0;
      g.update(y[i]);
    }
  }
  for (std::size_t j = 0; j < k; ++j) {
    HWFilter g = zero;
    if (j == 0) g.level = 1.0;
    else if (f.trend && j == 1) g.slope = 1.0;
    else g.season[j - 1 - (f.trend ? 1 : 0)] = 1.0;
    for (std::size_t i = 0; i < n; ++i) {
      if (i >= from)
        J(static_cast<Eigen::Index>(i - from), static_cast<Eigen::Index>(j)) = std::isfinite(y[i]) ? g.one_step() : 0.0;
      g.update(std::isfinite(y[i]) ? 0.0 : kNaN);
    }
  }
  // Level and an additive season trade a constant between them without changing a prediction:
  // the least-norm solution, its season then centred on zero.
  const Eigen::VectorXd x = J.completeOrthogonalDecomposition().solve(r);
  if (!x.allFinite()) return false;
  f.level = x(0);
  f.slope = f.trend ? x(1) : 0.0;
  f.season.assign(m, 0.0);
  f.pos = 0;
  if (m > 0) {
    double mean = 0.0;
    for (std::size_t j = 0; j < m; ++j) mean += (f.season[j] = x(static_cast<Eigen::Index>(j + k - m)));
    mean /= static_cast<double>(m);
    for (double& s : f.season) s -= mean;
    f.level += mean;
  }
  return true;
}

HWSAlgorithm::HWSAlgorithm(HWSettings s) : s_(std::move(s)) {
  s_.error_horizon = checked_error_horizon(s_.error_horizon, "HWSAlgorithm");
  if (!std::isfinite(s_.variance_scale_threshold_percent) || s_.variance_scale_threshold_percent < 0.0)
    throw std::invalid_argument("HWSAlgorithm: the variance scale threshold must be a finite percent >= 0");
  next_ = first_fit_size();
}

std::size_t HWSAlgorithm::first_fit_size() const {
  const std::size_t derived = derived_fit_size();
  return std::max<std::size_t>(derived, static_cast<std::size_t>(std::max<std::int64_t>(s_.min_fit_size, 0)));
}

std::size_t HWSAlgorithm::derived_fit_size() const {
  const std::int64_t seasons = training_seasons();
  if (s_.period_picker && s_.seasonal) return s_.training_sample_count > 0 ? s_.training_sample_count : 16;
  const std::int64_t m = s_.seasonal ? s_.samples_per_season : 0;
  if (m >= 2) return static_cast<std::size_t>(std::max(m * seasons, s_.training_sample_count));
  // One value per season: no season, trained on as many values as the seasons asked for (and
  // on no fewer than a fit without a season takes).
  if (m == 1) return static_cast<std::size_t>(std::max({seasons, s_.training_sample_count, std::int64_t{4}}));
  if (s_.training_sample_count > 0) return static_cast<std::size_t>(s_.training_sample_count);
  return 4;
}

void HWSAlgorithm::reset() {
  fitted_ = false;
  additive_instead_ = false;
  provisional_ = false;
  next_search_ = 0;
  refit_at_ = 0;
  refit_seen_ = 0;
  tried_rows_ = 0;
  history_ = {};
  next_ = first_fit_size();
  initial_ = filter_ = HWFilter{};
}

int HWSAlgorithm::estimated_count() const {
  if (!fitted_) return 0;
  const auto& f = filter_;
  const bool seasonal = f.m >= 2;
  return 1 + (f.trend ? 1 : 0) + (seasonal ? 1 : 0) + (f.trend && s_.damped ? 1 : 0)  // smoothing parameters
         + 1 + (f.trend ? 1 : 0) + (seasonal ? f.m - 1 : 0);                         // initial states
}

double HWSAlgorithm::predict(int h) const { return fitted_ ? filter_.forecast(h) : kNaN; }

void HWSAlgorithm::predict_path(std::span<double> out) const {
  if (!fitted_) {
    std::fill(out.begin(), out.end(), kNaN);
    return;
  }
  const HWFilter& f = filter_;
  double damp = 0.0, pk = 1.0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    pk *= f.p.phi;
    damp = f.p.phi == 1.0 ? static_cast<double>(i + 1) : damp + pk;
    const double base = f.level + (f.trend ? damp * f.slope : 0.0);
    if (f.m < 2) {
      out[i] = base;
    } else {
      const double s = f.season[(static_cast<std::size_t>(f.pos) + i) % static_cast<std::size_t>(f.m)];
      out[i] = f.multiplicative ? base * s : base + s;
    }
  }
}

std::size_t HWSAlgorithm::batch_fit_size() const {
  if (fitted_ || !s_.period_picker || !s_.seasonal || s_.training_sample_count > 0) return next_;
  const std::int64_t seasons = training_seasons();
  const double last = static_cast<double>(seasons) * static_cast<double>(s_.max_samples_per_season);
  const std::size_t floor = static_cast<std::size_t>(std::max<std::int64_t>(s_.min_fit_size, 1));
  if (s_.forced_initialization) {
    // The fit at the end of a batch is the last try (see try_fit_batch): a model that tried
    // before on fewer values, or gave up, tries again on everything it holds.
    const std::size_t first = first_fit_size();
    if (s_.max_samples_per_season <= 0 || !(last < static_cast<double>(first))) return first;
    return std::max(static_cast<std::size_t>(last), floor);
  }
  // The try on the training seasons of the greatest season allowed is the last one (see try_fit).
  if (s_.max_samples_per_season <= 0 || !(last < static_cast<double>(next_))) return next_;
  return std::max(static_cast<std::size_t>(last), floor);
}

std::size_t HWSAlgorithm::refit_cap() const {
  double cap = static_cast<double>(std::max(kMaxFitValues, first_fit_size()));
  if (s_.period_picker && s_.seasonal)
    cap = std::max(cap, static_cast<double>(training_seasons()) *
                            static_cast<double>(std::max<std::int64_t>(s_.max_samples_per_season, 0)));
  return cap >= static_cast<double>(std::size_t{1} << 40) ? std::size_t{1} << 40 : static_cast<std::size_t>(cap);
}

std::size_t HWSAlgorithm::search_again_rows() const {
  // A detected season whose last try (past the first search) found none: the next try comes at
  // 1.5x its rows (still O(log n) tries), not 2x, while those rows stay within what a try is given.
  if (!(fitted_ && detects_season() && !provisional_ && filter_.m < 2 && tried_rows_ > 0)) return 0;
  const std::size_t again = tried_rows_ + tried_rows_ / 2;
  return again <= refit_cap() ? again : 0;
}

void HWSAlgorithm::assume_fit_rows(std::size_t rows) {
  if (fitted_ && detects_season() && !provisional_ && tried_rows_ == 0)
    tried_rows_ = std::min(rows, refit_cap());
}

std::span<const double> HWSAlgorithm::fit_window(std::span<const double> y, std::size_t need) {
  // The cost of a fit grows with the values it is given: a long batch is estimated on its first
  // values. The first, because the fitted states are those at the start of the window, from
  // where the online model filters every later value of the batch. The window starts at the
  // first observed row; one whose observed values are too few for the fit (a long outage after
  // the first values) moves on to the newest rows.
  const double cap = static_cast<double>(refit_cap());  // never below a detected season's last try
  const std::size_t limit = static_cast<double>(y.size()) > cap ? static_cast<std::size_t>(cap) : y.size();
  std::size_t start = leading_missing(y);
  std::span<const double> w = y.subspan(start);
  if (w.size() > limit) {
    w = w.first(limit);
    if (observed_count(w) < need) {
      start = y.size() - limit;
      start += leading_missing(y.subspan(start));
      w = y.subspan(start);
    }
  }
  fit_offset_ = start;
  estimated_rows_ = w.size();
  return w;
}

std::size_t HWSAlgorithm::observed_need() const {
  // What the fit estimates needs observed values, not the rows of the training size: two
  // seasons' worth for a given season, a first season search's values for a detected one, and
  // four without a season (at most the training size, which complete data meet).
  std::size_t estimates = 4;
  if (s_.period_picker && s_.seasonal) estimates = 16;
  else if (s_.seasonal && s_.samples_per_season >= 2) estimates = 2 * static_cast<std::size_t>(s_.samples_per_season);
  return std::min(first_fit_size(), estimates);
}

bool HWSAlgorithm::waits_for_observed(std::span<const double> y, std::span<const double> window, std::size_t need) {
  // Training sizes count rows; a model whose window holds fewer observed values than its fit
  // estimates from waits for as many more rows as it lacks values.
  const std::size_t seen = observed_count(window);
  if (seen >= need) return false;
  next_ = y.size() + (need - seen);
  return true;
}

bool HWSAlgorithm::try_fit(std::span<const double> y) {
  // A detected season, forced: a try on the first try's size of observed values is fitted as a
  // batch of the values in hand would be (the greatest season they can show, none if they show
  // none, provisional before the search's bound), so that one value per call fits, at every
  // length, as one call does. Fewer observed values (missing rows among the first) search on.
  if (s_.period_picker && s_.seasonal && s_.training_sample_count <= 0 && s_.forced_initialization &&
      observed_count(y) >= first_fit_size())
    return try_fit_batch(y);
  refit_at_ = 0;
  return fit_rows(y);
}

bool HWSAlgorithm::fit_rows(std::span<const double> y) {
  additive_instead_ = false;
  const std::size_t need = observed_need();
  const std::span<const double> rows = y;
  y = fit_window(rows, need);
  if (waits_for_observed(rows, y, need)) return false;
  if (s_.period_picker && s_.seasonal) return fit_detected(y, /*batch_end=*/false);
  const int m = (s_.seasonal && s_.samples_per_season >= 2) ? static_cast<int>(s_.samples_per_season) : 0;
  if (fit_with_season(y, m)) return true;
  // A multiplicative season cannot be fitted on data <= 0: this fit's season is additive, as
  // with the season detected, rather than the model giving up for good.
  if (m >= 2 && s_.multiplicative && fit_additive_instead(y, m)) return true;
  next_ = std::numeric_limits<std::size_t>::max();
  return false;
}

bool HWSAlgorithm::try_fit_batch(std::span<const double> y) {
  if (!(s_.period_picker && s_.seasonal) || s_.training_sample_count > 0 || !s_.forced_initialization) {
    refit_at_ = 0;
    return fit_rows(y);
  }
  refit_at_ = 0;
  additive_instead_ = false;
  const std::size_t need = std::min(observed_need(), batch_fit_size());
  const std::span<const double> rows = y;
  y = fit_window(rows, need);
  if (waits_for_observed(rows, y, need)) return false;
  return fit_detected(y, /*batch_end=*/true);
}

void HWSAlgorithm::refit() {
  // The pending refit of a model saved with one (state version 3): a fit made on fewer
  // observed values than its size, refitted on the values from its start once they hold that
  // many, keeping the first fit's season. Fits made now are refitted by the online model
  // (training_size()), which new states keep instead.
  std::vector<double> values = std::move(history_);
  history_ = {};
  refit_at_ = 0;
  refit_seen_ = 0;
  const int m = filter_.m >= 2 ? filter_.m : 0;
  // The season and its kind of the first fit stay; a multiplicative season the values no
  // longer allow is kept additive, and a refit that fails keeps the first fit.
  const HWFilter kept_initial = initial_, kept_filter = filter_;
  if (!fit_with_season(values, m) && !(m >= 2 && s_.multiplicative && fit_with_season(values, m, true))) {
    initial_ = kept_initial;
    filter_ = kept_filter;
    return;
  }
  filter_ = initial_;
  for (double v : values) filter_.update(v);
}

std::int64_t HWSAlgorithm::training_seasons() const {
  return s_.training_season_count > 0 ? s_.training_season_count : 2;
}

std::int64_t HWSAlgorithm::season_bound() const {
  return s_.max_samples_per_season > 0 ? s_.max_samples_per_season : s_.period_picker->max_season_length();
}

std::size_t HWSAlgorithm::training_size() const {
  // A given season's training seasons (or the training sample count). A detected season is
  // tried at growing sizes (or once, on a batch): a fit's size is that of the try that made
  // it, and before one the first try's. None while a provisional fit searches on (the search
  // refits it).
  if (provisional_) return 0;
  if (fitted_ && detects_season()) return std::max(tried_rows_, first_fit_size());
  return first_fit_size();
}

std::size_t HWSAlgorithm::after_outage_size() const {
  // A season found: its training seasons, as for that season given (never more than the try
  // in force, nor fewer than a first try's values).
  if (!(fitted_ && s_.period_picker && s_.seasonal && !provisional_ && filter_.m >= 2)) return training_size();
  // A multiplicative season waits for its try as before: fitted on its training seasons of the
  // values after an outage, its factors took a level that moved up and then went off it again
  // for tens of seasons (3-15 off where the try's fit was within 1 from the twelfth season on).
  if (s_.multiplicative) return training_size();
  const double need = static_cast<double>(filter_.m) * static_cast<double>(training_seasons());
  const std::size_t most = training_size();
  return std::max(observed_need(), need < static_cast<double>(most) ? static_cast<std::size_t>(need) : most);
}

bool HWSAlgorithm::detects_season() const {
  return s_.period_picker && s_.seasonal && s_.training_sample_count <= 0;
}

bool HWSAlgorithm::fit_detected(std::span<const double> y, bool batch_end) {
  const std::size_t n = y.size();
  // The try's size: its rows up to the last observed one (missing rows after it hold nothing).
  {
    std::size_t end = n;
    while (end > 0 && !std::isfinite(y[end - 1])) --end;
    tried_rows_ = end;
  }
  const std::int64_t seasons = training_seasons(), bound = season_bound();
  // At the end of a batch the batch is all the data there is: the longest season looked for is
  // the greatest it can show for the training seasons (at most the bound), and this is the last
  // try. One value at a time the model tries at 16, 32, ... values up to the bound's seasons.
  // Missing values show no season: the picker reads the values up to the last observed one
  // (a gap inside bridged by a line), and what they can show bounds the season at a batch end.
  const bool complete = observed_count(y) == n;
  const std::vector<double> run = complete ? std::vector<double>() : observed_run_filled(y);
  const std::span<const double> shown_values = complete ? y : std::span<const double>(run);
  std::int64_t longest = bound;
  if (batch_end) {
    const std::int64_t shown = static_cast<std::int64_t>(shown_values.size()) / seasons;
    longest = bound > 0 ? std::min(bound, shown) : shown;
  }
  std::int64_t m = -1;
  if (!batch_end || longest >= 2) {
    RegularFFTPeriodPicker picker(s_.period_picker->sub_season_percent_delta(), longest, s_.period_picker->seed());
    m = shown_season(y, shown_values, picker, seasons);
  }
  // A season's training seasons are observed values, as with complete data.
  const bool fits = m >= 2 && static_cast<std::size_t>(m * seasons) <= observed_count(y);
  if (fits && fit_with_season(y, static_cast<int>(m))) return true;
  const bool reached = s_.training_sample_count > 0 || search_ended(n);
  if (batch_end || reached) {
    // A multiplicative season cannot be fitted on data <= 0: forced, the season is kept
    // additive rather than dropped (a trend alone extrapolates the last swing).
    if (s_.forced_initialization && s_.multiplicative && fits && fit_additive_instead(y, static_cast<int>(m)))
      return true;
    if (s_.forced_initialization && fit_with_season(y, 0)) {
      // At the end of a call that has not reached the search's bound the fit without a season
      // is provisional: the search goes on over the values that follow, as one value at a time.
      provisional_ = !reached;
      next_search_ = 2 * n;
      return true;
    }
    next_ = std::numeric_limits<std::size_t>::max();
    return false;
  }
  // The next try on twice the values from the window's start (rows before the first observed
  // value count toward no try's size).
  next_ = fit_offset_ + 2 * n;
  return false;
}

bool HWSAlgorithm::search_ended(std::size_t n) const {
  const std::int64_t seasons = training_seasons();
  return s_.max_samples_per_season > 0 ? n >= static_cast<std::size_t>(seasons * s_.max_samples_per_season) : n >= 1024;
}

void HWSAlgorithm::start() {
  filter_ = initial_;
  history_.clear();
  refit_seen_ = 0;
}

void HWSAlgorithm::update(double y) {
  filter_.update(y);
  if (refit_at_ > 0 && !provisional_) {
    history_.push_back(std::isfinite(y) ? y : kNaN);
    if (std::isfinite(y)) ++refit_seen_;
    if (refit_seen_ >= refit_at_) {
      refit();
    } else if (history_.size() > std::max(kMaxFitValues, first_fit_size())) {
      // Values too sparse to reach the size within a bounded window: the first fit stays.
      refit_at_ = 0;
      refit_seen_ = 0;
      history_ = {};
    }
    return;
  }
  if (!provisional_) return;
  history_.push_back(std::isfinite(y) ? y : kNaN);
  if (history_.size() >= next_search_) search_on();
}

void HWSAlgorithm::search_on() {
  // The provisional fit's values and those since: a season found on them (as a try on that
  // many values one at a time would find it) is fitted and the values are filtered anew.
  const std::span<const double> y(history_);
  const std::size_t n = y.size();
  const std::int64_t seasons = training_seasons(), bound = season_bound();
  const bool complete = observed_count(y) == n;
  const std::vector<double> run = complete ? std::vector<double>() : observed_run_filled(y);
  RegularFFTPeriodPicker picker(s_.period_picker->sub_season_percent_delta(), bound, s_.period_picker->seed());
  const std::int64_t m = shown_season(y, complete ? y : std::span<const double>(run), picker, seasons);
  const bool fits = m >= 2 && static_cast<std::size_t>(m * seasons) <= observed_count(y);
  if (fits && (fit_with_season(y, static_cast<int>(m)) ||
               (s_.multiplicative && fit_additive_instead(y, static_cast<int>(m))))) {
    provisional_ = false;
    std::vector<double> values = std::move(history_);
    history_ = {};
    filter_ = initial_;
    for (double v : values) filter_.update(v);
    return;
  }
  if (search_ended(n)) {
    provisional_ = false;
    history_ = {};
    return;
  }
  next_search_ = 2 * n;
}

bool HWSAlgorithm::fit_additive_instead(std::span<const double> y, int m) {
  if (!fit_with_season(y, m, /*additive=*/true)) return false;
  additive_instead_ = true;
  additive_instead_values_ = y.size();
  first_nonpositive_at_ = -1;
  first_nonpositive_ = kNaN;
  for (std::size_t i = 0; i < y.size(); ++i)
    if (y[i] <= 0.0) {  // missing values (NaN) compare false
      first_nonpositive_ = y[i];
      first_nonpositive_at_ = static_cast<std::int64_t>(i);
      break;
    }
  return true;
}

bool HWSAlgorithm::fit_with_season(std::span<const double> y, int m, bool additive) {
  HWFilter base;
  base.trend = s_.trend;
  base.multiplicative = s_.multiplicative && m >= 2 && !additive;
  base.m = m >= 2 ? m : 0;
  base.p.phi = 1.0;
  // Missing values are unobserved: the filter below steps over them and the metric scores the
  // observed values only. The heuristic initial states need a value at every step of the
  // seasons they read, which a gap inside gets from a line across it, a tail of missing values
  // being left out (carried to the end only when the values before it are too few); the
  // least-squares states below see the missing values as missing.
  bool started = false;
  if (observed_count(y) == y.size()) {
    started = hw_initial_states(y, base);
  } else {
    started = hw_initial_states(observed_run_filled(y), base);
    if (!started) {
      std::vector<double> carried(y.begin(), y.end());
      started = fill_gaps(carried) && hw_initial_states(carried, base);
    }
  }
  if (!started) return false;
  const bool use_beta = base.trend, use_gamma = base.m >= 2, use_phi = base.trend && s_.damped;
  const std::size_t n = y.size();
  std::size_t held = (s_.num_held_out > 0 && static_cast<std::size_t>(s_.num_held_out) < n)
                         ? static_cast<std::size_t>(s_.num_held_out) : 0;
  // A held-out span with no observed value scores nothing: the training values' one-step
  // errors are scored instead, as without a held-out span.
  if (held > 0 && observed_count(y.last(held)) == 0) held = 0;
  std::vector<double> pred(n);

  auto evaluate = [&](const HWParams& p) {
    poll_cancellation();
    HWFilter f = base;
    f.p = p;
    for (std::size_t i = 0; i < n; ++i) {
      pred[i] = f.one_step();
      f.update(y[i]);
    }
    const std::size_t from = held > 0 ? n - held : 0;
    const double v = score(s_.metric, y.subspan(from), std::span<const double>(pred).subspan(from));
    return std::isfinite(v) ? v : std::numeric_limits<double>::infinity();
  };
  auto to_params = [&](const std::vector<double>& x) {
    HWParams p;
    std::size_t k = 0;
    p.alpha = std::clamp(sig(x[k++]), 1e-4, 1.0 - 1e-4);
    p.beta = use_beta ? std::clamp(sig(x[k++]), 1e-4, 1.0 - 1e-4) : 0.0;
    p.gamma = use_gamma ? (1.0 - p.alpha) * std::clamp(sig(x[k++]), 0.0, 1.0 - 1e-4) : 0.0;
    p.phi = use_phi ? 0.8 + 0.18 * sig(x[k++]) : 1.0;
    return p;
  };
  auto to_x = [&](const HWParams& p) {
    std::vector<double> x;
    x.push_back(logit(std::clamp(p.alpha, 1e-4, 1.0 - 1e-4)));
    if (use_beta) x.push_back(logit(std::clamp(p.beta, 1e-4, 1.0 - 1e-4)));
    if (use_gamma) x.push_back(logit(std::clamp(p.gamma / (1.0 - p.alpha), 1e-4, 1.0 - 1e-4)));
    if (use_phi) x.push_back(logit(std::clamp((p.phi - 0.8) / 0.18, 1e-4, 1.0 - 1e-4)));
    return x;
  };

  struct Candidate { HWParams p; double value; };
  std::vector<Candidate> cands;
  const double step = s_.limit_parameter_search ? 0.2 : 0.1;
  std::vector<double> grid;
  for (double g = step / 2.0; g < 1.0; g += step) grid.push_back(g);
  const std::vector<double> phis = !use_phi ? std::vector<double>{1.0}
                                   : s_.limit_parameter_search ? std::vector<double>{0.8, 0.9, 0.98}
                                                               : std::vector<double>{0.8, 0.85, 0.9, 0.95, 0.98};
  const std::vector<double> none{0.0};
  // The trend gains tried: the grid's, and a slow one far below them (the slow basin of a long
  // history lies at gains of about 1e-3, where a start at the grid's lowest gain does not reach).
  std::vector<double> betas = grid;
  if (use_beta) betas.insert(betas.begin(), step / 100.0);
  for (double a : grid)
    for (double b : use_beta ? betas : none)
      for (double g : use_gamma ? grid : none) {
        if (use_gamma && g > 1.0 - a) continue;
        for (double ph : phis) {
          HWParams p{a, b, g, ph};
          cands.push_back({p, evaluate(p)});
        }
      }
  // Nelder-Mead from the best grid point, and with a trend also from the best one of the slow
  // trend gain: the error surface has two basins (a trend that chases the last changes against
  // a slow one), and the best grid point need not lie in the deeper.
  const std::size_t grid_count = cands.size();
  std::size_t first = grid_count, slow = grid_count;
  for (std::size_t i = 0; i < grid_count; ++i) {
    if (!std::isfinite(cands[i].value)) continue;
    if (first == grid_count || cands[i].value < cands[first].value) first = i;
    if (use_beta && cands[i].p.beta == betas.front() && (slow == grid_count || cands[i].value < cands[slow].value)) slow = i;
  }
  if (first == grid_count) return false;
  auto descend_from = [&](const HWParams& p) {
    const auto x0 = to_x(p);
    return nelder_mead([&](const std::vector<double>& x) { return evaluate(to_params(x)); }, x0, 0.5, 1e-10,
                       400 * static_cast<int>(x0.size()));
  };
  auto descend = [&](std::size_t i) { return descend_from(cands[i].p); };
  const auto main = descend(first);
  if (std::isfinite(main.value)) cands.push_back({to_params(main.x), main.value});
  if (slow != grid_count && slow != first) {
    // The slow basin counts only when clearly deeper (beyond the threshold that makes scores equal).
    const auto other = descend(slow);
    const double margin = std::abs(main.value) * s_.variance_scale_threshold_percent / 100.0;
    if (std::isfinite(other.value) && (!std::isfinite(main.value) || other.value < main.value - margin))
      cands.push_back({to_params(other.x), other.value});
  }
  // Among the sets within the threshold of the best score, the least total variance scale.
  auto choose = [&](const std::vector<Candidate>& set) {
    double best = std::numeric_limits<double>::infinity();
    for (const auto& c : set) best = std::min(best, c.value);
    const double limit = best + std::abs(best) * s_.variance_scale_threshold_percent / 100.0;
    const Candidate* chosen = nullptr;
    double chosen_scale = 0.0;
    for (const auto& c : set) {
      if (!(c.value <= limit)) continue;
      HWFilter f = base;
      f.p = c.p;
      const double scale = f.variance_factor_sum(s_.error_horizon);
      if (!chosen || scale < chosen_scale || (scale == chosen_scale && c.value < chosen->value)) {
        chosen = &c;
        chosen_scale = scale;
      }
    }
    return *chosen;
  };
  Candidate chosen = choose(cands);
  // The initial states from the first seasons are noisy, and with small gains their error
  // persists through the whole fit and into the forecasts. For the chosen parameters the
  // best initial states solve a least-squares problem; the parameters are then refitted from
  // those states, the states solved again, and the threshold rule applied afresh.
  const std::size_t from = held > 0 ? n - held : 0;
  HWFilter refined = base;
  refined.p = chosen.p;
  if (hw_least_squares_states(y, from, refined)) {
    const HWFilter heuristic = base;
    base = refined;
    const auto again = descend_from(chosen.p);
    HWParams p2 = std::isfinite(again.value) ? to_params(again.x) : chosen.p;
    refined.p = p2;
    if (hw_least_squares_states(y, from, refined)) {
      base.level = refined.level;
      base.slope = refined.slope;
      base.season = refined.season;
      base.pos = refined.pos;
    }
    std::vector<Candidate> rescored;
    rescored.reserve(cands.size() + 1);
    for (const auto& c : cands) rescored.push_back({c.p, evaluate(c.p)});
    rescored.push_back({p2, evaluate(p2)});
    double old_best = std::numeric_limits<double>::infinity(), new_best = old_best;
    for (const auto& c : cands) old_best = std::min(old_best, c.value);
    for (const auto& c : rescored) new_best = std::min(new_best, c.value);
    if (new_best < old_best)
      chosen = choose(rescored);
    else
      base = heuristic;
  }
  base.p = chosen.p;
  if (base.m >= 2) fill_unseen_season(y, static_cast<std::size_t>(base.pos), base.season);
  initial_ = filter_ = base;
  fitted_ = true;
  next_ = std::numeric_limits<std::size_t>::max();
  return true;
}

std::string HWSAlgorithm::describe() const {
  std::ostringstream o;
  o << "HWSAlgorithm(" << (s_.multiplicative ? "multiplicative" : "additive") << (s_.damped ? ", damped" : "")
    << ", metric=" << error_metric_name(s_.metric);
  if (fitted_ && s_.multiplicative && filter_.m >= 2 && !filter_.multiplicative) {
    if (additive_instead_ && first_nonpositive_at_ < 0) {
      o << ", additive season: no multiplicative fit on the " << additive_instead_values_ << " training values";
    } else {
      o << ", additive season: data <= 0";
      if (additive_instead_)
        o << ", the first " << first_nonpositive_ << " at position " << first_nonpositive_at_ << " of the "
          << additive_instead_values_ << " training values";
    }
  }
  if (fitted_)
    o << ", season=" << filter_.m << ", alpha=" << filter_.p.alpha << ", beta=" << filter_.p.beta
      << ", gamma=" << filter_.p.gamma << ", phi=" << filter_.p.phi;
  else
    o << ", not fitted";
  o << ")";
  return o.str();
}

ModelState HWSAlgorithm::save() const {
  ModelState st;
  st.kind = "hws";
  // Version 2 adds a provisional fit's search state; other states are written as before.
  // Version 3 a pending refit's values; other states are written as before.
  // Version 4 the rows of a detected season's last try, where they exceed the first try's (the
  // training size and the head size that the online model reads from then on): after the
  // fit, the version (2 or 3) whose part follows (1: none), that part, then the rows.
  const int part = provisional_ ? 2 : (refit_at_ > 0 ? 3 : 1);
  const bool tried = fitted_ && detects_season() && tried_rows_ > first_fit_size();
  st.version = tried ? 4 : part;
  const auto& s = s_;
  st.ints = {s.error_horizon, s.use_full_error_history, s.num_held_out, s.period_picker.has_value(),
             s.period_picker ? s.period_picker->max_season_length() : 0,
             s.period_picker ? static_cast<std::int64_t>(s.period_picker->seed()) : 0, s.max_samples_per_season,
             s.samples_per_season, s.multiplicative, s.training_season_count, s.training_sample_count,
             s.forced_initialization, s.damped, static_cast<std::int64_t>(s.metric), s.limit_parameter_search, s.trend,
             s.seasonal, s.min_fit_size, fitted_,
             next_ == std::numeric_limits<std::size_t>::max() ? -1 : static_cast<std::int64_t>(next_)};
  st.reals = {s.period_picker ? s.period_picker->sub_season_percent_delta() : 0.0, s.variance_scale_threshold_percent};
  if (fitted_) {
    for (const HWFilter* f : {&initial_, &filter_}) {
      st.ints.push_back(f->trend);
      st.ints.push_back(f->multiplicative);
      st.ints.push_back(f->m);
      st.ints.push_back(f->pos);
      st.reals.insert(st.reals.end(), {f->p.alpha, f->p.beta, f->p.gamma, f->p.phi, f->level, f->slope});
      st.reals.insert(st.reals.end(), f->season.begin(), f->season.end());
    }
  }
  if (tried) st.ints.push_back(part);
  if (provisional_) {
    st.ints.push_back(static_cast<std::int64_t>(next_search_));
    st.ints.push_back(static_cast<std::int64_t>(history_.size()));
    st.reals.insert(st.reals.end(), history_.begin(), history_.end());
  } else if (refit_at_ > 0) {
    st.ints.push_back(static_cast<std::int64_t>(refit_at_));
    st.ints.push_back(static_cast<std::int64_t>(history_.size()));
    st.reals.insert(st.reals.end(), history_.begin(), history_.end());
  }
  if (tried) st.ints.push_back(static_cast<std::int64_t>(tried_rows_));
  // Version 5: a filter inside or just after missing values, written as the version it would be
  // otherwise, that version last among the ints and the filter's uncertainty last among the reals.
  if (fitted_ && filter_.uncertain()) {
    st.ints.push_back(st.version);
    st.reals.insert(st.reals.end(), {filter_.p_ll, filter_.p_lb, filter_.p_bb});
    st.version = 5;
  }
  return st;
}

std::unique_ptr<HWSAlgorithm> HWSAlgorithm::load(const ModelState& st) {
  if (st.kind == "hws" && st.version == 5) {
    // The state of the version last among the ints, then the filter's uncertainty.
    if (st.ints.empty() || st.reals.size() < 3)
      throw std::invalid_argument("hws state: version 5 holds no inner version and uncertainty");
    ModelState inner = st;
    inner.version = static_cast<int>(std::clamp<std::int64_t>(st.ints.back(), 0, 6));
    if (inner.version < 1 || inner.version > 4)
      throw std::invalid_argument("hws state: version 5 wraps a version outside 1-4");
    inner.ints.pop_back();
    const double ll = st.reals[st.reals.size() - 3], lb = st.reals[st.reals.size() - 2], bb = st.reals.back();
    inner.reals.resize(st.reals.size() - 3);
    auto a = load(inner);
    if (!a->fitted_) throw std::invalid_argument("hws state: an uncertainty belongs to a fitted model");
    if (!std::isfinite(ll) || !std::isfinite(lb) || !std::isfinite(bb) || ll < 0.0 || bb < 0.0 ||
        lb * lb > ll * bb * (1.0 + 1e-9) + 1e-300 || (ll == 0.0 && lb == 0.0 && bb == 0.0))
      throw std::invalid_argument("hws state: the filter's uncertainty is no covariance");
    if (!a->filter_.trend && (lb != 0.0 || bb != 0.0))
      throw std::invalid_argument("hws state: a slope uncertainty without a trend");
    a->filter_.p_ll = ll;
    a->filter_.p_lb = lb;
    a->filter_.p_bb = bb;
    return a;
  }
  StateCursor c(st, "hws", 4);
  constexpr std::int64_t kBig = std::int64_t{1} << 40;
  HWSettings s;
  s.error_horizon = static_cast<int>(c.integer_in(1, kMaxErrorHorizon));
  s.use_full_error_history = c.flag();
  s.num_held_out = c.integer_in(0, kBig);
  const bool has_picker = c.flag();
  const std::int64_t pmax = c.integer_in(0, kBig);
  const std::int64_t pseed = c.integer();
  s.max_samples_per_season = c.integer_in(-kBig, kBig);
  s.samples_per_season = c.integer_in(-kBig, kBig);
  s.multiplicative = c.flag();
  s.training_season_count = c.integer_in(-kBig, kBig);
  s.training_sample_count = c.integer_in(-kBig, kBig);
  s.forced_initialization = c.flag();
  s.damped = c.flag();
  s.metric = static_cast<ErrorMetric>(c.integer_in(0, 7));
  s.limit_parameter_search = c.flag();
  s.trend = c.flag();
  s.seasonal = c.flag();
  s.min_fit_size = c.integer_in(0, kBig);
  const bool fitted = c.flag();
  const std::int64_t next = c.integer_in(-1, kBig);
  const double delta = c.finite_real();
  if (delta < 0.0) c.fail("negative sub-season delta");
  if (has_picker) s.period_picker = RegularFFTPeriodPicker(delta, pmax, static_cast<std::uint64_t>(pseed));
  s.variance_scale_threshold_percent = c.finite_real();
  auto a = std::make_unique<HWSAlgorithm>(s);
  a->next_ = next < 0 ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(next);
  if (fitted) {
    for (HWFilter* f : {&a->initial_, &a->filter_}) {
      f->trend = c.flag();
      f->multiplicative = c.flag();
      f->m = static_cast<int>(c.integer_in(0, 1 << 24));
      f->pos = static_cast<int>(c.integer_in(0, std::max(0, f->m - 1)));
      if (f->m == 1) c.fail("season length 1");
      f->p.alpha = c.finite_real();
      f->p.beta = c.finite_real();
      f->p.gamma = c.finite_real();
      f->p.phi = c.finite_real();
      f->level = c.finite_real();
      f->slope = c.finite_real();
      f->season = c.reals(static_cast<std::size_t>(f->m));
      for (double v : f->season)
        if (!std::isfinite(v)) c.fail("non-finite season state");
      if (f->p.alpha < 0 || f->p.alpha > 1 || f->p.beta < 0 || f->p.beta > 1 || f->p.gamma < 0 || f->p.gamma > 1 ||
          f->p.phi <= 0 || f->p.phi > 1)
        c.fail("smoothing parameters outside [0, 1]");
    }
    if (a->initial_.m != a->filter_.m) c.fail("season lengths differ");
    a->fitted_ = true;
  }
  // Version 4: the part of version 2 or 3 it names (1: none), then the last try's rows.
  int part = c.version();
  if (part == 4) {
    if (!a->fitted_ || !a->detects_season())
      c.fail("a last try's rows belong to a fitted model whose season is detected");
    part = static_cast<int>(c.integer_in(1, 3));
  }
  if (part == 2) {
    if (!a->fitted_ || a->filter_.m >= 2 || !s.period_picker || !s.seasonal)
      c.fail("a provisional fit is a fitted model without a season whose season is detected");
    a->next_search_ = static_cast<std::size_t>(c.integer_in(1, kBig));
    const std::int64_t kept = c.integer_in(0, std::min<std::int64_t>(kBig, static_cast<std::int64_t>(a->next_search_)));
    a->history_ = c.reals(static_cast<std::size_t>(kept));
    for (double v : a->history_)
      if (std::isinf(v)) c.fail("an infinite kept value");
    a->provisional_ = true;
  } else if (part == 3) {
    if (!a->fitted_) c.fail("a pending refit belongs to a fitted model");
    a->refit_at_ = static_cast<std::size_t>(c.integer_in(1, kBig));
    const std::int64_t kept = c.integer_in(0, std::min<std::int64_t>(kBig, static_cast<std::int64_t>(std::max(kMaxFitValues, a->first_fit_size()))));
    a->history_ = c.reals(static_cast<std::size_t>(kept));
    for (double v : a->history_) {
      if (std::isinf(v)) c.fail("an infinite kept value");
      if (std::isfinite(v)) ++a->refit_seen_;
    }
    if (a->refit_seen_ >= a->refit_at_) c.fail("a pending refit holds the values it waits for");
  }
  // The rows of the last try: more than the first try's (fewer are written as versions 1 to 3),
  // at most what a fit takes. States before version 4 kept none: the training size is the first
  // try's, as those states were read before.
  if (c.version() == 4) {
    const std::size_t first = a->first_fit_size();  // at most kBig, as min_fit_size
    const std::int64_t cap =
        static_cast<std::int64_t>(std::min<std::size_t>(a->refit_cap(), static_cast<std::size_t>(kBig)));
    a->tried_rows_ = static_cast<std::size_t>(c.integer_in(static_cast<std::int64_t>(first) + 1, cap));
  }
  c.end();
  return a;
}

HWSAlgorithmBuilder& HWSAlgorithmBuilder::setErrorHorizonLength(std::int64_t v) {
  s_.error_horizon = checked_error_horizon(v, "setErrorHorizonLength");
  return *this;
}

HWSAlgorithmBuilder& HWSAlgorithmBuilder::setVarianceScaleOptimizationThresholdPercent(double v) {
  if (!std::isfinite(v) || v < 0.0)
    throw std::invalid_argument("setVarianceScaleOptimizationThresholdPercent: the percent must be finite and >= 0");
  s_.variance_scale_threshold_percent = v;
  return *this;
}

}  // namespace quilta::engine::forecast
