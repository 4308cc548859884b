#include "quilta/engine/forecast/bats.hpp"

#include <Eigen/Dense>
#include <boost/math/distributions/fisher_f.hpp>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <sstream>
#include <stdexcept>

#include "quilta/engine/forecast/arima.hpp"
#include "quilta/engine/forecast/holt_winters.hpp"
#include "quilta/engine/forecast/optimize.hpp"
#include "quilta/engine/forecast/period_picker.hpp"

namespace quilta::engine::forecast {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::size_t kPickerWindow = 20000;
// After an outage a fit waits for this many of the longest season of the fit in force, and never
// for fewer values than the picker needs to find a season at all.
constexpr std::size_t kAfterOutageSeasons = 3;
constexpr std::size_t kSeasonFitValues = 8;

// Whether one season's profile explains the observed values of y (less their line) clearly more
// than the profiles of two shorter seasons that divide it added together (fitted by turns): an F
// test at 1e-4. Two seasons of their own (a day and a week of 7 values) add up to the profile of
// their common multiple and are kept as two; a week with two busy days is no sum of 3.5 days and a
// day.
bool one_season_explains_more(std::span<const double> y, int longer, int a, int b) {
  const std::size_t n = y.size();
  std::vector<double> r(n, kNaN);
  double c = 0, st = 0, sy = 0, stt = 0, sty = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (std::isfinite(y[i])) {
      const double t = static_cast<double>(i);
      c += 1; st += t; sy += y[i]; stt += t * t; sty += t * y[i];
    }
  const double den = c * stt - st * st;
  const double slope = den > 0.0 ? (c * sty - st * sy) / den : 0.0, icpt = c > 0.0 ? (sy - slope * st) / c : 0.0;
  for (std::size_t i = 0; i < n; ++i)
    if (std::isfinite(y[i])) r[i] = y[i] - icpt - slope * static_cast<double>(i);
  // The profile of period p of x less `less`, at every value.
  auto profile = [&](int p, const std::vector<double>& less) {
    std::vector<double> sum(static_cast<std::size_t>(p), 0.0), count(static_cast<std::size_t>(p), 0.0), out(n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
      if (std::isfinite(r[i])) {
        sum[i % static_cast<std::size_t>(p)] += r[i] - less[i];
        count[i % static_cast<std::size_t>(p)] += 1.0;
      }
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t k = i % static_cast<std::size_t>(p);
      out[i] = count[k] > 0.0 ? sum[k] / count[k] : 0.0;
    }
    return out;
  };
  const std::vector<double> none(n, 0.0);
  const std::vector<double> whole = profile(longer, none);
  std::vector<double> pa = profile(a, none), pb = profile(b, pa);
  for (int turn = 0; turn < 8; ++turn) {
    pa = profile(a, pb);
    pb = profile(b, pa);
  }
  double ss_whole = 0.0, ss_sum = 0.0;
  for (std::size_t i = 0; i < n; ++i)
    if (std::isfinite(r[i])) {
      ss_whole += (r[i] - whole[i]) * (r[i] - whole[i]);
      ss_sum += (r[i] - pa[i] - pb[i]) * (r[i] - pa[i] - pb[i]);
    }
  const double df1 = static_cast<double>(longer) - static_cast<double>(a + b - std::gcd(a, b));
  const double df2 = c - static_cast<double>(longer) - 2.0;
  if (!(df1 >= 1.0) || !(df2 >= 1.0) || !(ss_whole > 0.0)) return false;
  const double f = ((ss_sum - ss_whole) / df1) / (ss_whole / df2);
  return f > boost::math::quantile(boost::math::complement(boost::math::fisher_f_distribution<double>(df1, df2), 1e-4));
}
constexpr int kMaxPeriod = 1 << 20;
constexpr int kMaxArma = 5;
constexpr std::size_t kMaxRegressionSeeds = 256;

double logistic(double u) { return 1.0 / (1.0 + std::exp(-u)); }
double logit(double p) {
  p = std::clamp(p, 1e-9, 1.0 - 1e-9);
  return std::log(p / (1.0 - p));
}

double mean_of(std::span<const double> x) {
  return x.empty() ? 0.0 : std::accumulate(x.begin(), x.end(), 0.0) / static_cast<double>(x.size());
}

// The mean of the finite values of x (NaN when there are none).
double observed_mean(std::span<const double> x) {
  double acc = 0.0;
  std::size_t n = 0;
  for (double v : x)
    if (std::isfinite(v)) {
      acc += v;
      ++n;
    }
  return n > 0 ? acc / static_cast<double>(n) : kNaN;
}

// Parameter vector <-> spec: alpha in (0.001, 0.999), beta in (0, alpha), phi in (0.8, 0.98),
// gamma_i in (0, 1 - alpha), stationary AR and invertible MA polynomials, lambda in (0, 1).
struct Packing {
  bool with_lambda;
  std::vector<double> pack(const BatsSpec& s) const {
    std::vector<double> u{logit((s.alpha - 0.001) / 0.998)};
    if (s.trend) u.push_back(logit(s.beta / s.alpha));
    if (s.damped) u.push_back(logit((s.phi - 0.8) / 0.18));
    for (double g : s.gammas) u.push_back(logit(g / (1.0 - s.alpha)));
    u.insert(u.end(), s.ar.size() + s.ma.size(), 0.0);  // AR and MA start at zero
    if (with_lambda) u.push_back(logit(s.lambda));
    return u;
  }
  void unpack(const std::vector<double>& u, BatsSpec& s) const {
    std::size_t o = 0;
    s.alpha = 0.001 + 0.998 * logistic(u[o++]);
    s.beta = s.trend ? s.alpha * logistic(u[o++]) : 0.0;
    s.phi = 1.0;
    if (s.damped) s.phi = 0.8 + 0.18 * logistic(u[o++]);
    for (double& g : s.gammas) g = (1.0 - s.alpha) * logistic(u[o++]);
    const std::size_t p = s.ar.size(), q = s.ma.size();
    s.ar = stationary_coefficients(std::span<const double>(u.data() + o, p));
    o += p;
    s.ma = stationary_coefficients(std::span<const double>(u.data() + o, q));
    for (double& t : s.ma) t = -t;
    o += q;
    if (with_lambda) s.lambda = logistic(u[o++]);
  }
};

// Rough seeds from the first values: level and slope from the first blocks, the first season's
// deviations from the level; the regression stage refines them. Missing values are skipped.
std::vector<double> heuristic_seeds(std::span<const double> z, const BatsSpec& s) {
  const std::size_t n = z.size();
  const std::size_t m = s.periods.empty() ? 0 : static_cast<std::size_t>(*std::max_element(s.periods.begin(), s.periods.end()));
  const std::size_t block = std::min(n, m > 0 ? m : std::size_t{5});
  double level = block > 0 ? observed_mean(z.subspan(0, block)) : 0.0;
  if (!std::isfinite(level)) {  // a first block wholly missing: the first observed value
    const auto first = std::find_if(z.begin(), z.end(), [](double v) { return std::isfinite(v); });
    level = first != z.end() ? *first : 0.0;
  }
  double slope = 0.0;
  if (s.trend && n >= 2 * block && block > 0) {
    const double next = observed_mean(z.subspan(block, block));
    if (std::isfinite(next)) slope = (next - level) / static_cast<double>(block);
  }
  std::vector<double> seeds{level};
  if (s.trend) seeds.push_back(slope);
  for (std::size_t i = 0; i < s.periods.size(); ++i) {
    const auto mi = static_cast<std::size_t>(s.periods[i]);
    for (std::size_t j = 0; j < mi; ++j) {
      if (i > 0) { seeds.push_back(0.0); continue; }
      double acc = 0.0;
      int cnt = 0;
      for (std::size_t t = j; t < n && t < j + 2 * mi; t += mi) {
        if (!std::isfinite(z[t])) continue;
        acc += z[t] - (level + slope * (static_cast<double>(t) - (static_cast<double>(block) - 1.0) / 2.0));
        ++cnt;
      }
      seeds.push_back(cnt ? acc / cnt : 0.0);
    }
  }
  return seeds;
}

// Innovations of the filter seeded with `seeds` over z (NaN where z is missing); the sum of
// squares of the observed ones.
double innovations_sse(std::span<const double> z, const BatsSpec& s, std::span<const double> seeds,
                       std::vector<double>* eps = nullptr) {
  BatsFilter f;
  f.spec = s;
  f.seed(seeds);
  double sse = 0.0;
  if (eps) eps->resize(z.size());
  for (std::size_t t = 0; t < z.size(); ++t) {
    const double e = f.step(z[t]);
    if (std::isfinite(z[t])) sse += e * e;
    if (eps) (*eps)[t] = e;
  }
  return sse;
}

// Least-squares seeds: the innovations are affine in the seeds, so the seeds minimising their
// sum of squares solve a linear least-squares problem whose columns are the innovations of the
// filter run on zero data from each unit seed (missing where z is: the same prediction-only
// steps, and no innovation there).
std::vector<double> regression_seeds(std::span<const double> z, const BatsSpec& s) {
  const std::size_t n = z.size(), k = s.seed_count();
  std::vector<double> zero_seeds(k, 0.0), eps0;
  innovations_sse(z, s, zero_seeds, &eps0);
  Eigen::MatrixXd E(n, k);
  std::vector<double> zeros(n, 0.0);
  for (std::size_t t = 0; t < n; ++t)
    if (!std::isfinite(z[t])) zeros[t] = kNaN;
  std::vector<double> unit(k, 0.0), col;
  for (std::size_t j = 0; j < k; ++j) {
    unit[j] = 1.0;
    innovations_sse(zeros, s, unit, &col);
    unit[j] = 0.0;
    for (std::size_t t = 0; t < n; ++t) E(t, j) = std::isfinite(z[t]) ? col[t] : 0.0;
  }
  for (std::size_t t = 0; t < n; ++t)
    if (!std::isfinite(z[t])) eps0[t] = 0.0;
  const Eigen::VectorXd b = Eigen::Map<const Eigen::VectorXd>(eps0.data(), static_cast<Eigen::Index>(n));
  const Eigen::VectorXd x = -E.completeOrthogonalDecomposition().solve(b);
  std::vector<double> out(x.data(), x.data() + k);
  for (double v : out)
    if (!std::isfinite(v)) return {};
  return out;
}

struct BatsObjective {
  std::span<const double> y;
  std::size_t observed = 0;  // the finite values of y: the innovations the likelihood counts
  double sum_log_y = 0.0;
  std::vector<double> z;
  // n log SSE - 2 (lambda - 1) sum log y: the concentrated likelihood up to a constant.
  double value(const BatsSpec& s, std::span<const double> seeds_or_empty) {
    const std::size_t n = y.size();
    std::span<const double> data = y;
    if (s.box_cox) {
      z.resize(n);
      for (std::size_t t = 0; t < n; ++t) z[t] = box_cox(y[t], s.lambda);
      data = z;
    }
    std::vector<double> seeds;
    if (seeds_or_empty.empty()) seeds = heuristic_seeds(data, s);
    const double sse = innovations_sse(data, s, seeds_or_empty.empty() ? std::span<const double>(seeds) : seeds_or_empty);
    if (!std::isfinite(sse)) return kInf;
    const double dn = static_cast<double>(observed);
    double v = dn * std::log(std::max(sse, 1e-300));
    if (s.box_cox) v -= 2.0 * (s.lambda - 1.0) * sum_log_y;
    return v;
  }
};

}  // namespace

