"""ResidualDetector and EnsembleDetector: parameters, residual layouts, alignment, scoring
methods, threshold-rule labels, prediction-type cuts, the NaN-ignoring ensemble minimum and an
end-to-end run on a seasonal series with spikes and a level shift."""

import pickle

import numpy as np
import pytest
from numpy.lib.stride_tricks import sliding_window_view
from scipy import stats
from sklearn.base import clone
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.metrics import f1_score
from sklearn.metrics._scorer import neg_mean_absolute_error_scorer

from quilta_ts_libs.deps.vorn.pipeline.outlier_search import OutlierSearch
from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import Flatten
from quilta_ts_libs.deps.vorn.time_series.pipeline import EnsembleDetector, ResidualDetector
from quilta_ts_libs.deps.vorn.time_series.pipeline import _residual_detector as rd_module

PARAMS = {
    "steps", "feature_columns", "target_columns", "lookback_win", "pred_win", "time_column",
    "store_lookback_history", "distance_metric", "observation_window", "scoring_method",
    "scoring_threshold", "scoring_noise_adjustment", "reverse_windowing",
}


def detector(lookback=6, pred_win=1, targets=(0,), regressor=None, **kw):
    kw.setdefault("feature_columns", list(targets))
    return ResidualDetector(
        [("flatten", Flatten()), ("model", regressor if regressor is not None else LinearRegression())],
        lookback_win=lookback,
        target_columns=list(targets),
        pred_win=pred_win,
        **kw,
    )


class Fixed(ResidualDetector):
    """Detector with given training residuals and residuals of new data."""

    def __init__(self, training, new, **kw):
        super().__init__([("none", None)], **kw)
        self.training_error_ = np.asarray(training, dtype=float).reshape(len(training), -1)
        self.new = np.asarray(new, dtype=float).reshape(len(new), -1)

    def prediction_error(self, X, append_training_error=False):
        if append_training_error:
            return np.concatenate([self.training_error_, self.new], axis=0)
        return self.new.copy()


