// Bindings of the BATS algorithm and of the vector-autoregressive forecaster, with the kernels
// that tests compare with statsmodels and with a transcription of the BATS recursions.
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/unique_ptr.h>
#include <nanobind/stl/vector.h>

#include <cmath>
#include <memory>
#include <span>

#include "common.hpp"
#include "quilta/engine/forecast/bats.hpp"
#include "quilta/engine/forecast/var.hpp"
#include "quilta/engine/records.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace quilta::engine::forecast;
using quilta::bind::Mat;
using quilta::bind::size_arg;
using quilta::bind::to_numpy;

namespace {

// Any array-like of numbers as a C-contiguous float64 numpy array of `ndim` dimensions.
nb::object float_array(nb::handle x, int ndim, const char* what) {
  // Checks that differ from those of the numpy call are made here so that messages start with the
  // name of the Python function, given in what.
  nb::module_ np = nb::module_::import_("numpy");
  nb::object arr;
  try {
    // C order matters as much as the type: the callers hand the buffer on as a flat run of rows.
    arr = np.attr("ascontiguousarray")(x, "dtype"_a = np.attr("float64"));
  } catch (nb::python_error& e) {
    // Whatever numpy raised becomes a TypeError with one wording. Rows of unequal length such as
    // [[1, 2], [3]] end here too, although numpy itself reports a ValueError.
    throw nb::type_error((std::string(what) + ": expected numbers").c_str());
  }
  // Dimensions are compared exactly, with one exception: ascontiguousarray turns a bare number
  // into an array of length 1, so 5.0 passes where one dimension is wanted. A flat list given for
  // a table of rows is refused.
  if (nb::cast<int>(arr.attr("ndim")) != ndim)
    throw nb::value_error((std::string(what) + ": expected a " + std::to_string(ndim) + "-dimensional array of numbers").c_str());
  return arr;
}

// Copies the numbers out, so callers can release the interpreter lock while the temporary numpy
// array goes away.
std::vector<double> row_of(nb::handle x, const char* what) {
  nb::object arr = float_array(x, 1, what);
  auto v = nb::cast<quilta::bind::Vec>(arr);
  return std::vector<double>(v.data(), v.data() + v.shape(0));
}

// 0 and negative horizons raise. The range is checked on the 64-bit value, before the cast, so a
// huge argument cannot wrap round into a valid int.
int horizon_of(nb::handle h, const char* what) {
  const std::int64_t v = size_arg(h, what);
  if (v < 1 || v > 100000) throw nb::value_error((std::string(what) + ": the horizon must lie in [1, 100000]").c_str());
  return static_cast<int>(v);
}

// Holds no data. It gives the static factory below a Python class to belong to.
struct Forecasters {};

// A second name for box_cox. In bats_filter a bool parameter called box_cox hides the function, so
// the call there has to go through this wrapper.
double box_cox_transform(double y, double lambda) { return box_cox(y, lambda); }

}  // namespace

void init_engine_forecast_bats_algorithm(nb::module_& m);