double box_cox(double y, double lambda) {
  if (!(y > 0.0)) return kNaN;
  return std::abs(lambda) < 1e-12 ? std::log(y) : (std::pow(y, lambda) - 1.0) / lambda;
}

double inverse_box_cox(double z, double lambda) {
  if (!std::isfinite(z)) return z;
  if (std::abs(lambda) < 1e-12) return std::exp(z);
  const double b = lambda * z + 1.0;
  return b > 0.0 ? std::pow(b, 1.0 / lambda) : 0.0;
}

double guerrero_lambda(std::span<const double> y, std::size_t block) {
  block = std::max<std::size_t>(block, 2);
  const std::size_t nb = y.size() / block;
  if (nb < 2) return 1.0;
  std::vector<double> means(nb), sds(nb);
  for (std::size_t b = 0; b < nb; ++b) {
    const auto x = y.subspan(b * block, block);
    const double mu = mean_of(x);
    double ss = 0.0;
    for (double v : x) ss += (v - mu) * (v - mu);
    means[b] = mu;
    sds[b] = std::sqrt(ss / static_cast<double>(block - 1));
  }
  auto cv = [&](double lambda) {
    std::vector<double> r(nb);
    for (std::size_t b = 0; b < nb; ++b) r[b] = sds[b] / std::pow(means[b], 1.0 - lambda);
    const double mu = mean_of(r);
    double ss = 0.0;
    for (double v : r) ss += (v - mu) * (v - mu);
    return std::sqrt(ss / static_cast<double>(nb - 1)) / mu;
  };
  double best = 1.0, best_cv = kInf;
  for (int i = 0; i <= 100; ++i) {
    const double l = i / 100.0, c = cv(l);
    if (c < best_cv) { best_cv = c; best = l; }
  }
  // Golden-section refinement around the best grid point.
  double a = std::max(0.0, best - 0.01), b = std::min(1.0, best + 0.01);
  const double g = (std::sqrt(5.0) - 1.0) / 2.0;
  for (int it = 0; it < 40; ++it) {
    const double c = b - g * (b - a), d = a + g * (b - a);
    if (cv(c) < cv(d)) b = d; else a = c;
  }
  const double refined = (a + b) / 2.0;
  return std::isfinite(cv(refined)) && cv(refined) <= best_cv ? refined : best;
}

