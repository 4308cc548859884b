// The judgement of values far out of line (WildScreen) over generated streams of ordinary parts:
// every value it sends on as missing is a glitch by its rule, every other value reaches the model
// in order and unchanged, and what it holds survives a save at any row.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "quilta/engine/forecast/online_predictor.hpp"

using namespace quilta::engine::forecast;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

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
  // A first value (judged by the two after it), then 300-500 quiet values.
  void open() {
    push(level_ + noise(), Must::Free);
    quiet(integer(300, 500));
  }
  // A level drawn from [lo, hi) with noise of 0.01-10 deviations, then open(); the level.
  double open_level(double lo, double hi) {
    const double level = uniform(lo, hi);
    start(level, std::pow(10.0, uniform(-2.0, 1.0)));
    open();
    return level;
  }
  double sigma() const { return sigma_; }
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
  // The values so far.
  const std::vector<double>& peek() const { return s_.y; }
  std::size_t rows() const { return s_.y.size(); }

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

// The screen saved and loaded (the screen loaded must save as the one saved did).
WildScreen reloaded(const WildScreen& w, const std::string& where) {
  ModelState st;
  st.kind = "screen";
  st.version = 16;
  w.save(st.ints, st.reals);
  StateCursor c(st, "screen", 16);
  WildScreen back;
  back.load(c);
  c.end();
  ModelState again;
  back.save(again.ints, again.reals);
  EXPECT_EQ(again.ints, st.ints) << where;
  // (missing values held compare as the same)
  EXPECT_TRUE(std::equal(again.reals.begin(), again.reals.end(), st.reals.begin(), st.reals.end(),
                         [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }))
      << where;
  return back;
}

// Runs the stream through a screen as the online models do; a save and load at every row where
// `reload`.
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
    if (reload) w = reloaded(w, "row " + std::to_string(i));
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

TEST(WildScreenRule, AStreamThatStartsInItsDayKeepsItsValuesAfterTheNight) {
  // A stream that starts in its day and then goes quiet for the night: the read off its first
  // values gives way to the read off the changes after them, which stands among the latest reads
  // as any, so the bound of the next day holds the day's changes and every value reaches the model.
  // Daily streams of three kinds (a bell after quiet nights in 48 or 96 values a day, a device on
  // 12 hours a day, a ramp up and down after a quiet night), at other levels and noises, started in
  // their day at least the first values before its end.
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    std::mt19937_64 rng(seed);
    const auto u = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    std::normal_distribution<double> z(0.0, 1.0);
    const int kind = static_cast<int>(seed % 3);
    const int m = kind == 0 ? (seed % 2 ? 96 : 48) : 24;
    const double size = std::pow(10.0, u(1.0, 3.0)), quiet = u(0.5, 2.0) * 1e-4, busy = u(0.3, 1.0) * 1e-2;
    const int first = static_cast<int>(WildScreen::kFirstValues);
    const int start = kind == 0 ? static_cast<int>(u(0.25 * m, 0.75 * m - first)) : static_cast<int>(u(8.0, 20.0 - first));
    Stream s;
    std::string what = "kind " + std::to_string(kind) + " season " + std::to_string(m) + " start " +
                       std::to_string(start) + " size " + std::to_string(size);
    for (int i = 0; i < 10 * m; ++i) {
      const int t = start + i, h = t % m;
      double v;
      if (kind == 0) {  // (a bell over the middle half of the day, 0 at night)
        const double b = size * std::max(0.0, std::sin(std::numbers::pi * (static_cast<double>(h) / m - 0.25) / 0.5));
        v = b > 0.0 ? b + busy * size * z(rng) : quiet * size * z(rng);
      } else if (kind == 1) {  // (off at a twentieth of the size, on at the size from 8 to 20)
        v = h >= 8 && h < 20 ? size * (1.0 + busy * z(rng)) : size * (0.05 + quiet * 40.0 * z(rng));
      } else {  // (a fifth of the size by night, up by a seventh of it an hour from 8 to 13, then down)
        const double level = h < 8 ? 0.0 : (h < 14 ? h - 7 : (h < 20 ? 20 - h : 0.0));
        v = size * (0.2 + level / 7.0 + (h < 8 || h >= 20 ? quiet : busy) * z(rng));
      }
      s.y.push_back(v);
    }
    s.must.assign(s.y.size(), Must::Take);
    const auto out = screen(s, /*reload=*/seed % 25 == 0);
    ASSERT_GE(out.size() + WildScreen::kGlitch, s.y.size()) << what;  // (the last may wait for the next)
    for (std::size_t i = 0; i < out.size(); ++i) {
      ASSERT_EQ(out[i].first, static_cast<std::int64_t>(i)) << what;
      EXPECT_EQ(out[i].second, s.y[i]) << what << ": row " << i;
    }
  }
}

TEST(WildScreenRule, ADeviceStartedWhileOnKeepsItsValuesAfterItsFirstValues) {
  // A device reading exactly 0 when off and on a few hours a day, started while on: its first values
  // are an on-block's, the changes after them mostly none. The read off those does not replace the
  // first read (it would be off the few that change, below the on-values' own changes): every value
  // reaches the model as given, and a 999999 while the device is off is missing.
  int glitches = 0;
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    std::mt19937_64 rng(seed);
    const auto u = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    std::normal_distribution<double> z(0.0, 1.0);
    const int on = static_cast<int>(u(6.0, 10.0)), start = static_cast<int>(u(0.0, on - 5.0));
    const double size = std::pow(10.0, u(-1.0, 3.0)), busy = u(0.3, 2.0) * 1e-2;
    Stream s;
    for (int i = 0; i < 240; ++i) s.y.push_back((start + i) % 24 < on ? size * (1.0 + busy * z(rng)) : 0.0);
    std::size_t wild = static_cast<std::size_t>(u(40.0, 200.0));
    while ((start + wild) % 24 < static_cast<std::size_t>(on) + 1 || (start + wild + 1) % 24 == 0) ++wild;
    s.y[wild] = 999999.0;
    s.must.assign(s.y.size(), Must::Take);
    const std::string what = "on " + std::to_string(on) + " h from hour " + std::to_string(start) + ", size " +
                             std::to_string(size) + ", noise " + std::to_string(busy) + ", 999999 at " +
                             std::to_string(wild);
    const auto out = screen(s, /*reload=*/seed % 25 == 0);
    ASSERT_GE(out.size() + WildScreen::kGlitch, s.y.size()) << what;  // (the last may wait for the next)
    for (std::size_t i = 0; i < out.size(); ++i) {
      ASSERT_EQ(out[i].first, static_cast<std::int64_t>(i)) << what;
      if (i == wild) {
        EXPECT_TRUE(std::isnan(out[i].second)) << what << ": it reached the model";
        ++glitches;
      } else {
        EXPECT_EQ(out[i].second, s.y[i]) << what << ": row " << i;
      }
    }
  }
  EXPECT_EQ(glitches, 200);
}

TEST(WildScreenRule, AStreamStartedBusyKeepsItsOwnRunsAfterItGoesQuiet) {
  // A stream whose first values swing about a level (a pump started while running, a machine
  // busy when read first), then quiet for a while (off, idle: far smaller noise), then back at
  // the busy level for runs of 1-2 values now and then: the read off its first values is its own
  // and stands among the latest reads, as the read off a quiet stretch alone would not, so every
  // run reaches the model as given. A 999999 while it is quiet is missing.
  int glitches = 0;
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    std::mt19937_64 rng(seed * 7919 + 1);
    const auto u = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    std::normal_distribution<double> z(0.0, 1.0);
    const double level = u(-100.0, 1000.0), busy = std::pow(10.0, u(-2.0, 1.0));
    const double quiet = busy * std::pow(10.0, u(-3.0, -2.0)), edge = (u(0.0, 1.0) < 0.5 ? -1.0 : 1.0) * u(3.0, 8.0) * busy;
    const int head = static_cast<int>(u(9.0, 12.0));
    Stream s;
    for (int i = 0; i < 450; ++i) s.y.push_back(i < head ? level + edge + busy * z(rng) : level + quiet * z(rng));
    std::string what = "level " + std::to_string(level) + " busy " + std::to_string(busy) + " quiet " +
                       std::to_string(quiet) + " edge " + std::to_string(edge) + " for " + std::to_string(head) + "; runs";
    std::vector<bool> run(s.y.size(), false);
    for (int at = static_cast<int>(u(40.0, 80.0)); at < 420; at += static_cast<int>(u(30.0, 120.0))) {
      const int width = static_cast<int>(u(1.0, 3.0));
      for (int k = 0; k < width; ++k) s.y[at + k] = level + edge + busy * z(rng), run[at + k] = true;
      what += " " + std::to_string(at) + " x " + std::to_string(width);
    }
    std::size_t wild = static_cast<std::size_t>(u(60.0, 440.0));
    while (run[wild - 1] || run[wild] || run[wild + 1]) ++wild;
    s.y[wild] = 999999.0;
    what += "; 999999 at " + std::to_string(wild);
    s.must.assign(s.y.size(), Must::Take);
    const auto out = screen(s, /*reload=*/seed % 25 == 0);
    ASSERT_EQ(out.size(), s.y.size()) << what;
    for (std::size_t i = 0; i < out.size(); ++i) {
      ASSERT_EQ(out[i].first, static_cast<std::int64_t>(i)) << what;
      if (i == wild) {
        EXPECT_TRUE(std::isnan(out[i].second)) << what << ": it reached the model";
        glitches += std::isnan(out[i].second);
      } else {
        EXPECT_EQ(out[i].second, s.y[i]) << what << ": row " << i << around(s, out, i);
      }
    }
  }
  EXPECT_EQ(glitches, 300);
}