void init_engine_forecast_bats(nb::module_& m) {
  // BATSAlgorithm derives from Algorithm, which init_engine_forecast registers. That function must
  // have run first, or nanobind will not find the base class.
  init_engine_forecast_bats_algorithm(m);
  // Methods convert their arguments while holding the interpreter lock and release it before
  // calling the model. If a thread waited for the model's own lock with the interpreter lock in
  // hand, the other Python threads would stall, among them one that may have to finish before the
  // model is free.
  nb::class_<VarModel>(m, "VarModel")
      .def("update",
           [](VarModel& v, nb::handle row) {
             const auto r = row_of(row, "update");
             nb::gil_scoped_release g;
             v.update(r);
           },
           "values"_a, "Adds one row: a value of every series.")
      .def("updateMany",
           [](VarModel& v, nb::handle rows) {
             nb::object arr = float_array(rows, 2, "updateMany");
             const Mat a = nb::cast<Mat>(arr);
             // A table with no rows, such as one of shape (0, 3), changes nothing. An empty list
             // has one dimension and has already been refused by float_array.
             if (a.shape(0) == 0) return;
             // Rows follow one another in the span: 4 rows of 3 series make 12 values, and the
             // series count passed below tells the model where a row ends. arr keeps the buffer
             // alive during the call.
             std::span<const double> s(a.data(), a.shape(0) * a.shape(1));
             nb::gil_scoped_release g;
             v.updateMany(s, a.shape(1));
           },
           "rows"_a, "Adds many rows (rows x series).")
      .def("forecast",
           [](const VarModel& v, nb::handle h) {
             const int steps = horizon_of(h, "forecast");
             // Declared outside the inner block so that the interpreter lock is held again before
             // the prediction is returned and converted.
             quilta::engine::Prediction p;
             {
               nb::gil_scoped_release g;
               p.value = v.forecast(steps);
             }
             p.is_list = true;
             // This call computes point forecasts alone, and NaN marks the single-number fields as
             // not filled in. Bounds and errors per series come from forecastBounds and
             // forecastErrors.
             p.lower = p.upper = p.error = std::numeric_limits<double>::quiet_NaN();
             return p;
           },
           "h"_a, "The h-step forecast: a prediction whose value lists every series.")
      .def("forecastBounds",
           [](const VarModel& v, nb::handle h, double confidence) {
             const int steps = horizon_of(h, "forecastBounds");
             nb::gil_scoped_release g;
             return v.forecastBounds(steps, confidence);
           },
           "h"_a, "confidence"_a = 0.95, "Lower and upper bounds of the h-step forecast, one per series.")
      .def("forecastErrors",
           [](const VarModel& v, nb::handle h) {
             const int steps = horizon_of(h, "forecastErrors");
             nb::gil_scoped_release g;
             return v.forecastErrors(steps);
           },
           "h"_a)
      .def("getOrder",
           [](const VarModel& v) {
             nb::gil_scoped_release g;
             return v.getOrder();
           })
      // The model locks itself; the interpreter lock is released before it waits.
      .def("resetModel", [](VarModel& v) { nb::gil_scoped_release g; v.resetModel(); })
      .def("toString", [](const VarModel& v) { nb::gil_scoped_release g; return v.toString(); })
      .def("__str__", [](const VarModel& v) { nb::gil_scoped_release g; return v.toString(); })
      .def("__repr__", [](const VarModel& v) { nb::gil_scoped_release g; return v.toString(); })
      // A copy goes through the saved state, which is taken under the model's lock.
      .def("__copy__", [](const VarModel& v) { nb::gil_scoped_release g; return VarModel::load(v.save()); })
      .def("__deepcopy__",
           [](const VarModel& v, nb::handle) { nb::gil_scoped_release g; return VarModel::load(v.save()); })
      .def("__getstate__", [](const VarModel& v) { nb::gil_scoped_release g; return serialize_var(v); })
      .def("__setstate__", [](VarModel& self, const std::string& text) {
        // Parsed into a local first, so bad text raises before self is touched. self is storage
        // without a constructed object, hence the placement new.
        VarModel loaded = deserialize_var(text);
        new (&self) VarModel(std::move(loaded));
      });

  nb::class_<Forecasters>(m, "Forecasters")
      .def_static("var", [](nb::handle history) {
        // None becomes 0, so an explicit 0 also means the full history.
        return VarModel(history.is_none() ? 0 : size_arg(history, "var"));
      }, "history_length"_a = nb::none(), "A VAR forecaster refitted on the last `history_length` rows (None: all).");
  m.def("serialize_var", &serialize_var, "model"_a);
  m.def("deserialize_var", [](const std::string& text) { return deserialize_var(text); }, "text"_a);

  // Kernels for reference checks.
  m.def(
      "var_fit",
      [](nb::handle y, int p, std::size_t offset) {
        nb::object arr = float_array(y, 2, "var_fit");
        const Mat a = nb::cast<Mat>(arr);
        const std::size_t k = a.shape(1);
        VarFit f;
        {
          std::span<const double> s(a.data(), a.shape(0) * k);
          nb::gil_scoped_release g;
          f = fit_var(s, k, p, offset);
        }
        // Recovers the row count from the flat parameter array, one column per series. With k = 2
        // and p = 1 there is a constant and two lag terms, so 6 entries give 3 rows. This must be
        // read before params is moved.
        const std::size_t rows = f.params.size() / k;
        return nb::make_tuple(to_numpy(std::move(f.params), {rows, k}), to_numpy(std::move(f.sigma_u), {k, k}), f.aic);
      },
      "y"_a, "p"_a, "offset"_a = 0, "VAR(p) with a constant: (params, sigma_u, aic).");
  m.def(
      "var_select_order",
      [](nb::handle y, int max_order) {
        nb::object arr = float_array(y, 2, "var_select_order");
        const Mat a = nb::cast<Mat>(arr);
        std::span<const double> s(a.data(), a.shape(0) * a.shape(1));
        const std::size_t k = a.shape(1);
        // A negative argument asks for the default, which depends on both the number of rows and
        // the number of series.
        if (max_order < 0) max_order = var_default_max_order(a.shape(0), k);
        nb::gil_scoped_release g;
        return select_var_order(s, k, max_order);
      },
      "y"_a, "max_order"_a = -1, "The AIC order (max_order < 0: the default largest order).");
}

