"""SpanDetector: parameters, fitting, scoring paths, threshold rules, aggregations, labels and an
end-to-end run over a stationarised, windowed series."""

import pickle
import warnings

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.ensemble import IsolationForest

from quilta_ts_libs.deps.vorn.anomaly_detection.detector_adapter import DetectorAdapter
from quilta_ts_libs.deps.vorn.preprocessing.transformer import DataStationarizer
from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import TimeTensorTransformer
from quilta_ts_libs.deps.vorn.time_series.pipeline import SpanDetector
from quilta_ts_libs.vorn.transformers.preprocessing.window_shapers import Flatten

# --- stand-in steps ------------------------------------------------------------------------


class RowMean:
    """Detector scoring a window by the mean of its row; labels -1 above 0.5."""

    def fit(self, X, y=None):
        self.fitted_with_ = (np.shape(X), y)
        return self

    def anomaly_score(self, X):
        return np.asarray(X, dtype=float).mean(axis=1)

    def predict(self, X):
        return np.where(self.anomaly_score(X) > 0.5, -1, 1)

    def get_params(self, deep=True):
        return {}

    def set_params(self, **params):
        return self


class DecisionOnly:
    def fit(self, X, y=None):
        return self

    def decision_function(self, X):
        return np.zeros(len(X))

    def get_params(self, deep=True):
        return {}


class NotCallableScore(DecisionOnly):
    anomaly_score = "not callable"


class NoScore:
    def fit(self, X, y=None):
        return self

    def get_params(self, deep=True):
        return {}


class FixedTrainingError(RowMean):
    def __init__(self, errors):
        self.errors = errors

    def get_training_error(self):
        return self.errors


class TakeLast(TimeTensorTransformer):
    """Transformer that keeps the last rows and records what it was told."""

    def fit(self, X, y=None):
        return self

    def fit_transform(self, X, y=None):
        return np.asarray(X)

    def transform(self, X, lookback_win=None):
        self.told_ = lookback_win
        return np.asarray(X)


def windowed(lookback_win=4, detector=None, **kwargs):
    flatten = Flatten(feature_col_index=[0], target_col_index=[0], lookback_win=lookback_win)
    return SpanDetector(
        [("flatten", flatten), ("detector", detector or RowMean())],
        lookback_win=lookback_win, **kwargs
    )


def series(n, seed=0):
    return np.random.default_rng(seed).normal(size=(n, 1))


# --- parameters and the scoring operation --------------------------------------------------


def test_defaults_and_keyword_only_parameters():
    det = SpanDetector([("d", RowMean())])
    params = det.get_params(deep=False)
    expected = dict(
        feature_columns=None, target_columns=None, lookback_win=None, pred_win=0,
        time_column=None, store_lookback_history=True, distance_metric="mse",
        observation_window=10, scoring_method="iid", scoring_threshold=10,
        scoring_noise_adjustment=None, reverse_windowing=False, aggregate_ad_score=False,
        aggregate_ad_labels=False, remove_past_ad_score=True,
    )
    assert {k: params[k] for k in expected} == expected
    assert not hasattr(det, "anomaly_function") and not hasattr(det, "training_error_")
    with pytest.raises(TypeError):
        SpanDetector([("d", RowMean())], [0])


@pytest.mark.parametrize(
    "detector, bound",
    [(RowMean(), "anomaly_score"), (DecisionOnly(), "decision_function"),
     (NotCallableScore(), "decision_function"), (NoScore(), None)],
)
def test_validate_estimator_binds_the_scoring_operation(detector, bound):
    det = SpanDetector([("d", detector)])
    if bound is None:
        with pytest.raises(Exception, match="does not have decision_function or an anomaly_score"):
            det._validate_estimator()
        return
    det._validate_estimator()
    assert det.anomaly_function.__name__ == bound and det.anomaly_function.__self__ is detector


# --- fitting and lookback history ----------------------------------------------------------


def test_fit_pads_training_scores_and_keeps_history(capsys):
    det = windowed(lookback_win=10, store_lookback_history=True)
    X = series(100)
    det.fit(X, y=np.ones(100))
    assert det.train_shape_ == (100, 1)
    assert det.training_error_.shape == (100, 1)
    assert np.isnan(det.training_error_[:9]).all() and not np.isnan(det.training_error_[9:]).any()
    assert det.steps[-1][1].fitted_with_ == ((91, 10), None)  # no target for the last step
    np.testing.assert_array_equal(det.lookback_data_X_, X[-9:])
    out = det._add_lookback_history_to_X(X[:3])
    assert out.shape == (12, 1) and capsys.readouterr().out == "10\n"
    with pytest.raises(Exception, match="X needs to be a numpy array"):
        det._add_lookback_history_to_X([[1.0]])