TEST(WildScreenRule, TheFirstReadingIsJudgedByTheTwoAfterIt) {
  struct Case {
    std::vector<double> y;  // a first reading, then readings
    std::size_t missing;    // how many of the first readings are
  };
  const std::vector<Case> cases = {
      {{1e6, 50.0, 50.4, 50.1}, 1},   {{999999, 50.0, 50.4, 50.1}, 1}, {{0.0, 50.0, 50.4, 50.1}, 1},
      {{50.2, 50.0, 50.4, 50.1}, 0}, {{0.0, 5.0, 10.0, 15.0}, 0},  // (a ramp from it)
      // (at a stream's start, readings alike wait for one that differs: the change to it is the scale)
      {{2.0, 0.0, 0.0, 1.0}, 0},     {{1e6, 50.0, 50.0, 51.0}, 1},    {{999999, 50.0, 50.0, 50.0, 50.5}, 1},
      {{0.0, 50.0, 50.0, 49.0}, 1},   {{50.0, 50.0, 50.0, 51.0}, 0},  {{51.0, 50.0, 50.0, 50.0, 49.0}, 0},
      // (none differs within nine readings: judged as any, as it is where no scale was read)
      {{1e6, 50.0, 50.0, 50.0, 50.0, 50.0, 50.0, 50.0, 50.0, 50.0, 51.0}, 0},
      // (the first two alike and far from the one after them are judged as one first reading by the
      // two after them; three alike are a level)
      {{1e6, 1e6, 50.0, 50.4, 50.1}, 2}, {{999999, 1e6, 50.0, 50.4, 50.1}, 2}, {{0.0, 0.0, 50.0, 50.4, 50.1}, 2},
      {{1e6, 1e6, 50.0, 50.0, 50.0, 51.0}, 2}, {{1e6, 1e6, 1e6, 50.0, 50.4, 50.1}, 0},
      {{5.0, 5.0, 7.0, 7.0, 8.0}, 0}, {{50.0, 50.01, 52.0, 49.0, 50.5}, 0}, {{0.0, 0.0, 3.0, 3.0, 3.0, 4.0}, 0},
      {{50.0, 50.1, 1e6, 50.3, 50.2}, 0},  // (the first two are taken, however the third is judged)
  };
  // A missing row tells nothing: with one among the readings (after any of them), the same readings
  // are missing.
  // After an outage on values that mostly repeat (no scale read: whole units of 50 and 51) they are
  // judged as at a stream's start.
  for (const auto& c : cases)
    for (std::size_t gap_at = 0; gap_at < c.y.size(); ++gap_at)
    for (const int before : {0, 1, 2}) {
      const bool after_outage = before > 0;
      // (after a gap the scale before it stands)
      if (before == 1 && (c.y[1] == c.y[2] || c.y[2] == c.y[3])) continue;
      WildScreen w;
      std::vector<WildScreen::Timed> out;
      std::vector<std::pair<std::size_t, double>> earlier;
      std::int64_t t = 0;
      std::mt19937_64 rng(8);
      std::normal_distribution<double> e(0.0, 0.3);
      if (after_outage) {
        for (; t < 300; ++t) {
          const double v = before == 1 ? 50.0 + e(rng) : (t / 100 == 1 ? 51.0 : 50.0);
          if (!w.passes(v)) w.judge(t, v, out, earlier);
        }
        for (; t < 300 + WildScreen::kLongGap; ++t) w.judge(t, kNaN, out, earlier);
        out.clear();
      }
      const std::int64_t at = t;
      std::vector<double> y = c.y;
      // (gap_at 0: none; else a missing row after reading gap_at - 1)
      if (gap_at > 0) y.insert(y.begin() + static_cast<std::ptrdiff_t>(gap_at), kNaN);
      for (double v : y) {
        if (w.passes(v)) {
          out.emplace_back(t, v);
        } else {
          w.judge(t, v, out, earlier);
        }
        ++t;
        // (saved and loaded while readings wait, it goes on as the one never saved)
        w = reloaded(w, std::to_string(c.y[0]) + " at " + std::to_string(t - at));
      }
      ASSERT_GE(out.size(), 3u);
      EXPECT_EQ(out[0].first, at);
      for (std::size_t k = 0, reading = 0; k < 3; ++k) {
        const bool gap = gap_at > 0 && out[k].first == at + static_cast<std::int64_t>(gap_at);
        if (!gap && reading++ >= 2) break;
        EXPECT_EQ(std::isnan(out[k].second), gap || reading <= c.missing)
            << c.y[0] << ", " << c.y[1] << " at " << k
            << (before == 1 ? " after an outage" : before == 2 ? " after an outage on values that repeat" : "")
            << (gap_at > 0 ? ", a missing row after reading " + std::to_string(gap_at - 1) : std::string());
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

TEST(WildScreenRule, BurstsAfterOutagesOnValuesThatMostlyRepeatGoOutAtTheMissingRowAfterThem) {
  // A meter of whole units that mostly repeat (no scale read) wakes after outages of 64-300 rows and
  // sends three readings (a,a,b / a,b,b / a,a,a / a,b,c, b a unit from a, at the level it drifted to):
  // at the missing row after them each has gone out unchanged, and nothing is held. A burst whose first
  // reading is wild (1e6, 999999, twenty, ten or two times the readings, a start-up 0) before two readings
  // alike waits on there, for a reading that judges it: after a wild burst taken too, and on a device
  // of whole units switched on and off (0 and its level), whose step is no scale for a first reading.
  std::size_t own = 0, wild = 0;
  for (std::uint64_t seed = 0; seed < 300; ++seed) {
    std::mt19937_64 rng(seed + 4100);
    const auto integer = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const bool device = seed % 3 == 2;
    const double level = integer(150, 500), rate = std::uniform_real_distribution<double>(0.02, 0.05)(rng),
                 way = integer(0, 1) ? 1.0 : -1.0;
    double at = level;
    int stretch = 0;
    const auto drift = [&] {
      if (!device) return at += std::bernoulli_distribution(rate)(rng) ? way : 0.0;
      if (--stretch <= 0) stretch = integer(20, 100), at = at == 0.0 ? level : 0.0;
      return at;
    };
    const bool reload = seed % 10 == 0;
    WildScreen w;
    std::vector<WildScreen::Timed> out, now;
    std::vector<std::pair<std::size_t, double>> earlier;
    std::int64_t t = 0;
    const auto give = [&](double v) {
      now.clear();
      if (w.passes(v)) {
        now.emplace_back(t, v);
      } else {
        w.judge(t, v, now, earlier);
      }
      out.insert(out.end(), now.begin(), now.end());
      ++t;
      if (reload) w = reloaded(w, "seed " + std::to_string(seed) + " row " + std::to_string(t));
    };
    for (int i = 0; i < 300; ++i) give(drift());
    for (int k = 0; k < 8; ++k) {
      for (int g = integer(64, 300); g > 0; --g) give((drift(), kNaN));
      const double a = device ? level : drift(), d = integer(0, 1) ? 1.0 : -1.0;
      // (on the device, wild bursts alone: its own after an outage wait where it was off before it)
      const bool bad = device || integer(0, 3) == 0;
      const double first = std::array<double, 6>{1e6, 999999.0, 20.0 * a, 10.0 * a, 2.0 * a, 0.0}[integer(0, device ? 4 : 5)];
      const std::array<std::array<double, 3>, 4> shapes{{{a, a, a + d}, {a, a + d, a + d}, {a, a, a}, {a, a + d, a + 2 * d}}};
      const std::array<double, 3> burst = bad ? std::array<double, 3>{first, a, a} : shapes[integer(0, 3)];
      const std::int64_t from = t;
      const std::size_t sent = out.size();
      for (double v : burst) give(v);
      give(kNaN);
      const std::string where = "seed " + std::to_string(seed) + " burst " + std::to_string(k) + ": " +
                                std::to_string(burst[0]) + ", " + std::to_string(burst[1]) + ", " +
                                std::to_string(burst[2]);
      std::vector<double> gone(3, kNaN);
      for (std::size_t i = sent; i < out.size(); ++i)
        if (out[i].first >= from && out[i].first < from + 3) gone[static_cast<std::size_t>(out[i].first - from)] = out[i].second;
      if (bad) {
        EXPECT_TRUE(w.holding()) << where;
        EXPECT_TRUE(std::isnan(gone[0]) && std::isnan(gone[1]) && std::isnan(gone[2])) << where;
        ++wild;
      } else {
        EXPECT_FALSE(w.holding()) << where;
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(gone[i], burst[i]) << where << ", reading " << i;
        ++own;
      }
    }
  }
  EXPECT_GT(wild, 1000u);
  EXPECT_GT(own, 900u);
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


namespace {

// A stream written row by row; t counts its rows.
struct Rows : Stream {
  std::int64_t t = 0;
  void push(double v, Must m) {
    y.push_back(v);
    must.push_back(m);
    ++t;
  }
  // A first value of `next()` (judged by the two after it), then 300-500 more that must reach the model.
  template <class Next>
  void open(Builder& b, Next next) {
    push(next(), Must::Free);
    for (int i = b.integer(300, 500); i > 0; --i) push(next(), Must::Take);
  }
};

// Quiet values of `sigma` noise about a level `at`, or about a slow walk from it.
struct Quiet {
  double at, sigma;
  bool walk;
  void push(Builder& b, Rows& s, int n) {
    for (int i = 0; i < n; ++i) {
      if (walk) at += 0.2 * sigma * b.noise();
      s.push(at + sigma * b.noise(), Must::Take);
    }
  }
  // A first value (judged by the two after it), then 350-600 quiet values.
  void open(Builder& b, Rows& s) {
    s.push(at + sigma * b.noise(), Must::Free);
    push(b, s, b.integer(350, 600));
  }
};

// The bound read off the changes of y: 100 times their median or 30 times their 80th percentile.
double bound_of(const std::vector<double>& y) {
  std::vector<double> change;
  for (std::size_t i = 1; i < y.size(); ++i) change.push_back(std::abs(y[i] - y[i - 1]));
  std::sort(change.begin(), change.end());
  return std::max(100.0 * change[change.size() / 2], 30.0 * change[change.size() * 4 / 5]);
}

// The rows of a run of streams that must go out as missing, and those that must reach the model.
struct Tally {
  std::size_t dropped = 0, taken = 0;
};

// Every row of s goes out once and in order: one that must go out as missing does, one that must
// reach the model does unchanged, any other goes out as missing or unchanged.
void check_rows(const Stream& s, const std::vector<WildScreen::Timed>& out, Tally& tally) {
  ASSERT_EQ(out.size(), s.y.size()) << s.what;
  for (std::size_t i = 0; i < out.size(); ++i) {
    ASSERT_EQ(out[i].first, static_cast<std::int64_t>(i)) << s.what;
    const double y = s.y[i], got = out[i].second;
    if (s.must[i] == Must::Drop) {
      EXPECT_TRUE(std::isnan(got)) << s.what << " row " << i << " value " << y << " reached the model"
                                   << around(s, out, i);
      ++tally.dropped;
    } else if (s.must[i] == Must::Take) {
      EXPECT_EQ(got, y) << s.what << " row " << i << (std::isnan(got) ? " sent as missing" : " changed")
                        << around(s, out, i);
      ++tally.taken;
    } else if (!std::isnan(got)) {
      EXPECT_EQ(got, y) << s.what << " row " << i;
    }
  }
}

// Screens the streams make(1) ... make(count), a save and load at every row of every tenth, and
// checks their rows (up to the first stream whose rows do not all go out in order).
template <class Make>
Tally screen_each(std::uint64_t count, Make make) {
  Tally tally;
  for (std::uint64_t seed = 1; seed <= count && !::testing::Test::HasFatalFailure(); ++seed) {
    const Stream s = make(seed);
    check_rows(s, screen(s, /*reload=*/seed % 10 == 0), tally);
  }
  return tally;
}

// A level with noise and a daily swing, then a far step reached through a ringing settle
// (y = level + d (1 + amp cos(w k) dec^k)), with or without one or two glitches inside it: right
// after the step's first value, within the settle, or before a run of missing rows.
Stream ringing_settle(std::uint64_t seed) {
  Builder b(seed);
  Rows s;
  const double sigma = std::pow(10.0, b.uniform(-2.0, 1.0)), level = b.uniform(-100.0, 1000.0);
  const double swing = b.uniform(0.0, 8.0) * sigma;
  const double d = (b.integer(0, 1) ? 1 : -1) * std::pow(10.0, b.uniform(std::log10(30.0), 4.0)) * sigma;
  const double amp = b.uniform(0.2, 0.8), w = b.uniform(0.5, 3.0), dec = b.uniform(0.5, 0.85);
  // (a step's first value and glitches after it wait for a value after them within the rows held)
  const int glitches = b.integer(0, 2), at_k = b.integer(1, 12);
  const int dark = b.integer(0, 1) ? b.integer(10, at_k == 1 ? static_cast<int>(WildScreen::kHeldMost) - 4 : 200) : 0;
  s.what = "step " + std::to_string(d / sigma) + " sigma " + std::to_string(sigma) + " amp " + std::to_string(amp) +
           " w " + std::to_string(w) + " dec " + std::to_string(dec) + " glitches " + std::to_string(glitches) +
           " at " + std::to_string(at_k) + " dark " + std::to_string(dark);
  const double season = b.uniform(0.0, 24.0);
  auto base = [&] { return level + swing * std::sin(2.0 * std::numbers::pi * (static_cast<double>(s.t) + season) / 24.0); };
  s.open(b, [&] { return base() + b.noise() * sigma; });
  const std::int64_t step_at = s.t;
  const int settle = b.integer(60, 120);
  for (int k = 0; k < settle; ++k) {
    if (k == at_k && glitches > 0) {
      // (far beyond the settle's own changes: a misread, a sign lost, a unit ten thousand times off)
      const double to = base() + d;
      for (int g = 0; g < glitches; ++g) {
        const double far[] = {999999.0, -999999.0, 1e6 * std::max(std::abs(to), 1.0), 1e4 * to};
        double v = far[b.integer(0, 3)];
        if (std::abs(v - to) < 100.0 * std::abs(d)) v = to + (b.integer(0, 1) ? 1e3 : -1e3) * std::abs(d);
        // (two glitches alike right after a step's first value, then missing rows and a value within
        // the bound of those before the step, are a level of two by the rule: the second goes the
        // other way)
        if (g == 1 && k == 1 && dark > 0 && v == s.y.back()) v = 2.0 * to - v;
        s.push(v, Must::Drop);
      }
      for (int g = 0; g < dark; ++g) s.push(kNaN, Must::Either);
    }
    const double kk = static_cast<double>(s.t - step_at);
    s.push(base() + d * (1.0 + amp * std::cos(w * kk) * std::pow(dec, kk)) + b.noise() * sigma, Must::Take);
  }
  for (int i = b.integer(100, 200); i > 0; --i) s.push(base() + d + b.noise() * sigma, Must::Take);
  return s;
}

}  // namespace

TEST(WildScreenRule, EveryValueOfARingingSettleAfterAFarStepIsTakenAndGlitchesInsideItAreNot) {
  const Tally got = screen_each(400, [](std::uint64_t seed) { return ringing_settle(seed * 104729); });
  EXPECT_GT(got.dropped, 300u);
  EXPECT_GT(got.taken, 100000u);
}

namespace {

// The largest bound any read of the scale can give over the latest `within` values of y (missing
// rows aside): over every kChanges changes in a row, kMedianTimes median and kHighTimes high changes.
double largest_read(const std::vector<double>& y, std::size_t within) {
  std::vector<double> v;
  for (std::size_t i = y.size(); i-- > 0 && v.size() < within;)
    if (!std::isnan(y[i])) v.insert(v.begin(), y[i]);
  const std::size_t m = WildScreen::kChanges;
  double most = 0.0;
  for (std::size_t e = m + 1; e <= v.size(); ++e) {
    std::vector<double> c;
    for (std::size_t i = e - m; i < e; ++i) c.push_back(std::abs(v[i] - v[i - 1]));
    std::sort(c.begin(), c.end());
    most = std::max({most, WildScreen::kMedianTimes * c[(m - 1) / 2],
                     WildScreen::kHighTimes * c[static_cast<std::size_t>(WildScreen::kHighShare * static_cast<double>(m - 1))]});
  }
  return most;
}

// The largest bound any read of the scale can give over the latest eight reads' values of y.
double largest_bound(const std::vector<double>& y) { return largest_read(y, 8 * WildScreen::kEvery); }

// A level (20-100 deviations off zero) with noise and a daily swing, then a far step of 5-10 000
// bounds (the bound read off the changes before it) that settles at once or whose first values
// overshoot (by 10-60 % and 0-30 %) or ring (amp 0.2-0.8, w 0.5-3, dec 0.5-0.85), and a glitch beyond
// the settle's own values (the value before the step, the step's values and those after it, and
// their lines carried on): on the step's side 1.5-10 times the new level, 2-10 bounds beyond or 999999, or across the values
// before as far; always two bounds past, the bound the largest any read of the values before it can
// give (so it is out of line by any rule). The glitch comes at one of the two values before the step,
// at the step's first (then beyond every value of the settle after it by as far as the farthest of
// them lies from the values before: a settle's first value lies within a step of where it goes,
// however far its values swing) or at its 2nd-11th value, at
// 0-9 values after the settle's end, or at one of the first ten readings after a long outage that
// follows the step (its values before the outage are the settle's). Half the glitches before the step
// or at its first value have a second right after them, 5-10 times as far out from the new level.
// first_only: the glitch at the step's first value or the one before, 2-10 bounds beyond every value
// of the settle after it by as far as the farthest lies from the values before, the settle an
// overshoot by 30-60 % that falls back at once (0-5 % at its second value): its values change by
// more than a quarter of the step beyond it, the glitch beyond them by less than four such changes.
Stream glitch_in_a_settle(std::uint64_t seed, bool first_only = false) {
  Builder b(seed);
  Rows s;
  const double sigma = std::pow(10.0, b.uniform(-2.0, 0.5)), sign = b.integer(0, 1) ? 1.0 : -1.0;
  const double level = b.uniform(20.0, 100.0) * sigma, swing = b.uniform(0.0, 8.0) * sigma;
  const double season = b.uniform(0.0, 24.0);
  auto base = [&] { return level + swing * std::sin(2.0 * std::numbers::pi * (static_cast<double>(s.t) + season) / 24.0); };
  s.open(b, [&] { return base() + b.noise() * sigma; });
  const double bound = bound_of(s.y);
  const double d = sign * bound * std::pow(10.0, b.uniform(std::log10(5.0), 4.0));
  const int kind = first_only ? 0 : b.integer(0, 2);  // (0: an overshoot, 1: a ringing settle, 2: a step that settles at once)
  bool ring = kind == 1;
  const double amp = b.uniform(0.2, 0.8), w = b.uniform(0.5, 3.0), dec = b.uniform(0.5, 0.85);
  const double o1 = kind == 2 ? 0.0 : (first_only ? b.uniform(0.3, 0.6) : b.uniform(0.1, 0.6));
  const double o2 = kind == 2 ? 0.0 : (first_only ? b.uniform(0.0, 0.05) : b.uniform(0.0, 0.3));
  // (the settle ends where what is left of its swing lies within half the bound)
  int end = 2;
  while (ring && amp * std::abs(d) * std::pow(dec, end) > 0.5 * bound) ++end;
  const int where = first_only ? 0 : b.integer(0, 2);  // (0: within the step's first values, 1: after the settle, 2: after an outage)
  const int dark_at = where == 2 ? b.integer(4, end + 4) : -1;
  const int dark = where == 2 ? b.integer(static_cast<int>(WildScreen::kLongGap), 600) : 0;
  const int at_k = where == 0 ? (first_only ? b.integer(-1, 0) : b.integer(-2, 10)) : (where == 1 ? end + b.integer(0, 9) : dark_at + b.integer(0, 9));
  // (a glitch at the step's first value or before it comes before a settle whose values agree: one
  // that settles at once or overshoots)
  ring = ring && at_k > 0;
  const int pick = first_only ? 2 : b.integer(0, 2);
  const bool near = b.integer(0, 2) == 0;
  const bool two = at_k <= 0 && !first_only && b.integer(0, 1) == 1;
  const double further = b.uniform(5.0, 10.0);
  const double times = pick == 1 ? b.uniform(1.5, 10.0) : b.uniform(2.0, 10.0);
  s.what = std::string(kind == 2 ? "at once" : (ring ? "ring" : "overshoot")) + " step " + std::to_string(d / bound) + " bounds sigma " +
           std::to_string(sigma) + " amp " + std::to_string(amp) + " w " + std::to_string(w) + " dec " +
           std::to_string(dec) + " o1 " + std::to_string(o1) + " o2 " + std::to_string(o2) + " glitch at +" +
           std::to_string(at_k) + (where == 2 ? " after " + std::to_string(dark) + " missing rows from +" +
                                                    std::to_string(dark_at)
                                              : std::string()) +
           (two ? " and a second after it" : "");
  // (the values from the glitch's place on: the level's up to the step, then the step's)
  const int k0 = std::min(0, at_k), k1 = std::max(100, at_k + 50);
  double first = kNaN;
  const std::int64_t step_at = s.t - k0;
  std::vector<double> values;
  {
    std::int64_t tt = s.t;
    for (int k = k0; k < k1; ++k) {
      if (where == 2 && k == dark_at) tt += dark;
      const double kk = static_cast<double>(tt - step_at);
      const double shape = ring ? amp * std::cos(w * kk) * std::pow(dec, kk) : (k == 0 ? o1 : (k == 1 ? o2 : 0.0));
      const double at_base = level + swing * std::sin(2.0 * std::numbers::pi * (static_cast<double>(tt) + season) / 24.0);
      values.push_back(k == at_k || (two && k == at_k + 1) ? kNaN : at_base + (k < 0 ? 0.0 : d * (1.0 + shape)) + b.noise() * sigma);
      ++tt;
    }
  }
  for (int k = k0; k < k1; ++k) {
    if (where == 2 && k == dark_at) {
      // (values held when the outage starts wait through it; no value follows them within the rows
      // held, so they may go out as missing)
      for (std::size_t i = s.y.size() - 2; i < s.y.size(); ++i) s.must[i] = Must::Either;
      for (int i = 0; i < dark; ++i) s.push(kNaN, Must::Either);
    }
    if (two && k == at_k + 1) {
      const double v = level + d + further * (first - level - d);
      s.what += " then " + std::to_string(v);
      s.push(v, Must::Drop);
      continue;
    }
    if (k == at_k) {
      // (the farthest the settle reached on the step's side and back on the other, its values and
      // their lines carried on, or, at the step's first value or before it, every value of the
      // settle after it; a bound no read of the values before can pass)
      double reach = sign * level, back = -sign * level;
      for (std::int64_t i = step_at - 1; i < s.t; ++i) {
        const double y = s.y[static_cast<std::size_t>(i)], on = 2.0 * y - s.y[static_cast<std::size_t>(i - 1)];
        if (std::isnan(y)) continue;
        reach = std::max({reach, sign * y, std::isnan(on) ? -kInf : sign * on});
        back = std::max({back, -sign * y, std::isnan(on) ? -kInf : -sign * on});
      }
      if (at_k <= 0) {
        // (and beyond them by as far as the settle's farthest value lies from the values before: a
        // value the settle never comes near)
        for (const double y : values)
          if (!std::isnan(y)) reach = std::max(reach, sign * y), back = std::max(back, -sign * y);
        const double farthest = reach - sign * level;
        reach += farthest;
        back += farthest;
      }
      const double most = std::max(bound, largest_read(s.y, 600));
      const double to = level + d;
      double v = pick == 0 ? sign * 999999.0 : (pick == 1 ? times * to : sign * (reach + times * most));
      if (sign * v < reach + 2.0 * most) v = 10.0 * to;
      if (sign * v < reach + 2.0 * most) v = to + 10.0 * (reach - sign * level) * sign;
      // (or across the values before, as far beyond where the values came from)
      if (near) v = -sign * (back + (pick == 0 ? std::max(999999.0 - back, 2.0 * most) : times * most));
      s.what += " glitch " + std::to_string(v);
      first = v;
      s.push(v, Must::Drop);
      continue;
    }
    s.push(values[static_cast<std::size_t>(k - k0)], Must::Take);
  }
  for (int i = b.integer(100, 200); i > 0; --i) s.push(base() + d + b.noise() * sigma, Must::Take);
  return s;
}

}  // namespace

TEST(WildScreenRule, AGlitchBeyondAnOvershootingSettleAfterAFarStepIsMissingAndTheSettleIsTaken) {
  std::size_t glitches = 0;
  const Tally got = screen_each(600, [&](std::uint64_t seed) {
    Stream s = glitch_in_a_settle(seed * 7919 + 3);
    glitches += 1 + (s.what.find(" then ") != std::string::npos);
    return s;
  });
  EXPECT_EQ(got.dropped, glitches);
  EXPECT_GT(glitches, 610u);
  EXPECT_GT(got.taken, 150000u);
}

TEST(WildScreenRule, AGlitchAStepBeyondAnOvershootJustBeforeItOrAtItsFirstValueIsMissing) {
  screen_each(300, [](std::uint64_t seed) { return glitch_in_a_settle(seed * 6007 + 11, /*first_only=*/true); });
}

namespace {

// A device that comes on and goes off in cycles (20-120 values each way): quiet values off, then a
// high first value on (its level and 1.2-3 bounds beyond twice it, the bound read off the values
// before the first cycle), then the level on (0.4-0.9 bounds above off, in line with the values
// off). Each first value on is out of line, and the value after it comes back within the bound.
Stream device_cycles(std::uint64_t seed, std::vector<std::size_t>& firsts) {
  Builder b(seed);
  Rows s;
  const double sigma = std::pow(10.0, b.uniform(-2.0, 1.0)), off = b.uniform(-10.0, 100.0) * sigma;
  s.open(b, [&] { return off + b.noise() * sigma; });
  const double bound = bound_of(s.y);
  const double on = b.uniform(0.4, 0.9) * bound;
  s.what = "sigma " + std::to_string(sigma) + " on " + std::to_string(on / bound) + " bounds";
  for (int c = 0, cycles = b.integer(6, 12); c < cycles; ++c) {
    // (the first kRecur - 1 are glitches that came back by the rule; from the kRecur-th on they keep
    // coming and are the stream's own)
    const double first = off + 2.0 * on + b.uniform(1.2, 3.0) * bound;
    if (c + 1 >= static_cast<int>(WildScreen::kRecur)) firsts.push_back(s.y.size());
    s.push(first, c + 1 < static_cast<int>(WildScreen::kRecur) ? Must::Either : Must::Take);
    for (int i = b.integer(20, 120); i > 0; --i) s.push(off + on + b.noise() * sigma, Must::Take);
    for (int i = b.integer(20, 120); i > 0; --i) s.push(off + b.noise() * sigma, Must::Take);
  }
  return s;
}

}  // namespace

TEST(WildScreenRule, ADevicesHighFirstValueOnThatKeepsComingReachesTheModel) {
  std::size_t firsts = 0;
  screen_each(300, [&](std::uint64_t seed) {
    std::vector<std::size_t> at;
    Stream s = device_cycles(seed * 6151 + 11, at);
    firsts += at.size();
    return s;
  });
  EXPECT_GT(firsts, 1000u);  // (first values on that reach the model)
}

namespace {

// Quiet values (a level, or a slow walk, with noise), then glitches 100-1500 values apart, each far
// out of line (3-10 bounds beyond, or a sentinel, the bound read off the values before the first),
// the first of them followed by one value partway back on its side (0.15-0.7 bounds off the level:
// the stream's own reading), the others plain.
Stream tail_glitches(std::uint64_t seed) {
  Builder b(seed);
  Rows s;
  const double sigma = std::pow(10.0, b.uniform(-2.0, 1.0)), level = b.uniform(-100.0, 1000.0) * sigma;
  const bool walk = b.integer(0, 1) == 1;
  Quiet q{level, sigma, walk};
  q.open(b, s);
  const double bound = bound_of(s.y);
  const double part = b.uniform(0.15, 0.7);
  s.what = "sigma " + std::to_string(sigma) + (walk ? " walk" : " level") + " partway " + std::to_string(part);
  for (int g = 0, count = b.integer(2, static_cast<int>(WildScreen::kRecur) - 1); g < count; ++g) {
    const bool up = b.integer(0, 1) == 1, sentinel = b.integer(0, 3) == 0;
    const double last = s.y.back();
    s.push(sentinel ? (up ? 999999.0 : -999999.0) : last + (up ? 1 : -1) * b.uniform(3.0, 10.0) * bound, Must::Drop);
    if (g == 0) s.push(last + (up ? 1 : -1) * part * bound, Must::Take);
    q.push(b, s, b.integer(100, 1500));
  }
  return s;
}

}  // namespace

TEST(WildScreenRule, AGlitchWhoseNextValueIsPartWayBackCountsOnceAndThatValueIsTaken) {
  const Tally got = screen_each(300, [](std::uint64_t seed) { return tail_glitches(seed * 7919 + 5); });
  EXPECT_GT(got.dropped, 550u);
}

namespace {

// How far from `from` a value may lie, toward `dir`, and still be taken at once after the values `y`
// (the screen's own bound there; 0 where it takes none).
double reach(const std::vector<double>& y, double from, double dir) {
  WildScreen w;
  std::vector<WildScreen::Timed> now;
  std::vector<std::pair<std::size_t, double>> earlier;
  for (std::size_t i = 0; i < y.size(); ++i)
    if (!w.passes(y[i])) w.judge(static_cast<std::int64_t>(i), y[i], now, earlier);
  double lo = 0.0, hi = 1.0;
  const auto takes = [&](double x) { return WildScreen(w).passes(from + dir * x); };
  if (!takes(0.0)) return 0.0;
  while (takes(hi)) lo = hi, hi *= 2.0;
  for (int k = 0; k < 60; ++k) (takes(0.5 * (lo + hi)) ? lo : hi) = 0.5 * (lo + hi);
  return lo;
}

// Quiet values (a level, or a slow walk, with noise) and, 300-600 values apart, moves of the level
// within the bound (0.05-0.9 bounds, the screen's bound there), each either from a glitch far out
// on the move's side or the other (1.3-3 bounds from the level, and more than kOvershootSteps moves
// beyond the new level; at most kRecur - 1 of them) at its first value, or through a first value
// that overshoots the new level by at most 0.8 of the move.
Stream small_moves(std::uint64_t seed) {
  Builder b(seed);
  Rows s;
  const double sigma = std::pow(10.0, b.uniform(-2.0, 1.0));
  const bool walk = b.integer(0, 1) == 1;
  Quiet q{b.uniform(-100.0, 1000.0) * sigma, sigma, walk};
  q.open(b, s);
  s.what = "sigma " + std::to_string(sigma) + (walk ? " walk" : " level");
  // (fewer than kRecur glitches: those that keep coming are the stream's own)
  int glitches = 0;
  for (int k = 0, count = b.integer(2, 5); k < count; ++k) {
    const double dir = b.integer(0, 1) ? 1.0 : -1.0;
    const bool glitch = b.integer(0, 1) == 1 && glitches + 1 < static_cast<int>(WildScreen::kRecur);
    if (glitch) {
      const double side = b.integer(0, 2) ? dir : -dir, far = b.uniform(1.3, 3.0);
      const double size = b.uniform(0.05, std::min(0.9, far / (WildScreen::kOvershootSteps + 1.0) / 1.1));
      const double move = dir * size * reach(s.y, q.at, dir);
      s.push(q.at + side * far * reach(s.y, q.at, side), Must::Drop);
      s.what += " | glitch " + std::to_string(side * far) + " bounds at a move of " + std::to_string(dir * size);
      q.at += move;
      ++glitches;
    } else {
      const double move = dir * b.uniform(0.05, 0.9) * reach(s.y, q.at, dir);
      s.push(q.at + move * (1.0 + b.uniform(0.2, 0.8)) + sigma * b.noise(), Must::Take);
      s.what += " | overshoot of a move of " + std::to_string(move);
      q.at += move;
    }
    q.push(b, s, b.integer(300, 600));
  }
  return s;
}

}  // namespace

TEST(WildScreenRule, AGlitchAtAMoveWithinTheBoundIsMissingAndAnOvershootWithinItsStepIsTaken) {
  const Tally got = screen_each(300, [](std::uint64_t seed) { return small_moves(seed * 104729 + 3); });
  EXPECT_GT(got.dropped, 200u);
}

namespace {

// Quiet values, then a far step (10-100 bounds) that settles at once, overshoots or rings, and one
// reading 3-10 values after its first value back at the level before, partway back (at most 0.35 of
// the way) or at 0 where 0 lies beyond that level from the new one: a dropout inside the settle.
// (Right after the first value or the second it is no settle's yet: the values before it, then the
// values back, are a glitch or two before a step.)
Stream dropout_in_settle(std::uint64_t seed) {
  Builder b(seed);
  const double level = b.open_level(-1000.0, 1000.0), sigma = b.sigma();
  const std::size_t first = b.peek().size();
  const double size = (b.integer(0, 1) ? 1 : -1) * std::pow(10.0, b.uniform(3.0, 4.0));
  b.step(size, b.integer(0, 2));
  Stream s = b.take();
  const double to = level + size * sigma;
  const int kind = b.integer(0, 2);
  const double part = b.uniform(0.0, 0.35);
  double v = kind == 0 ? level + b.noise() : level + part * (to - level);
  if (kind == 2 && std::abs(to) > std::abs(to - level)) v = 0.0;  // (0 beyond the level before)
  const std::size_t at = first + static_cast<std::size_t>(b.integer(3, 10));
  s.y[at] = v;
  s.must[at] = Must::Drop;
  s.what += "dropout to " + std::to_string(v) + " at +" + std::to_string(at - first);
  return s;
}


// Two glitches right before a step on the side away from it (`dir` its way): `near` and `far`
// bounds off the level (3-20, and 2-20 farther out), either first.
struct PairAway {
  double near, far;
  bool near_first;
  explicit PairAway(Builder& b)
      : near(b.uniform(3.0, 20.0)), far(near + b.uniform(2.0, 20.0)), near_first(b.integer(0, 1) == 1) {}
  void push(Builder& b, double level, double dir, double bound) const {
    const double one = near_first ? near : far, two = near_first ? far : near;
    b.note("pair " + std::to_string(one) + ", " + std::to_string(two) + " bounds " + std::to_string(bound) +
           " away from");
    for (const double g : {one, two}) b.push(level - dir * g * bound + b.noise(), Must::Drop);
  }
};

// Quiet values, then two glitches right before a far step (30-5 000 bounds, the bound the largest
// any read of the values before can give) on the side away from it, 3-40 bounds off the level, one
// farther out than the other by 2 bounds or more (either first). The step overshoots or rings; one
// that settles at once lies no farther than kPairFarTimes times the farther glitch off the level
// (farther, its first two values alike may as well be a glitch of two after two of a step).
Stream pair_before_step(std::uint64_t seed) {
  Builder b(seed);
  const double level = b.open_level(-100.0, 1000.0), sigma = b.sigma();
  const double bound = largest_bound(b.peek());
  const PairAway pair(b);
  const int how = b.integer(0, 2);
  const double most = how == 0 ? WildScreen::kPairFarTimes * pair.far : 5000.0;
  const double dir = b.integer(0, 1) ? 1 : -1, size = dir * std::pow(10.0, b.uniform(std::log10(30.0), std::log10(most)));
  pair.push(b, level, dir, bound);
  b.step(size * bound / sigma, how);
  return b.take();
}

}  // namespace

TEST(WildScreenRule, AReadingBackTowardTheLevelBeforeAFarStepInsideItsSettleIsMissing) {
  const Tally got = screen_each(300, [](std::uint64_t seed) { return dropout_in_settle(seed * 15485863 + 7); });
  EXPECT_EQ(got.dropped, 300u);
}

TEST(WildScreenRule, APairJustBeforeAFarStepAwayFromItIsMissingWhicheverIsFartherOut) {
  // A held value lying farther from the value after it than that value lies from the values before,
  // beyond the bound, is a glitch: both of a pair before a step.
  const Tally got = screen_each(400, [](std::uint64_t seed) { return pair_before_step(seed * 7919 + 11); });
  EXPECT_EQ(got.dropped, 800u);
}

namespace {

// Quiet values, then a far step (30-5 000 bounds, the bound the largest any read of the values before
// can give) that overshoots for 1-4 values or rings (amp 0.2-0.8, w 0.5-3, dec 0.5-0.85), and in three
// streams of four one reading 2-10 values after the step's first value swung out of the settle
// toward the level before (its place in `at`, the settle's own value there in `own`): beyond every
// value of the settle so far by 2 bounds or more (the bound now the largest any read of the values
// before it can give), within the settle's own bound there (by less than the largest of the latest
// four changes, two of them beyond 2 bounds, and within kSettleTimes of that from the value before
// it), while the value after it comes right back (the reading three times farther from each of the
// two than they lie apart, beyond 2 bounds). It either goes on the way of the latest change and
// faster, or lies beyond the settle by more than three times that change: not a ring's next swing.
Stream swing_out_in_settle(std::uint64_t seed, std::size_t& at, double& own) {
  Builder b(seed);
  const double level = b.open_level(-1000.0, 1000.0), sigma = b.sigma();
  const double before = largest_bound(b.peek());
  const std::size_t first = b.peek().size();
  const double size = (b.integer(0, 1) ? 1 : -1) * std::pow(10.0, b.uniform(std::log10(30.0), std::log10(5000.0))) * before;
  const double to = level + size;
  const int n = b.integer(60, 120);
  std::vector<double> shape(static_cast<std::size_t>(n), 0.0);
  std::string what;
  if (b.integer(0, 1) == 0) {
    const int m = b.integer(1, 4);
    const double top = b.uniform(0.1, 0.6);
    for (int k = 0; k < m; ++k) shape[static_cast<std::size_t>(k)] = top * (1.0 - 0.7 * k / std::max(1, m - 1));
    what = "step " + std::to_string(size / before) + " bounds, overshoot of " + std::to_string(m);
  } else {
    const double amp = b.uniform(0.2, 0.8), w = b.uniform(0.5, 3.0), dec = b.uniform(0.5, 0.85);
    for (int k = 0; k < n; ++k) shape[static_cast<std::size_t>(k)] = amp * std::cos(w * k) * std::pow(dec, k);
    what = "step " + std::to_string(size / before) + " bounds, ring amp " + std::to_string(amp) + " w " +
           std::to_string(w) + " dec " + std::to_string(dec);
  }
  // (the step's first three values are judged together, by the wait on a far step's first value,
  // as in the ringing settle's test: here they are Free)
  for (int k = 0; k < n; ++k)
    b.push(level + size * (1.0 + shape[static_cast<std::size_t>(k)]) + b.noise(), k < 3 ? Must::Free : Must::Take);
  b.start(to, sigma);
  b.quiet(b.integer(100, 200));
  Stream s = b.take();
  s.what = what;
  at = 0;
  if (b.integer(0, 3) == 0) return s;
  const double toward = size > 0 ? -1.0 : 1.0;  // (the way back to the level before)
  for (int tries = 0; tries < 50 && at == 0; ++tries) {
    const std::size_t i = first + static_cast<std::size_t>(b.integer(2, 10));
    const double bound = largest_bound(std::vector<double>(s.y.begin(), s.y.begin() + static_cast<std::ptrdiff_t>(i)));
    double edge = s.y[first];
    for (std::size_t j = first; j < i; ++j) edge = toward > 0 ? std::max(edge, s.y[j]) : std::min(edge, s.y[j]);
    double change = 0.0;
    int far = 0;
    for (std::size_t j = i - 4; j < i; ++j) {
      change = std::max(change, std::abs(s.y[j] - s.y[j - 1]));
      far += std::abs(s.y[j] - s.y[j - 1]) > 2.0 * bound;
    }
    const double past = b.uniform(0.1, 0.8) * change, r = edge + toward * past;
    const double p2 = s.y[i - 2], p = s.y[i - 1], after = s.y[i + 1], latest = std::abs(p - p2);
    const bool leaves = past > 3.0 * latest || ((r - p) * (p - p2) > 0.0 && std::abs(r - p) > 1.5 * latest);
    const bool back = std::min(std::abs(r - p), std::abs(r - after)) > 3.0 * std::abs(after - p) + 2.0 * bound;
    const bool inside = std::abs(r - p) < 3.0 * change && (r - 0.5 * (level + edge)) * toward < 0.0;
    if (far >= 2 && past > 2.0 * bound && leaves && back && inside) {
      at = i;
      own = s.y[i];
      s.y[i] = r;
      s.must[i] = Must::Drop;
      s.what += ", a reading swung out to " + std::to_string(r) + " at +" + std::to_string(i - first);
    }
  }
  return s;
}

}  // namespace

TEST(WildScreenRule, AReadingThatSwingsOutOfASettleAndStraightBackIsMissingAndTheRingIsTaken) {
  // A settle's value beyond its values so far toward the level before is held; where the value after
  // comes right back (it lies nearer the value before than half the held one's distance from either),
  // the held one went out and back alone: a glitch. It changes nothing else: the screen sends what it
  // sends for the stream with the settle's own value there, but it as missing; and a settle with none
  // reaches the model whole.
  std::size_t glitches = 0, clean = 0, free_lost = 0;
  for (std::uint64_t seed = 1; seed <= 1000; ++seed) {
    std::size_t at = 0;
    double own = 0.0;
    const Stream s = swing_out_in_settle(seed * 104723 + 13, at, own);
    const auto out = screen(s, /*reload=*/seed % 10 == 0);
    ASSERT_EQ(out.size(), s.y.size()) << s.what;
    if (at == 0) {
      ++clean;
      Tally rows;
      check_rows(s, out, rows);
      if (HasFatalFailure()) return;
      for (std::size_t i = 0; i < out.size(); ++i) free_lost += s.must[i] == Must::Free && std::isnan(out[i].second);
      continue;
    }
    ++glitches;
    Stream twin = s;
    twin.y[at] = kNaN;
    const auto want = screen(twin, false);
    for (std::size_t i = 0; i < out.size(); ++i) {
      ASSERT_EQ(out[i].first, static_cast<std::int64_t>(i)) << s.what;
      if (i == at) {
        EXPECT_TRUE(std::isnan(out[i].second)) << s.what << " row " << i << " value " << s.y[i] << " reached the model"
                                               << around(s, out, i);
      } else {
        EXPECT_TRUE(out[i].second == want[i].second || (std::isnan(out[i].second) && std::isnan(want[i].second)))
            << s.what << " row " << i << " sent " << out[i].second << ", with the glitch's row missing " << want[i].second
            << around(s, out, i);
      }
    }
  }
  EXPECT_GT(glitches, 600u);
  EXPECT_GT(clean, 200u);
  EXPECT_LT(free_lost, 5u);  // (of some 750 first values of steps)
}

namespace {

// Quiet values, then one of two glitches of two in a row around a far step that settles at once
// (its values alike: within the noise), the bound the largest any read of the values before can give:
// two glitches right before the step on the side away from it, 3-40 bounds off the level, one farther
// out than the other by 2 bounds or more, the step more than kPairFarTimes times farther (30-5 000
// bounds); or the step's first two values and then a glitch of two alike on the other side of the
// level before, more than kPairFarTimes times farther out than the step. The first two values
// across the values before and the two after them alike tell neither apart; the value after does.
Stream pair_by_a_step_settled_at_once(std::uint64_t seed, bool& before) {
  Builder b(seed);
  const double level = b.open_level(-100.0, 1000.0), sigma = b.sigma();
  const double bound = largest_bound(b.peek());
  const double dir = b.integer(0, 1) ? 1 : -1;
  before = b.integer(0, 1) == 1;
  if (before) {
    const PairAway pair(b);
    const double size = dir * std::pow(10.0, b.uniform(std::log10(1.05 * WildScreen::kPairFarTimes * pair.far), std::log10(5000.0)));
    pair.push(b, level, dir, bound);
    b.step(size * bound / sigma, 0);
  } else {
    const double size = dir * std::pow(10.0, b.uniform(std::log10(30.0), std::log10(500.0)));
    const double glitch = -dir * b.uniform(1.05 * WildScreen::kPairFarTimes, 100.0) * std::abs(size) * bound;
    b.note("step " + std::to_string(size) + " bounds " + std::to_string(bound) + ", then a pair alike at " +
           std::to_string(glitch / bound) + " bounds");
    const double to = level + size * bound;
    b.start(to, sigma);
    b.quiet(2);
    for (int i = 0; i < 2; ++i) b.push(level + glitch, Must::Drop);
    b.quiet(b.integer(150, 300));
  }
  return b.take();
}

}  // namespace

TEST(WildScreenRule, AroundAFarStepSettledAtOnceThePairIsMissingAndTheStepTaken) {
  // Two values held, a step's first value across the values taken from them and the value after
  // it alike it: a glitch of two before a step that settled at once, or a step's first two values
  // and a glitch of two alike. The value after them tells: alike them, the step settled at once.
  std::size_t glitches[2] = {0, 0};
  screen_each(400, [&](std::uint64_t seed) {
    bool before = false;
    Stream s = pair_by_a_step_settled_at_once(seed * 7919 + 17, before);
    glitches[before] += static_cast<std::size_t>(std::count(s.must.begin(), s.must.end(), Must::Drop));
    return s;
  });
  EXPECT_GT(glitches[0], 300u);
  EXPECT_GT(glitches[1], 300u);
}

namespace {

// Quiet values, then a step up or down, far (30-5 000 bounds, the bound the largest any read of the
// values before can give) or near (4-20 bounds). `pair`: it settles at once and a glitch pair on its
// side lies 1.6-5 steps beyond the new level, the two 0.5-1.5 steps apart, at the step's first two
// values (`after` false) or right after its first value. Without a pair the step settles at once,
// overshoots or rings, and every value is its own.
Stream pair_at_step(std::uint64_t seed, bool pair, bool after) {
  Builder b(seed);
  const double level = b.open_level(-100.0, 1000.0), sigma = b.sigma();
  const double bound = largest_bound(b.peek());
  const bool near = b.integer(0, 1) == 1;
  const double bounds = near ? b.uniform(4.0, 20.0) : std::pow(10.0, b.uniform(std::log10(30.0), std::log10(5000.0)));
  const double dir = b.integer(0, 1) ? 1 : -1, by = dir * bounds * bound, to = level + by;
  const int how = pair ? 0 : b.integer(0, 2);
  if (pair) {
    const double g1 = b.uniform(1.6, 5.0), apart = b.uniform(0.5, 1.5);
    const double g2 = g1 + apart <= 5.0 ? g1 + apart : g1 - apart;
    b.note((after ? "after the first value" : "at the first two values") + std::string(" pair ") +
           std::to_string(g1) + ", " + std::to_string(g2) + " steps beyond, bound " + std::to_string(bound));
    if (after) b.push(to + b.noise());
    for (const double g : {g1, g2}) b.push(to + g * by + b.noise(), Must::Drop);
  }
  b.step(by / sigma, how);
  return b.take();
}

}  // namespace

TEST(WildScreenRule, AGlitchPairBeyondAStepThatSettlesAtOnceIsMissingAndASettleIsTaken) {
  // A held value lying farther from the value after it than that value lies from the values before,
  // beyond the bound, is a glitch, not an overshoot: both of a pair at a step's first two values or
  // right after its first value, the step settling at once. The same steps settling at once,
  // overshooting or ringing, with no pair, lose no value.
  const Tally got = screen_each(600, [](std::uint64_t seed) {
    const bool pair = seed % 3 != 0, after = seed % 2 == 0;
    return pair_at_step(seed * 104729 + 3, pair, after);
  });
  EXPECT_EQ(got.dropped, 800u);
}

namespace {

// A seasonal stream (level 0-1e4, noise 0.1-10, a season of 12 or 24 that swings by 2-10 noises),
// in half of them after a warm-up over its first values (up to the level by 15-50 median changes a
// value), with one or two wild values at rows 40-600 (80-600 after a warm-up, whose changes the
// bound is read off until the first read after them, 73 values on), each 2-10 times the stream's
// own bound of changes (a hundred median changes of the clean stream) off the level, or 999999.
struct Seasonal {
  std::vector<double> y;
  std::vector<std::size_t> wild;
  std::string what;
};

Seasonal seasonal(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  const auto u = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  const auto k = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
  Seasonal s;
  const double level = u(0.0, 1e4), sigma = std::pow(10.0, u(-1.0, 1.0)), swing = u(2.0, 10.0) * sigma;
  const int m = k(0, 1) ? 12 : 24;
  const double phase = u(0.0, 2.0 * std::numbers::pi);
  std::normal_distribution<double> noise(0.0, sigma);
  for (int t = 0; t < 800; ++t) s.y.push_back(level + swing * std::sin(2.0 * std::numbers::pi * t / m + phase) + noise(rng));
  std::vector<double> d;
  for (std::size_t t = 1; t < s.y.size(); ++t) d.push_back(std::abs(s.y[t] - s.y[t - 1]));
  std::nth_element(d.begin(), d.begin() + d.size() / 2, d.end());
  const double change = d[d.size() / 2], bound = WildScreen::kMedianTimes * change;
  const bool warm = k(0, 1);
  if (warm) {
    const double rate = u(15.0, 50.0) * change;
    for (int t = 0; t < 9; ++t) s.y[t] -= (9 - t) * rate;
    s.what += "warm-up " + std::to_string(rate) + " a value; ";
  }
  const int count = k(1, 2);
  std::size_t at = static_cast<std::size_t>(k(warm ? 80 : 40, 600));
  for (int c = 0; c < count; ++c) {
    const double times = u(2.0, 10.0);
    const double v = k(0, 4) == 0 ? 999999.0 : s.y[at] + (k(0, 1) ? times : -times) * bound;
    s.y[at] = v;
    s.wild.push_back(at);
    s.what += "wild " + std::to_string(v) + " at " + std::to_string(at) + "; ";
    at += k(0, 1) ? 1 : static_cast<std::size_t>(k(30, 150));
  }
  s.what += "level " + std::to_string(level) + " noise " + std::to_string(sigma) + " season " + std::to_string(m);
  return s;
}

}  // namespace

TEST(WildScreenRule, AWildValueInTheFirstValuesIsMissingAsLaterOn) {
  // The bound a wild value early in a stream is judged by is read on enough of the stream's
  // changes: the read off its first few values does not stand beside the later reads.
  int glitches = 0;
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    const Seasonal g = seasonal(seed);
    Stream s;
    s.y = g.y;
    s.must.assign(g.y.size(), Must::Take);
    const auto out = screen(s, /*reload=*/seed % 25 == 0);
    ASSERT_EQ(out.size(), g.y.size()) << g.what;
    for (std::size_t i = 0; i < out.size(); ++i) {
      ASSERT_EQ(out[i].first, static_cast<std::int64_t>(i)) << g.what;
      if (std::find(g.wild.begin(), g.wild.end(), i) != g.wild.end()) {
        EXPECT_TRUE(std::isnan(out[i].second)) << g.what << ": row " << i << " reached the model";
        ++glitches;
      } else {
        EXPECT_EQ(out[i].second, g.y[i]) << g.what << " row " << i;
      }
    }
  }
  EXPECT_GT(glitches, 300);
}

// Screens s (a save and load at every row where reload) and checks its rows as check_rows does;
// where `row` is given, every other row must also come out as with that row missing: the 999999
// there counts toward none of the values beside or after it. `taken(i, got)` is told of each row
// that must reach the model.
constexpr std::size_t kNoRow = static_cast<std::size_t>(-1);
template <class Taken>
void screen_beside(const Stream& s, bool reload, std::size_t row, Tally& tally, Taken&& taken) {
  const auto out = screen(s, reload);
  check_rows(s, out, tally);
  if (::testing::Test::HasFatalFailure()) return;
  if (row != kNoRow) {
    Stream dark = s;
    dark.y[row] = kNaN;
    const auto without = screen(dark, /*reload=*/false);
    ASSERT_EQ(without.size(), s.y.size()) << s.what;
    for (std::size_t i = 0; i < out.size(); ++i) {
      const double got = out[i].second;
      if (i != row) {
        EXPECT_TRUE(std::isnan(got) ? std::isnan(without[i].second) : got == without[i].second)
            << s.what << " row " << i << ": the 999999 counted toward the values beside or after it"
            << around(s, out, i);
      }
    }
  }
  for (std::size_t i = 0; i < out.size(); ++i)
    if (s.must[i] == Must::Take) taken(i, out[i].second);
}

TEST(WildScreenRule, OnlyGlitchesAlikeInSizeCountTogetherAsOnesThatKeepComing) {
  // A quiet stream (a pump off, an idle machine) whose own short runs go out of line and come back
  // (a pump's runs, working bumps, 2-300 bounds, either side): two of them, then a 999999 within a
  // few hundred values, is no third of their kind (its size thousands of times theirs): it is
  // missing. Runs alike in size that keep coming are the stream's own: the third of three is taken.
  Tally tally;
  int own = 0;
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    Builder b(seed * 104729 + 3);
    const double level = b.uniform(-100.0, 1000.0), sigma = std::pow(10.0, b.uniform(-3.0, 0.0));
    b.start(level, sigma);
    const auto run = [&](double size, Must m) {
      const int width = b.integer(1, 2);
      for (int k = 0; k < width; ++k) b.push(level + size + b.noise(), m);
      b.note("run " + std::to_string(size) + " x " + std::to_string(width));
    };
    const auto size = [&] { return (b.integer(0, 1) ? 1.0 : -1.0) * sigma * std::pow(10.0, b.uniform(2.3, 4.5)); };
    b.quiet(b.integer(200, 400));
    for (int k = 0; k < 2; ++k) {
      run(size(), Must::Free);
      b.quiet(b.integer(100, 500));
    }
    b.push(999999.0, Must::Drop);
    b.note("999999");
    b.quiet(b.integer(100, 500));
    const double alike = size();
    for (int k = 0; k < 3; ++k) {
      run(alike * b.uniform(0.8, 1.25), k < 2 ? Must::Free : Must::Take);
      b.quiet(b.integer(100, 500));
    }
    const Stream s = b.take();
    screen_beside(s, /*reload=*/seed % 10 == 0, kNoRow, tally, [&](std::size_t i, double got) {
      own += got == s.y[i];
    });
  }
  EXPECT_EQ(tally.dropped, 200u);
  EXPECT_GE(own, 200);
}

TEST(WildScreenRule, PeaksOfHeightsFarApartThatKeepComingAreTakenASentinelBeyondThemIsNot) {
  // A day with a peak or two of its own (a morning and an evening peak, one of them up to 50 times
  // the other's height; or one peak whose height varies 1.5 to 50 times from day to day) keeps
  // coming: its peaks are the stream's own and, from the third week on, every one is taken. A
  // 999999 far beyond them all is of none of their kinds: it is missing wherever it comes.
  Tally tally;
  int own = 0, peaks = 0;
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    Builder b(seed * 7919 + 11);
    const double level = b.uniform(-100.0, 500.0), sigma = std::pow(10.0, b.uniform(-1.0, 0.5));
    b.start(level, sigma);
    const bool two = seed % 2 == 0;
    const double base = sigma * std::pow(10.0, b.uniform(2.0, 3.0)), times = b.uniform(1.5, 50.0);
    const int at = b.integer(0, 11), later = b.integer(12, 23);
    const int days = b.integer(30, 60);
    // (the sentinel apart from the peaks: one held beside a peak takes the peak out with it)
    int sentinel = 0;
    const auto near = [&](int h, int p) { return std::abs(h - p) <= 2 || std::abs(h - p) >= 22; };
    do sentinel = b.integer(3 * 24, days * 24 - 1);
    while (near(sentinel % 24, at) || (two && near(sentinel % 24, later)));
    b.note(std::string(two ? "two peaks" : "a peak of varying height") + " " + std::to_string(base) + " x " +
           std::to_string(times) + " at " + std::to_string(at) + (two ? "/" + std::to_string(later) : "") +
           ", 999999 at " + std::to_string(sentinel));
    b.quiet(b.integer(100, 300));
    for (int d = 0; d < days; ++d) {
      const double one = two ? base : base * std::pow(times, b.uniform(0.0, 1.0));
      for (int h = 0; h < 24; ++h) {
        const Must m = d >= 14 ? Must::Take : Must::Free;
        if (d * 24 + h == sentinel) {
          b.push(999999.0, Must::Drop);
        } else if (h == at) {
          b.push(level + one * b.uniform(0.95, 1.05) + b.noise(), m);
        } else if (two && h == later) {
          b.push(level + base * times * b.uniform(0.95, 1.05) + b.noise(), m);
        } else {
          b.push(level + b.noise(), d >= 14 ? Must::Take : Must::Free);
        }
      }
    }
    b.quiet(24);
    const Stream s = b.take();
    screen_beside(s, /*reload=*/seed % 10 == 0, kNoRow, tally, [&](std::size_t i, double got) {
      const bool peak = std::abs(s.y[i] - level) > 50.0 * sigma;
      peaks += peak;
      own += peak && got == s.y[i];
    });
  }
  EXPECT_EQ(tally.dropped, 200u);
  EXPECT_GT(peaks, 200 * 16);
  EXPECT_EQ(own, peaks);
}

TEST(WildScreenRule, PeaksOfTwoHeightsDayByDayAreTakenFromTheThirdASentinelCountsWithNone) {
  // A peak at one hour of every day whose height alternates day by day between two heights 4.5 to
  // 50 times apart keeps coming from its third day: the lower and the higher each came before, and
  // with the other height they are three. A 999999 a hundred times beyond them both, anywhere
  // among them, is missing and counts with none of them: the stream screens as with that row
  // missing.
  Tally tally;
  int own = 0, peaks = 0;
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    Builder b(seed * 6151 + 7);
    const double level = b.uniform(-100.0, 500.0), sigma = std::pow(10.0, b.uniform(-1.0, 0.0));
    b.start(level, sigma);
    const double base = sigma * std::pow(10.0, b.uniform(2.3, 3.0));
    const double times = b.uniform(4.5, std::max(4.6, std::min(50.0, 5000.0 / base)));
    const bool high_first = seed % 2 == 0;
    const int at = b.integer(0, 23), days = b.integer(20, 40);
    int sentinel = 0;
    do sentinel = b.integer(0, days * 24 - 1);
    while (std::abs(sentinel % 24 - at) <= 2 || std::abs(sentinel % 24 - at) >= 22);
    b.note("peaks " + std::to_string(base) + " x " + std::to_string(times) + (high_first ? " high first" : "") +
           " at " + std::to_string(at) + ", 999999 at " + std::to_string(sentinel));
    const int lead = b.integer(100, 300);
    b.quiet(lead);
    for (int d = 0; d < days; ++d)
      for (int h = 0; h < 24; ++h) {
        const Must m = d >= 2 ? Must::Take : Must::Free;
        if (d * 24 + h == sentinel) {
          b.push(999999.0, Must::Drop);
        } else if (h == at) {
          const double height = (d % 2 == 0) == high_first ? base * times : base;
          b.push(level + height * b.uniform(0.95, 1.05) + b.noise(), m);
        } else {
          b.push(level + b.noise(), m);
        }
      }
    b.quiet(24);
    const Stream s = b.take();
    const std::size_t row = static_cast<std::size_t>(lead + sentinel);
    screen_beside(s, /*reload=*/seed % 10 == 0, row, tally, [&](std::size_t i, double got) {
      const bool peak = std::abs(s.y[i] - level) > 50.0 * sigma;
      peaks += peak;
      own += peak && got == s.y[i];
    });
  }
  EXPECT_EQ(tally.dropped, 200u);
  EXPECT_GT(peaks, 200 * 17);
  EXPECT_EQ(own, peaks);
}

