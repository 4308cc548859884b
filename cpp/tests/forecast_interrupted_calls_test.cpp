// A call interrupted at any point (Ctrl-C reaches a fit as Cancelled) leaves a model that goes on
// learning as its saved state does: a call is no part of the state, so no model, nor any of a
// selection's candidates, may stay inside one.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "quilta/engine/forecast/cancellation.hpp"
#include "quilta/engine/forecast/model_text.hpp"
#include "quilta/engine/forecast/online_predictor.hpp"
#include "quilta/engine/forecast/selection.hpp"

using namespace quilta::engine::forecast;

namespace {

// Hourly values with a daily season (level 40, swing 8, noise 0.8).
std::vector<double> hourly(std::size_t n, unsigned seed) {
  std::mt19937_64 g(seed);
  std::normal_distribution<double> e(0.0, 0.8);
  std::vector<double> y(n);
  for (std::size_t i = 0; i < n; ++i)
    y[i] = 40.0 + 8.0 * std::sin(2.0 * std::numbers::pi * static_cast<double>(i % 24) / 24.0) + e(g);
  return y;
}

std::vector<std::int64_t> times(std::size_t from, std::size_t to) {
  std::vector<std::int64_t> t;
  for (std::size_t i = from; i < to; ++i) t.push_back(static_cast<std::int64_t>(i));
  return t;
}

std::unique_ptr<OnlinePredictor> reloaded(const OnlinePredictor& m) {
  return OnlinePredictor::load(read_model_text(write_model_text(m.save())));
}

}  // namespace

// A history longer than the rows a candidate keeps, in one call: the candidates estimate at its
// end on 10 000 rows each. The call is interrupted at the k-th check of the cancellation scope
// for k over a widening range, until a call runs to its end: the interrupt lands in the
// candidates' first fits, in their estimates at the call's end, or between them. The model and
// its saved state then take the same values (single updates, then a call) and end alike.
TEST(InterruptedCalls, AnInterruptedSelectionCallGoesOnAsItsSavedState) {
  const std::size_t n = 12000, more = 600;
  const std::vector<double> y = hourly(n + 2 * more, 7);
  const std::vector<double> head(y.begin(), y.begin() + n);
  int interrupted = 0;
  for (int k = 1, step = 1; k < 100000; k += step, step = step * 3 / 2 + 1) {
    OnlinePredictor m(std::make_unique<RegularDynamicSelectionAlgorithm>(1, 48));
    bool stopped = false;
    {
      int checks = 0;
      CancellationScope scope([&] { return ++checks >= k; });
      try {
        m.updateMany(times(0, n), head);
      } catch (const Cancelled&) {
        stopped = true;
      }
    }
    if (!stopped) break;
    ++interrupted;
    std::unique_ptr<OnlinePredictor> copy;
    ASSERT_NO_THROW(copy = reloaded(m)) << "interrupted at check " << k;
    for (std::size_t i = n; i < n + more; ++i) {
      m.updateModel(static_cast<std::int64_t>(i), y[i]);
      copy->updateModel(static_cast<std::int64_t>(i), y[i]);
    }
    const std::vector<double> tail(y.begin() + n + more, y.end());
    m.updateMany(times(n + more, n + 2 * more), tail);
    copy->updateMany(times(n + more, n + 2 * more), tail);
    EXPECT_EQ(write_model_text(m.save()), write_model_text(copy->save())) << "interrupted at check " << k;
    const double at = static_cast<double>(n + 2 * more + 5);
    EXPECT_EQ(m.forecastAt(at), copy->forecastAt(at)) << "interrupted at check " << k;
  }
  EXPECT_GE(interrupted, 3);  // the range reached into the call before a call ran through
}
