// The judgement of values far out of line (WildScreen) over generated streams of ordinary parts:
// every value it sends on as missing is a glitch by its rule, every other value reaches the model
// in order and unchanged, and what it holds survives a save at any row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "quilta/engine/forecast/online_predictor.hpp"

using namespace quilta::engine::forecast;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A stream and, for each row, what the screen must do with it.
// (Either: a first reading, missing only where it lies far by the rule from the two after it;
// Free: a value of the first day of a bell after a stretch of far smaller changes, which a bound
// read on that stretch alone may take for a glitch, or a counter's top before its reset.)
enum class Must { Take, Drop, Either, Free };

struct Stream {
  std::vector<double> y;
  std::vector<Must> must;
  std::string what;  // the parts, for a failure's message
};

// Builds a stream part by part: a level with noise, and the events of ordinary streams.
class Builder {
 public:
  explicit Builder(std::uint64_t seed) : rng_(seed) {}

  double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng_); }
  int integer(int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng_); }
  double noise() { return std::normal_distribution<double>(0.0, sigma_)(rng_); }

  void start(double level, double sigma) {
    level_ = level;
    sigma_ = sigma;
  }
  void push(double v, Must m = Must::Take) {
    s_.y.push_back(v);
    s_.must.push_back(m);
  }
  void quiet(int n) {
    for (int i = 0; i < n; ++i) push(level_ + noise());
  }
  void note(const std::string& w) { s_.what += w + "; "; }
  // A step of `size` deviations, reached at once, through an overshoot (the first value beyond the
  // new level by up to 0.6 of the step) or through a ringing settle.
  void step(double size, int how) {
    const double to = level_ + size * sigma_, by = to - level_;
    note("step " + std::to_string(size) + (how == 1 ? " overshoot" : how == 2 ? " ringing" : ""));
    if (how == 1) push(to + uniform(0.1, 0.6) * by + noise());
    if (how == 2)
      for (int k = 1; k < 12; ++k) push(to + 0.3 * by * std::cos(k) * std::pow(0.7, k) + noise());
    level_ = to;
    quiet(integer(150, 300));
  }
  // A plateau of `size` deviations that comes for `width` values and goes.
  void plateau(double size, int width) {
    note("plateau " + std::to_string(size) + " x " + std::to_string(width));
    const double base = level_;
    level_ = base + size * sigma_;
    quiet(width);
    level_ = base;
    quiet(integer(150, 300));
  }
  // A ramp of `slope` deviations a value over `n` values, then the level stays.
  void ramp(double slope, int n) {
    note("ramp " + std::to_string(slope) + " x " + std::to_string(n));
    for (int i = 0; i < n; ++i) {
      level_ += slope * sigma_;
      push(level_ + noise());
    }
    quiet(integer(150, 300));
  }
  // A counter that counts up by about `rate` deviations a value and resets to its start.
  void counter(double rate, int n) {
    note("counter " + std::to_string(rate));
    const double base = level_;
    for (int r = 0; r < 3; ++r) {
      double acc = base;
      // (the top before a reset lies beyond the values before it, away from the reset: where the
      // bound was read before the counter, the rule may take it for a glitch before a step)
      for (int i = 0; i < n; ++i) push(acc += rate * sigma_ * uniform(0.5, 1.5), i + 1 == n ? Must::Free : Must::Take);
    }
    level_ = base;
    quiet(integer(150, 300));
  }
  void noise_times(double f) {
    note("noise x " + std::to_string(f));
    sigma_ *= f;
    quiet(integer(300, 500));
  }
  // One or two glitches far out of line among quiet values.
  void glitch(int count) {
    const double far[] = {999999.0, -999999.0, 1e6 * std::max(std::abs(level_), 1.0), 1e12};
    note("glitch x " + std::to_string(count));
    // (far beyond the stream's own changes of the last stretches too: a counter's or a day's)
    double recent = 0.0;
    for (std::size_t i = s_.y.size() > 600 ? s_.y.size() - 600 : 1; i < s_.y.size(); ++i)
      if (std::isfinite(s_.y[i]) && std::isfinite(s_.y[i - 1])) recent = std::max(recent, std::abs(s_.y[i] - s_.y[i - 1]));
    for (int k = 0; k < count; ++k) {
      double g = far[integer(0, 3)];
      if (std::abs(g - level_) < 1e3 * recent) g = level_ + (g > level_ ? 1e4 : -1e4) * recent;
      push(g, Must::Drop);
    }
    quiet(integer(150, 300));
  }
  // A long outage; its first reading is true or `first` times the level (0, 0.5, 2, 10).
  void outage(int n, double first) {
    note("outage " + std::to_string(n) + " first x " + std::to_string(first));
    for (int i = 0; i < n; ++i) push(kNaN, Must::Either);
    // (a first reading is missing where it lies far by the rule from the two after it; a bad one
    // far from a level well clear of 0 is)
    if (first < 0) {
      push(level_ + noise(), Must::Either);
    } else {
      push(first * level_, std::abs(level_) > 200.0 * sigma_ ? Must::Drop : Must::Either);
    }
    quiet(integer(150, 300));
  }
  // Days of a bell after a quiet night (`per_day` values a day).
  void bells(int days, int per_day, double top, double night_sigma, double day_sigma) {
    note("bells");
    for (int d = 0; d < days * per_day; ++d) {
      const double h = static_cast<double>(d % per_day) / per_day;
      const double b = top * std::max(0.0, std::sin(std::numbers::pi * (h - 0.25) / 0.5));
      push(b > 0.0 ? b + std::normal_distribution<double>(0.0, day_sigma)(rng_)
                   : std::normal_distribution<double>(0.0, night_sigma)(rng_),
           d < per_day ? Must::Free : Must::Take);
    }
    level_ = 0.0;
    sigma_ = night_sigma;
    quiet(integer(150, 300));
  }
  Stream take() { return std::move(s_); }

 private:
  std::mt19937_64 rng_;
  double level_ = 0.0, sigma_ = 1.0;
  Stream s_;
};

