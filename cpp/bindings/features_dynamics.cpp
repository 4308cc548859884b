// Bindings of the dynamics and complexity feature kernels, as _native.features.dyn_*.
//
// Every array argument is `.noconvert()`: the Python layer hands over C-contiguous float64
// (or int64 offsets) once, through as_float64; anything else is a bug there and must fail
// instead of being copied silently.
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>
#include <nanobind/stl/vector.h>

#include <span>
#include <stdexcept>
#include <string>

#include "common.hpp"
#include "quilta/features/dynamics.hpp"
#include "quilta/features/registry.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using quilta::bind::IdxVec;
using quilta::bind::Mat;
using quilta::bind::Vec;
using quilta::bind::span_of;
using quilta::bind::to_numpy;
using quilta::bind::without_gil;
namespace qf = quilta::features;

namespace {

// Runs a pure kernel on one series without the GIL.
template <typename F>
auto on_series(const Vec& x, F&& f) {
  // The view is built from the array while the GIL is still held, so the callable given to
  // without_gil works on `s` alone. Any kernel passed as `f` must keep to that and touch no Python
  // object.
  const qf::Series s = span_of(x);
  // Capturing by reference is enough because `s` and `f` both live until on_series returns. The
  // plain `auto` return type hands the result back by value, so a vector made by a kernel outlives
  // this frame.
  return without_gil([&] { return f(s); });
}

// The match is exact and case-sensitive: "skew" gives SpectrumMoment::skew, while "Skew" falls
// through all four tests and throws. nanobind turns std::invalid_argument into a Python
// ValueError, so a new moment needs its own line here before Python can ask for it.
qf::SpectrumMoment moment_kind(const std::string& name) {
  if (name == "centroid") return qf::SpectrumMoment::centroid;
  if (name == "variance") return qf::SpectrumMoment::variance;
  if (name == "skew") return qf::SpectrumMoment::skew;
  if (name == "kurtosis") return qf::SpectrumMoment::kurtosis;
  throw std::invalid_argument("unknown spectrum aggregate: " + name);
}

// The table is built on the first call and then shared by dyn_feature_names and dyn_feature, so
// the names listed are exactly the names the lookup accepts. The reference stays valid until the
// process exits, and the language makes the first initialisation thread-safe.
const std::vector<qf::FeatureEntry>& dynamics_table() {
  static const std::vector<qf::FeatureEntry> table = [] {
    std::vector<qf::FeatureEntry> t;
    // If this call throws, the static counts as not initialised and the next call builds the table
    // again from an empty vector.
    qf::append_dynamics_features(t);
    return t;
  }();
  return table;
}

}  // namespace

