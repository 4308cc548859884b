#include "quilta/engine/forecast/online_predictor.hpp"

#include <algorithm>
#include <boost/math/distributions/normal.hpp>
#include <charconv>
#include <limits>
#include <cmath>
#include <sstream>
#include <stdexcept>

namespace quilta::engine::forecast {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int64_t kNoHorizon = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMaxHorizon = 1000000;
// A history given in one call holds at least kHistoryQuarters / 4 times the values of the first fit.
constexpr std::size_t kHistoryQuarters = 13;
}  // namespace

// ---- values far out of line -------------------------------------------------------------

namespace {
// The k-th smallest of `x` (changed in place).
double kth(std::vector<double>& x, std::size_t k) {
  std::nth_element(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(k), x.end());
  return x[k];
}
}  // namespace

void WildScreen::clear() {
  head_ = n_ = 0;
  since_ = 0;
  bound_ = 0.0;
  reads_.clear();
  dark_ = 0;
  dense_ = 0;
  first_ = false;
  held_.clear();
  seen_ = 0;
  outs_.clear();
  lefts_.clear();
  lefts_down_.clear();
  plains_.clear();
  plains_down_.clear();
  firsts_.clear();
  swing_ = -1.0;
}

std::vector<double> WildScreen::values() const {
  std::vector<double> out(n_);
  for (std::size_t i = 0; i < n_; ++i) out[i] = at(i);
  return out;
}

void WildScreen::assign(std::span<const double> values) {
  head_ = 0;
  n_ = std::min(values.size(), kCap);
  std::copy(values.end() - static_cast<std::ptrdiff_t>(n_), values.end(), ring_.begin());
}

double WildScreen::scale(bool first, double* median) const {
  std::array<double, kChanges> d;
  const std::size_t m = n_ - 1;
  for (std::size_t i = 0; i < m; ++i) d[i] = std::abs(at(i + 1) - at(i));
  const std::size_t hi = static_cast<std::size_t>(kHighShare * static_cast<double>(m - 1)), mid = (m - 1) / 2;
  std::nth_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(hi), d.begin() + static_cast<std::ptrdiff_t>(m));
  const double high = d[hi];
  std::nth_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(mid), d.begin() + static_cast<std::ptrdiff_t>(hi));
  const double med = d[mid];
  if (median != nullptr) *median = med;
  // (The first reading, off a few values that may hold the ones it judges, goes by their median
  // change alone.)
  const double b = first ? kMedianTimes * med : std::max(kMedianTimes * med, kHighTimes * high);
  return std::isfinite(b) ? b : 0.0;
}

double WildScreen::swing_read() const {
  // (A level's noise changes each value's change sqrt(3) times as much as each value, and a steady
  // move changes it not at all: the median change of the values about the line they follow.)
  std::array<double, kFirstValues - 2> d2;
  for (std::size_t i = 0; i + 2 < n_ && i < d2.size(); ++i) d2[i] = std::abs(at(i + 2) - 2.0 * at(i + 1) + at(i));
  const std::size_t m = std::min(n_ - 2, d2.size()), mid = (m - 1) / 2;
  std::nth_element(d2.begin(), d2.begin() + static_cast<std::ptrdiff_t>(mid), d2.begin() + static_cast<std::ptrdiff_t>(m));
  const double b = kMedianTimes * d2[mid] / std::sqrt(3.0);
  return std::isfinite(b) ? b : 0.0;
}

void WildScreen::read_scale(bool first) {
  const double b = scale(first);
  // (The first read is the stream's own where its values swing about a level (a device started
  // while on, a busy start): it stands among the latest reads. Where they move one way (a warm-up,
  // a piece of a day's rise), their median change is the move's, no change the stream keeps: the
  // read off the changes after them is to take its place, but not below what they swing by about
  // their move.)
  swing_ = -1.0;
  if (first) {
    const double swing = swing_read();
    if (swing < kTrendShare * b) swing_ = swing;
  }
  if (reads_.size() >= kReads) reads_.erase(reads_.begin());
  reads_.push_back(b);
  // (The largest of the latest reads: the stream's own changes of a stretch longer than one read.)
  bound_ = *std::max_element(reads_.begin(), reads_.end());
  since_ = 0;
}

void WildScreen::replace_first_read() {
  // (The first read, off the first few values, is no stretch that holds the stream's own changes: a
  // warm-up over them would set the bound for the next kReads reads. The read off the changes after
  // them takes its place where they moved one way, the reads every kEvery values keeping their
  // times, not below their swing about their move (swing_). Where most of those
  // values do not change at all (no median change: a device off, a night at 0, counts of none), the
  // read is off the few that do and tells nothing of the stream's changes (their high change may be
  // the least of them): the first read stands, so that the stream's next changes of its own stay in
  // line and a glitch among the values at rest is still judged.)
  double median = 0.0;
  const double b = std::max(scale(false, &median), swing_);
  if (b > 0.0 && median > 0.0) reads_.front() = bound_ = b;
  swing_ = -1.0;
}

void WildScreen::settle(const Timed& h, bool taken, std::size_t& given, std::vector<Timed>& out, Places& earlier) {
  const auto& [t, v] = h;
  if (t < 0) {
    // (A value the model has: taken as it is, or masked where it was a glitch; the latest given is
    // the last row the model has.)
    if (taken) {
      take(v);
    } else {
      earlier.emplace_back(given, v);
    }
    --given;
  } else if (taken && std::isfinite(v)) {
    take(v);
    out.emplace_back(t, v);
  } else {
    out.emplace_back(t, kNaN);
  }
}

bool WildScreen::recurs(double size, std::vector<Timed>& outs) {
  // (A glitch's distance from values near the largest doubles may overflow: it is kept as the largest
  // double, a size a state can hold, and judged as kept, so a model saved here goes on as one never
  // saved.)
  size = std::min(size, std::numeric_limits<double>::max());
  while (!outs.empty() && seen_ - outs.front().first > kWithin) outs.erase(outs.begin());
  // (Glitches count together by kind: a sentinel ten thousand bounds off beside the stream's own
  // bumps of a few counts toward none of theirs, yet a morning peak and an evening peak ten times its
  // height, or a peak of a height that varies day by day, each keep coming. Alike is the larger
  // size within 1 / kFirstAlike times the smaller; a glitch of no size known, counted by a state
  // that kept none, is alike to any. A glitch no further out than the largest of a kind that came
  // kRecur times is among the stream's own values that keep coming (the lower of two daily peaks,
  // once the bound has held it a while and its count has lapsed): it is taken; one beyond them all
  // is not.)
  const auto alike = [](double a, double b) {
    return a <= 0.0 || b <= 0.0 || std::min(a, b) >= kFirstAlike * std::max(a, b);
  };
  const auto kin = [&](double s) {
    std::size_t k = 0;
    for (const auto& o : outs) k += alike(s, o.second);
    return k;
  };
  double most = 0.0;
  for (const auto& o : outs)
    if (o.second > 0.0 && kin(o.second) >= kRecur) most = std::max(most, o.second);
  const bool again = kin(size) + 1 >= kRecur || size <= most || among_near(size, outs);
  outs.emplace_back(seen_, size);
  if (outs.size() > kCounted) outs.erase(outs.begin());
  return again;
}

bool WildScreen::among_near(double size, const std::vector<Timed>& outs) const {
  // (A glitch counts with the glitches of other sizes not far from its own too (within 1 / kKindSpan
  // times), unless it lies far beyond every one of them (more than 1 / kFirstAlike times the
  // largest): peaks of two heights a day, or of a height that varies day by day, are taken from the
  // third glitch on, a lower one among higher ones as well as one alike to one before it; a
  // sentinel beyond every glitch before it is no part of their count, nor they of its, so the
  // values after it screen as with its row missing.)
  std::size_t near = 0;
  double largest = 0.0;
  bool known = size > 0.0;
  for (const auto& o : outs) {
    if (o.second > 0.0 && size > 0.0 && std::min(o.second, size) < kKindSpan * std::max(o.second, size)) continue;
    ++near;
    if (o.second <= 0.0) known = false;
    largest = std::max(largest, o.second);
  }
  return near + 1 >= kRecur && (!known || kFirstAlike * size <= largest);
}

bool WildScreen::recurs_first(double v, double level) {
  // (A value further from the level than kFirstSpan times the level's size or its typical change, a
  // sentinel for no reading or a glitch of ten times the level, is of no kind a stream starts with:
  // it stays missing and counts toward none, and those counted before it are no longer in a row.)
  if (!(std::abs(v - level) <= kFirstSpan * std::max(std::abs(level), bound_ / kMedianTimes))) {
    firsts_.clear();
    return false;
  }
  while (!firsts_.empty() && seen_ - firsts_.front().first > kWithin) firsts_.erase(firsts_.begin());
  // (A first reading unlike those counted, a misread after start-up zeros, is of another kind: it
  // starts a count of its own. Alike is within the bound of their mean and, before the kind is
  // taken (kRecur of them counted), within a quarter of the further one's distance from the level:
  // misreads scattered between a start-up 0 and the level are no kind.)
  if (!firsts_.empty()) {
    double mean = 0.0;
    for (const auto& f : firsts_) mean += f.second / static_cast<double>(firsts_.size());
    const double off = std::abs(v - mean), far = std::max(std::abs(v - level), std::abs(mean - level));
    const double near = bound_ == 0.0              ? kFirstAlike * far
                        : firsts_.size() >= kRecur ? bound_
                                                   : std::min(bound_, kFirstAlike * far);
    if (!(off <= near)) firsts_.clear();
  }
  const bool again = firsts_.size() + 1 >= kRecur;
  firsts_.emplace_back(seen_, v);
  if (firsts_.size() > kRecur) firsts_.erase(firsts_.begin());
  return again;
}

void WildScreen::came_back(std::vector<Timed>& out, Places& earlier) {
  if (outs_.empty() || outs_.back().first != seen_) {
    came_back(recurs(held_size(), outs_), out, earlier);
    return;
  }
  // (A glitch counted with no value taken since: one alone that the value after it came most of
  // the way back from, held while the value after that told. It counts once; that value, within
  // the bound of the values before, is the stream's own and is taken.)
  std::vector<bool> own(held_.size(), false);
  for (std::size_t i = 1; i < held_.size(); ++i)
    own[i] = std::isfinite(held_[i].second) && off_line(held_[i].second) <= bound_;
  std::size_t given = 0;
  for (const auto& h : held_) given += h.first < 0;
  for (std::size_t i = 0; i < held_.size(); ++i) settle(held_[i], own[i], given, out, earlier);
  held_.clear();
  first_ = false;
}

double WildScreen::held_least() const {
  double least = kInf;
  for (const auto& h : held_)
    if (std::isfinite(h.second)) least = std::min(least, off_line(h.second));
  return least;
}

double WildScreen::held_size() const {
  // (The glitch's size: the furthest of its values from the values taken before it. A value held
  // more than 1 / kKindSpan times further out than another held beside it, a sentinel beside one of
  // the stream's own values out of line, is missing and no part of the glitch: the other is judged
  // and counted as it would be with the sentinel's row missing.)
  const double least = held_least();
  double size = 0.0;
  for (const auto& h : held_)
    if (std::isfinite(h.second) && !(kKindSpan * off_line(h.second) > least)) size = std::max(size, off_line(h.second));
  return size;
}

void WildScreen::came_back(bool recurs, std::vector<Timed>& out, Places& earlier) {
  const double least = held_least();
  const auto apart = [&](double v) { return std::isfinite(v) && kKindSpan * off_line(v) > least; };
  std::size_t given = 0;
  for (const auto& h : held_) given += h.first < 0;
  for (const auto& h : held_) settle(h, recurs && !apart(h.second), given, out, earlier);
  held_.clear();
  first_ = false;
}

void WildScreen::lapse(std::vector<Timed>& out, Places& earlier) {
  if (first_) {
    // (A first reading not followed by two within the rows held: judged as any value, by the
    // values before it where there are any.)
    const std::vector<Timed> rows = std::move(held_);
    drop_before_gap();
    held_.clear();
    first_ = false;
    for (const auto& [t, v] : rows) judge_value(t, v, out, earlier);
    return;
  }
  std::size_t outs = 0;
  for (const auto& h : held_) outs += std::isfinite(h.second);
  if (outs > kGlitch + 1) {
    // (The wait on a step settled at once and no value came: as it would have been without it.)
    settled_at_once(kNaN, out, earlier);
    return;
  }
  if (outs > kGlitch) {
    // (A decision that waited and no value came: taken as it would have been without the wait.)
    undo_wait(out, earlier);
    return;
  }
  // (A value of a ring's swing held for the value after it, none coming: in line, taken.)
  const bool ring = ring_held();
  std::size_t given = 0;
  for (const auto& h : held_) given += h.first < 0;
  for (const auto& h : held_) settle(h, ring, given, out, earlier);
  held_.clear();
  first_ = false;
}

bool WildScreen::counted_now() const {
  const auto now = [&](const std::vector<Timed>& kind) { return !kind.empty() && kind.back().first == seen_; };
  return now(outs_) || now(lefts_) || now(lefts_down_);
}