Stream generate(std::uint64_t seed) {
  Builder b(seed);
  const double level = b.uniform(-100.0, 1000.0), sigma = std::pow(10.0, b.uniform(-2.0, 1.0));
  b.start(level, sigma);
  // The first reading: true, or wild (1e6, 999999, a start-up 0 beside a level far from 0).
  const int first = b.integer(0, 3);
  if (first == 0) {
    b.push(level + b.noise(), Must::Either);
  } else {
    const double wild = first == 1 ? 1e6 : first == 2 ? 999999.0 : (std::abs(level) > 100.0 * sigma ? 0.0 : 1e6);
    b.push(wild, Must::Drop);
    b.note("wild first " + std::to_string(wild));
  }
  b.quiet(b.integer(200, 400));
  const int parts = b.integer(4, 8);
  // (glitches that keep coming are the stream's own: one glitch event a stream, and fewer than kRecur
  // bad first readings, the wild first and those after outages, counted apart from the glitches)
  int bad = first == 0 ? 0 : 1;
  bool glitched = false;
  for (int p = 0; p < parts; ++p) {
    switch (b.integer(0, 8)) {
      case 0: b.step((b.integer(0, 1) ? 1 : -1) * std::pow(10.0, b.uniform(std::log10(3.0), 4.0)), b.integer(0, 2)); break;
      case 1: b.plateau((b.integer(0, 1) ? 1 : -1) * std::pow(10.0, b.uniform(2.0, 4.0)), b.integer(3, 40)); break;
      case 2: b.ramp((b.integer(0, 1) ? 1 : -1) * std::pow(10.0, b.uniform(0.0, 2.5)), b.integer(20, 120)); break;
      case 3: b.counter(std::pow(10.0, b.uniform(1.0, 2.5)), b.integer(50, 200)); break;
      case 4: b.noise_times(b.integer(0, 1) ? 10.0 : 0.1); break;
      case 5:
        // (one glitch event a stream: glitches that keep coming are the stream's own)
        if (!glitched) b.glitch(b.integer(1, 2));
        glitched = true;
        break;
      case 6: {
        const double firsts[] = {-1.0, 0.0, 0.5, 2.0, 10.0};
        const int gap = b.integer(64, 3000);
        double f = firsts[b.integer(0, 4)];
        if (f >= 0.0 && bad + 1 >= static_cast<int>(WildScreen::kRecur)) f = -1.0;
        bad += f >= 0.0;
        b.outage(gap, f);
        break;
      }
      case 7: b.bells(b.integer(3, 6), 96, 100.0, 0.01, 0.5); break;
      default: b.quiet(b.integer(100, 300));
    }
  }
  return b.take();
}

// Runs the stream through a screen as the online models do; a save and load at every row where
// `reload` (the screen loaded must equal the one saved).
std::vector<WildScreen::Timed> screen(const Stream& s, bool reload) {
  WildScreen w;
  std::vector<WildScreen::Timed> out, now;
  std::vector<std::pair<std::size_t, double>> earlier;
  for (std::size_t i = 0; i < s.y.size(); ++i) {
    const std::int64_t t = static_cast<std::int64_t>(i);
    if (w.passes(s.y[i])) {
      out.emplace_back(t, s.y[i]);
    } else {
      now.clear();
      w.judge(t, s.y[i], now, earlier);
      EXPECT_TRUE(earlier.empty()) << "row " << i;  // (no glitch among a stream's first values)
      out.insert(out.end(), now.begin(), now.end());
    }
    if (reload) {
      ModelState st;
      st.kind = "screen";
      st.version = 15;
      w.save(st.ints, st.reals);
      StateCursor c(st, "screen", 15);
      WildScreen back;
      back.load(c);
      c.end();
      ModelState again;
      back.save(again.ints, again.reals);
      EXPECT_EQ(again.ints, st.ints) << "row " << i;
      EXPECT_EQ(again.reals, st.reals) << "row " << i;
      w = back;
    }
  }
  return out;
}