std::size_t BatsSpec::seed_count() const {
  std::size_t k = 1 + (trend ? 1 : 0);
  for (int m : periods) k += static_cast<std::size_t>(m);
  return k;
}

std::size_t BatsSpec::param_count() const {
  return 1 + (trend ? 1 : 0) + (damped ? 1 : 0) + gammas.size() + ar.size() + ma.size() + (box_cox ? 1 : 0);
}

std::string BatsSpec::describe() const {
  std::ostringstream o;
  o << "lambda=" << (box_cox ? lambda : 1.0) << ", trend=" << (trend ? (damped ? "damped" : "yes") : "no")
    << ", alpha=" << alpha;
  if (trend) o << ", beta=" << beta;
  if (damped) o << ", phi=" << phi;
  o << ", seasons=[";
  for (std::size_t i = 0; i < periods.size(); ++i) o << (i ? ", " : "") << periods[i];
  o << "], gammas=[";
  for (std::size_t i = 0; i < gammas.size(); ++i) o << (i ? ", " : "") << gammas[i];
  o << "], arma=(" << ar.size() << ", " << ma.size() << ")";
  return o.str();
}

void BatsFilter::seed(std::span<const double> seeds) {
  if (seeds.size() != spec.seed_count()) throw std::invalid_argument("BATS: wrong number of seed states");
  if (spec.gammas.size() != spec.periods.size()) throw std::invalid_argument("BATS: one gamma per season is required");
  std::size_t o = 0;
  level = seeds[o++];
  slope = spec.trend ? seeds[o++] : 0.0;
  seasons.assign(spec.periods.size(), {});
  pos.assign(spec.periods.size(), 0);
  for (std::size_t i = 0; i < spec.periods.size(); ++i) {
    const auto m = static_cast<std::size_t>(spec.periods[i]);
    seasons[i].assign(seeds.begin() + static_cast<std::ptrdiff_t>(o), seeds.begin() + static_cast<std::ptrdiff_t>(o + m));
    o += m;
  }
  d.assign(spec.ar.size(), 0.0);
  e.assign(spec.ma.size(), 0.0);
}