int WildScreen::out_of_step(const std::vector<double>& left, double step, bool up) {
  // (Values left out of a step are a glitch that came, counted apart from the glitches that came back
  // (a misread at noon is no start-up value, whatever its size) and apart by the way of their step,
  // by kind as those are, and taken where their kind keeps coming at the steps of that way: at
  // kRecur of them in a row, or from twice kRecur on at half or more of the latest twice kRecur
  // steps of that way (a device's start-up value farther beyond its level than its step up on most
  // days, or at one of its two switches on a day; a misread before some of its switches comes at a
  // few, and one after a start-up that stopped coming, a few steps on, at too few). One more than
  // 1 / kKindSpan times farther out than the step, a sentinel beside a step, stays missing and counts
  // toward none. A glitch counted with no value taken since is the one left out, not taken then: it
  // is not counted again.)
  if (counted_now()) return 0;
  double size = 0.0;
  bool counts = false;
  for (const double h : left)
    if (!(kKindSpan * off_line(h) > step)) counts = true, size = std::max(size, off_line(h));
  if (!counts) return -1;
  auto& kind = up ? lefts_ : lefts_down_;
  const bool again = recurs(size, kind);
  // (In a row: no step of that way with none left out since the kRecur-th latest counted; else at
  // least twice kRecur counted, and at half or more of the latest twice kRecur steps of that way: a
  // kind that stopped coming counts no longer after a few steps without it.)
  const std::vector<std::int64_t>& plains = up ? plains_ : plains_down_;
  const std::int64_t row = kind.size() >= kRecur ? kind[kind.size() - kRecur].first : -1;
  std::size_t lately = 0, lefts = 0;
  for (const std::int64_t p : plains) lately += p >= row;
  auto k = kind.rbegin();
  auto p = plains.rbegin();
  for (std::size_t steps = 0; steps < 2 * kRecur && (k != kind.rend() || p != plains.rend()); ++steps) {
    if (p == plains.rend() || (k != kind.rend() && k->first > *p)) {
      ++lefts;
      ++k;
    } else {
      ++p;
    }
  }
  const bool keeps = (row >= 0 && lately == 0) || (kind.size() >= 2 * kRecur && lefts >= kRecur);
  return again && keeps ? 1 : 0;
}

void WildScreen::moved(double v, double off, std::vector<Timed>& out, Places& earlier, bool after_step,
                       bool settled, int left) {
  double a = kNaN, b = kNaN;
  for (const auto& h : held_)
    if (std::isfinite(h.second)) (std::isnan(a) ? a : b) = h.second;
  // (Two held values that agree are a level, but where both lie farther than kPairFarTimes times v's
  // step from the values before it both from those values and from v: a glitch of two alike.)
  const auto far = [&](double h) { return std::min(std::abs(h - v), off_line(h)) > kPairFarTimes * off; };
  const bool level = std::abs(a - b) <= bound_ && !(far(a) && far(b));
  // (Where the latest held and v still move apart beyond the noise, the values ring on their way to
  // a new level: a held value is beyond the step only where it lies further from v than
  // kSettleTimes steps, the step as far as the nearest of them to the values before.)
  // (A settle keeps to the step's side of the values before: v on the other side is none, unless it
  // lies kSettleTimes steps beyond them, too far for a settle's value: a glitch the value after it
  // judges.)
  const double last = at(n_ - 1);
  double step = kInf;
  bool side = true;
  for (const auto& h : held_)
    if (std::isfinite(h.second)) {
      step = std::min(step, off_line(h.second));
      side = side && (h.second > last) == (a > last);
    }
  side = side && ((v > last) == (a > last) || (off > kSettleTimes * step && !after_step));
  step = std::min(step, off);
  // (Where the value after v agrees with it, the values settled at v, and every held value lies
  // farther from v than v lies from the values before, beyond the bound, one of them by more than
  // kOvershootSteps steps: no overshoot or ring on the way to v, but a glitch pair at the step's
  // first values, judged with the bound alone.)
  bool pair = settled, out_far = false;
  for (const auto& h : held_)
    if (std::isfinite(h.second)) {
      pair = pair && std::abs(h.second - v) - off > bound_;
      out_far = out_far || std::abs(h.second - v) - off > bound_ + (kOvershootSteps - 1.0) * step;
    }
  const double beyond = side && !(pair && out_far) && kBackTimes * std::abs(b - v) > bound_
                            ? bound_ + kSettleTimes * step
                            : bound_;
  std::size_t given = 0;
  for (const auto& h : held_) given += h.first < 0;
  // (A held value is judged as a settle's only where it lies within the settle's values so far: no
  // farther from v than the farthest held before it, the first the step's first value. One beyond
  // them is judged as any held value. Where the first taken lies within the bound of v (a step that
  // settled at once), a held value judged a glitch is none of the settle's and widens nothing: the
  // second of a glitch pair after the step's first value goes as the first does.)
  const auto judged = [&](auto&& each) {
    double reach = kNaN, first = kNaN;
    for (std::size_t i = 0; i < held_.size(); ++i) {
      const double from = std::abs(held_[i].second - v);
      const double most = std::isnan(reach) || from <= reach + bound_ ? beyond : bound_;
      const bool taken = each(i, level || !(from - off > most));
      if (std::isfinite(held_[i].second) && (taken || !(first <= bound_)))
        reach = std::isnan(reach) ? from : std::max(reach, from);
      if (std::isfinite(held_[i].second) && taken && std::isnan(first)) first = from;
    }
  };
  // (The values left out, beyond the step, are a glitch that came: taken where its kind keeps coming.)
  std::vector<double> lefts;
  judged([&](std::size_t i, bool taken) {
    if (!taken && std::isfinite(held_[i].second)) lefts.push_back(held_[i].second);
    return taken;
  });
  const bool keep = !lefts.empty() && (left < 0 ? out_of_step(lefts, off, v > last) > 0 : left > 0);
  // (A step of its way beyond the bound with no value held beyond it (farther from v than v lies
  // from the values before), left out or taken (a start-up value within the bound the values have
  // widened to), and none counted with no value taken since, is a step of that way with none left
  // out.)
  bool plain = lefts.empty() && left < 0 && off > bound_ && !counted_now();
  for (const auto& h : held_) plain = plain && !(std::abs(h.second - v) > off);
  if (plain) {
    auto& plains = v > last ? plains_ : plains_down_;
    plains.push_back(seen_);
    if (plains.size() > kCounted + 1) plains.erase(plains.begin());
  }
  std::vector<bool> apart(held_.size());
  for (std::size_t i = 0; i < held_.size(); ++i) apart[i] = kKindSpan * off_line(held_[i].second) > off;
  judged([&](std::size_t i, bool taken) {
    taken = taken || (keep && std::isfinite(held_[i].second) && !apart[i]);
    settle(held_[i], taken, given, out, earlier);
    return taken;
  });
  held_.clear();
}

double WildScreen::settle_bound(double v) const {
  // (A value beyond the values of the settle so far, farther out than its largest overshoot, is no
  // value of it: judged as any.)
  double lo = kInf, hi = -kInf, change = 0.0;
  return settling(lo, hi, change) >= 2 && v >= lo && v <= hi ? bound_ + kSettleTimes * change : bound_;
}

bool WildScreen::swung_out(double v) const {
  // (Beyond the settle's values so far toward the values before the step, by more than the bound,
  // and either on the way the latest change went and faster, or beyond them by more than
  // kSwingTimes times that change: a ring's next swing, or a reading that left it. A ring's values
  // that swing back a little past its values so far, against the latest change, are taken as they come.)
  double lo = kInf, hi = -kInf, change = 0.0, low = kInf, high = -kInf;
  if (settling(lo, hi, change, &low, &high) < 2 || v < lo || v > hi) return false;
  const double p = at(n_ - 2), q = at(n_ - 1);
  const double past = v < low ? low - v : (v > high ? v - high : 0.0);
  const bool faster = (v - q) * (q - p) > 0.0 && std::abs(v - q) > std::abs(q - p);
  return past > bound_ && (faster || past > kSwingTimes * std::abs(q - p));
}

bool WildScreen::ring_held() const {
  if (first_ || held_.empty() || held_.front().first < 0 || !std::isfinite(held_.front().second)) return false;
  for (std::size_t i = 1; i < held_.size(); ++i)
    if (std::isfinite(held_[i].second)) return false;
  const double h = held_.front().second, off = off_line(h);
  return bound_ > 0.0 && off > bound_ && off <= settle_bound(h) && swung_out(h);
}

bool WildScreen::swung_back(double h, double v) const {
  const double q = at(n_ - 1);
  return std::min(std::abs(h - q), std::abs(h - v)) > kSwingTimes * std::abs(v - q) + bound_;
}

std::size_t WildScreen::settling(double& lo, double& hi, double& change, double* low, double* high) const {
  // (One change beyond the bound is a step's that settled at once: a glitch after it is judged as
  // any.)
  std::size_t far = 0;
  for (std::size_t i = n_ > kSettleChanges ? n_ - kSettleChanges : 1; i < n_; ++i) {
    const double c = std::abs(at(i) - at(i - 1));
    change = std::max(change, c);
    far += c > bound_;
  }
  if (far == 0) return 0;
  // (The settle: the latest values taken from the step's first value on, the step the earliest
  // change beyond the bound after kSettleChanges changes in a row within it, and on the side of the
  // values before the step as far again as the largest of the latest changes (a ring swings back
  // past its values so far), but no nearer those values than half way: a value back among them is
  // no value of the settle.)
  std::size_t first = n_ - 1;
  for (std::size_t i = n_ - 1, quiet = 0; i >= 1 && quiet < kSettleChanges; --i) {
    quiet = std::abs(at(i) - at(i - 1)) > bound_ ? 0 : quiet + 1;
    if (quiet == 0) first = i;
  }
  for (std::size_t i = first; i < n_; ++i) lo = std::min(lo, at(i)), hi = std::max(hi, at(i));
  if (low != nullptr) *low = lo, *high = hi;
  const double before = at(first - 1);
  if (before < lo) lo = std::max(lo - change, 0.5 * (before + lo));
  if (before > hi) hi = std::min(hi + change, 0.5 * (before + hi));
  return far;
}

bool WildScreen::across(double a, double b, double v) const {
  const double q = at(n_ - 1);
  const bool up = a > q;
  return std::abs(a - q) > bound_ && std::abs(b - q) > bound_ && (b > q) == up && (v > q) != up &&
         std::abs(v - q) > bound_;
}

bool WildScreen::waits(double v) const {
  double a = kNaN, b = kNaN;
  for (const auto& h : held_) {
    if (h.first < 0) return false;
    if (std::isfinite(h.second)) (std::isnan(a) ? a : b) = h.second;
  }
  return waits(a, b, v) || first_beyond(a, b, v);
}

bool WildScreen::first_beyond(double a, double b, double v) const {
  // (a, unlike b, lies beyond a step from v: whether it is the settle's first value the values
  // after v tell)
  return std::abs(a - b) > bound_ && std::abs(a - v) - off_line(v) > bound_;
}

bool WildScreen::waits(double a, double b, double v) const {
  if (across(a, b, v)) return true;
  const double p = at(n_ - 2), q = at(n_ - 1);
  // (b between the last taken and a: on the way back from an overshoot or in a settle)
  if (std::abs(v - a) <= bound_ || (b >= std::min(q, a) - bound_ && b <= std::max(q, a) + bound_)) return false;
  // (b out of line after a: from the median of the last two taken and a, and from the line through
  // the last taken and a; a value on the way up an edge is in line)
  const double med = std::max(std::min(p, q), std::min(std::max(p, q), a)), on = 2.0 * a - q;
  const double lo = std::min(a, on), hi = std::max(a, on);
  const double line = b < lo ? lo - b : (b > hi ? b - hi : 0.0);
  return std::min(std::abs(b - med), line) > bound_;
}

void WildScreen::settled_at_once(double v, std::vector<Timed>& out, Places& earlier) {
  std::size_t k = 0;
  std::vector<double> seen;
  std::size_t third = 0, fourth = 0;
  for (; k < held_.size(); ++k)
    if (std::isfinite(held_[k].second)) {
      seen.push_back(held_[k].second);
      (seen.size() == 3 ? third : fourth) = k;
    }
  // (v alike the step's first two values: it settled at once and the two held before it were a
  // glitch, both, where they lie farther from it than it lies from the values before; else the step's
  // first two values may as well be a glitch of two alike, and they are judged as without the wait.)
  const double q = at(n_ - 1), step = std::abs(seen[2] - q);
  const bool alike = std::isfinite(v) && std::abs(v - seen[3]) <= bound_ + step / (2.0 * kPairFarTimes);
  const std::vector<Timed> rest(held_.begin() + static_cast<std::ptrdiff_t>(third), held_.end());
  const Timed next = held_[fourth];
  held_.resize(third);
  moved(next.second, off_line(next.second), out, earlier, alike);
  for (const auto& [tt, vv] : rest) judge_value(tt, vv, out, earlier);
}

void WildScreen::undo_wait(std::vector<Timed>& out, Places& earlier, bool settled, int left) {
  std::size_t k = held_.size();
  while (!std::isfinite(held_[k - 1].second)) --k;
  const std::vector<Timed> rest(held_.begin() + static_cast<std::ptrdiff_t>(k - 1), held_.end());
  held_.resize(k - 1);
  moved(rest.front().second, off_line(rest.front().second), out, earlier, false, settled, left);
  for (const auto& [tt, vv] : rest) judge_value(tt, vv, out, earlier);
}

void WildScreen::release(std::vector<Timed>& out) {
  drop_before_gap();
  for (const auto& [t, h] : held_) {
    if (std::isfinite(h)) take(h);
    if (t >= 0) out.emplace_back(t, h);
  }
  held_.clear();
  first_ = false;
}

