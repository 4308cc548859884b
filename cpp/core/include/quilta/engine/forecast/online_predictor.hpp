// The online forecasting model: buffers training data, fits its algorithm on the first T values,
// replays them, then updates in O(state) per value; the parameters are estimated again each time
// the history has doubled since the last fit, on the latest values a fit takes (O(log n) fits
// over a stream). Keeps realised h-step errors for bounds and error estimates.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quilta/engine/forecast/algorithm.hpp"
#include "quilta/engine/forecast/entry_lock.hpp"

namespace quilta::engine::forecast {

class OnlinePredictor;

// The time unit of model updates; models are always updated with undefined units (plain ticks).
enum class TimeUnits { Undefined };

// Online gap filler: takes points as they arrive and emits resolved points in time order,
// gaps (non-finite values, or time jumps of at least 1.5 typical steps) filled.
class OnlineInterpolator {
 public:
  virtual ~OnlineInterpolator() = default;
  virtual std::unique_ptr<OnlineInterpolator> clone() const = 0;
  virtual void push(std::int64_t t, double v, std::vector<std::pair<std::int64_t, double>>& out) = 0;
  virtual void reset() = 0;
  virtual ModelState save() const = 0;
  virtual std::string describe() const = 0;
};

std::unique_ptr<OnlineInterpolator> load_interpolator(const ModelState& s);

// The rule for a head before an outage over rows as they come (see Algorithm::head_size()): a
// run of `size` missing rows after fewer observed values than `size` marks the rows after it
// (cut: their first index, 0 when none is marked); those rows stand alone once they hold `size`
// observed values before the next such run, which otherwise joins them to the rows before.
struct OutageCut {
  std::size_t seen = 0, run = 0, cut = 0, cut_seen = 0;
  bool pending() const { return cut > 0; }
  // After a row was added (`rows`: the count now); true when the rows before `cut` are to go.
  bool add(bool observed, std::size_t rows, std::size_t size) {
    if (observed) {
      ++seen;
      run = 0;
      return cut > 0 && ++cut_seen >= size;
    }
    ++run;
    if (size == 0 || run < size) return false;
    if (run == size) {
      cut = cut_seen = 0;  // the values since a marked run join the rows before it
      if (seen < size) cut = rows;
    } else if (cut > 0) {
      cut = rows;  // the run goes on: the rows after it start later
    }
    return false;
  }
  // The rows before the cut were dropped.
  void dropped() {
    seen = cut_seen;
    run = cut = cut_seen = 0;
  }
};

// The latest rows a model has filtered (NaN: missing), kept for the next estimate of its
// parameters: a ring that grows up to the capacity it is asked for and then keeps the newest
// rows. The candidates of a selection see the same rows and share one ring, which their owner
// fills once a row; each candidate reads as many of the newest rows as are its own.
class KeptRows {
 public:
  // Adds a row, the ring growing up to `cap` rows (never shrinking) until it wraps.
  void push(double x, std::size_t cap);
  // The newest n rows (n <= size()), oldest first.
  std::vector<double> latest(std::size_t n) const;
  // The k-th newest row (0: the newest; k < size()).
  double back(std::size_t k) const { return ring_[(head_ + ring_.size() - 1 - k) % ring_.size()]; }
  std::size_t size() const { return ring_.size(); }
  // The rows given, oldest first, at most `cap` of the newest.
  void assign(std::span<const double> rows, std::size_t cap);
  void clear();

