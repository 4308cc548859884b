// Forecasting models as checksummed state text and model files.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "quilta/engine/forecast/online_predictor.hpp"

namespace quilta::engine::forecast {

// A model state as state text of kind "forecast_model", and back (std::invalid_argument on any
// malformed, corrupted or inconsistent text).
std::string write_model_text(const ModelState& s);
ModelState read_model_text(std::string_view text);

std::string serialize_model(const OnlinePredictor& m);
std::unique_ptr<OnlinePredictor> deserialize_model(std::string_view text);

// Model files: written through a temporary file of its own beside the target, synced, then renamed
// into place; read to the end of the open file, with a size cap. Failures throw
// std::invalid_argument carrying the OS reason.
void save_model_file(const OnlinePredictor& m, const std::string& path);
std::unique_ptr<OnlinePredictor> read_model_file(const std::string& path);

}  // namespace quilta::engine::forecast