void WildScreen::judge(std::int64_t t, double v, std::vector<Timed>& out, Places& earlier) {
  earlier.clear();
  if (!std::isfinite(v)) {
    if (dark_ < kLongGap) ++dark_;
    // (A missing row tells nothing: a first reading that waits beyond the two readings after it (a
    // pair alike before them, readings alike after it) waits on across it where no scale was read
    // (at a stream's start, or after a gap on values that mostly repeat), for the readings that
    // judge it: judged as any there, every value would be taken. Where a scale was read, or the
    // readings held agree and lie among the values before the gap, it waits no longer: judged as any
    // (by the values before the gap where a scale was read), so that a burst of readings after each
    // outage reaches the model as it comes.)
    std::size_t readings = 0;
    for (const auto& h : held_) readings += std::isfinite(h.second);
    if (first_ && readings > 2 && (bound_ > 0.0 || held_among_before_gap())) lapse(out, earlier);
    judge_value(t, v, out, earlier);
    return;
  }
  const bool long_gap = dark_ >= kLongGap, dense = dense_ >= kDense, none = dense_ == 0;
  dark_ = 0;
  dense_ = long_gap ? 1 : std::min<std::int64_t>(dense_ + 1, kDense);
  if (first_) {
    judge_first(t, v, out, earlier);
    return;
  }
  if (held_.empty() && ((n_ == 0 && none) || (long_gap && dense))) {
    // A first reading: the values before a long gap cannot judge it (nor read a scale with the
    // values after it where none was read); the two readings after it do. (Readings that each
    // come after a long gap are judged as any.)
    held_.emplace_back(t, v);
    first_ = true;
    return;
  }
  judge_value(t, v, out, earlier);
}

bool WildScreen::first_far(double first, double second, double v) const {
  const double change = std::abs(v - second), back = 2.0 * second - v;
  const double lo = std::min(second, back), hi = std::max(second, back);
  const double far = first < lo ? lo - first : (first > hi ? first - hi : 0.0);
  const double scale = bound_ == 0.0 ? change : std::max(change, reads_.back() / kMedianTimes);
  return scale > 0.0 &&
         (bound_ == 0.0 ? far > kFirstAloneTimes * scale && std::abs(first - second) >= std::abs(second) &&
                              (std::abs(second) > kFirstAloneTimes * scale || far > kFirstAloneTimes * std::abs(second))
                        : change <= bound_ && far > kFirstTimes * scale);
}

bool WildScreen::held_among_before_gap() const {
  if (!(first_ && bound_ == 0.0 && n_ >= 2)) return false;
  double lo = at(0), hi = at(0);
  std::vector<double> changes;
  for (std::size_t i = 1; i < n_; ++i) {
    lo = std::min(lo, at(i)), hi = std::max(hi, at(i));
    if (at(i) != at(i - 1)) changes.push_back(std::abs(at(i) - at(i - 1)));
  }
  // (their change: the median of those of the few values that change, a device's step where it
  // switches; the latest reading in line with them within kFirstAloneTimes of it, as a first reading
  // is with the readings after it)
  const double change = changes.empty() ? 0.0 : kth(changes, (changes.size() - 1) / 2);
  double latest = kNaN;
  for (const auto& h : held_)
    if (std::isfinite(h.second)) latest = h.second;
  const double far = std::abs(latest - std::clamp(latest, lo, hi));
  if (!(far <= kFirstAloneTimes * change || far < std::abs(std::clamp(latest, lo, hi)))) return false;
  // (Every reading held nearer the latest than its size, as a first reading judged by the readings
  // after it at a stream's start is no glitch: not on the scale of the values before the gap, which
  // may hold a wild one taken, or a device's step.)
  for (const auto& h : held_)
    if (std::isfinite(h.second) && !(h.second == latest || std::abs(h.second - latest) < std::abs(latest))) return false;
  return true;
}

bool WildScreen::first_pair(double a, double b, double c) const {
  // (two first readings alike, far from the reading after them on the scale of their own change,
  // and the first not a glitch before the second: the two may be one glitch of two readings)
  return std::abs(a - b) * (bound_ == 0.0 ? kFirstAloneTimes : kFirstTimes) < std::abs(c - b) && !first_far(a, b, c);
}

void WildScreen::judge_first(std::int64_t t, double v, std::vector<Timed>& out, Places& earlier) {
  std::array<double, kFirstValues + 1> seen{};
  std::size_t readings = 0;
  for (const auto& h : held_)
    if (std::isfinite(h.second) && readings < seen.size()) seen[readings++] = h.second;
  if (readings < 2) {
    held_.emplace_back(t, v);
    if (held_.size() >= kHeldMost) lapse(out, earlier);
    return;
  }
  // The first reading is a glitch where the two after it agree and it lies far from them on the
  // scale of their change (after a gap, not below the change of the values just before it, their
  // latest read): from the first of them and from the line through them carried back to its place.
  // At a stream's start, with no scale before it, it lies as far from them as they lie from 0 too
  // (a start-up 0, a misread far beyond them), not on the way to them (a plateau's edge); where
  // they lie near 0 on the scale of their change (a quiet stream about 0), their distance from 0
  // tells nothing, and it must lie far from them on the scale of their size as well. The first two
  // readings alike and far from the one after them (1e6 twice before values near 50) are judged as
  // one first reading by the two readings after them. Two readings alike (quantised values, a
  // sensor that repeats) and no change before give no scale yet: where the first differs from them,
  // the readings after them wait too, until one differs, and the change to it is the scale (where
  // none differs within kFirstValues readings, or the rows held, the first is judged as any; a first
  // reading alike them is in line with them).
  const std::size_t lead = first_pair(seen[0], seen[1], readings > 2 ? seen[2] : v) ? 2 : 1;
  const double first = seen[lead - 1], second = seen[readings - 1];
  if (readings < lead + 1 ||
      (bound_ == 0.0 && v == second && first != second && readings < kFirstValues)) {
    held_.emplace_back(t, v);
    if (held_.size() >= kHeldMost) lapse(out, earlier);
    return;
  }
  const bool glitch = first_far(first, second, v) && (lead == 1 || first_far(seen[0], second, v));
  std::size_t led = 0, k = 0;
  while (led < lead) led += std::isfinite(held_[k++].second) ? 1 : 0;
  std::vector<Timed> rest(held_.begin() + static_cast<std::ptrdiff_t>(k), held_.end());
  rest.emplace_back(t, v);
  const std::vector<Timed> leads(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(k));
  drop_before_gap();
  held_.clear();
  first_ = false;
  if (glitch && !recurs_first(first, second)) {
    for (const auto& l : leads) out.emplace_back(l.first, kNaN);
  } else if (glitch) {
    // (A first reading of a kind that keeps coming, a start-up value after every night: the
    // stream's own.)
    for (const auto& [tt, vv] : leads) {
      if (std::isfinite(vv)) take(vv);
      out.emplace_back(tt, vv);
    }
  } else {
    for (const auto& [tt, vv] : leads) judge_value(tt, vv, out, earlier);
  }
  for (const auto& [tt, vv] : rest) judge_value(tt, vv, out, earlier);
}

void WildScreen::judge_value(std::int64_t t, double v, std::vector<Timed>& out, Places& earlier) {
  if (!std::isfinite(v)) {
    // (A missing value tells nothing: it waits behind the values held.)
    if (held_.empty()) {
      out.emplace_back(t, v);
    } else {
      // (A run of missing values tells nothing about the values held; where it fills the room
      // for them, they are judged by what is known: never followed by a value, they are missing.)
      held_.emplace_back(t, kNaN);
      if (held_.size() >= kHeldMost) lapse(out, earlier);
    }
    return;
  }
  if (bound_ > 0.0) {
    const double off = off_line(v), bound = settle_bound(v);
    if (ring_held()) {
      // (A settle's value that swung out beyond its values so far, held: where v comes right after
      // it and back near the value before it, it went out and back alone, a glitch; else, or after
      // missing rows (over which a ring settles), it is the ring's own swing, taken, and v is
      // judged afresh.)
      if (held_.size() == 1 && swung_back(held_.front().second, v)) {
        came_back(out, earlier);
      } else {
        std::size_t given = 0;
        for (const auto& h : held_) settle(h, true, given, out, earlier);
        held_.clear();
        judge_value(t, v, out, earlier);
        return;
      }
    } else if (!held_.empty()) {
      std::size_t outs = 0;
      double latest = kNaN, nearest = kInf;
      for (const auto& h : held_)
        if (std::isfinite(h.second))
          ++outs, latest = h.second, nearest = std::min(nearest, std::abs(v - h.second));
      if (outs > kGlitch + 1) {
        settled_at_once(v, out, earlier);
        judge_value(t, v, out, earlier);
        return;
      }
      if (outs > kGlitch) {
        // (A decision that waited: where the values came back, it is taken as it would have been
        // with the value it waited on; else every value held is judged against v.)
        // (Where the wait was on a value across the values taken from the two held before it, v
        // judges those two, and that value is judged afresh after them.)
        std::size_t k = 0;
        std::vector<double> seen;
        for (; k < held_.size() && seen.size() < 3; ++k)
          if (std::isfinite(held_[k].second)) seen.push_back(held_[k].second);
        // (A wait for the values after a step's first value where v does not go on with them, its
        // change more than twice theirs beyond the bound: v tells nothing of them, and they are
        // judged as they would have been without the wait.)
        const bool first = held_.front().first >= 0 && first_beyond(seen[0], seen[1], seen[2]);
        const bool plain = !waits(seen[0], seen[1], seen[2]);
        const bool astray =
            first && plain && std::abs(v - seen[2]) > bound_ + 2.0 * std::abs(seen[2] - seen[1]);
        // (The wait for the values after a step's first value: it is the settle's only where they
        // swing enough to have come from it, lying beyond them by no more than the bound and
        // kSettleTimes times their largest change, and by no more than the bound and a step (the
        // larger of v's and the third held value's from the values before: a settle's first value
        // lies within a step of where it goes, and a ring's later value may dip near half); one
        // the settle never comes near while its values agree is a glitch, missing. A settle's values
        // after its first lie no farther out than it: a second held value lying farther from the
        // third than the first does, by more than the bound, is no value of the settle, and where
        // the first is a glitch it is judged so too (a glitch of two). Where the wait was on the
        // second or on the third too (either may be a glitch of its own), the first is so judged
        // only where the second lies farther than kSettleTimes times the first does: far out, a
        // glitch whatever the third is.)
        const bool second =
            std::abs(seen[1] - seen[2]) <= (plain ? 1.0 : kSettleTimes) * std::abs(seen[0] - seen[2]) + bound_;
        bool lost = false, lost_second = false;
        if (first && !astray && (plain || !second)) {
          const double lo = std::min({second ? seen[1] : seen[2], seen[2], v});
          const double hi = std::max({second ? seen[1] : seen[2], seen[2], v});
          const double swing =
              std::max(second ? std::abs(seen[2] - seen[1]) : 0.0, std::abs(v - seen[2]));
          const auto past = [&](double x) { return x < lo ? lo - x : (x > hi ? x - hi : 0.0); };
          const double step = std::max(off, off_line(seen[2]));
          const double most = bound_ + std::min(kSettleTimes * swing, step);
          lost = past(seen[0]) > most;
          lost_second = lost && !second && past(seen[1]) > most;
        }
        if ((off <= bound && off <= std::abs(v - latest)) || astray) {
          undo_wait(out, earlier);
        } else if (lost || (first && plain)) {
          // (the others are judged as they would have been without the wait; where v agrees with
          // the value the wait was on, within a kBackTimes-th of the bound, the values settled there)
          // (The values lost so are a glitch that came, counted as those left out of a move are.)
          const int counted =
              lost ? out_of_step(lost_second ? std::vector<double>{seen[0], seen[1]} : std::vector<double>{seen[0]}, off,
                                 v > at(n_ - 1))
                   : -1;
          const auto drop = [&](double h) { return counted <= 0 || kKindSpan * off_line(h) > off; };
          if (lost && drop(seen[0])) held_.front().second = kNaN;
          if (lost_second && drop(seen[1]))
            for (std::size_t i = 1; i < held_.size(); ++i)
              if (std::isfinite(held_[i].second)) {
                held_[i].second = kNaN;
                break;
              }
          undo_wait(out, earlier, kBackTimes * std::abs(v - seen[2]) <= bound_, counted);
        } else if (held_.front().first >= 0 && across(seen[0], seen[1], seen[2])) {
          const std::vector<Timed> rest(held_.begin() + static_cast<std::ptrdiff_t>(k - 1), held_.end());
          // (v going on from that value, beyond the bound on its side and within its step of it, as a
          // settle's value lies, is the step's, no glitch: the two held before the step, on the other
          // side, are a glitch, both of them, where they lie farther from v than it lies from the
          // values before, beyond the bound. But v alike that value (within the bound and a
          // 2 kPairFarTimes-th of its step: an overshoot falls back by more), a step settled at once,
          // may as well be a glitch of two alike after the two held, a step's first values: it is the
          // step's only where it lies no farther than kPairFarTimes times they do from the values
          // before.)
          // (There the value after v tells: v is held too, and where that value is alike v, the
          // step settled at once; else it is judged as it would have been without that wait.)
          const double q = at(n_ - 1), step = std::abs(seen[2] - q);
          const bool alike = std::abs(v - seen[2]) <= bound_ + step / (2.0 * kPairFarTimes);
          const bool after_step =
              (v > q) == (seen[2] > q) && std::abs(v - q) > bound_ && std::abs(v - seen[2]) <= step;
          if (after_step && alike && step > kPairFarTimes * std::max(std::abs(seen[0] - q), std::abs(seen[1] - q))) {
            held_.emplace_back(t, v);
            if (held_.size() >= kHeldMost) lapse(out, earlier);
            return;
          }
          held_.resize(k - 1);
          moved(v, off, out, earlier, after_step);
          for (const auto& [tt, vv] : rest) judge_value(tt, vv, out, earlier);
        } else {
          moved(v, off, out, earlier);
        }
        judge_value(t, v, out, earlier);
        return;
      }
      // (Held values come back only most of the way from each of them to the values before, not
      // with a settle's swing; but after a step, held values beyond the values from it on (farther
      // out than its first value) where v lies no nearer the latest held than the values before.)
      double lo = kInf, hi = -kInf, change = 0.0;
      const bool step = settling(lo, hi, change) > 0;
      bool beyond = step;
      for (const auto& h : held_)
        if (std::isfinite(h.second) && h.second >= lo && h.second <= hi) beyond = false;
      // (Away from a step, one value held that v lies no nearer than the values before counts as a
      // glitch come back; where such values keep coming (a device's high first value each time it
      // comes on, then its level) it is taken as they come, else the value after v tells.)
      const bool lone = !step && outs == 1 && off <= bound && off <= std::abs(v - latest);
      if (off <= bound && (beyond ? off <= std::abs(v - latest) : kBackTimes * off <= nearest)) {
        // The values came back (within the bound of the values before the held ones): those held
        // were a glitch.
        came_back(out, earlier);
      } else if (lone && recurs(held_size(), outs_)) {
        came_back(true, out, earlier);
      } else if (outs < kGlitch || waits(v)) {
        held_.emplace_back(t, v);
        if (held_.size() >= kHeldMost) lapse(out, earlier);
        return;
      } else {
        // The values moved: those held are taken (but one far beyond v), and v is judged afresh
        // against the values taken. (After a glitch alone counted, the value after it within the
        // bound, the values moved within the bound: the glitch is their first value, overshooting,
        // only where it lies beyond v by no more than kOvershootSteps of their step; farther out
        // it was a glitch.)
        const bool counted = !outs_.empty() && outs_.back().first == seen_ && outs == kGlitch;
        if (counted && std::abs(held_.front().second - v) > kOvershootSteps * std::max(off, off_line(latest))) {
          came_back(out, earlier);
        } else {
          moved(v, off, out, earlier);
        }
        judge_value(t, v, out, earlier);
        return;
      }
    }
    if (off <= bound && !(off > bound_ && swung_out(v))) {
      take(v);
      out.emplace_back(t, v);
    } else {
      held_.emplace_back(t, v);
    }
    return;
  }
  const bool first = n_ + 1 == kFirstValues && since_ + 1 >= static_cast<std::int64_t>(kFirstValues);
  take(v);
  if (!first || bound_ == 0.0) {
    out.emplace_back(t, v);
    return;
  }
  // The first reading: the values before it are judged against the median of them all. Those out
  // of line that the values after them came back from (at most kGlitch in a row) are glitches:
  // they leave the values the scale is read off. A run out of line that v ends is told by the
  // values to come: v is held, and the values of the run before it, which the model has, wait
  // beside it (missing where it is a glitch); a longer run is the stream's own.
  const std::vector<double> all = values();
  std::vector<double> sorted = all;
  const double mid = kth(sorted, sorted.size() / 2);
  const std::size_t m = all.size();
  std::vector<bool> off(m), glitch(m, false);
  for (std::size_t i = 0; i < m; ++i) off[i] = std::abs(all[i] - mid) > bound_;
  std::size_t tail = 0;  // the run that v ends
  for (std::size_t i = 0; i < m;) {
    if (!off[i]) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < m && off[j]) ++j;
    if (i > 0 && j - i <= kGlitch) {  // (the first values have none before them to come back to)
      for (std::size_t k = i; k < j; ++k) glitch[k] = true;
      if (j == m) tail = j - i;
    }
    i = j;
  }
  std::vector<double> kept;
  for (std::size_t i = 0; i < m; ++i) {
    if (!glitch[i]) {
      kept.push_back(all[i]);
    } else if (i + tail < m) {
      earlier.emplace_back(m - 1 - i, all[i]);
    }
  }
  if (kept.size() == m) {
    out.emplace_back(t, v);
    return;
  }
  assign(kept);
  if (tail > 0 && n_ >= 3 && off_line(all[m - tail]) > bound_) {
    // (The bound read off all nine by their median change stays for them. Given values wait with
    // their time stored as -1.)
    for (std::size_t i = m - tail; i + 1 < m; ++i) held_.emplace_back(-1, all[i]);
    held_.emplace_back(t, v);
    return;
  }
  bound_ = 0.0;
  reads_.clear();
  swing_ = -1.0;
  since_ = static_cast<std::int64_t>(n_);
  if (n_ >= kFirstValues) read_scale(n_ == kFirstValues);
  // (A run that v ends in line with the values kept after all is theirs.)
  for (std::size_t i = m - tail; i < m; ++i) take(all[i]);
  out.emplace_back(t, v);
}