TEST(WildScreenRule, APeakNoFurtherOutThanThoseBeforeItIsTakenFromTheThirdASentinelIsNot) {
  // A peak at one hour of every day whose height varies day by day (log-uniformly over 1 to 10
  // times, a nightly batch job's load) keeps coming: from its third day on, a peak no further out
  // than four times the highest of the peaks before it is taken, however much lower than them it
  // is. A 999999 a hundred times beyond them all is missing, and counts with none of them: the
  // stream screens as with that row missing.
  Tally tally;
  int own = 0;
  for (std::uint64_t seed = 1; seed <= 1000; ++seed) {
    Builder b(seed * 15485863 + 5);
    const double level = b.uniform(-100.0, 500.0), sigma = std::pow(10.0, b.uniform(-1.0, -0.3));
    b.start(level, sigma);
    const double base = sigma * b.uniform(300.0, 1000.0);
    const int at = b.integer(0, 23), width = b.integer(1, 2), days = b.integer(15, 40);
    int sentinel = 0;
    do sentinel = b.integer(0, days * 24 - 1);
    while (std::abs(sentinel % 24 - at) <= 3 || std::abs(sentinel % 24 - at) >= 21);
    b.note("peaks " + std::to_string(base) + " x 1-10, width " + std::to_string(width) + " at " + std::to_string(at) +
           ", 999999 at " + std::to_string(sentinel));
    const int lead = b.integer(100, 300);
    b.quiet(lead);
    double highest = 0.0;
    for (int d = 0; d < days; ++d) {
      const double height = base * std::pow(10.0, b.uniform(0.0, 1.0));
      // (the third and later peaks within four times the highest before them; near that edge the
      // size the screen reads off the values taken may fall either side)
      const Must m = d < 2 || height > 3.5 * highest ? Must::Free : Must::Take;
      highest = std::max(highest, height);
      for (int h = 0; h < 24; ++h) {
        if (d * 24 + h == sentinel) {
          b.push(999999.0, Must::Drop);
        } else if (h >= at && h < at + width) {
          b.push(level + height + b.noise(), m);
        } else {
          b.push(level + b.noise(), d < 2 ? Must::Free : Must::Take);
        }
      }
    }
    b.quiet(24);
    const Stream s = b.take();
    const std::size_t row = static_cast<std::size_t>(lead + sentinel);
    screen_beside(s, /*reload=*/seed % 10 == 0, row, tally, [&](std::size_t i, double got) {
      own += got == s.y[i] && std::abs(s.y[i] - level) > 100.0 * sigma;
    });
  }
  EXPECT_EQ(tally.dropped, 1000u);
  EXPECT_GT(own, 1000 * 10);
}