def test_fit_with_training_error_of_the_detector_and_without_history():
    errors = np.arange(273.0).reshape(91, 3)
    det = SpanDetector([("d", FixedTrainingError(errors))], lookback_win=5,
                       store_lookback_history=False)
    det.fit(series(100))
    assert det.training_error_.shape == (100, 3) and np.isnan(det.training_error_[:9]).all()
    assert not hasattr(det, "lookback_data_X_")
    with pytest.raises(Exception, match="Lookback information is not stored inside model"):
        det._add_lookback_history_to_X(np.ones((2, 1)))
    too_many = SpanDetector([("d", FixedTrainingError(np.ones(5)))], lookback_win=1)
    with pytest.raises(ValueError, match="5 training scores for 3 training rows"):
        too_many.fit(series(3))


def test_window_parameters_are_pushed_into_the_steps():
    shaper = TakeLast(feature_col_index=[0], target_col_index=[0], pred_win=5)
    det = SpanDetector([("s", shaper), ("d", RowMean())], lookback_win=3, time_column=2,
                       feature_columns=[0], pred_win=7)
    det.fit(series(20))
    assert shaper.lookback_win == 3 and shaper.pred_win == 0


# --- scoring -------------------------------------------------------------------------------


def test_batch_scores_are_padded_and_recent_sliding_counted(capsys):
    det = windowed(lookback_win=4, store_lookback_history=True).fit(series(50))
    X = series(10, seed=1)
    batch = det.anomaly_score(X, prediction_type="batch")
    assert batch.shape == (10, 1) and np.isnan(batch[:3]).all() and not np.isnan(batch[3:]).any()
    scores, threshold = det.anomaly_score(X, return_threshold=True, prediction_type="batch")
    np.testing.assert_array_equal(scores, threshold)  # "iid": the same cut twice
    assert det.anomaly_score(X, prediction_type="recent").shape == (1,)
    sliding = det.anomaly_score(X, prediction_type="sliding")
    assert sliding.shape == (10,)
    np.testing.assert_allclose(sliding[3:], batch[3:, 0])
    det.set_anomaly_scoring_params("Q-Score", 1e-3)  # tail probability: 3 decimal digits
    scores, threshold = det.anomaly_score(X, return_threshold=True, prediction_type="batch")
    assert scores.shape == threshold.shape == (10, 1) and np.isnan(threshold[:3]).all()
    np.testing.assert_allclose(threshold[3:], 3.0, rtol=1e-12)
    with pytest.raises(Exception, match="Not supported"):
        det.anomaly_score(X, prediction_type="Batch")
    capsys.readouterr()


def test_without_history_sliding_gives_one_score_a_row():
    det = windowed(lookback_win=4, store_lookback_history=False).fit(series(50))
    # one score a row: the first three rows have no window and score NaN
    scores = det.anomaly_score(series(10, 1), prediction_type="sliding")
    assert scores.shape == (10,) and np.isnan(scores[:3]).all() and not np.isnan(scores[3:]).any()


def test_contextual_stretches_are_written_over_the_rows(monkeypatch):
    det = SpanDetector([("d", RowMean())], lookback_win=1, scoring_method="Contextual-Anomaly")
    det.fit(series(20))
    monkeypatch.setattr(det, "_post_process_anomaly", lambda s, r: [(2, 4, 0.8), (4, 5, 0.3)])
    scores = det.anomaly_score(series(8, 1), prediction_type="batch")
    np.testing.assert_array_equal(scores.ravel(), [0, 0, 0.8, 0.8, 0.3, 0.3, 0, 0])
    first, second = det.anomaly_score(series(8, 1), return_threshold=True, prediction_type="recent")
    assert first.shape == (1,) and np.array_equal(second, np.zeros(8))


