// Bindings of the engine's reducer and transform kernels over plain float64 / int64 arrays.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common.hpp"
#include "quilta/engine/reduce/distance.hpp"
#include "quilta/engine/reduce/duplicate.hpp"
#include "quilta/engine/reduce/math.hpp"
#include "quilta/engine/reduce/pair.hpp"
#include "quilta/engine/reduce/hypothesis_tests.hpp"
#include "quilta/engine/reduce/transform.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using quilta::bind::IdxVec;
using quilta::bind::span_of;
using quilta::bind::to_numpy;
using quilta::bind::Vec;
using quilta::bind::without_gil;
namespace r = quilta::engine::reduce;

namespace {

// Positions leave the engine as size_t and are copied to int64, the signed type the bindings also
// use for ticks.
nb::ndarray<nb::numpy, std::int64_t> idx(const std::vector<std::size_t>& v) {
  return to_numpy(std::vector<std::int64_t>(v.begin(), v.end()));
}

// Binds a kernel of one series that returns a number. The kernel is a template argument, so the
// lambda captures nothing and a new binding takes one line. noconvert makes an array of another
// dtype an error instead of a silent copy.
template <double (*F)(std::span<const double>)>
void def_unary(nb::module_& m, const char* name, const char* doc) {
  m.def(name, [](const Vec& x) { return without_gil([&] { return F(span_of(x)); }); }, "x"_a.noconvert(), doc);
}

// As def_unary, for kernels that return a series. to_numpy stands outside without_gil because it
// creates a Python object and needs the interpreter lock back.
template <std::vector<double> (*F)(std::span<const double>)>
void def_unary_array(nb::module_& m, const char* name, const char* doc) {
  m.def(name, [](const Vec& x) { return to_numpy(without_gil([&] { return F(span_of(x)); })); }, "x"_a.noconvert(), doc);
}

// The two-series form of def_unary. The lengths are not compared here, so a kernel that needs them
// equal has to check that itself.
template <double (*F)(std::span<const double>, std::span<const double>)>
void def_binary(nb::module_& m, const char* name, const char* doc) {
  m.def(
      name, [](const Vec& x, const Vec& y) { return without_gil([&] { return F(span_of(x), span_of(y)); }); }, "x"_a.noconvert(),
      "y"_a.noconvert(), doc);
}

// Combines the two previous forms: two series in, one series out, with the conversion to numpy
// again after the lock is retaken.
template <std::vector<double> (*F)(std::span<const double>, std::span<const double>)>
void def_binary_array(nb::module_& m, const char* name, const char* doc) {
  m.def(
      name, [](const Vec& x, const Vec& y) { return to_numpy(without_gil([&] { return F(span_of(x), span_of(y)); })); },
      "x"_a.noconvert(), "y"_a.noconvert(), doc);
}

// Draws a warping band as an n by m table of booleans. The cells of row i run from lo[i] up to but
// not including hi[i]: with m = 4, lo = 1 and hi = 3 the row is 0, 1, 1, 0. The band must hold n
// rows with hi at most m, since the writes are not checked.
nb::ndarray<nb::numpy, bool> band_mask(const r::WarpBand& b, std::size_t n, std::size_t m) {
  // Bytes are used because std::vector<bool> packs bits and offers no array that numpy could view.
  auto* owned = new std::vector<std::uint8_t>(n * m, 0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = b.lo[i]; j < b.hi[i]; ++j) (*owned)[i * m + j] = 1;
  }
  // The array views the vector's memory without copying it. The capsule is the array's owner and
  // deletes the vector once the last reference to it has gone.
  nb::capsule deleter(owned, [](void* p) noexcept { delete static_cast<std::vector<std::uint8_t>*>(p); });
  return nb::ndarray<nb::numpy, bool>(reinterpret_cast<bool*>(owned->data()), {n, m}, deleter);
}