def series(n=120, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    return np.column_stack([np.sin(2 * np.pi * t / 12) + 0.1 * rng.standard_normal(n),
                            np.cos(2 * np.pi * t / 12) + 0.1 * rng.standard_normal(n)])


# --- construction and scoring parameters ---------------------------------------------------


def test_construction_defaults_and_parameters():
    d = ResidualDetector([("m", LinearRegression())])
    expected = dict(feature_columns=None, target_columns=None, lookback_win=None, pred_win=1,
                    time_column=None, store_lookback_history=False, distance_metric="mse",
                    observation_window=10, scoring_method="Chi-Square", scoring_threshold=10,
                    scoring_noise_adjustment=None, reverse_windowing=False, EPSILON=1e-10,
                    id_column=None, pred_interval_regressor=None)
    assert {k: getattr(d, k) for k in expected} == expected
    assert list(d.look_ahead_columns) == [] and d.scoring is neg_mean_absolute_error_scorer
    assert set(d.get_params(deep=False)) == PARAMS
    with pytest.raises(TypeError):
        ResidualDetector([("m", LinearRegression())], [0])
    assert ResidualDetector(steps=[], feature_columns=[0]).feature_columns == [0]
    d.set_anomaly_scoring_params(5, "Q-Score", 1e-5)
    assert (d.observation_window, d.scoring_method, d.scoring_threshold) == (5, "Q-Score", 1e-5)
    copy = clone(d)
    assert copy.EPSILON == 1e-10 and copy.scoring_method == "Q-Score"


@pytest.mark.parametrize(
    "method, wrapper, function",
    [
        ("Chi-Square", "_chisquare_score", "chi_square_score"),
        ("Q-Score", "_Q_score", "q_score"),
        ("Sliding-Window", "_window_threshold", "window_score"),
        ("Adaptive-Sliding-Window", "_adaptive_window_threshold", "adaptive_window_score"),
    ],
)
def test_wrappers_pass_window_and_threshold(monkeypatch, method, wrapper, function):
    calls = []

    def fake(errors, window, threshold, **options):
        calls.append((errors, window, threshold))
        return errors, np.zeros(errors.shape)

    monkeypatch.setattr(rd_module, function, fake)
    d = Fixed([np.nan, 1.0, 3.0], [2.0])
    d.set_anomaly_scoring_params(5, method, 3)
    d.anomaly_score(None, prediction_type="batch")
    errors, window, threshold = calls[0]
    np.testing.assert_array_equal(errors, d.training_error_)
    assert (window, threshold) == (5, 3)
    getattr(d, wrapper)(errors, 4)
    assert calls[1][1:] == (4, 3)


def test_contextual_wrapper_passes_no_threshold(monkeypatch):
    seen = []
    monkeypatch.setattr(rd_module, "contextual_score", lambda *a, **k: seen.append((a, k)))
    d = Fixed([1.0], [1.0], scoring_threshold=99)
    d._contextual_anomaly(np.ones((3, 1)))
    assert seen[0][1] == {} and seen[0][0][1] is None
    monkeypatch.undo()
    errors = np.r_[np.random.default_rng(0).random(30), 50.0].reshape(-1, 1)
    stretches = d._contextual_anomaly(errors)  # no window given: the function's own default
    assert stretches.values.tolist() == [[30, 30, pytest.approx(stretches["score"][0])]]


# --- ground truth and residuals ------------------------------------------------------------


@pytest.mark.parametrize("pred_win, targets", [(1, [0]), (3, [0]), (2, [1, 0]), (4, [0, 1])])
def test_ground_truth_layout(pred_win, targets):
    X = np.arange(30, dtype=float).reshape(10, 3)
    truth = ResidualDetector([])._generate_ground_truth(X, targets, pred_win)
    expected = [np.concatenate([X[r + s, targets] for s in range(pred_win)])
                for r in range(10 - pred_win + 1)]
    np.testing.assert_array_equal(truth, np.array(expected))
    assert ResidualDetector([])._generate_ground_truth(X[:1], targets, 2).shape == (0, 2 * len(targets))
    with pytest.raises(ValueError, match="pred_win"):
        ResidualDetector([])._generate_ground_truth(X, targets, 0)


@pytest.mark.parametrize(
    "metric, targets, truth, forecast, expected",
    [
        ("mse", [0], [[1.0], [2.0]], [[1.0], [0.0]], [[1e-10], [4.0]]),  # floored at epsilon
        ("mse", [0], [[1.0, 2.0, 3.0]], [[0.0, 0.0, 0.0]], [[1.0, 4.0, 9.0]]),  # one per step
        ("mse", [0, 1], [[1.0, 1.0], [0.0, 0.0]], [[-1.0, 1.0], [0.0, 0.0]], [[2.0], [1e-10]]),
        ("euclidean", [0], [[3.0, 4.0]], [[0.0, 0.0]], [[5.0]]),
        ("euclidean", [0, 1], [[1.0, 1.0, 1.0, 1.0]], [[0.0, 0.0, 0.0, 0.0]], [[2.0]]),
    ],
)
def test_residual_layouts(metric, targets, truth, forecast, expected):
    d = ResidualDetector([], target_columns=targets)
    head = np.full((2, np.shape(truth)[1]), 7.0)  # rows before the forecasts are cut off
    result = d._compute_residuals(np.array(forecast), np.vstack([head, truth]), distance_metric=metric)
    np.testing.assert_allclose(result, np.array(expected), rtol=1e-12)


def test_unknown_metric_and_oversized_forecast():
    d = ResidualDetector([], target_columns=[0])
    with pytest.raises(Exception, match=r"\['mse', 'euclidean'\]"):
        d._compute_residuals(np.zeros((1, 1)), np.zeros((1, 1)), distance_metric="mae")
    with pytest.raises(ValueError, match="complete horizons"):
        d._compute_residuals(np.zeros((3, 1)), np.zeros((2, 1)))


@pytest.mark.parametrize("lookback, pred_win, metric", [(6, 1, "mse"), (4, 3, "mse"), (5, 2, "euclidean")])
def test_fit_aligns_residuals_of_real_forecasts(lookback, pred_win, metric):
    X = series(80)[:, :1]
    d = detector(lookback, pred_win, distance_metric=metric).fit(X)
    head = lookback + pred_win - 1
    assert d.training_error_.shape[0] == 80
    assert np.isnan(d.training_error_[:head]).all() and not np.isnan(d.training_error_[head:]).any()
    # Independent reference: the same regression on hand-made lag windows.
    windows = sliding_window_view(X[:, 0], lookback + pred_win)
    inputs, outputs = windows[:, :lookback], windows[:, lookback:]
    forecast = LinearRegression().fit(inputs, outputs).predict(inputs)
    errors = outputs - forecast
    reference = (np.maximum(errors ** 2, 1e-10) if metric == "mse"
                 else np.linalg.norm(errors, axis=1, keepdims=True))
    np.testing.assert_allclose(d.training_error_[head:], reference, rtol=1e-6, atol=1e-9)
    new = series(40, seed=1)[:, :1]
    assert d.prediction_error(new).shape[0] == 40 - head
    assert d.prediction_error(new, append_training_error=True).shape[0] == 80 + 40 - head


def test_fit_with_unknown_metric_keeps_no_training_error():
    d = detector(distance_metric="mae")
    with pytest.raises(Exception, match="Allowed distance metrics in ResidualDetector"):
        d.fit(series(40)[:, :1])
    assert not hasattr(d, "training_error_")


# --- scores, cuts and labels ---------------------------------------------------------------


def test_prediction_type_cuts():
    d = Fixed(np.arange(1.0, 7.0), [10.0, 11.0], scoring_method="Sliding-Window",
              observation_window=3, scoring_threshold=1)
    full, _ = d.anomaly_score(None, return_threshold=True, prediction_type="training")
    np.testing.assert_array_equal(full, d.anomaly_score(None, prediction_type="batch"))
    assert full.shape == (6, 1)
    assert d.anomaly_score(np.zeros((2, 1)), prediction_type="recent").shape == (1, 1)
    # Four new rows gave two residuals: the first two new rows have none and score NaN
    # instead of repeating training rows.
    sliding = d.anomaly_score(np.zeros((4, 1)), prediction_type="sliding")
    assert sliding.shape == (4, 1) and np.isnan(sliding[:2]).all()
    np.testing.assert_array_equal(sliding[2:, 0], [10.0, 11.0])
    assert d.anomaly_score(np.zeros((2, 1)), prediction_type="stream").shape == (8, 1)
    with pytest.raises(Exception, match="X is not used but passed"):
        d.anomaly_score(np.zeros((2, 1)), prediction_type="training")


def test_labels_of_window_rules_iid_and_unknown_methods():
    d = Fixed([np.nan, 1.0, 3.0], [2.0, 10.0], scoring_method="iid", scoring_threshold=2.5)
    np.testing.assert_array_equal(d.predict(np.zeros((2, 1)), "sliding"), [[1.0], [-1.0]])
    np.testing.assert_array_equal(d.predict(None, "batch"), [[1.0], [1.0], [-1.0]])
    assert np.isnan(d.training_error_[0, 0])  # labels never reach the fitted residuals
    d.scoring_method = "Chi-Square"
    labels = d.predict(np.zeros((2, 1)), "sliding")
    assert labels.shape == (2, 1) and set(np.unique(labels)) <= {-1.0, 1.0}
    d.scoring_method = "misspelt"
    with pytest.raises(Exception, match="gives no threshold"):
        d.predict(np.zeros((2, 1)), "sliding")
    np.testing.assert_array_equal(d.anomaly_score(np.zeros((2, 1)), prediction_type="sliding"),
                                  [[2.0], [10.0]])


def test_contextual_intervals_spread_onto_rows(monkeypatch):
    monkeypatch.setattr(rd_module, "contextual_score",
                        lambda errors, window: [(0, 2, 5.0), (2, 3, 7.0)])
    d = Fixed(np.ones(6), [1.0], scoring_method="Contextual-Anomaly")
    scores, thresholds = d.anomaly_score(None, return_threshold=True, prediction_type="training")
    np.testing.assert_array_equal(scores[:, 0], [5, 5, 7, 7, 0, 0])
    assert not thresholds.any()
    np.testing.assert_array_equal(d.predict(None, "training")[:, 0], [-1, -1, -1, -1, 1, 1])


STD_FIRST = 2 + np.sqrt(2 / 3)
STD_SECOND = 4 + np.sqrt(12.5)


@pytest.mark.parametrize(
    "method, noise, expected",
    [
        ("std_label", None, [1, -1]),
        ("std_oneshot_label", None, [1, -1]),
        ("std_label", 10, [1, 1]),
        ("std_oneshot_label", 10, [1, 1]),
        ("max_traintestshot_label", None, [1, 1]),
        ("std_label", 9.9, [1, -1]),
    ],
)
def test_threshold_rule_labels(method, noise, expected):
    d = Fixed([np.nan, 1.0, 3.0], [2.0, 10.0], scoring_method=method, scoring_threshold=1,
              scoring_noise_adjustment=noise)
    labels = d.predict(np.zeros((2, 1)), "sliding")
    assert labels.shape == (2, 1) and labels.dtype.kind == "f"
    np.testing.assert_array_equal(labels[:, 0], expected)


def test_expanding_thresholds_match_the_rule_on_every_prefix():
    rng = np.random.default_rng(3)
    training = np.concatenate([[np.nan] * 3, rng.gamma(2.0, size=40)])
    new = rng.gamma(2.0, size=15)
    new[[4, 11]] = 25.0
    for method, value in [("std_label", 2.0), ("otsu_label", 10), ("medianabsolutedev_label", 2.5),
                          ("contamination_label", 0.05), ("Chi-Square_label", 10)]:
        d = Fixed(training, new, scoring_method=method, scoring_threshold=value)
        labels = d.predict(np.zeros((15, 1)), "sliding")[:, 0]
        reference = np.concatenate([training, new])
        expected = []
        for i in range(15):
            prefix = reference[: len(training) + i + 1]
            x = prefix[~np.isnan(prefix)]
            name = method.replace("_label", "")
            if name == "std":
                t = x.mean() + value * x.std()
            elif name == "otsu":
                t = OutlierSearch()._otsu_threshold(x)
            elif name == "medianabsolutedev":
                t = np.median(x) + value * stats.median_abs_deviation(x) / 0.6745
            elif name == "contamination":
                t = np.percentile(x, (1 - value) * 100)
            else:
                t = x.max()
            expected.append(-1 if new[i] > t else 1)
        np.testing.assert_array_equal(labels, expected, err_msg=method)


def test_label_rule_errors_and_threshold_fallback():
    d = Fixed([1.0, 3.0], [2.0, 10.0], scoring_method="std_label")
    with pytest.raises(Exception, match="Wrong value"):
        d.predict(np.zeros((2, 1)), "recent")
    d.scoring_method = "Chi-Square"
    assert d._get_threshold(np.array([[np.nan], [4.0], [2.0]])) == 4.0
    with pytest.raises(ValueError):
        d._get_threshold(np.array([np.nan]))


# --- ensemble ------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "members, expected",
    [
        ([[[np.nan], [2.0]], [[1.0], [np.nan]]], [[1.0], [2.0]]),
        ([[[np.nan], [5.0]], [[np.nan], [4.0]]], [[np.nan], [4.0]]),
        ([[[3.0, 1.0]]], [[3.0, 1.0]]),
    ],
)
def test_ensemble_nanmin(members, expected):
    result = EnsembleDetector([])._aggregate_residuals([np.array(m) for m in members])
    np.testing.assert_array_equal(result, np.array(expected))


