/*
 * Checks the path from a block of windows to a flat feature matrix, together with the pandas-style
 * aggregations that can fill its columns. Expected numbers are written out by hand or come from
 * calling a kernel directly on the same window. The matrix tests lay a tensor over a local vector,
 * describe the work as function and aggregation slots, then compare layout and values. Small
 * kernels defined here give results of known, varying or NaN-sensitive shape, which separates slot
 * handling from kernel arithmetic. The last tests cover block functions that take their edges per
 * row or their parameters per setting.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "quilta/features/batch.hpp"
#include "quilta/features/distribution.hpp"
#include "quilta/features/registry.hpp"
#include "quilta/features/series_block.hpp"

namespace qf = quilta::features;

namespace {

using V = std::vector<double>;
using qf::Aggregation;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Hands aggregate a new scratch vector on each call, so no result can depend on what an earlier
// aggregation left there.
double agg(const V& x, Aggregation kind) {
  std::vector<double> work;
  return qf::aggregate(x, kind, work);
}

TEST(FeatureBatch, SumsFollowNumpysPairwiseOrder) {
  // Sequentially every 1 is lost against 1e16; numpy's eight partial sums keep them
  // ((1e16 + 1) + (1 + 1)) + ((1 + 1) + (1 + 1)) + 1 = 1e16 + 8 after rounding.
  const V x{1e16, 1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(agg(x, Aggregation::sum), 1e16 + 8);
  EXPECT_EQ(agg(V{1, 2, 3}, Aggregation::sum), 6.0);
  EXPECT_EQ(agg(V{}, Aggregation::sum), 0.0);
  const V many(1000, 0.1);  // halves above 128 values
  double sequential = 0;
  for (double v : many) sequential += v;
  EXPECT_NEAR(agg(many, Aggregation::sum), 100.0, 1e-12);
  // The pairwise error must be strictly smaller than that of the plain loop; a fall back to
  // sequential addition would make both equal and fail here.
  EXPECT_GT(std::abs(sequential - 100.0), std::abs(agg(many, Aggregation::sum) - 100.0));
}

// Reference values from pandas Series aggregations.
TEST(FeatureBatch, AggregationsMatchPandas) {
  const V x{1, 2, 3, 4, 10};
  EXPECT_DOUBLE_EQ(agg(x, Aggregation::mean), 4.0);
  EXPECT_DOUBLE_EQ(agg(x, Aggregation::median), 3.0);
  // Sample variance with divisor n - 1: the deviations -3, -2, -1, 0, 6 have squares summing to
  // 50, and 50 / 4 = 12.5.
  EXPECT_DOUBLE_EQ(agg(x, Aggregation::var), 12.5);
  EXPECT_DOUBLE_EQ(agg(x, Aggregation::std), 3.5355339059327378);
  // Bias-adjusted: the cubed deviations sum to 180, and 5 / (4 * 3) * 180 / 12.5^1.5 = 1.697.
  EXPECT_DOUBLE_EQ(agg(x, Aggregation::skew), 1.697056274847714);
  // Adjusted excess kurtosis: the fourth powers sum to 1394, so 30 / 24 * 1394 / 12.5^2 = 11.152,
  // less the correction 3 * 16 / 6 = 8.
  EXPECT_DOUBLE_EQ(agg(x, Aggregation::kurt), 3.1519999999999992);

  const V gaps{2, kNaN, 7, 1, kNaN, 4, 9};  // NaN skipped
  // Five values remain with sum 23, and 23 / 5 = 4.6 shows that the divisor is the count after
  // skipping, not the length 7.
  EXPECT_DOUBLE_EQ(agg(gaps, Aggregation::mean), 4.6);
  EXPECT_DOUBLE_EQ(agg(gaps, Aggregation::median), 4.0);
  EXPECT_DOUBLE_EQ(agg(gaps, Aggregation::var), 11.3);
  EXPECT_DOUBLE_EQ(agg(gaps, Aggregation::std), 3.361547262794322);
  EXPECT_DOUBLE_EQ(agg(gaps, Aggregation::skew), 0.379092180940076);
  EXPECT_DOUBLE_EQ(agg(gaps, Aggregation::kurt), -1.9132273474821835);
  EXPECT_EQ(agg(gaps, Aggregation::sum), 23.0);
  EXPECT_EQ(agg(gaps, Aggregation::count), 5.0);
  EXPECT_EQ(agg(gaps, Aggregation::max), 9.0);
  EXPECT_EQ(agg(gaps, Aggregation::min), 1.0);
}

TEST(FeatureBatch, AggregationsOfShortAndConstantSeries) {
  const V none{kNaN, kNaN};
  for (auto kind : {Aggregation::mean, Aggregation::median, Aggregation::max, Aggregation::min,
                    Aggregation::std, Aggregation::var, Aggregation::skew, Aggregation::kurt}) {
    EXPECT_TRUE(std::isnan(agg(none, kind)));
  }
  // A sum or count over nothing is 0, unlike the NaN expected of the aggregations in the loop
  // above.
  EXPECT_EQ(agg(none, Aggregation::sum), 0.0);
  EXPECT_EQ(agg(none, Aggregation::count), 0.0);
  // Below 2, 3 and 4 values: std/var, skew and kurt are NaN.
  EXPECT_TRUE(std::isnan(agg(V{5}, Aggregation::var)));
  EXPECT_TRUE(std::isnan(agg(V{5, 6}, Aggregation::skew)));
  EXPECT_TRUE(std::isnan(agg(V{5, 6, 8}, Aggregation::kurt)));
  // Two values are just enough for a variance: (0.25 + 0.25) / 1 = 0.5.
  EXPECT_EQ(agg(V{5, 6}, Aggregation::var), 0.5);
  // Equal values: no spread, skew and kurt 0.
  EXPECT_EQ(agg(V{3, 3, 3, 3, 3}, Aggregation::skew), 0.0);
  EXPECT_EQ(agg(V{3, 3, 3, 3, 3}, Aggregation::kurt), 0.0);
  EXPECT_EQ(agg(V{3, 3, 3, 3, 3}, Aggregation::std), 0.0);
}

TEST(FeatureBatch, AggregationNames) {
  for (const char* name :
       {"mean", "max", "min", "median", "sum", "std", "var", "count", "skew", "kurt"}) {
    EXPECT_TRUE(qf::find_aggregation(name).has_value()) << name;
  }
  // Names are case-sensitive. The lookup reports an unknown name as an empty optional, while the
  // slot builders below throw.
  EXPECT_FALSE(qf::find_aggregation("Mean").has_value());
  EXPECT_FALSE(qf::find_aggregation("prod").has_value());
  EXPECT_THROW(qf::aggregation_slot("sem"), std::invalid_argument);
  EXPECT_THROW(qf::function_slot("no_such_feature"), std::invalid_argument);
}

// Fixed width of two values per column. The span must not be empty, since front and back have no
// element to return then.
std::vector<double> first_and_last(std::span<const double> x) { return {x.front(), x.back()}; }

// The result's length depends on the data, which is what the ragged-row test needs.
std::vector<double> positives(std::span<const double> x) {
  std::vector<double> out;
  for (double v : x) {
    if (v > 0) out.push_back(v);
  }
  return out;
}

TEST(FeatureBatch, MatrixLayoutColumnAfterColumnFunctionsBeforeAggregations) {
  // Two windows of three rows and two columns; window w, row i, column c holds
  // 100 w + 10 i + c.
  V data;
  for (int w = 0; w < 2; ++w)
    for (int i = 0; i < 3; ++i)
      for (int c = 0; c < 2; ++c) data.push_back(100 * w + 10 * i + c);
  // The sizes are windows, rows and columns. The tensor is given a raw pointer, so data must not
  // be resized while t is in use.
  const qf::WindowTensor t{data.data(), 2, 3, 2};

  qf::FunctionSlot ends{"ends", &first_and_last, nullptr, {}};
  // Given values: one value for column 0, two for column 1, per window.
  const V given{-1, -2, -3, -4, -5, -6};
  // No kernel here: the values come precomputed with widths 1 and 2 for the two columns. A window
  // takes three in turn, so window 0 gets -1 for column 0 and -2, -3 for column 1, and window 1
  // goes on from -4.
  qf::FunctionSlot outside{"outside", nullptr, given.data(), {1, 2}};
  const std::vector<qf::FunctionSlot> functions{ends, outside};
  const V given_max{7, 8, 9, 10};
  // The maxima are given as one value per window and column. They differ on purpose from the real
  // ones (7 against 20 for window 0, column 0), so a recomputed maximum would show up in the
  // comparison.
  const std::vector<qf::AggregationSlot> aggregations{qf::aggregation_slot("sum"),
                                                      {"max", std::nullopt, given_max.data()}};

  const auto m = qf::window_feature_matrix(t, functions, aggregations);
  // Eleven in total: 4 from ends, 1 + 2 from outside, and 4 from two aggregations on two columns.
  EXPECT_EQ(m.layout.cols, 2u * 2 + 1 + 2 + 2 * 2);
  // Widths run function by function, then column by column: ends on columns 0 and 1, then outside
  // on columns 0 and 1. The matrix itself is ordered the other way, column first.
  EXPECT_EQ(m.layout.widths, (std::vector<std::size_t>{2, 2, 1, 2}));
  // Column 0 fills the first five places: ends 0 and 20, given -1, sum 0 + 10 + 20 = 30, given
  // maximum 7. Column 1 follows with six, because outside is one wider there.
  const V row0{0, 20, -1, 30, 7, 1, 21, -2, -3, 33, 8};
  const V row1{100, 120, -4, 330, 9, 101, 121, -5, -6, 333, 10};
  V expected = row0;
  expected.insert(expected.end(), row1.begin(), row1.end());
  EXPECT_EQ(m.values, expected);
}

TEST(FeatureBatch, KernelsOfTheNameTableAndRaggedResults) {
  V data{1, 5, 2, 2, 3, 1, 9, 4};  // two windows of four rows, one column
  const qf::WindowTensor t{data.data(), 2, 4, 1};
  const auto* entry = qf::find_feature("last_location_of_maximum");
  ASSERT_NE(entry, nullptr);
  const std::vector<qf::FunctionSlot> named{qf::function_slot("last_location_of_maximum")};
  const auto m = qf::window_feature_matrix(t, named, {});
  // Expected values come from the table entry itself, so this checks that each window reaches the
  // kernel intact, not what the kernel computes.
  EXPECT_EQ(m.values, (V{entry->fn(V{1, 5, 2, 2})[0], entry->fn(V{3, 1, 9, 4})[0]}));

  // Window 0 has four positive values and window 1 only three, so the second row cannot match the
  // width set by the first.
  V signs{1, 2, 3, 4, 1, -2, 3, 4};
  const qf::WindowTensor s{signs.data(), 2, 4, 1};
  const std::vector<qf::FunctionSlot> ragged{{"positives", &positives, nullptr, {}}};
  try {
    qf::window_feature_matrix(s, ragged, {});
    FAIL() << "rows of different lengths were accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("'positives' gives 3 values on window 1"),
              std::string::npos)
        << e.what();
  }
}

TEST(FeatureBatch, EmptyTensorAndSlotChecks) {
  // With zero windows the data pointer may be null, yet the layout is still worked out: one mean
  // for each of the two columns.
  const qf::WindowTensor empty{nullptr, 0, 4, 2};
  const std::vector<qf::AggregationSlot> aggregations{qf::aggregation_slot("mean")};
  const auto m = qf::window_feature_matrix(empty, {}, aggregations);
  EXPECT_EQ(m.layout.cols, 2u);
  EXPECT_TRUE(m.values.empty());

  V data{1, 2, 3, 4};
  const qf::WindowTensor t{data.data(), 1, 4, 1};
  // A slot with neither a kernel nor given values has no source for its numbers and must be
  // refused.
  const std::vector<qf::FunctionSlot> neither{{"nothing", nullptr, nullptr, {}}};
  EXPECT_THROW(qf::window_feature_matrix(t, neither, {}), std::invalid_argument);
}

}  // namespace

namespace {

// Tells the two missing-value rules apart: a NaN that gets through is counted by size() and turns
// the sum into NaN, whereas a dropped one lowers the count.
std::vector<double> count_and_sum(std::span<const double> x) {
  double s = 0;
  for (double v : x) s += v;
  return {static_cast<double>(x.size()), s};
}

}  // namespace

TEST(FeatureBatch, MissingValuesFollowEachKernelsRule) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Three windows of four rows, one column: complete, two gaps, nothing present.
  const V data{1, 2, 3, 4, 1, nan, 3, nan, nan, nan, nan, nan};
  const qf::WindowTensor t{data.data(), 3, 4, 1};

  qf::FunctionSlot drop{"drop", &count_and_sum, nullptr, {}};
  // Stands in for the kernel's result when dropping leaves a window with no values; it has the
  // kernel's width of two.
  drop.has_empty_values = true;
  drop.empty_values = {-7, -8};
  qf::FunctionSlot read{"read", &count_and_sum, nullptr, {}, qf::MissingRule::read};
  const std::vector<qf::FunctionSlot> functions{drop, read};
  const auto m = qf::window_feature_matrix(t, functions, {});
  // Row w starts at 4w, with drop in its first two places and read in the next two; the indices
  // below follow from this.
  ASSERT_EQ(m.layout.cols, 4u);
  EXPECT_EQ((V{m.values.begin(), m.values.begin() + 2}), (V{4, 10}));
  EXPECT_EQ((V{m.values.begin() + 4, m.values.begin() + 6}), (V{2, 4}));  // the values present
  EXPECT_EQ((V{m.values.begin() + 8, m.values.begin() + 10}), (V{-7, -8}));  // none present
  // The reading kernel sees every entry, NaN included.
  EXPECT_EQ(m.values[6], 4);
  // Window 1 holds NaN, so the reading kernel's sum is NaN although its count is still 4.
  EXPECT_TRUE(std::isnan(m.values[7]));
  EXPECT_EQ(m.values[10], 4);

  // A window without values and no result given for it is refused, naming the place.
  qf::FunctionSlot bare{"bare", &count_and_sum, nullptr, {}};
  const std::vector<qf::FunctionSlot> only_bare{bare};
  try {
    qf::window_feature_matrix(t, only_bare, {});
    FAIL() << "expected std::invalid_argument";
  } catch (const std::invalid_argument& e) {
    // Both indices count from zero: window 2 is the third one, which is NaN throughout.
    EXPECT_NE(std::string(e.what()).find("window 2, column 0"), std::string::npos) << e.what();
  }
  // The table's rules: the features that count missing entries read them.
  EXPECT_EQ(qf::missing_rule("count_nan"), qf::MissingRule::read);
  EXPECT_EQ(qf::missing_rule("abs_energy"), qf::MissingRule::drop);
  EXPECT_FALSE(qf::takes_infinity("fft_coefficient_real"));
  EXPECT_TRUE(qf::takes_infinity("abs_energy"));
}

// Each row is counted over its own edges: the same values give other modes over other bins.
TEST(SettingFeatureBlock, HistogramModeTakesEachRowsEdges) {
  const V block{0, 0, 1, 3, 0, 0, 1, 3};
  const V edges{0, 1, 2, 3, 0, 2, 4, 6};
  // Starting from NaN makes an unwritten result fail the comparisons, since NaN equals nothing.
  V out(2, kNaN);
  qf::histogram_mode_block(block.data(), 2, 4, edges.data(), 4, out.data());
  for (std::size_t r = 0; r < 2; ++r) {
    const std::span<const double> row(block.data() + 4 * r, 4), e(edges.data() + 4 * r, 4);
    EXPECT_EQ(out[r], qf::histogram_mode(row, e));
  }
  EXPECT_EQ(out[0], 0.5);  // bins [0, 1), [1, 2), [2, 3]: two zeros in the first
  EXPECT_EQ(out[1], 1.0);  // bins [0, 2), ...: all but the 3 in the first
  // One edge encloses no bin, so at least two are needed.
  EXPECT_THROW(qf::histogram_mode_block(block.data(), 2, 4, edges.data(), 1, out.data()),
               std::invalid_argument);
}

TEST(SettingFeatureBlock, EveryRowAtEverySettingInRowMajorOrder) {
  const auto* quantile = qf::find_setting_feature("quantile");
  ASSERT_NE(quantile, nullptr);
  EXPECT_EQ(quantile->n_params, 1u);
  EXPECT_EQ(qf::find_setting_feature("no_such_feature"), nullptr);
  // Two series of five values, the quantiles 0, 0.5 and 1 of each.
  const V block{3, 1, 2, 5, 4, 10, 0, 0, 0, -10};
  const V levels{0.0, 0.5, 1.0};
  V out(6, kNaN);
  qf::setting_feature_block(*quantile, block.data(), 2, 5, levels.data(), 3, out.data());
  // Series vary slowest and settings fastest: the minimum, median and maximum of the first series,
  // then those of the second.
  EXPECT_EQ(out, (V{1, 3, 5, -10, 0, 10}));
  // The outlier tests answer NaN for a failing trim (a percent outside [0, 100]).
  const auto* trimmed = qf::find_setting_feature("mean_outlier_test");
  // One setting of two parameters, not two settings: the count passed below is 1, which gives one
  // result per series.
  const V bad{-5.0, 105.0};
  V one(2, 0.0);
  qf::setting_feature_block(*trimmed, block.data(), 2, 5, bad.data(), 1, one.data());
  EXPECT_TRUE(std::isnan(one[0]) && std::isnan(one[1]));
  // Empty series are refused, not read.
  EXPECT_THROW(qf::setting_feature_block(*quantile, block.data(), 2, 0, levels.data(), 3,
                                         out.data()),
               std::invalid_argument);
}