TEST(WildScreenRule, ASentinelHeldBesideAValueOfTheStreamsOwnLeavesItJudgedAsWithTheSentinelsRowMissing) {
  // A quiet stream whose own short runs come and go (1 value, alike in size, 2-300 bounds off)
  // with a 999999 right before or right after one of its first runs: the run and the sentinel are
  // held together and come back together, yet the sentinel is no part of the run's glitch. Every
  // row but the sentinel's screens as with its row missing: the run counts by its own size, and
  // the third run is taken as one that keeps coming.
  Tally tally;
  int third = 0;
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    Builder b(seed * 2654435761 + 17);
    const double level = b.uniform(-100.0, 1000.0), sigma = std::pow(10.0, b.uniform(-3.0, 0.0));
    b.start(level, sigma);
    const double size = (b.integer(0, 1) ? 1.0 : -1.0) * sigma * std::pow(10.0, b.uniform(2.5, 4.0));
    const int beside = b.integer(0, 1), before = b.integer(0, 1);
    b.note("runs " + std::to_string(size) + ", 999999 " + (before ? "before" : "after") + " run " +
           std::to_string(beside + 1));
    b.quiet(b.integer(100, 300));
    std::size_t row = 0;
    for (int k = 0; k < 4; ++k) {
      const Must m = k < 2 ? Must::Free : Must::Take;
      if (k == beside && before) row = b.rows(), b.push(999999.0, Must::Drop);
      b.push(level + size * b.uniform(0.8, 1.25) + b.noise(), m);
      if (k == beside && !before) row = b.rows(), b.push(999999.0, Must::Drop);
      b.quiet(b.integer(50, 300));
    }
    const Stream s = b.take();
    screen_beside(s, /*reload=*/seed % 10 == 0, row, tally, [&](std::size_t i, double got) {
      third += got == s.y[i] && std::abs(s.y[i] - level) > 100.0 * sigma;
    });
  }
  EXPECT_EQ(tally.dropped, 300u);
  EXPECT_EQ(third, 600);
}

