// Coverage-guided fuzzing of the forecasting state text: every reader (models, detectors,
// learners, VAR) on the same input, and every object read is used a little. The custom mutator
// changes fields of the decoded state and writes it back with a valid checksum, so mutations reach
// the loaders' checks instead of stopping at the checksum.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "engine_state_samples.hpp"

using namespace quilta::engine;

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (auto f : {samples::Family::Model, samples::Family::Detector, samples::Family::Learner, samples::Family::Var}) {
    try {
      samples::read_and_use(f, text);
    } catch (const std::invalid_argument&) {
    }
  }
  return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
  std::mt19937_64 g(seed);
  if (g() % 4 != 0) {
    try {
      forecast::ModelState st =
          forecast::read_model_text(std::string_view(reinterpret_cast<const char*>(data), size));
      const int changes = 1 + static_cast<int>(g() % 3);
      for (int k = 0; k < changes; ++k) samples::mutate(st, g);
      const std::string out = forecast::write_model_text(st);
      if (out.size() <= max_size) {
        std::memcpy(data, out.data(), out.size());
        return out.size();
      }
    } catch (const std::invalid_argument&) {
    }
  }
  return LLVMFuzzerMutate(data, size, max_size);
}