// The first reading after a long outage is a glitch by the rule where it lies further than five
// times the change between the two readings after it from the first of them and from the line
// through them carried back.
std::string around(const Stream& s, const std::vector<WildScreen::Timed>& out, std::size_t i) {
  std::string w = " around it (given -> sent):";
  for (std::size_t j = i < 6 ? 0 : i - 6; j < std::min(s.y.size(), i + 6); ++j)
    w += " " + std::to_string(s.y[j]) + "->" + std::to_string(out[j].second);
  return w;
}

bool far_first(const std::vector<double>& y, std::size_t i) {
  if (i == 0) return false;  // (a stream's first reading near its level is not)
  std::vector<double> next;
  for (std::size_t j = i + 1; j < y.size() && next.size() < 2; ++j)
    if (std::isfinite(y[j])) next.push_back(y[j]);
  const double change = std::abs(next[1] - next[0]), back = 2.0 * next[0] - next[1];
  const double lo = std::min(next[0], back), hi = std::max(next[0], back);
  const double far = y[i] < lo ? lo - y[i] : (y[i] > hi ? y[i] - hi : 0.0);
  return far > 5.0 * change;
}

}  // namespace

TEST(WildScreenRule, OnlyGlitchesGoOutAsMissingAndEveryOtherValueInOrder) {
  int dropped = 0, streams = 0, free_lost = 0;
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    const Stream s = generate(seed);
    const auto out = screen(s, /*reload=*/seed % 10 == 0);
    ++streams;
    // Every row goes out once, in order (the streams end in quiet values: nothing is held).
    ASSERT_EQ(out.size(), s.y.size()) << s.what;
    for (std::size_t i = 0; i < out.size(); ++i) {
      ASSERT_EQ(out[i].first, static_cast<std::int64_t>(i)) << s.what;
      const double y = s.y[i], got = out[i].second;
      if (std::isnan(y)) {
        EXPECT_TRUE(std::isnan(got)) << s.what << " row " << i;
        continue;
      }
      switch (s.must[i]) {
        case Must::Drop:
          EXPECT_TRUE(std::isnan(got)) << s.what << " row " << i << " value " << y << " reached the model";
          ++dropped;
          break;
        case Must::Either:
          if (std::isnan(got)) {
            EXPECT_TRUE(far_first(s.y, i)) << s.what << " row " << i << " value " << y;
          } else {
            EXPECT_EQ(got, y) << s.what << " row " << i;
          }
          break;
        case Must::Free:
          if (std::isnan(got)) ++free_lost;
          if (!std::isnan(got)) {
            EXPECT_EQ(got, y) << s.what << " row " << i;
          }
          break;
        case Must::Take:
          EXPECT_EQ(got, y) << s.what << " row " << i << " (" << (std::isnan(got) ? "sent as missing" : "changed") << ")"
                            << around(s, out, i);
          break;
      }
    }
  }
  EXPECT_GT(dropped, 40);     // (the streams hold glitches)
  EXPECT_LT(free_lost, 100);  // (of some 15 000 values of first days)
  EXPECT_EQ(streams, 200);
}