def test_ensemble_rejects_other_combinations_and_no_members():
    X = series(60)[:, :1]
    e = EnsembleDetector([detector(6)], distance_metric="max")
    with pytest.raises(Exception, match=r"Allowed distance metrics in EnsembleDetector are \['min'\]"):
        e.fit(X)
    assert not hasattr(e, "training_error_") and len(e.estimators_) == 1
    with pytest.raises(ValueError):
        EnsembleDetector([]).fit(X)
    with pytest.raises(TypeError):
        EnsembleDetector([detector(6)]).fit(X, X)


def test_ensemble_of_different_windows():
    X, new = series(100)[:, :1], series(30, seed=2)[:, :1]
    first, second = detector(6), detector(4, regressor=Ridge(1e-3))
    e = EnsembleDetector([first, second], observation_window=3, scoring_threshold=5).fit(X)
    assert not hasattr(first, "training_error_")  # members stay unfitted
    a, b = (m.training_error_ for m in e.estimators_)
    assert np.isnan(e.training_error_[:4]).all()
    np.testing.assert_array_equal(e.training_error_[4:6], b[4:6])
    np.testing.assert_array_equal(e.training_error_[6:], np.minimum(a, b)[6:])
    # New data: 24 and 26 forecasts, aligned at the last row.
    residuals = e.prediction_error(new)
    assert residuals.shape == (26, 1)
    np.testing.assert_array_equal(residuals[:2], e.estimators_[1].prediction_error(new)[:2])
    assert e.prediction_error(new, append_training_error=True).shape == (126, 1)
    for kind in ("recent", "sliding"):
        assert e.predict(new, kind).shape[0] == (1 if kind == "recent" else 30)
    e.set_anomaly_scoring_params(3, "std_label", 3)
    assert e.predict(new, "sliding").shape == (30, 1)  # no noise floor on an ensemble
    single = EnsembleDetector([detector(6)]).fit(X)
    np.testing.assert_array_equal(single.training_error_, single.estimators_[0].training_error_)