double BatsFilter::mean() const {
  double v = level + (spec.trend ? spec.phi * slope : 0.0);
  for (std::size_t i = 0; i < seasons.size(); ++i) v += seasons[i][pos[i]];
  for (std::size_t i = 0; i < d.size(); ++i) v += spec.ar[i] * d[i];
  for (std::size_t j = 0; j < e.size(); ++j) v += spec.ma[j] * e[j];
  return v;
}

double BatsFilter::step(double z) {
  double base = level + (spec.trend ? spec.phi * slope : 0.0);
  for (std::size_t i = 0; i < seasons.size(); ++i) base += seasons[i][pos[i]];
  double arma = 0.0;
  for (std::size_t i = 0; i < d.size(); ++i) arma += spec.ar[i] * d[i];
  for (std::size_t j = 0; j < e.size(); ++j) arma += spec.ma[j] * e[j];
  double dt, eps;
  if (std::isfinite(z)) {
    dt = z - base;
    eps = dt - arma;
  } else {
    dt = arma;
    eps = 0.0;
  }
  level = level + (spec.trend ? spec.phi * slope : 0.0) + spec.alpha * dt;
  if (spec.trend) slope = spec.phi * slope + spec.beta * dt;
  for (std::size_t i = 0; i < seasons.size(); ++i) {
    seasons[i][pos[i]] += spec.gammas[i] * dt;
    pos[i] = (pos[i] + 1) % seasons[i].size();
  }
  if (!d.empty()) {
    std::copy_backward(d.begin(), d.end() - 1, d.end());
    d[0] = dt;
  }
  if (!e.empty()) {
    std::copy_backward(e.begin(), e.end() - 1, e.end());
    e[0] = eps;
  }
  return std::isfinite(z) ? eps : kNaN;
}

double BatsFilter::forecast(int h) const {
  if (h < 1) return kNaN;
  if (h == 1) return mean();
  BatsFilter f = *this;
  for (int i = 1; i < h; ++i) f.step(kNaN);
  return f.mean();
}

double BatsFilter::variance_factor(int h) const {
  if (h < 1) return kNaN;
  BatsFilter f;
  f.spec = spec;
  f.seed(std::vector<double>(spec.seed_count(), 0.0));
  double v = 1.0;
  f.step(1.0);  // a unit innovation from the zero state
  for (int j = 1; j < h; ++j) {
    const double c = f.mean();
    v += c * c;
    if (!std::isfinite(v)) return kNaN;
    f.step(kNaN);
  }
  return v;
}

