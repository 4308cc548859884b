// Bindings of the extended isolation forest. A fitted forest crosses to Python as plain arrays
// (normals, offsets, left, right, sizes, roots, sample size), which the Python class stores and
// pickles; scoring rebuilds the forest from them and checks it first.
#include <cstdint>
#include <utility>
#include <vector>

#include "common.hpp"
#include "quilta/anomaly/extended_isolation_forest.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using quilta::bind::IdxVec;
using quilta::bind::Mat;
using quilta::bind::span_of;
using quilta::bind::to_numpy;
using quilta::bind::Vec;
using quilta::bind::without_gil;
namespace qa = quilta::anomaly;

namespace {

// Copies the indices into an owned vector. The braces select the iterator-range constructor,
// because pointers cannot become int64 list elements.
std::vector<std::int64_t> copy_of(const IdxVec& v) { return {v.data(), v.data() + v.shape(0)}; }

// Rebuilds a forest from the arrays that eif_fit or rcf_fit returned. Every array is copied, so
// the forest is independent of the Python objects afterwards. The arrays may have been stored or
// altered in between, which is why the check runs after the last field is set and before the
// forest is handed out.
qa::IsolationForest forest_of(const Mat& normals, const Vec& offsets, const IdxVec& left,
                              const IdxVec& right, const IdxVec& sizes, const IdxVec& roots,
                              std::int64_t sample_size) {
  qa::IsolationForest f;
  // The dimension is not passed separately: it is the width of the normals, one row per node.
  f.dim = normals.shape(1);
  f.sample_size = sample_size;
  // Stored flat, node after node. Five nodes in three dimensions give 15 values, with node 2
  // starting at position 6.
  f.normals.assign(normals.data(), normals.data() + normals.shape(0) * normals.shape(1));
  f.offsets.assign(offsets.data(), offsets.data() + offsets.shape(0));
  f.left = copy_of(left);
  f.right = copy_of(right);
  f.sizes = copy_of(sizes);
  f.roots = copy_of(roots);
  qa::check_isolation_forest(f);
  return f;
}

}  // namespace

void init_anomaly_eif(nb::module_& m) {
  m.def(
      "eif_fit",
      [](const Mat& X, std::int64_t n_trees, std::int64_t sample_size, std::int64_t extension_level,
         std::int64_t max_depth, std::uint64_t seed) {
        // X is read in place as a flat span, so its shape goes along. The fitted forest is
        // returned by value and then taken apart.
        qa::IsolationForest f = without_gil([&] {
          return qa::fit_isolation_forest(span_of(X), X.shape(0), X.shape(1), n_trees, sample_size,
                                          extension_level, max_depth, seed);
        });
        // Read before the offsets are moved away below; it is also the row count of the normals.
        // The later uses of f.dim and f.sample_size are unaffected by the moves, being plain
        // numbers.
        const std::size_t nodes = f.offsets.size();
        return nb::make_tuple(to_numpy(std::move(f.normals), {nodes, f.dim}),
                              to_numpy(std::move(f.offsets)), to_numpy(std::move(f.left)),
                              to_numpy(std::move(f.right)), to_numpy(std::move(f.sizes)),
                              to_numpy(std::move(f.roots)), f.sample_size);
      },
      "X"_a.noconvert(), "n_trees"_a, "sample_size"_a, "extension_level"_a, "max_depth"_a, "seed"_a,
      "Grows an extended isolation forest; returns (normals, offsets, left, right, sizes, roots, "
      "sample_size).");

  m.def(
      "eif_score",
      [](const Mat& normals, const Vec& offsets, const IdxVec& left, const IdxVec& right,
         const IdxVec& sizes, const IdxVec& roots, std::int64_t sample_size, const Mat& X,
         bool path_lengths) {
        std::vector<double> out = without_gil([&] {
          // The forest is copied and checked anew on each call, so scoring many rows in one call
          // costs less than scoring them one at a time.
          const qa::IsolationForest f = forest_of(normals, offsets, left, right, sizes, roots, sample_size);
          // The kernels get only a flat span and a row count, so a differing width would shift the
          // row boundaries. With dim 3, an X of 4 columns is refused here.
          if (X.shape(1) != f.dim) throw std::invalid_argument("isolation forest: X has the wrong number of columns");
          // Both branches yield one value per row. By the score's formula, a mean path equal to
          // c(sample_size) gives 2^-1 = 0.5, and shorter paths move towards 1; so a high score
          // goes with a short path length.
          return path_lengths ? qa::isolation_path_lengths(f, span_of(X), X.shape(0))
                              : qa::isolation_scores(f, span_of(X), X.shape(0));
        });
        return to_numpy(std::move(out));
      },
      "normals"_a.noconvert(), "offsets"_a.noconvert(), "left"_a.noconvert(), "right"_a.noconvert(),
      "sizes"_a.noconvert(), "roots"_a.noconvert(), "sample_size"_a, "X"_a.noconvert(),
      "path_lengths"_a = false,
      "Isolation scores 2^(-E[h]/c(sample_size)) of the rows of X, or their mean path lengths.");
}
