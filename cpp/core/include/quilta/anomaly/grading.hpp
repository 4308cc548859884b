// Grading and calibration of anomaly scores: threshold sweeps against labels, the label-free
// excess-mass and mass-volume curves, counts over sorted samples and the conformal quantile
// ladder. Scores are "higher = more anomalous" for the sweeps and calibration, and detector
// outputs "higher = more normal" for the label-free curves, as their callers define them.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace quilta::anomaly {

// Per-candidate class accuracies of the rule "score >= threshold flags an anomaly".
struct SweepResult {
  std::vector<double> acc_norm;  // share of normal rows (label 0) not flagged; 1 without such rows
  std::vector<double> acc_anom;  // share of anomalous rows (label 1) flagged; 1 without such rows
  std::vector<double> precision; // flagged rows that are anomalous; 1 without anomalous rows,
                                 // 0 when nothing is flagged
};

// Labels are truncated toward zero; 1 is anomalous, 0 normal, anything else (NaN included)
// neither. A NaN score is neither flagged nor unflagged; a NaN threshold flags and clears
// nothing. One sort of the scores, then each threshold costs a binary search.
// Throws std::invalid_argument when scores and labels differ in length.
SweepResult threshold_sweep(std::span<const double> scores, std::span<const double> labels,
                            std::span<const double> thresholds);

// Excess-mass curve: for every grid level t, the maximum over the distinct values u of s_x of
//   mass(u) - ((t * count(s_unif > u)) / n_generated) * volume,  mass(u) = (1/n) * count(s_x > u)
// floored at 0, with the first grid point fixed at 1 (it must be the level 0). Computed from the
// upper envelope of these lines, O((n + m) log(n + m) + grid). NaN outputs are never above u.
// Throws std::invalid_argument for an empty grid or n_generated 0.
std::vector<double> excess_mass_curve(std::span<const double> s_x, std::span<const double> s_unif,
                                      std::span<const double> t_grid, double n_generated,
                                      double volume);

// Mass-volume curve: walking down the outputs of s_x (NaN taken as the largest, as numpy's sort
// places it), the lowest output u of the smallest top set whose share reaches each mass level
// alpha; the volume of {output >= u} is (count(s_unif >= u) / n_generated) * volume.
// Throws std::out_of_range when s_x is empty or a level is never reached, std::invalid_argument
// for n_generated 0.
std::vector<double> mass_volume_curve(std::span<const double> s_x, std::span<const double> s_unif,
                                      std::span<const double> alphas, double n_generated,
                                      double volume);

// For each threshold, how many values are >= it (NaN values and NaN thresholds count none).
std::vector<double> count_at_least(std::span<const double> values,
                                   std::span<const double> thresholds);

// For each query, how many values are <= it (NaN values and NaN queries count none).
std::vector<double> count_at_most(std::span<const double> values, std::span<const double> queries);

// Conformal ladder lookup: for each score x, the smallest level among those whose quantile x
// strictly exceeds, the last level always counting. Binary search when the levels rise and the
// quantiles fall (the fitted ladder), a scan otherwise.
// Throws std::invalid_argument for an empty ladder (with scores) or unequal lengths.
std::vector<double> ladder_levels(std::span<const double> quantiles, std::span<const double> levels,
                                  std::span<const double> scores);

}  // namespace quilta::anomaly
