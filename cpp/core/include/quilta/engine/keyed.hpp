// Operations on bounded series and keyed bounded multi-series: value maps and filters,
// gap filling with interpolators, resampling, lag and shift, per-series rewrites and joins.
// Every operation builds new collections; inputs are never changed, and a failing callback
// leaves no partial result.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "quilta/engine/series.hpp"
#include "quilta/impute/gaps.hpp"

namespace quilta::engine {

struct Obs {
  std::int64_t tick;
  Value value;
};

// Supplies a value at `tick` from at most two neighbours on each side, in time order.
class Interpolator {
 public:
  virtual ~Interpolator() = default;
  virtual Value interpolate(std::span<const Obs> history, std::span<const Obs> future, std::int64_t tick) const = 0;
  // The column kernel that gives the same values on doubles, when there is one.
  virtual bool gap_method(impute::Method& method, double& param) const {
    (void)method, (void)param;
    return false;
  }
};
using InterpolatorPtr = std::shared_ptr<const Interpolator>;

InterpolatorPtr nullify_interpolator();                 // Null
InterpolatorPtr linear_interpolator();                  // on ticks; flat beyond the ends
InterpolatorPtr nearest_interpolator();                 // closest tick; a tie takes the previous
InterpolatorPtr prev_interpolator(Value default_value); // last before, else the default
InterpolatorPtr next_interpolator(Value default_value); // first after, else the default
InterpolatorPtr fill_interpolator(Value value);         // a constant
// Lagrange polynomial through the (up to) two neighbours on each side; `fill_value` when
// a side has none.
InterpolatorPtr cubic_interpolator(double fill_value);

// Number of a value for arithmetic: Int, Double and Bool; false for anything else.
bool numeric(const Value& v, double& out);
// `v` counts as null: equal to `null` (Null matches Null, NaN matches NaN).
bool matches_null(const Value& v, const Value& null);

using ValueFn = std::function<Value(const Value&)>;
using PredFn = std::function<bool(const Value&)>;
using PairFn = std::function<Value(const Value&, const Value&)>;

CollectionPtr collection_of(std::vector<std::int64_t> ticks, std::vector<Value> values,
                            const std::optional<TRS>& trs);
CollectionPtr map_values(const CollectionPtr& c, const ValueFn& f);
CollectionPtr filter_values(const CollectionPtr& c, const PredFn& keep);
CollectionPtr positional_apply(const CollectionPtr& c, const PairFn& f);  // f(value, position)
CollectionPtr fan_out(const CollectionPtr& c, const ValueFn& f);           // f returns a List
CollectionPtr fillna(const CollectionPtr& c, const Interpolator& interp, const Value& null);
// fillna of each column of a row-major n x m block of doubles (the null value a number or NaN).
void fillna_columns(std::span<const std::int64_t> ticks, std::span<double> values, std::size_t columns,
                    const Interpolator& interp, double null);
// Epoch-aligned grid j·period in [first, last]; observations on the grid are kept (the last
// of several at one tick), the other grid ticks are interpolated.
CollectionPtr resample(const CollectionPtr& c, std::int64_t period, const Interpolator& interp);
CollectionPtr lag(const CollectionPtr& c, std::int64_t amount);                       // ticks + amount
CollectionPtr shift(const CollectionPtr& c, std::int64_t amount, const Value& fill);  // values move

using BoundMultiPtr = std::shared_ptr<const BoundMultiTimeSeries>;
using SeriesFn = std::function<CollectionPtr(const Value& key, const CollectionPtr& series)>;
// One new series per key, in key order.
BoundMultiPtr map_series(const BoundMultiTimeSeries& m, const SeriesFn& f);
BoundMultiPtr filter_series(const BoundMultiTimeSeries& m,
                            const std::function<bool(const Value& key, const CollectionPtr&)>& keep);
// New keys; a key produced twice is refused with std::invalid_argument.
BoundMultiPtr rewrite_key(const BoundMultiTimeSeries& m, const ValueFn& f);
// Annotations travel with their series through map_series, filter_series and rewrite_key.
using SeriesValueFn = std::function<Value(const Value& key, const CollectionPtr& series)>;
// Stores f(series) under `name` in each series' annotations (replacing an earlier value).
BoundMultiPtr add_annotation(const BoundMultiTimeSeries& m, const Value& name, const SeriesValueFn& f);
// f(value, annotations of its series as a Map).
BoundMultiPtr map_with_annotation(const BoundMultiTimeSeries& m, const PairFn& f);

// Segmentation: each result is a series of segments (slices sharing the storage of the
// input), ticked at the start of their window.
CollectionPtr segment_count(const CollectionPtr& c, std::int64_t window, std::int64_t step, bool enforce_size);
CollectionPtr segment_by_time(const CollectionPtr& c, std::int64_t window, std::int64_t step);
// Windows [a - left, a + right] around every anchor a; with `max_overlap` set, an anchor whose
// window overlaps the last kept one by more than that share of its length is skipped.
CollectionPtr segment_by_anchor(const CollectionPtr& c, const PredFn& anchor, std::int64_t left, std::int64_t right,
                                std::optional<double> max_overlap);
// The windows of segment_by_anchor without their segments: the index range [begin, end) of the
// observations in [start, stop] = [a - left, a + right] around every anchor a (every
// observation when `anchor` is null). The deltas are taken as given (not negative).
struct AnchorWindow {
  std::size_t begin, end;
  std::int64_t start, stop;
};
std::vector<AnchorWindow> anchor_windows(const CollectionPtr& c, const PredFn* anchor, std::int64_t left,
                                         std::int64_t right, std::optional<double> max_overlap);
// A new segment starts where changed(previous value, value) holds (default: the value differs).
CollectionPtr segment_by_change_point(const CollectionPtr& c, const PairFn* changed);
// Piecewise-linear cut: a segment grows one observation at a time while the least-squares line
// of its values over their ticks stays within `max_error` of every value (with `use_relative`,
// within `max_error` times the segment's value range, max - min); the observation that breaks
// the fit starts the next segment. The first max(skip, 2) observations of a segment join it
// untested (a line fits two points exactly). Values must be finite numbers (TypeError for
// other kinds, std::invalid_argument for NaN or infinity); `max_error` must be finite and not
// negative and `skip` not negative. Costs O(n * segment length).
CollectionPtr segment_by_regression(const CollectionPtr& c, double max_error, std::int64_t skip, bool use_relative);
// Runs of equal f(value).
CollectionPtr segment_by(const CollectionPtr& c, const ValueFn& f);
// Start and end markers: a start opens a segment (with start_on_first the first start of a run
// is kept, else the last), an end closes it (with end_on_first the first end, else the last end
// before the next start); a segment never closed is dropped.
CollectionPtr segment_by_markers(const CollectionPtr& c, const PredFn& start, const PredFn& end, bool start_inclusive,
                                 bool end_inclusive, bool start_on_first, bool end_on_first);
// One marker: the spans between consecutive markers, plus the two edges of the series unless
// requires_start_and_end.
CollectionPtr segment_by_marker(const CollectionPtr& c, const PredFn& marker, bool start_inclusive, bool end_inclusive,
                                bool requires_start_and_end);

// A segmenter: cuts one series into a series of segments (one of the segmentations above,
// with its settings bound).
class Segmenter {
 public:
  using Cut = std::function<CollectionPtr(const CollectionPtr&)>;
  Segmenter(std::string text, Cut cut) : text_(std::move(text)), cut_(std::move(cut)) {}
  CollectionPtr segment(const CollectionPtr& c) const { return cut_(c); }
  const std::string& to_string() const { return text_; }

