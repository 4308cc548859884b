#include "quilta/engine/forecast/period_picker.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <stdexcept>

#include "quilta/engine/forecast/algorithm.hpp"
#include "quilta/stats/fft.hpp"
#include "quilta/stats/random.hpp"

namespace quilta::engine::forecast {

namespace {

constexpr double kPeakRatio = 16.0;
// A quarter of a step: how well at least a hinted period must be known, and how far at least from
// the nearest whole number it must lie, for its multiples to be looked at (see search).
constexpr double kKnownPeriod = 0.25;
// How high at least the autocorrelation's hill at a multiple of a hint that is not a whole number
// of values must stand (see search): a season that repeats there correlates well; noise does not.
constexpr double kStrongHill = 0.25;
// How closely at least the values one period apart must follow each other (their autocorrelation with
// its taper (n - lag) / n taken out) for a season over half the values (see search): a walk's wander
// and a business cycle show a strong hill there too, but repeat less closely than a season.
constexpr double kCloseRepeat = 0.6;
// How far over the greatest season allowed, as a share of it (a value at least), a season's reading may
// lie and still be read within it (see search): the refinement's own spread over a smooth season.
constexpr double kOverCap = 0.02;

std::size_t next_pow2(std::size_t n) {
  std::size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

// |X_k|^2 / n for k = 0..npad/2 of the series zero-padded to the plan's length (a power of
// two: padding interpolates the spectrum, so a peak between two bins of n is not split).
void periodogram(quilta::stats::FftPlan& plan, const std::vector<double>& x, std::vector<double>& buf,
                 std::vector<std::complex<double>>& out, std::vector<double>& p) {
  const std::size_t npad = plan.size();
  buf.assign(npad, 0.0);
  std::copy(x.begin(), x.end(), buf.begin());
  const std::size_t half = npad / 2;
  out.resize(half + 1);
  plan.forward_real(buf, out);
  p.resize(half + 1);
  for (std::size_t k = 0; k <= half; ++k) p[k] = std::norm(out[k]) / static_cast<double>(x.size());
}

}  // namespace

RegularFFTPeriodPicker::RegularFFTPeriodPicker(double delta, std::int64_t max_season_length, std::uint64_t seed)
    : delta_(delta), max_(max_season_length), seed_(seed) {
  if (!std::isfinite(delta) || delta < 0.0)
    throw std::invalid_argument("RegularFFTPeriodPicker: sub_season_percent_delta must be finite and >= 0");
  if (max_ < 0) max_ = 0;
}

std::int64_t RegularFFTPeriodPicker::season_length(std::span<const double> y) const {
  const auto v = multi_season_length(1, y);
  return v.empty() ? -1 : v.front();
}

std::vector<std::int64_t> RegularFFTPeriodPicker::multi_season_length(std::int64_t num_seasons,
                                                                      std::span<const double> y) const {
  if (num_seasons <= 0 || y.size() < 8) return {};
  std::vector<double> x(y.begin(), y.end());
  if (!fill_gaps(x)) return {};
  std::int64_t far = -1;
  std::vector<std::int64_t> result = search(num_seasons, x, &far);
  // A season whose swing grows with the level (a multiplicative season on an exponential
  // trend, as in quarterly earnings) leaves a curved residual after the straight line is
  // removed, and that curve swamps the season in the spectrum and the autocorrelation. On
  // positive data the logarithm turns such a series into a straight trend plus an additive
  // season; it is searched only when the series itself showed no season, so every season
  // found on the values is kept as it was.
  if (result.empty() && std::all_of(x.begin(), x.end(), [](double v) { return v > 0.0; })) {
    for (double& v : x) v = std::log(v);
    result = search(num_seasons, std::move(x));
  }
  // A season over half the values (seen only at a bin whose period is that long) is the last resort:
  // taken where neither the values nor their logarithm show a season at any other bin.
  if (result.empty() && far > 0) result.push_back(far);
  return result;
}

std::vector<std::int64_t> RegularFFTPeriodPicker::search(std::int64_t num_seasons, std::vector<double> x,
                                                         std::int64_t* far) const {
  std::vector<std::int64_t> result;
  const std::size_t n = x.size();
  // Remove the least-squares line.
  {
    double st = 0, sy = 0, stt = 0, sty = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i);
      st += t; sy += x[i]; stt += t * t; sty += t * x[i];
    }
    const double dn = static_cast<double>(n);
    const double den = dn * stt - st * st;
    const double slope = den != 0.0 ? (dn * sty - st * sy) / den : 0.0;
    const double icpt = (sy - slope * st) / dn;
    for (std::size_t i = 0; i < n; ++i) x[i] -= icpt + slope * static_cast<double>(i);
  }
  double energy = 0.0;
  for (double v : x) energy += v * v;
  if (!(energy > 1e-300)) return result;