def test_contextual_stretches_land_on_the_rows_whose_windows_exceed(capsys):
    X = np.zeros((60, 1))
    X[40] = 9.0  # windows of 4 rows ending at rows 40..43 contain it
    det = windowed(lookback_win=4, scoring_method="Contextual-Anomaly", scoring_threshold=3,
                   observation_window=1)
    det.fit(series(50) * 0.01)
    noisy = X + series(60, 2) * 0.01
    labels = det.predict(noisy, prediction_type="batch").ravel()
    assert np.flatnonzero(labels == -1).tolist() == [40, 41, 42, 43]
    sliding = det.predict(noisy, prediction_type="sliding").ravel()
    assert np.flatnonzero(sliding == -1).tolist() == [40, 41, 42, 43]
    capsys.readouterr()


def test_no_new_data_scores_the_training_errors_once():
    det = SpanDetector([("d", RowMean())], lookback_win=1, scoring_method="Sliding-Window",
                       scoring_threshold=2, observation_window=5)
    det.fit(series(30))
    batch = det.anomaly_score(None, prediction_type="batch")
    assert batch.shape == (30, 1)
    np.testing.assert_array_equal(batch, det.training_error_)
    _, band = det.anomaly_score(None, return_threshold=True, prediction_type="recent")
    tail = det.training_error_[-6:-1, 0]
    np.testing.assert_allclose(band.ravel(), [tail.mean() + 2 * tail.std()])


@pytest.mark.parametrize("method", ["iid", "otsu_global_label", "chi-square", "Bogus"])
def test_post_process_rejects_other_names(method):
    det = SpanDetector([("d", RowMean())], scoring_method=method)
    with pytest.raises(Exception, match="Wrong option for scoring method"):
        det._post_process_anomaly(np.ones(5), True)


def test_post_process_q_score_pair_and_contextual_keywords(monkeypatch):
    # the scoring methods of every window pipeline live in one module
    import quilta_ts_libs.deps.vorn.time_series.pipeline._window_scoring as module

    det = SpanDetector([("d", RowMean())], scoring_method="Q-Score", scoring_threshold=1e-3,
                       observation_window=4)
    x = series(40)
    pair = det._post_process_anomaly(x, True)
    np.testing.assert_array_equal(det._post_process_anomaly(x, False), pair[0])
    seen = {}
    monkeypatch.setattr(module, "contextual_score", lambda s, **kw: seen.update(kw) or "table")
    det.set_anomaly_scoring_params("Contextual-Anomaly", 2.5)
    assert det._post_process_anomaly(x, False) == "table"
    assert seen == {"scoring_threshold": 2.5, "observation_window": 4}


# --- threshold rules -----------------------------------------------------------------------


@pytest.mark.parametrize(
    "method, threshold, scores, expected",
    [
        ("max_label", 2, [[1.0], [np.nan], [4.0]], 8.0),
        ("iid", 10, [[1.0], [np.nan], [4.0]], 4.0),
        ("unknown_label", 10, [1.0, 7.0, np.nan], 7.0),
        ("std_label", 1.0, [1.0, 2.0, 3.0, np.nan], 2.0 + np.std([1.0, 2.0, 3.0])),
        ("contamination_label", 0.5, [1.0, 2.0, 3.0], 2.0),
        ("kmean_global_label", 10, [1.0, 1.1, 0.9, 9.0, 9.5, np.nan], 9.0),
        ("kmean_global_label", 10, [3.0, 3.0], 3.0),
    ],
)
def test_get_threshold(method, threshold, scores, expected):
    det = SpanDetector([("d", RowMean())], scoring_method=method, scoring_threshold=threshold)
    assert det._get_threshold(np.asarray(scores)) == pytest.approx(expected)


@pytest.mark.parametrize(
    "method, threshold, error, message",
    [
        ("std_label", 1, ValueError, None),  # NaN only: no largest value
        ("contamination_label", 10, ValueError, "between 0 and 1"),
        ("qfunction_oneshot_label", 10, ValueError, "between 0 and 1"),
        ("conformal_anomaly_label", 10, ValueError, "between 0 and 1"),
    ],
)
def test_get_threshold_errors(method, threshold, error, message):
    det = SpanDetector([("d", RowMean())], scoring_method=method, scoring_threshold=threshold)
    scores = np.array([np.nan, np.nan]) if message is None else np.arange(10.0)
    with pytest.raises(error, match=message):
        det._get_threshold(scores)


# --- aggregations --------------------------------------------------------------------------


