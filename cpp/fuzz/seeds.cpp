// Writes the seed corpus of every fuzzer into <dir>/<fuzzer>/: the state texts of each kind of
// forecasting object (as the tests build them), series state texts, list texts and small
// expression programs.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine_state_samples.hpp"
#include "quilta/engine/series.hpp"
#include "quilta/engine/state_text.hpp"

using namespace quilta::engine;
namespace fs = std::filesystem;

namespace {

// Creates the directory first, because an output stream does not create missing directories.
// Binary mode keeps the bytes as given, with no newline translation, and an existing file of the
// same name is replaced.
void write(const fs::path& dir, const std::string& name, const std::string& content) {
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary) << content;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus dir>\n", argv[0]);
    return 2;
  }
  const fs::path root(argv[1]);
  // Each sample's own name becomes its file name, so two samples with the same name would leave
  // one seed.
  for (const auto& s : samples::state_samples())
    write(root / "fuzz_model_state", s.name, forecast::write_model_text(s.state));

  std::vector<CollectionPtr> series;
  {
    ObservationBuilder b;
    // Times 0, 3, ..., 15 with values 0, 0.5, ..., 2.5.
    for (int i = 0; i < 6; ++i) b.add(i * 3, Value::real(0.5 * i));
    series.push_back(b.result());
    ObservationBuilder m;
    // Mixes string and integer keys within one map; the second observation keeps the same keys.
    m.add(1, Value::map({{Value::string("x"), Value::real(-0.1)}, {Value::integer(3), Value::string("a b")}}));
    m.add(2, Value::map({{Value::string("x"), Value::real(2.0)}, {Value::integer(3), Value::string("")}}));
    series.push_back(m.result(TRS(1'000'000, 86'400'000'000'000LL)));
    ObservationBuilder l;
    l.add(1, Value::list({Value::tuple({Value::integer(1), Value::null()}), Value::array({1.25, 2.5})}));
    // Two observations share time 2 and differ in type, so the text holds a repeated time.
    l.add(2, Value::boolean(true));
    l.add(2, Value::string("z"));
    series.push_back(l.result());
    series.push_back(Collection::empty());
  }
  for (std::size_t i = 0; i < series.size(); ++i)
    write(root / "fuzz_series_state", "series" + std::to_string(i), state::write_collection(*series[i]));

  // Each text holds times, a newline, then values, because the list fuzzer cuts its input at the
  // first newline.
  const char* lists[] = {
      "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]\n[1.5, 2.5, nan, 3.0, 4.5, 5.0, 6.5, 7.0, 8.5, 9.0, 10.5, 11.0]",
      "[np.int64(0), np.int64(2), 4.0, True]\n[np.float64(1.0), -inf, np.True_, np.False_]",
      "[]\n[]",
      "[0, 10]\n[1e308, -1e-308]",
  };
  for (std::size_t i = 0; i < std::size(lists); ++i) write(root / "fuzz_list_text", "list" + std::to_string(i), lists[i]);

  // Expression programs (see fuzz_expression.cpp): id(Number) + 2.5; x > 3 and x < 10;
  // matches(id(String), "a.*c"); if-then-else over a comparison.
  const std::vector<std::vector<unsigned char>> programs = {
      {0, 1, 1, 1, 20, 10, 0},
      {0, 1, 2, 3, 11, 2, 0, 1, 2, 10, 11, 0, 12, 1},
      {0, 3, 3, 4, 'a', '.', '*', 'c', 14},
      {0, 1, 2, 5, 11, 2, 1, 1, 8, 2, 9, 16},
  };
  // The iterator pair keeps zero bytes. Building from a C string would stop at the first one, and
  // these programs start with 0.
  for (std::size_t i = 0; i < programs.size(); ++i)
    write(root / "fuzz_expression", "program" + std::to_string(i),
          std::string(programs[i].begin(), programs[i].end()));
  return 0;
}
