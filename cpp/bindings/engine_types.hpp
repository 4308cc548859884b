// Binding-side holders of engine objects shared by the engine binding files.
#pragma once

#include <memory>

#include "quilta/engine/series.hpp"

namespace quilta::bind::engine {

// The engine observation collection of a bound series.
struct BoundSeries {
  quilta::engine::CollectionPtr c;
};

struct EngineBoundMulti {
  std::shared_ptr<const quilta::engine::BoundMultiTimeSeries> m;
};

}  // namespace quilta::bind::engine