namespace {

// A device's stream opened off: a quiet level of sigma 0.01-10 (its first value judged, then 300-500
// values), and its step on, 3-1000 bounds of those values either way.
struct Device {
  double sigma, off, step, bound;
};
Device device_open(Builder& b, Rows& s) {
  const double sigma = std::pow(10.0, b.uniform(-2.0, 1.0)), off = b.uniform(-10.0, 100.0) * sigma;
  s.open(b, [&] { return off + b.noise() * sigma; });
  const double bound = bound_of(s.y);
  return {sigma, off, (b.integer(0, 1) ? 1.0 : -1.0) * std::pow(10.0, b.uniform(std::log10(3.0), 3.0)) * bound, bound};
}

// A device that steps on and off in cycles (20-120 values each way; on 3-1000 bounds beyond off,
// either way, the bound read off the values before the first cycle) whose first value on lies 1.5-6
// steps out from off (a start-up current, an HVAC's first hour): from 2 on, farther from the level on
// than that level lies from off, a glitch before a step by the rule (nearer, an overshoot). It keeps
// coming: no more than kRecur - 1 of them go out as missing (those judged glitches before their
// kind was seen to keep coming), every other reaches the model. On some cycles a sentinel (999999, or
// thousands of times farther out than the first value on) comes right before the first value on, or
// two: missing, and the rows beside and after one go out as with its row missing (`sentinel` gets
// the row of the last one alone). Up to kRecur - 1 misreads (within the cycles, as far out as the
// first value on, 0.3-3 times, either way) come and go back: missing however many start-ups came
// before them (they count apart).
Stream startup_cycles(std::uint64_t seed, std::vector<std::size_t>& firsts, std::size_t& sentinel) {
  Builder b(seed);
  Rows s;
  const Device device = device_open(b, s);
  const double sigma = device.sigma, off = device.off, step = device.step, bound = device.bound;
  const double out = b.uniform(1.5, 6.0);
  const bool sentinels = b.integer(0, 2) == 0;
  s.what = "sigma " + std::to_string(sigma) + " step " + std::to_string(step / bound) + " bounds, first on " +
           std::to_string(out) + " steps out" + (sentinels ? ", sentinels" : "");
  sentinel = kNoRow;
  int misreads = b.integer(0, static_cast<int>(WildScreen::kRecur) - 1);
  // (a period of n values at `level`, a misread among them where one is due)
  const auto period = [&](double level, int n, bool misread) {
    for (int i = 0; i < n; ++i) {
      if (misread && i == n / 2) {
        s.push(level + (b.integer(0, 1) ? 1.0 : -1.0) * b.uniform(0.3, 3.0) * std::abs(out * step), Must::Drop);
        s.what += " misread at " + std::to_string(s.y.size() - 1) + ";";
      } else {
        s.push(level + b.noise() * sigma, Must::Take);
      }
    }
  };
  for (int c = 0, cycles = b.integer(6, 12); c < cycles; ++c) {
    if (sentinels && b.integer(0, 2) == 0) {
      // (a sentinel thousands of times farther out than the first value on, either side; or two)
      const double far = 1e4 * std::abs(out * step);
      const bool pair = b.integer(0, 1) == 1;
      sentinel = pair ? sentinel : s.y.size();
      for (int k = 0; k <= static_cast<int>(pair); ++k)
        s.push(std::abs(999999.0 - off) > far ? 999999.0 : off + (b.integer(0, 1) ? far : -far), Must::Drop);
    }
    firsts.push_back(s.y.size());
    s.push(off + out * step + b.noise() * sigma, Must::Either);
    const bool misread = c >= static_cast<int>(WildScreen::kRecur) && misreads > 0 && b.integer(0, 1) == 1;
    misreads -= misread;
    const bool on = b.integer(0, 1) == 1;
    period(off + step, b.integer(20, 120), misread && on);
    period(off, b.integer(20, 120), misread && !on);
  }
  return s;
}

// s screened as check_rows checks (saved and loaded after every value where `reload`, beside the
// screen never saved): how many of its rows `at` went out as missing.
std::size_t lost_of(const Stream& s, const std::vector<std::size_t>& at, bool reload, std::size_t sentinel,
                    Tally& tally) {
  screen_beside(s, reload, sentinel, tally, [](std::size_t, double) {});
  const auto out = screen(s, /*reload=*/false);
  std::size_t lost = 0;
  for (const std::size_t i : at) lost += std::isnan(out[i].second);
  return lost;
}

}  // namespace