 private:
  std::vector<double> ring_;
  std::size_t head_ = 0;  // the oldest row once the ring has wrapped
};

// The judgement of a value far out of line with the values just before it (a sensor's glitch, a
// misread or mistyped reading): a glitch is a value, or two in a row, far out of line after which
// the values come back to where they were, and only such values reach the model, as missing ones,
// so one reading never sets the level, the season, the parameters or the errors a model and a
// selection's ranking go by. A value out of line is held, and a second after it; the value after
// them decides. Where it comes back (lies within the bound of the values before the held ones, and
// kBackTimes times nearer them than any held value; after a step, where no held value lies within the
// values from it on, no nearer the latest held than them) the held values were a glitch. Away from a
// step, one value held that the value after lies no nearer than the values before, but not kBackTimes
// times nearer them, counts as a glitch come back: where such values keep coming (a device's high
// first value each time it comes on, then its level) it is taken, else the value after tells: where
// it comes back too, that glitch counts once and the value partway back is taken; where it moves on
// with the value partway, the values moved within the bound, and the glitch is their first value
// (an overshoot) only where it lies beyond the value after by no more than kOvershootSteps times
// their step (the larger of the two values' distances from the values before): farther out, it
// was a glitch and the values after it are taken.
// Otherwise the values moved
// (a level that stays, an overshoot or a ringing settle on the way to a new level, a plateau that
// comes or goes, a ramp, a counter's reset) and every held value is taken, in order, save one that
// lies farther from the value after it than that value lies from the values before, by more than
// the bound (a glitch just before a step); while the values after the first still move apart on
// the step's side of the values before (a settle that rings), only one further from it than
// kSettleTimes steps (the step: the nearest of them and the value after to the values before), or
// than the bound where it lies beyond the settle's values so far (farther from the value after than
// the farthest held before it, by more than the bound; after a first value that the value after
// comes back to, a glitch held is none of the settle's values). Where the value after agrees with
// the one after it (the step settled at once) and every held value lies beyond a step from it, one
// by more than kOvershootSteps steps, they are a glitch pair and judged with the bound alone; two
// held values within the bound of each other are a level and are taken both, but where each lies
// farther than kPairFarTimes times the value after's step both from the values before and from the
// value after (a glitch pair just before a step).
// Where the second held value lies out of line beyond the first (not back
// between it and the values taken, as an overshoot's settle does) and the value after does not
// agree with the first, the first may be a new level's first value and the others a glitch or two
// after it: the value after is held too and the next value decides (where it comes back, as the
// value after would have decided; else every value held is judged against it). So too where both
// held values lie beyond the bound of the latest value taken on one side and the value after on the
// other (a glitch of its own after an overshoot's values): where the next value does not come back,
// it judges the two held, and the value after them is judged afresh. Where that next value is alike
// the value after (a step that settled at once, kPairFarTimes times farther from the values before
// than either held value), the two held may be a glitch before the step or the step's first two
// values before a glitch of two alike: it is held too, and the value after it tells (alike them
// too, the step settled at once and the two held are judged as before a step; else, or where none
// comes within kHeldMost rows, as they would have been without that wait).
// Where the first held value lies beyond a step from the value after (farther from it than it lies
// from the values before, by more than the bound) and the second does not agree with it, the value
// after is held too and the next value tells: where it goes on with them (its change within the
// bound and twice theirs), the first is the settle's only where the values after it swing enough to
// have come from it (it lies beyond them by no more than the bound and kSettleTimes times their
// largest change) and lies within a step of where they go (beyond them by no more than the bound and
// the larger step of the last two values); one the settle never comes near while its values agree
// is missing. A settle's values after its first lie no farther out than it: a second held value
// farther out (than kSettleTimes times the first's distance, where the wait was on it or on the
// value after too) is no value of the settle, and where the first goes out as missing and it lies
// as far beyond the others, it goes too (a glitch of two before a step). The others are judged as
// they would have been without the wait.
// The value after them is then judged afresh against the values taken. A missing value given while
// values are held is held behind them: a run of missing values tells nothing about them, and where
// kHeldMost rows are held with no value telling, the values held, never followed, are missing (a
// glitch stays one however long the gap after it).
// The first reading of a stream (where the model was given none unjudged before), and the first
// after kLongGap missing rows or more that follows
// kDense readings with no such gap between them (the values before such a gap cannot judge it;
// readings that each come after a long gap are judged as any), is held for the two readings after
// it (at a stream's start, where they are alike and it is not, for those after them too until one
// differs, within kFirstValues readings: its change is then theirs; where they do not come within
// kHeldMost rows, it is judged as any): it is a glitch where
// it lies far from them (from the first of them and from the line through the two carried back to
// its place) on the scale of the change between them, while they agree: further than
// kFirstAloneTimes times their change at a stream's start, and as far from the first of them as it
// lies from 0 (a start-up 0, a misread far beyond them, not a value on the way to them), and where
// they lie within kFirstAloneTimes times their change of 0 (a quiet stream about 0, whose distance
// from 0 tells nothing) further than kFirstAloneTimes times the first of them from 0 as well; after a
// gap, their change within the bound, further than kFirstTimes times their change or the median
// change of the values just before the gap (their latest read over kMedianTimes), whichever is
// larger. The first two readings alike (their change kFirstAloneTimes times, after a gap kFirstTimes
// times, smaller than the change to the reading after them) where the first is no glitch before the
// second are judged as one first reading by the two readings after them, a glitch of two where they
// both lie so far (1e6 twice before values near 50); three alike are a level. The readings after
// them are then judged as any.
// A value lies out of line where it lies further than the bound both from the median of the last
// three values taken and from the line through the last two (between the last and its
// continuation: a ramp goes on); while two or more of the latest kSettleChanges changes taken lie
// beyond the bound (a step's and a settle's, not a step's alone), the bound widens by kSettleTimes
// times the largest of them for a value among the settle's (from the step's first value on, and a
// ring's swing back toward the values before, to half way), so the values of a settle that rings on
// a new level are in line and a glitch among them, or a reading back at the level before, is not.
// A settle's value beyond its values so far toward the values before (by more than the bound), on
// the way of the latest change taken and faster or beyond them by more than kSwingTimes times that
// change, is held: where the value right after it comes back, nearer the value before it than a
// kSwingTimes-th of its distance from either (beyond the bound), it went out and back alone, a
// glitch; else (and where missing rows come between, over which a ring settles, or none follows
// within kHeldMost rows) it is the ring's own swing and is taken, and the value after is judged afresh.
// The scale is read off the latest kChanges changes once
// kFirstValues values have come (by their median change alone; where those values move one way, a
// warm-up's, their median change is the move's, too few changes to hold the stream's own: the read
// off the kChanges changes after them replaces it, not below what they swing by about their move
// (by their second changes), unless most of those do not change at all; where they swing about a
// level, a device started while on, it stands as any read), then after every kEvery values taken: each read is
// kMedianTimes median changes and kHighTimes high changes (the kHighShare
// quantile: a stream that trends or swings fast changes by as much every few values), and the
// bound is the largest of the last kReads reads, a stretch long enough to hold the stream's own
// changes (a quiet night does not set the bound for the day); values that hardly change (no high
// change) are not judged. At the first reading the values before it are judged as well (see
// judge). A glitch of a kind that keeps coming (a peak at one hour of every day, a large order
// among small ones) is part of the values: where it comes as the kRecur-th time values came out
// of line and back within kWithin values taken, it is taken, as is each after it while they keep
// coming so; so are values left out of a step (lying beyond it from the value after them) that keep
// coming at the steps of its way in a row, counted so apart from the glitches that came back and by
// the way of the step (a device's start-up value beyond its step up, every day, beside a misread at
// noon of its size; a step of that way with none left out ends the run: a misread before a few of
// its switches is no kind); one more than 1 / kKindSpan times
// farther out than the step (a sentinel beside a step) counts toward none. Glitches count so by kind: alike in size (within 1 / kFirstAlike times); one no
// further out than the largest of a kind that came kRecur times is taken as well (peaks of two
// heights a day, or of a height that varies day by day, each keep coming; a sentinel far beyond
// them all is of none of their kinds), and so is one where kRecur came with the glitches of other
// sizes within 1 / kKindSpan times of it and it lies no more than 1 / kFirstAlike times further out
// than the furthest of them (a peak whose height alternates day by day between two, from its third
// day; a lighter one after the heaviest; a sentinel far beyond them counts with none). A value held
// more than 1 / kKindSpan times further out than another held beside it (a sentinel beside a value
// of the stream's own) is no part of their glitch: missing, it leaves the other judged and counted
// as with its row missing. First readings judged glitches are counted so apart from the other glitches (a start-up
// value after every nightly gap); neither counts toward the other, and only first readings that agree
// with each other count together (within the bound of the mean of those counted and, until kRecur are
// counted, within kFirstAlike times the further one's distance from the level, the readings after it):
// one unlike those counted starts a count of its own.
// One further from the level than kFirstSpan times the level's size (or the stream's typical
// change, a kMedianTimes-th of the bound, where that is larger: a sentinel for no reading, a glitch of
// ten times the level) counts toward none: it stays missing however often it comes, and ends the
// count before it.
class WildScreen {
 public:
  static constexpr std::size_t kChanges = 32, kFirstValues = 9, kEvery = 64, kGlitch = 2, kRecur = 3,
                               kHeldMost = 64, kReads = 8, kCounted = 16;
  static constexpr std::int64_t kWithin = 2000, kLongGap = 64, kDense = 3;
  static constexpr double kMedianTimes = 100.0, kHighTimes = 30.0, kHighShare = 0.8, kFirstTimes = 5.0,
                          kFirstAloneTimes = 20.0, kFirstSpan = 5.0, kFirstAlike = 0.25, kKindSpan = 0.01,
                          kPairFarTimes = 10.0, kSettleTimes = 4.0, kBackTimes = 8.0,
                          kOvershootSteps = 1.5, kTrendShare = 0.25;
  static constexpr double kSwingTimes = 2.0;
  static constexpr std::size_t kSettleChanges = 4;
  using Timed = std::pair<std::int64_t, double>;
  // The common case, a value in line with nothing held: true where v is taken as it is (it
  // reaches the model now); false where judge must be called.
  bool passes(double v) {
    if (bound_ > 0.0 && held_.empty() && dark_ < kLongGap && std::isfinite(v) && off_line(v) <= bound_) {
      dark_ = 0;
      if (dense_ < kDense) ++dense_;
      take(v);
      return true;
    }
    return false;
  }
  // The values that reach the model now, in order, into `out` (the values held before v, missing
  // ones for a glitch, v itself; nothing while v is held). At the first reading of the scale,
  // `earlier` gets the places (counted back over the values taken, 1: the one before v) and values
  // of those before v that lie so far from the median of them all (v too is missing then if it
  // does); they leave the judgement's values.
  void judge(std::int64_t t, double v, std::vector<Timed>& out, std::vector<std::pair<std::size_t, double>>& earlier);
  // The values held, taken as they are (a value given unjudged comes after them).
  void release(std::vector<Timed>& out);
  // A value given to the model unjudged (a reading or a missing row: the model's first readings
  // are not judged as a stream's first then).
  void given(double v) {
    if (std::isfinite(v)) {
      dark_ = 0;
      if (dense_ < kDense) ++dense_;
    } else if (dark_ < kLongGap) {
      ++dark_;
    }
  }
  bool holding() const { return !held_.empty(); }
  // The time of the first and of the last value held (holding() only; values the model has that
  // wait beside them aside).
  std::int64_t first_held_time() const {
    for (const auto& h : held_)
      if (h.first >= 0) return h.first;
    return -1;
  }
  std::int64_t last_held_time() const { return held_.back().first; }
  void clear();
  void save(std::vector<std::int64_t>& ints, std::vector<double>& reals) const;
  // From a state's fields (checked), after save's layout; a state of version 12 held values it
  // had already given as missing ones: none is held.
  void load(StateCursor& c);
  bool operator==(const WildScreen&) const = default;

