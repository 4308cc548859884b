#include "quilta/window/lag_regression.hpp"

#include <Eigen/Dense>
#include <Eigen/SVD>
#include "quilta/linalg/decompositions.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace quilta::window {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A unit column (one row taken out) that lies this close to the columns before it adds nothing.
constexpr double kUnitCutoff = 1e-8;

struct Layout {
  std::size_t n = 0;        // series rows
  std::size_t anchors = 0;  // anchors of length-1 windows: 0 ... anchors - 1
  std::size_t steps = 0;    // output rows per window
  std::size_t offset = 0;   // first output row relative to the anchor
  std::size_t outputs = 0;  // steps * targets
};

Layout check_layout(const MatrixView& x, std::span<const std::int64_t> features,
                    std::span<const std::int64_t> targets, std::size_t max_lag,
                    std::size_t pred_win) {
  if (features.empty()) throw std::invalid_argument("lag regression: no feature column");
  if (targets.empty()) throw std::invalid_argument("lag regression: no target column");
  for (auto c : features)
    if (c < 0 || static_cast<std::size_t>(c) >= x.cols)
      throw std::invalid_argument("lag regression: feature column " + std::to_string(c) +
                                  " outside a series of " + std::to_string(x.cols) + " columns");
  for (auto c : targets)
    if (c < 0 || static_cast<std::size_t>(c) >= x.cols)
      throw std::invalid_argument("lag regression: target column " + std::to_string(c) +
                                  " outside a series of " + std::to_string(x.cols) + " columns");
  if (max_lag == 0)
    throw std::invalid_argument("lag regression: the longest lookback must be at least 1");
  if (x.rows < max_lag + pred_win)
    throw std::invalid_argument("lag regression: " + std::to_string(x.rows) +
                                " rows leave no window of length " + std::to_string(max_lag) +
                                " with " + std::to_string(pred_win) + " following rows");
  Layout lay;
  lay.n = x.rows;
  lay.anchors = x.rows - pred_win;
  lay.steps = std::max<std::size_t>(pred_win, 1);
  lay.offset = pred_win >= 1 ? 1 : 0;
  lay.outputs = lay.steps * targets.size();
  return lay;
}

// Outputs of the anchors first ... first + count - 1, one row per anchor.
Eigen::MatrixXd outputs_of(const MatrixView& x, std::span<const std::int64_t> targets,
                           const Layout& lay, std::size_t first, std::size_t count) {
  Eigen::MatrixXd y(count, lay.outputs);
  for (std::size_t r = 0; r < count; ++r)
    for (std::size_t s = 0; s < lay.steps; ++s)
      for (std::size_t j = 0; j < targets.size(); ++j)
        y(r, s * targets.size() + j) =
            x.at(first + r + lay.offset + s, static_cast<std::size_t>(targets[j]));
  return y;
}

// Gram-Schmidt basis grown one column at a time, with the residual of the outputs kept.
class Basis {
 public:
  Basis(std::size_t rows, std::size_t max_cols, Eigen::MatrixXd y)
      : q_(rows, max_cols), residual_(std::move(y)) {}

  // Adds `col` when its part outside the basis is longer than `floor`; returns that part's
  // projection of the first output column (NaN when the column adds nothing).
  double add(Eigen::VectorXd col, double floor) {
    auto basis = q_.leftCols(used_);
    for (int pass = 0; pass < 2; ++pass) {
      if (used_ == 0) break;
      const Eigen::VectorXd h = basis.transpose() * col;
      col.noalias() -= basis * h;
    }
    const double length = col.norm();
    if (!(length > floor)) return kNaN;
    q_.col(used_) = col / length;
    const auto q = q_.col(used_);
    ++used_;
    const Eigen::RowVectorXd z = q.transpose() * residual_;
    residual_.noalias() -= q * z;
    return z(0);
  }

  double sse() const { return residual_.squaredNorm(); }
  double sse_first() const { return residual_.col(0).squaredNorm(); }

 private:
  Eigen::MatrixXd q_;
  Eigen::MatrixXd residual_;
  Eigen::Index used_ = 0;
};

// Minimum-norm least-squares solution of a b = y with singular values of a below
// kLagRegressionCutoff times the largest dropped. A tall a is first reduced to its triangular
// factor, whose singular values are a's.
Eigen::MatrixXd min_norm_solve(Eigen::MatrixXd a, Eigen::MatrixXd y) {
  const Eigen::Index k = a.cols();
  Eigen::MatrixXd coef = Eigen::MatrixXd::Zero(k, y.cols());
  if (a.rows() > k) {
    Eigen::HouseholderQR<Eigen::Ref<Eigen::MatrixXd>> qr(a);
    y = qr.householderQ().adjoint() * y;
    Eigen::MatrixXd r = qr.matrixQR().topRows(k).triangularView<Eigen::Upper>();
    a = std::move(r);
    y.conservativeResize(k, Eigen::NoChange);
  }
  Eigen::BDCSVD<Eigen::MatrixXd> svd(a, Eigen::ComputeThinU | Eigen::ComputeThinV);
  const Eigen::VectorXd& s = svd.singularValues();
  if (s.size() == 0 || !(s(0) > 0.0)) return coef;
  const double cut = kLagRegressionCutoff * s(0);
  Eigen::MatrixXd uty = svd.matrixU().transpose() * y;
  for (Eigen::Index j = 0; j < s.size(); ++j) uty.row(j) *= s(j) > cut ? 1.0 / s(j) : 0.0;
  coef = svd.matrixV() * uty;
  return coef;
}

}  // namespace