void WildScreen::save(std::vector<std::int64_t>& ints, std::vector<double>& reals) const {
  ints.insert(ints.end(), {first_, dark_, dense_, static_cast<std::int64_t>(reads_.size()), seen_,
                           static_cast<std::int64_t>(outs_.size() + lefts_.size() + lefts_down_.size() + plains_.size() +
                                                     plains_down_.size() + firsts_.size()),
                           static_cast<std::int64_t>(n_), since_,
                           static_cast<std::int64_t>(held_.size())});
  for (const auto& h : held_) ints.push_back(h.first);
  reals.insert(reals.end(), reads_.begin(), reads_.end());
  reals.push_back(swing_);
  // (The glitches' each as when it came, then its size (0: not known); those left out of a step after
  // them, each as when it came (and a half, of a step down, after those of a step up), then minus its
  // size; the steps with none left out after them, each as when it came and a quarter (three quarters
  // down), then 0; the first readings' after them, each as -1 - when it came, then its value.)
  for (const auto& [o, size] : outs_) reals.insert(reals.end(), {static_cast<double>(o), size});
  for (const auto& [o, size] : lefts_) reals.insert(reals.end(), {static_cast<double>(o), -size});
  for (const auto& [o, size] : lefts_down_) reals.insert(reals.end(), {static_cast<double>(o) + 0.5, -size});
  for (const std::int64_t o : plains_) reals.insert(reals.end(), {static_cast<double>(o) + 0.25, 0.0});
  for (const std::int64_t o : plains_down_) reals.insert(reals.end(), {static_cast<double>(o) + 0.75, 0.0});
  for (const auto& [o, v] : firsts_) reals.insert(reals.end(), {-1.0 - static_cast<double>(o), v});
  reals.push_back(bound_);
  for (std::size_t i = 0; i < n_; ++i) reals.push_back(at(i));
  for (const auto& h : held_) reals.push_back(h.second);
}

void WildScreen::load(StateCursor& c) {
  clear();
  const bool v12 = c.version() == 12, v14 = c.version() >= 14, v15 = c.version() >= 15, v16 = c.version() >= 16;
  // (Version 14 added whether a first reading is held, the missing rows since the last value, the
  // readings in a row before them and the latest reads of the scale; an earlier state's bound is
  // its one read.)
  const bool first = v14 && c.flag();
  const std::int64_t dark = v14 ? c.integer_in(0, kLongGap) : 0;
  const std::int64_t dense = v14 ? c.integer_in(0, kDense) : kDense;
  const std::int64_t reads = v14 ? c.integer_in(0, static_cast<std::int64_t>(kReads)) : 0;
  // (A count no stream reaches is refused: the count goes on from it.)
  const std::int64_t seen = c.integer_in(0, std::numeric_limits<std::int64_t>::max() / 2);
  // (Version 15 counted the first readings judged glitches apart, after the glitches, each with its value.)
  // (Version 16 kept up to kCounted glitches of every kind.)
  // (A state of version 16 may keep those left out of a step too, after the glitches.)
  // (and the steps with none left out, after those)
  const std::int64_t outs =
      c.integer_in(0, static_cast<std::int64_t>((v16 ? 5 * kCounted + 2 : kRecur - 1) + (v15 ? kRecur : 0)));
  const std::int64_t n = c.integer_in(0, static_cast<std::int64_t>(kChanges + 1));
  since_ = c.integer_in(0, static_cast<std::int64_t>(std::max(kEvery, kCap)));
  const std::int64_t held = c.integer_in(0, static_cast<std::int64_t>(v12 ? kGlitch : kHeldMost - 1));
  std::vector<std::int64_t> times;
  if (!v12) {
    // (-1: a value the model has, waiting beside those held; it comes before them.)
    for (std::int64_t k = 0; k < held; ++k) {
      times.push_back(c.integer_in(-1, std::numeric_limits<std::int64_t>::max()));
      if (k > 0 && times[k] <= times[k - 1] && !(times[k] == -1 && times[k - 1] == -1))
        c.fail("the values held must be in the order of their times");
    }
    if (held > 0 && times.back() < 0) c.fail("a value the model has waits beside no value held");
  }
  for (double r : c.reals(static_cast<std::size_t>(reads))) {
    if (!(r >= 0.0) || !std::isfinite(r)) c.fail("a read of the scale of values out of line must be finite and >= 0");
    reads_.push_back(r);
  }
  // (Version 16 added the swing of the first values about their move, where the read off the
  // values after them is to replace their read; an earlier state's first read stands.)
  swing_ = v16 ? c.real() : -1.0;
  if (!(swing_ == -1.0 || swing_ >= 0.0) || !std::isfinite(swing_))
    c.fail("the swing of the first values must be finite and >= 0, or -1 (none)");
  if (swing_ >= 0.0 && reads_.size() != 1) c.fail("the swing of the first values is kept only beside the first read");
  for (std::int64_t k = 0; k < outs; ++k) {
    double o = c.real();
    const bool reading = v15 && o < 0.0;
    if (reading) o = -1.0 - o;
    const double part = reading ? 0.0 : o - std::floor(o);
    const bool down = part == 0.5 || part == 0.75, plain = part == 0.25 || part == 0.75;
    if (down || plain) o = std::floor(o);
    if (!(o >= 0.0 && o <= static_cast<double>(seen)) || o != std::floor(o))
      c.fail("a value out of line must have come among the values taken");
    if (!reading && !firsts_.empty()) c.fail("the first readings out of line must come after the other values");
    if (plain) {
      // (A state of version 16 may keep the steps with none left out too, after those left out.)
      if (!v16 || c.real() != 0.0) c.fail("a step with no value left out is kept with no size");
      auto& plains = down ? plains_down_ : plains_;
      if (!down && !plains_down_.empty())
        c.fail("the steps down with no value left out must come after those up");
      if (!plains.empty() && static_cast<double>(plains.back()) > o)
        c.fail("the values out of line must be in the order they came");
      plains.push_back(static_cast<std::int64_t>(o));
    } else if (reading) {
      const double v = c.real();
      if (!std::isfinite(v)) c.fail("a first reading out of line is not finite");
      if (!firsts_.empty() && static_cast<double>(firsts_.back().first) > o)
        c.fail("the values out of line must be in the order they came");
      firsts_.emplace_back(static_cast<std::int64_t>(o), v);
    } else {
      // (Version 16 added each glitch's size; an earlier state's glitches are of no size known. One
      // left out of a step is kept as minus its size, after the glitches, those of a step down last.)
      const double size = v16 ? c.real() : 0.0;
      if (!std::isfinite(size)) c.fail("the size of a value out of line must be finite");
      if (down && !(size < 0.0)) c.fail("only a value left out of a step is kept at a half");
      auto& kind = size < 0.0 ? (down ? lefts_down_ : lefts_) : outs_;
      if (!(plains_.empty() && plains_down_.empty()))
        c.fail("the steps with no value left out must come after the values out of line");
      if (size >= 0.0 && !(lefts_.empty() && lefts_down_.empty()))
        c.fail("the values left out of a step must come after the other values");
      if (size < 0.0 && !down && !lefts_down_.empty())
        c.fail("the values left out of a step down must come after those of a step up");
      if (!kind.empty() && static_cast<double>(kind.back().first) > o)
        c.fail("the values out of line must be in the order they came");
      kind.emplace_back(static_cast<std::int64_t>(o), std::abs(size));
    }
  }
  if (outs_.size() > (v16 ? kCounted : kRecur - 1) || lefts_.size() > kCounted || lefts_down_.size() > kCounted ||
      plains_.size() > kCounted + 1 || plains_down_.size() > kCounted + 1 || firsts_.size() > kRecur)
    c.fail("more values out of line kept than a count of those that keep coming holds");
  bound_ = c.real();
  if (!(bound_ >= 0.0) || !std::isfinite(bound_)) c.fail("the bound of values out of line must be finite and >= 0");
  if (!v14 && bound_ > 0.0) reads_.push_back(bound_);
  if (v14 && bound_ != (reads_.empty() ? 0.0 : *std::max_element(reads_.begin(), reads_.end())))
    c.fail("the bound of values out of line must be the largest of its reads");
  const std::vector<double> values = c.reals(static_cast<std::size_t>(n));
  const std::vector<double> held_values = c.reals(static_cast<std::size_t>(held));
  for (double v : values)
    if (!std::isfinite(v)) c.fail("a value judged is not finite");
  assign(values);
  seen_ = seen;
  if (bound_ > 0.0 && n_ < 3) c.fail("values out of line judged against fewer than three values");
  if (held > 0 && bound_ == 0.0 && !first) c.fail("values held out of line without a bound");
  // (Version 12 gave the values it held to the model as missing ones: they are not held again.)
  if (v12) {
    for (double v : held_values)
      if (!std::isfinite(v)) c.fail("a value judged is not finite");
    return;
  }
  std::size_t finite = 0, trailing = 0;
  for (std::size_t k = 0; k < held_values.size(); ++k) {
    const double v = held_values[k];
    if (std::isinf(v)) c.fail("a value held is infinite");
    if (times[k] < 0 && std::isnan(v)) c.fail("a value the model has that waits is missing");
    if (!std::isnan(v)) ++finite;
    trailing = std::isnan(v) ? trailing + 1 : 0;
    held_.emplace_back(times[k], v);
  }
  // (kGlitch + 1 where a decision waited on a value; one more where it waits on the value after a
  // step's first value too, none of them a value the model has; a first reading and up to
  // kFirstValues - 1 readings after it where they are alike)
  if (first ? finite > kFirstValues : (finite > kGlitch + 2 || (finite == kGlitch + 2 && held_.front().first < 0)))
    c.fail("more values held out of line than a glitch holds");
  first_ = first;
  dark_ = v14 ? dark : std::min<std::int64_t>(static_cast<std::int64_t>(trailing), kLongGap);
  dense_ = dense;
  if (!held_.empty() && static_cast<std::int64_t>(trailing) != dark_)
    c.fail("the missing rows since the last value must be those held after it");
  if (first_) {
    // (A first reading waits for the two readings after it, and for those after them while they are
    // alike.)
    if (held_.empty() || !std::isfinite(held_.front().second) || held_.front().first < 0)
      c.fail("a first reading held must come first among the values held");
  } else if (!held_.empty() && !(std::isfinite(held_.front().second) && off_line(held_.front().second) > bound_)) {
    c.fail("the values held must start with one out of line");
  }
}