double fit_bats_structure(std::span<const double> y, BatsSpec spec, double lambda0, BatsFilter& out) {
  const std::size_t n = observed_count(y);
  if (n < 2) return kInf;
  BatsObjective obj;
  obj.y = y;
  obj.observed = n;
  if (spec.box_cox) {
    for (double v : y) {
      if (!std::isfinite(v)) continue;
      if (!(v > 0.0)) return kInf;
      obj.sum_log_y += std::log(v);
    }
    spec.lambda = lambda0;
  }
  spec.alpha = 0.2;
  spec.beta = spec.trend ? 0.02 : 0.0;
  spec.phi = spec.damped ? 0.95 : 1.0;
  for (double& g : spec.gammas) g = 0.05;
  // Stage 1: every parameter (lambda included) with seeds recomputed from the data.
  const Packing full{spec.box_cox};
  auto f1 = [&](const std::vector<double>& u) {
    BatsSpec s = spec;
    full.unpack(u, s);
    return obj.value(s, {});
  };
  auto r1 = nelder_mead(f1, full.pack(spec), 0.5, 1e-9, 400 * static_cast<int>(full.pack(spec).size() + 1));
  if (!std::isfinite(r1.value)) return kInf;
  BatsSpec s1 = spec;
  full.unpack(r1.x, s1);
  // Stage 2: lambda fixed, least-squares seeds, parameters refined; seeds re-estimated.
  std::vector<double> z(y.begin(), y.end());
  if (s1.box_cox)
    for (double& v : z) v = box_cox(v, s1.lambda);
  // Least-squares seeds cost O(n k^2) for k seeds: long seasons keep the rough seeds.
  std::vector<double> seeds = s1.seed_count() <= kMaxRegressionSeeds ? regression_seeds(z, s1) : std::vector<double>{};
  BatsSpec best = s1;
  std::vector<double> best_seeds = heuristic_seeds(z, s1);
  double best_value = obj.value(s1, best_seeds);
  if (!seeds.empty()) {
    const Packing fixed{false};
    auto f2 = [&](const std::vector<double>& u) {
      BatsSpec s = s1;
      fixed.unpack(u, s);
      return obj.value(s, seeds);
    };
    // From the stage-1 smoothing parameters (ARMA terms restart at zero).
    std::vector<double> u0 = fixed.pack(s1);
    auto r2 = nelder_mead(f2, u0, 0.3, 1e-10, 400 * static_cast<int>(u0.size() + 1));
    BatsSpec s2 = s1;
    if (std::isfinite(r2.value)) fixed.unpack(r2.x, s2);
    std::vector<double> seeds2 = s2.seed_count() <= kMaxRegressionSeeds ? regression_seeds(z, s2) : std::vector<double>{};
    if (!seeds2.empty()) {
      const double v2 = obj.value(s2, seeds2);
      if (v2 < best_value) {
        best_value = v2;
        best = s2;
        best_seeds = std::move(seeds2);
      }
    }
    const double v1 = obj.value(s1, seeds);
    if (v1 < best_value) {
      best_value = v1;
      best = s1;
      best_seeds = seeds;
    }
  }
  if (!std::isfinite(best_value)) return kInf;
  out = BatsFilter{};
  out.spec = best;
  out.seed(best_seeds);
  const double k = static_cast<double>(best.param_count() + best.seed_count());
  return best_value - static_cast<double>(n) * std::log(static_cast<double>(n)) + 2.0 * k;
}

// ---- the algorithm -------------------------------------------------------------------------

BATSAlgorithm::BATSAlgorithm(std::int64_t training_sample_size, bool box_cox_transform)
    : training_(training_sample_size <= 0 ? 8 : training_sample_size), box_cox_(box_cox_transform) {
  if (training_ > (std::int64_t{1} << 40)) throw std::invalid_argument("BATSAlgorithm: training sample size too large");
  next_ = static_cast<std::size_t>(training_);
}

std::size_t BATSAlgorithm::fit_window(std::size_t n, int largest_period) {
  return std::min<std::size_t>(n, std::max<std::size_t>(2000, 10 * static_cast<std::size_t>(std::max(largest_period, 0))));
}

std::size_t BATSAlgorithm::refit_cap() const {
  int largest = 0;
  for (int m : filter_.spec.periods) largest = std::max(largest, m);
  return fit_window(std::numeric_limits<std::size_t>::max(), largest);
}

std::size_t BATSAlgorithm::after_outage_size() const {
  const auto size = static_cast<std::size_t>(training_);
  if (!fitted_ || filter_.spec.periods.empty()) return size;
  const int largest = *std::max_element(filter_.spec.periods.begin(), filter_.spec.periods.end());
  const std::size_t need = std::max<std::size_t>(kAfterOutageSeasons * static_cast<std::size_t>(largest), kSeasonFitValues);
  return std::min(size, need);
}

void BATSAlgorithm::fit_after_outage_from(std::size_t values) {
  if (!fitted_ && tries_ == 0) next_ = std::min(next_, std::max(values, kSeasonFitValues));
}