TEST(WildScreenRule, AValueAfterTheHeldOnesDecides) {
  // Quiet values at 10 (noise 0.01), then what follows, and what reaches the model.
  struct Case {
    const char* what;
    std::vector<double> after;
    std::vector<bool> missing;
  };
  const std::vector<Case> cases = {
      {"a glitch that comes back", {999999, 10, 10}, {true, false, false}},
      {"two glitches that come back", {999999, 999999, 10}, {true, true, false}},
      {"a glitch and another far the other way", {999999, -999999, 10}, {true, true, false}},
      {"a step through an overshoot", {130, 100, 100, 100}, {false, false, false, false}},
      {"a step through a first value far beyond it (beyond the step)", {300, 100, 100, 100}, {true, false, false, false}},
      {"a glitch just before a step", {999999, 100, 100, 100}, {true, false, false, false}},
      {"a glitch just after a step's first value", {100, 999999, 100, 100}, {false, true, false, false}},
      {"a level of two values before a step beyond it", {1000, 1000, 100, 100, 100}, {false, false, false, false, false}},
      {"a glitch after a step's first two values", {100, 100, 999999, 100, 100}, {false, false, true, false, false}},
      {"two glitches just after a step's first value", {100, 999999, 999999, 100, 100}, {false, true, true, false, false}},
      {"two glitches far both ways just after a step's first value", {100, 999999, -999999, 100, 100},
       {false, true, true, false, false}},
      {"a glitch below the values just after a step's first value", {100, -999999, 100, 100}, {false, true, false, false}},
      {"an overshoot, a settle beyond the bound and the level", {160, 120, 100, 100, 100}, {false, false, false, false, false}},
      {"a ramp", {14, 18, 22, 26, 30}, {false, false, false, false, false}},
  };
  for (const auto& c : cases) {
    WildScreen w;
    std::vector<WildScreen::Timed> out, now;
    std::vector<std::pair<std::size_t, double>> earlier;
    std::mt19937_64 rng(3);
    std::normal_distribution<double> e(0.0, 0.01);
    std::int64_t t = 0;
    std::vector<double> y;
    for (; t < 200; ++t) y.push_back(10.0 + e(rng));
    y.insert(y.end(), c.after.begin(), c.after.end());
    for (int k = 0; k < 5; ++k) y.push_back(y.back() + (y.back() - y[y.size() - 2]));  // (it goes on)
    for (std::size_t i = 0; i < y.size(); ++i) {
      now.clear();
      if (w.passes(y[i])) {
        now.emplace_back(static_cast<std::int64_t>(i), y[i]);
      } else {
        w.judge(static_cast<std::int64_t>(i), y[i], now, earlier);
      }
      out.insert(out.end(), now.begin(), now.end());
    }
    ASSERT_GE(out.size(), 200 + c.after.size()) << c.what;
    for (std::size_t k = 0; k < c.after.size(); ++k) {
      const auto& [tt, v] = out[200 + k];
      EXPECT_EQ(tt, static_cast<std::int64_t>(200 + k)) << c.what;
      EXPECT_EQ(std::isnan(v), c.missing[k]) << c.what << ": value " << k << " " << c.after[k];
      if (!c.missing[k]) {
        EXPECT_EQ(v, c.after[k]) << c.what;
      }
    }
  }
}

TEST(WildScreenRule, TheBoundHoldsTheChangesOfTheDayAfterAQuietNight) {
  // Quarter-hour values of a bell to 100 (noise 0.5) after nights at 0 (noise 0.01): once a day
  // has been read the dawns are in line (nothing is held), and no value of a day after the first
  // is lost (the first is judged by a bound read on the night alone).
  std::mt19937_64 rng(11);
  std::normal_distribution<double> night(0.0, 0.01), day(0.0, 0.5);
  WildScreen w;
  std::vector<WildScreen::Timed> out;
  std::vector<std::pair<std::size_t, double>> earlier;
  std::size_t held_rows = 0;
  for (std::int64_t t = 0; t < 96 * 20; ++t) {
    const double h = static_cast<double>(t % 96) / 96.0;
    const double b = 100.0 * std::max(0.0, std::sin(std::numbers::pi * (h - 0.25) / 0.5));
    const double v = b > 0.0 ? b + day(rng) : night(rng);
    const std::size_t before = out.size();
    if (w.passes(v)) {
      out.emplace_back(t, v);
    } else {
      w.judge(t, v, out, earlier);
    }
    if (t >= 96 * 3) held_rows += out.size() == before;
  }
  std::size_t missing = 0;
  for (const auto& o : out) missing += o.first >= 96 && std::isnan(o.second);
  EXPECT_EQ(missing, 0u);
  EXPECT_EQ(held_rows, 0u);
}