OnlinePredictor::OnlinePredictor(std::unique_ptr<Algorithm> algorithm, std::unique_ptr<OnlineInterpolator> interpolator)
    : algo_(std::move(algorithm)), interp_(std::move(interpolator)) {
  if (!algo_) throw std::invalid_argument("OnlinePredictor: an algorithm is required");
  check_error_horizon(algo_->error_horizon(), "OnlinePredictor");
  horizon_ = algo_->error_horizon();
  full_history_ = algo_->use_full_error_history();
  window_ = static_cast<std::size_t>(std::max(horizon_, 10));
  size_history();
  resetModel();
}

OnlinePredictor::OnlinePredictor(const OnlinePredictor& o)
    : algo_(o.algo_->clone()), interp_(o.interp_ ? o.interp_->clone() : nullptr) {
  horizon_ = o.horizon_;
  full_history_ = o.full_history_;
  window_ = o.window_;
  first_call_time_ = o.first_call_time_;
  last_call_time_ = o.last_call_time_;
  calls_ = o.calls_;
  initial_time_ = o.initial_time_;
  last_time_ = o.last_time_;
  buffer_ = o.buffer_;
  buffer_start_ = o.buffer_start_;
  buffer_cut_ = o.buffer_cut_;
  buffer_cut_time_ = o.buffer_cut_time_;
  initialized_ = o.initialized_;
  replayed_ = o.replayed_;
  refit_target_ = o.refit_target_;
  refit_window_ = o.refit_window_;
  refit_start_ = o.refit_start_;
  refit_rows_ = o.refit_rows_;
  refit_cut_ = o.refit_cut_;
  refit_cut_time_ = o.refit_cut_time_;
  // Rows shared with an owner stay shared (the owner's copy attaches its own ring).
  shared_rows_ = o.shared_rows_;
  kept_ = o.shared_rows_ ? o.kept_ : std::make_shared<KeptRows>(*o.kept_);
  kept_n_ = o.kept_n_;
  missing_run_ = o.missing_run_;
  after_run_window_ = o.after_run_window_;
  after_run_early_ = o.after_run_early_;
  bias_block_ = o.bias_block_;
  block_len_ = o.block_len_;
  block_rows_ = o.block_rows_;
  block_side_ = o.block_side_;
  fresh_window_ = o.fresh_window_;
  rows_ = o.rows_;
  fit_rows_ = o.fit_rows_;
  fit_mse_ = o.fit_mse_;
  since_sum_ = o.since_sum_;
  since_n_ = o.since_n_;
  bias_sum_ = o.bias_sum_;
  bias_sq_ = o.bias_sq_;
  bias_n_ = o.bias_n_;
  bias_sign_ = o.bias_sign_;
  part_sum_ = o.part_sum_;
  part_sq_ = o.part_sq_;
  prev_part_sum_ = o.prev_part_sum_;
  part_n_ = o.part_n_;
  part_sign_ = o.part_sign_;
  prev_part_n_ = o.prev_part_n_;
  slide_e_ = o.slide_e_;
  slide_e2_ = o.slide_e2_;
  slide_head_ = o.slide_head_;
  slide_n_ = o.slide_n_;
  slide_cap_ = o.slide_cap_;
  qb_n_ = o.qb_n_;
  qb_sign_ = o.qb_sign_;
  qb_side_ = o.qb_side_;
  qb_rows_ = o.qb_rows_;
  qb_sum_ = o.qb_sum_;
  qb_sq_ = o.qb_sq_;
  qb_first_ = o.qb_first_;
  qb_released_ = o.qb_released_;
  qb_jump_ = o.qb_jump_;
  qb_released_jump_ = o.qb_released_jump_;
  qb_run_n_ = o.qb_run_n_;
  qb_run_sum_ = o.qb_run_sum_;
  qb_run_sq_ = o.qb_run_sq_;
  qb_run_first_ = o.qb_run_first_;
  step_rows_ = o.step_rows_;
  call_step_held_ = o.call_step_held_;
  call_part_sum_ = o.call_part_sum_;
  call_part_sq_ = o.call_part_sq_;
  call_part_n_ = o.call_part_n_;
  call_part_sign_ = o.call_part_sign_;
  held_prev_sum_ = o.held_prev_sum_;
  held_prev_n_ = o.held_prev_n_;
  call_last_sum_ = o.call_last_sum_;
  call_last_n_ = o.call_last_n_;
  held_values_ = o.held_values_;
  outage_fit_ = o.outage_fit_ ? o.outage_fit_->clone() : nullptr;
  outage_step_ = o.outage_step_;
  gap_run_ = o.gap_run_;
  outage_seen_ = o.outage_seen_;
  watching_ = o.watching_;
  leveled_step_ = o.leveled_step_;
  leveled_by_ = o.leveled_by_;
  before_mse_ = o.before_mse_;
  stride_ = o.stride_;
  slots_ = o.slots_;
  steps_ = o.steps_;
  paths_ = o.paths_;
  origins_ = o.origins_;
  next_one_step_ = o.next_one_step_;
  last_one_step_ = o.last_one_step_;
  sum_sq_ = o.sum_sq_;
  count_ = o.count_;
  ring_cap_ = o.ring_cap_;
  recent_ = o.recent_;
  recent_head_ = o.recent_head_;
  recent_sum_ = o.recent_sum_;
  recent_n_ = o.recent_n_;
  screened_ = o.screened_;
  screen_ = o.screen_;
}

void OnlinePredictor::size_history() {
  const std::size_t H = static_cast<std::size_t>(horizon_);
  stride_ = (H + kPendingOrigins - 1) / kPendingOrigins;
  slots_ = H / stride_ + 1;
  ring_cap_ = (window_ + stride_ - 1) / stride_;
}

void OnlinePredictor::resetModel() {
  if (interp_) interp_->reset();
  first_call_time_ = last_call_time_ = -1;
  calls_ = 0;
  last_time_ = -1;
  missing_run_ = 0;
  screen_.clear();
  reset_learning();
}

void OnlinePredictor::updateModel(std::int64_t t, double value, bool screened) {
  if (t < 0) throw std::invalid_argument("updateModel: the time must be >= 0, got " + std::to_string(t));
  if (calls_ > 0 && t <= last_call_time_)
    throw std::invalid_argument("updateModel: times must increase, got " + std::to_string(t) + " after " +
                                std::to_string(last_call_time_));
  if (calls_ == 0) first_call_time_ = t;
  last_call_time_ = t;
  if (calls_ < kMaxCount) ++calls_;
  if (screened && screened_) {
    if (!screen_.passes(value)) {
      std::vector<std::pair<std::size_t, double>> earlier;
      passing_.clear();
      screen_.judge(t, value, passing_, earlier);
      if (!earlier.empty()) mask_earlier(earlier);
      for (const auto& [tt, vv] : passing_) pass_on(tt, vv);
      return;
    }
  } else {
    if (screen_.holding()) {
      // (A value given unjudged comes after the values held, which it cannot tell.)
      passing_.clear();
      screen_.release(passing_);
      for (const auto& [tt, vv] : passing_) pass_on(tt, vv);
    }
    screen_.given(value);
  }
  pass_on(t, value);
}

void OnlinePredictor::pass_on(std::int64_t t, double value) {
  if (interp_) {
    std::vector<std::pair<std::int64_t, double>> out;
    interp_->push(t, value, out);
    for (const auto& [tt, vv] : out) ingest(tt, vv);
  } else {
    ingest(t, value);
  }
}

void OnlinePredictor::updateMany(const std::vector<std::int64_t>& t, const std::vector<double>& v, bool training) {
  if (t.size() != v.size())
    throw std::invalid_argument("updateModel: " + std::to_string(t.size()) + " times but " + std::to_string(v.size()) +
                                " values");
  std::int64_t prev = calls_ > 0 ? last_call_time_ : -1;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] < 0 || t[i] <= prev)
      throw std::invalid_argument("updateModel: time " + std::to_string(t[i]) + " at position " + std::to_string(i) +
                                  (t[i] < 0 ? " is negative" : " does not increase"));
    prev = t[i];
  }
  // Values after the first fit, and values too few to be a history, are learnt one at a time:
  // estimates come due at the rows they come due at when the values come one per call.
  if (!history_call(v, training)) {
    for (std::size_t i = 0; i < t.size(); ++i) updateModel(t[i], v[i]);
    return;
  }
  // A history is fitted as one call on its values, and the parameters estimated at its end.
  struct CallScope {
    OnlinePredictor& m;
    bool open;
    ~CallScope() {
      if (open) m.end_call(/*finish=*/false);
    }
  } call{*this, begin_call(/*whole_batch=*/true)};
  for (std::size_t i = 0; i < t.size(); ++i) updateModel(t[i], v[i]);
  if (call.open) {
    call.open = false;
    end_call();
  }
}

bool OnlinePredictor::history_call(std::span<const double> v, bool training) const {
  if (initialized_ || in_call_) return false;
  if (training) return true;
  const std::size_t first = algo_->fits_whole_batch() ? algo_->batch_fit_size() : algo_->next_fit_size();
  if (first == 0 || first > std::numeric_limits<std::size_t>::max() / kHistoryQuarters ||
      4 * v.size() < kHistoryQuarters * first)
    return false;
  // Rows missing before the first observed one tell nothing: the history starts at that value.
  std::size_t lead = 0;
  while (lead < v.size() && !std::isfinite(v[lead])) ++lead;
  return 4 * (v.size() - lead) >= kHistoryQuarters * first;
}

std::int64_t OnlinePredictor::trainingValuesNeeded() const {
  if (initialized_) return 0;
  const std::size_t n = algo_->next_fit_size();
  return n >= static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max()) ? -1 : static_cast<std::int64_t>(n);
}

void OnlinePredictor::record_predictions() {
  const std::size_t H = static_cast<std::size_t>(horizon_);
  if (H >= 2 && steps_ % static_cast<std::int64_t>(stride_) == 0) {
    const std::size_t slot = static_cast<std::size_t>(steps_ / static_cast<std::int64_t>(stride_)) % slots_;
    std::span<double> path(paths_.data() + slot * H, H);
    algo_->predict_path(path);
    origins_[slot] = steps_;
    next_one_step_ = path[0];
  } else {
    next_one_step_ = algo_->predict(1);
  }
}

void OnlinePredictor::add_error(std::size_t k, double e2) {
  sum_sq_[k] += e2;
  if (count_[k] < kMaxCount) ++count_[k];
  if (full_history_) return;
  const std::size_t cap = ring_capacity(k), off = ring_offset(k);
  std::size_t& head = recent_head_[k];
  double& cell = recent_[off + head];
  if (std::isnan(cell)) {
    ++recent_n_[k];
  } else {
    recent_sum_[k] -= cell;
  }
  cell = e2;
  recent_sum_[k] += e2;
  head = (head + 1) % cap;
  // Summed afresh once per turn, which drops the rounding the subtractions accumulated, and when
  // an error that overflowed to +inf has left the window (inf - inf is NaN).
  if (head == 0 || std::isnan(recent_sum_[k])) {
    double acc = 0.0;
    for (std::size_t i = 0; i < cap; ++i)
      if (!std::isnan(recent_[off + i])) acc += recent_[off + i];
    recent_sum_[k] = acc;
  }
}

void OnlinePredictor::advance(double v, bool scored) {
  const std::size_t H = static_cast<std::size_t>(horizon_);
  note_row_for_outage(v);
  if (steps_ < kMaxCount) ++steps_;
  const std::int64_t step = steps_;
  last_one_step_ = next_one_step_;
  if (scored && std::isfinite(v)) {
    if (std::isfinite(last_one_step_)) {
      const double e2 = (v - last_one_step_) * (v - last_one_step_);
      add_error(0, e2);
      // After a long run the values after it are judged over a short window: a spike counts
      // there as an error of kAfterRunWindowClip deviations.
      const bool fit_known = fit_mse_ > 0.0 && std::isfinite(fit_mse_);
      since_sum_ += after_run_window_ > 0 && fit_known
                        ? std::min(e2, kAfterRunWindowClip * kAfterRunWindowClip * fit_mse_)
                        : e2;
      if (since_n_ < kMaxCount) ++since_n_;
      if ((after_run_early_ > 0 || bias_block_ > 0) && fit_known) {
        const double clip = kAfterRunClip * std::sqrt(fit_mse_), e = v - last_one_step_;
        bias_sum_ += std::clamp(e, -clip, clip);
        bias_sq_ += e2;
        bias_sign_ += (e > 0.0) - (e < 0.0);  // (judged for blocks only)
        if (bias_n_ < kMaxCount) ++bias_n_;
        // ... and the part of them being filled (see part_n_).
        if (after_run_early_ == 0) {
          part_sum_ += std::clamp(e, -clip, clip);
          part_sq_ += e2;
          slide_push(std::clamp(e, -clip, clip), e2);
          if (!in_call_ && algo_->returns_to_fitted_mean()) qb_push(std::clamp(e, -clip, clip), e, e2);
          part_sign_ += (e > 0.0) - (e < 0.0);
          if (part_n_ < kMaxCount) ++part_n_;
          if (in_call_) {
            call_part_sum_ += std::clamp(e, -clip, clip);
            call_part_sq_ += e2;
            call_part_sign_ += (e > 0.0) - (e < 0.0);
            ++call_part_n_;
            call_last_sum_ += std::clamp(e, -clip, clip);
            ++call_last_n_;
          }
        }
      }
    }
    for (std::size_t j = 0; j < origins_.size(); ++j) {
      const std::int64_t o = origins_[j];
      if (o < 0) continue;
      const std::int64_t h = step - o;
      if (h < 2 || h > static_cast<std::int64_t>(H)) continue;
      const double p = paths_[j * H + static_cast<std::size_t>(h - 1)];
      if (std::isfinite(p)) add_error(static_cast<std::size_t>(h - 1), (v - p) * (v - p));
    }
  }
  algo_->update(v);
  record_predictions();
}