bool BATSAlgorithm::try_fit(std::span<const double> y) {
  // Fewer than two observed values leave nothing to fit: the model waits for more values, and
  // the try does not count among those after which it stops trying.
  if (observed_count(y) < 2) {
    next_ = std::max(next_ + 1, next_ + next_ / 2);
    return false;
  }
  // The training size counts rows; the fit's states belong to the first observed row, and its
  // window ends at the last observed one (a missing tail, however long, is replayed by
  // prediction).
  fit_offset_ = leading_missing(y);
  y = y.subspan(fit_offset_);
  std::size_t end = y.size();
  while (end > 0 && !std::isfinite(y[end - 1])) --end;
  y = y.first(end);
  const std::size_t n = y.size();
  bool positive = box_cox_;
  for (double v : y)
    if (std::isfinite(v) && !(v > 0.0)) positive = false;
  // Seasons: up to two periods from the picker over the newest values.
  std::vector<int> periods;
  if (n >= 8) {
    const auto pick = y.subspan(n - std::min(n, kPickerWindow));
    RegularFFTPeriodPicker picker(0.0, static_cast<std::int64_t>(pick.size() / 2));
    for (std::int64_t m : picker.multi_season_length(2, pick))
      if (m >= 2 && m <= kMaxPeriod && 2 * static_cast<std::size_t>(m) <= pick.size()) periods.push_back(static_cast<int>(m));
    // A season with two peaks (a day of a morning and an evening peak, a week with two busy
    // days) puts its power at the half or at 3.5 days, which the picker lists first: the season
    // Holt-Winters shows on the same values is taken instead where it is longer, with the
    // picker's other season where that does not divide it; two seasons the picker found that
    // the longer one merely adds up (a day and a week of 7 values, shown as 168) stay two.
    if (!periods.empty()) {
      const std::int64_t shown = detected_season(pick, picker, 2);
      const bool sum_of_two = periods.size() == 2 && shown != periods[1] && shown % periods[0] == 0 &&
                              shown % periods[1] == 0 &&
                              !one_season_explains_more(pick, static_cast<int>(shown), periods[0], periods[1]);
      if (shown > periods.front() && shown <= kMaxPeriod && 2 * static_cast<std::size_t>(shown) <= pick.size() &&
          !sum_of_two) {
        std::vector<int> kept{static_cast<int>(shown)};
        for (const int m : periods)
          if (shown % m != 0 && kept.size() < 2) kept.push_back(m);
        periods = std::move(kept);
      }
    }
  }
  const int largest = periods.empty() ? 0 : *std::max_element(periods.begin(), periods.end());
  const std::size_t w = fit_window(n, largest);
  const std::size_t offset = n - w;
  const auto data = y.subspan(offset);
  const std::size_t observed = observed_count(data);
  // Missing values are unobserved in the fit; the start of lambda reads blocks of consecutive
  // values, which a gap gets from a line across it.
  const std::size_t block = largest > 1 ? static_cast<std::size_t>(largest) : 2;
  const double lambda0 = !positive                  ? 1.0
                         : observed == data.size() ? guerrero_lambda(data, block)
                                                   : guerrero_lambda(observed_run_filled(data), block);

  BatsFilter best;
  double best_aic = kInf;
  std::vector<std::vector<int>> season_sets{periods};
  if (!periods.empty()) season_sets.push_back({});
  for (const auto& ps : season_sets)
    for (int trend = 0; trend < 3; ++trend) {
      if (trend > 0 && observed < 4) continue;  // a slope needs four observed values
      BatsSpec s;
      s.box_cox = positive;
      s.trend = trend > 0;
      s.damped = trend == 2;
      s.periods = ps;
      s.gammas.assign(ps.size(), 0.05);
      BatsFilter f;
      const double aic = fit_bats_structure(data, s, lambda0, f);
      if (aic < best_aic) {
        best_aic = aic;
        best = f;
      }
    }
  if (!std::isfinite(best_aic)) {
    if (++tries_ >= 3) next_ = SIZE_MAX;
    else next_ = std::max(next_ + 1, next_ + next_ / 2);
    return false;
  }
  // ARMA errors: orders chosen on the innovations, kept when the refitted model's AIC improves.
  {
    std::vector<double> z(data.begin(), data.end());
    if (best.spec.box_cox)
      for (double& v : z) v = box_cox(v, best.spec.lambda);
    BatsFilter f = best;
    std::vector<double> eps(z.size());
    for (std::size_t t = 0; t < z.size(); ++t) eps[t] = f.step(z[t]);  // NaN where z is missing
    const double dn = static_cast<double>(observed_count(eps));
    double s2 = 0.0;
    for (double v : eps)
      if (std::isfinite(v)) s2 += v * v;
    s2 /= dn;
    double white = kInf;
    if (s2 > 0.0 && dn > 3.0)
      white = (dn * (std::log(2.0 * std::numbers::pi) + std::log(s2) + 1.0)) + 2.0 + 4.0 / (dn - 2.0);
    int bp = 0, bq = 0;
    double baicc = white;
    for (int p = 0; p <= 2; ++p)
      for (int q = 0; q <= 2; ++q) {
        if (p + q == 0) continue;
        ArimaFit af;
        if (fit_arma(eps, p, q, false, af) && af.aicc < baicc) {
          baicc = af.aicc;
          bp = p;
          bq = q;
        }
      }
    if (bp + bq > 0) {
      BatsSpec s = best.spec;
      s.ar.assign(static_cast<std::size_t>(bp), 0.0);
      s.ma.assign(static_cast<std::size_t>(bq), 0.0);
      BatsFilter f2;
      const double aic = fit_bats_structure(data, s, best.spec.box_cox ? best.spec.lambda : 1.0, f2);
      if (aic < best_aic) {
        best_aic = aic;
        best = f2;
      }
    }
  }
  // Season positions the window's observed values never reach take their neighbours' states.
  for (std::size_t i = 0; i < best.seasons.size(); ++i) fill_unseen_season(data, best.pos[i], best.seasons[i]);
  // The in-sample one-step error scale (transformed scale: meaningful without Box-Cox only).
  {
    BatsFilter f = best;
    double sse = 0.0;
    for (double v : data) {
      const double e = f.step(best.spec.box_cox ? box_cox(v, best.spec.lambda) : v);
      if (std::isfinite(v)) sse += e * e;  // a missing value has no innovation
    }
    const double dof = static_cast<double>(observed_count(data)) -
                       static_cast<double>(best.spec.param_count() + best.spec.seed_count());
    sigma1_ = !best.spec.box_cox && dof >= 2.0 ? std::sqrt(sse / dof) : kNaN;
  }
  // Seeds belong to the start of the fit window; the online model replays from the start of
  // the training data, so the older values are backcast: the filter runs over them in reverse
  // time (slope negated, season rings read backwards) from the window's seeds.
  if (offset > 0) {
    BatsFilter back = best;
    back.spec.ar.clear();
    back.spec.ma.clear();
    back.d.clear();
    back.e.clear();
    back.slope = -best.slope;
    for (std::size_t i = 0; i < best.seasons.size(); ++i) {
      const std::size_t m = best.seasons[i].size();
      for (std::size_t j = 0; j < m; ++j) back.seasons[i][j] = best.seasons[i][(best.pos[i] + m - 1 - j % m) % m];
      back.pos[i] = 0;
    }
    for (std::size_t t = offset; t-- > 0;)
      back.step(best.spec.box_cox ? box_cox(y[t], best.spec.lambda) : y[t]);
    best.level = back.level;
    best.slope = -back.slope;
    for (std::size_t i = 0; i < best.seasons.size(); ++i) {
      const std::size_t m = best.seasons[i].size();
      for (std::size_t j = 0; j < m; ++j) best.seasons[i][j] = back.seasons[i][(offset - 1 - j % m + m * (1 + offset / m)) % m];
      best.pos[i] = 0;
    }
    std::fill(best.d.begin(), best.d.end(), 0.0);
    std::fill(best.e.begin(), best.e.end(), 0.0);
  }
  initial_ = best;
  filter_ = best;
  aic_ = best_aic;
  fitted_ = true;
  return true;
}

