// Lagged partial-correlation test of conditional independence between time-series variables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <vector>

#include <Eigen/Dense>

namespace quilta::causal {

// Partial correlation of design column 0 with column 1 given columns 2 ... k-1, from the k x k
// covariance of the design. Solved by a Cholesky factor of the conditioning block.
double partial_correlation_from_cov(const Eigen::Ref<const Eigen::MatrixXd>& cov);

// Two-sided Student-t p-value of a partial correlation r over n rows with m conditioning
// columns: 2 P(T_df > |r| sqrt(df / (1 - r^2))), df = n - 2 - m. df <= 0 throws
// std::invalid_argument.
double partial_correlation_pvalue(double r, std::size_t n, std::size_t m);

// p-value of column 0 against column 1 given the other columns of a row-major design
// (rows x cols). Rows holding NaN are dropped.
double design_pvalue(std::span<const double> design, std::size_t rows, std::size_t cols);

// Holds a T x N data set (row-major, rows in time order) and answers lagged tests on it: x at
// t - tau against y at t given y at t-1 ... t-tau and every z at t-1 ... t-tau, over t = tau ... T-1.
// For data without NaN the covariance of the stacked lag matrix [X(t), ..., X(t-tau)] is built
// once per tau and every test reads its submatrix; data with NaN build each test's design.
class LaggedCorrelation {
 public:
  LaggedCorrelation(std::span<const double> data, std::size_t rows, std::size_t cols);

  std::size_t rows() const { return rows_; }
  std::size_t cols() const { return cols_; }

  // Throws std::out_of_range for an index outside 0 ... N-1 and std::invalid_argument for
  // tau < 1 or too few rows for the test.
  double run_test(std::int64_t x, std::int64_t y, std::span<const std::int64_t> z, std::int64_t tau);
  double partial_correlation(std::int64_t x, std::int64_t y, std::span<const std::int64_t> z,
                             std::int64_t tau);

  // Row-major design of one test: (T - tau) rows, columns x(t - tau), y(t), y's lags, z's lags.
  std::vector<double> design(std::int64_t x, std::int64_t y, std::span<const std::int64_t> z,
                             std::int64_t tau) const;

 private:
  std::vector<std::size_t> columns(std::int64_t x, std::int64_t y, std::span<const std::int64_t> z,
                                   std::size_t tau) const;
  const Eigen::MatrixXd& lag_covariance(std::size_t tau);
  void check(std::int64_t x, std::int64_t y, std::span<const std::int64_t> z, std::int64_t tau) const;

  std::vector<double> data_;
  std::size_t rows_;
  std::size_t cols_;
  bool has_nan_;
  std::map<std::size_t, Eigen::MatrixXd> cov_;  // per tau, built on first use
  std::mutex cov_mutex_;
};

}  // namespace quilta::causal
