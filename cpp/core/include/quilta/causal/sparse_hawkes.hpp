// Cardinality-regularised multivariate Hawkes process fitted by minorise-maximise iterations.
//
// Events n = 0 ... N at non-decreasing times t_n with types k_n in 0 ... K-1; event 0 opens the
// window and is not itself explained. The intensity of type d at event n is
//   lambda_d(t_n) = mu_d + sum_{i in H(n)} A[d, k_i] phi(t_n - t_i; beta_d),
// H(n) = max(0, n - Nh) ... n-1, with a kernel of unit mass: exponential beta e^{-beta s} or power
// (eta - 1) beta (1 + beta s)^{-eta}. The log-likelihood is
//   sum_{n>=1} log lambda_{k_n}(t_n) - sum_d mu_d (t_N - t_0)
//     - sum_d sum_{i<N} A[d, k_i] Phi(t_N - t_i; beta_d),     Phi = integral of phi from 0,
// and the maximised objective adds the log-priors of mu and beta, -nu_A/2 |A|^2 and
// -tau sum a/(a + epsilon), the epsilon-smoothed count of non-zero impacts.
//
// One iteration is one accelerated minorise-maximise step (SQUAREM, Varadhan and Roland 2008):
// two plain updates, an extrapolation along their squared-difference direction in the logarithms
// of the parameters, cut back towards the second update while the objective there is lower than
// at the second update, and one plain update from the extrapolated point kept. Impacts below
// epsilon that keep shrinking are then set to zero when that does not lower the objective (the
// plain updates approach zero only in the limit). The objective never falls from one iteration
// to the next. The fit has converged when the log-likelihood and the objective changed by less
// than `err_threshold`, relative to their size, over the last two iterations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace quilta::causal {

enum class HawkesPrior { gauss, gamma, gg };

// State after an iteration (counted from 1), handed to the progress callback.
struct HawkesProgress {
  std::int64_t iteration = 0;
  double loglik = 0.0, objective = 0.0, residual = 0.0;
};

struct HawkesSettings {
  std::int64_t nh = 0;
  double sparse_level = 0.75;
  bool power = true;
  HawkesPrior prior = HawkesPrior::gg;
  std::int64_t itr_max = 50;
  double err_threshold = 1e-4;
  double nu_mu = 0.1, nu_beta = 0.1, nu_A = 0.1;
  double epsilon = 0.01;
  double a_mu = 1.001, b_mu = 0.01, a_beta = 1.01, b_beta = 0.01;
  double eta = 2.0;
  // Starting values; empty means the learner's own choice.
  std::vector<double> mu0, beta0, A0;
  // When report_every > 0 and progress is set, progress is called after every report_every-th
  // iteration; returning false stops the fit there (the result then holds the state reached).
  std::int64_t report_every = 0;
  std::function<bool(const HawkesProgress&)> progress;
};

struct HawkesFit {
  std::size_t K = 0, events = 0, nh = 0;
  std::vector<double> mu, beta;  // K
  std::vector<double> A, A_epsilon;  // K x K row-major, row = effect, column = cause
  std::vector<double> qself;  // N + 1
  std::vector<double> qhist;  // (N + 1) x nh
  std::vector<double> loglik, objective, residual;  // one per iteration
  double tau = 0.0;
  std::int64_t l0norm = 0;
  bool converged = false;
  bool stopped = false;  // the progress callback asked to stop
};

// Largest history table (events x Nh) the learner allocates.
inline constexpr std::size_t kMaxHistoryEntries = std::size_t{1} << 26;

// Throws std::invalid_argument on bad settings, unsorted or non-finite times, types outside
// 0 ... K-1, fewer than two events or an empty window.
HawkesFit fit_sparse_hawkes(std::span<const double> times, std::span<const std::int64_t> types,
                            std::size_t K, const HawkesSettings& s);

}  // namespace quilta::causal
