// Bindings of the anomaly-score grading and calibration kernels.
#include <span>

#include "common.hpp"
#include "quilta/anomaly/grading.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using quilta::bind::to_numpy;
using quilta::bind::Vec;

namespace {

std::span<const double> span_of(const Vec& v) { return {v.data(), v.shape(0)}; }

nb::ndarray<nb::numpy, double> owned(std::vector<double>&& v) {
  const std::size_t n = v.size();
  return to_numpy(std::move(v), {n});
}

}  // namespace

void init_anomaly_grading(nb::module_& m) {
  // noconvert everywhere: the Python layer passes contiguous float64 arrays it made itself.
  m.def(
      "threshold_sweep",
      [](const Vec& scores, const Vec& labels, const Vec& thresholds) {
        quilta::anomaly::SweepResult r;
        {
          nb::gil_scoped_release release;
          r = quilta::anomaly::threshold_sweep(span_of(scores), span_of(labels),
                                               span_of(thresholds));
        }
        return nb::make_tuple(owned(std::move(r.acc_norm)), owned(std::move(r.acc_anom)),
                              owned(std::move(r.precision)));
      },
      "scores"_a.noconvert(), "labels"_a.noconvert(), "thresholds"_a.noconvert(),
      "(acc_norm, acc_anom, precision) of the rule score >= threshold, per threshold.");

  m.def(
      "excess_mass_curve",
      [](const Vec& s_x, const Vec& s_unif, const Vec& t_grid, double n_generated, double volume) {
        std::vector<double> out;
        {
          nb::gil_scoped_release release;
          out = quilta::anomaly::excess_mass_curve(span_of(s_x), span_of(s_unif), span_of(t_grid),
                                                   n_generated, volume);
        }
        return owned(std::move(out));
      },
      "s_x"_a.noconvert(), "s_unif"_a.noconvert(), "t_grid"_a.noconvert(), "n_generated"_a,
      "volume"_a, "Excess-mass curve over the level grid.");

  m.def(
      "mass_volume_curve",
      [](const Vec& s_x, const Vec& s_unif, const Vec& alphas, double n_generated, double volume) {
        std::vector<double> out;
        {
          nb::gil_scoped_release release;
          out = quilta::anomaly::mass_volume_curve(span_of(s_x), span_of(s_unif), span_of(alphas),
                                                   n_generated, volume);
        }
        return owned(std::move(out));
      },
      "s_x"_a.noconvert(), "s_unif"_a.noconvert(), "alphas"_a.noconvert(), "n_generated"_a,
      "volume"_a, "Mass-volume curve over the mass levels.");

  m.def(
      "count_at_least",
      [](const Vec& values, const Vec& thresholds) {
        std::vector<double> out;
        {
          nb::gil_scoped_release release;
          out = quilta::anomaly::count_at_least(span_of(values), span_of(thresholds));
        }
        return owned(std::move(out));
      },
      "values"_a.noconvert(), "thresholds"_a.noconvert(),
      "Number of values >= each threshold (NaN counts none).");

  m.def(
      "count_at_most",
      [](const Vec& values, const Vec& queries) {
        std::vector<double> out;
        {
          nb::gil_scoped_release release;
          out = quilta::anomaly::count_at_most(span_of(values), span_of(queries));
        }
        return owned(std::move(out));
      },
      "values"_a.noconvert(), "queries"_a.noconvert(),
      "Number of values <= each query (NaN counts none).");

  m.def(
      "ladder_levels",
      [](const Vec& quantiles, const Vec& levels, const Vec& scores) {
        std::vector<double> out;
        {
          nb::gil_scoped_release release;
          out = quilta::anomaly::ladder_levels(span_of(quantiles), span_of(levels),
                                               span_of(scores));
        }
        return owned(std::move(out));
      },
      "quantiles"_a.noconvert(), "levels"_a.noconvert(), "scores"_a.noconvert(),
      "Smallest level whose quantile each score exceeds, the last level always counting.");
}