TEST(WildScreenRule, AStartUpValueBeyondItsStepThatKeepsComingIsLostNoMoreThanTwice) {
  Tally tally;
  std::size_t firsts = 0;
  for (std::uint64_t seed = 1; seed <= 300 && !HasFatalFailure(); ++seed) {
    std::vector<std::size_t> at;
    std::size_t sentinel = kNoRow;
    const Stream s = startup_cycles(seed * 7727 + 3, at, sentinel);
    const std::size_t lost = lost_of(s, at, /*reload=*/seed % 10 == 0, sentinel, tally);
    EXPECT_LT(lost, WildScreen::kRecur) << s.what << ": " << lost << " of " << at.size() << " first values on lost";
    firsts += at.size() - lost;
  }
  EXPECT_GT(firsts, 1000u);  // (first values on that reach the model)
  EXPECT_GT(tally.dropped, 50u);  // (sentinels before them)
}

namespace {

// A device as above whose start-up value does not come at every switch on: on with it and again later
// in the cycle without it; or with it on most cycles, never missing on two in a row; or of a size
// that varies cycle by cycle, 1.5-6 steps out (nearer than 2, an overshoot: taken, a switch with none
// left out). It comes at no fewer of the switches on than those without it: no more than
// 2 kRecur - 1 of them go out as missing, every other value reaches the model. Then it stops: 4-8
// cycles without it, and a misread of its form at a switch on (as far out) is missing.
Stream startup_most_cycles(std::uint64_t seed, std::vector<std::size_t>& firsts) {
  Builder b(seed);
  Rows s;
  const Device device = device_open(b, s);
  const double sigma = device.sigma, off = device.off, step = device.step, bound = device.bound;
  const int shape = b.integer(0, 2);
  double out = b.uniform(2.2, 6.0);
  s.what = "sigma " + std::to_string(sigma) + " step " + std::to_string(step / bound) + " bounds, first on " +
           std::to_string(out) + " steps out" +
           (shape == 0 ? ", on twice a cycle" : shape == 1 ? ", missing on some cycles" : ", of a size that varies");
  const auto period = [&](double level, int n) {
    for (int i = 0; i < n; ++i) s.push(level + b.noise() * sigma, Must::Take);
  };
  bool missed = true;
  for (int c = 0, cycles = b.integer(14, 24); c < cycles; ++c) {
    const bool miss = shape == 1 && !missed && b.integer(0, 2) == 0;
    missed = miss;
    if (shape == 2) out = b.uniform(1.5, 6.0);
    if (!miss) {
      firsts.push_back(s.y.size());
      s.push(off + out * step + b.noise() * sigma, Must::Either);
      s.what += " " + std::to_string(s.y.size() - 1);
    }
    period(off + step, b.integer(20, 120));
    period(off, b.integer(20, 60));
    if (shape == 0) {
      period(off + step, b.integer(3, 40));
      period(off, b.integer(20, 60));
    }
  }
  for (int c = b.integer(4, 8); c > 0; --c) {
    period(off + step, b.integer(20, 120));
    period(off, b.integer(20, 60));
  }
  s.push(off + b.uniform(2.2, 6.0) * step + b.noise() * sigma, Must::Drop);
  s.what += "; a misread of its form at " + std::to_string(s.y.size() - 1);
  period(off + step, b.integer(20, 120));
  period(off, b.integer(20, 60));
  return s;
}

}  // namespace

