"""The scoring-method table, interval painting and threshold helpers shared by the window
anomaly pipelines."""

import numpy as np
import pandas as pd
import pytest

from quilta_ts_libs.deps.vorn.time_series.pipeline import _window_scoring as scoring
from quilta_ts_libs.deps.vorn.time_series.utils import anomaly


@pytest.mark.parametrize(
    "method, kind",
    [
        ("iid", scoring.IID),
        ("Chi-Square", scoring.WINDOW),
        ("Q-Score", scoring.WINDOW),
        ("Sliding-Window", scoring.WINDOW),
        ("Adaptive-Sliding-Window", scoring.WINDOW),
        ("Contextual-Anomaly", scoring.CONTEXTUAL),
        ("std_label", scoring.RULE),
        ("kmean_global_label", scoring.RULE),
        ("otsu", scoring.UNKNOWN),  # a bare rule name labels nothing by a rule
        ("chi-square", scoring.UNKNOWN),
        (None, scoring.UNKNOWN),
    ],
)
def test_each_name_has_one_kind(method, kind):
    assert scoring.scoring_kind(method) == kind


@pytest.mark.parametrize("method", sorted(scoring.WINDOW_SCORES))
def test_window_methods_are_the_anomaly_utilities(method):
    rng = np.random.default_rng(0)
    x = rng.gamma(2.0, size=(60, 1))
    reference = {
        "Chi-Square": anomaly.chi_square_score,
        "Q-Score": anomaly.q_score,
        "Sliding-Window": anomaly.window_score,
        "Adaptive-Sliding-Window": anomaly.adaptive_window_score,
    }[method](x, 7, 3)
    got = scoring.window_scores(method, x, 7, 3)
    for g, r in zip(got, reference):
        np.testing.assert_array_equal(g, r)
    with pytest.raises(Exception, match="Wrong option for scoring method"):
        scoring.window_scores("iid", x, 7, 3)


def _pandas_painting(intervals, n, offset):
    """Stretch scores written with pandas' inclusive label slices, one stretch at a time."""
    table = pd.DataFrame(0.0, index=range(n), columns=["Score"])
    for start, end, value in pd.DataFrame(intervals).itertuples(index=False, name=None):
        lo, hi = max(int(start) + offset, 0), int(end) + offset
        if hi >= lo:
            table.loc[lo:hi, "Score"] = value
    return table["Score"].to_numpy()


@pytest.mark.parametrize(
    "intervals, n, offset",
    [
        (pd.DataFrame({"start": [1, 5], "end": [2, 5], "score": [0.5, 2.0]}), 8, 0),
        ([(0, 2, 0.5), (2, 3, 0.9)], 5, 0),  # overlapping: the later one wins
        ([(0, 9, 1.5)], 4, 0),  # past the last row
        ([(0, 1, 1.0), (3, 4, 2.0)], 6, 2),  # window scores shifted onto their last rows
        ([(0, 1, 1.0), (3, 4, 2.0)], 6, -2),  # windows ending in history rows
        (pd.DataFrame({"start": [], "end": [], "score": []}), 3, 0),
    ],
)
def test_interval_painting_matches_pandas_label_slices(intervals, n, offset):
    got = scoring.paint_intervals(intervals, n, offset=offset)
    assert got.dtype == float and got.shape == (n,)
    np.testing.assert_array_equal(got, _pandas_painting(intervals, n, offset))


def test_as_labels_compares_before_writing():
    scores = np.array([-1.0, 0.5, np.nan, 3.0])
    out = scoring.as_labels(scores, np.array([-2.0, 1.0, 0.0, 3.0]))
    assert out is scores
    np.testing.assert_array_equal(out, [-1, 1, 1, 1])


def test_rule_thresholds_with_and_without_a_list_of_known_rules():
    x = np.array([np.nan, 1.0, 2.0, 3.0, 10.0])
    finite = x[~np.isnan(x)]
    # Without a known rule: the largest score.
    assert scoring.rule_threshold("nothing", x, 2) == 10.0
    assert scoring.rule_threshold("std_label", x, 2, known_rules=frozenset()) == 10.0
    std = finite.mean() + 2 * finite.std()
    assert scoring.rule_threshold("std_label", x, 2) == pytest.approx(std)
    assert scoring.rule_threshold("std_label", x, 2, known_rules=scoring.OPTION_NAMES) == (
        pytest.approx(std))
    with pytest.raises(ValueError, match="between 0 and 1"):
        scoring.rule_threshold("contamination_label", x, 5)


def test_expanding_thresholds_judge_each_row_on_the_rows_before_it_and_itself():
    training = np.array([[1.0], [2.0], [3.0]])
    new = np.array([[2.5], [100.0], [2.0]])
    reference = np.concatenate([training, new])
    got = scoring.expanding_rule_thresholds("max_label", 1.0, reference, new[:, 0])
    np.testing.assert_array_equal(got, [3.0, 100.0, 100.0])
    # Any name outside the known rules: the largest score so far.
    np.testing.assert_array_equal(
        scoring.expanding_rule_thresholds("unknown", 1.0, reference, new[:, 0]), [3.0, 100.0, 100.0])


class _Detector:
    """The attributes `rule_labels` reads, with the window pipeline's rule thresholds."""

    def __init__(self, method, training, noise=None):
        self.scoring_method = method
        self.scoring_threshold = 1.0
        self.scoring_noise_adjustment = noise
        self.training_error_ = np.asarray(training, dtype=float).reshape(-1, 1)

    def _get_threshold(self, scores):
        return scoring.rule_threshold(self.scoring_method, scores, self.scoring_threshold,
                                      known_rules=scoring.OPTION_NAMES)


@pytest.mark.parametrize(
    "method, scores, skip, noise, expected",
    [
        # one threshold from the training scores (max 3): above it is anomalous
        ("max_oneshot_label", [[2.0], [4.0]], False, None, [1, -1]),
        # training and new scores together (max 9): nothing above it
        ("max_traintestshot_label", [[9.0], [4.0]], False, None, [1, 1]),
        # the expanding rule: the largest score so far, each row included
        ("max_label", [[2.0], [4.0]], False, None, [1, 1]),
        # a row with a missing score: NaN compares false unless missing scores are skipped
        ("max_oneshot_label", [[np.nan, 5.0], [1.0, 2.0]], False, None, [1, 1]),
        ("max_oneshot_label", [[np.nan, 5.0], [1.0, 2.0]], True, None, [-1, 1]),
        # the noise floor: nothing is flagged unless some score is above it
        ("max_oneshot_label", [[2.0], [4.0]], False, 4.0, [1, 1]),
        ("max_oneshot_label", [[2.0], [4.0]], False, 3.9, [1, -1]),
    ],
)
def test_rule_labels_of_the_residual_and_relationship_pipelines(method, scores, skip, noise,
                                                                 expected):
    scores = np.asarray(scores, dtype=float)
    training = [1.0, 2.0, 3.0]
    if scores.shape[1] == 2:
        training = np.array([[1.0, 2.0], [3.0, 0.5]])
    detector = _Detector(method, training, noise)
    if scores.shape[1] == 2:
        detector.training_error_ = training
    labels = scoring.rule_labels(detector, scores, scores.shape[0], skip)
    np.testing.assert_array_equal(labels, np.asarray(expected, dtype=float).reshape(-1, 1))
