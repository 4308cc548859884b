// Binding-side holders of engine objects shared by the engine binding files.
#pragma once

#include <nanobind/nanobind.h>

#include <memory>
#include <string>

#include "quilta/engine/expr.hpp"
#include "quilta/engine/keyed.hpp"
#include "quilta/engine/series.hpp"

namespace quilta::bind::engine {

// The engine observation collection of a bound series.
struct BoundSeries {
  quilta::engine::CollectionPtr c;
};

struct EngineBoundMulti {
  std::shared_ptr<const quilta::engine::BoundMultiTimeSeries> m;
};

struct EngineTimeSeries {
  quilta::engine::TimeSeriesPtr ts;
};

struct EngineMulti {
  std::shared_ptr<const quilta::engine::MultiTimeSeries> m;
};

struct EngineObservation {
  std::int64_t tick;
  quilta::engine::Value value;
};

struct Pair {
  nanobind::object first, second;
};

struct EngineExpr {
  quilta::engine::ExprPtr e;
};

struct EngineInterp {
  quilta::engine::InterpolatorPtr p;
  std::string text;
};

}  // namespace quilta::bind::engine