 private:
  static constexpr std::size_t kCap = kChanges + 1;
  // How far v lies from the values taken: from the median of the last three, or from the line
  // through the last two between the last and its continuation, whichever is nearer.
  double off_line(double v) const {
    const double a = at(n_ - 3), b = at(n_ - 2), c = at(n_ - 1);
    const double med = std::max(std::min(a, b), std::min(std::max(a, b), c));
    const double on = 2.0 * c - b;
    const double lo = std::isfinite(on) ? std::min(c, on) : c, hi = std::isfinite(on) ? std::max(c, on) : c;
    const double line = v < lo ? lo - v : (v > hi ? v - hi : 0.0);
    return std::min(std::abs(v - med), line);
  }
  using Places = std::vector<std::pair<std::size_t, double>>;
  // judge for a value past the judgement of a first reading (missing values too).
  void judge_value(std::int64_t t, double v, std::vector<Timed>& out, Places& earlier);
  // The first reading held and the two after it (v the second): the first is judged, then the
  // rest as any.
  void judge_first(std::int64_t t, double v, std::vector<Timed>& out, Places& earlier);
  bool first_far(double first, double second, double v) const;
  bool first_pair(double a, double b, double c) const;
  // A first reading after a long gap on values that mostly repeat (no scale read: bound 0) keeps
  // the values before the gap until it is judged (they judge no reading, nor any scale after it).
  // Whether the readings held lie among them: the latest no farther from their range than
  // kFirstAloneTimes times their median change (of those that change), or nearer it than the size
  // of the nearest value in it, and every one nearer the latest than its size.
  bool held_among_before_gap() const;
  // Those values left, where they were kept.
  void drop_before_gap() {
    if (first_ && bound_ == 0.0) head_ = n_ = 0, since_ = 0;
  }
  // Counts a glitch come, `size` far from the values taken, among `outs` (those that came back, or
  // those left out of a step): true where it is the kRecur-th alike in size within kWithin values
  // taken, or is no larger than a kind that came so (it is taken).
  bool recurs(double size, std::vector<Timed>& outs);
  // The furthest held value's distance from the values taken, leaving out any held more than
  // 1 / kKindSpan times further out than another (see came_back): the size a glitch counts with.
  double held_size() const;
  // The nearest held value's distance from the values taken.
  double held_least() const;
  // Whether kRecur - 1 glitches counted lie within 1 / kKindSpan times of `size`, it not beyond them
  // all by more than 1 / kFirstAlike times.
  bool among_near(double size, const std::vector<Timed>& outs) const;
  // Counts a first reading v judged a glitch alike, among those that agree with it.
  bool recurs_first(double v, double level);
  // The values held came back: a glitch, missing (or taken where such values keep coming: `recurs`,
  // whether they do, their count made; a value held apart from the others, as held_size leaves
  // out, stays missing).
  void came_back(std::vector<Timed>& out, Places& earlier);
  void came_back(bool recurs, std::vector<Timed>& out, Places& earlier);
  // Whether a glitch or a value left out of a step was counted with no value taken since.
  bool counted_now() const;
  // The values held, never followed by a value in kHeldMost rows: missing (a first reading and
  // the one after it: judged as any).
  void lapse(std::vector<Timed>& out, Places& earlier);
  // kGlitch values held and v, out of line, after them: the values moved; each held value is
  // taken but one far beyond v (see the class), which is missing. `after_step`: v goes on from a
  // step's first value held after them, so v on the other side of the values before is no glitch.
  // `settled`: the value after v agrees with it (no ring: held values all beyond a step from v, one
  // by more than kOvershootSteps steps, are a glitch pair, judged with the bound alone).
  // Values held and left out of a step (lying beyond it from the value after them, `step` that
  // value's distance from the values before, `up` its way) counted as a glitch come, apart from those
  // that came back and by the step's way (one more than 1 / kKindSpan times farther out than the step counts toward none): 1 where
  // their kind keeps coming (recurs: they are taken, the far ones aside), 0 where not, -1 where none
  // counted.
  int out_of_step(const std::vector<double>& left, double step, bool up);
  // `left`: whether the values left out were counted already (-1: not; 0 / 1: they were, and are
  // missing / taken).
  void moved(double v, double off, std::vector<Timed>& out, Places& earlier, bool after_step = false,
             bool settled = false, int left = -1);
  // kGlitch values held, the second out of line after the first and not back between it and the
  // values taken (an overshoot's or a settle's), and v, out of line, that does not agree with the
  // first: the first may be a new level's first value and the others a glitch after it, or the
  // values may go on to the others; v is held too and the value after decides.
  bool waits(double v) const;
  // The same for the first two held values a and b (held ones) and v, the step's first value aside.
  bool waits(double a, double b, double v) const;
  // a, unlike b, lies beyond a step from v (farther from v than v from the values before, by more
  // than the bound): v is held too, and the values after it tell whether a is the settle's first.
  bool first_beyond(double a, double b, double v) const;
  // a and b held (out of line), then v: each lies beyond the bound of the latest value taken, a and b
  // on one side and v on the other (no value of where a and b go, nor back where they left: a glitch
  // of its own after an overshoot, which the value after v tells).
  bool across(double a, double b, double v) const;
  // The bound v is judged by: where two or more of the latest kSettleChanges changes taken lie
  // beyond the bound (a step's and a settle's), the values ring on a new level and, for v among
  // the settle's values (see settling), the bound widens by kSettleTimes times the largest of them.
  double settle_bound(double v) const;
  // How many of the latest kSettleChanges changes taken lie beyond the bound (two or more: the
  // values ring on a new level); where any, `change` is the largest, and [lo, hi] spans the values
  // from the step's first value on, widened toward the values before the step by `change` but to
  // no nearer them than half way (a ring swings back past its values so far; a reading back at the
  // level before, or at 0 beyond it, is none of the settle's).
  // `low` and `high`, where given, get the span of the settle's values themselves, unwidened.
  std::size_t settling(double& lo, double& hi, double& change, double* low = nullptr, double* high = nullptr) const;
  // v lies within the settle's bound (see settle_bound) but beyond the settle's values so far, by
  // more than the bound, toward the values before the step, and on the way of the latest change
  // taken and faster, or beyond them by more than kSwingTimes times that change: v is held, and
  // the value after it decides.
  bool swung_out(double v) const;
  // h held so (swung_out), then v right after it: v came back, nearer the value before h (beyond
  // the bound) than a kSwingTimes-th of h's distance from either (h went out and back alone: a
  // glitch; else the ring's own swing).
  bool swung_back(double h, double v) const;
  // The one value held (missing rows aside) is a settle's that swung out (see swung_out).
  bool ring_held() const;
  // Two values held, a step's first value across the values taken from them and the value after it,
  // alike it, held while v (NaN: none came) told whether the step settled at once (v alike them too:
  // the two held before it are judged as before a step) or its first two values may be a glitch of
  // two alike (judged as they would have been without the wait); then the rest held afresh.
  void settled_at_once(double v, std::vector<Timed>& out, Places& earlier);
  // The decision that waited, taken as it would have been with the value it waited on: the values
  // held before it settled against it, then it and the missing rows after it judged afresh.
  // `settled`: the value after the one waited on agrees with it (see moved).
  void undo_wait(std::vector<Timed>& out, Places& earlier, bool settled = false, int left = -1);
  // A held value that the model has (time -1) or not, taken or missing.
  void settle(const Timed& h, bool taken, std::size_t& given, std::vector<Timed>& out, Places& earlier);
  void take(double v) {
    ++seen_;
    if (n_ < kCap) {
      ring_[head_ + n_ < kCap ? head_ + n_ : head_ + n_ - kCap] = v;
      ++n_;
    } else {
      ring_[head_] = v;
      head_ = head_ + 1 == kCap ? 0 : head_ + 1;
    }
    if (++since_ >= static_cast<std::int64_t>(bound_ == 0.0 ? kFirstValues : kEvery) && n_ >= kFirstValues) {
      read_scale(n_ == kFirstValues);
    } else if (since_ == static_cast<std::int64_t>(kCap) && seen_ == static_cast<std::int64_t>(kFirstValues + kCap) &&
               reads_.size() == 1 && swing_ >= 0.0) {
      // (The values taken since a stream's first read, off values that moved one way, fill the ring:
      // the read off them replaces it, not below swing_.)
      replace_first_read();
    }
  }
  // The scale of the values in the ring: kMedianTimes median changes and kHighTimes high changes
  // (`first`: by the median change alone); 0 where it is not finite. `median`: the median change.
  double scale(bool first, double* median = nullptr) const;
  void read_scale(bool first);
  // The read off the first values' swings about the line they follow (by their second changes).
  double swing_read() const;
  void replace_first_read();
  // The i-th of the latest values taken, oldest first.
  double at(std::size_t i) const { return ring_[head_ + i < kCap ? head_ + i : head_ + i - kCap]; }
  std::vector<double> values() const;
  void assign(std::span<const double> values);
  // The latest values taken (at most kCap): a ring whose oldest is at head_.
  std::array<double, kCap> ring_{};
  std::size_t head_ = 0, n_ = 0;
  std::int64_t since_ = 0;       // values taken since the scale was read
  double bound_ = 0.0;           // the distance beyond which a value is out of line (0: none judged)
  std::vector<double> reads_;    // the latest reads of the scale, oldest first (at most kReads; bound_
                                 // their largest)
  std::int64_t dark_ = 0;        // missing rows since the last value given (at most kLongGap)
  std::int64_t dense_ = 0;       // values given in a row with no long gap before them (at most kDense)
  bool first_ = false;           // held_ starts with a first reading (judged by the two readings after it)
  // Values held, oldest first, the first out of line (NaN: missing; time -1: a value the model has,
  // judged with them, at the first reading only).
  std::vector<Timed> held_;
  std::int64_t seen_ = 0;        // values taken
  std::vector<Timed> outs_;  // when the latest glitches came (seen_) and their sizes (<= kCounted)
  std::vector<Timed> lefts_;  // the same for those left out of a step up (<= kCounted)
  std::vector<Timed> lefts_down_;  // and of a step down
  // When the latest steps up beyond the bound with none left out came (<= kCounted + 1), and down.
  std::vector<std::int64_t> plains_, plains_down_;
  std::vector<Timed> firsts_;  // when the latest first readings judged glitches came and their values (alike; <= kRecur)
  double swing_ = -1.0;  // the first values' swing read, where they moved one way (-1: the first read stands)
};

class OnlinePredictor {
 public:
  explicit OnlinePredictor(std::unique_ptr<Algorithm> algorithm,
                           std::unique_ptr<OnlineInterpolator> interpolator = nullptr);
  OnlinePredictor(const OnlinePredictor& o);
  OnlinePredictor& operator=(const OnlinePredictor&) = delete;