double OnlinePredictor::realised_rmse(int h) const {
  if (h < 1 || h > horizon_) return kNaN;
  const std::size_t k = static_cast<std::size_t>(h - 1);
  if (full_history_) return count_[k] >= 2 ? std::sqrt(sum_sq_[k] / static_cast<double>(count_[k])) : kNaN;
  return recent_n_[k] >= 2 ? std::sqrt(std::max(recent_sum_[k], 0.0) / static_cast<double>(recent_n_[k])) : kNaN;
}

double OnlinePredictor::sigma1() const {
  if (algo_->errs_as_its_model()) {
    const double s = algo_->own_sigma1();
    if (std::isfinite(s)) return s;
  }
  const double own = own_sigma1_of_history();
  return std::isfinite(own) ? own : algo_->own_sigma1();
}

double OnlinePredictor::own_sigma1_of_history() const {
  if (!full_history_) return realised_rmse(1);
  // The in-sample part of the history lost the degrees of freedom of the fitted quantities,
  // and a forecast made from estimated quantities errs by their estimation error as well: on
  // average k / n of the one-step variance (the mean leverage of k fitted quantities).
  const std::int64_t k = std::min<std::int64_t>(algo_->estimated_count(), replayed_);
  const std::int64_t dof = count_[0] - k;
  if (dof < 2) return kNaN;
  const double leverage = static_cast<double>(k) / static_cast<double>(count_[0]);
  return std::sqrt(sum_sq_[0] / static_cast<double>(dof) * (1.0 + leverage));
}

double OnlinePredictor::getAverageInterval() const {
  if (calls_ < 2) return -1.0;
  return static_cast<double>(last_call_time_ - first_call_time_) / static_cast<double>(calls_ - 1);
}

std::int64_t OnlinePredictor::horizon_of(double t) const {
  if (!initialized_ || !std::isfinite(t)) return kNoHorizon;
  const double avg = getAverageInterval();
  if (!(avg > 0.0)) return t == static_cast<double>(last_time_) ? 0 : kNoHorizon;
  const double h = std::round((t - static_cast<double>(last_time_)) / avg);
  if (h > static_cast<double>(kMaxHorizon)) return kNoHorizon;
  return static_cast<std::int64_t>(std::max(h, -1.0));
}

double OnlinePredictor::forecastAt(double t) const {
  const std::int64_t h = horizon_of(t);
  if (h == kNoHorizon || h < 0) return kNaN;
  if (h == 0) return last_one_step_;
  return algo_->predict(static_cast<int>(h));
}

std::vector<double> OnlinePredictor::forecastMany(std::span<const double> t) const {
  std::vector<double> out(t.size(), kNaN);
  std::vector<std::int64_t> hs(t.size());
  std::int64_t hmax = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    hs[i] = horizon_of(t[i]);
    if (hs[i] != kNoHorizon) hmax = std::max(hmax, hs[i]);
  }
  std::vector<double> path(static_cast<std::size_t>(hmax));
  if (hmax > 0) algo_->predict_path(path);
  for (std::size_t i = 0; i < t.size(); ++i) {
    const std::int64_t h = hs[i];
    if (h == kNoHorizon || h < 0) continue;
    out[i] = h == 0 ? last_one_step_ : path[static_cast<std::size_t>(h - 1)];
  }
  return out;
}

std::pair<double, double> OnlinePredictor::boundsAt(double t, double confidence) const {
  if (!(confidence > 0.0 && confidence < 1.0))
    throw std::invalid_argument("boundsAt: the confidence must lie strictly between 0 and 1, got " +
                                std::to_string(confidence));
  const std::int64_t h = horizon_of(t);
  const double f = forecastAt(t);
  const double s = sigma1();
  const double v = h == kNoHorizon || h < 0 ? kNaN : algo_->variance_factor(static_cast<int>(std::max<std::int64_t>(h, 1)));
  if (!std::isfinite(f) || !std::isfinite(s) || !std::isfinite(v)) return {-kInf, kInf};
  const double z = boost::math::quantile(boost::math::normal_distribution<double>(), 0.5 + confidence / 2.0);
  const double w = z * s * std::sqrt(v);
  return {f - w, f + w};
}

double OnlinePredictor::errorAt(double t) const {
  const std::int64_t h0 = horizon_of(t);
  if (h0 == kNoHorizon || h0 < 0) return kNaN;
  const int h = static_cast<int>(std::max<std::int64_t>(h0, 1));
  if (h <= horizon_) {
    const double m = algo_->errs_as_its_model() ? algo_->model_rmse(h) : kNaN;
    const double r = std::isfinite(m) ? m : realised_rmse(h);
    if (std::isfinite(r)) return r;
  }
  const double s = sigma1(), v = algo_->variance_factor(h);
  return std::isfinite(s) && std::isfinite(v) ? s * std::sqrt(v) : kNaN;
}

std::string OnlinePredictor::toString() const {
  std::ostringstream o;
  o << "OnlinePredictor(algorithm=" << algo_->describe() << ", initialized=" << (initialized_ ? "true" : "false")
    << ", updates=" << calls_ << ", error horizon=" << horizon_;
  if (interp_) o << ", interpolator=" << interp_->describe();
  o << ")";
  return o.str();
}

ModelState OnlinePredictor::save() const {
  ModelState st;
  st.kind = "online_predictor";
  // Version 3 added a provisional fit's pending refit, version 4 the rows kept for the next
  // estimate of the parameters (and a flag for the pending refit), version 5 rows shared with
  // an owner, the run of missing rows and the errors since the fit, version 6 whether the
  // history is the values after a long run of missing rows, version 7 the earlier judgement of
  // those values by the bias of their errors, version 8 the block of errors judged for a bias
  // and the excess of its errors of one sign, version 9 the block of the fits to come and the
  // history's rows when it last changed, and the side its errors lay on, version 10 the parts of
  // the errors since the fit (the part being filled and the one before it), version 11 the values
  // since a level stepped that the next estimate after it is made with, version 12 the judgement
  // of values far out of line (whether it is made, its values and bound, the values held), version 13
  // the values held with their times (not yet given to the model), version 14 the first reading
  // held, the missing rows since the last value and the latest reads of the scale, version 15 the
  // first readings out of line counted apart from the other values out of line, with their values,
  // version 16 the size of each glitch counted, version 17 a level step the rows of calls showed,
  // held for the rows of the calls after them, and the fit's state before the latest outage (each a
  // child after the algorithm's and the interpolator's, told by its kind, only while one is held or
  // kept).
  st.version = 17;
  st.ints = {horizon_, full_history_, static_cast<std::int64_t>(window_), first_call_time_, last_call_time_, calls_,
             initial_time_, last_time_, buffer_start_, initialized_, steps_,
             static_cast<std::int64_t>(buffer_.size()), interp_ != nullptr, replayed_};
  st.ints.insert(st.ints.end(), count_.begin(), count_.end());
  st.ints.insert(st.ints.end(), origins_.begin(), origins_.end());
  for (std::size_t h : recent_head_) st.ints.push_back(static_cast<std::int64_t>(h));
  st.reals = {last_one_step_, next_one_step_};
  st.reals.insert(st.reals.end(), buffer_.begin(), buffer_.end());
  st.reals.insert(st.reals.end(), paths_.begin(), paths_.end());
  st.reals.insert(st.reals.end(), sum_sq_.begin(), sum_sq_.end());
  st.reals.insert(st.reals.end(), recent_.begin(), recent_.end());
  st.ints.push_back(refit_target_ > 0);
  if (refit_target_ > 0) {
    st.ints.insert(st.ints.end(), {static_cast<std::int64_t>(refit_target_), static_cast<std::int64_t>(refit_window_),
                                   refit_start_, static_cast<std::int64_t>(refit_rows_.size())});
    st.reals.insert(st.reals.end(), refit_rows_.begin(), refit_rows_.end());
  }
  st.ints.insert(st.ints.end(), {rows_, fit_rows_, static_cast<std::int64_t>(kept_n_), buffer_cut_time_,
                                 refit_cut_time_, held_values_, shared_rows_, missing_run_, since_n_, after_run_window_,
                                 after_run_early_, bias_n_, bias_block_, bias_sign_, block_len_, block_rows_, block_side_,
                                 part_n_, part_sign_, prev_part_n_, step_rows_});
  // Shared rows are saved once, by their owner.
  if (!shared_rows_) {
    const std::vector<double> kept = kept_rows();
    st.reals.insert(st.reals.end(), kept.begin(), kept.end());
  }
  st.reals.insert(st.reals.end(), {fit_mse_, since_sum_, bias_sum_, bias_sq_, part_sum_, part_sq_, prev_part_sum_});
  st.ints.push_back(screened_);
  screen_.save(st.ints, st.reals);
  st.children.push_back(algo_->save());
  if (interp_) st.children.push_back(interp_->save());
  if (call_step_held_) {
    ModelState held;
    held.kind = "call_step";
    held.ints = {call_part_n_, call_part_sign_, held_prev_n_};
    held.reals = {call_part_sum_, call_part_sq_, held_prev_sum_};
    st.children.push_back(std::move(held));
  } else if (call_part_n_ > 0) {
    // The errors of the last call's rows, which estimates made while values come one at a time
    // after it still read (see OnlinePredictor::estimate_again).
    ModelState part;
    part.kind = "call_part";
    part.ints = {call_part_n_, call_part_sign_};
    part.reals = {call_part_sum_, call_part_sq_};
    st.children.push_back(std::move(part));
  }
  if (slide_n_ > 0) {
    // The clipped errors of the latest rows since the fit, oldest first (see slide_stepped).
    ModelState slide;
    slide.kind = "slide";
    slide.ints = {static_cast<std::int64_t>(slide_n_)};
    const std::size_t cap = slide_cap_;
    for (int pass = 0; pass < 2; ++pass)
      for (std::size_t k = slide_n_; k-- > 0;) slide.reals.push_back((pass ? slide_e2_ : slide_e_)[(slide_head_ + cap - 1 - k) % cap]);
    st.children.push_back(std::move(slide));
  }
  if (qb_n_ > 0 || qb_run_n_ > 0) {
    // The errors since a young level step the latest rows show (see qb_judge).
    ModelState qb;
    qb.kind = "young_step";
    qb.ints = {qb_n_, qb_sign_, qb_side_, qb_run_n_, qb_jump_ ? 1 : 0};
    qb.reals = {qb_sum_, qb_sq_, qb_first_, qb_run_sum_, qb_run_sq_, qb_run_first_};
    st.children.push_back(std::move(qb));
  }
  if (outage_fit_) {
    ModelState kept;
    kept.kind = "outage_fit";
    kept.version = 1;
    kept.ints = {outage_step_, gap_run_, outage_seen_, watching_, leveled_step_};
    kept.reals = {leveled_by_, before_mse_};
    kept.children.push_back(outage_fit_->save());
    st.children.push_back(std::move(kept));
  }
  return st;
}

ModelState OnlinePredictor::save_checked() const {
  ModelState st = save();
  try {
    (void)load(st, shared_rows_ ? kept_ : nullptr);
  } catch (const std::exception& e) {
    throw std::invalid_argument(std::string("the model's state cannot be saved: its load would refuse it (") +
                                e.what() + "); nothing was written");
  }
  return st;
}

