// Bindings of the anomaly detectors over forecasting models, the batch interval checks of a
// model, and the forecasting algorithms with exogenous inputs.
#include <nanobind/stl/string.h>
#include <nanobind/stl/map.h>
#include <nanobind/stl/unique_ptr.h>
#include <nanobind/stl/vector.h>

#include <cmath>
#include <limits>
#include <memory>
#include <span>
#include <string>

#include "common.hpp"
#include "engine_locks.hpp"
#include "quilta/engine/forecast/anomaly_detectors.hpp"
#include "quilta/engine/forecast/arimax.hpp"
#include "quilta/engine/forecast/model_text.hpp"
#include "quilta/engine/forecast/online_predictor.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace quilta::engine::forecast;
using quilta::bind::IdxVec;
using quilta::bind::EntryLocks;
using quilta::bind::with_detector;
using quilta::bind::with_learner;
using quilta::bind::with_model;
using quilta::bind::size_arg;
using quilta::bind::to_numpy;
using quilta::bind::Vec;

namespace {

// A time tick: an integer (numpy integers included) or a float with no fraction.
std::int64_t tick_of(nb::handle h) {
  // This branch comes first and also takes subclasses of float such as numpy.float64, so 5.0
  // becomes tick 5 while 5.5 is refused.
  if (PyFloat_Check(h.ptr())) {
    const double d = nb::cast<double>(h);
    // The limit stays below 2^63 (about 9.22e18), so the cast after this test cannot overflow. NaN
    // and the infinities fail isfinite before floor is compared.
    if (!std::isfinite(d) || d != std::floor(d) || std::abs(d) > 9.0e18)
      throw nb::value_error("isAnomaly: the time must be a whole number");
    return static_cast<std::int64_t>(d);
  }
  if (PyBool_Check(h.ptr()) || PyLong_Check(h.ptr())) return nb::cast<std::int64_t>(h);
  // Integer-like objects that are not Python ints, such as numpy integers, convert through
  // __index__. PyNumber_Index returns a new reference, which steal takes over; a null result means
  // that a Python exception is pending and python_error carries it on.
  if (PyIndex_Check(h.ptr())) {
    nb::object i = nb::steal(PyNumber_Index(h.ptr()));
    if (!i.is_valid()) throw nb::python_error();
    return nb::cast<std::int64_t>(i);
  }
  throw nb::type_error("isAnomaly: the time must be an int");
}

// Converts as Python's float() does, through __float__, so it takes numpy scalars and numeric text
// as well. It needs the interpreter lock, so callers run it before they enter with_detector.
double value_of(nb::handle h) {
  PyObject* f = PyNumber_Float(h.ptr());
  if (!f) throw nb::python_error();
  const double d = PyFloat_AsDouble(f);
  Py_DECREF(f);
  return d;
}

// int64 ticks and float64 values of equal length, from any sequences.
std::pair<std::vector<std::int64_t>, std::vector<double>> tick_value_arrays(nb::handle ticks, nb::handle values,
                                                                           const char* who) {
  // The dtype kind decides how the times are checked, so the array is first made without forcing a
  // type. An empty list becomes a float64 array, passes the float branch with nothing to check and
  // gives empty vectors.
  nb::module_ np = nb::module_::import_("numpy");
  nb::object t = np.attr("asarray")(ticks);
  const std::string kind = nb::cast<std::string>(t.attr("dtype").attr("kind"));
  if (kind == "f") {
    // (Each checked before the cast: one beyond the range of ticks would cast to any int.)
    auto fv = nb::cast<Vec>(np.attr("ascontiguousarray")(t.attr("ravel")(), "dtype"_a = np.attr("float64")));
    for (std::size_t i = 0; i < fv.shape(0); ++i) {
      const double x = fv(i);
      // NaN and fractions are refused here, while infinities fall through to the range test below:
      // 2.5 is reported as not whole, and inf or 1e19 as out of range. The number is printed
      // through Python's float so that the message shows 2.5 and not 2.500000.
      if (std::isnan(x) || (std::isfinite(x) && x != std::floor(x)))
        throw nb::value_error((std::string(who) + ": times must be whole numbers, got " + nb::cast<std::string>(nb::str(nb::float_(x))) +
                               " at position " + std::to_string(i)).c_str());
      // Written as a negated <= so that a value which does not compare as in range is refused too.
      if (!(std::abs(x) <= 9.0e18))
        throw nb::value_error((std::string(who) + ": time " + nb::cast<std::string>(nb::str(nb::float_(x))) + " at position " +
                               std::to_string(i) + " is out of range (ticks are whole numbers within +-9e18)").c_str());
    }
  } else if (kind != "i" && kind != "u" && kind != "b") {
    throw nb::type_error((std::string(who) + ": times must be integers").c_str());
  }
  // ravel flattens whatever shape came in, so a scalar gives one tick, and ascontiguousarray makes
  // the elements adjacent, which the pointer arithmetic in the return statement relies on.
  auto tv = nb::cast<IdxVec>(np.attr("ascontiguousarray")(t.attr("ravel")(), "dtype"_a = np.attr("int64")));
  auto vv = nb::cast<Vec>(np.attr("ascontiguousarray")(np.attr("ravel")(np.attr("asarray")(values, "dtype"_a = np.attr("float64")))));
  if (tv.shape(0) != vv.shape(0))
    throw nb::value_error((std::string(who) + ": " + std::to_string(tv.shape(0)) + " times but " +
                           std::to_string(vv.shape(0)) + " values").c_str());
  // The data is copied into vectors of its own because callers loop over it with the interpreter
  // lock released, when host code could be writing to the arrays.
  return {std::vector<std::int64_t>(tv.data(), tv.data() + tv.shape(0)),
          std::vector<double>(vv.data(), vv.data() + vv.shape(0))};
}

// A model or detector owned by a host object: the engine object refers to it without owning
// it, and the binding keeps the host object alive for as long as the engine object lives.
template <typename T>
std::shared_ptr<T> borrowed(T& obj) {
  return std::shared_ptr<T>(&obj, [](T*) {});
}

// Gives the detector a clone of its own, so the host's interpolator and the detector's do not
// share state and need no keep_alive. None becomes a null pointer, meaning no interpolator.
std::unique_ptr<OnlineInterpolator> interpolator_of(nb::handle h) {
  if (h.is_none()) return nullptr;
  OnlineInterpolator* p = nullptr;
  if (!nb::try_cast<OnlineInterpolator*>(h, p) || p == nullptr)
    throw nb::type_error("an interpolator must be an engine online interpolator or None");
  return p->clone();
}

// Parses detector state and insists on the concrete type D, so that the state of one detector
// class cannot be loaded into an object of another. Used by __setstate__ through add_copying.
template <typename D>
std::unique_ptr<D> restored(const std::string& text) {
  std::unique_ptr<AnomalyDetector> d;
  {
    // Parsing touches no Python object, so other threads may run meanwhile. The inner scope ends
    // before the type check, because throwing the nanobind error needs the interpreter lock back.
    nb::gil_scoped_release r;
    d = deserialize_detector(text);
  }
  // On a mismatch `d` still owns the object and frees it as the exception leaves.
  auto* p = dynamic_cast<D*>(d.get());
  if (!p) throw nb::value_error("deserializeDetector: the state holds another kind of detector");
  // Ownership moves from the base pointer to the typed one. Nothing can throw between the release
  // and the new unique_ptr, so the object has an owner again at once.
  d.release();
  return std::unique_ptr<D>(p);
}

// Adds copying and state loading to a concrete detector class. Both copies use D's copy
// constructor under the entry locks, so a copy cannot catch the detector or its models halfway
// through an update from another entry; the memo argument of __deepcopy__ is ignored.
template <typename D, typename C>
void add_copying(C& cls) {
  cls.def("__copy__", [](const D& d) { return with_detector(d, [&] { return std::make_unique<D>(d); }); })
      .def("__deepcopy__",
           [](const D& d, nb::handle) { return with_detector(d, [&] { return std::make_unique<D>(d); }); })
      .def("__setstate__", [](D& self, const std::string& text) {
        // The text is parsed completely before `self` is touched. nanobind passes __setstate__ an
        // object whose storage is not yet constructed, hence the placement new instead of an
        // assignment.
        auto d = restored<D>(text);
        new (&self) D(*d);
      });
}

// Turns positional constructor arguments into flags, with the count choosing their meaning: (True)
// sets disable_difference, (True, False) sets difference_all_data and clears diff_eta, and ()
// keeps the defaults of ExogenousFlags.
ExogenousFlags flags_of(nb::args args, const char* who) {
  ExogenousFlags f;
  auto truth = [](nb::handle h) {
    // PyObject_IsTrue gives -1 when the object's own truth test raises, and that exception is
    // passed on rather than read as a flag.
    const int t = PyObject_IsTrue(h.ptr());
    if (t < 0) throw nb::python_error();
    return t == 1;
  };
  if (args.size() == 1) {
    f.disable_difference = truth(args[0]);
  } else if (args.size() == 2) {
    f.difference_all_data = truth(args[0]);
    f.diff_eta = truth(args[1]);
  } else if (args.size() != 0) {
    throw nb::type_error((std::string(who) + ": takes (disable_difference) or (difference_all_data, diff_eta)").c_str());
  }
  return f;
}

// Copies a host sequence into a vector. Unlike tick_value_arrays it does not flatten: a scalar or
// a matrix is an error, so a table passed by mistake is not read as one long series.
std::vector<double> float_vector(nb::handle h, const char* who, const char* what) {
  nb::module_ np = nb::module_::import_("numpy");
  nb::object a = np.attr("asarray")(h, "dtype"_a = np.attr("float64"));
  if (nb::cast<int>(a.attr("ndim")) != 1)
    throw nb::value_error((std::string(who) + ": " + what + " must be one-dimensional").c_str());
  auto v = nb::cast<Vec>(np.attr("ascontiguousarray")(a));
  return std::vector<double>(v.data(), v.data() + v.shape(0));
}

// Adds construction, copying and state loading to a concrete algorithm class. `who` is captured as
// a bare pointer and read at later calls, so it must point to text that lives as long as the
// module, such as the string literals passed below.
template <typename A, typename C>
void add_horizon_init(C& cls, const char* who) {
  cls.def("__init__", [who](A* self, nb::args args) { new (self) A(flags_of(args, who)); })
      .def("__copy__", [](const A& a) { return with_learner(a, [&] { return std::make_unique<A>(a); }); })
      .def("__deepcopy__",
           [](const A& a, nb::handle) { return with_learner(a, [&] { return std::make_unique<A>(a); }); })
      .def("__setstate__", [](A& self, const std::string& text) {
        // Follows the same steps as restored: parse without the interpreter lock, check the
        // concrete type with the lock held, then construct in place. `a` keeps ownership
        // throughout and frees the parsed object after it has been copied.
        std::unique_ptr<HorizonAlgorithm> a;
        {
          nb::gil_scoped_release r;
          a = deserialize_horizon_algorithm(text);
        }
        auto* p = dynamic_cast<A*>(a.get());
        if (!p) throw nb::value_error("deserializeAlgorithm: the state holds another kind of algorithm");
        new (&self) A(*p);
      });
}

}  // namespace