void BATSAlgorithm::update(double y) {
  if (!filter_.spec.box_cox) {
    filter_.step(y);
    return;
  }
  filter_.step(std::isfinite(y) && y > 0.0 ? box_cox(y, filter_.spec.lambda) : kNaN);
}

double BATSAlgorithm::predict(int h) const {
  if (!fitted_ || h < 1) return kNaN;
  const double z = filter_.forecast(h);
  return filter_.spec.box_cox ? inverse_box_cox(z, filter_.spec.lambda) : z;
}

void BATSAlgorithm::predict_path(std::span<double> out) const {
  if (!fitted_) {
    std::fill(out.begin(), out.end(), kNaN);
    return;
  }
  BatsFilter f = filter_;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) f.step(kNaN);
    const double z = f.mean();
    out[i] = filter_.spec.box_cox ? inverse_box_cox(z, filter_.spec.lambda) : z;
  }
}

void BATSAlgorithm::predict_path_level_held(std::span<double> out) const {
  if (!fitted_) {
    std::fill(out.begin(), out.end(), kNaN);
    return;
  }
  // The level with the trend's next step held, the seasons as they stand read on; no error terms.
  const BatsFilter& f = filter_;
  const double base = f.level + (f.spec.trend ? f.spec.phi * f.slope : 0.0);
  for (std::size_t i = 0; i < out.size(); ++i) {
    double z = base;
    for (std::size_t k = 0; k < f.seasons.size(); ++k) z += f.seasons[k][(f.pos[k] + i) % f.seasons[k].size()];
    out[i] = filter_.spec.box_cox ? inverse_box_cox(z, filter_.spec.lambda) : z;
  }
}

double BATSAlgorithm::variance_factor(int h) const { return fitted_ ? filter_.variance_factor(h) : kNaN; }

int BATSAlgorithm::estimated_count() const {
  return fitted_ ? static_cast<int>(filter_.spec.param_count() + filter_.spec.seed_count()) : 0;
}

void BATSAlgorithm::reset() {
  fitted_ = false;
  tries_ = 0;
  next_ = static_cast<std::size_t>(training_);
  initial_ = filter_ = BatsFilter{};
  aic_ = sigma1_ = kNaN;
}

std::string BATSAlgorithm::describe() const {
  std::ostringstream o;
  o << "BATSAlgorithm(training=" << training_ << ", box-cox=" << (box_cox_ ? "true" : "false");
  if (fitted_) o << ", " << filter_.spec.describe();
  o << ")";
  return o.str();
}

// ---- state ---------------------------------------------------------------------------------

namespace {

void save_filter(const BatsFilter& f, ModelState& s) {
  for (std::size_t p : f.pos) s.ints.push_back(static_cast<std::int64_t>(p));
  s.reals.push_back(f.level);
  s.reals.push_back(f.slope);
  for (const auto& ring : f.seasons) s.reals.insert(s.reals.end(), ring.begin(), ring.end());
  s.reals.insert(s.reals.end(), f.d.begin(), f.d.end());
  s.reals.insert(s.reals.end(), f.e.begin(), f.e.end());
}

void load_filter(StateCursor& c, const BatsSpec& spec, BatsFilter& f) {
  f = BatsFilter{};
  f.spec = spec;
  f.seed(std::vector<double>(spec.seed_count(), 0.0));
  for (std::size_t i = 0; i < spec.periods.size(); ++i)
    f.pos[i] = static_cast<std::size_t>(c.integer_in(0, spec.periods[i] - 1));
  f.level = c.finite_real();
  f.slope = c.finite_real();
  for (auto& ring : f.seasons) {
    ring = c.reals(ring.size());
    for (double v : ring)
      if (!std::isfinite(v)) c.fail("a season state is not finite");
  }
  for (auto* v : {&f.d, &f.e}) {
    *v = c.reals(v->size());
    for (double x : *v)
      if (!std::isfinite(x)) c.fail("an ARMA state is not finite");
  }
}

}  // namespace