# --- end to end ----------------------------------------------------------------------------

SPIKES = [340, 390, 430, 470, 520, 570]


@pytest.fixture(scope="module")
def spiky():
    rng = np.random.default_rng(0)
    t = np.arange(600)
    x = np.sin(2 * np.pi * t / 24) + 0.05 * rng.standard_normal(600)
    x[SPIKES] += 3.0
    x[150:] += 2.0  # level shift inside the training part
    return x.reshape(-1, 1)


def seasonal_member(lookback):
    return detector(lookback, regressor=Ridge(alpha=1e-3), distance_metric="euclidean",
                    store_lookback_history=True, observation_window=1)


@pytest.mark.parametrize("kind", ["single", "ensemble"])
def test_end_to_end_on_a_seasonal_series(spiky, kind):
    train, new = spiky[:300], spiky[300:]
    if kind == "single":
        model = seasonal_member(24)
    else:
        # Lags 1..12, seasonal lags 24 and 48, and lags 12 and 36: every echo of a spike in
        # one member's inputs falls where another member forecasts cleanly.
        model = EnsembleDetector([seasonal_member(12), seasonal_member([[24, 48]]),
                                  seasonal_member([[12, 36]])], observation_window=1)
    model.fit(train)
    truth = np.zeros(300, bool)
    truth[[s - 300 for s in SPIKES]] = True
    flagged = model.predict(new, "sliding")[:, 0] == -1
    assert flagged[truth].all()
    if kind == "ensemble":
        assert f1_score(truth, flagged) >= 0.8
    for method in ("iid", "Chi-Square", "Q-Score", "Sliding-Window", "Adaptive-Sliding-Window",
                   "Contextual-Anomaly", "std_label", "otsu_oneshot_label"):
        threshold = 0.05 if "label" in method else 1e-4 if method == "Q-Score" else 4
        model.set_anomaly_scoring_params(5, method, threshold)
        for prediction_type, X in (("training", None), ("batch", None), ("recent", new[:1]),
                                   ("sliding", new)):
            if "_label" in method and X is None:
                continue
            labels = model.predict(X, prediction_type)
            assert set(np.unique(labels)) <= {-1.0, 1.0}
    restored = pickle.loads(pickle.dumps(model))
    np.testing.assert_array_equal(restored.prediction_error(new), model.prediction_error(new))
    fresh = clone(model).fit(train)
    np.testing.assert_allclose(fresh.training_error_, model.training_error_)