  // t integral >= 0 and increasing; a non-finite value is missing. `screened` false: the value
  // is not judged for being far out of line (a detector that judges values itself).
  void updateModel(std::int64_t t, double value, bool screened = true);
  // Updates with many points (same rules, checked up front: nothing applied on a bad point).
  // `training`: the points are the model's training history (an estimator's fit), fitted whole as
  // a history is, whatever their number, where no fit is made yet.
  void updateMany(const std::vector<std::int64_t>& t, const std::vector<double>& v, bool training = false);

  bool isInitialized() const { return initialized_; }
  // Before initialisation: the training values held, and how many the algorithm waits for before
  // it tries a fit (-1: it gave up; no fit was found). Both 0 once initialised.
  // Rows before the first observed value are not held: sizes count rows from it.
  std::int64_t trainingValuesHeld() const { return initialized_ ? 0 : static_cast<std::int64_t>(buffer_.size()); }
  std::int64_t trainingValuesNeeded() const;
  double forecastAt(double t) const;
  // forecastAt for many times at once (one forecast path up to the furthest horizon).
  std::vector<double> forecastMany(std::span<const double> t) const;
  std::pair<double, double> boundsAt(double t, double confidence) const;
  double errorAt(double t) const;
  void resetModel();

  double getAverageInterval() const;
  std::int64_t getErrorHorizonLength() const { return horizon_; }
  std::int64_t getInitialTimeUpdated() const { return initial_time_; }
  std::int64_t getLastTimeUpdated() const { return last_call_time_; }
  std::string toString() const;

  const Algorithm& algorithm() const { return *algo_; }
  // The one-step error standard deviation from the realised errors (NaN when fewer than two).
  double sigma1() const;
  // The realised RMSE of h-step forecasts (1 <= h <= H; NaN with fewer than two errors).
  double realised_rmse(int h) const;
  // The horizon in steps for a time (rounded); INT64_MIN when not computable.
  std::int64_t horizon_of(double t) const;

  ModelState save() const;
  // save(), refused (std::invalid_argument) where load() would refuse the state: what a caller
  // writes out is always a state that loads.
  ModelState save_checked() const;
  // `shared`: the rows of the selection that owns the model, for a state that shares them.
  static std::unique_ptr<OnlinePredictor> load(const ModelState& s, std::shared_ptr<KeptRows> shared = nullptr);

  // A call: values given together (updateMany, a batch of single updates). Within it an
  // algorithm that fits a batch as a whole (whole_batch) waits for the call's end to fit, and the
  // parameters are estimated again at most once, at its end. begin_call is false (and nothing
  // starts) inside a call already begun; end_call(false) leaves a call without its fit or estimate.
  bool begin_call(bool whole_batch);
  // Whether values `v` given together are a history, taken as one call: only where no fit is made
  // yet and they hold, from their first observed value on, kHistoryQuarters / 4 times the values the
  // first fit needs. Any other values given
  // together are learnt one at a time, as values given one per call are, so that a model fed in
  // calls forecasts as the one fed value by value, to the last digit.
  bool history_call(std::span<const double> v, bool training = false) const;
  void end_call(bool finish = true);