void init_engine_forecast_bats_algorithm(nb::module_& m) {
  nb::class_<BATSAlgorithm, Algorithm>(m, "BATSAlgorithm")
      .def("__init__",
           [](BATSAlgorithm* self, nb::handle training, bool box_cox) {
             new (self) BATSAlgorithm(size_arg(training, "BATSAlgorithm"), box_cox);
           },
           "training_sample_size"_a, "box_cox_transform"_a = false);

  // The filter with fixed parameters and seeds: one-step predictions over y and forecasts after
  // it (both in the transformed scale), and the variance factors of horizons 1..horizon.
  m.def(
      "bats_filter",
      [](nb::handle y, double lambda, bool box_cox, bool trend, bool damped, double alpha, double beta, double phi,
         std::vector<int> periods, std::vector<double> gammas, std::vector<double> ar, std::vector<double> ma,
         std::vector<double> seeds, int horizon) {
        const auto v = row_of(y, "bats_filter");
        BatsFilter f;
        // Filled by position with runs of equal types, so the order must match BatsSpec: a swapped
        // alpha and beta would still compile.
        f.spec = BatsSpec{box_cox, lambda, trend, damped, alpha, beta, phi, periods, gammas, ar, ma};
        for (int p : periods)
          if (p < 2) throw nb::value_error("bats_filter: periods must be >= 2");
        // Seeding comes after the spec is set and the periods are checked, so the filter never
        // starts from a rejected layout.
        f.seed(seeds);
        // fc is declared before vf, which takes its size from it. A negative horizon counts as 0
        // and leaves both empty.
        std::vector<double> fitted(v.size()), fc(static_cast<std::size_t>(std::max(horizon, 0))), vf(fc.size());
        for (std::size_t t = 0; t < v.size(); ++t) {
          // Reads the prediction before the filter sees v[t], so fitted[t] rests on the seeds and
          // earlier values. Swapping the two lines would let the observation predict itself.
          fitted[t] = f.mean();
          // The filter works in the transformed scale, so observations are transformed on the way
          // in. With box_cox false they enter unchanged, whatever lambda is.
          f.step(box_cox ? box_cox_transform(v[t], lambda) : v[t]);
        }
        for (int h = 1; h <= horizon; ++h) {
          // The filter has now absorbed the whole series. Horizon h goes to index h - 1 in both
          // arrays, so fc[0] and vf[0] describe the first step after y.
          fc[static_cast<std::size_t>(h - 1)] = f.forecast(h);
          vf[static_cast<std::size_t>(h - 1)] = f.variance_factor(h);
        }
        return nb::make_tuple(to_numpy(std::move(fitted)), to_numpy(std::move(fc)), to_numpy(std::move(vf)));
      },
      "y"_a, "lambda_"_a, "box_cox"_a, "trend"_a, "damped"_a, "alpha"_a, "beta"_a, "phi"_a, "periods"_a, "gammas"_a,
      "ar"_a, "ma"_a, "seeds"_a, "horizon"_a);
  m.def("box_cox", &box_cox_transform, "y"_a, "lambda_"_a);
  m.def("inverse_box_cox", &inverse_box_cox, "z"_a, "lambda_"_a);
  m.def("guerrero_lambda", [](nb::handle y, std::size_t block) {
    const auto v = row_of(y, "guerrero_lambda");
    return guerrero_lambda(v, block);
  }, "y"_a, "block"_a);
}