  const std::size_t npad = next_pow2(n);
  quilta::stats::FftPlan plan(npad);
  std::vector<double> buf, power, pw;
  std::vector<std::complex<double>> spectrum;
  periodogram(plan, x, buf, spectrum, power);

  // Threshold: the 99th percentile of the largest periodogram value of 100 permutations.
  constexpr int kPermutations = 100;
  std::vector<double> maxima(kPermutations);
  std::vector<double> perm = x;
  for (int r = 0; r < kPermutations; ++r) {
    // Permutation r draws from the shared generator started at seed ^ (r * golden gamma).
    quilta::stats::Xoshiro256 rng(seed_ ^ (static_cast<std::uint64_t>(r) * 0xD1B54A32D192ED03ULL));
    for (std::size_t i = n - 1; i > 0; --i) std::swap(perm[i], perm[rng.below(i + 1)]);
    periodogram(plan, perm, buf, spectrum, pw);
    maxima[r] = *std::max_element(pw.begin() + 1, pw.end());
  }
  std::sort(maxima.begin(), maxima.end());
  const double pos = 0.99 * (kPermutations - 1);
  const std::size_t lo_i = static_cast<std::size_t>(pos);
  const double threshold = maxima[lo_i] + (pos - lo_i) * (maxima[std::min<std::size_t>(lo_i + 1, kPermutations - 1)] - maxima[lo_i]);

  // Autocorrelation up to n/2 through the FFT of the series padded to twice its length.
  const std::size_t half_n = n / 2;
  const std::size_t np2 = next_pow2(2 * n);
  quilta::stats::FftPlan plan2(np2);
  auto autocorrelation = [&](const std::vector<double>& series, std::vector<double>& acf) {
    // The power spectrum of the series padded to >= 2n is real and symmetric, so transforming
    // it forward gives the circular-free autocovariance up to a constant factor.
    acf.assign(n, 0.0);
    std::vector<double> b(np2, 0.0);
    std::copy(series.begin(), series.end(), b.begin());
    std::vector<std::complex<double>> s(np2 / 2 + 1);
    plan2.forward_real(b, s);
    for (std::size_t k = 0; k <= np2 / 2; ++k) b[k] = std::norm(s[k]);
    for (std::size_t k = np2 / 2 + 1; k < np2; ++k) b[k] = b[np2 - k];
    plan2.forward_real(b, s);
    if (!(s[0].real() > 0.0)) return;
    for (std::size_t k = 0; k < n; ++k) acf[k] = s[k].real() / s[0].real();
  };
  const double acf_level = 1.96 / std::sqrt(static_cast<double>(n));

  // Periodogram hints, strongest first.
  const std::size_t half = npad / 2;
  std::vector<std::size_t> hints;
  for (std::size_t k = 2; k <= half; ++k) {
    if (!(power[k] > threshold)) continue;
    if (power[k] < power[k - 1] || (k < half && power[k] < power[k + 1])) continue;  // leakage beside a peak
    // A peak, not a smooth red-noise continuum: well above the median of its neighbourhood.
    {
      const std::size_t from = std::max<std::size_t>(1, std::min(k / 2, k > 3 ? k - 3 : 1));
      const std::size_t to = std::min(half, std::max(2 * k, k + 3));
      std::vector<double> around;
      for (std::size_t j = from; j <= to; ++j)
        if (j + 1 < k || j > k + 1) around.push_back(power[j]);
      if (around.size() >= 3) {
        std::nth_element(around.begin(), around.begin() + static_cast<std::ptrdiff_t>(around.size() / 2), around.end());
        if (!(power[k] > kPeakRatio * around[around.size() / 2])) continue;
      }
    }
    // A bin of the padded spectrum stands for the periods halfway to its neighbours', so at the
    // lowest bins its nominal period npad / k says little of the season (bin 2 of 2 048 is anything
    // from 819 to 1 365 values) and much of the padding: a season that repeats twice within the
    // values was passed over for 2 044 of them and found for 2 048. A bin is looked at where the
    // hill around it may hold a period that repeats twice; the period found must (below).
    const double centre = static_cast<double>(npad) / static_cast<double>(k);
    if (centre < 2.0 || 0.75 * centre > static_cast<double>(half_n)) continue;
    hints.push_back(k);
  }
  std::stable_sort(hints.begin(), hints.end(), [&](std::size_t a, std::size_t b) { return power[a] > power[b]; });
  // Bins whose period is over half the values come after every other (see below): the seasons found
  // at the others are found as they always were.
  std::stable_partition(hints.begin(), hints.end(), [&](std::size_t k) {
    return !(static_cast<double>(npad) / static_cast<double>(k) > static_cast<double>(half_n));
  });