  // The rows kept for the next estimate are the newest of `rows`, which the caller fills with
  // every row this model is given (a selection's candidates), rather than a ring of its own.
  void share_rows(std::shared_ptr<KeptRows> rows);
  bool shares_rows() const { return shared_rows_; }
  // The rows of the history kept (the newest of the ring).
  std::size_t kept_count() const { return kept_n_; }
  const KeptRows& kept_ring() const { return *kept_; }
  // Missing rows since the last observed one.
  std::int64_t missing_run() const { return missing_run_; }
  // Whether values given are judged for being far out of line (see WildScreen): a selection's
  // candidates are given values their owner judged.
  void set_screened(bool on) { screened_ = on; }

  // Taken by the bindings around every entry (see entry_lock.hpp).
  EntryLock entry_lock;

  // Updates a caller makes one at a time as one batch (a detector judging each value before the
  // model learns it): a history is one call, as within updateMany, whose parameters are estimated
  // at finish(); other values are learnt one at a time. A batch left by an error makes no estimate.
  class Batch {
   public:
    // `v`: the values the batch will give (see history_call).
    Batch(OnlinePredictor* m, std::span<const double> v)
        : m_(m != nullptr && m->history_call(v) && m->begin_call(false) ? m : nullptr) {}
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    ~Batch() {
      if (m_) m_->end_call(/*finish=*/false);
    }
    void finish() {
      if (!m_) return;
      OnlinePredictor* m = m_;
      m_ = nullptr;
      m->end_call();
    }

   private:
    OnlinePredictor* m_;
  };

 private:
  // ---- learning (relearning.cpp): when the model fits and estimates again, and on which rows.
  void ingest(std::int64_t t, double v);
  // batch_end: the fit at the end of a batch that the algorithm fits as a whole (try_fit_batch).
  // refitting: the refit of a provisional fit, which is final whatever it was fitted on.
  void initialise_from_buffer(bool batch_end = false, bool refitting = false);
  void fit_buffer(bool batch_end, bool refitting);
  // Before initialisation: the rows held, missing ones included, from the first observed one.
  void buffer_row(std::int64_t t, double v);
  void clear_buffer();
  // After a provisional fit: the rows kept for its refit, and the refit once they hold enough
  // (batch_end: at the end of a batch, for an algorithm that fits a batch as a whole).
  void keep_for_refit(std::int64_t t, double v);
  void refit_provisional(bool batch_end);
  // The rows kept start again at the next observed value; drop_refit: nothing pending.
  void restart_refit_rows();
  void drop_refit();
  // The row cap of a pending refit: values too sparse to reach its size within it keep the fit.
  std::size_t provisional_row_cap() const;
  // After initialisation: a filtered row kept for the next estimate (the latest
  // algorithm().refit_cap() of them), and that estimate when it is due (see estimate_if_due;
  // within a call, at its end).
  void keep_row(double v);
  void estimate_if_due();
  // At a call's end: the estimate due made on `before`, the rows kept before a run of missing
  // rows inside the call, where the values after the run are too few to stand alone (false: not
  // so, nothing done).
  bool estimate_before_run(std::span<const double> before);
  // The history's rows at the fit in force (or at the last estimate tried): the errors since
  // it are counted from here.
  void mark_fit(std::int64_t rows);
  // Whether the values since the fit, a window's worth of them, are predicted clearly worse than
  // the rows it was fitted on (the level or the season moved away from it).
  bool fit_fell_behind() const;
  // Whether the history is the values after a long run of missing rows (see pass_long_run):
  // they are judged over a window of what a fit of them alone waits for (after_run_window()).
  bool after_long_run() const { return after_run_window_ > 0; }
  std::int64_t after_run_window() const { return after_run_window_; }
  // A clear bias of the values after a long run over what a fit of them alone waits for.
  bool biased_after_run() const;
  // A block of errors since the fit biased as after a run (after a long run, once the earlier
  // judgement of the values after it is over).
  bool biased_block() const;
  // The block a fit's errors are judged in: what a fit afresh waits for, or block_len_ if longer.
  std::int64_t block_for_fit() const;
  // A history that starts again (a model given only the rows from here): the blocks and their parts
  // start afresh.
  void restart_blocks();
  // Within a block longer than the fresh one: whether the part of its errors just completed
  // (part_n_ of them) is a level that stepped (see part_n_).
  bool stepped_part() const;
  // At a call's end: whether the errors of its rows (fewer than the fresh length, a few at least)
  // show a level that stepped, as a part that stepped does. Shorter calls judge the same rows as
  // they come, in parts counted from a fit that may lie elsewhere than in calls: the call's rows
  // are judged at its end, so that a step is taken up no later than value by value.
  bool call_stepped() const;
  // Whether the fit's forecast of the last n values kept, from the row before them, lies clearly off
  // them (see estimate_if_due).
  bool forecast_left_behind(std::size_t n) const;
  // Whether the last n values kept lay off the fit's forecast of them by a clear level until the
  // last, which is back nearer the forecast (see end_call).
  bool level_came_back(std::size_t n) const;
  // Whether the last n values kept hold a level: the line through what their season leaves of them
  // moves less than kStepRiseMin deviations of the fit's errors over them (see estimate_if_due).
  bool values_hold_level(std::size_t n) const;
  // Where rows hold a run of missing rows as long as what the fit needs after an outage (at most a
  // head's rows), with that many observed values after it: the index of the first row after the
  // last such run; else 0, as where the rows hold more than one such run (outages that recur),
  // unless `last_of_several`.
  std::size_t outage_end(std::span<const double> rows, bool last_of_several = false) const;
  // Whether the fit in force forecasts the values after the outage that ends at `end` (from the
  // row before them, its state replayed through the outage) kMovedOverOutage deviations of its
  // errors off on their mean, and their mean lies kMovedOverSwing deviations of the values before
  // the outage off the mean of as many values just before it: a level that moved while the rows
  // were dark, not a fit gone astray through them.
  bool moved_over_outage(std::span<const double> rows, std::size_t end, double mse) const;
  // The errors since the fit start their parts afresh.
  void restart_parts();
  bool biased(double sum, double sq, std::int64_t n) const;
  bool biased_signs(double sum, double sq, std::int64_t n, std::int64_t sign) const;
  std::int64_t fresh_window() const;
  mutable std::int64_t fresh_window_ = 0;  // (found once: not part of the state)
  // Where the values after an outage shorter than what a fit takes have just reached what the fit
  // in force needs after one, and that fit, made before them, forecasts them off by a level that
  // moved over the outage (see moved_over_outage): the index in the rows kept of the first value
  // after it; else 0. Judged once, where those values reach it: with the row that ends it, or
  // among the rows of the call that ends.
  // (`made_before`: the fit in force is known to be made on rows before the outage.)
  std::size_t moved_after_outage(bool made_before = false);
  std::int64_t call_rows_ = -1;  // (the rows kept at the call's start, within a call: no state)
  // The rows kept, oldest first.
  std::vector<double> kept_rows() const;
  void set_kept(std::span<const double> rows);
  // A run of forget_run() (`run`) missing rows has just been reached. A fitted model goes on with
  // its fit and drops the rows it kept (nothing but the run now): the values after the run are
  // estimated on alone once they reach the rows the fit was made on, or show it wrong. A model
  // given too little for a fit forgets what it held.
  void pass_long_run(std::size_t run);
  // Everything learnt goes (fit, training rows, errors, rows kept); the times stay.
  void forget();
  void reset_learning();
  // What learning made goes (fit, errors, rows kept, a pending refit); the training rows stay.
  void unfitted();
  // Whether the fitted algorithm's state is one its load takes (finite parameters and states).
  bool fit_is_sound() const;
  // A fresh copy of the algorithm fitted on the rows kept and replayed to the current state; the
  // current fit stays should no fit come of them. `alone_after_step`: the rows are the values
  // since an early estimate of a level step alone (see estimate_if_due).
  // (`moved`: the values after an outage among the rows were found to show a level that moved.)
  // A fit of `rows` with the values before the outage that ends at `end` taken at the level those
  // after it hold, where it forecasts those no worse than `beside` replayed over the rows; else none.
  // (`leveled`, where one is kept: the rows so taken; `by_step_shown`: moved by the step the rows
  // show over the outage rather than by what the fit in force carried through it.)
  std::unique_ptr<OnlinePredictor> fit_at_moved_level(std::span<const double> rows, std::size_t end,
                                                      const Algorithm& beside,
                                                      std::vector<double>* leveled = nullptr,
                                                      bool by_step_shown = false) const;
  // Whether the fit in force, made `since_fit` rows ago for a level that moved over the outage the
  // rows hold, forecasts the values since it about as well as it forecasts those before the outage
  // (see estimate_again).
  bool forecasts_since_moved(std::span<const double> rows, std::int64_t since_fit) const;
  void estimate_again(std::span<const double> rows, bool alone_after_step = false, bool moved = false);
  // A model of this one's algorithm, reset, fitted afresh on `rows` (leading missing rows left out).
  std::unique_ptr<OnlinePredictor> fitted_afresh(std::span<const double> rows, bool batch_end);
  // Whether the fit in force was made on fewer of the values after the outage the rows hold than a
  // first fit takes (one made for a level that moved over it, going on until those values double).
  bool bridges_moved_level(std::span<const double> rows) const;
  // Whether the rows hold the values after an outage (see outage_end) fewer than a first fit takes.
  bool short_after_outage(std::span<const double> rows) const;
  // Whether an estimate is due (estimate_if_due, within a call or not).
  bool estimate_due() const;
  // Takes over the fit, its replay and its errors from `fresh` (a model given rows in one call).
  // merge: the errors of the rows before fresh's are kept beside its own, weighted by their share.
  void adopt(OnlinePredictor& fresh, bool merge);
  // ---- filtering (online_predictor.cpp): the state moved a row at a time, errors, forecasts.
  // One filtered step with error bookkeeping; `scored` false: a value the gaps were filled with,
  // filtered but never scored.
  void advance(double v, bool scored = true);
  void record_predictions();
  void add_error(std::size_t k, double e2);
  void size_history();
  double own_sigma1_of_history() const;
  std::size_t ring_offset(std::size_t k) const { return k == 0 ? 0 : window_ + (k - 1) * ring_cap_; }
  std::size_t ring_capacity(std::size_t k) const { return k == 0 ? window_ : ring_cap_; }