@pytest.mark.parametrize(
    "window, column, aggregated, adjusted",
    [
        (2, [1, 2, 3, 4], [1.5, 2.5, 3.5, 4], [1.5, 2.5, 3.5, 4]),
        (3, [np.nan, np.nan, 3, 4], [3, 3.5, 3.5, 4], [3, 3.5, 3.5, 4]),
        (1, [5, np.nan, 2], [5, np.nan, 2], [5, np.nan, 2]),
    ],
)
def test_score_aggregations(window, column, aggregated, adjusted):
    det = SpanDetector([("d", RowMean())], lookback_win=window)
    col = np.asarray(column, dtype=float).reshape(-1, 1)
    np.testing.assert_array_equal(det._aggregate_ad_score(col).ravel(), aggregated)
    np.testing.assert_array_equal(det._adjust_anomaly_score(col), adjusted)


def test_score_aggregations_against_the_window_matrix():
    col = series(60, 4)
    col[[0, 1, 30, 31, 32]] = np.nan
    det = SpanDetector([("d", RowMean())], lookback_win=7)
    n, w = len(col), 7
    mapped = np.full((n + w - 1, w), np.nan)  # windows against time points
    for k in range(w):
        mapped[k:k + n, k] = col[:, 0]
    with np.errstate(all="ignore"), pytest.warns(RuntimeWarning):
        expected = np.nanmean(mapped, axis=1)[w - 1:]
    np.testing.assert_allclose(det._adjust_anomaly_score(col), expected, rtol=1e-12)
    with pytest.raises(ValueError, match="two-dimensional"):
        det._aggregate_ad_score(col.ravel())


@pytest.mark.parametrize(
    "window, anomalous, n, expected",
    [
        (4, [5], 10, []),
        (4, [5, 6], 10, [5]),
        (3, [2, 10], 12, [2, 8, 9, 10]),
    ],
)
def test_label_votes(window, anomalous, n, expected):
    det = SpanDetector([("d", RowMean())], lookback_win=window)
    labels = np.ones((n, 1), dtype=np.int64)
    labels[anomalous] = -1
    out = det._aggregate_ad_labels(labels)
    assert out.shape == (n, 1) and np.flatnonzero(out == -1).tolist() == expected
    calm = np.ones((n, 1), dtype=np.int64)
    assert det._aggregate_ad_labels(calm) is calm


# --- threshold-rule labels -----------------------------------------------------------------


class FirstColumn:
    """Detector whose scores are the first column of the rows it is given."""

    def fit(self, X, y=None):
        return self

    def anomaly_score(self, X):
        return np.asarray(X, dtype=float)[:, 0]

    def get_params(self, deep=True):
        return {}


def direct(method, threshold=1.0, **kwargs):
    return SpanDetector([("d", FirstColumn())], lookback_win=3, scoring_method=method,
                        scoring_threshold=threshold, **kwargs)


def per_prefix_labels(det, new):
    """The expanding reference taken literally: every prefix handed to _get_threshold."""
    reference = np.concatenate([det.training_error_[:, 0], new])
    if det.reverse_windowing:
        w, n = det.lookback_win, len(reference)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)  # windows of NaN only
            reference = np.array([np.nanmean(reference[k:min(k + w, n)]) for k in range(n)])
    flags = np.ones(len(reference), dtype=bool)
    labels = np.ones(len(new), dtype=np.int64)
    for i in range(len(new)):
        current = len(reference) - len(new) + i + 1
        tmp = reference[:current]
        if det.remove_past_ad_score:
            tmp = tmp[flags[:current]]
        if det._get_threshold(tmp) <= new[i]:
            labels[i] = -1
            flags[current - 1] = False
    return labels


RULE_CASES = [
    ("otsu_label", 1.0), ("contamination_label", 0.05), ("adaptivecontamination_label", 0.05),
    ("qfunction_label", 0.05), ("medianabsolutedev_label", 2.5), ("std_label", 1.0),
    ("max_label", 0.9), ("other_label", 1.0),
]


@pytest.mark.parametrize("method, threshold", RULE_CASES)
@pytest.mark.parametrize("remove_past", [True, False])
@pytest.mark.parametrize("reverse", [False, True])
def test_expanding_sweep_equals_the_per_prefix_rules(method, threshold, remove_past, reverse):
    rng = np.random.default_rng(11)
    train = np.round(rng.gamma(2.0, size=(80, 1)), 1)  # rounded: many ties
    train[:3] = np.nan
    new = np.round(rng.gamma(2.0, size=60), 1)
    new[[10, 30, 31]] += 8.0
    new[5] = np.nan
    det = direct(method, threshold, remove_past_ad_score=remove_past, reverse_windowing=reverse)
    det.fit(train)
    labels = det.predict(new.reshape(-1, 1), prediction_type="batch")
    assert labels.shape == (60, 1) and labels.dtype == np.int64
    np.testing.assert_array_equal(labels.ravel(), per_prefix_labels(det, new))
    assert (labels == -1).any()