TEST(WildScreenRule, TheFirstReadingIsJudgedByTheTwoAfterIt) {
  struct Case {
    std::vector<double> y;  // a first reading, then readings
    bool missing;
  };
  const std::vector<Case> cases = {
      {{1e6, 50.0, 50.4, 50.1}, true},   {{999999, 50.0, 50.4, 50.1}, true}, {{0.0, 50.0, 50.4, 50.1}, true},
      {{50.2, 50.0, 50.4, 50.1}, false}, {{0.0, 5.0, 10.0, 15.0}, false},  // (a ramp from it)
      {{2.0, 0.0, 0.0, 1.0}, false},  // (at a stream's start, quantised readings alike give no scale)
  };
  for (const auto& c : cases) {
    for (const bool after_outage : {false, true}) {
      if (after_outage && c.y[1] == c.y[2]) continue;  // (after a gap the scale before it stands)
      WildScreen w;
      std::vector<WildScreen::Timed> out;
      std::vector<std::pair<std::size_t, double>> earlier;
      std::int64_t t = 0;
      std::mt19937_64 rng(8);
      std::normal_distribution<double> e(0.0, 0.3);
      if (after_outage) {
        for (; t < 300; ++t) {
          const double v = 50.0 + e(rng);
          if (!w.passes(v)) w.judge(t, v, out, earlier);
        }
        for (; t < 300 + WildScreen::kLongGap; ++t) w.judge(t, kNaN, out, earlier);
        out.clear();
      }
      const std::int64_t at = t;
      for (double v : c.y) {
        if (w.passes(v)) {
          out.emplace_back(t, v);
        } else {
          w.judge(t, v, out, earlier);
        }
        ++t;
      }
      ASSERT_GE(out.size(), 3u);
      EXPECT_EQ(out[0].first, at);
      EXPECT_EQ(std::isnan(out[0].second), c.missing) << c.y[0] << (after_outage ? " after an outage" : "");
    }
  }
  // Values the model was given unjudged (a detector's) come before: the first judged is no first
  // reading of the stream, and goes on at once.
  WildScreen w;
  std::vector<WildScreen::Timed> out;
  std::vector<std::pair<std::size_t, double>> earlier;
  for (int k = 0; k < 300; ++k) w.given(10.0 + 0.01 * (k % 7));
  w.judge(300, 10.02, out, earlier);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (WildScreen::Timed{300, 10.02}));
}

TEST(WildScreenRule, ReadingsThatEachComeAfterALongGapReachTheModelAsTheyCome) {
  // A reading every 70-200 rows (a daily meter on an hourly grid), beside a dense stream that then
  // reads so: every reading goes out at its own row, unchanged; a lone first reading after a long
  // gap, not followed within the rows held, is judged by the values before it.
  for (const bool dense_first : {false, true}) {
    WildScreen w;
    std::vector<WildScreen::Timed> out, now;
    std::vector<std::pair<std::size_t, double>> earlier;
    std::mt19937_64 rng(21);
    std::normal_distribution<double> e(0.0, 0.5);
    std::uniform_int_distribution<int> gap(70, 200);
    std::int64_t t = 0;
    std::size_t readings = 0, late = 0;
    auto give = [&](double v) {
      now.clear();
      if (w.passes(v)) {
        now.emplace_back(t, v);
      } else {
        w.judge(t, v, now, earlier);
      }
      for (const auto& o : now) {
        if (std::isfinite(o.second)) {
          ++readings;
          late += o.first != t;
        }
        EXPECT_FALSE(std::isnan(o.second) && o.first != t && std::isfinite(v)) << t;
      }
      out.insert(out.end(), now.begin(), now.end());
      ++t;
    };
    if (dense_first)
      for (int i = 0; i < 300; ++i) give(40.0 + e(rng));
    const std::size_t before = readings;
    late = 0;
    for (int k = 0; k < 60; ++k) {
      for (int g = gap(rng); g > 0; --g) give(kNaN);
      give(40.0 + e(rng));
    }
    for (int g = 0; g < 70; ++g) give(kNaN);
    EXPECT_EQ(readings - before, 60u) << dense_first;
    // (the first sparse reading waits for the rows held: at the stream's start, or after the dense
    // stretch; none after it)
    EXPECT_EQ(late, 1u) << dense_first;
  }
}

