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

// Model files: written through a temporary file of a name no other writer takes, beside the target,
// synced, then renamed into place (only that file, while its name names it), keeping the owner,
// group and mode of the file replaced where this process may give them; links at the path followed
// where the kernel's rule for sticky world-writable folders would follow them; a device, FIFO or
// socket at the path (or named by a link there) refused before anything is written. Read from regular
// files only, to the size of the open file, with a size cap. Failures throw std::invalid_argument
// carrying the OS reason or what to do.
void save_model_file(const OnlinePredictor& m, const std::string& path);
std::unique_ptr<OnlinePredictor> read_model_file(const std::string& path);

}  // namespace quilta::engine::forecast