@pytest.mark.parametrize(
    "method, threshold, expected",
    [
        ("otsu_global_label", 1.0, [12, 13]),
        ("kmean_global_label", 1.0, [12, 13]),
        ("std_oneshot_label", 3.0, [12, 13]),
        ("max_oneshot_label", 1.0, [12, 13]),
        ("conformal_anomaly_label", 0.9, None),
    ],
)
def test_one_threshold_rules(method, threshold, expected):
    train = np.linspace(0.0, 1.0, 50).reshape(-1, 1)
    new = np.full((15, 1), 0.5)
    new[12:14] = 20.0
    new[0] = np.nan
    for remove_past, reverse in [(True, False), (False, True)]:
        det = direct(method, threshold, remove_past_ad_score=remove_past,
                     reverse_windowing=reverse).fit(train)
        labels = det.predict(new, prediction_type="batch").ravel()
        flagged = np.flatnonzero(labels == -1).tolist()
        if expected is None:  # the training reference alone: the same threshold for any data
            threshold_value = det._get_threshold(det.training_error_)
            assert flagged == np.flatnonzero(new.ravel() >= threshold_value).tolist()
        else:
            assert flagged == expected


def test_labels_ties_noise_floor_and_wrong_counts():
    train = np.array([[1.0], [2.0], [3.0]])
    det = direct("max_oneshot_label", 1.0).fit(train)
    new = np.array([[3.0], [2.0], [np.nan]])
    assert det.predict(new, prediction_type="batch").ravel().tolist() == [-1, 1, 1]  # tie flags
    det.scoring_noise_adjustment = 3.0  # no score above the floor: all normal
    assert (det.predict(new, prediction_type="batch") == 1).all()
    det.scoring_noise_adjustment = 2.9
    assert det.predict(new, prediction_type="batch").ravel().tolist() == [-1, 1, 1]
    assert det.predict(new[:1], prediction_type="recent").tolist() == [[-1]]
    with pytest.raises(Exception, match="Wrong value"):
        det.predict(new, prediction_type="recent")


def test_nan_scores_in_front_stay_normal_unless_aggregated(capsys):
    det = windowed(lookback_win=3, scoring_method="max_oneshot_label", scoring_threshold=0.5)
    det.fit(np.full((20, 1), 0.2))  # threshold 0.1
    X = np.zeros((6, 1))
    X[2] = 3.0  # window scores of rows 2..4 are 1
    plain = det.predict(X, prediction_type="batch").ravel()
    assert plain.tolist() == [1, 1, -1, -1, -1, 1]
    det.aggregate_ad_score = True  # rows 0 and 1 now average windows that reach the spike
    assert det.predict(X, prediction_type="batch").ravel().tolist() == [-1, -1, -1, -1, -1, 1]
    det.aggregate_ad_score = False
    det.aggregate_ad_labels = True  # cutoff 1: rows 0 and 1 lie before the first anomaly
    assert det.predict(X, prediction_type="batch").ravel().tolist() == [1, 1, -1, -1, -1, 1]
    capsys.readouterr()


# --- label entry ---------------------------------------------------------------------------


def test_predict_dispatch(capsys):
    det = windowed(lookback_win=3).fit(series(40))
    X = series(8, 3)
    with pytest.raises(Exception, match="Unsupported prediction type"):
        det.predict(X, prediction_type="Batch")
    windows = det.steps[-1][1].predict(det._forward_data_transformation(
        det._add_lookback_history_to_X(X), True, 2))
    assert det.predict(X).tolist() == windows[-1:].tolist()  # "recent" by default
    assert det.predict(X, "sliding").tolist() == windows.tolist()
    batch = det.predict(X, prediction_type="training")
    assert batch.shape == (8, 1) and np.isnan(batch[:2]).all()
    assert det._predict_batch(X, prediction_type="recent") is None
    assert det.predict(None, prediction_type="batch").shape == (40, 1)  # stored scores, "iid"
    det.set_anomaly_scoring_params("std_oneshot_label", 1.0)
    assert det.predict(X[:1], prediction_type="recent").shape == (1, 1)
    with pytest.raises(Exception, match="Not supported"):  # untested here, refused when scoring
        det.predict(X[:1], prediction_type="whatever")
    capsys.readouterr()


