// Online gap fillers: gaps are non-finite values or time jumps of at least 1.5 typical steps;
// a gap is filled once `post` valid points after it have arrived, from up to `pre` valid points
// before and `post` after it (fewer when fewer exist). Leading gaps are dropped.
#pragma once

#include <deque>
#include <memory>

#include "quilta/engine/forecast/online_predictor.hpp"

namespace quilta::engine::forecast {

class NeighbourFiller : public OnlineInterpolator {
 public:
  enum class Method { Linear, Spline, Average };
  NeighbourFiller(Method method, std::int64_t pre, std::int64_t post);
  std::unique_ptr<OnlineInterpolator> clone() const override { return std::make_unique<NeighbourFiller>(*this); }
  void push(std::int64_t t, double v, std::vector<std::pair<std::int64_t, double>>& out) override;
  void reset() override;
  ModelState save() const override;
  static std::unique_ptr<NeighbourFiller> load(const ModelState& s);
  std::string describe() const override;
  // Value at `t` from the neighbour points (times and values); NaN without points.
  static double fill(Method m, const std::vector<std::pair<std::int64_t, double>>& pts, std::int64_t t);

 private:
  struct Item { std::int64_t t; double v; bool gap; };
  void resolve(std::vector<std::pair<std::int64_t, double>>& out);
  Method method_;
  std::int64_t pre_, post_;
  std::deque<std::pair<std::int64_t, double>> history_;  // last `pre` valid points already emitted
  std::vector<Item> queue_;                             // from the first unresolved gap on
  std::int64_t last_t_ = -1;
  double step_ = 0.0;
  bool seen_valid_ = false;
};

// Fills a gap with the forecast of a model that is trained on the valid points it sees.
class ForecastingFiller : public OnlineInterpolator {
 public:
  explicit ForecastingFiller(std::shared_ptr<OnlinePredictor> model);
  ForecastingFiller(const ForecastingFiller& o);
  std::unique_ptr<OnlineInterpolator> clone() const override { return std::make_unique<ForecastingFiller>(*this); }
  void push(std::int64_t t, double v, std::vector<std::pair<std::int64_t, double>>& out) override;
  void reset() override;
  ModelState save() const override;
  static std::unique_ptr<ForecastingFiller> load(const ModelState& s);
  std::string describe() const override;
  const std::shared_ptr<OnlinePredictor>& model() const { return model_; }

 private:
  std::shared_ptr<OnlinePredictor> model_;
  std::int64_t last_t_ = -1;
  double step_ = 0.0;
  bool seen_valid_ = false;
};

}  // namespace quilta::engine::forecast