  // Each hint is checked on the autocorrelation of the series with the seasons already found
  // removed: a strong season shapes the autocorrelation at every lag and can hide the hill of a
  // weaker one.
  struct Found { std::int64_t period; double power; };
  std::vector<Found> found;
  std::vector<double> residual = x, acf, acf0;
  autocorrelation(residual, acf0);
  acf = acf0;
  // The autocorrelation at a lag with its taper (n - lag) / n taken out.
  const auto untapered = [&](std::int64_t L) {
    const double dn = static_cast<double>(n);
    return acf[static_cast<std::size_t>(L)] * dn / (dn - static_cast<double>(L));
  };
  for (const std::size_t k : hints) {
    const double hinted = static_cast<double>(npad) / static_cast<double>(k);
    // The autocorrelation must have a hill near the hinted period: climb from the hint to the
    // nearest local maximum within 25 % of it.
    // `twice`: the hill is the highest lag of the window up to half the values (a period that
    // repeats twice within them), not the local maximum nearest the centre: at such lags the
    // autocorrelation of a long season is jagged with noise, and the climb stopped on a wiggle beside
    // the centre, away from the season's hill. That lag is the period: the comb below, which
    // sharpens the others, has a single tooth there.
    auto hill = [&](double centre, double level, bool twice = false) -> std::int64_t {
      const std::int64_t c = static_cast<std::int64_t>(std::llround(centre));
      const std::int64_t lo = std::max<std::int64_t>(2, static_cast<std::int64_t>(std::floor(0.75 * centre)));
      std::int64_t hi = std::min<std::int64_t>(static_cast<std::int64_t>(n) - 2, static_cast<std::int64_t>(std::ceil(1.25 * centre)));
      if (twice) hi = std::min<std::int64_t>(hi, static_cast<std::int64_t>(half_n));
      if (hi <= lo) return -1;
      std::int64_t best = std::clamp(c, lo, hi);
      if (twice) {
        // Read with the taper (n - lag) / n of the autocorrelation taken out, which at a season of
        // two or so repeats pulls the highest lag a few percent short of the period.
        for (std::int64_t L = lo; L <= hi; ++L)
          if (untapered(L) > untapered(best)) best = L;
      } else {
        for (bool moved = true; moved;) {
          moved = false;
          while (best > lo && acf[best - 1] > acf[best]) { --best; moved = true; }
          while (best < hi && acf[best + 1] > acf[best]) { ++best; moved = true; }
        }
      }
      if (best <= lo || best >= hi || !(acf[best] > level)) return -1;
      // Red noise decays with the lag; a season returns: the hill stands above the half-period lag.
      if (!(acf[best] - acf[static_cast<std::size_t>(best / 2)] > acf_level)) return -1;
      return best;
    };
    double centre = hinted;
    // Past half the values a walk's autocorrelation climbs back to a hill as a season's does: such a
    // bin's hill must be strong, as at a multiple. (The bin of exactly half the values, at a count that
    // is a power of two, is judged as it always was: there weak seasons that repeat twice are found on
    // the noise level's hill, and so is a walk's wander, one walk in four.)
    const bool beyond = hinted > static_cast<double>(half_n);
    // Such a bin's power is most often a wander's (a walk's, a level's, a growth curve's), and its
    // window's highest lag lands where a season found at another bin repeats (240 on a walk with a
    // daily season over 500 values) or near it: a bin over half the values is heard only where no
    // other bin shows a season, on the values or their logarithm (see multi_season_length).
    if (beyond && (!found.empty() || far == nullptr || *far > 0)) continue;
    std::int64_t best = hill(centre, beyond ? std::max(acf_level, kStrongHill) : acf_level, beyond);
    // A hinted period that is not a whole number of values, or of a season already found (known
    // to within a quarter of one at least, and a quarter or more from the nearest whole number of
    // them), repeats only at its multiples that are: two busy days three and four days apart put
    // most of the power at 3.5 days, where the values do not come again after 3 or 4 days, but
    // after 7 (daily values: 7; hourly: 168, the day found before). The hill is looked for at the
    // whole numbers nearest its multiples (twice to four times it, each within a quarter of one)
    // where none stands beside it. Counted in values, the hill must be strong (kStrongHill): red
    // noise and short outages that recur leave weak hints that are not whole, and one of their
    // multiples lands near a lag whose autocorrelation happens to rise just past the noise level
    // (AR(1) 0.7 gave 47; noise dark 2 of every 7 values gave 19, 26, 37).
    std::vector<std::int64_t> units(1, 1);
    for (const Found& f : found) units.push_back(f.period);
    for (std::size_t u = 0; u < units.size() && best < 0; ++u) {
      const double unit = static_cast<double>(units[u]), ratio = hinted / unit;
      if (!(hinted * hinted <= kKnownPeriod * unit * static_cast<double>(npad)) ||
          !(std::abs(ratio - std::round(ratio)) >= kKnownPeriod) || ratio < 1.0)
        continue;
      for (int times = 2; times <= 4 && best < 0; ++times) {
        const double multiple = times * ratio;
        if (std::abs(multiple - std::round(multiple)) > kKnownPeriod) continue;
        centre = std::round(multiple) * unit;
        best = hill(centre, units[u] == 1 ? std::max(acf_level, kStrongHill) : acf_level);
      }
    }
    if (best < 0) continue;
    // A hint known to within a quarter of a value and a quarter or more from the nearest whole
    // number, whose hill stands beside it (less than a value off), is given as that hill's lag
    // (5 or 6 for 5.5): the comb of its multiples below sharpens whole periods only, and on one
    // that is not whole it points anywhere (4 for 5.5, 6 for 4.5) where no multiple of it lies.
    // A hint that is a harmonic of a season already found (2.5 for a peaked season of 5, 3.5 for a
    // week, 9.6 for a square one of 48), that season over a whole number of times to within its
    // rounding and the hint's own step, is read on the comb as before: the comb takes it to the
    // season or a harmonic, merged with the season or dropped below.
    bool harmonic = false;
    const double step = hinted * hinted / static_cast<double>(npad);
    for (const Found& f : found)
      for (std::int64_t times = 2; !harmonic && 2 * times <= f.period; ++times)
        harmonic = std::abs(static_cast<double>(times) * hinted - static_cast<double>(f.period)) <=
                   0.5 + static_cast<double>(times) * step;
    const bool not_whole = !harmonic && centre == hinted && hinted * hinted <= kKnownPeriod * static_cast<double>(npad) &&
                           std::abs(hinted - std::round(hinted)) >= kKnownPeriod &&
                           std::abs(static_cast<double>(best) - hinted) < 1.0;
    const std::int64_t c = static_cast<std::int64_t>(std::llround(centre));
    // Refine the period on the comb of its multiples, which sharpens an integer period. On the
    // residual autocorrelation a season that is a multiple of one already found loses the
    // sharpening the shorter season gave it: when the whole series' comb points to such a
    // multiple close by, that multiple is the period.
    if (!not_whole && !beyond) {
      const std::int64_t delta = std::max<std::int64_t>(2, best / 10);
      // The window sharpens the hill's lag, it never reaches half or twice it (a harmonic or a
      // multiple: at a hill of 4, where the window is two values wide either side, quarterly values
      // on a growing level were read at 2).
      const std::int64_t bottom = std::max<std::int64_t>({2, std::min(best, c) - delta, best / 2 + 1});
      const std::int64_t top = std::min(std::max(best, c) + delta, 2 * best - 1);
      const std::int64_t K = std::clamp<std::int64_t>(static_cast<std::int64_t>(0.75 * static_cast<double>(n)) / top, 1, 8);
      // The comb reads each lag's correlation of the values with those that lag later (each side's
      // own mean and spread: the Pearson correlation of the two overlapping stretches), not the
      // autocorrelation: that carries the taper (n - lag) / n and, over a season that repeats only a
      // few times, sums over a stretch that is not a whole number of periods, and both tilted a smooth
      // season's broad hill short of its period (a weekly sine over two weeks of hourly values was
      // read at 161-163). Each multiple still counts by the share of the values it pairs, a weight
      // fixed over the window (taken at the hill's multiple): one that moved with the lag tilted the
      // hill, and unweighted the far multiples, paired over few values, outweighed the near ones where
      // the values curve away from their line (monthly values growing 2 % a month read at 10, not 12).
      auto refine = [&](const std::vector<double>& a, const std::vector<double>& series, std::int64_t top) {
        std::vector<double> sum(n + 1, 0.0), sq(n + 1, 0.0);
        for (std::size_t i = 0; i < n; ++i) sum[i + 1] = sum[i] + series[i], sq[i + 1] = sq[i] + series[i] * series[i];
        const auto correlation = [&](std::int64_t lag) {
          const std::size_t l = static_cast<std::size_t>(lag), m = n - l;
          const double dm = static_cast<double>(m);
          const double sa = sum[m], sb = sum[n] - sum[l];
          const double va = sq[m] - sa * sa / dm, vb = sq[n] - sq[l] - sb * sb / dm;
          const double cov = a[l] * sq[n] - sa * sb / dm;
          return va > 0.0 && vb > 0.0 ? cov / std::sqrt(va * vb) : 0.0;
        };
        std::vector<double> share(static_cast<std::size_t>(K));
        for (std::int64_t j = 1; j <= K; ++j)
          share[static_cast<std::size_t>(j - 1)] =
              1.0 - static_cast<double>(std::min<std::int64_t>(j * best, static_cast<std::int64_t>(n) - 1)) / static_cast<double>(n);
        double best_comb = -std::numeric_limits<double>::infinity();
        std::int64_t refined = best;
        for (std::int64_t L = bottom; L <= top; ++L) {
          double comb = 0.0;
          for (std::int64_t j = 1; j <= K; ++j) comb += share[static_cast<std::size_t>(j - 1)] * correlation(std::min<std::int64_t>(j * L, static_cast<std::int64_t>(n) - 1));
          if (comb > best_comb) { best_comb = comb; refined = L; }
        }
        return refined;
      };
      const std::int64_t own = refine(acf, residual, top);
      best = own;
      if (!found.empty()) {
        const std::int64_t whole = refine(acf0, x, top);
        bool multiple = false;
        for (const Found& f : found) multiple = multiple || (whole % f.period == 0);
        if (multiple && std::abs(static_cast<double>(whole - own)) <= 0.03 * static_cast<double>(own)) best = whole;
      }
      // A season read a value or a few over the greatest season allowed is the best period within it,
      // not dropped: the comb reads a smooth season to within a value or two either side, and a week
      // capped at 168 and read at 169 went without a season. One further over is longer than allowed.
      if (max_ > 0 && best > max_ && bottom <= max_ &&
          best <= max_ + std::max<std::int64_t>(1, static_cast<std::int64_t>(kOverCap * static_cast<double>(max_))))
        best = refine(acf, residual, max_);
    }
    if (max_ > 0 && best > max_) continue;
    if (beyond) {
      if (best <= static_cast<std::int64_t>(half_n) && untapered(best) >= kCloseRepeat) *far = best;
      continue;
    }
    found.push_back({best, power[k]});
    // Remove the season's fundamental (its least-squares sinusoid) before checking weaker
    // hints; its mean profile would take every season dividing it along.
    {
      const double w = 2.0 * M_PI / static_cast<double>(best);
      double scc = 0, sss = 0, scs = 0, syc = 0, sys = 0;
      for (std::size_t i = 0; i < n; ++i) {
        const double cs = std::cos(w * static_cast<double>(i)), sn = std::sin(w * static_cast<double>(i));
        scc += cs * cs; sss += sn * sn; scs += cs * sn; syc += residual[i] * cs; sys += residual[i] * sn;
      }
      const double det = scc * sss - scs * scs;
      if (det > 0.0) {
        const double ac = (syc * sss - sys * scs) / det, as = (sys * scc - syc * scs) / det;
        for (std::size_t i = 0; i < n; ++i)
          residual[i] -= ac * std::cos(w * static_cast<double>(i)) + as * std::sin(w * static_cast<double>(i));
      }
    }
    autocorrelation(residual, acf);
  }
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.power > b.power; });
  const double tol = (delta_ > 0.0 ? delta_ : 5.0) / 100.0;
  std::vector<Found> kept;
  for (const Found& f : found) {
    bool drop = false;
    for (const Found& k : kept) {
      const double a = static_cast<double>(f.period), b = static_cast<double>(k.period);
      if (std::abs(a - b) <= tol * std::max(a, b)) { drop = true; break; }  // near period: merged
      // A short harmonic (half, third, quarter) of a stronger period.
      if (a < b) {
        const double ratio = b / a;
        const double rr = std::round(ratio);
        if (rr >= 2.0 && rr <= 4.0 && std::abs(ratio - rr) <= tol * rr) { drop = true; break; }
      }
    }
    if (!drop) kept.push_back(f);
  }
  for (const Found& k : kept) {
    if (static_cast<std::int64_t>(result.size()) >= num_seasons) break;
    result.push_back(k.period);
  }
  return result;
}

}  // namespace quilta::engine::forecast