 private:
  std::string text_;
  Cut cut_;
};
using SegmenterPtr = std::shared_ptr<const Segmenter>;

// Operations on series of segments; values that are not segments are refused with TypeError
// naming `who`.
const SegmentValue& segment_of(const Value& v, const char* who);
// Stores f(segment) under `name` in each segment's annotations (replacing an earlier value).
using SegmentValueFn = std::function<Value(const SegmentValue&)>;
CollectionPtr annotate_segments(const CollectionPtr& c, const Value& name, const SegmentValueFn& f);
// A new series and the statistics its transform recorded.
struct Recorded {
  CollectionPtr series;
  ValueMap statistics;
};
using RecordingFn = std::function<Recorded(const CollectionPtr&)>;
// Every segment through f; bounds and annotations are kept and the recorded statistics added.
// With `mapper`, only the statistics it names are added, each under the name it maps to (a
// statistic the transform did not record is a KeyError); without, all under their own names.
CollectionPtr transform_segments(const CollectionPtr& c, const RecordingFn& f, const ValueMap* mapper);
// One series per segment: keyed (key, tick of the segment), or (key, key_of(segment)) with a
// key function; a key produced twice is refused with std::invalid_argument. Each series
// carries its segment's annotations.
BoundMultiPtr flatten_segments(const BoundMultiTimeSeries& m, const ValueFn* key_of);
// The same for one series of segments: keys are the ticks, or key_of(segment).
BoundMultiPtr flatten_segments(const CollectionPtr& c, const ValueFn* key_of);
// map_series whose function also reports statistics, merged into each series' annotations.
BoundMultiPtr map_series_recorded(const BoundMultiTimeSeries& m,
                                  const std::function<Recorded(const Value& key, const CollectionPtr&)>& f);

// One series over the union of the keys' ticks: at each tick f receives the list of the keys'
// values in key order, Null for a key without an observation there. Equal ticks within one
// series pair in order with those of the others (the surplus meets Null).
CollectionPtr aggregate_series(const BoundMultiTimeSeries& m, const ValueFn& f);

enum class JoinKind { Inner, Full, Left, Right, LeftOuter, RightOuter };
// Temporal join of two series. Inner: common ticks; full: all ticks; left/right: that side's
// ticks; left/right outer: that side's ticks absent from the other. Equal ticks pair in
// order, surplus observations meet a missing partner, which the side's interpolator fills.
CollectionPtr join(const CollectionPtr& left, const CollectionPtr& right, JoinKind kind, const PairFn& combine,
                   const Interpolator& left_interp, const Interpolator& right_interp);

}  // namespace quilta::engine
