"""Labels, votes, the engine model factory, sizing rules, model generation and time stamps of
the forecast-based detectors' shared helpers."""

import logging
import math
import pickle
import time
from collections import Counter

import numpy as np
import pytest
from scipy.stats import norm

from quilta_ts_libs.anomaly_detection.estimators.utils import forecast_detector_helpers as fdh
from quilta_ts_libs.anomaly_detection.estimators.utils.forecast_detector_helpers import TessMarADUtils as U
from quilta_ts_libs.deps import pavi


@pytest.fixture
def utc(monkeypatch):
    monkeypatch.setenv("TZ", "UTC")
    time.tzset()
    yield
    monkeypatch.undo()
    time.tzset()


class _Detector:
    """The attributes the helpers read and write on a calling detector."""

    def __init__(self, algorithm="hw", total=None, **all_args):
        self.algorithm = algorithm
        self.algorithm_type = "additive"
        self.model_name = "PointwiseForecasting_" + algorithm
        self.model_description = self.model_name
        self._totalsamples = total
        self._timestamps = list(range(total or 0))
        self.all_args = dict(all_args, algorithm=algorithm)
        self.target_column_indices = -1
        self.update_with_anomaly = True
        self.anomalies_replaced = False
        self.model = []


def _seasonal(n, period=12, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    return 10 + 3 * np.sin(2 * np.pi * t / period) + rng.normal(0, 0.3, n)


# ---------------------------------------------------------------- labels and votes
@pytest.mark.parametrize(
    "labels, expected",
    [
        (None, None), ([], None), ([1, -1], [-1]), ([-1, 1], [-1]), ([1, 0], [1]), ([0, 1], [0]),
        ([-1, 1, 1, -1], [-1]), ([1, 1, -1], [1]), ([1.0, -1.0, -1.0], [-1]), ([0, 0, 1, -1], [0]),
    ],
)
def test_majority_vote(labels, expected):
    result = U.majority_vote(labels)
    assert result == expected
    if expected is not None:
        assert type(result[0]) is int


def test_labels_fill_values_and_means():
    assert [U.get_anomaly_label(f) for f in (True, False, 0, None, [], np.True_)] == [-1, 1, 1, 1, 1, -1]
    with pytest.raises(ValueError, match=r"^Unknown label label=5 in the input array$"):
        U.majority_vote([1, 5])
    assert U.average_listoflists([[1, 2, 3], [3, 4]]) == [2.0, 3.0]
    assert U.average_listoflists([]) == [] and U.average_listoflists([[], [1]]) == []
    assert U.get_anomaly_fill_val([10, 100, 20], [1, -1, 0]) == 15.0
    assert U.get_anomaly_fill_val([1, 2, 3, 99], [1, 1]) == 1.5
    with pytest.raises(ZeroDivisionError):
        U.get_anomaly_fill_val([5, 6], [-1, -1])
    assert U.get_exogenous_modelnames() is U.get_exogenous_modelnames()
    assert set(U.get_exogenous_modelnames()) == {"arimax", "arimax_palr", "arimax_rsar", "arimax_rar", "arimax_dmlr"}
    assert (U.ANOMALY, U.NON_ANOMALY, U.UNKNOWN_ANOMALY, U.MAX_ANOMALY_SCORE) == (-1, 1, 0, 10**10)
    assert fdh.logger.name.endswith("forecast_detector_helpers") and fdh.logger.level == logging.WARNING


def test_vote_agrees_with_counts_on_random_rows():
    rng = np.random.default_rng(3)
    for _ in range(200):
        row = list(rng.choice([-1, 1, 0], size=rng.integers(1, 7)))
        c = Counter(row)
        top = max(c.values())
        (winner,) = U.majority_vote(row)
        assert c[winner] == top
        if c[-1] == top:
            assert winner == -1


# ---------------------------------------------------------------- factory
@pytest.mark.parametrize(
    "trial, n, expected",
    [(0, 100, 100), (1, 100, 75), (2, 100, 50), (3, 100, 25), (4, 100, -1), (4.0, 100, -1),
     (0, 10**6, 300000), (1, 10**6, 50000), (0, 400000, 300000), (1, 400000, 200000), (3, 400000, 0)],
)
def test_arima_init_size(trial, n, expected):
    assert U.get_arima_init_size(trial, n) == expected


@pytest.mark.parametrize(
    "name, params, expected",
    [
        ("HW", dict(algorithm_type="Additive", compute_seasonality=False, use_full_error_history=False), "st_1"),
        ("hw", dict(algorithm_type="multiplicative", compute_seasonality=0), "st_2"),
        ("hw", dict(algorithm_type="additive", compute_seasonality=False, use_full_error_history=False,
                    is_season_length=False, number_of_samples=10), "st_16"),
        ("hw", dict(algorithm_type="additive"), "st_"),
        ("hw", dict(algorithm_type="multiplicative", is_season_length=False, number_of_samples=5), "st_7"),
        ("bats", dict(box_cox_transform=False), "st_3"), ("bats", {}, "st_"),
        ("arima", dict(use_full_error_history=True, force_model=True, min_training_data=-1.0), "st_4"),
        ("autoforecaster", {}, "st_5"), ("arma", dict(min_training_data=-1), "st_"),
    ],
)
def test_model_id(name, params, expected):
    assert U.get_model_id(name, **params) == expected


@pytest.fixture
def spy(monkeypatch):
    """Records the keyword arguments each engine factory receives, then builds the real model."""
    calls = []
    for name in ("hws", "arima", "arma", "bats", "auto", "arimax", "arimax_rsar"):
        real = getattr(pavi.forecasters, name)

        def wrapped(*args, _real=real, _name=name, **kwargs):
            calls.append((_name, {k: v for k, v in kwargs.items() if k != "interpolator"}))
            return _real(*args, **kwargs)

        monkeypatch.setattr(pavi.forecasters, name, wrapped)
    return calls


@pytest.mark.parametrize(
    "algorithm, total, args, factory, passed",
    [
        ("hw", 1000, dict(min_training_data=0.995), "hws", dict(number_of_samples=1000)),
        ("hw", 1000, dict(min_training_data=0.5), "hws", dict(number_of_samples=500)),
        ("hw", 1000, dict(min_training_data=0.98), "hws", dict(number_of_samples=980)),
        ("hw", 1000, dict(min_training_data=37), "hws", dict(number_of_samples=37)),
        ("hw", 1000, dict(min_training_data=2_500_000), "hws", dict(number_of_samples=1000000)),
        ("hw", 100, {}, "hws", dict(samples_per_season=25, initial_training_seasons=4)),
        ("hw", None, {}, "hws", dict(samples_per_season=2, initial_training_seasons=2)),
        ("hw", 100, dict(samples_per_season=0.8), "hws", dict(samples_per_season=50, initial_training_seasons=2)),
        ("hw", 100, dict(samples_per_season=0.001), "hws", dict(samples_per_season=2)),
        ("hw", 100, dict(samples_per_season=12), "hws", dict(samples_per_season=12, initial_training_seasons=8)),
        ("Arima", 500, {}, "arima", dict(min_training_data=499)),
        ("arima", 100, dict(min_training_data=0.29), "arima", dict(min_training_data=29)),
        ("arima", 100, dict(min_training_data=0.57), "arima", dict(min_training_data=56)),
        ("arima", 100, dict(min_training_data=0.001, error_horizon_length=0.001, p_max=3, d=None), "arima",
         dict(min_training_data=-1, error_horizon_length=2, p_max=3)),
        ("arma", 100, dict(min_training_data=0.001, d=1), "arma", dict(min_training_data=-1)),
        ("bats", 300, {}, "bats", dict(training_sample_size=299)),
        ("BATS", 300, dict(training_sample_size=None), "bats", dict(training_sample_size=300)),
        ("bats", None, dict(training_sample_size=None), "bats", dict(training_sample_size=8)),
        ("AutoForecaster", 300, dict(min_training_data=0.01), "auto", dict(min_training_data=8)),
        ("autoforecaster", 300, dict(min_training_data=None), "auto", dict(min_training_data=300)),
        ("autoforecaster", 100, dict(min_training_data=20, error_history_length=0.001), "auto",
         dict(min_training_data=20, error_history_length=2)),
        ("ARIMAX_RSAR", 100, {}, "arimax_rsar",
         dict(disable_difference=False, difference_all_data=False, diff_eta=False)),
        ("arimax", 100, dict(disable_difference=True), "arimax",
         dict(disable_difference=True, difference_all_data=False, diff_eta=False)),
    ],
)
def test_create_model_passes_engine_settings(spy, algorithm, total, args, factory, passed):
    det = _Detector(algorithm, total, **args)
    before = (det.model_description, det.model_name)
    model = U.create_model(caller_self=det, **det.all_args)
    assert spy[-1][0] == factory
    for key, value in passed.items():
        assert spy[-1][1][key] == value, key
    if factory.startswith("arimax"):
        assert (det.model_description, det.model_name) == before and not hasattr(det, "model_id")
    else:
        assert hasattr(model, "update_model") and not model.is_initialized()
        assert det.model_description.startswith(algorithm + "_{")
    if algorithm == "arima" and args.get("d", 0) is None:
        assert "d" not in spy[-1][1]
    if algorithm == "arma":
        assert "d" not in spy[-1][1]


def test_create_model_records_and_names(spy):
    det = _Detector("hw", 1000, min_training_data=48)
    U.create_model(caller_self=det, **det.all_args)
    assert det.model_id == "st_6"
    assert det.model_description == (
        "hw_{'algorithm_type': 'additive', 'number_of_samples': 48, 'min_training_data': 48, "
        "'is_season_length': False}"
    )
    # One suffix however many target models are created.
    U.create_model(caller_self=det, **det.all_args)
    assert det.model_name == "PointwiseForecasting_hw_additive"
    det = _Detector("hw", 1000, min_training_data=48, algorithm_type="multiplicative")
    U.create_model(caller_self=det, **det.all_args)
    assert det.model_id == "st_7"
    det = _Detector("hw", 100)
    det.algorithm_type = "multiplicative"
    U.create_model(caller_self=det, **det.all_args)
    assert spy[-1][1]["algorithm_type"] == "multiplicative"
    assert det.all_args["samples_per_season"] == 25 and det.all_args["initial_training_seasons"] == 4
    det = _Detector("autoforecaster", 300, min_training_data=None)
    U.create_model(caller_self=det, **det.all_args)
    assert det.all_args["min_training_data"] == 300 and det.model_id == "st_5"


@pytest.mark.parametrize("name", ["hws", "auto", " hw", "lstm"])
def test_create_model_unknown_names(name):
    with pytest.raises(ValueError, match="^Unknown Algorithm$"):
        U.create_model(caller_self=_Detector(name, 100), algorithm=name)
    with pytest.raises(KeyError):
        U.create_model(caller_self=_Detector("hw", 100))


@pytest.mark.parametrize("algorithm", ["hw", "arima", "arma", "bats", "autoforecaster"])
def test_every_name_trains_a_real_model(algorithm):
    y = _seasonal(240)
    det = _Detector(algorithm, 240, min_training_data=96, training_sample_size=96)
    model = U.create_model(caller_self=det, **det.all_args)
    model.update_model(list(range(240)), y.tolist())
    assert model.is_initialized()
    lo, hi = model.bounds_at(240, 0.95)
    assert lo < hi and np.isfinite(lo) and np.isfinite(hi)


# ---------------------------------------------------------------- sizes and seasons
@pytest.mark.parametrize(
    "seasons, n, expected",
    [([12, 24], 1000, (48, 24, 1000, 24)), ([], 1000, (10, 5, 1000, 1)), ([-1], 1000, (250, 125, 1000, -1)),
     ([-1], 2000, (300, 150, 2000, -1)), ([-1], 20, (10, 5, 20, -1)), ([3.7], 100, (10, 5, 100, 3.7)),
     ("fail", 4, (10, 5, 8, 1))],
)
def test_init_samples(monkeypatch, caplog, seasons, n, expected):
    class Picker:
        def get_multi_season_length(self, k, y):
            if seasons == "fail":
                raise ValueError("no seasons")
            return list(seasons)

    monkeypatch.setattr(pavi.forecasters, "period_picker", lambda *a, **k: Picker())
    with caplog.at_level(logging.WARNING):
        assert U.get_init_samples(list(range(n))) == expected
    assert ("Cannot find seasons" in caplog.text) == (seasons == "fail")


def test_init_samples_upper_limit_not_on_the_period_path(monkeypatch):
    class Picker:
        def get_multi_season_length(self, k, y):
            return [150]

    monkeypatch.setattr(pavi.forecasters, "period_picker", lambda *a, **k: Picker())
    assert U.get_init_samples(list(range(1000)), upper_limit=200, lower_limit=8)[:2] == (300, 150)


@pytest.mark.parametrize(
    "n, seasons, expected",
    [(800, None, 800), (5000, None, 1000), (500, [7, 24], 500), (5000, [24, 7], 1000), (1500, [], 1500),
     (2500, [], 2200), (3000, [24], 2200), (3000, [1600], 2200), (100000, [2000], 4000),
     (100000, [20000], 2200 + int(100000 / math.log(100000))), (100000, [2000, 500], 2200),
     (10_000_000, [400000], 300000)],
)
def test_bats_init_samples(n, seasons, expected):
    assert U.get_bats_init_samples(n, seasons) == expected
    if seasons:
        assert seasons == sorted(seasons)


def test_season_from_the_engine_picker():
    period, seasons = U.get_regular_season_periodicity(_seasonal(600, period=24))
    assert period == 24 and seasons[-1] == 24 and seasons == sorted(seasons)
    period, seasons = U.get_regular_season_periodicity([1.0, 2.0])
    assert period == 1


# ---------------------------------------------------------------- generation
def _gen_detector(algorithm, total, **kw):
    det = _Detector(algorithm, total)
    det.__dict__.update(kw)
    return det


@pytest.mark.parametrize(
    "targets, ts_col, expected",
    [(-1, 3, [0, 1, 2, 4]), (-1, -1, [0, 1, 2, 3, 4]), ([4, 1, 4], -1, [1, 4]), ([4, 1], 1, [1, 4])],
)
def test_populate_data_column_selection(targets, ts_col, expected):
    X = np.arange(50, dtype=float).reshape(10, 5)
    det = _gen_detector("hw", 10, target_column_indices=targets)
    out = []
    U.populate_data(det, X, ts_col, out)
    assert len(out) == len(expected)
    for col, values in zip(expected, out):
        np.testing.assert_array_equal(values, X[:, col])


def test_labelled_anomalies_are_replaced_without_touching_the_callers_table():
    X = np.column_stack([np.arange(8, dtype=float), np.arange(8, dtype=float) * 10])
    labels = np.ones((8, 2))
    labels[[2, 5], 0] = -1
    original = X.copy()
    det = _gen_detector("hw", 8, update_with_anomaly=False)
    out = []
    U.populate_data(det, X, -1, out, labels)
    np.testing.assert_array_equal(X, original)
    keep = np.ones(8, bool)
    keep[[2, 5]] = False
    assert out[0][2] == pytest.approx(X[keep, 0].mean())
    assert np.delete(out[0], [2, 5]).tolist() == X[keep, 0].tolist()
    np.testing.assert_array_equal(out[1], X[:, 1])
    assert det.anomalies_replaced
    for kw, lab in ((dict(update_with_anomaly=True), labels), (dict(update_with_anomaly=False), None),
                    (dict(update_with_anomaly=False), np.ones((0, 2)))):
        det = _gen_detector("hw", 8, **kw)
        out = []
        U.populate_data(det, X, -1, out, lab)
        assert not det.anomalies_replaced and out[0].tolist() == X[:, 0].tolist()


@pytest.mark.parametrize(
    "n, period, expected",
    [(40, 12, 40), (100, 12, 48), (100, -1, -4), (2201, 1, 2200), (2200, 1, 2200), (500, 1, 500)],
)
def test_training_size_rule(monkeypatch, n, period, expected):
    monkeypatch.setattr(U, "get_regular_season_periodicity", classmethod(lambda cls, X, **k: (period, [period])))
    det = _gen_detector("hw", n, error_history_length=5)
    det.all_args["error_history_length"] = 5
    U.generate_ad_models(det, np.ones((n, 1)), -1, [])
    assert det.all_args["min_training_data"] == expected == det.all_args["training_sample_size"]
    assert det.all_args["error_history_length"] == 5 and det.all_args["error_horizon_length"] == 2
    assert len(det.model) == 1


def test_generation_sizes_bats_and_reports_unknown_names():
    y = _seasonal(300, period=12)
    det = _gen_detector("BATS", 300, scalers=[])
    U.generate_ad_models(det, y.reshape(-1, 1), -1, [])
    assert det.all_args["samples_per_season"] == 12 and det.all_args["initial_training_seasons"] == 25
    assert det.all_args["min_training_data"] == 48 and len(det.model) == 1 and len(det.scalers) == 1
    det = _gen_detector("arima", 300)
    U.generate_ad_models(det, y.reshape(-1, 1), -1, [])
    assert "samples_per_season" not in det.all_args
    det = _gen_detector("nope", 300)
    out = []
    with pytest.raises(Exception, match="^Unknown Algorithm$") as info:
        U.generate_ad_models(det, np.column_stack([y, y]), -1, out)
    assert type(info.value) is Exception and len(out) == 1 and det.model == []


# ---------------------------------------------------------------- model state
def test_models_copy_and_model_state(caplog):
    y = _seasonal(200)
    model = U.create_model(caller_self=_Detector("arima", 200), algorithm="arima", min_training_data=60)
    model.update_model(list(range(200)), y.tolist())
    with caplog.at_level(logging.ERROR):
        assert U.get_models_copy(None) is None
    assert "No model defined" in caplog.text
    assert U.get_models_copy([]) == []
    (copy,) = U.get_models_copy([model])
    assert copy is not model and copy.forecast_at(200) == model.forecast_at(200)
    copy.update_model(200, 99.0)
    assert model.last_time_updated == 199 and copy.last_time_updated == 200
    pair = U.get_models_copy((model, 1))
    assert isinstance(pair, tuple) and pair[0] is not model
    assert U.get_models_copy(lambda: 0) is None

    fresh = U.create_model(caller_self=_Detector("arima", 200), algorithm="arima")
    det = _Detector("arima", 0)
    det.model = [model, model, fresh]
    det.model[1] = pickle.loads(pickle.dumps(model))
    det.model[1].update_model(200, 10.0)
    assert U.get_last_updated(det) == 200
    assert U.get_train_interval(det) == 1.0
    det.model = [fresh]
    assert U.get_last_updated(det) == -1 and U.get_train_interval(det) == -1
    det.model_name = "arimax"
    det._timestamps = [100, 160, 220]
    assert U.get_train_interval(det) == 60 and U.get_last_updated(det) == 220
    det._timestamps = [5]
    assert U.get_train_interval(det) == -1
    det._timestamps = []
    assert U.get_last_updated(det) == -1
    det.model_name = "x_arimax"
    assert U.get_last_updated(det) == -1


# ---------------------------------------------------------------- scores and time stamps
def test_pi_multiplier_is_the_normal_quantile():
    for level in (0.0, 0.5, 0.9, 0.95, 0.99):
        assert U.compute_PI_multiplier(level) == pytest.approx(norm.ppf((1 + level) / 2), abs=1e-12)
    assert U.compute_PI_multiplier() == pytest.approx(1.959964, abs=1e-6)
    assert math.isinf(U.compute_PI_multiplier(1)) and math.isnan(U.compute_PI_multiplier(1.5))


@pytest.mark.parametrize(
    "interval, truth, expected",
    [([8, 12], 13, 3 / (2 / norm.ppf(0.975))), ([12, 8], 13, 3 / (2 / norm.ppf(0.975))), ([10, 10], 10, 0),
     ([10, 10], 11, 10**10), ([float("inf"), 1, 2], 0, 0), ([-np.inf, 3], 0, 0),
     ([float("nan"), 4], 0, 0 / (4 / norm.ppf(0.975))), ([4, float("nan")], 1, 0), ([10, 10], float("nan"), 10**10)],
)
def test_interval_score(interval, truth, expected):
    score = U.compute_score_from_interval(interval, truth)
    assert score == pytest.approx(expected)
    if type(expected) is int:
        assert type(score) is int


def test_interval_score_errors_and_nan():
    with pytest.raises(ValueError, match="^Prediction Interval array should be lenght 2, provided prediction_interval="):
        U.compute_score_from_interval([1, 2, 3], 0)
    assert math.isnan(U.compute_score_from_interval([8, 12], float("nan")))


@pytest.mark.parametrize(
    "stamp, expected",
    [(86400, 86400), (86400.9, 86400), ("86400", 86400), ("1970-01-02 00:00:00", 86400),
     ("2020-02-29 12:30:05", 1582979405)],
)
def test_unix_timestamps_in_utc(utc, stamp, expected):
    assert U.get_unixtimestamp(stamp) == expected


@pytest.mark.parametrize("stamp", ["1970-01-02T00:00:00", "1970-01-02 00:00:00.5", None, "tomorrow"])
def test_unix_timestamp_refusals(stamp):
    with pytest.raises(TypeError, match="^Data format conversion not supported$"):
        U.get_unixtimestamp(stamp)


def test_unix_timestamps_follow_the_local_zone(monkeypatch):
    monkeypatch.setenv("TZ", "Europe/Berlin")
    time.tzset()
    try:
        assert U.get_unixtimestamp("1970-01-02 00:00:00") == 86400 - 3600
        conv = U.get_vectorize_unixts()
        assert conv(np.array(["2021-07-01 00:00:00"])).tolist() == [1625090400]
    finally:
        monkeypatch.undo()
        time.tzset()


def test_vectorised_timestamps_equal_the_scalar_ones(utc):
    conv = U.get_vectorize_unixts()
    out = conv(np.array(["1970-01-02 00:00:00", "1970-01-02 00:00:01"]))
    assert out.dtype.kind == "i" and out.tolist() == [86400, 86401]
    texts = np.array([["2021-03-28 01:30:00", "86400"], ["2021-03-28 01:30:00", "2000-01-01 00:00:00"]])
    np.testing.assert_array_equal(conv(texts), np.vectorize(U.get_unixtimestamp)(texts))
    np.testing.assert_array_equal(conv(np.array([1.9, -1.9, 5.0])), [1, -1, 5])
    mixed = np.array([86400, "1970-01-02 00:00:00"], dtype=object)
    assert conv(mixed).tolist() == [86400, 86400]
    with pytest.raises(ValueError):
        conv(np.array([]))
    with pytest.raises(TypeError):
        conv(np.array(["1970-01-02T00:00:00"]))