TEST(WildScreenRule, AStartUpValueAtMostSwitchesOnIsLostNoMoreThanFiveTimes) {
  Tally tally;
  std::size_t firsts = 0;
  for (std::uint64_t seed = 1; seed <= 300 && !HasFatalFailure(); ++seed) {
    std::vector<std::size_t> at;
    const Stream s = startup_most_cycles(seed * 6151 + 11, at);
    const std::size_t lost = lost_of(s, at, /*reload=*/seed % 10 == 0, kNoRow, tally);
    EXPECT_LT(lost, 2 * WildScreen::kRecur) << s.what << ": " << lost << " of " << at.size() << " first values on lost";
    firsts += at.size() - lost;
  }
  EXPECT_GT(firsts, 2500u);  // (first values on that reach the model)
}

namespace {

// A device on and off (no start-up value) that misreads just before a few of its switches, on no
// two switches of one way in a row: 2.2-30 steps out beyond the level it switches to (or the level it
// leaves), either way.
Stream misread_switches(std::uint64_t seed) {
  Builder b(seed);
  Rows s;
  const Device device = device_open(b, s);
  const double sigma = device.sigma, off = device.off, step = device.step, bound = device.bound;
  const bool before_on = b.integer(0, 1) == 1;
  s.what = "sigma " + std::to_string(sigma) + " step " + std::to_string(step / bound) + " bounds, misreads before " +
           (before_on ? "switching on:" : "switching off:");
  const int cycles = b.integer(10, 16);
  std::vector<bool> misread(static_cast<std::size_t>(cycles), false);
  for (int c = 1, n = 0; c < cycles && n < 5; c += b.integer(2, 4), ++n) misread[static_cast<std::size_t>(c)] = true;
  for (int c = 0; c < cycles; ++c) {
    for (const bool on : {true, false}) {
      const double level = on ? off + step : off;
      const int n = b.integer(20, 120);
      for (int i = 0; i < n; ++i) {
        if (i == n - 1 && misread[static_cast<std::size_t>(c)] && on != before_on) {
          // (the last value before the switch; beyond the level switched to, or away from it)
          const double to = on ? off : off + step, k = b.uniform(2.2, 30.0);
          const double v = b.integer(0, 1) ? to + (to - level) * k : level + (level - to) * k;
          s.push(v, Must::Drop);
          s.what += " " + std::to_string(s.y.size() - 1);
        } else {
          s.push(level + b.noise() * sigma, Must::Take);
        }
      }
    }
  }
  for (int i = 0; i < 30; ++i) s.push(off + step + b.noise() * sigma, Must::Take);
  return s;
}

}  // namespace

TEST(WildScreenRule, AMisreadBeforeAFewSwitchesIsMissingWhereverItComes) {
  // Values left out of a step are the stream's own only where they come at the steps of their way in
  // a row (a start-up value every day): misreads before a few switches, up to five, stay missing.
  Tally tally;
  for (std::uint64_t seed = 1; seed <= 300 && !HasFatalFailure(); ++seed)
    screen_beside(misread_switches(seed * 7919 + 5), /*reload=*/seed % 10 == 0, kNoRow, tally, [](std::size_t, double) {});
  EXPECT_GT(tally.dropped, 600u);
}