TEST(WildScreenRule, GlitchesRightAfterANewLevelsFirstValueAreMissingAndItIsTaken) {
  // A level with noise, then a new level (a far step, a device's on-edge from its off level, a
  // counter's reset) and one or two glitches right after its first value, then the new level goes
  // on: the glitches go out as missing, every other value as it is, in order.
  int dropped = 0;
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    Builder b(seed * 7919);
    const double sigma = std::pow(10.0, b.uniform(-2.0, 1.0)), level = b.uniform(-100.0, 1000.0);
    const int kind = b.integer(0, 2);
    double to = 0.0;
    std::vector<double> pre;
    if (kind == 0) {
      b.start(level, sigma);
      b.quiet(b.integer(200, 400));
      const double size = (b.integer(0, 1) ? 1 : -1) * std::pow(10.0, b.uniform(std::log10(30.0), 4.0));
      to = level + size * sigma;
      b.note("step " + std::to_string(size));
    } else if (kind == 1) {
      b.start(5.0, 0.2 * sigma);
      b.quiet(b.integer(200, 400));
      to = 5.0 + std::pow(10.0, b.uniform(2.0, 4.0)) * 0.2 * sigma;
      b.note("on-edge to " + std::to_string(to));
    } else {
      const double rate = sigma * std::pow(10.0, b.uniform(1.0, 2.5));
      b.start(level, sigma);
      b.quiet(b.integer(200, 400));
      double acc = level;
      const int n = b.integer(100, 300);
      for (int i = 0; i < n; ++i) b.push(acc += rate * b.uniform(0.5, 1.5), i + 1 == n ? Must::Free : Must::Take);
      to = level;
      b.note("counter " + std::to_string(rate) + " reset");
    }
    Stream probe = b.take();
    double span = 0.0;
    for (std::size_t i = 1; i < probe.y.size(); ++i) span = std::max(span, std::abs(probe.y[i] - probe.y[i - 1]));
    span = std::max(span, std::abs(to - probe.y.back()));
    Builder rest(seed * 7919 + 1);
    rest.start(to, sigma);
    rest.push(to + rest.noise());  // the new level's first value
    const int count = rest.integer(1, 2);
    for (int k = 0; k < count; ++k) {
      const double far = std::max(999999.0, 1e4 * span) * (rest.integer(0, 1) ? 1.0 : 1e3);
      rest.push(rest.integer(0, 1) ? far : -far, Must::Drop);
    }
    rest.quiet(rest.integer(100, 200));
    Stream s = std::move(probe);
    const Stream tail = rest.take();
    s.y.insert(s.y.end(), tail.y.begin(), tail.y.end());
    s.must.insert(s.must.end(), tail.must.begin(), tail.must.end());
    s.what += "then " + std::to_string(count) + " glitches";
    const auto out = screen(s, /*reload=*/seed % 10 == 0);
    ASSERT_EQ(out.size(), s.y.size()) << s.what;
    for (std::size_t i = 0; i < out.size(); ++i) {
      ASSERT_EQ(out[i].first, static_cast<std::int64_t>(i)) << s.what;
      const double y = s.y[i], got = out[i].second;
      if (s.must[i] == Must::Drop) {
        EXPECT_TRUE(std::isnan(got)) << s.what << " row " << i << " value " << y << " reached the model";
        ++dropped;
      } else if (s.must[i] == Must::Take) {
        EXPECT_EQ(got, y) << s.what << " row " << i << around(s, out, i);
      }
    }
  }
  EXPECT_GT(dropped, 400);
}

TEST(WildScreenRule, AStartUpReadingAfterEveryNightlyGapReachesTheModel) {
  // 8 hours a day in quarter-hour values (32 readings, then 64 missing rows), each day's first
  // reading a start-up value of 0.3-0.8 or 1.25-3 x the level: a first reading of a kind that keeps
  // coming is the stream's own; from the fourth day on every reading goes out as it is.
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const double level = 20.0 + 500.0 * u(rng), sigma = level * (0.001 + 0.01 * u(rng));
    const double first = seed % 2 ? 0.3 + 0.5 * u(rng) : 1.25 + 1.75 * u(rng);
    std::normal_distribution<double> e(0.0, sigma);
    WildScreen w;
    std::vector<WildScreen::Timed> out, now;
    std::vector<std::pair<std::size_t, double>> earlier;
    std::vector<double> y;
    for (std::int64_t t = 0; t < 96 * 20; ++t) {
      const std::int64_t q = t % 96;
      y.push_back(q >= 32 ? kNaN : (q == 0 ? first * level : level) + e(rng));
      now.clear();
      if (w.passes(y.back())) {
        now.emplace_back(t, y.back());
      } else {
        w.judge(t, y.back(), now, earlier);
      }
      out.insert(out.end(), now.begin(), now.end());
    }
    std::size_t lost = 0;
    for (const auto& [t, v] : out) lost += t >= 96 * 3 && std::isfinite(y[t]) && v != y[t];
    EXPECT_EQ(lost, 0u) << "level " << level << " first x " << first;
  }
}