// Truth value of a host result; an exception raised by its __bool__ re-emerges.
bool truth(const nb::object& v) {
  // The result has three outcomes: 1 for true, 0 for false and -1 when the test itself raised.
  const int t = PyObject_IsTrue(v.ptr());
  if (t < 0) throw nb::python_error();
  return t == 1;
}

// Matches the names exactly, including case, so "peak" is refused. nanobind turns the
// invalid_argument into a ValueError.
r::Peaks peaks_of(const std::string& kind) {
  if (kind == "PEAK") return r::Peaks::Peak;
  if (kind == "TROUGH") return r::Peaks::Trough;
  if (kind == "PEAK_AND_TROUGH") return r::Peaks::PeakAndTrough;
  throw std::invalid_argument("moving_avg_peak_trough: kind must be PEAK, TROUGH or PEAK_AND_TROUGH, got " + kind);
}

}  // namespace

// Most bindings here follow one path: take spans of the input arrays, run the kernel without the
// interpreter lock, then build the host result with the lock held. The exceptions keep the lock,
// mainly because they handle host objects or call back into Python.
void init_engine_reduce(nb::module_& m) {
  // The numbers of a list of host values, Null (None) left out, in one pass.
  m.def(
      "numeric_values",
      [](nb::handle values, nb::handle number_types, const std::string& method) {
        // A list or tuple is used as it is, and another iterable is first gathered into a list.
        // The result is a new reference, which `owner` releases on return as well as when an
        // exception leaves the loop.
        PyObject* seq = PySequence_Fast(values.ptr(), "numeric_values: the values must be a sequence");
        if (seq == nullptr) throw nb::python_error();
        const nb::object owner = nb::steal(seq);
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
        PyObject** items = PySequence_Fast_ITEMS(seq);
        // Positions and numbers grow together, so the host can tell where each number stood: [3,
        // None, 2.5] gives positions 0 and 2 with values 3.0 and 2.5.
        std::vector<std::int64_t> keep;
        std::vector<double> numbers;
        keep.reserve(static_cast<std::size_t>(n));
        numbers.reserve(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
          PyObject* v = items[i];
          // Only None is left out. A NaN is a float, so it is kept with its position.
          if (v == Py_None) continue;
          double d;
          // Floats are the cheap case: the number is read straight from the object, with no call
          // that could fail.
          if (PyFloat_Check(v)) {
            d = PyFloat_AS_DOUBLE(v);
          } else {
            // Ints, and bools as a subtype of int, skip the instance test. That test can run host
            // code and raise, hence the check for a negative result.
            if (!PyLong_Check(v)) {
              const int is_number = PyObject_IsInstance(v, number_types.ptr());
              if (is_number < 0) throw nb::python_error();
              if (is_number == 0) {
                const std::string type_name =
                    nb::cast<std::string>(nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(v))).attr("__name__"));
                throw nb::type_error((method + ": the values must be numbers, got " + type_name).c_str());
              }
            }
            // Ints convert directly and accepted instances of number_types through their
            // __float__.
            d = PyLong_Check(v) ? PyLong_AsDouble(v) : PyFloat_AsDouble(v);
            // -1.0 is both the error signal and a legitimate value, so the pending-exception test
            // tells them apart: the int -1 passes, while 10**400, too large for a double, raises
            // OverflowError.
            if (d == -1.0 && PyErr_Occurred()) throw nb::python_error();
          }
          keep.push_back(static_cast<std::int64_t>(i));
          numbers.push_back(d);
        }
        return nb::make_tuple(to_numpy(std::move(keep)), to_numpy(std::move(numbers)));
      },
      "values"_a, "number_types"_a, "method"_a,
      "(positions, float64 values) of the entries of a sequence that are not None; an entry that "
      "is neither int nor float nor an instance of `number_types` raises TypeError naming the "
      "method and the entry's type.");

  // Single-series reducers.
  def_unary<r::sum>(m, "sum", "numpy.sum of the values.");
  def_unary<r::mean>(m, "mean", "numpy.mean (NaN when empty).");
  def_unary<r::standard_deviation>(m, "standard_deviation", "Population standard deviation.");
  def_unary<r::skewness>(m, "skewness", "Biased skewness (scipy.stats.skew).");
  def_unary<r::kurtosis>(m, "kurtosis", "Biased excess kurtosis (scipy.stats.kurtosis).");
  def_unary<r::min>(m, "min", "Smallest value (NaN when any is NaN or none).");
  def_unary<r::max>(m, "max", "Largest value (NaN when any is NaN or none).");
  def_unary<r::median>(m, "median", "numpy.median.");
  def_unary<r::abs_energy>(m, "abs_energy", "Sum of squares.");
  def_unary<r::abs_sum_of_changes>(m, "abs_sum_of_changes", "Sum of absolute consecutive changes.");
  // The kernels from here to discrete_cosine return a series, so they go through def_unary_array
  // rather than def_unary.
  def_unary_array<r::fft_magnitude>(m, "fft", "|numpy.fft.rfft(x)|.");
  def_unary_array<r::auto_correlation>(m, "auto_correlation", "Autocorrelation at every lag (adjusted=False).");
  def_unary_array<r::dct2>(m, "discrete_cosine", "DCT-II without normalisation (scipy.fft.dct).");
  m.def(
      "percentile", [](const Vec& x, double q) { return without_gil([&] { return r::percentile(span_of(x), q); }); },
      "x"_a.noconvert(), "q"_a, "numpy.percentile(x, q), q in percent.");
  // Returns the bin contents without the edges; the caller already has lo, hi and the number of
  // divisions from which they follow.
  m.def(
      "histogram",
      [](const Vec& x, double lo, double hi, std::int64_t k, bool normalize) {
        return to_numpy(without_gil([&] { return r::histogram(span_of(x), lo, hi, k, normalize); }));
      },
      "x"_a.noconvert(), "lo"_a, "hi"_a, "num_divisions"_a, "normalize"_a,
      "numpy.histogram counts (densities when normalize) over [lo, hi].");
  m.def(
      "cdf",
      [](const Vec& x, double lo, double hi, std::int64_t k) {
        return to_numpy(without_gil([&] { return r::cdf(span_of(x), lo, hi, k); }));
      },
      "x"_a.noconvert(), "lo"_a, "hi"_a, "num_divisions"_a, "Share of values at or below each division's upper edge.");
  m.def(
      "integral", [](const IdxVec& t, const Vec& x) { return without_gil([&] { return r::integral(span_of(t), span_of(x)); }); },
      "ticks"_a.noconvert(), "x"_a.noconvert(), "Trapezoidal integral over the ticks.");
  m.def(
      "c3", [](const Vec& x, std::int64_t lag) { return without_gil([&] { return r::c3(span_of(x), lag); }); },
      "x"_a.noconvert(), "lag"_a, "tsfresh c3 at the lag.");
  // The default number of bins comes from the engine's constant, so the binding and the kernel
  // cannot drift apart.
  m.def(
      "entropy",
      [](const Vec& x, std::int64_t bins) { return without_gil([&] { return r::binned_entropy(span_of(x), bins); }); },
      "x"_a.noconvert(), "max_bins"_a = r::kEntropyBins, "Binned entropy (tsfresh binned_entropy).");
  m.def(
      "energy_ratio",
      [](const Vec& x, double s) { return without_gil([&] { return r::energy_ratio(span_of(x), s); }); }, "x"_a.noconvert(),
      "sum_squares"_a, "Sum of squares divided by sum_squares.");
  m.def(
      "regression",
      [](const IdxVec& t, const Vec& x, bool intercept) {
        // The kernel fills a plain struct while the lock is released, and the dict is filled
        // afterwards, since creating Python objects needs the lock.
        const r::Regression g = without_gil([&] { return r::regression(span_of(t), span_of(x), intercept); });
        nb::dict d;
        d["slope"] = g.slope;
        d["intercept"] = g.intercept;
        d["r_value"] = g.r_value;
        d["p_value"] = g.p_value;
        d["std_err"] = g.std_err;
        d["intercept_stderr"] = g.intercept_stderr;
        return d;
      },
      "ticks"_a.noconvert(), "x"_a.noconvert(), "approximate_intercept"_a, "Least-squares line on the ticks.");
  m.def(
      "describe",
      [](const Vec& x) {
        // The keys are those of pandas' describe, but the deviation divides by n and not n - 1:
        // for the values 1 and 3 it is 1.0, where pandas gives about 1.414.
        const r::Summary s = without_gil([&] { return r::describe(span_of(x)); });
        nb::dict d;
        d["count"] = s.count;
        d["mean"] = s.mean;
        d["std"] = s.std;
        d["min"] = s.min;
        d["25%"] = s.q25;
        d["50%"] = s.median;
        d["75%"] = s.q75;
        d["max"] = s.max;
        return d;
      },
      "x"_a.noconvert(), "Count, mean, population std, extremes and quartiles.");

  // Two-series statistics and distance statistics.
  def_binary<r::correlation>(m, "correlation", "Pearson correlation of two series of equal length.");
  def_binary_array<r::cross_correlation>(m, "cross_correlation", "Normalised full cross-correlation.");
  def_binary_array<r::convolve>(m, "convolve", "numpy.convolve(x, y, 'full').");
  def_binary<r::mutual_information>(m, "mutual_information", "Mutual information on floor(sqrt(n/5)) bins.");
  def_binary<r::distance_covariance>(m, "distance_covariance", "Distance covariance (V-statistic).");
  def_binary<r::distance_correlation>(m, "distance_correlation", "Distance correlation (V-statistic).");
  def_unary<r::distance_variance>(m, "distance_variance", "Distance variance (V-statistic).");

  // Tests.
  m.def(
      "adf",
      [](const Vec& x, std::optional<std::int64_t> lag, double threshold) {
        const r::AdfResult a = without_gil([&] {
          // The test is for presence, not for zero, so an explicit lag of 0 is used as given. With
          // None and 30 values the documented rule gives floor(cbrt(29)) = 3.
          return r::adf(span_of(x), lag ? *lag : r::adf_default_lag(x.shape(0)), threshold);
        });
        nb::dict d;
        d["statistic"] = a.statistic;
        d["p_value"] = a.p_value;
        d["used_lag"] = a.used_lag;
        d["nobs"] = a.nobs;
        // The critical values go into a dict of their own, keyed by significance level, beside the
        // threshold that the caller chose.
        nb::dict crit;
        crit["1%"] = a.critical_1;
        crit["5%"] = a.critical_5;
        crit["10%"] = a.critical_10;
        d["critical_values"] = crit;
        d["threshold"] = a.threshold;
        d["stationary"] = a.stationary;
        return d;
      },
      "x"_a.noconvert(), "lag"_a = nb::none(), "threshold"_a = -3.45,
      "Augmented Dickey-Fuller test with a constant; lag None takes floor(cbrt(n - 1)).");
  // The order of the arguments carries the meaning: the series to be explained comes first and the
  // supposed cause second. Swapping them asks the opposite question.
  m.def(
      "granger",
      [](const Vec& effect, const Vec& cause, std::int64_t lag) {
        const r::GrangerResult g = without_gil([&] { return r::granger(span_of(effect), span_of(cause), lag); });
        nb::dict d;
        d["f_statistic"] = g.f_statistic;
        d["p_value"] = g.p_value;
        d["df_num"] = g.df_num;
        d["df_den"] = g.df_den;
        return d;
      },
      "effect"_a.noconvert(), "cause"_a.noconvert(), "lag"_a, "Granger causality ssr F test.");
  m.def(
      "ljung_box",
      [](const Vec& x, std::int64_t num_lags, std::int64_t period) {
        const r::LjungBox lb = without_gil([&] { return r::ljung_box(span_of(x), num_lags, period); });
        return nb::make_tuple(lb.statistic, lb.p_value);
      },
      "x"_a.noconvert(), "num_lags"_a, "period"_a = 1, "(statistic, p_value) of the Ljung-Box test.");
  m.def(
      "ljung_box_windows",
      [](const Vec& x, std::int64_t window, std::int64_t step, std::int64_t num_lags, std::int64_t period) {
        // Not const, because the two float series are moved out of the struct below. The starts
        // are size_t and go through idx, which copies them.
        r::WindowedLjungBox w = without_gil([&] { return r::ljung_box_windows(span_of(x), window, step, num_lags, period); });
        return nb::make_tuple(idx(w.starts), to_numpy(std::move(w.statistic)), to_numpy(std::move(w.p_value)));
      },
      "x"_a.noconvert(), "window"_a, "step"_a, "num_lags"_a, "period"_a,
      "(starts, statistics, p_values) of the Ljung-Box test over sliding windows.");

  // Distances.
  m.def(
      "dtw",
      [](const Vec& x, const Vec& y) {
        // Plain DTW uses the same kernel as the two constrained forms, with a band that admits the
        // full table. A change to the kernel therefore affects all three.
        return without_gil([&] { return r::dtw_squared_euclidean(span_of(x), span_of(y), r::full_band(x.shape(0), y.shape(0))); });
      },
      "x"_a.noconvert(), "y"_a.noconvert(), "DTW with squared differences, square root of the cost.");
  m.def(
      "sakoe_chiba_dtw",
      [](const Vec& x, const Vec& y, std::int64_t radius) {
        return without_gil([&] {
          // The band is built from the two lengths and handed straight to the kernel, inside the
          // same stretch without the interpreter lock.
          return r::dtw_squared_euclidean(span_of(x), span_of(y), r::sakoe_chiba_band(x.shape(0), y.shape(0), radius));
        });
      },
      "x"_a.noconvert(), "y"_a.noconvert(), "radius"_a, "DTW inside a Sakoe-Chiba band.");
  m.def(
      "itakura_dtw",
      [](const Vec& x, const Vec& y, double slope, double offset) {
        return without_gil([&] {
          return r::dtw_squared_euclidean(span_of(x), span_of(y), r::itakura_band(x.shape(0), y.shape(0), slope, offset));
        });
      },
      "x"_a.noconvert(), "y"_a.noconvert(), "max_slope"_a, "center_offset_percentage"_a = 0.0,
      "DTW inside an Itakura parallelogram.");
  m.def(
      "sakoe_chiba_mask",
      [](std::size_t n, std::size_t mm, std::int64_t radius) {
        // Takes the band from the same function as sakoe_chiba_dtw, so for equal lengths and
        // radius the mask shows the cells that distance may use. The lock is kept, since band_mask
        // creates Python objects.
        return band_mask(r::sakoe_chiba_band(n, mm, radius), n, mm);
      },
      "n"_a, "m"_a, "radius"_a, "Admissible cells of the Sakoe-Chiba band.");
  m.def(
      "itakura_mask",
      [](std::size_t n, std::size_t mm, double slope, double offset) {
        // Pairs with itakura_dtw in the same way: equal lengths, slope and offset give the same
        // band.
        return band_mask(r::itakura_band(n, mm, slope, offset), n, mm);
      },
      "n"_a, "m"_a, "max_slope"_a, "center_offset_percentage"_a = 0.0, "Admissible cells of the Itakura band.");
  def_binary<r::manhattan>(m, "manhattan", "Sum of absolute differences; equal lengths required.");
  def_binary<r::sbd>(m, "sbd", "Shape-based distance.");
  m.def(
      "dl",
      [](const std::string& a, const std::string& b) {
        // Comparison is by byte of the UTF-8 text, so a character outside ASCII counts as several
        // positions: "é" stored as two bytes is at distance 2 from "e", one substitution and one
        // deletion.
        return r::optimal_string_alignment(a.size(), b.size(), [&](std::size_t i, std::size_t j) { return a[i] == b[j]; });
      },
      "a"_a, "b"_a, "Optimal-string-alignment distance of two texts (bytes).");
  m.def(
      "jaro_winkler",
      [](const std::string& a, const std::string& b) {
        // The kernel sees nothing but the two lengths and a test on positions, which lets the same
        // algorithm serve texts here and host callbacks in jaro_winkler_distance.
        return r::jaro_winkler(a.size(), b.size(), [&](std::size_t i, std::size_t j) { return a[i] == b[j]; });
      },
      "a"_a, "b"_a, "Jaro-Winkler distance of two texts (bytes).");
  // The engine function is overloaded, so a template argument needs the cast to pick the version
  // that takes two spans of doubles.
  def_binary<static_cast<double (*)(std::span<const double>, std::span<const double>)>(r::optimal_string_alignment)>(
      m, "dl_values", "Optimal-string-alignment distance of two numeric series.");
  def_binary<static_cast<double (*)(std::span<const double>, std::span<const double>)>(r::jaro_winkler)>(
      m, "jaro_winkler_values", "Jaro-Winkler distance of two numeric series.");

  // Distances with a host element distance or match, called back with the GIL held: cost(i, j)
  // -> float, match(i, j) -> truth value over positions i of the first and j of the second
  // series. A callback's exception re-emerges unchanged.
  m.def(
      "warp_distance",
      [](std::size_t n, std::size_t mm, nb::callable cost, const std::string& band, double constraint,
         double offset) {
        // `constraint` means different things by band: a radius for sakoe_chiba and a slope for
        // itakura, which alone also reads the offset. The full band ignores both.
        r::WarpBand b;
        if (band == "full") {
          b = r::full_band(n, mm);
        } else if (band == "sakoe_chiba") {
          // The radius arrives as a double because it shares its parameter with the slope. 2.0 is
          // accepted and 2.5 refused, rather than cut to 2 by the cast below; NaN is refused too,
          // as it equals nothing.
          if (constraint != std::floor(constraint)) {
            throw std::invalid_argument("sakoe_chiba_dtw: the radius must be a whole number of positions");
          }
          b = r::sakoe_chiba_band(n, mm, static_cast<std::int64_t>(constraint));
        } else if (band == "itakura") {
          b = r::itakura_band(n, mm, constraint, offset);
        } else {
          throw std::invalid_argument("warp_distance: band must be full, sakoe_chiba or itakura, got " + band);
        }
        // The callback gets positions, not elements, so the host looks the elements up itself and
        // they may be of a type the engine knows nothing about. Each call enters Python, so cost
        // grows with the number of cells the band admits.
        return r::dtw(n, mm, b, [&](std::size_t i, std::size_t j) { return nb::cast<double>(cost(i, j)); });
      },
      "n"_a, "m"_a, "cost"_a, "band"_a = "full", "constraint"_a = 0.0, "center_offset_percentage"_a = 0.0,
      "Accumulated warping cost with a host element cost.");
  m.def(
      "non_timewarped_distance",
      [](std::size_t n, std::size_t mm, nb::callable cost) {
        // One callback per pair of equal positions at most, so this is far cheaper than
        // warp_distance on long series.
        return r::non_timewarped(n, mm, [&](std::size_t i, std::size_t j) { return nb::cast<double>(cost(i, j)); });
      },
      "n"_a, "m"_a, "cost"_a, "Sum of the host cost over equal positions; equal lengths required.");
  m.def(
      "osa_distance",
      [](std::size_t n, std::size_t mm, nb::callable match) {
        return r::optimal_string_alignment(n, mm, [&](std::size_t i, std::size_t j) {
          // Going through truth lets the callback return whatever Python can test, such as a numpy
          // bool, and not just True or False.
          return truth(match(i, j));
        });
      },
      "n"_a, "m"_a, "match"_a, "Optimal-string-alignment distance with a host match test.");
  m.def(
      "jaro_winkler_distance",
      [](std::size_t n, std::size_t mm, nb::callable match) {
        return r::jaro_winkler(n, mm, [&](std::size_t i, std::size_t j) {
          return truth(match(i, j));
        });
      },
      "n"_a, "m"_a, "match"_a, "Jaro-Winkler distance with a host match test.");

  // Duplicates.
  m.def(
      "count_by_value",
      [](const Vec& x) {
        // Counting runs without the interpreter lock and the dict is filled after it. A dict keeps
        // insertion order, so the order of the counts carries over to the host.
        const auto counts = without_gil([&] { return r::count_by_value(span_of(x)); });
        nb::dict d;
        // Keys are Python floats. A NaN key does not equal another NaN, so the host finds its
        // count by walking the items, not by looking up a fresh NaN.
        for (const auto& [v, c] : counts) d[nb::float_(v)] = c;
        return d;
      },
      "x"_a.noconvert(), "Counts of the distinct values in order of first appearance (NaN counted as one value).");
  m.def(
      "has_duplicate",
      [](const Vec& x, std::optional<double> value) {
        // Tests whether a value was given, not whether it is non-zero, so asking about 0.0 works
        // and does not fall back to the search over all values.
        return without_gil([&] { return value ? r::has_duplicate(span_of(x), *value) : r::has_duplicate(span_of(x)); });
      },
      "x"_a.noconvert(), "value"_a = nb::none(), "Whether a value (or the given one) occurs at least twice.");
  m.def(
      "remove_consecutive_duplicate_values",
      [](const Vec& x) { return idx(without_gil([&] { return r::remove_consecutive_duplicates(span_of(x)); })); },
      "x"_a.noconvert(), "Positions kept: the first of every run of equal values.");
  m.def(
      "repeated_tick_runs",
      [](const IdxVec& t) {
        // The engine gives pairs, which are split into two parallel arrays: entry k of starts and
        // of ends describe the same run.
        const auto runs = without_gil([&] { return r::repeated_tick_runs(span_of(t)); });
        std::vector<std::size_t> starts, ends;
        for (const auto& [a, b] : runs) {
          starts.push_back(a);
          ends.push_back(b);
        }
        return nb::make_tuple(idx(starts), idx(ends));
      },
      "ticks"_a.noconvert(), "(starts, ends) of the runs of a repeated tick.");

  // Transforms.
  m.def(
      "min_max_scaler",
      [](const Vec& x, double a, double b) { return to_numpy(without_gil([&] { return r::min_max_scale(span_of(x), a, b); })); },
      "x"_a.noconvert(), "a"_a, "b"_a, "Min to a, max to b.");
  m.def(
      "zscore",
      [](const Vec& x, std::optional<double> mean, std::optional<double> sd) {
        // Half a pair is refused before any work, because the call below reads *sd after testing
        // the mean alone.
        if (mean.has_value() != sd.has_value()) {
          throw std::invalid_argument("zscore: mean and sd must either both be given or both be None");
        }
        r::ZScore z = without_gil([&] { return mean ? r::zscore(span_of(x), *mean, *sd) : r::zscore(span_of(x)); });
        // Mean and deviation are returned with the values, so the caller can pass them back in to
        // scale a second series in the same way as the first.
        return nb::make_tuple(to_numpy(std::move(z.values)), z.mean, z.sd);
      },
      "x"_a.noconvert(), "mean"_a = nb::none(), "sd"_a = nb::none(), "(values, mean, sd) of the z-score.");
  def_unary_array<r::difference>(m, "difference", "Consecutive differences (first dropped).");
  m.def(
      "ema", [](const Vec& x, double c) { return to_numpy(without_gil([&] { return r::ema(span_of(x), c); })); },
      "x"_a.noconvert(), "smoothing_constant"_a, "Exponential moving average with weight 1 - c.");
  m.def(
      "paa",
      [](const Vec& x, std::int64_t k) {
        // The host's `m` is called k here because m already names the module. Starts and means are
        // parallel, one entry per bucket.
        r::Buckets b = without_gil([&] { return r::paa(span_of(x), k); });
        return nb::make_tuple(idx(b.starts), to_numpy(std::move(b.values)));
      },
      "x"_a.noconvert(), "m"_a, "(starts, means) of the piecewise aggregate approximation.");
  m.def(
      "sax",
      [](const Vec& x, double lo, double hi, std::int64_t bins) {
        // The result holds bin numbers, not letters; turning them into symbols is left to the
        // host.
        return to_numpy(without_gil([&] { return r::sax(span_of(x), lo, hi, bins); }));
      },
      "x"_a.noconvert(), "lo"_a, "hi"_a, "num_bins"_a, "Bin index of each value.");
  m.def(
      "fit_regression",
      [](const IdxVec& t, const Vec& x, double p) {
        return to_numpy(without_gil([&] { return r::fit_regression(span_of(t), span_of(x), p); }));
      },
      "ticks"_a.noconvert(), "x"_a.noconvert(), "periodicity"_a, "Fitted values of OLS on [1, t, sin, cos].");
  m.def(
      "decompose",
      [](const Vec& x, std::int64_t p, bool multiplicative) {
        // The parts are moved out of the struct one by one, so none of the three series is copied
        // on its way to numpy.
        r::Decomposition d = without_gil([&] { return r::decompose(span_of(x), p, multiplicative); });
        return nb::make_tuple(to_numpy(std::move(d.trend)), to_numpy(std::move(d.seasonal)), to_numpy(std::move(d.residual)));
      },
      "x"_a.noconvert(), "samples_per_season"_a, "multiplicative"_a, "(trend, seasonal, residual).");
  m.def(
      "awgn",
      [](const Vec& x, double mean, double sd, std::uint64_t seed, std::uint64_t counter) {
        // The binding holds no random state: seed and counter come in with the call, so the caller
        // decides when a noise sequence repeats and when it moves on.
        return to_numpy(without_gil([&] { return r::awgn(span_of(x), mean, sd, seed, counter); }));
      },
      "x"_a.noconvert(), "mean"_a, "sd"_a, "seed"_a, "counter"_a, "x + mean + sd N(0, 1), NaN arguments from x.");
  m.def(
      "mwgn",
      [](const Vec& x, double sd, std::uint64_t seed, std::uint64_t counter) {
        // Takes seed and counter as awgn does. The noise scales with the value itself, so by the
        // documented formula a 0 stays 0 for finite noise, while awgn would shift it.
        return to_numpy(without_gil([&] { return r::mwgn(span_of(x), sd, seed, counter); }));
      },
      "x"_a.noconvert(), "sd"_a, "seed"_a, "counter"_a, "x (1 + sd N(0, 1)), a NaN sd from x.");
  m.def(
      "moving_avg_peak_trough",
      [](const Vec& x, std::int64_t window, double threshold, double influence, const std::string& kind) {
        // The name is translated first, so an unknown kind fails before the series is looked at
        // and the kernel works with an enum value.
        const r::Peaks k = peaks_of(kind);
        return to_numpy(without_gil([&] { return r::moving_avg_peak_trough(span_of(x), window, threshold, influence, k); }));
      },
      "x"_a.noconvert(), "window"_a, "threshold"_a, "influence"_a, "kind"_a = "PEAK_AND_TROUGH",
      "1 for peaks, -1 for troughs, 0 elsewhere.");
}