LagSweep lag_regression_sweep(const MatrixView& x, std::span<const std::int64_t> features,
                              std::span<const std::int64_t> targets, std::size_t max_lag,
                              std::size_t pred_win) {
  const Layout lay = check_layout(x, features, targets, max_lag, pred_win);
  const std::size_t m = lay.anchors, f = features.size();
  Basis basis(m, max_lag * (f + 1), outputs_of(x, targets, lay, 0, m));

  LagSweep out;
  out.rows.reserve(max_lag);
  std::size_t dropped = 0;
  double scale = 0.0;  // largest centred length of a window column so far
  // Column order of one lag's block: the first feature column last, so that the longest
  // lookback's oldest value of it closes the design.
  std::vector<std::size_t> order;
  for (std::size_t c = 1; c < f; ++c) order.push_back(c);
  order.push_back(0);

  for (std::size_t g = 0; g < max_lag; ++g) {
    // Lag g + 1 keeps the anchors g ... m - 1: the intercept first, then one unit column per
    // anchor it loses.
    Eigen::VectorXd lead = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(m));
    if (g == 0) {
      lead.setOnes();
    } else {
      lead(static_cast<Eigen::Index>(g - 1)) = 1.0;
    }
    if (std::isnan(basis.add(std::move(lead), kUnitCutoff))) ++dropped;

    double oldest = kNaN;
    for (std::size_t c : order) {
      const auto column = static_cast<std::size_t>(features[c]);
      Eigen::VectorXd col = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(m));
      double mean = 0.0;
      for (std::size_t t = g; t < m; ++t) {
        col(static_cast<Eigen::Index>(t)) = x.at(t - g, column);
        mean += col(static_cast<Eigen::Index>(t));
      }
      mean /= static_cast<double>(m - g);
      double centred = 0.0;
      for (std::size_t t = g; t < m; ++t) {
        const double d = col(static_cast<Eigen::Index>(t)) - mean;
        centred += d * d;
      }
      scale = std::max(scale, std::sqrt(centred));
      const double z = basis.add(std::move(col), kLagRegressionCutoff * scale);
      if (std::isnan(z)) ++dropped;
      oldest = z;
    }
    const std::size_t lag = g + 1;
    const auto params = static_cast<std::int64_t>(1 + lag * f);
    out.rows.push_back(static_cast<std::int64_t>(m - g));
    out.params.push_back(params);
    out.rank.push_back(params - static_cast<std::int64_t>(dropped));
    out.sse.push_back(basis.sse());
    out.sse_first.push_back(basis.sse_first());
    out.oldest_projection.push_back(oldest);
  }
  return out;
}

std::vector<double> lag_regression_fold_mae(const MatrixView& x,
                                            std::span<const std::int64_t> features,
                                            std::span<const std::int64_t> targets,
                                            std::size_t max_lag, std::size_t pred_win,
                                            std::span<const std::int64_t> folds,
                                            std::size_t n_folds) {
  const Layout lay = check_layout(x, features, targets, max_lag, pred_win);
  if (folds.size() != max_lag * n_folds * 4)
    throw std::invalid_argument("lag regression folds: expected " +
                                std::to_string(max_lag * n_folds * 4) + " window positions, got " +
                                std::to_string(folds.size()));
  const std::size_t f = features.size();
  std::vector<double> out(max_lag * n_folds, kNaN);

  // Design rows of the windows of length `lag` at positions first ... first + count - 1: the
  // window's rows oldest first, the feature columns of one row side by side.
  auto design = [&](std::size_t lag, std::size_t first, std::size_t count) {
    Eigen::MatrixXd a(count, lag * f);
    for (std::size_t r = 0; r < count; ++r)
      for (std::size_t k = 0; k < lag; ++k)
        for (std::size_t c = 0; c < f; ++c)
          a(r, k * f + c) = x.at(first + r + k, static_cast<std::size_t>(features[c]));
    return a;
  };

  for (std::size_t lag = 1; lag <= max_lag; ++lag) {
    const auto windows = static_cast<std::int64_t>(lay.anchors - (lag - 1));
    for (std::size_t k = 0; k < n_folds; ++k) {
      const std::int64_t* b = folds.data() + ((lag - 1) * n_folds + k) * 4;
      const std::int64_t tr0 = b[0], tr1 = b[1], te0 = b[2], te1 = b[3];
      if (tr0 < 0 || tr1 < tr0 || tr1 > windows || te0 < 0 || te1 < te0 || te1 > windows)
        throw std::out_of_range("lag regression folds: positions outside the " +
                                std::to_string(windows) + " windows of length " +
                                std::to_string(lag));
      if (tr1 == tr0 || te1 == te0) continue;
      const auto train = static_cast<std::size_t>(tr1 - tr0);
      const auto test = static_cast<std::size_t>(te1 - te0);
      Eigen::MatrixXd a = design(lag, static_cast<std::size_t>(tr0), train);
      Eigen::MatrixXd y =
          outputs_of(x, targets, lay, static_cast<std::size_t>(tr0) + lag - 1, train);
      const Eigen::RowVectorXd a_mean = a.colwise().mean();
      const Eigen::RowVectorXd y_mean = y.colwise().mean();
      a.rowwise() -= a_mean;
      y.rowwise() -= y_mean;

      const Eigen::MatrixXd coef = min_norm_solve(std::move(a), std::move(y));

      Eigen::MatrixXd at = design(lag, static_cast<std::size_t>(te0), test);
      at.rowwise() -= a_mean;
      Eigen::MatrixXd pred = at * coef;
      pred.rowwise() += y_mean;
      const Eigen::MatrixXd truth =
          outputs_of(x, targets, lay, static_cast<std::size_t>(te0) + lag - 1, test);
      out[(lag - 1) * n_folds + k] =
          (pred - truth).cwiseAbs().sum() / static_cast<double>(test * lay.outputs);
    }
  }
  return out;
}

}  // namespace quilta::window
