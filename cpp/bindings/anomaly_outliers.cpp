// Bindings of the histogram scores, the random cut forest, robust PCA, the page matrix of
// singular spectrum analysis, the SVDD dual and the CUSUM statistics.
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common.hpp"
#include "quilta/anomaly/histogram_scores.hpp"
#include "quilta/anomaly/low_rank.hpp"
#include "quilta/anomaly/random_cut_forest.hpp"
#include "quilta/anomaly/svdd.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using quilta::bind::Mat;
using quilta::bind::span_of;
using quilta::bind::to_numpy;
using quilta::bind::Vec;
using quilta::bind::without_gil;
namespace qa = quilta::anomaly;

namespace {

// Checks the signed value before the cast, because a negative number would turn into a huge
// size_t. Zero is refused too, and `what` names the argument in the message: n_bins = 0 gives
// "n_bins must be at least 1".
std::size_t positive(std::int64_t v, const char* what) {
  if (v < 1) throw std::invalid_argument(std::string(what) + " must be at least 1");
  return static_cast<std::size_t>(v);
}

}  // namespace

void init_anomaly_outliers(nb::module_& m) {
  m.def(
      "histogram_fit",
      [](const Mat& X, std::int64_t n_bins) {
        // Validated first, so a bad count raises before the kernel starts; both result shapes
        // below rely on this value.
        const std::size_t bins = positive(n_bins, "n_bins");
        qa::ColumnHistograms h = without_gil(
            [&] { return qa::fit_column_histograms(span_of(X), X.shape(0), X.shape(1), bins); });
        // Each column has one more edge than bins. For 3 columns and 10 bins the edges have shape
        // (3, 11) and the counts (3, 10).
        const std::size_t d = h.dim;
        return nb::make_tuple(to_numpy(std::move(h.edges), {d, bins + 1}),
                              to_numpy(std::move(h.counts), {d, bins}));
      },
      "X"_a.noconvert(), "n_bins"_a,
      "Equal-width histograms of the columns of X as numpy.histogram builds them: (edges of shape "
      "(d, n_bins + 1), counts of shape (d, n_bins)).");

  m.def(
      "histogram_score",
      [](const Mat& X, const Mat& edges, const Mat& table, const Vec& outside, double tol) {
        // The kernel sees flat spans and a single bin count, so it depends on these shapes
        // agreeing. For an X of 4 columns and a table of 10 bins, the edges must be (4, 11) and
        // the table (4, 10).
        if (edges.shape(0) != X.shape(1) || table.shape(0) != X.shape(1) ||
            edges.shape(1) != table.shape(1) + 1) {
          throw std::invalid_argument("histogram_score: edges, table and X disagree in shape");
        }
        std::vector<double> out = without_gil([&] {
          // The bin count comes from the table's width, not from the edges; the check above ties
          // the two together.
          return qa::histogram_table_scores(span_of(X), X.shape(0), X.shape(1), span_of(edges),
                                            table.shape(1), span_of(table), span_of(outside), tol);
        });
        return to_numpy(std::move(out));
      },
      "X"_a.noconvert(), "edges"_a.noconvert(), "table"_a.noconvert(), "outside"_a.noconvert(),
      "tol"_a,
      "Sum over the columns of table[j, bin of x_j] per row; values beyond the edges by more than "
      "tol bin widths take outside[j].");

  m.def(
      "rcf_fit",
      [](const Mat& X, std::int64_t n_trees, std::int64_t sample_size, std::int64_t max_depth,
         std::uint64_t seed) {
        // Produces the same IsolationForest type as eif_fit, which is why one scoring function
        // serves both. There is no extension level to choose here.
        qa::IsolationForest f = without_gil([&] {
          return qa::fit_random_cut_forest(span_of(X), X.shape(0), X.shape(1), n_trees, sample_size,
                                           max_depth, seed);
        });
        // Needed for the shape of the normals and read before the offsets are moved. The tuple's
        // order must stay the same as in eif_fit, since callers pass its entries on to eif_score.
        const std::size_t nodes = f.offsets.size();
        return nb::make_tuple(to_numpy(std::move(f.normals), {nodes, f.dim}),
                              to_numpy(std::move(f.offsets)), to_numpy(std::move(f.left)),
                              to_numpy(std::move(f.right)), to_numpy(std::move(f.sizes)),
                              to_numpy(std::move(f.roots)), f.sample_size);
      },
      "X"_a.noconvert(), "n_trees"_a, "sample_size"_a, "max_depth"_a, "seed"_a,
      "Grows a random cut forest; returns the arrays of eif_fit, scored by eif_score.");

  m.def(
      "robust_pca",
      [](const Mat& M, double lambda, double tol, std::int64_t max_iter) {
        // Both parts of the decomposition have the shape of M, so these two numbers shape the
        // input and the two results.
        const std::size_t n = M.shape(0), d = M.shape(1);
        qa::LowRankSparse r = without_gil(
            [&] { return qa::principal_component_pursuit(span_of(M), n, d, lambda, tol, max_iter); });
        // The binding raises nothing of its own when the iteration ends unconverged; the caller
        // has to look at the last entry of the tuple.
        return nb::make_tuple(to_numpy(std::move(r.low_rank), {n, d}), to_numpy(std::move(r.sparse), {n, d}),
                              r.iterations, r.converged);
      },
      "M"_a.noconvert(), "lam"_a, "tol"_a, "max_iter"_a,
      "Principal component pursuit M = L + S; returns (L, S, iterations, converged).");

  m.def(
      "page_reconstruct",
      [](const Mat& X, const Mat& basis, std::int64_t k) {
        // Zero is accepted, unlike in the arguments checked by `positive`; only a negative k,
        // which the cast below would turn into a huge count, is refused.
        if (k < 0) throw std::invalid_argument("k must be non-negative");
        const std::size_t n = X.shape(0), d = X.shape(1);
        std::vector<double> out = without_gil([&] {
          // The basis is passed flat with its own row and column counts, which are independent of
          // the shape of X.
          return qa::page_matrix_reconstruct(span_of(X), n, d, span_of(basis), basis.shape(0),
                                             basis.shape(1), static_cast<std::size_t>(k));
        });
        return to_numpy(std::move(out), {n, d});
      },
      "X"_a.noconvert(), "basis"_a.noconvert(), "k"_a,
      "X rebuilt from its page matrix projected onto the first k basis vectors.");

  m.def(
      "page_matrix",
      [](const Mat& X, std::int64_t rows) {
        // Being at least 1, L can also serve as the divisor two lines further down.
        const std::size_t L = positive(rows, "rows");
        std::vector<double> P = qa::page_matrix(span_of(X), X.shape(0), X.shape(1), L);
        // The column count is derived from the result's length instead of being computed a second
        // time here. A result of 12 values with 4 rows has 3 columns.
        const std::size_t cols = P.size() / L;
        return to_numpy(std::move(P), {L, cols});
      },
      "X"_a.noconvert(), "rows"_a, "The page matrix of the columns of X with `rows` rows.");

  m.def(
      "svdd_dual",
      [](const Mat& K, double cap, double tol, std::int64_t max_iter) {
        // Only one side length is passed to the kernel. A 4 x 3 matrix would be taken for 4 x 4
        // and read past its end, so the shape is checked first.
        if (K.shape(0) != K.shape(1)) throw std::invalid_argument("svdd_dual: K must be square");
        qa::SvddSolution r = without_gil(
            [&] { return qa::solve_svdd_dual(span_of(K), K.shape(0), cap, tol, max_iter); });
        // As in robust_pca, the flag is the caller's sign of whether the weights met the tolerance
        // or the iterations ran out.
        return nb::make_tuple(to_numpy(std::move(r.weights)), r.iterations, r.converged);
      },
      "K"_a.noconvert(), "cap"_a, "tol"_a, "max_iter"_a,
      "SVDD dual weights by SMO: (weights, iterations, converged).");

  m.def(
      "cusum",
      [](const Mat& X, const Vec& center, const Vec& scale, double drift) {
        // The statistic is kept for each row and column, so the output is given the shape of X.
        const std::size_t n = X.shape(0), d = X.shape(1);
        std::vector<double> out = without_gil([&] {
          // Center and scale are separate vectors, so a caller can estimate them on other rows
          // than those monitored here.
          return qa::cusum_statistics(span_of(X), n, d, span_of(center), span_of(scale), drift);
        });
        return to_numpy(std::move(out), {n, d});
      },
      "X"_a.noconvert(), "center"_a.noconvert(), "scale"_a.noconvert(), "drift"_a,
      "Two-sided tabular CUSUM max(S+, S-) after each row, per column.");
}
