// Saved states of every forecasting object, changed field by field: each changed state is either
// refused with std::invalid_argument or read into an object that then works. Under the
// sanitizers this also shows that no change leads to a memory error or an oversized allocation.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "engine_state_samples.hpp"

using namespace quilta::engine;
using samples::Family;

namespace {

// Changed states per kind (the fuzzers go much further; this keeps the sanitized run short).
constexpr int kRounds = 120;
// Reading an ARIMAX state refits its order search on the stored values (about nine likelihood
// optimisations), a thousand times the cost of any other kind: fewer rounds there.
constexpr int kRefittingRounds = 30;

int rounds_for(const std::string& name) { return name == "ARIMAXAlgorithm" ? kRefittingRounds : kRounds; }

struct Outcome {
  int refused = 0, accepted = 0;
};

Outcome mutate_and_read(const samples::StateSample& s, int rounds, std::uint64_t seed) {
  Outcome o;
  std::mt19937_64 g(seed);
  for (int i = 0; i < rounds; ++i) {
    forecast::ModelState st = s.state;
    const int changes = 1 + static_cast<int>(g() % 3);
    for (int k = 0; k < changes; ++k) samples::mutate(st, g);
    std::string text;
    try {
      text = forecast::write_model_text(st);
    } catch (const std::invalid_argument&) {
      ++o.refused;  // the writer refuses some shapes (too deep, kind too long)
      continue;
    }
    try {
      samples::read_and_use(s.family, text);
      ++o.accepted;
    } catch (const std::invalid_argument&) {
      ++o.refused;
    } catch (const std::exception& e) {
      ADD_FAILURE() << s.name << " round " << i << ": " << typeid(e).name() << ": " << e.what();
    }
  }
  return o;
}

}  // namespace

TEST(EngineStateMutation, EveryKindRoundTripsUnchanged) {
  const auto all = samples::state_samples();
  std::set<std::string> names;
  for (const auto& s : all) {
    names.insert(s.name);
    const std::string text = forecast::write_model_text(s.state);
    EXPECT_NO_THROW(samples::read_and_use(s.family, text)) << s.name;
    EXPECT_EQ(forecast::write_model_text(forecast::read_model_text(text)), text) << s.name;
  }
  EXPECT_EQ(names.size(), all.size());
  EXPECT_GE(all.size(), 14u);
}

TEST(EngineStateMutation, ChangedStatesAreRefusedOrUsable) {
  for (const auto& s : samples::state_samples()) {
    const int rounds = rounds_for(s.name);
    const Outcome o = mutate_and_read(s, rounds, std::hash<std::string>()(s.name));
    // Most changes are caught by the loaders; some (a nearby real value) give a valid object.
    EXPECT_GT(o.refused, 0) << s.name;
    EXPECT_EQ(o.refused + o.accepted, rounds) << s.name;
  }
}

TEST(EngineStateMutation, ForgedCountsAndHorizonsAreRefused) {
  // Fields whose values would make a loaded object allocate or loop without bound.
  for (const auto& s : samples::state_samples()) {
    if (s.family != Family::Model) continue;
    struct Case {
      std::size_t field;
      std::int64_t value;
    };
    // error horizon, error window, update count
    for (const Case c : {Case{0, 4000}, Case{0, 100000}, Case{2, std::int64_t{1} << 40}, Case{5, 66000},
                         Case{5, std::int64_t{1} << 62}}) {
      forecast::ModelState st = s.state;
      ASSERT_GT(st.ints.size(), c.field) << s.name;
      st.ints[c.field] = c.value;
      EXPECT_THROW(samples::read_and_use(s.family, forecast::write_model_text(st)), std::invalid_argument)
          << s.name << " field " << c.field << " = " << c.value;
    }
  }
}

TEST(EngineStateMutation, ADetectedSeasonsLastTryIsKeptAndChecked) {
  // The rows of a detected season's last try (the training size the online model reads after the
  // fit) are saved after the fit: kept through a round trip, refused outside what a try takes,
  // and a state without them (as written before) still loads.
  forecast::ModelState detected, given;
  for (const auto& s : samples::state_samples()) {
    if (s.name == "hws_detected") detected = s.state;
    if (s.name == "hws") given = s.state;
  }
  ASSERT_EQ(detected.children.at(0).kind, "hws");
  const forecast::ModelState& hw = detected.children[0];
  ASSERT_EQ(hw.version, 4);
  ASSERT_GE(hw.ints.size(), 2u);
  EXPECT_EQ(hw.ints[hw.ints.size() - 2], 1);   // no provisional fit, no pending refit
  EXPECT_EQ(hw.ints.back(), 60);               // the one call's rows
  const auto read = [](const forecast::ModelState& st) {
    return forecast::deserialize_model(forecast::write_model_text(st));
  };
  EXPECT_EQ(forecast::write_model_text(read(detected)->save()), forecast::write_model_text(detected));
  for (const std::int64_t rows : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{16}, std::int64_t{10001},
                                  std::int64_t{1} << 41}) {
    forecast::ModelState st = detected;
    st.children[0].ints.back() = rows;
    EXPECT_THROW(read(st), std::invalid_argument) << "rows " << rows;
  }
  for (const std::int64_t part : {std::int64_t{0}, std::int64_t{4}}) {
    forecast::ModelState st = detected;
    st.children[0].ints[st.children[0].ints.size() - 2] = part;
    EXPECT_THROW(read(st), std::invalid_argument) << "part " << part;
  }
  {
    forecast::ModelState st = detected;  // as saved before the rows were kept: the first try's size
    st.children[0].ints.resize(st.children[0].ints.size() - 2);
    st.children[0].version = 1;
    EXPECT_NO_THROW(read(st));
  }
  {
    forecast::ModelState st = given;  // a given season has no tries
    ASSERT_EQ(st.children.at(0).kind, "hws");
    st.children[0].version = 4;
    st.children[0].ints.insert(st.children[0].ints.end(), {1, 60});
    EXPECT_THROW(read(st), std::invalid_argument);
  }
}