  std::unique_ptr<Algorithm> algo_;
  std::unique_ptr<OnlineInterpolator> interp_;
  // Values far out of line reach the model as missing ones (see WildScreen).
  bool screened_ = true;
  WildScreen screen_;
  // At the screen's first reading: the values before it it judged out of line, masked in the
  // training rows where those still hold them.
  void mask_earlier(const std::vector<std::pair<std::size_t, double>>& back);
  // A value as it reaches the model (through the filler, where one is set).
  void pass_on(std::int64_t t, double v);
  std::vector<WildScreen::Timed> passing_;  // (scratch: the values the screen lets through)
  int horizon_ = 1;
  bool full_history_ = true;
  std::size_t window_ = 10;

  // times
  std::int64_t first_call_time_ = -1, last_call_time_ = -1, calls_ = 0;
  std::int64_t initial_time_ = -1, last_time_ = -1;
  // training buffer before initialisation
  std::vector<double> buffer_;
  std::int64_t buffer_start_ = -1;
  // Of the buffer: its observed values, the missing rows at its end and a head before an outage
  // (read off the buffer at load), and the time of the first observed row after a marked run.
  OutageCut buffer_cut_;
  std::int64_t buffer_cut_time_ = -1;
  bool initialized_ = false;
  // Within a call (not part of the state: no entry can observe it): whole_call_ for an
  // algorithm that fits a batch as a whole, whose fit, or a provisional fit's refit, waits for
  // the end of the call; call_pending_ the provisional fit pending when the call began.
  bool in_call_ = false, whole_call_ = false, call_pending_ = false, call_whole_asked_ = false;
  // The realised errors (full history) when the call began, up to its end: the errors realised
  // inside the call by a fit that an estimate at its end replaces never forecast outside it, and
  // the estimate's replay stands in for them (see adopt). Cleared when the errors are.
  bool call_record_ = false;
  std::vector<double> call_sum_sq_;
  std::vector<std::int64_t> call_count_;
  // The one-step errors of the call's rows judged in blocks (clipped sum, squares, count, excess
  // above the forecast): at the call's end they are judged as a part of the fresh length is (see
  // call_stepped).
  double call_part_sum_ = 0.0, call_part_sq_ = 0.0;
  std::int64_t call_part_n_ = 0, call_part_sign_ = 0;
  // The block in force is the call's rows, judged at its end (up to the estimate they make).
  bool call_block_ = false;
  // Those rows were fewer than the block in force before them: one value per call, judging that
  // block as a whole, would not yet have made an estimate (see estimate_again).
  bool call_block_early_ = false;
  // A step the call's rows showed, held while fewer than the fresh length of rows judged from
  // that call on have come (half of it for a fit that forecasts back towards its mean): an
  // estimate made at once learns from a few values at the new level (a dip that ends soon after
  // as the level; a mean of its rows that takes up only part of the step), where one value per
  // call judges a part holding more of them. It is dropped where the latest call's rows no
  // longer show it (see end_call). The rows of the calls after it are
  // judged with it, against the part completed before it (clipped sum and count).
  bool call_step_held_ = false;
  double held_prev_sum_ = 0.0;
  std::int64_t held_prev_n_ = 0;
  // The clipped one-step errors of the latest call's rows alone (see end_call).
  double call_last_sum_ = 0.0;
  std::int64_t call_last_n_ = 0;
  // Missing rows since the last observed one; from the algorithm's forget_run() on, the model has
  // dropped the rows it kept and only moves its state through them (see pass_long_run).
  std::int64_t missing_run_ = 0;
  // The history is the values after a long run of missing rows, before the estimate on them
  // alone (see pass_long_run): the window they are judged over (0: no such history), and the
  // rows from which a clear bias of their one-step errors shows the fit wrong before that
  // window is full (what a fit of them alone waits for; 0: no such judgement, as in a state of
  // version 6).
  std::int64_t after_run_window_ = 0, after_run_early_ = 0;
  // Outside that earlier judgement: the errors since the fit are judged for a bias in blocks of
  // this many (block_for_fit(); 0: not yet set for this fit), so a
  // level that moved shows the fit wrong long before the window rule's window is full. A block
  // that made an estimate doubles for the fits after it (block_len_).
  std::int64_t bias_block_ = 0;
  // The block the fits to come are judged in (at least what a fit afresh waits for; 0: that): a
  // block that makes an estimate with its errors on the side the last one's were on (block_side_,
  // +1 above the forecasts, -1 below, 0 none yet) doubles it, one on the other side starts it
  // afresh as the first did, and it halves back each time the history has doubled since it last
  // changed, at block_rows_ rows. Values that keep showing a fit wrong on one side (a trend the
  // model does not follow) make estimates ever further apart, O(log n) of them over n values;
  // levels that move up and down are each taken up as by a fresh block, and so is a level that
  // steps the same way as the last move (see part_n_).
  std::int64_t block_len_ = 0, block_rows_ = 0, block_side_ = 0;
  // The errors since the fit taken in consecutive parts of what a fit afresh waits for (counted
  // from the fit, outside the earlier judgement after a long run): the part being filled (its
  // clipped sum, squares, count and excess of errors above the forecast) and the clipped sum and
  // count of the part completed before it (0: none yet; the last one of the fit before, right
  // after an estimate). Within a block longer than the fresh one, a part
  // biased as a block is and lying clearly further to its side than the part before it is a
  // level that stepped, not a trend that crept: it is judged at once, as after any fit.
  double part_sum_ = 0.0, part_sq_ = 0.0, prev_part_sum_ = 0.0;
  std::int64_t part_n_ = 0, part_sign_ = 0, prev_part_n_ = 0;
  // The clipped errors of the latest rows since the fit (and before it, up to two fresh lengths),
  // for the part that slides.
  // (A ring of slide_cap_ errors, two fresh lengths, grown as errors come: at most slide_cap_.)
  std::vector<double> slide_e_, slide_e2_;
  std::size_t slide_head_ = 0, slide_n_ = 0, slide_cap_ = 0;
  void slide_push(double e, double e2);
  bool slide_stepped();
  bool rest_awaited() const;
  bool window_estimate_ = false;  // (set only while estimate_if_due's window-rule estimate runs)
  // A young level step the latest rows show, for a fit that forecasts back towards
  // its mean: the errors from the step's first row on (none while qb_n_ is 0), whose estimate waits
  // for half the fresh length of them; the rows since the step the estimate it makes follows.
  std::int64_t qb_n_ = 0, qb_sign_ = 0, qb_side_ = 0, qb_rows_ = 0;
  double qb_sum_ = 0.0, qb_sq_ = 0.0, qb_first_ = 0.0;
  // ... and the run of the latest errors beyond kAfterRunClip deviations on one side (a step
  // smaller than kStepJump deviations starts there once kQbRun of them have come).
  std::int64_t qb_run_n_ = 0;
  double qb_run_sum_ = 0.0, qb_run_sq_ = 0.0, qb_run_first_ = 0.0;
  static constexpr std::int64_t kQbRun = 4;
  bool qb_released_ = false, qb_jump_ = false, qb_released_jump_ = false;
  void qb_push(double clipped, double e, double e2);
  void qb_start_from_slide();
  void qb_judge();
  // An estimate made soon after a level stepped learnt from rows that mostly came before it: the
  // estimate on rows all after the step comes once a fit's rows have come since it, and, where
  // the fit forecasts back towards a mean of its rows (it may have taken up only part of the
  // step), the values since that estimate are judged first, and estimated on alone where the fit
  // forecast them off, as for a model started there. The values since the estimate that judgement
  // waits for, and that estimate is made with (0: none due).
  std::int64_t step_rows_ = 0;
  // Within a call: the rows kept before a run of missing rows as long as a head before an
  // outage, while an estimate waits for the call's end (not part of the state: see
  // pass_long_run).
  std::vector<double> before_run_;
  std::int64_t before_run_rows_ = 0, before_run_len_ = 0;  // the history's rows where that run began, its length
  std::int64_t replayed_ = 0;  // one-step errors of the replayed training data
  // A provisional fit (made on fewer observed values than the algorithm's training size, missing
  // rows among its rows) refits once the rows kept since its start hold refit_target_ observed
  // values (0: none pending). A run of refit_window_ missing rows (the training size) drops the
  // rows kept before it, and the rows kept start again at the next observed value, whose time
  // is refit_start_ (-1: unknown, the initial time then stays).
  std::size_t refit_target_ = 0, refit_window_ = 0;
  std::int64_t refit_start_ = -1;
  std::vector<double> refit_rows_;
  OutageCut refit_cut_;  // of refit_rows_, read off them at load (its window: refit_window_)
  std::int64_t refit_cut_time_ = -1;
  // Estimating again: the latest rows filtered (NaN: missing), the newest kept_n_ rows of a ring
  // of at most the algorithm's refit_cap() rows (shared_rows_: its owner's ring), the rows of the
  // history (from the first observed row of the fit's data) and that count at the fit in force.
  std::shared_ptr<KeptRows> kept_ = std::make_shared<KeptRows>();
  bool shared_rows_ = false;
  std::size_t kept_n_ = 0;
  std::int64_t rows_ = 0, fit_rows_ = 0;
  // The mean squared one-step error of the fit in force on the rows it replayed (NaN: unknown),
  // and the one-step errors since the history's rows were fit_rows_.
  double fit_mse_ = std::numeric_limits<double>::quiet_NaN();
  double since_sum_ = 0.0;
  std::int64_t since_n_ = 0;
  // After a long run, the one-step errors of the values after it from the first half of the
  // rows a fit of them alone waits for on (where the state has taken the values up): their sum,
  // each clipped to kAfterRunClip deviations of the fit's own errors, their squares and count.
  double bias_sum_ = 0.0, bias_sq_ = 0.0;
  std::int64_t bias_n_ = 0;
  std::int64_t bias_sign_ = 0;  // of those errors: how many more above the forecast than below
  // An estimate the rows kept could not make yet (a head before an outage waiting for the values
  // after it): tried again once this many more values have been observed (-1: none waits; a
  // run of missing rows brings it no nearer).
  std::int64_t held_values_ = -1;
  // The fit in force as it stood at the row before the latest run of missing rows (taken as the
  // run begins, for an algorithm that chooses the values after an outage; kept past the run's end
  // where the run was an outage, until kOutageFitValues outage sizes of values have come after it):
  // the steps it had made then (see steps_), the missing rows advanced in a row, the values since.
  // Where a fit made behind a long history for a level that moved over that outage took the rows
  // kept before it at that level (`watching_`), it is the fit in force before it, kept with the
  // offset those rows were moved by, the steps at the move and that fit's mean squared error:
  // until kBackWatch fresh windows of rows have come, the newest kBackValues values, their mean
  // within a deviation of that fit's errors of its level and seasons at the outage held flat (and
  // their mean square within kBackSpread times that fit's),
  // came back to the level before it (a dip and back, not a move): that fit, its state carried
  // over the values after the outage that lay off that level as missing rows, and the rows kept
  // as they were, are back in force (see estimate_if_due).
  std::unique_ptr<Algorithm> outage_fit_;
  std::int64_t outage_step_ = 0, gap_run_ = 0, outage_seen_ = 0;
  bool watching_ = false;
  std::int64_t leveled_step_ = 0;
  double leveled_by_ = 0.0, before_mse_ = 0.0;
  static constexpr std::int64_t kOutageFitValues = 4;
  static constexpr std::int64_t kBackValues = 10;
  static constexpr std::int64_t kBackWatch = 2;
  static constexpr double kBackOff = 4.0;
  static constexpr double kBackSpread = 3.0;
  std::size_t outage_size() const;
  // No values are watched: the offset, the step and the errors kept for a watch are cleared.
  void end_watch() {
    watching_ = false;
    leveled_step_ = 0;
    leveled_by_ = before_mse_ = 0.0;
  }
  void note_row_for_outage(double v);
  bool came_back(std::vector<double>* rows_back, std::size_t* from) const;
  bool restore_before_level();
  // The fit in force's state before the outage that ends at row `end` of these rows (the latest),
  // where it was taken at the row before it (moved out; `back`: the rows since that row), and the
  // watch of the values after it.
  std::unique_ptr<Algorithm> outage_fit_for(std::span<const double> rows, std::size_t end, std::int64_t* back);
  void watch_after_move(std::unique_ptr<Algorithm> before, std::int64_t back, double by, double mse);
  // Rows still to come before the values after an outage that followed values reaching the size
  // could reach it (0: no such outage, or they have).
  std::size_t values_short_after_outage(std::span<const double> rows, bool pushed_out = false) const;
  // The last outage among rows as values_short_after_outage reads it, with `at` missing rows
  // marking one: the values still to come after it (wait, 0 for none) and the row of `rows` it
  // began at (`pushed_out`: see outage_after's definition).
  // `came`: such an outage, its values after it all come (wait 0); `before`: the observed values
  // before it (since the run before it, or the first row kept).
  struct OutageAfter {
    std::size_t wait = 0, start = 0;
    bool came = false;
    std::size_t before = 0;
  };
  OutageAfter outage_after(std::span<const double> rows, std::size_t at, bool pushed_out = false) const;

