// Bindings of the anomaly-score grading and calibration kernels.
#include "common.hpp"
#include "quilta/anomaly/grading.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using quilta::bind::span_of;
using quilta::bind::to_numpy;
using quilta::bind::Vec;
using quilta::bind::without_gil;
namespace qa = quilta::anomaly;

// Registers kernels that take one-dimensional float64 arrays and return new arrays. Labels are
// such a Vec as well, so an integer label array is refused instead of converted.
void init_anomaly_grading(nb::module_& m) {
  // noconvert everywhere: the Python layer passes contiguous float64 arrays it made itself.
  m.def(
      "threshold_sweep",
      [](const Vec& scores, const Vec& labels, const Vec& thresholds) {
        // The three curves come back together, one entry per threshold in each. A score equal to
        // the threshold counts as flagged: with scores 1, 2, 3 and threshold 2, the last two are
        // flagged.
        auto r = without_gil([&] {
          return qa::threshold_sweep(span_of(scores), span_of(labels), span_of(thresholds));
        });
        return nb::make_tuple(to_numpy(std::move(r.acc_norm)), to_numpy(std::move(r.acc_anom)),
                              to_numpy(std::move(r.precision)));
      },
      "scores"_a.noconvert(), "labels"_a.noconvert(), "thresholds"_a.noconvert(),
      "(acc_norm, acc_anom, precision) of the rule score >= threshold, per threshold.");

  m.def(
      "excess_mass_curve",
      [](const Vec& s_x, const Vec& s_unif, const Vec& t_grid, double n_generated, double volume) {
        // The kernel's vector is complete before to_numpy is entered, so the NumPy array is
        // created outside the section that runs without the GIL.
        return to_numpy(without_gil([&] {
          return qa::excess_mass_curve(span_of(s_x), span_of(s_unif), span_of(t_grid),
                                       n_generated, volume);
        }));
      },
      "s_x"_a.noconvert(), "s_unif"_a.noconvert(), "t_grid"_a.noconvert(), "n_generated"_a,
      "volume"_a, "Excess-mass curve over the level grid.");

  m.def(
      "mass_volume_curve",
      [](const Vec& s_x, const Vec& s_unif, const Vec& alphas, double n_generated, double volume) {
        // Shares the two score samples, the generated count and the volume with excess_mass_curve;
        // the grid differs, holding mass levels here and score levels there.
        return to_numpy(without_gil([&] {
          return qa::mass_volume_curve(span_of(s_x), span_of(s_unif), span_of(alphas),
                                       n_generated, volume);
        }));
      },
      "s_x"_a.noconvert(), "s_unif"_a.noconvert(), "alphas"_a.noconvert(), "n_generated"_a,
      "volume"_a, "Mass-volume curve over the mass levels.");

  m.def(
      "count_at_least",
      [](const Vec& values, const Vec& thresholds) {
        // The comparison includes ties. For values 1, 2, 2, 3 the threshold 2 gives 3.
        return to_numpy(
            without_gil([&] { return qa::count_at_least(span_of(values), span_of(thresholds)); }));
      },
      "values"_a.noconvert(), "thresholds"_a.noconvert(),
      "Number of values >= each threshold (NaN counts none).");

  m.def(
      "count_at_most",
      [](const Vec& values, const Vec& queries) {
        // Ties count here as well, so this is not the complement of count_at_least: for values 1,
        // 2, 2, 3 both give 3 at 2, which adds up to more than the four values.
        return to_numpy(
            without_gil([&] { return qa::count_at_most(span_of(values), span_of(queries)); }));
      },
      "values"_a.noconvert(), "queries"_a.noconvert(),
      "Number of values <= each query (NaN counts none).");

  m.def(
      "ladder_levels",
      [](const Vec& quantiles, const Vec& levels, const Vec& scores) {
        // Quantiles and levels are paired by position. With quantiles 5, 3, 1 and levels 0.01,
        // 0.05, 0.1, a score of 4 exceeds 3 and 1 and gets 0.05. A score of 0.5 exceeds none and
        // falls back to the last level, 0.1.
        return to_numpy(without_gil([&] {
          return qa::ladder_levels(span_of(quantiles), span_of(levels), span_of(scores));
        }));
      },
      "quantiles"_a.noconvert(), "levels"_a.noconvert(), "scores"_a.noconvert(),
      "Smallest level whose quantile each score exceeds, the last level always counting.");
}