TEST(WildScreenRule, BadFirstReadingsOfOneKindCountTogetherApartFromGlitches) {
  // A level read from the start and after 1-5 long outages (100-3 000 rows), each first reading
  // true or bad of one of four kinds (a start-up 0 or 1e6 at the start; after an outage also
  // 0.3-0.7 or 1.3-3 x the level with noise, each stream's own factors), then one or two glitches (999999,
  // 1e6, ten times the level) anywhere after. Bad first readings that agree count together, apart
  // from the glitches: from the third of a kind in a row (true readings between them aside) they go
  // out as they are; every other bad first reading, one unlike those before it among them, the 1e6
  // sentinel however often it comes, and every glitch go out as missing.
  int dropped = 0, taken = 0, unlike = 0;
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    Builder b(seed * 7919 + 17);
    const double level = b.uniform(50.0, 1000.0) * (b.integer(0, 1) ? 1.0 : -1.0);
    const double sigma = std::abs(level) * std::pow(10.0, b.uniform(-4.0, -3.0));
    b.start(level, sigma);
    const double kinds[] = {0.0, 1e6, b.uniform(0.3, 0.7) * level, b.uniform(1.3, 3.0) * level};
    int kind = -1, run = 0;  // (the kind of the latest bad first readings and how many in a row)
    std::string firsts;
    const auto first = [&](bool start) {
      // (mostly one kind a stream, so that a kind comes often enough to be taken)
      const int k = b.integer(0, 9) < 2 ? -1 : (b.integer(0, 9) < 6 && kind >= 0 ? kind : b.integer(0, start ? 1 : 3));
      if (k < 0) {
        b.push(level + b.noise(), Must::Either);
        firsts += "true ";
        return;
      }
      if (k == 1) {
        // (a sentinel for no reading, far beyond the level: missing however often it comes, of no
        // kind, and those before it no longer in a row)
        b.push(kinds[k], Must::Drop);
        kind = -1, run = 0;
        firsts += "1e6 ";
        return;
      }
      unlike += kind >= 0 && k != kind && run > 0;
      run = k == kind ? run + 1 : 1;
      kind = k;
      const bool take = run >= static_cast<int>(WildScreen::kRecur);
      taken += take;
      b.push(kinds[k] + (k < 2 ? 0.0 : b.noise()), take ? Must::Take : Must::Drop);
      firsts += std::to_string(kinds[k]) + (take ? "(taken) " : " ");
    };
    first(true);
    b.quiet(b.integer(150, 400));
    const int outages = b.integer(1, 5);
    for (int k = 0; k < outages; ++k) {
      const int gap = static_cast<int>(std::exp(b.uniform(std::log(100.0), std::log(3000.0))));
      for (int i = 0; i < gap; ++i) b.push(kNaN, Must::Either);
      first(false);
      b.quiet(b.integer(150, 400));
    }
    const int count = b.integer(1, 2);
    b.note("first readings " + firsts + "then " + std::to_string(count) + " glitches");
    for (int k = 0; k < count; ++k) {
      b.quiet(b.integer(30, 500));
      const double far[] = {999999.0, 1e6, 10.0 * level};
      b.push(far[b.integer(0, 2)], Must::Drop);
    }
    b.quiet(b.integer(100, 200));
    const Stream s = b.take();
    const auto out = screen(s, /*reload=*/seed % 10 == 0);
    ASSERT_EQ(out.size(), s.y.size()) << s.what;
    for (std::size_t i = 0; i < out.size(); ++i) {
      ASSERT_EQ(out[i].first, static_cast<std::int64_t>(i)) << s.what;
      const double y = s.y[i], got = out[i].second;
      if (std::isnan(y)) {
        EXPECT_TRUE(std::isnan(got)) << s.what << " row " << i;
      } else if (s.must[i] == Must::Drop) {
        EXPECT_TRUE(std::isnan(got)) << s.what << " row " << i << " value " << y << " reached the model";
        ++dropped;
      } else if (s.must[i] == Must::Take) {
        EXPECT_EQ(got, y) << s.what << " row " << i << around(s, out, i);
      }
    }
  }
  EXPECT_GT(dropped, 600);
  EXPECT_GT(taken, 60);
  EXPECT_GT(unlike, 60);
}

TEST(WildScreenRule, SentinelsAndScatteredMisreadsAsFirstReadingsStayMissing) {
  // A level read from the start and after 2-5 long outages (100-3 000 rows), 3-6 first readings bad
  // in one of two ways a stream: a sentinel for no reading (999999, 1e6, -999999, mostly the one
  // before), thousands of times the level, or a glitch of ten times the level, or misreads scattered between 0 and 0.7 x the level, each
  // unlike the one before it (a start-up 0, then a third, then a half...). Neither is a kind that
  // keeps coming: every one goes out as missing, however often it comes.
  int dropped = 0;
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    Builder b(seed * 104729 + 3);
    const bool sentinels = seed % 2;
    const double level = b.uniform(20.0, 1000.0) * (b.integer(0, 1) ? 1.0 : -1.0);
    const double sigma = std::abs(level) * std::pow(10.0, b.uniform(-3.0, -2.0));
    b.start(level, sigma);
    const double far[] = {999999.0, 1e6, -999999.0, 10.0 * level};
    int which = b.integer(0, 3);
    double before = 1.0;  // (the latest misread as a share of the level)
    std::string firsts;
    const auto bad = [&] {
      double v;
      if (sentinels) {
        if (b.integer(0, 9) < 3) which = b.integer(0, 3);
        v = far[which];
      } else {
        double f = 0.0;
        for (int k = 0; k < 1000; ++k) {
          f = b.uniform(0.0, 0.7);
          if (std::abs(f - before) >= 0.4 * std::max(1.0 - f, 1.0 - before)) break;
        }
        before = f;
        v = f * level + b.noise();
      }
      b.push(v, Must::Drop);
      firsts += std::to_string(v) + " ";
    };
    // (at a stream's start a misread between 0 and the level is a value on the way to it: the
    // stream starts with its level there)
    if (sentinels) {
      bad();
    } else {
      b.push(level + b.noise(), Must::Either);
    }
    b.quiet(b.integer(150, 400));
    const int outages = b.integer(sentinels ? 2 : 3, 5);
    for (int k = 0; k < outages; ++k) {
      const int gap = static_cast<int>(std::exp(b.uniform(std::log(100.0), std::log(3000.0))));
      for (int i = 0; i < gap; ++i) b.push(kNaN, Must::Either);
      bad();
      b.quiet(b.integer(150, 400));
    }
    b.note(std::string(sentinels ? "sentinels " : "misreads ") + firsts);
    const Stream s = b.take();
    const auto out = screen(s, /*reload=*/seed % 7 == 0);
    ASSERT_EQ(out.size(), s.y.size()) << s.what;
    for (std::size_t i = 0; i < out.size(); ++i) {
      ASSERT_EQ(out[i].first, static_cast<std::int64_t>(i)) << s.what;
      if (s.must[i] == Must::Drop) {
        EXPECT_TRUE(std::isnan(out[i].second)) << s.what << " row " << i << " value " << s.y[i] << " reached the model";
        ++dropped;
      }
    }
  }
  EXPECT_GT(dropped, 700);
}

