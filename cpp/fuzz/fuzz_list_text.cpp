// Coverage-guided fuzzing of the list texts that bulk training reads: the number and time
// readers on the whole input, then bulk training of a small model on the input split at its
// first newline (times, values).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "quilta/engine/forecast/model_text.hpp"
#include "quilta/engine/forecast/selection.hpp"

using namespace quilta::engine::forecast;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    (void)parse_number_list(text);
  } catch (const std::invalid_argument&) {
  }
  try {
    (void)parse_time_list(text);
  } catch (const std::invalid_argument&) {
  }
  const std::size_t cut = text.find('\n');
  if (cut == std::string_view::npos) return 0;
  OnlinePredictor model(std::make_unique<RegularDynamicSelectionAlgorithm>(2, 8));
  try {
    bulk_train(model, text.substr(0, cut), text.substr(cut + 1));
  } catch (const std::invalid_argument&) {
    return 0;
  }
  const std::int64_t last = model.getLastTimeUpdated();
  if (last >= 0 && last < (std::int64_t{1} << 60)) {
    (void)model.forecastAt(static_cast<double>(last) + model.getAverageInterval());
    (void)deserialize_model(serialize_model(model));
  }
  return 0;
}