void init_features_dynamics(nb::module_& m) {
  // The pattern of most bindings below: the outer lambda receives the converted arguments with the
  // GIL held, and the inner one runs the kernel through on_series. Scalars carry no noconvert, so
  // a Python int is still accepted where a double is expected.
  m.def(
      "dyn_auto_correlation",
      [](const Vec& x, std::int64_t lag) {
        // `lag` is captured by reference, which holds because the inner lambda has finished before
        // the outer one returns.
        return on_series(x, [&](qf::Series s) { return qf::auto_correlation(s, lag); });
      },
      "x"_a.noconvert(), "lag"_a, "Lag-`lag` autocorrelation with divisor (n - lag) * variance.");

  m.def(
      "dyn_time_reversal_asymmetry_statistic",
      [](const Vec& x, std::int64_t lag) {
        return on_series(
            x, [&](qf::Series s) { return qf::time_reversal_asymmetry_statistic(s, lag); });
      },
      "x"_a.noconvert(), "lag"_a);
  m.def(
      "dyn_c3",
      [](const Vec& x, std::int64_t lag) {
        return on_series(x, [&](qf::Series s) { return qf::c3(s, lag); });
      },
      "x"_a.noconvert(), "lag"_a);
  m.def(
      "dyn_cid_ce",
      [](const Vec& x, bool normalize) {
        return on_series(x, [&](qf::Series s) { return qf::cid_ce(s, normalize); });
      },
      "x"_a.noconvert(), "normalize"_a);

  m.def(
      "dyn_symmetry_looking",
      [](const Vec& x, double r) {
        return on_series(x, [&](qf::Series s) { return qf::symmetry_looking(s, r); });
      },
      "x"_a.noconvert(), "r"_a);
  m.def(
      "dyn_energy_ratio_by_chunks",
      [](const Vec& x, std::int64_t num_segments, std::int64_t segment_focus) {
        // Both integers have the same type, so swapping them would still compile. Their order has
        // to match the parameters of the kernel and the two `_a` names below.
        return on_series(x, [&](qf::Series s) {
          return qf::energy_ratio_by_chunks(s, num_segments, segment_focus);
        });
      },
      "x"_a.noconvert(), "num_segments"_a, "segment_focus"_a);
  m.def(
      "dyn_index_mass_quantile",
      [](const Vec& x, double q) {
        return on_series(x, [&](qf::Series s) { return qf::index_mass_quantile(s, q); });
      },
      "x"_a.noconvert(), "q"_a);

  m.def(
      "dyn_friedrich_coefficients",
      [](const Vec& x, int m, int r) {
        // on_series has returned, and the GIL is held again, by the time to_numpy creates the
        // Python array. Calling to_numpy inside the inner lambda would break that order.
        return to_numpy(
            on_series(x, [&](qf::Series s) { return qf::friedrich_coefficients(s, m, r); }));
      },
      "x"_a.noconvert(), "m"_a, "r"_a,
      "Drift polynomial coefficients, highest power first; NaN when binning or fit fails.");
  m.def(
      "dyn_max_real_root",
      [](const Vec& coeffs) {
        return on_series(coeffs, [](qf::Series c) { return qf::max_real_root(c); });
      },
      "coeffs"_a.noconvert());

  m.def(
      "dyn_approximate_entropy",
      [](const Vec& x, int m, double r) {
        return on_series(x, [&](qf::Series s) { return qf::approximate_entropy(s, m, r); });
      },
      "x"_a.noconvert(), "m"_a, "r"_a);
  m.def(
      "dyn_shannon_entropy_bits",
      [](const Vec& w) {
        // The keyword seen from Python is "weights", set by the literal below and not by the C++
        // parameter `w`. Changing the literal breaks callers that pass it by name; renaming `w`
        // does not.
        return on_series(w, [](qf::Series s) { return qf::shannon_entropy_bits(s); });
      },
      "weights"_a.noconvert());

  m.def(
      "dyn_time_delay_embed",
      [](const Vec& x, std::int64_t order, std::int64_t delay) {
        // The kernel returns one flat vector with the embedded rows laid end to end, and the shape
        // is recovered from its length afterwards.
        auto e = on_series(x, [&](qf::Series s) { return qf::time_delay_embed(s, order, delay); });
        const auto cols = static_cast<std::size_t>(order);
        // The length must be a whole multiple of `order`: 18 values at order 3 give 6 rows of 3.
        // This has to be computed before the move below, which leaves `e` without its contents.
        const std::size_t rows = e.size() / cols;
        return to_numpy(std::move(e), {rows, cols});
      },
      "x"_a.noconvert(), "order"_a, "delay"_a);
  m.def(
      "dyn_reverse_time_delay_embed",
      [](const Mat& x, std::int64_t ts_len, std::int64_t order) {
        // Views the matrix as one run of rows * cols values, so a 4 x 3 input becomes 12 doubles.
        // This relies on the array being C-contiguous, which is why it must not arrive in another
        // layout.
        const std::span<const double> flat(x.data(), x.shape(0) * x.shape(1));
        const std::size_t rows = x.shape(0), cols = x.shape(1);
        // Declared outside the block so that the result survives it and is converted only after
        // the GIL is back.
        std::vector<double> out;
        {
          // The guard takes the GIL again at the closing brace, also when the kernel throws, so
          // nanobind translates the exception with the GIL held.
          nb::gil_scoped_release release;
          out = qf::reverse_time_delay_embed(flat, rows, cols, ts_len, order);
        }
        return to_numpy(std::move(out));
      },
      "x"_a.noconvert(), "ts_len"_a, "order"_a);
  m.def(
      "dyn_perm_entropy",
      [](const Vec& x, std::int64_t order, std::int64_t delay, bool normalize) {
        return on_series(
            x, [&](qf::Series s) { return qf::perm_entropy(s, order, delay, normalize); });
      },
      "x"_a.noconvert(), "order"_a, "delay"_a, "normalize"_a);

  m.def(
      "dyn_petrosian_fd",
      [](const Vec& x) { return on_series(x, [](qf::Series s) { return qf::petrosian_fd(s); }); },
      "x"_a.noconvert());
  m.def(
      "dyn_katz_fd",
      [](const Vec& x) { return on_series(x, [](qf::Series s) { return qf::katz_fd(s); }); },
      "x"_a.noconvert());

  m.def(
      "dyn_spectrum_moment",
      [](const Vec& y, const std::string& kind) {
        // The name is resolved before on_series, so an unknown kind throws while the GIL is held
        // and before any computation starts.
        const auto k = moment_kind(kind);
        return on_series(y, [&](qf::Series s) { return qf::spectrum_moment(s, k); });
      },
      "amplitudes"_a.noconvert(), "kind"_a);

  m.def(
      "dyn_sum_log_values",
      [](const Vec& x) { return on_series(x, [](qf::Series s) { return qf::sum_log_values(s); }); },
      "x"_a.noconvert());
  m.def(
      "dyn_count_nan",
      [](const Vec& x) { return on_series(x, [](qf::Series s) { return qf::count_nan(s); }); },
      "x"_a.noconvert());
  m.def(
      "dyn_normalised_count_below_mean",
      [](const Vec& x) {
        return on_series(x, [](qf::Series s) { return qf::normalised_count_below_mean(s); });
      },
      "x"_a.noconvert());
  m.def(
      "dyn_normalised_count_above_mean",
      [](const Vec& x) {
        return on_series(x, [](qf::Series s) { return qf::normalised_count_above_mean(s); });
      },
      "x"_a.noconvert());
  m.def(
      "dyn_has_duplicate",
      [](const Vec& x) { return on_series(x, [](qf::Series s) { return qf::has_duplicate(s); }); },
      "x"_a.noconvert());
  m.def(
      "dyn_has_duplicate_min",
      [](const Vec& x) {
        return on_series(x, [](qf::Series s) { return qf::has_duplicate_min(s); });
      },
      "x"_a.noconvert());
  m.def(
      "dyn_has_duplicate_max",
      [](const Vec& x) {
        return on_series(x, [](qf::Series s) { return qf::has_duplicate_max(s); });
      },
      "x"_a.noconvert());
  m.def(
      "dyn_variance_larger_than_standard_deviation",
      [](const Vec& x) {
        return on_series(
            x, [](qf::Series s) { return qf::variance_larger_than_standard_deviation(s); });
      },
      "x"_a.noconvert());

  m.def(
      "dyn_band_statistics",
      [](const Vec& values, const IdxVec& offsets) {
        const auto v = span_of(values);
        // Only the pointer and the element count are taken from the array, before the GIL is
        // released; the offsets stay int64 and are not copied.
        const std::span<const std::int64_t> o(offsets.data(), offsets.shape(0));
        std::vector<double> out;
        {
          nb::gil_scoped_release release;
          out = qf::packed_band_statistics(v, o);
        }
        // No shape is passed here, unlike in dyn_time_delay_embed, so the caller has to regroup
        // the values: three bands give 36 values, twelve for each band.
        return to_numpy(std::move(out));
      },
      "values"_a.noconvert(), "offsets"_a.noconvert(),
      "Twelve statistics per band of the bands packed in `values` between `offsets`.");

  m.def(
      "dyn_feature_names",
      [] {
        std::vector<std::string> names;
        // Each name is copied into an owned std::string, which the vector caster turns into a
        // Python list of str in table order.
        for (const auto& e : dynamics_table()) names.emplace_back(e.name);
        return names;
      },
      "Names of the dynamics features that have a C++ kernel at default parameters.");
  m.def(
      "dyn_feature",
      [](std::string_view name, const Vec& x) {
        // A linear scan where the first match wins, so a second entry with the same name could
        // never be reached.
        for (const auto& e : dynamics_table()) {
          if (e.name != name) continue;
          // Tested only after the name has matched, so an unknown name is reported as such even
          // when the window is empty as well. Both cases reach Python as a ValueError.
          if (x.shape(0) == 0) throw std::invalid_argument("the window must not be empty");
          // `e` refers into the static table, so it stays valid while the kernel runs without the
          // GIL. The result goes through to_numpy whatever the number of values the feature
          // yields.
          return to_numpy(on_series(x, [&](qf::Series s) { return e.fn(s); }));
        }
        // `name` is a string_view, which cannot be appended to a string literal with +, hence the
        // explicit std::string.
        throw std::invalid_argument("no dynamics feature kernel named " + std::string(name));
      },
      "name"_a, "x"_a.noconvert(),
      "The values of the named feature's C++ kernel at default parameters on one non-empty, "
      "NaN-free window.");
}