std::unique_ptr<OnlinePredictor> OnlinePredictor::load(const ModelState& st, std::shared_ptr<KeptRows> shared) {
  // Version 1 kept the whole H x H table of pending predictions and an H x window table of
  // recent errors; it is read and converted.
  StateCursor c(st, "online_predictor", 17);
  const bool v1 = c.version() == 1;
  const std::int64_t H = c.integer_in(1, kMaxErrorHorizon);
  const bool full = c.flag();
  const std::int64_t window = c.integer_in(10, kMaxErrorHorizon);
  if (window != std::max<std::int64_t>(H, 10)) c.fail("error window does not match the horizon");
  const std::int64_t first_call = c.integer_in(-1, std::numeric_limits<std::int64_t>::max());
  const std::int64_t last_call = c.integer_in(-1, std::numeric_limits<std::int64_t>::max());
  const std::int64_t calls = c.integer_in(0, std::int64_t{1} << 62);
  const std::int64_t initial_time = c.integer_in(-1, std::numeric_limits<std::int64_t>::max());
  const std::int64_t last_time = c.integer_in(-1, std::numeric_limits<std::int64_t>::max());
  const std::int64_t buffer_start = c.integer_in(-1, std::numeric_limits<std::int64_t>::max());
  const bool initialized = c.flag();
  const std::int64_t head_or_steps = v1 ? c.integer_in(0, H - 1) : c.integer_in(0, std::int64_t{1} << 62);
  const std::int64_t buffer_size = c.integer_in(0, static_cast<std::int64_t>(st.reals.size()));
  const bool has_interp = c.flag();
  const std::int64_t replayed = c.integer_in(0, std::int64_t{1} << 62);
  if ((calls == 0) != (first_call < 0) || last_call < first_call || (calls == 1 && last_call != first_call))
    c.fail("inconsistent update times");
  // Update times increase strictly: no more calls than whole ticks from the first to the last.
  if (calls > 0 && calls - 1 > last_call - first_call) c.fail("more updates than times between the first and the last");
  if (initialized && buffer_size != 0) c.fail("an initialised model keeps no training buffer");
  std::vector<std::int64_t> counts(static_cast<std::size_t>(H));
  for (auto& v : counts) v = c.integer_in(0, std::int64_t{1} << 62);
  // The layout this horizon has now.
  auto algo = load_algorithm(c.child());
  // The constructor resets the algorithm it is given: the fitted one is restored from a copy.
  std::unique_ptr<Algorithm> fitted = algo->clone();
  if (algo->error_horizon() != H || algo->use_full_error_history() != full)
    c.fail("error settings differ from the algorithm's");
  if (initialized != algo->fitted()) c.fail("initialisation differs from the algorithm's");
  std::unique_ptr<OnlineInterpolator> interp;
  if (has_interp) interp = load_interpolator(c.child());
  auto m = std::make_unique<OnlinePredictor>(std::move(algo), std::move(interp));
  const std::size_t Hs = static_cast<std::size_t>(H);
  if (v1) {
    if (H * H > static_cast<std::int64_t>(st.reals.size()) || window * H > static_cast<std::int64_t>(st.reals.size()))
      c.fail("fewer real fields than the counts announce");
  } else {
    const std::size_t needed = m->paths_.size() + Hs + m->recent_.size();
    if (needed > st.reals.size()) c.fail("fewer real fields than the counts announce");
  }
  std::vector<std::int64_t> origins;
  if (!v1) {
    origins.resize(m->origins_.size());
    for (std::size_t j = 0; j < origins.size(); ++j) {
      origins[j] = c.integer_in(-1, head_or_steps);
      if (origins[j] >= 0 && (origins[j] % static_cast<std::int64_t>(m->stride_) != 0 ||
                              static_cast<std::size_t>(origins[j] / static_cast<std::int64_t>(m->stride_)) % m->slots_ != j))
        c.fail("a pending forecast path sits in the wrong slot");
    }
  }
  const std::size_t heads_n = v1 ? Hs : m->recent_head_.size();
  std::vector<std::size_t> heads(heads_n);
  for (std::size_t k = 0; k < heads_n; ++k)
    heads[k] = static_cast<std::size_t>(c.integer_in(0, static_cast<std::int64_t>(v1 ? window : m->ring_capacity(k)) - 1));
  const double last_one_step = c.real();
  const double next_one_step = v1 ? kNaN : c.real();
  auto buffer = c.reals(static_cast<std::size_t>(buffer_size));
  auto paths = c.reals(v1 ? Hs * Hs : m->paths_.size());
  auto sums = c.reals(Hs);
  auto recent = c.reals(v1 ? static_cast<std::size_t>(window) * Hs : m->recent_.size());
  if (c.version() == 3 || (c.version() >= 4 && c.flag())) {
    // A provisional fit's pending refit: its size, the rows kept for it and the first one's time.
    if (!initialized) c.fail("a pending refit belongs to an initialised model");
    const std::int64_t target = c.integer_in(1, std::int64_t{1} << 40);
    m->refit_target_ = static_cast<std::size_t>(target);
    m->refit_window_ = static_cast<std::size_t>(c.integer_in(target, std::int64_t{1} << 40));
    m->refit_start_ = c.integer_in(-1, std::numeric_limits<std::int64_t>::max());
    const std::int64_t kept = c.integer_in(0, static_cast<std::int64_t>(m->provisional_row_cap()));
    m->refit_rows_ = c.reals(static_cast<std::size_t>(kept));
    for (std::size_t i = 0; i < m->refit_rows_.size(); ++i) {
      const double v = m->refit_rows_[i];
      if (std::isinf(v)) c.fail("an infinite kept value");
      if (m->refit_cut_.add(std::isfinite(v), i + 1, m->refit_window_)) c.fail("kept rows hold a head their outage drops");
    }
    if (!m->refit_rows_.empty() && !std::isfinite(m->refit_rows_.front())) c.fail("kept rows start with a missing one");
    if (!m->refit_cut_.pending() && m->refit_cut_.seen >= m->refit_target_)
      c.fail("a pending refit holds the values it waits for");
    // Saved before a head before an outage waited for the rows after it: such kept rows ended
    // before the run.
    if (c.version() == 3 && m->refit_cut_.pending()) c.fail("kept rows end in a run the size drops");
  }
  // The constructor reset the algorithm's state: restore it (the rows kept depend on its fit).
  m->algo_ = std::move(fitted);
  if (c.version() >= 4) {
    // The rows kept for the next estimate of the parameters and the history's rows.
    m->rows_ = c.integer_in(0, kMaxCount);
    m->fit_rows_ = c.integer_in(0, m->rows_);
    const std::int64_t kept = c.integer_in(0, std::min<std::int64_t>(m->rows_, static_cast<std::int64_t>(
                                                                         std::min<std::size_t>(m->algo_->refit_cap(), std::size_t{1} << 40))));
    if (!initialized && (m->rows_ != 0 || kept != 0)) c.fail("rows kept by a model not initialised");
    // The times of the first observed rows after marked runs (-1: none yet).
    m->buffer_cut_time_ = c.integer_in(-1, std::numeric_limits<std::int64_t>::max());
    m->refit_cut_time_ = c.integer_in(-1, std::numeric_limits<std::int64_t>::max());
    // (A refit's rows taken over from the training rows at the first fit may hold a marked run
    // whose first value's time is unknown, -1: the refit then starts at the initial time.)
    if (c.version() >= 5) {
      m->held_values_ = c.integer_in(-1, std::int64_t{1} << 40);
    } else {
      // Version 4 held an estimate until the history reached a number of rows: the values still
      // to come are those rows.
      const std::int64_t until = c.integer_in(0, std::numeric_limits<std::int64_t>::max());
      m->held_values_ = until > 0 ? std::min<std::int64_t>(std::max<std::int64_t>(until - m->rows_, 0), std::int64_t{1} << 40) : -1;
    }
    const bool shares = c.version() >= 5 && c.flag();
    if (c.version() >= 5) {
      m->missing_run_ = c.integer_in(0, kMaxCount);
      m->since_n_ = c.integer_in(0, kMaxCount);
    }
    if (c.version() >= 6) {
      m->after_run_window_ = c.integer_in(0, std::int64_t{1} << 40);
      if (m->after_run_window_ > 0 && !initialized) c.fail("the history after a long run belongs to an initialised model");
    }
    if (c.version() >= 7) {
      m->after_run_early_ = c.integer_in(0, m->after_run_window_);  // none outside such a history
      m->bias_n_ = c.integer_in(0, kMaxCount);
    }
    if (c.version() >= 8) {
      m->bias_block_ = c.integer_in(0, std::int64_t{1} << 40);
      if (m->bias_block_ > 0 && (!initialized || m->after_run_early_ > 0)) c.fail("a block of errors judged without a fit in force");
      m->bias_sign_ = c.integer_in(-m->bias_n_, m->bias_n_);
    }
    if (c.version() >= 9) {
      m->block_len_ = c.integer_in(0, std::int64_t{1} << 40);
      m->block_rows_ = c.integer_in(0, m->rows_);
      m->block_side_ = c.integer_in(-1, 1);
      if ((m->block_len_ > 0 || m->block_side_ != 0) && !initialized) c.fail("a block for fits to come without a fit in force");
    } else {
      // Saved when a block that made an estimate doubled for the next fit only: it is the block
      // of the fits to come from here.
      m->block_len_ = m->bias_block_;
      m->block_rows_ = m->rows_;
    }
    // Saved before the parts of the errors since the fit were kept: they start at the next error.
    if (c.version() >= 10) {
      // A part completes at the fresh length, or a little past it where a call's values after a
      // run were replayed after an estimate (fewer than a head): twice that length bounds both.
      const std::int64_t most = 2 * m->fresh_window();
      m->part_n_ = c.integer_in(0, most);
      m->part_sign_ = c.integer_in(-m->part_n_, m->part_n_);
      m->prev_part_n_ = c.integer_in(0, most);
      if ((m->part_n_ > 0 || m->prev_part_n_ > 0) && (!initialized || m->after_run_early_ > 0))
        c.fail("parts of errors judged without a fit in force");
    }
    // Saved before the estimates after a level step were counted from it: none is due.
    if (c.version() >= 11) {
      m->step_rows_ = c.integer_in(0, std::int64_t{1} << 40);
      if (m->step_rows_ > 0 &&
          (!initialized || m->after_run_early_ > 0 || m->fit_rows_ > (m->rows_ - m->fit_rows_) + m->step_rows_))
        c.fail("an estimate after a level step due without a fit in force");
    }

    if (c.version() >= 7 && m->bias_n_ > 0 && m->after_run_early_ == 0 && m->bias_block_ == 0)
      c.fail("errors counted for no judgement");
    if (shares) {
      if (!shared) c.fail("rows shared with an owner that is not there");
      if (static_cast<std::size_t>(kept) > shared->size()) c.fail("more rows kept than the owner shares");
      m->kept_ = std::move(shared);
      m->shared_rows_ = true;
    } else {
      const std::vector<double> rows = c.reals(static_cast<std::size_t>(kept));
      for (double v : rows)
        if (std::isinf(v)) c.fail("an infinite kept value");
      m->kept_->assign(rows, rows.size());
    }
    m->kept_n_ = static_cast<std::size_t>(kept);
    if (c.version() >= 5) {
      m->fit_mse_ = c.real();
      m->since_sum_ = c.real();
      if (!(m->fit_mse_ >= 0.0) && !std::isnan(m->fit_mse_)) c.fail("the fit's error must be >= 0");
      if (!(m->since_sum_ >= 0.0)) c.fail("error sums must be >= 0");
      if (c.version() >= 7) {
        m->bias_sum_ = c.real();
        m->bias_sq_ = c.real();
        if (std::isnan(m->bias_sum_) || !(m->bias_sq_ >= 0.0)) c.fail("error sums must be >= 0");
      }
      if (c.version() >= 10) {
        m->part_sum_ = c.real();
        m->part_sq_ = c.real();
        m->prev_part_sum_ = c.real();
        if (std::isnan(m->part_sum_) || std::isnan(m->prev_part_sum_) || !(m->part_sq_ >= 0.0))
          c.fail("error sums must be >= 0");
      }

    } else {
      // The run of missing rows the state ends in (the model's rows kept, or its training rows).
      const std::vector<double> rows = m->kept_rows();
      const std::vector<double>& tail = initialized ? rows : buffer;
      std::int64_t run = 0;
      for (auto it = tail.rbegin(); it != tail.rend() && !std::isfinite(*it); ++it) ++run;
      m->missing_run_ = run;
    }
  } else if (initialized) {
    // Saved before the parameters were estimated again: the history from here is kept, and the
    // next estimate comes once it has doubled the updates filtered so far (the values scored
    // since initialisation; a version 1 state kept no count of its updates).
    m->rows_ = m->fit_rows_ = std::max<std::int64_t>({v1 ? 0 : head_or_steps, counts[0], 1});
  }
  // Saved before an algorithm kept the size of its fit: the rows of the history at the fit (at
  // most what a fit takes), as the model saved had it in hand.
  if (c.version() < 5 && initialized && m->fit_rows_ > 0)
    m->algo_->assume_fit_rows(static_cast<std::size_t>(m->fit_rows_));
  // Saved before values far out of line were judged: the judgement starts afresh from here.
  if (c.version() >= 12) {
    m->screened_ = c.flag();
    m->screen_.load(c);
    if (m->screen_.holding()) {
      // The values held came after every value the model was given, the last of them last.
      if (!m->screened_) c.fail("values held by a model that judges none");
      if (m->screen_.first_held_time() <= last_time || m->screen_.last_held_time() != last_call)
        c.fail("the values held must be the latest given");
    }
  }
  // The fit's state before the latest outage (saved before it was kept: none is, and the missing
  // rows the state ends in count as the run it would have been taken at).
  m->gap_run_ = m->missing_run_;
  // Optional children after the algorithm's and the interpolator's, each told by its kind and each
  // at most once (a state saved while none was held or kept has none; saved before a step the rows
  // of calls showed was held for the calls after them, or before the fit before an outage was
  // kept, none is): a level step the rows of calls showed, held for the calls after them, or else
  // the errors of the last call's rows; the fit's state before the latest outage.
  for (std::size_t k = has_interp ? 2 : 1; c.version() >= 17 && k < st.children.size(); ++k) {
    const std::string& kind = st.children[k].kind;
    if (kind == "call_step" && !m->call_step_held_ && m->call_part_n_ == 0) {
      StateCursor h(c.child(), "call_step", 1);
      if (!initialized || m->after_run_early_ > 0) h.fail("a level step held without a fit in force");
      m->call_step_held_ = true;
      m->call_part_n_ = h.integer_in(kMinCallPart, 2 * m->fresh_window());
      m->call_part_sign_ = h.integer_in(-m->call_part_n_, m->call_part_n_);
      m->held_prev_n_ = h.integer_in(1, 2 * m->fresh_window());
      m->call_part_sum_ = h.real();
      m->call_part_sq_ = h.real();
      m->held_prev_sum_ = h.real();
      if (std::isnan(m->call_part_sum_) || std::isnan(m->held_prev_sum_) || !(m->call_part_sq_ >= 0.0))
        h.fail("error sums must be >= 0");
      h.end();
    } else if (kind == "call_part" && !m->call_step_held_ && m->call_part_n_ == 0) {
      StateCursor h(c.child(), "call_part", 1);
      if (!initialized) h.fail("errors of a call's rows without a fit in force");
      m->call_part_n_ = h.integer_in(1, kMaxCount);
      m->call_part_sign_ = h.integer_in(-m->call_part_n_, m->call_part_n_);
      m->call_part_sum_ = h.finite_real();
      m->call_part_sq_ = h.real();
      if (!(m->call_part_sq_ >= 0.0)) h.fail("error sums must be >= 0");
      h.end();
    } else if (kind == "slide" && m->slide_n_ == 0) {
      StateCursor h(c.child(), "slide", 1);
      if (!initialized) h.fail("errors of the latest rows without a fit in force");
      const std::size_t cap = 2 * static_cast<std::size_t>(m->fresh_window());
      const std::size_t n = static_cast<std::size_t>(h.integer_in(1, static_cast<std::int64_t>(cap)));
      // (read value by value: a count the child's reals do not hold is refused before it is
      // allocated)
      m->slide_e_.clear();
      m->slide_e2_.clear();
      for (std::size_t k = 0; k < n; ++k) m->slide_e_.push_back(h.finite_real());
      for (std::size_t k = 0; k < n; ++k) {
        m->slide_e2_.push_back(h.real());
        if (!(m->slide_e2_.back() >= 0.0)) h.fail("squared errors must be >= 0");
      }
      m->slide_cap_ = cap;
      m->slide_n_ = n;
      m->slide_head_ = n % cap;
      h.end();
    } else if (kind == "young_step" && m->qb_n_ == 0 && m->qb_run_n_ == 0) {
      StateCursor h(c.child(), "young_step", 1);
      if (!initialized) h.fail("a level step held without a fit in force");
      m->qb_n_ = h.integer_in(0, m->fresh_window());
      m->qb_sign_ = h.integer_in(-m->qb_n_, m->qb_n_);
      m->qb_side_ = h.integer_in(-1, 1);
      m->qb_run_n_ = h.integer_in(0, kQbRun);
      m->qb_jump_ = h.integer_in(0, 1) == 1;
      m->qb_sum_ = h.finite_real();
      m->qb_sq_ = h.real();
      m->qb_first_ = h.finite_real();
      m->qb_run_sum_ = h.finite_real();
      m->qb_run_sq_ = h.real();
      m->qb_run_first_ = h.finite_real();
      if (!(m->qb_sq_ >= 0.0) || !(m->qb_run_sq_ >= 0.0)) h.fail("squared errors must be >= 0");
      h.end();
    } else if (kind == "outage_fit" && !m->outage_fit_) {
      StateCursor o(c.child(), "outage_fit", 1);
      if (!initialized || m->shared_rows_) o.fail("a fit's state before an outage without a fit of the model's own");
      m->outage_step_ = o.integer_in(0, head_or_steps);
      m->gap_run_ = o.integer_in(0, kMaxCount);
      m->outage_seen_ = o.integer_in(0, kMaxCount);
      m->watching_ = o.flag();
      m->leveled_step_ = o.integer_in(m->watching_ ? m->outage_step_ : 0, m->watching_ ? head_or_steps : 0);
      m->leveled_by_ = o.finite_real();
      m->before_mse_ = o.real();
      if (m->watching_ ? !(m->before_mse_ > 0.0) || !std::isfinite(m->before_mse_) : m->leveled_by_ != 0.0 || m->before_mse_ != 0.0)
        o.fail("the offset and errors of a level taken as moved must be kept while it is watched, and only then");
      m->outage_fit_ = load_algorithm(o.child());
      if (!m->outage_fit_->fitted() || m->outage_fit_->kind() != m->algo_->kind())
        o.fail("the fit's state before an outage must be a fit of the model's algorithm");
      o.end();
    } else {
      c.fail("unexpected child state " + kind);
    }
  }
  c.end();
  // A squared error of values near the largest double overflows to +inf, which a saved model keeps.
  for (double s : sums)
    if (!(s >= 0.0)) c.fail("error sums must be >= 0");
  for (double r : recent)
    if (!std::isnan(r) && !(r >= 0.0)) c.fail("recent errors must be >= 0 or empty (nan)");
  if (has_interp) m->interp_ = load_interpolator(st.children[1]);
  m->first_call_time_ = first_call;
  m->last_call_time_ = last_call;
  m->calls_ = calls;
  m->initial_time_ = initial_time;
  m->last_time_ = last_time;
  m->buffer_start_ = buffer_start;
  m->initialized_ = initialized;
  m->replayed_ = replayed;
  // The observed values held, the missing rows after the last one (none before the first) and
  // a head before an outage.
  // (An earlier version's buffer under a larger head size than it had: the rows stay.)
  for (std::size_t i = leading_missing(buffer); i < buffer.size(); ++i)
    if (m->buffer_cut_.add(std::isfinite(buffer[i]), i + 1, m->algo_->head_size())) {
      if (c.version() >= 4) c.fail("the training rows hold a head their outage drops");
      m->buffer_cut_.dropped();
    }
  if (m->buffer_cut_.cut_seen > 0 && m->buffer_cut_time_ < 0) c.fail("a marked run's rows have no time");
  m->buffer_ = std::move(buffer);
  m->last_one_step_ = last_one_step;
  m->sum_sq_ = std::move(sums);
  m->count_ = std::move(counts);
  if (!v1) {
    m->steps_ = head_or_steps;
    m->next_one_step_ = next_one_step;
    m->paths_ = std::move(paths);
    m->origins_ = std::move(origins);
    m->recent_ = std::move(recent);
    m->recent_head_ = std::move(heads);
  } else {
    // Pending paths: row (head - 1 - j) mod H was made j updates before the last one.
    const std::size_t head = static_cast<std::size_t>(head_or_steps);
    const std::int64_t stride = static_cast<std::int64_t>(m->stride_);
    m->steps_ = stride * static_cast<std::int64_t>(m->slots_);
    if (initialized) m->next_one_step_ = paths[((head + Hs - 1) % Hs) * Hs];
    if (Hs >= 2 && initialized) {
      for (std::size_t j = 0; j < Hs; ++j) {
        const std::int64_t origin = m->steps_ - static_cast<std::int64_t>(j);
        if (origin % stride != 0) continue;
        const std::size_t slot = static_cast<std::size_t>(origin / stride) % m->slots_;
        const std::size_t row = (head + Hs - 1 - j) % Hs;
        std::copy_n(paths.begin() + static_cast<std::ptrdiff_t>(row * Hs), Hs,
                    m->paths_.begin() + static_cast<std::ptrdiff_t>(slot * Hs));
        m->origins_[slot] = origin;
      }
    }
    if (!full) {  // the newest recent errors of each horizon, oldest first
      for (std::size_t k = 0; k < Hs; ++k) {
        const std::size_t w = static_cast<std::size_t>(window);
        const std::size_t cap = m->ring_capacity(k), off = m->ring_offset(k);
        const std::size_t take = std::min(cap, w);
        for (std::size_t i = 0; i < take; ++i)
          m->recent_[off + i] = recent[k * w + (heads[k] + w - take + i) % w];
        m->recent_head_[k] = take % cap;
      }
    }
  }
  if (!full) {
    for (std::size_t k = 0; k < Hs; ++k) {
      double acc = 0.0;
      std::int64_t n = 0;
      for (std::size_t i = 0; i < m->ring_capacity(k); ++i) {
        const double e2 = m->recent_[m->ring_offset(k) + i];
        if (!std::isnan(e2)) { acc += e2; ++n; }
      }
      m->recent_sum_[k] = acc;
      m->recent_n_[k] = n;
    }
  }
  return m;
}

