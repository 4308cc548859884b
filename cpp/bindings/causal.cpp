// Bindings of the lagged partial-correlation test.
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include <cstddef>
#include <span>
#include <utility>

#include "common.hpp"
#include "quilta/causal/partial_correlation.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using quilta::bind::IdxVec;
using quilta::bind::Mat;
using quilta::bind::span_of;
using quilta::bind::to_numpy;
using quilta::bind::without_gil;
using quilta::causal::LaggedCorrelation;

void init_causal(nb::module_& m) {
  nb::class_<LaggedCorrelation>(m, "LaggedCorrelation",
                                "A T x N data set answering lagged partial-correlation tests.")
      .def(
          "__init__",
          [](LaggedCorrelation* self, const Mat& data) {
            // Nanobind passes uninitialised memory as self, so the object is built in place. The
            // two dimensions are T and N, and span_of gives the values row after row.
            new (self) LaggedCorrelation(span_of(data), data.shape(0), data.shape(1));
          },
          "data"_a.noconvert())
      .def_prop_ro("shape",
                   [](const LaggedCorrelation& s) { return nb::make_tuple(s.rows(), s.cols()); })
      .def(
          "run_test",
          [](LaggedCorrelation& s, std::int64_t x, std::int64_t y, const IdxVec& z, std::int64_t tau) {
            // The span is taken before the GIL is released and points into z, which lives until
            // the lambda returns. With noconvert, an array of another type or layout is refused
            // rather than copied.
            const auto zs = span_of(z);
            return without_gil([&] { return s.run_test(x, y, zs, tau); });
          },
          "x"_a, "y"_a, "z"_a.noconvert(), "tau"_a,
          "p-value of x at t - tau against y at t given y's and z's values at t-1 ... t-tau.")
      .def(
          "partial_correlation",
          [](LaggedCorrelation& s, std::int64_t x, std::int64_t y, const IdxVec& z, std::int64_t tau) {
            // As in run_test, the kernel sees z through a plain span, so nothing in the part
            // without the GIL touches a Python object.
            const auto zs = span_of(z);
            return without_gil([&] { return s.partial_correlation(x, y, zs, tau); });
          },
          "x"_a, "y"_a, "z"_a.noconvert(), "tau"_a)
      .def(
          "design",
          [](const LaggedCorrelation& s, std::int64_t x, std::int64_t y, const IdxVec& z,
             std::int64_t tau) {
            auto d = s.design(x, y, span_of(z), tau);
            // The columns are x and y, then tau lags of y and tau lags of each z variable. With
            // tau = 2 and three z variables that is 2 + 2 * (1 + 3) = 10. tau must not be
            // negative, as the cast would wrap.
            const std::size_t cols = 2 + static_cast<std::size_t>(tau) * (1 + z.shape(0));
            // Computed before the move below empties d. With 100 time steps and tau = 2, 980
            // values over 10 columns give 98 rows.
            const std::size_t rows = d.size() / cols;
            return to_numpy(std::move(d), {rows, cols});
          },
          "x"_a, "y"_a, "z"_a.noconvert(), "tau"_a,
          "The test's design: rows t = tau ... T-1, columns x(t-tau), y(t), y's lags, z's lags.");

  m.def(
      "design_pvalue",
      [](const Mat& design) {
        // Pointer and shape are read up front, so the part that runs without the GIL works on
        // plain C++ values.
        const auto d = span_of(design);
        const std::size_t r = design.shape(0), c = design.shape(1);
        return without_gil([&] { return quilta::causal::design_pvalue(d, r, c); });
      },
      "design"_a.noconvert(),
      "p-value of column 0 against column 1 given the other columns; NaN rows are dropped.");
}

// Bindings of the sparse Hawkes learner.
#include <nanobind/stl/string.h>

#include <string>

#include "quilta/causal/sparse_hawkes.hpp"

