// Coverage-guided fuzzing of the series state text reader: malformed text is refused with
// std::invalid_argument, and a series that is read writes back to text that reads again the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "quilta/engine/state_text.hpp"

using namespace quilta::engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CollectionPtr c;
  try {
    c = state::read_collection(text);
  } catch (const std::invalid_argument&) {
    return 0;
  }
  const std::string again = state::write_collection(*c);
  if (state::write_collection(*state::read_collection(again)) != again) std::abort();
  return 0;
}