// ---- list texts ---------------------------------------------------------------------------

namespace {

struct Token {
  std::string_view text;
  std::size_t pos;
};

[[noreturn]] void bad(std::string_view what, std::size_t pos) {
  throw std::invalid_argument("bulkTrain: " + std::string(what) + " at position " + std::to_string(pos));
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::vector<Token> split_list(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && is_space(s[i])) ++i;
  if (i >= s.size() || s[i] != '[') bad("expected '['", i);
  ++i;
  std::vector<Token> out;
  while (i < s.size() && is_space(s[i])) ++i;
  if (i < s.size() && s[i] == ']') {
    ++i;
  } else {
    for (;;) {
      while (i < s.size() && is_space(s[i])) ++i;
      const std::size_t start = i;
      int depth = 0;
      while (i < s.size() && (depth > 0 || (s[i] != ',' && s[i] != ']'))) {
        if (s[i] == '(') ++depth;
        else if (s[i] == ')') { if (--depth < 0) bad("unbalanced ')'", i); }
        ++i;
      }
      if (i >= s.size()) bad("missing ']'", i);
      std::size_t end = i;
      while (end > start && is_space(s[end - 1])) --end;
      if (end == start) bad("empty element", start);
      out.push_back({s.substr(start, end - start), start});
      if (s[i] == ']') { ++i; break; }
      ++i;  // ','
    }
  }
  while (i < s.size() && is_space(s[i])) ++i;
  if (i != s.size()) bad("unexpected text after ']'", i);
  return out;
}

bool numpy_numeric_type(std::string_view t) {
  static constexpr std::string_view kTypes[] = {
      "float64", "float32", "float16", "longdouble", "double", "single", "half", "int64", "int32", "int16", "int8",
      "uint64",  "uint32",  "uint16",  "uint8",      "intc",   "uintc",  "intp", "uintp", "int_",  "longlong",
      "ulonglong", "short", "ushort", "byte", "ubyte", "bool", "bool_"};
  return std::find(std::begin(kTypes), std::end(kTypes), t) != std::end(kTypes);
}

// Unwraps np.<type>(x) and reads booleans; returns the inner literal or sets `boolean`.
std::string_view unwrap(const Token& tok, int& boolean) {
  std::string_view t = tok.text;
  boolean = -1;
  if (t == "True" || t == "np.True_") { boolean = 1; return t; }
  if (t == "False" || t == "np.False_") { boolean = 0; return t; }
  if (t.starts_with("np.") || t.starts_with("numpy.")) {
    const std::size_t open = t.find('(');
    if (open == std::string_view::npos || t.back() != ')') bad("unsupported token '" + std::string(t) + "'", tok.pos);
    const std::string_view type = t.substr(t.find('.') + 1, open - t.find('.') - 1);
    if (!numpy_numeric_type(type)) bad("unsupported numpy type '" + std::string(type) + "'", tok.pos);
    std::string_view inner = t.substr(open + 1, t.size() - open - 2);
    while (!inner.empty() && is_space(inner.front())) inner.remove_prefix(1);
    while (!inner.empty() && is_space(inner.back())) inner.remove_suffix(1);
    if (inner == "True") { boolean = 1; return inner; }
    if (inner == "False") { boolean = 0; return inner; }
    return inner;
  }
  return t;
}

double read_double(const Token& tok) {
  int boolean;
  std::string_view t = unwrap(tok, boolean);
  if (boolean >= 0) return boolean;
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  // Only Python's spellings of the special values: nan, inf, -inf.
  std::string_view body = t.starts_with("-") ? t.substr(1) : t;
  if (body == "nan") return std::numeric_limits<double>::quiet_NaN();
  if (body == "inf") return t.starts_with("-") ? -kInf : kInf;
  double v = 0.0;
  if (body.empty() || !(std::isdigit(static_cast<unsigned char>(body.front())) || body.front() == '.'))
    bad("bad number '" + std::string(tok.text) + "'", tok.pos);
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Overflowing literals become infinities, underflowing ones zero, as Python's float() does.
    const bool neg = t.starts_with("-");
    const std::size_t e = t.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && t.substr(e + 1).starts_with("-");
    if (r.ptr == t.data() + t.size()) return tiny ? (neg ? -0.0 : 0.0) : (neg ? -kInf : kInf);
  }
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) bad("bad number '" + std::string(tok.text) + "'", tok.pos);
  return v;
}

std::int64_t read_time(const Token& tok) {
  int boolean;
  std::string_view t = unwrap(tok, boolean);
  if (boolean >= 0) return boolean;
  std::int64_t v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ec == std::errc() && r.ptr == t.data() + t.size()) return v;
  const double d = read_double(tok);
  if (!std::isfinite(d) || d != std::floor(d) || std::abs(d) > 9.0e18)
    bad("time '" + std::string(tok.text) + "' is not a whole number", tok.pos);
  return static_cast<std::int64_t>(d);
}

}  // namespace

std::vector<double> parse_number_list(std::string_view text) {
  const auto toks = split_list(text);
  std::vector<double> out;
  out.reserve(toks.size());
  for (const auto& t : toks) out.push_back(read_double(t));
  return out;
}

std::vector<std::int64_t> parse_time_list(std::string_view text) {
  const auto toks = split_list(text);
  std::vector<std::int64_t> out;
  out.reserve(toks.size());
  for (const auto& t : toks) out.push_back(read_time(t));
  return out;
}

void bulk_train(OnlinePredictor& model, std::string_view times, std::string_view values, bool training) {
  const auto t = parse_time_list(times);
  const auto v = parse_number_list(values);
  if (t.size() != v.size())
    throw std::invalid_argument("bulkTrain: " + std::to_string(t.size()) + " times but " + std::to_string(v.size()) +
                                " values; the lists differ from position " + std::to_string(std::min(t.size(), v.size())));
  model.updateMany(t, v, training);
}

}  // namespace quilta::engine::forecast