ModelState BATSAlgorithm::save() const {
  ModelState s;
  s.kind = "bats";
  s.version = 1;
  const BatsSpec& p = filter_.spec;
  s.ints = {training_, box_cox_, fitted_, next_ == SIZE_MAX ? -1 : static_cast<std::int64_t>(next_), tries_};
  if (fitted_) {
    s.ints.insert(s.ints.end(), {p.box_cox, p.trend, p.damped, static_cast<std::int64_t>(p.periods.size()),
                                 static_cast<std::int64_t>(p.ar.size()), static_cast<std::int64_t>(p.ma.size())});
    for (int m : p.periods) s.ints.push_back(m);
    s.reals = {p.lambda, p.alpha, p.beta, p.phi, aic_, sigma1_};
    s.reals.insert(s.reals.end(), p.gammas.begin(), p.gammas.end());
    s.reals.insert(s.reals.end(), p.ar.begin(), p.ar.end());
    s.reals.insert(s.reals.end(), p.ma.begin(), p.ma.end());
    save_filter(initial_, s);
    save_filter(filter_, s);
  }
  return s;
}

std::unique_ptr<BATSAlgorithm> BATSAlgorithm::load(const ModelState& s) {
  StateCursor c(s, "bats", 1);
  const std::int64_t training = c.integer_in(1, std::int64_t{1} << 40);
  const bool box_cox = c.flag();
  auto a = std::make_unique<BATSAlgorithm>(training, box_cox);
  a->fitted_ = c.flag();
  const std::int64_t next = c.integer_in(-1, std::int64_t{1} << 42);
  a->next_ = next < 0 ? SIZE_MAX : static_cast<std::size_t>(next);
  a->tries_ = static_cast<int>(c.integer_in(0, 3));
  if (!a->fitted_) {
    c.end();
    return a;
  }
  BatsSpec p;
  p.box_cox = c.flag();
  if (p.box_cox && !box_cox) c.fail("a Box-Cox model from a setting without it");
  p.trend = c.flag();
  p.damped = c.flag();
  if (p.damped && !p.trend) c.fail("damping without a trend");
  const std::int64_t ns = c.integer_in(0, 2), np = c.integer_in(0, kMaxArma), nq = c.integer_in(0, kMaxArma);
  std::int64_t season_total = 0;
  for (std::int64_t i = 0; i < ns; ++i) {
    p.periods.push_back(static_cast<int>(c.integer_in(2, kMaxPeriod)));
    season_total += p.periods.back();
  }
  // Counts against what the state holds before anything is sized from them.
  const std::int64_t reals_needed = 6 + ns + np + nq + 2 * (2 + season_total + np + nq);
  if (reals_needed != static_cast<std::int64_t>(s.reals.size())) c.fail("real fields do not match the counts");
  p.lambda = c.finite_real();
  p.alpha = c.finite_real();
  p.beta = c.finite_real();
  p.phi = c.finite_real();
  a->aic_ = c.real();
  a->sigma1_ = c.real();
  if (!std::isnan(a->sigma1_) && !(a->sigma1_ >= 0.0 && std::isfinite(a->sigma1_))) c.fail("bad error scale");
  if (p.lambda < 0.0 || p.lambda > 1.0 || (!p.box_cox && p.lambda != 1.0)) c.fail("lambda outside [0, 1]");
  if (!(p.alpha > 0.0 && p.alpha < 1.0) || p.beta < 0.0 || p.beta > p.alpha || !(p.phi > 0.0 && p.phi <= 1.0))
    c.fail("smoothing parameters outside their ranges");
  if (!p.trend && p.beta != 0.0) c.fail("a trend parameter without a trend");
  if (!p.damped && p.phi != 1.0) c.fail("damping without a damped trend");
  p.gammas = c.reals(static_cast<std::size_t>(ns));
  for (double g : p.gammas)
    if (!(g >= 0.0 && g <= 1.0)) c.fail("a season parameter outside [0, 1]");
  p.ar = c.reals(static_cast<std::size_t>(np));
  p.ma = c.reals(static_cast<std::size_t>(nq));
  for (double v : p.ar)
    if (!std::isfinite(v) || std::abs(v) > 16.0) c.fail("an AR coefficient is out of range");
  for (double v : p.ma)
    if (!std::isfinite(v) || std::abs(v) > 16.0) c.fail("an MA coefficient is out of range");
  load_filter(c, p, a->initial_);
  load_filter(c, p, a->filter_);
  c.end();
  return a;
}

}  // namespace quilta::engine::forecast