TEST(WildScreenRule, TwoGlitchesAlikeJustBeforeAStepAreMissingAndATwoValuePlateauIsTaken) {
  // A level with noise, then a step of 3-1 000 bounds (the bound some hundred deviations) and,
  // just before its first value, one or two glitches (999999, 1e6, -999999, or 12-30 times the step
  // away from both sides, two of those alike) or a plateau of two values 0.3-3 times the step either
  // way from the level before: the glitches go out as missing, the plateau and every other value as
  // they are, in order.
  int dropped = 0, plateaus = 0;
  for (std::uint64_t seed = 1; seed <= 400; ++seed) {
    Builder b(seed * 104729);
    const double sigma = std::pow(10.0, b.uniform(-2.0, 1.0)), level = b.uniform(-100.0, 1000.0);
    b.start(level, sigma);
    b.quiet(b.integer(200, 400));
    const double step = (b.integer(0, 1) ? 1 : -1) * std::pow(10.0, b.uniform(std::log10(300.0), 5.0)) * sigma;
    const double to = level + step;
    const int kind = b.integer(0, 4);  // (0-3: glitches, 4: a plateau)
    const int count = kind == 4 ? 2 : b.integer(1, 2);
    if (kind == 4) {
      const double high = level + (b.integer(0, 1) ? 1 : -1) * b.uniform(0.3, 3.0) * step;
      b.note("plateau of two at " + std::to_string(high) + " before a step to " + std::to_string(to));
      b.push(high + b.noise());
      b.push(high + b.noise());
      ++plateaus;
    } else {
      const double away = level + (b.integer(0, 1) ? 1 : -1) * b.uniform(12.0, 30.0) * std::abs(step);
      b.note(std::to_string(count) + " glitches of kind " + std::to_string(kind) + " before a step to " + std::to_string(to));
      for (int k = 0; k < count; ++k) {
        const double sentinels[] = {999999.0, 1e6, -999999.0};
        double g = kind == 3 ? away + b.noise() : sentinels[(kind + k * b.integer(0, 2)) % 3];
        // (a sentinel near the values: far on the step's scale instead)
        if (std::min(std::abs(g - level), std::abs(g - to)) < 12.0 * std::abs(step)) g = away + b.noise();
        b.push(g, Must::Drop);
      }
    }
    b.start(to, sigma);
    b.quiet(b.integer(100, 200));
    const Stream s = b.take();
    const auto out = screen(s, /*reload=*/seed % 10 == 0);
    ASSERT_EQ(out.size(), s.y.size()) << s.what;
    for (std::size_t i = 0; i < out.size(); ++i) {
      ASSERT_EQ(out[i].first, static_cast<std::int64_t>(i)) << s.what;
      const double y = s.y[i], got = out[i].second;
      if (s.must[i] == Must::Drop) {
        EXPECT_TRUE(std::isnan(got)) << s.what << " row " << i << " value " << y << " reached the model" << around(s, out, i);
        ++dropped;
      } else if (i > 0) {  // (a stream's first reading is judged by the two after it)
        EXPECT_EQ(got, y) << s.what << " row " << i << around(s, out, i);
      }
    }
  }
  EXPECT_GT(dropped, 300);
  EXPECT_GT(plateaus, 50);
}