  // Realised errors. One-step predictions are scored at every update. For h >= 2 the forecast
  // path of every `stride_`-th update (stride 1 up to kPendingOrigins horizons) waits in a ring
  // of `slots_` paths until its targets arrive: memory and work per update stay O(H).
  std::size_t stride_ = 1, slots_ = 2;
  std::int64_t steps_ = 0;                 // filtered updates since initialisation
  std::vector<double> paths_;              // slots_ x H forecast paths
  std::vector<std::int64_t> origins_;      // the step each path was made at (-1: none)
  double next_one_step_ = std::numeric_limits<double>::quiet_NaN();  // for the coming value
  double last_one_step_ = std::numeric_limits<double>::quiet_NaN();  // made for the last value
  std::vector<double> sum_sq_;             // per horizon, full history
  std::vector<std::int64_t> count_;        // per horizon
  // Recent errors (windowed mode only): per horizon a ring of squared errors (NaN: none) with its
  // running sum; horizon 1 keeps window_ of them, the others ring_cap_ sampled ones.
  std::size_t ring_cap_ = 0;
  std::vector<double> recent_;
  std::vector<std::size_t> recent_head_;
  std::vector<double> recent_sum_;
  std::vector<std::int64_t> recent_n_;

 public:
  // Forecast paths kept waiting for their targets: beyond this many horizons the paths of every
  // ceil(H / kPendingOrigins)-th update are scored.
  static constexpr std::size_t kPendingOrigins = 32;
  // Whether a provisional fit's refit is pending (see refit_target_).
  bool refit_pending() const { return refit_target_ > 0; }
  // A window of rows since the fit predicted this much worse than the fit's own rows (mean
  // squared one-step errors) is estimated again before the history has doubled.
  static constexpr double kFellBehindRatio = 1.25;
  // ... and the values after a long run of missing rows, over their short window, this much;
  // that window is what a fit of them alone waits for, and at least this many rows.
  static constexpr double kFellBehindAfterRunRatio = 2.0;
  // ... each of their squared errors counted as at most this many of the fit's deviations,
  // squared (a spike as a value two deviations off; a level that moved two deviations or more
  // shows in every one of them).
  static constexpr double kAfterRunWindowClip = 2.0;
  static constexpr std::int64_t kMinAfterRunWindow = 48;
  // ... and, from what a fit of them alone waits for, as soon as they are kAfterRunBiasRatio
  // worse and the errors of at least kMinBiasValues of them, each clipped to kAfterRunClip of
  // the fit's error deviations, sum beyond kAfterRunBias standard errors of such a sum (a bias:
  // a level that moved away; a spike adds no more than one clipped error to it), until the rows
  // reach twice the window.
  static constexpr double kAfterRunClip = 3.0;
  static constexpr double kAfterRunBias = 3.5;
  static constexpr double kAfterRunBiasRatio = 1.5;
  static constexpr std::int64_t kMinBiasValues = 10;
  // A block of errors since a fit (and after a long run, from twice the window on) is judged so
  // too, and shows a level
  // that moved only with as many more of its errors of one sign than of the other beyond
  // kBiasSigns x sqrt(n): such a level puts nearly all of them on one side, spikes among them,
  // however large, only as many as they are.
  static constexpr double kBiasSigns = 3.0;
  // Within a longer block a part of the fresh length shows a level that stepped where its mean lies
  // further to its side than the part before it by kStepRise standard errors of that difference
  // and by kStepRiseMin of the fit's error deviations at least (see stepped_part).
  static constexpr double kStepRise = 5.0;
  static constexpr double kStepRiseMin = 0.75;
  // The fewest errors of a call's rows judged at its end (see call_stepped).
  static constexpr std::int64_t kMinCallPart = 16;
  // After an estimate a step made early, the values since it are judged (see step_rows_) once this
  // many parts of the fresh length of them have come: enough for a fit of them alone.
  static constexpr std::int64_t kStepFollowParts = 4;
  // A fit in force made on at least this many times the values an estimate after an outage waits
  // for, which forecasts those values unbiased, goes on (see estimate_again).
  static constexpr std::size_t kHeldFitValuesRatio = 16;
  // An estimate such a block makes is taken only where the new fit's mean squared one-step error
  // on its rows is at most this many times the fit in force's own.
  static constexpr double kBlockFitWorse = 16.0;
  // The estimate on the values after such an outage alone is taken instead of the one on all the
  // rows kept only where its one-step errors on those values are at most this share of the
  // other's (see estimate_again).
  static constexpr double kAloneClearlyBetter = 0.5;
  // The values after an outage show the fit in force wrong where its forecast of them lies this
  // many deviations of its errors off their mean (see moved_over_outage).
  static constexpr double kMovedOverOutage = 2.0;
  // ... and their mean this many deviations of the values before the outage (about their mean)
  // off the mean of as many values just before it.
  static constexpr double kMovedOverSwing = 2.0;
  // ... a window of the rows a fit takes, or of the history at the fit over this.
  static constexpr std::int64_t kFellBehindShare = 8;
  // Counts a state holds (updates, steps, errors) stop here, as its load reads them.
  static constexpr std::int64_t kMaxCount = std::int64_t{1} << 62;
};

// Strict, locale-free reading of a list text such as "[1, 2.5, nan, np.float64(3.0), True]".
// std::invalid_argument naming the position of the first bad token.
std::vector<double> parse_number_list(std::string_view text);
// Times: whole numbers only (ints, floats with a zero fraction, np.int64(...), True/False).
std::vector<std::int64_t> parse_time_list(std::string_view text);

// Trains a model from two list texts; unequal lengths or bad tokens fail before any update.
void bulk_train(OnlinePredictor& model, std::string_view times, std::string_view values, bool training = false);

}  // namespace quilta::engine::forecast