def test_score_labels_do_not_mistake_a_score_of_minus_one():
    det = SpanDetector([("d", FirstColumn())], lookback_win=1, scoring_method="Sliding-Window",
                       scoring_threshold=1, observation_window=3)
    det.fit(np.zeros((5, 1)) - 1.0)
    labels = det.predict(np.full((4, 1), -1.0), prediction_type="batch")
    assert (labels == 1).all()


# --- end to end ----------------------------------------------------------------------------


def seasonal_with_faults(n_train=2000, n_test=400, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(float(n_train + n_test))
    x = (np.sin(2 * np.pi * t / 24) + 0.1 * rng.normal(size=t.size)).reshape(-1, 1)
    spikes = [n_train + 100, n_train + 180, n_train + 260]
    x[spikes] += 4.0
    x[n_train + 330:] += 1.5  # level shift
    return x[:n_train], x[n_train:], [s - n_train for s in spikes], 330


def stationarised_forest(**kwargs):
    return SpanDetector(
        [
            ("stationarise", DataStationarizer()),
            ("flatten", Flatten(feature_col_index=[0], target_col_index=[0], lookback_win=5)),
            ("forest", DetectorAdapter(IsolationForest(n_estimators=200, random_state=0),
                                       predict_function="decision_function")),
        ],
        feature_columns=[0], target_columns=[0], lookback_win=5, **kwargs
    )


def event_f1(labels, events, span):
    """F1 over events: an event is found when a -1 falls in its `span` rows; a run of -1 is a
    true detection when it meets some event's span."""
    flagged = np.flatnonzero(np.asarray(labels).ravel() == -1)
    found = sum(any(e <= r < e + span for r in flagged) for e in events)
    runs = np.split(flagged, np.flatnonzero(np.diff(flagged) > 1) + 1) if flagged.size else []
    true_runs = sum(any(e <= r < e + span for r in run for e in events) for run in runs)
    precision = true_runs / len(runs) if runs else 0.0
    recall = found / len(events)
    return 0.0 if precision + recall == 0 else 2 * precision * recall / (precision + recall)


@pytest.fixture(scope="module")
def fitted_forest():
    train, test, spikes, shift = seasonal_with_faults()
    return stationarised_forest(observation_window=5).fit(train), test, spikes, shift


METHODS = [
    ("iid", 10), ("Chi-Square", 10), ("Q-Score", 1e-5), ("Sliding-Window", 4),
    ("Adaptive-Sliding-Window", 4), ("Contextual-Anomaly", 4), ("otsu_label", 10),
    ("kmean_global_label", 10), ("std_oneshot_label", 3), ("conformal_anomaly_label", 0.99),
    ("contamination_label", 0.02),
]


@pytest.mark.parametrize("method, threshold", METHODS)
def test_every_prediction_type_runs(fitted_forest, method, threshold, capsys):
    det, test, _, _ = fitted_forest
    det.set_anomaly_scoring_params(method, threshold)
    n = len(test)
    for prediction_type, rows in [("batch", n), ("training", n), ("sliding", n)]:
        labels = det.predict(test, prediction_type=prediction_type)
        assert np.asarray(labels).shape[0] == rows
    assert np.asarray(det.predict(test[-1:], prediction_type="recent")).size == 1
    capsys.readouterr()


def test_chi_square_finds_the_spikes(fitted_forest, capsys):
    det, test, spikes, shift = fitted_forest
    det.set_anomaly_scoring_params("Chi-Square", 10)
    for prediction_type in ["batch", "sliding"]:
        labels = det.predict(test, prediction_type=prediction_type).ravel()
        before_shift = labels[:shift - 5]
        assert event_f1(before_shift, spikes, span=10) >= 0.8, prediction_type
    capsys.readouterr()


def test_clone_and_pickle(fitted_forest, capsys):
    det, test, _, _ = fitted_forest
    det.set_anomaly_scoring_params("Chi-Square", 10)
    fresh = clone(det)
    assert fresh.get_params(deep=False)["observation_window"] == 5
    assert not hasattr(fresh, "training_error_")
    copy = pickle.loads(pickle.dumps(det))
    np.testing.assert_array_equal(copy.predict(test, prediction_type="batch"),
                                  det.predict(test, prediction_type="batch"))
    capsys.readouterr()