# --- chi-square threshold on clean series ----------------------------------------------------
def clean_ar_series(seed, n=3000):
    rng = np.random.default_rng(seed)
    shocks = rng.standard_normal(n)
    x = np.zeros(n)
    for i in range(1, n):
        x[i] = 0.6 * x[i - 1] + shocks[i]
    return (x + np.sin(np.arange(n) / 5.0)).reshape(-1, 1)


@pytest.mark.parametrize("kind", ["single", "ensemble", "euclidean"])
@pytest.mark.parametrize("seed", [0, 3])
def test_chi_square_flags_the_tail_share_of_a_clean_series(kind, seed):
    # a clean series flags about 10^-t of its rows at threshold t; the default 10 flags none
    X = clean_ar_series(seed)
    if kind == "single":
        model = detector(3)
    elif kind == "euclidean":
        model = detector(3, distance_metric="euclidean")
    else:
        model = EnsembleDetector([detector(2), detector(3), detector(5)])
    model.fit(X)
    for threshold, low, high in ((1, 0.04, 0.25), (2, 0.002, 0.04), (10, 0.0, 0.0)):
        model.set_anomaly_scoring_params(10, "Chi-Square", threshold)
        share = np.mean(model.predict(None, "batch") == -1)
        assert low <= share <= high, (threshold, share)