// Registration order matters here: nanobind must know a base class before a class derived from it,
// so AnomalyDetector and HorizonAlgorithm are bound ahead of their subclasses. The lambdas share a
// pattern: convert host arguments, run the engine under the entry locks without the interpreter
// lock, then build the host result.
void init_engine_forecast_exog(nb::module_& m) {
  // ------------------------------------------------------------------ batch interval checks
  m.def(
      "bounds_at_many",
      [](const OnlinePredictor& model, nb::handle ticks, double confidence) {
        nb::module_ np = nb::module_::import_("numpy");
        // Times are taken as float64 without a whole-number check, so a fractional time reaches
        // boundsAt as it is. outside_bounds_many, in contrast, goes through tick_value_arrays and
        // refuses it.
        auto tv = nb::cast<Vec>(np.attr("ascontiguousarray")(
            np.attr("ravel")(np.attr("asarray")(ticks, "dtype"_a = np.attr("float64")))));
        std::vector<double> t(tv.data(), tv.data() + tv.shape(0));
        std::vector<double> out(2 * t.size());
        // One lock covers the whole loop, so the intervals of a call come from a single state of
        // the model even if another thread wants to train it.
        with_model(model, [&] {
          for (std::size_t i = 0; i < t.size(); ++i) {
            const auto b = model.boundsAt(t[i], confidence);
            // The pairs are stored row by row to match the (n, 2) shape given to to_numpy: time 0
            // fills slots 0 and 1, and time 3 fills slots 6 and 7.
            out[2 * i] = b.first;
            out[2 * i + 1] = b.second;
          }
        });
        const std::size_t n = t.size();
        return to_numpy(std::move(out), {n, std::size_t{2}});
      },
      "model"_a, "ticks"_a, "confidence"_a,
      "The forecast interval at each time: an (n, 2) array of lower and upper bounds.");
  m.def(
      "outside_bounds_many",
      [](const OnlinePredictor& model, nb::handle ticks, nb::handle values, double confidence) {
        auto [t, v] = tick_value_arrays(ticks, values, "isAnomaly");
        std::vector<bool> flags(t.size());
        with_model(model, [&] {
          for (std::size_t i = 0; i < t.size(); ++i) {
            const auto b = model.boundsAt(static_cast<double>(t[i]), confidence);
            // Both ends belong to the interval, so with bounds 1 and 3 the values 1 and 3 are not
            // flagged and 3.1 is. A NaN value is treated as missing and not flagged.
            flags[i] = !std::isnan(v[i]) && !(b.first <= v[i] && v[i] <= b.second);
          }
        });
        // std::vector<bool> packs its entries into bits and has no plain array behind it, so the
        // flags are widened to bytes before numpy takes them and converts them to bool.
        std::vector<std::uint8_t> out(flags.begin(), flags.end());
        nb::module_ np = nb::module_::import_("numpy");
        return np.attr("asarray")(to_numpy(std::move(out)), "dtype"_a = np.attr("bool_"));
      },
      "model"_a, "ticks"_a, "values"_a, "confidence"_a,
      "For each (time, value): a non-NaN value outside the model's interval at that time.");

  m.def(
      "detect_anomalies",
      [](OnlinePredictor& model, nb::handle ticks, nb::handle values, double confidence, bool update) {
        auto [t, v] = tick_value_arrays(ticks, values, "detectAnomalies");
        std::vector<std::int64_t> keep;
        std::vector<double> lower, upper, expected, error;
        with_model(model, [&] {
          // The scan runs under the same lock as the updates below, so the last time it reads
          // cannot change before they start. With a last time of 5, the ticks 6, 8, 8 are refused
          // at position 2 and the model has learned none of them.
          if (update) {
            // All or nothing: times the model would refuse fail before it learns anything.
            std::int64_t prev = model.getLastTimeUpdated();
            for (std::size_t i = 0; i < t.size(); ++i) {
              // A negative last time skips the order test, so the first tick then need only be
              // non-negative. From the second position on, `prev` is a checked tick and the test
              // is strict: equal times are refused.
              if (t[i] < 0 || (prev >= 0 && t[i] <= prev))
                throw std::invalid_argument("detectAnomalies: time " + std::to_string(t[i]) + " at position " +
                                            std::to_string(i) + " cannot update the model (times must increase)");
              prev = t[i];
            }
          }
          // Without update the batch gets no model, matching the loop below, which then leaves the
          // model untouched.
          OnlinePredictor::Batch batch(update ? &model : nullptr, v);
          for (std::size_t i = 0; i < t.size(); ++i) {
            const double at = static_cast<double>(t[i]);
            // The interval is read before updateModel sees the value, so no value is judged by a
            // model that has already learned it. Later values are judged by a model that has
            // learned the earlier ones when update is set.
            const auto b = model.boundsAt(at, confidence);
            if (!std::isnan(v[i]) && !(b.first <= v[i] && v[i] <= b.second)) {
              keep.push_back(static_cast<std::int64_t>(i));
              lower.push_back(b.first);
              upper.push_back(b.second);
              // Forecast and error are asked for flagged values only, and before the update, so
              // they describe the same model state as the bounds stored beside them.
              expected.push_back(model.forecastAt(at));
              error.push_back(model.errorAt(at));
            }
            // Runs for flagged and NaN values too; the verdict does not decide what is passed to
            // the model.
            if (update) model.updateModel(t[i], v[i]);
          }
          // Reached only when the loop ran to its end; an exception leaves the scope through the
          // batch's destructor instead.
          batch.finish();
        });
        // The five arrays run in parallel: entry k of the bounds, forecast and error belongs to
        // the value at input position keep[k].
        return nb::make_tuple(to_numpy(std::move(keep)), to_numpy(std::move(lower)), to_numpy(std::move(upper)),
                              to_numpy(std::move(expected)), to_numpy(std::move(error)));
      },
      "model"_a, "ticks"_a, "values"_a, "confidence"_a, "update_model"_a,
      "Positions of the values outside the model's interval at their times, with the interval, the "
      "forecast and the expected error there; with update_model the model learns each value after it "
      "is judged.");

  // ------------------------------------------------------------------ detectors
  nb::class_<AnomalyDetector>(m, "EngineAnomalyDetector")
      .def(
          "isAnomaly",
          [](AnomalyDetector& d, nb::handle t, nb::handle v) {
            // Both conversions call into Python, so they come before with_detector, which releases
            // the interpreter lock.
            const std::int64_t tt = tick_of(t);
            const double vv = value_of(v);
            return with_detector(d, [&] { return d.isAnomaly(tt, vv); });
          },
          "time"_a, "value"_a)
      .def(
          "isAnomalyMany",
          [](AnomalyDetector& d, nb::handle ticks, nb::handle values) {
            auto [t, v] = tick_value_arrays(ticks, values, "isAnomaly");
            std::vector<std::uint8_t> out(t.size());
            with_detector(d, [&] {
              // The times are checked as a whole before the first value is judged, because
              // isAnomaly may change the detector as it goes.
              d.check_times(t);
              OnlinePredictor::Batch batch(d.learner(), v);
              // The order of the calls matters, since what isAnomaly learns from one value can
              // affect its verdict on the next. The whole loop holds the detector's locks, so
              // calls from other threads cannot fall between two values.
              for (std::size_t i = 0; i < t.size(); ++i) out[i] = d.isAnomaly(t[i], v[i]) ? 1 : 0;
              batch.finish();
            });
            nb::module_ np = nb::module_::import_("numpy");
            return np.attr("asarray")(to_numpy(std::move(out)), "dtype"_a = np.attr("bool_"));
          },
          "ticks"_a, "values"_a, "isAnomaly over arrays of times and values, in order.")
      .def("resetDetector", [](AnomalyDetector& d) { with_detector(d, [&] { d.reset(); }); })
      .def("toString", [](const AnomalyDetector& d) { return with_detector(d, [&] { return d.describe(); }); })
      .def("__str__", [](const AnomalyDetector& d) { return with_detector(d, [&] { return d.describe(); }); })
      .def("__repr__", [](const AnomalyDetector& d) { return with_detector(d, [&] { return d.describe(); }); })
      .def("__getstate__",
           [](const AnomalyDetector& d) { return with_detector(d, [&] { return serialize_detector(d); }); });

  auto bounded = nb::class_<BoundedAnomalyDetector, AnomalyDetector>(m, "BoundedAnomalyDetector");
  bounded.def(
      "__init__",
      [](BoundedAnomalyDetector* self, OnlinePredictor& model, double confidence, nb::handle max_consecutive,
         bool update_anomalies) {
        // size_arg works on a host object and may raise, so it runs while the interpreter lock is
        // still held and before any entry lock is taken.
        const std::int64_t max_c = size_arg(max_consecutive, "BoundedAnomalyDetector", true);
        // The detector copies the model as it is now: nobody may train it meanwhile.
        with_model(model, [&] { new (self) BoundedAnomalyDetector(borrowed(model), confidence, max_c, update_anomalies); });
      },
      "model"_a, "confidence"_a, "max_consecutive"_a = 0, "update_anomalies"_a = true, nb::keep_alive<1, 2>());
  // The confidence given here shapes just the returned interval; isAnomaly is not told of it. A
  // level other than the detector's own therefore gives bounds that need not agree with the flags.
  bounded.def(
      "isAnomalyManyWithBounds",
      [](BoundedAnomalyDetector& d, nb::handle ticks, nb::handle values, double confidence) {
        auto [t, v] = tick_value_arrays(ticks, values, "isAnomaly");
        const std::size_t n = t.size();
        std::vector<std::uint8_t> flags(n);
        std::vector<double> lower(n), upper(n);
        with_detector(d, [&] {
          d.check_times(t);
          OnlinePredictor::Batch batch(d.learner(), v);
          for (std::size_t i = 0; i < n; ++i) {
            // the interval the value is judged against: the model as the earlier values left it
            const auto b = d.model().boundsAt(static_cast<double>(t[i]), confidence);
            lower[i] = b.first;
            upper[i] = b.second;
            flags[i] = d.isAnomaly(t[i], v[i]) ? 1 : 0;
          }
          batch.finish();
        });
        nb::module_ np = nb::module_::import_("numpy");
        return nb::make_tuple(np.attr("asarray")(to_numpy(std::move(flags)), "dtype"_a = np.attr("bool_")),
                              to_numpy(std::move(lower)), to_numpy(std::move(upper)));
      },
      "ticks"_a, "values"_a, "confidence"_a,
      "isAnomalyMany with, for each value, the interval at `confidence` (the detector's own level) "
      "that the model gave for its time just before judging it: (flags, lower, upper).");
  add_copying<BoundedAnomalyDetector>(bounded);

  auto knn = nb::class_<WindowedKNNAnomalyDetector, AnomalyDetector>(m, "WindowedKNNAnomalyDetector");
  knn.def(
      "__init__",
      [](WindowedKNNAnomalyDetector* self, double confidence, nb::handle k, nb::handle min_windows,
         nb::handle regular_interval, nb::handle window_size, nb::handle history_length, nb::handle interpolator) {
        const char* w = "WindowedKNNAnomalyDetector";
        // No entry lock is taken, since no model or other detector is involved and the object
        // under construction is not yet in use elsewhere. None as interpolator gives a null
        // pointer.
        new (self) WindowedKNNAnomalyDetector(confidence, size_arg(k, w, true), size_arg(min_windows, w, true),
                                              PyObject_IsTrue(regular_interval.ptr()) == 1, size_arg(window_size, w, true),
                                              size_arg(history_length, w, true), interpolator_of(interpolator));
      },
      "confidence"_a, "k"_a, "min_windows"_a, "regular_interval"_a, "window_size"_a, "history_length"_a,
      "interpolator"_a = nb::none());
  knn.def(
      "score",
      [](const WindowedKNNAnomalyDetector& d, double value) {
        // Starts as NaN, so the host sees NaN as the expected value whenever score does not write
        // one.
        double expected = std::numeric_limits<double>::quiet_NaN();
        const double s = with_detector(d, [&] { return d.score(value, &expected); });
        return nb::make_tuple(s, expected);
      },
      "value"_a, "The score of a value closing a window after the history, and the value the history expects.");
  add_copying<WindowedKNNAnomalyDetector>(knn);

  auto residual = nb::class_<WindowedResidualAnomalyDetector, AnomalyDetector>(m, "WindowedResidualAnomalyDetector");
  residual.def(
      "__init__",
      [](WindowedResidualAnomalyDetector* self, nb::handle regular_interval, nb::handle window_size,
         nb::handle interpolator, OnlinePredictor& model, AnomalyDetector& inner) {
        // The host arguments are converted here, while the interpreter lock is held; the
        // construction below runs without it.
        const bool regular = PyObject_IsTrue(regular_interval.ptr()) == 1;
        const std::int64_t w = size_arg(window_size, "WindowedResidualAnomalyDetector", true);
        auto interp = interpolator_of(interpolator);
        EntryLocks locks;
        // Detector and model are locked together, because the constructor receives both. Adding
        // the inner detector also adds the models it drives; if one of them is this same model,
        // EntryLocks drops the duplicate, without which the thread would wait for a mutex it
        // already holds.
        locks.model(model).detector(inner);
        quilta::bind::locked(locks, [&] {
          new (self) WindowedResidualAnomalyDetector(regular, w, std::move(interp), borrowed(model), borrowed(inner));
        });
      },
      "regular_interval"_a, "window_size"_a, "interpolator"_a.none(), "model"_a, "anomaly_detector"_a,
      nb::keep_alive<1, 5>(), nb::keep_alive<1, 6>());
  add_copying<WindowedResidualAnomalyDetector>(residual);

  m.def(
      "serialize_detector",
      [](const AnomalyDetector& d) { return with_detector(d, [&] { return serialize_detector(d); }); }, "detector"_a);
  m.def(
      "deserialize_detector",
      [](const std::string& text) {
        // The new detector is not yet visible to other threads, so the call needs no entry lock,
        // and the text is a C++ copy that can be read without the interpreter lock.
        nb::gil_scoped_release r;
        return deserialize_detector(text);
      },
      "text"_a, "A new detector from state text (ValueError on malformed or corrupted text).");

  // ------------------------------------------------------------------ exogenous-input algorithms
  nb::class_<HorizonAlgorithm>(m, "HorizonAlgorithm")
      .def(
          "updateModel",
          [](HorizonAlgorithm& a, nb::handle y, nb::handle x) {
            // The targets must be one-dimensional. Their number is not compared with the number of
            // regressor rows here; both go to the algorithm as given.
            const std::vector<double> yv = float_vector(y, "updateModel", "the target values");
            std::vector<double> xv;
            std::size_t cols = 0;
            if (!x.is_none()) {
              nb::module_ np = nb::module_::import_("numpy");
              nb::object arr = np.attr("asarray")(x, "dtype"_a = np.attr("float64"));
              const int ndim = nb::cast<int>(arr.attr("ndim"));
              const std::size_t size = nb::cast<std::size_t>(arr.attr("size"));
              // An empty array of whatever shape counts as no regressors and leaves the column
              // count at 0. The shape test applies to non-empty input, so [1, 2, 3] is refused
              // rather than guessed to be a row or a column.
              if (size > 0) {
                if (ndim != 2) throw nb::value_error("updateModel: the regressors must be a two-dimensional array (rows)");
                auto mat = nb::cast<quilta::bind::Mat>(np.attr("ascontiguousarray")(arr));
                cols = mat.shape(1);
                // The matrix is flattened row by row and the column count travels with it: [[1,
                // 2], [3, 4], [5, 6]] becomes 1, 2, 3, 4, 5, 6 with 2 columns.
                xv.assign(mat.data(), mat.data() + mat.shape(0) * mat.shape(1));
              }
            }
            with_learner(a, [&] { a.updateModel(yv, xv, cols); });
          },
          "y"_a, "exogenous"_a = nb::none(), "Adds target values (and their regressor rows) and refits.")
      .def(
          "forecastAhead",
          [](const HorizonAlgorithm& a, nb::handle steps, nb::handle x) {
            const std::int64_t h = size_arg(steps, "forecastAhead", true);
            // None is passed on as a null pointer, which stays distinct from a pointer to an empty
            // vector.
            if (x.is_none()) return with_learner(a, [&] { return a.forecastAhead(h, nullptr); });
            const std::vector<double> xv = float_vector(x, "forecastAhead", "the regressor values");
            return with_learner(a, [&] { return a.forecastAhead(h, &xv); });
          },
          "steps_ahead"_a, "exogenous"_a = nb::none())
      .def(
          "forecastAheadMany",
          [](const HorizonAlgorithm& a, nb::handle steps, nb::handle x) {
            const std::vector<double> sv = float_vector(steps, "forecastAheadMany", "the steps ahead");
            std::vector<std::int64_t> hs(sv.size());
            for (std::size_t i = 0; i < sv.size(); ++i) {
              // NaN fails the equality, and the infinities, which equal their own floor, fail the
              // range test. The limit lies below 2^53 (about 9.007e15), up to which a double holds
              // whole numbers exactly, so the cast gives the number that was passed.
              if (!(sv[i] == std::floor(sv[i])) || std::abs(sv[i]) > 9.0e15)
                throw nb::value_error("forecastAheadMany: the steps ahead must be whole numbers");
              hs[i] = static_cast<std::int64_t>(sv[i]);
            }
            std::vector<double> xv;
            if (!x.is_none()) {
              nb::module_ np = nb::module_::import_("numpy");
              nb::object arr = np.attr("asarray")(x, "dtype"_a = np.attr("float64"));
              // Here None and an empty array end up alike, as an empty vector, unlike in
              // forecastAhead.
              if (nb::cast<std::size_t>(arr.attr("size")) > 0) {
                if (nb::cast<int>(arr.attr("ndim")) != 2)
                  throw nb::value_error("forecastAheadMany: the regressors must be a two-dimensional array (rows)");
                auto mat = nb::cast<quilta::bind::Mat>(np.attr("ascontiguousarray")(arr));
                xv.assign(mat.data(), mat.data() + mat.shape(0) * mat.shape(1));
              }
            }
            std::vector<double> out = with_learner(a, [&] { return a.forecastAheadMany(hs, xv); });
            return quilta::bind::to_numpy(std::move(out));
          },
          "steps_ahead"_a, "exogenous"_a = nb::none(),
          "forecastAhead for each entry of steps_ahead, with the regressors held at the matching row of exogenous "
          "(or at the last row trained on), in one call.")
      .def("isInitialized", [](const HorizonAlgorithm& a) { return with_learner(a, [&] { return a.isInitialized(); }); })
      .def("resetModel", [](HorizonAlgorithm& a) { with_learner(a, [&] { a.resetModel(); }); })
      .def("summary", [](const HorizonAlgorithm& a) { return with_learner(a, [&] { return a.summary(); }); },
           "The numbers of the last fit, by name.")
      .def("toString", [](const HorizonAlgorithm& a) { return with_learner(a, [&] { return a.describe(); }); })
      .def("__str__", [](const HorizonAlgorithm& a) { return with_learner(a, [&] { return a.describe(); }); })
      .def("__repr__", [](const HorizonAlgorithm& a) { return with_learner(a, [&] { return a.describe(); }); })
      .def("__getstate__",
           [](const HorizonAlgorithm& a) { return with_learner(a, [&] { return serialize_horizon_algorithm(a); }); });

  // The algorithm classes below inherit training and forecasting from HorizonAlgorithm; what
  // differs is the type that add_horizon_init constructs, copies and accepts as saved state.
  auto arimax = nb::class_<ARIMAXAlgorithm, HorizonAlgorithm>(m, "ARIMAXAlgorithm");
  add_horizon_init<ARIMAXAlgorithm>(arimax, "ARIMAXAlgorithm");
  auto palr = nb::class_<ARIMAXPALRAlgorithm, HorizonAlgorithm>(m, "ARIMAXPALRAlgorithm");
  add_horizon_init<ARIMAXPALRAlgorithm>(palr, "ARIMAXPALRAlgorithm");
  auto rar = nb::class_<ARIMAXRARAlgorithm, HorizonAlgorithm>(m, "ARIMAXRARAlgorithm");
  add_horizon_init<ARIMAXRARAlgorithm>(rar, "ARIMAXRARAlgorithm");
  auto rsar = nb::class_<ARIMAXRSARAlgorithm, HorizonAlgorithm>(m, "ARIMAXRSARAlgorithm");
  add_horizon_init<ARIMAXRSARAlgorithm>(rsar, "ARIMAXRSARAlgorithm");
  auto dmlr = nb::class_<DMLRAlgorithm, HorizonAlgorithm>(m, "DMLRAlgorithm");
  add_horizon_init<DMLRAlgorithm>(dmlr, "DMLRAlgorithm");
  // Bound on this class alone, since the coefficients are not part of the HorizonAlgorithm
  // interface.
  dmlr.def("directCoefficients",
           [](const DMLRAlgorithm& a, std::size_t h) { return with_learner(a, [&] { return a.direct_coefficients(h); }); }, "h"_a,
           "The direct regression coefficients for horizon h (regressors, then the target lags).");

  m.def(
      "serialize_horizon_algorithm",
      [](const HorizonAlgorithm& a) { return with_learner(a, [&] { return serialize_horizon_algorithm(a); }); },
      "algorithm"_a);
  m.def(
      "deserialize_horizon_algorithm",
      [](const std::string& text) {
        nb::gil_scoped_release r;
        return deserialize_horizon_algorithm(text);
      },
      "text"_a, "A new algorithm from state text (ValueError on malformed or corrupted text).");
  m.def(
      "fit_regression_arma",
      [](const Vec& w, const quilta::bind::Mat& r, int p, int q) {
        // Both inputs are copied before the interpreter lock is released, so the fit works on
        // fixed numbers even if host code changes the arrays meanwhile.
        std::vector<double> wv(w.data(), w.data() + w.shape(0));
        if (r.shape(0) != w.shape(0)) throw nb::value_error("fit_regression_arma: rows differ");
        std::vector<double> rv(r.data(), r.data() + r.shape(0) * r.shape(1));
        RegArmaFit f;
        bool ok;
        {
          nb::gil_scoped_release rel;
          ok = fit_regression_arma(wv, rv, r.shape(1), p, q, f);
        }
        // A failed fit is reported as None, not as an exception. Both returns are wrapped in
        // nb::object because a lambda must have one return type.
        if (!ok) return nb::object(nb::none());
        return nb::object(nb::make_tuple(f.beta, f.phi, f.theta, f.sigma2, f.loglik));
      },
      "w"_a.noconvert(), "regressors"_a.noconvert(), "p"_a, "q"_a,
      "Regression with ARMA(p, q) errors by exact likelihood: (beta, phi, theta, sigma2, loglik) or None.");
  m.def(
      "partial_autocorrelations",
      [](const Vec& x, std::size_t L) {
        // Reads the array in place through a span, without a copy, and keeps the interpreter lock
        // for the whole computation.
        return partial_autocorrelations(std::span<const double>(x.data(), x.shape(0)), L);
      },
      "x"_a.noconvert(), "nlags"_a);
}