void init_causal_hawkes(nb::module_& m) {
  using quilta::bind::Vec;
  m.def(
      "fit_sparse_hawkes",
      [](const Vec& times, const IdxVec& types, std::int64_t K, std::int64_t nh, double sparse_level,
         bool power, const std::string& prior, std::int64_t itr_max, double err_threshold, double nu_mu,
         double nu_beta, double nu_A, double epsilon, double a_mu, double b_mu, double a_beta, double b_beta,
         double eta, std::int64_t report_every, nb::object progress) {
        quilta::causal::HawkesSettings s;
        // Checked before K is cast to an unsigned size further down, where -1 would turn into a
        // huge count.
        if (K < 1) throw nb::value_error("at least one event type is needed");
        if (prior == "gauss") s.prior = quilta::causal::HawkesPrior::gauss;
        else if (prior == "gamma") s.prior = quilta::causal::HawkesPrior::gamma;
        else if (prior == "gg") s.prior = quilta::causal::HawkesPrior::gg;
        else throw nb::value_error("prior must be \"gauss\", \"gamma\" or \"gg\"");
        s.nh = nh;
        s.sparse_level = sparse_level;
        s.power = power;
        s.itr_max = itr_max;
        s.err_threshold = err_threshold;
        s.nu_mu = nu_mu;
        s.nu_beta = nu_beta;
        s.nu_A = nu_A;
        s.epsilon = epsilon;
        s.a_mu = a_mu;
        s.b_mu = b_mu;
        s.a_beta = a_beta;
        s.b_beta = b_beta;
        s.eta = eta;
        // The callback runs with the GIL taken back for its duration only. An exception it
        // raises stops the fit and is raised again once the fit has returned.
        if (!progress.is_none() && report_every > 0) {
          s.report_every = report_every;
          // The callback is captured by value and so holds a Python reference. s is a local of
          // this lambda, created and destroyed with the GIL held.
          s.progress = [cb = progress](const quilta::causal::HawkesProgress& p) {
            nb::gil_scoped_acquire gil;
            try {
              cb(p.iteration, p.loglik, p.objective, p.residual);
              return true;
            } catch (nb::python_error& e) {
              // The error goes back into the interpreter's error state instead of being thrown
              // through the fit, and false asks the fit to stop. The check after the fit picks it
              // up.
              e.restore();
              return false;
            }
          };
        }
        const auto ts = span_of(times);
        const auto ks = span_of(types);
        const std::size_t k = static_cast<std::size_t>(K);
        auto f = without_gil([&] { return quilta::causal::fit_sparse_hawkes(ts, ks, k, s); });
        // This has to come before the dict and the arrays are created, because Python objects must
        // not be built with an error pending. python_error() takes over the pending exception, and
        // the fit's partial result is dropped.
        if (PyErr_Occurred()) throw nb::python_error();
        nb::dict out;
        const std::size_t events = f.events, hist = f.nh;
        out["mu"] = to_numpy(std::move(f.mu));
        out["beta"] = to_numpy(std::move(f.beta));
        // The flat vector of K * K values is shown as a square: for K = 3, nine values become a 3
        // x 3 array. Moving it hands the buffer to numpy without a copy.
        out["A"] = to_numpy(std::move(f.A), {k, k});
        out["A_epsilon"] = to_numpy(std::move(f.A_epsilon), {k, k});
        out["qself"] = to_numpy(std::move(f.qself));
        out["qhist"] = to_numpy(std::move(f.qhist), {events, hist});
        out["loglik"] = to_numpy(std::move(f.loglik));
        out["objective"] = to_numpy(std::move(f.objective));
        out["residual"] = to_numpy(std::move(f.residual));
        out["tau"] = f.tau;
        out["l0norm"] = f.l0norm;
        out["converged"] = f.converged;
        return out;
      },
      "times"_a.noconvert(), "types"_a.noconvert(), "K"_a, "nh"_a, "sparse_level"_a, "power"_a, "prior"_a,
      "itr_max"_a, "err_threshold"_a, "nu_mu"_a, "nu_beta"_a, "nu_A"_a, "epsilon"_a, "a_mu"_a, "b_mu"_a,
      "a_beta"_a, "b_beta"_a, "eta"_a, "report_every"_a = 0, "progress"_a = nb::none(),
      "Fits the cardinality-regularised Hawkes model by accelerated minorise-maximise iterations; returns\n"
      "a dict. With report_every > 0, progress(iteration, loglik, objective, residual) is called after\n"
      "every report_every-th iteration.");
}
