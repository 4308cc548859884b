// Bindings of the paired and light-curve feature kernels, bound into _native.paired.
#include <nanobind/stl/tuple.h>

#include <span>
#include <utility>
#include <vector>

#include "common.hpp"
#include "quilta/features/lomb_scargle.hpp"
#include "quilta/features/paired.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using quilta::bind::Vec;
using quilta::bind::span_of;
using quilta::bind::to_numpy;

namespace {

namespace qf = quilta::features;

}  // namespace

void init_features_paired(nb::module_& m) {
  // Every array argument is noconvert: the Python layer hands over C-contiguous float64
  // arrays once, and a silent copy here would hide a mistake there.
  m.def(
      "spread_shares",
      [](double value, std::int64_t n, double position, int points) {
        const qf::SpreadShares s = qf::spread_shares(value, n, position, points);
        // Copies just the first `s.count` entries: with a count of 4, entries 0 to 3 are returned
        // and anything behind them in `s.values` is left out.
        std::vector<double> values(s.values.begin(), s.values.begin() + s.count);
        // The shape comes from `s.count` and not from `values`, which is moved from in the next
        // statement.
        const auto count = static_cast<std::size_t>(s.count);
        return nb::make_tuple(s.first, to_numpy(std::move(values), {count}));
      },
      "value"_a, "n"_a, "position"_a, "m"_a,
      "(first, shares): `value` extirpolated onto `m` consecutive points of a grid of `n` "
      "points from index `first`.");

  m.def(
      "fast_lomb_scargle",
      [](const Vec& t, const Vec& v, double ofac, double hifac, int macc) {
        const auto ts = span_of(t);
        const auto vs = span_of(v);
        std::vector<double> power;
        qf::LombScarglePeak peak;
        {
          nb::gil_scoped_release release;
          // The grid is computed only for non-empty inputs of equal length. Otherwise `power`
          // stays empty and the kernel still receives both arrays, so the response to such input
          // is left to it.
          if (ts.size() == vs.size() && !ts.empty()) {
            // The buffer gets one slot per frequency. It must be sized with the same ofac, hifac
            // and macc as the call below, or its length would no longer match the grid of the
            // kernel.
            power.resize(qf::lomb_scargle_grid(ts.size(), ofac, hifac, macc).nout);
          }
          peak = qf::fast_lomb_scargle(ts, vs, ofac, hifac, macc, power);
        }
        // Building the array and the tuple needs the GIL, so this stands after the release block.
        // nb::make_tuple is used because the first element is already a Python-side array.
        return nb::make_tuple(to_numpy(std::move(power)), peak.nout, peak.jmax, peak.pmax,
                              peak.prob, peak.df);
      },
      "t"_a.noconvert(), "v"_a.noconvert(), "ofac"_a, "hifac"_a, "macc"_a,
      "(power, nout, jmax, pmax, prob, df): the fast Lomb-Scargle periodogram of values `v` "
      "at times `t` at the frequencies df, 2 df, ..., nout df.");

  m.def(
      "lomb_scargle_peak",
      [](const Vec& t, const Vec& v, double ofac, double hifac, int macc) {
        qf::LombScarglePeak peak;
        {
          nb::gil_scoped_release release;
          peak = qf::fast_lomb_scargle(span_of(t), span_of(v), ofac, hifac, macc);
        }
        // All five elements are plain C++ values, so a std::tuple is enough; the caster from
        // nanobind/stl/tuple.h converts it after the lambda returns.
        return std::make_tuple(peak.nout, peak.jmax, peak.pmax, peak.prob, peak.df);
      },
      "t"_a.noconvert(), "v"_a.noconvert(), "ofac"_a, "hifac"_a, "macc"_a,
      "(nout, jmax, pmax, prob, df) of the fast Lomb-Scargle periodogram, without keeping the "
      "power of every frequency.");

  auto bind_pair = [&m](const char* name,
                        double (*fn)(std::span<const double>, std::span<const double>),
                        const char* doc) {
    // `fn` is captured by value because the bound callable lives on after bind_pair has returned.
    // `m` is captured by reference above, which is fine since bind_pair is used only inside this
    // function.
    m.def(
        name,
        [fn](const Vec& mag, const Vec& time) {
          // The returned double is computed before the guard is destroyed, and nanobind converts
          // it to a Python float once the GIL is held again.
          nb::gil_scoped_release release;
          return fn(span_of(mag), span_of(time));
        },
        "mag"_a.noconvert(), "time"_a.noconvert(), doc);
  };
  // These kernels take magnitude first and time second, the reverse of the (t, v) order of the
  // Lomb-Scargle bindings. Both arrays have the same type, so a swap would not raise a type error.
  bind_pair("max_slope", &qf::max_slope, "Largest absolute magnitude step per time step.");
  bind_pair("eta_e", &qf::eta_e, "Von Neumann ratio of an unevenly sampled curve.");

  // Same scheme as bind_pair for kernels with a trailing frequency; the different function pointer
  // type is what calls for a second helper.
  auto bind_folded = [&m](const char* name,
                          double (*fn)(std::span<const double>, std::span<const double>, double),
                          const char* doc) {
    m.def(
        name,
        [fn](const Vec& mag, const Vec& time, double frequency) {
          nb::gil_scoped_release release;
          return fn(span_of(mag), span_of(time), frequency);
        },
        "mag"_a.noconvert(), "time"_a.noconvert(), "frequency"_a, doc);
  };
  // At a frequency of 0.5, 1 / frequency is 2 and the curve is folded at 4.
  bind_folded("psi_cs", &qf::psi_cs,
              "Range of the cumulative sum of the curve folded at twice 1 / frequency.");
  bind_folded("psi_eta", &qf::psi_eta,
              "Von Neumann ratio of the curve folded at twice 1 / frequency.");

  m.def(
      "structure_function_indices",
      [](const Vec& mag, const Vec& time) {
        // Filled by the kernel inside the block and read after it, so the tuple is made with the
        // GIL held. The positions are fixed: r[0] is m_21, r[1] is m_31 and r[2] is m_32.
        std::array<double, 3> r;
        {
          nb::gil_scoped_release release;
          r = qf::structure_function_indices(span_of(mag), span_of(time));
        }
        return std::make_tuple(r[0], r[1], r[2]);
      },
      "mag"_a.noconvert(), "time"_a.noconvert(),
      "(m_21, m_31, m_32): slopes between the log structure functions of orders 1, 2 and 3.");
}
