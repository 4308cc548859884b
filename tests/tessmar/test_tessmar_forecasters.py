"""Tests of the statistical engine forecaster: construction, model factory, training, prediction,
pickling, presets and the exogenous-input algorithms."""

import logging
import pickle
import re

import numpy as np
import pytest
import statsmodels.datasets
from sklearn.base import clone

import quilta_ts_libs.deps.pavi.forecasters as engine_forecasters
from quilta_ts_libs.tessmar import tessmar_forecasters as tf
from quilta_ts_libs.tessmar.tessmar_forecasters import EXOGENOUS_MODELS, TessMarForecaster
from quilta_ts_libs.utils.messages.messages import Messages


def message(code, *args):
    return Messages.get_message(*args, message_id=code)


def smape(y, p):
    y, p = np.asarray(y, dtype=float), np.asarray(p, dtype=float)
    return float(np.mean(200 * np.abs(y - p) / (np.abs(y) + np.abs(p))))


@pytest.fixture(scope="module")
def co2():
    """Monthly mean CO2 at Mauna Loa (bundled with statsmodels): trend and a 12-month season."""
    series = statsmodels.datasets.co2.load_pandas().data["co2"].resample("MS").mean().ffill()
    return series.to_numpy()[-240:]


def seasonal(n=120, period=12, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    return 50 + 0.1 * t + 5 * np.sin(2 * np.pi * t / period) + rng.normal(scale=0.3, size=n)


class FakeModel:
    def __init__(self, initialized, last, interval=1.0, forecast=0.0):
        self._initialized, self.last_time_updated, self.average_interval = initialized, last, interval
        self.forecast = forecast

    def is_initialized(self):
        return self._initialized

    def forecast_at(self, at):
        if isinstance(self.forecast, BaseException):
            raise self.forecast
        return self.forecast

    def forecast_at_many(self, ats):
        return [self.forecast_at(at) for at in ats]


# ---------------------------------------------------------------- construction and small methods


def test_defaults_and_small_methods():
    f = TessMarForecaster()
    assert (f.algorithm, f.algorithm_type, f.ts_icol_loc, f.prediction_horizon, f.log_transformed) == (
        "hw", "additive", -1, 1, True)
    assert (f.target_column_indices, f.feature_column_indices, f.exog_column_indices) == (-1, -1, -1)
    assert (f.n_features_, f.n_targets_, f.is_exogenous_pipeline_, f.model_family) == (-1, -1, False, "statistical")
    assert (f.model_name, f.model_id, f.model_description, f.model, f.model_update_predict) == ("hw", None, None, [], None)
    assert not hasattr(f, "is_fitted_")
    assert f.all_args == {"algorithm": "hw", "algorithm_type": "additive"}
    assert f.get_model_params() is f.all_args
    assert f.name() == "TessMarForecaster"
    assert TessMarForecaster.get_exogenous_modelnames() is f.get_exogenous_modelnames() is EXOGENOUS_MODELS
    g = TessMarForecaster(log_transform=False, p_max=3)
    assert g.log_transformed is False
    assert g.all_args == {"log_transform": False, "p_max": 3, "algorithm": "hw", "algorithm_type": "additive"}
    h = TessMarForecaster(algorithm="ARIMAX")
    assert h.is_exogenous_pipeline_ and h.algorithm == h.model_name == h.all_args["algorithm"] == "ARIMAX"


@pytest.mark.parametrize(
    "features, targets, exog, n_features",
    [([1, 2, 3], [1], [2, 3], 2), ([1, 2, 3], -1, -1, -1), ([1], [1], [], -1), (-1, [1], -1, -1)],
)
def test_exogenous_columns_at_construction(features, targets, exog, n_features):
    f = TessMarForecaster(feature_column_indices=features, target_column_indices=targets)
    assert (f.exog_column_indices, f.n_features_) == (exog, n_features)


def test_set_params_keeps_the_training_rule_and_clone_keeps_the_options():
    f = TessMarForecaster(algorithm="hw", min_training_data=0.99)
    assert f.set_params(p_max=3) is f
    assert f.all_args == {"algorithm": "hw", "algorithm_type": "additive", "min_training_data": 0.99, "p_max": 3}
    f.set_params(algorithm="arima")
    assert (f.algorithm, f.model_name, f.all_args["algorithm"]) == ("arima", "arima", "arima")
    f.set_params(algorithm="arimax")
    assert f.is_exogenous_pipeline_
    c = clone(TessMarForecaster(algorithm="bats", training_sample_size=0.25, prediction_horizon=4))
    assert (c.algorithm, c.prediction_horizon, c.all_args["training_sample_size"]) == ("bats", 4, 0.25)


# ---------------------------------------------------------------- identifiers and presets


@pytest.mark.parametrize(
    "name, params, expected",
    [
        ("HW", dict(algorithm_type="Additive", compute_seasonality=False, use_full_error_history=False,
                    is_season_length=False, number_of_samples=10), "st_16"),
        ("hw", dict(algorithm_type="multiplicative", compute_seasonality=False), "st_2"),
        ("hw", dict(algorithm_type="multiplicative", compute_seasonality=False, use_full_error_history=False), "st_"),
        ("hw", dict(algorithm_type="additive", compute_seasonality=0, use_full_error_history=False), "st_"),
        ("hw", dict(algorithm_type="multiplicative", is_season_length=False, number_of_samples=5), "st_7"),
        ("hw", dict(algorithm_type="multiplicative", is_season_length=False, use_full_error_history=True), "st_"),
        ("bats", dict(box_cox_transform=False), "st_3"),
        ("bats", {}, "st_"),
        ("arima", dict(use_full_error_history=True, force_model=True, min_training_data=-1.0), "st_4"),
        ("arima", dict(use_full_error_history=True, force_model=False, min_training_data=-1), "st_"),
        ("autoforecaster", {}, "st_5"),
        ("auto", {}, "st_"),
        ("arma", {}, "st_"),
        ("arimax", {}, "st_"),
    ],
)
def test_model_id(name, params, expected):
    assert TessMarForecaster.get_model_id(name, **params) == expected


def test_model_id_of_hw_without_type_fails():
    with pytest.raises(AttributeError):
        TessMarForecaster.get_model_id("hw")


def test_presets():
    presets = TessMarForecaster.get_estimators(log_transform=True)
    assert [(p.algorithm, p.algorithm_type) for p in presets] == [
        ("hw", "additive"), ("hw", "multiplicative"), ("arima", "additive"), ("bats", "additive")]
    assert [p.all_args.get("min_training_data") for p in presets] == [0.99, 0.99, -1, None]
    assert presets[2].all_args["use_full_error_history"] is True and presets[2].all_args["force_model"] is False
    assert presets[3].all_args["training_sample_size"] == 0.25 and presets[3].all_args["box_cox_transform"] is False
    for p in presets:
        assert (p.log_transformed, p.prediction_horizon, p.lookback_win, p.target_column_indices, p.ts_icol_loc) == (
            False, -1, 1, -1, -1)
    again = TessMarForecaster.get_estimators()
    assert all(a is not b for a, b in zip(presets, again))


def test_param_dist_is_new_each_call():
    dist = TessMarForecaster.get_param_dist()
    assert dist["algorithm"] == ["hw", "arima", "arma", "bats", "autoforecaster"]
    assert dist is not TessMarForecaster.get_param_dist()


# ---------------------------------------------------------------- engine model factory


@pytest.mark.parametrize(
    "kw, n, description, model_id",
    [
        ({"algorithm": "arima"}, 100, "arima_{'min_training_data': 99}", "st_"),
        ({"algorithm": "Arima"}, 1000000, "arima_{'min_training_data': 999999}", "st_"),
        ({"algorithm": "arima"}, 1, "arima_{'min_training_data': -1}", "st_"),
        ({"algorithm": "arima"}, None, "arima_{'min_training_data': 0.999999}", "st_"),
        ({"algorithm": "arima", "error_horizon_length": 0.001}, 100,
         "arima_{'error_horizon_length': 2, 'min_training_data': 99}", "st_"),
        ({"algorithm": "arima", "min_training_data": 0.29}, 100, "arima_{'min_training_data': 29}", "st_"),
        ({"algorithm": "hw", "min_training_data": 0.29}, 100,
         "hw_{'algorithm_type': 'additive', 'number_of_samples': 28, 'min_training_data': 0.29, "
         "'is_season_length': False}", "st_6"),
        ({"algorithm": "HW", "min_training_data": 0.995}, 500,
         "hw_{'algorithm_type': 'additive', 'number_of_samples': 500, 'min_training_data': 0.995, "
         "'is_season_length': False}", "st_6"),
        ({"algorithm": "hw", "min_training_data": 0.3, "algorithm_type": "multiplicative"}, 333,
         "hw_{'algorithm_type': 'multiplicative', 'number_of_samples': 99, 'min_training_data': 0.3, "
         "'is_season_length': False}", "st_7"),
        ({"algorithm": "hw", "min_training_data": 2500000}, 10,
         "hw_{'algorithm_type': 'additive', 'number_of_samples': 1000000, 'min_training_data': 2500000, "
         "'is_season_length': False}", "st_6"),
        ({"algorithm": "hw", "min_training_data": -1, "algorithm_type": ""}, 50,
         "hw_{'algorithm_type': 'additive', 'number_of_samples': -50, 'min_training_data': -1, "
         "'is_season_length': False}", "st_6"),
        ({"algorithm": "hw", "algorithm_type": "additive"}, 100,
         "hw_{'algorithm_type': 'additive', 'samples_per_season': 25, 'initial_training_seasons': 4}", "st_"),
        ({"algorithm": "hw", "samples_per_season": 0.7, "error_history_length": 0.2,
          "algorithm_type": "multiplicative"}, 40,
         "hw_{'samples_per_season': 20, 'algorithm_type': 'multiplicative', 'error_history_length': 8, "
         "'initial_training_seasons': 2}", "st_"),
        ({"algorithm": "bats"}, 250, "bats_{'training_sample_size': 249}", "st_"),
        ({"algorithm": "bats", "training_sample_size": None}, None, "bats_{'training_sample_size': 8}", "st_"),
        ({"algorithm": "autoforecaster"}, 5, "autoforecaster_{'min_training_data': 8}", "st_5"),
        ({"algorithm": "arma", "p_max": 2}, 100, "arma_{'min_training_data': 99, 'p_max': 2}", "st_"),
    ],
)
def test_factory_arguments(kw, n, description, model_id):
    f = TessMarForecaster(algorithm=kw["algorithm"].lower())
    f._totalsamples = n
    model = f._getModel(**kw)
    assert isinstance(model, engine_forecasters.OnlinePredictor)
    assert not model.is_initialized()
    assert (f.model_description, f.model_id) == (description, model_id)


def test_factory_writes_derived_options_and_names():
    f = TessMarForecaster(algorithm="hw")
    f._totalsamples = 100
    f._getModel(algorithm="hw", algorithm_type="additive")
    assert (f.all_args["samples_per_season"], f.all_args["initial_training_seasons"], f.model_name) == (
        25, 4, "hw_additive")
    a = TessMarForecaster(algorithm="autoforecaster")
    a._getModel(algorithm="autoforecaster", min_training_data=None)
    assert a.all_args["min_training_data"] == 8
    kept = TessMarForecaster(algorithm="hw_x")
    kept.model_name = "my_name"
    kept._getModel(algorithm="hw", min_training_data=5)
    assert kept.model_name == "my_name"


def test_factory_of_the_exogenous_algorithms(monkeypatch):
    for name in sorted(EXOGENOUS_MODELS):
        assert type(TessMarForecaster(algorithm=name)._getModel(algorithm=name)).__name__ == "HorizonLearner"
    calls = []
    monkeypatch.setattr(engine_forecasters, "arimax_palr", lambda **kw: calls.append(kw) or "model")
    f = TessMarForecaster(algorithm="ARIMAX_PALR", difference_all_data=False, diff_eta=False)
    assert f._getModel(algorithm="ARIMAX_PALR", disable_difference=True) == "model"
    assert calls == [{"disable_difference": True, "difference_all_data": False, "diff_eta": False}]
    assert (f.model_name, f.model_id, f.model_description) == ("ARIMAX_PALR", None, None)


def test_factory_rejects_unknown_names():
    with pytest.raises(ValueError, match=re.escape(message("QUILTATSLIBS0004E"))):
        TessMarForecaster()._getModel(algorithm="auto")
    with pytest.raises(KeyError):
        TessMarForecaster()._getModel()


# ---------------------------------------------------------------- training


def test_training_columns_time_stamps_and_bulk_replay():
    y = seasonal(96)
    X = np.column_stack([np.arange(96) * 2, y, y[::-1]])
    f = TessMarForecaster(algorithm="hw", min_training_data=0.99, ts_icol_loc=[0], log_transformed=False)
    assert f.fit(X) is f
    assert (f.n_targets_, len(f.model), f._totalsamples, f._timestamps[:3]) == (2, 2, 96, [0, 2, 4])
    assert f.is_fitted_
    # One bulk call per target equals one update per observation.
    one_by_one = f._getModel(**f.all_args)
    for t, v in zip(f._timestamps, y):
        one_by_one.update_model(int(t), float(v))
    times = [f.get_last_updated() + 2 * i for i in range(1, 6)]
    assert [one_by_one.forecast_at(t) for t in times] == [f.model[0].forecast_at(t) for t in times]


@pytest.mark.parametrize(
    "ts_icol_loc, targets, expected",
    [(-1, -1, 3), ([], -1, 3), ([0, 2], -1, 2), ([0], [2, 1], 2), ([0], [], 0)],
)
def test_number_of_targets(ts_icol_loc, targets, expected):
    X = np.column_stack([np.arange(60), seasonal(60), seasonal(60, seed=1)])
    f = TessMarForecaster(algorithm="hw", min_training_data=0.99, ts_icol_loc=ts_icol_loc,
                          target_column_indices=targets).fit(X)
    assert f.n_targets_ == len(f.model) == expected
    assert f.is_fitted_


def test_training_failures():
    X = np.column_stack([np.arange(60), seasonal(60)])
    with pytest.raises(RuntimeError, match=re.escape(message("QUILTATSLIBS0005E", "3"))):
        TessMarForecaster(ts_icol_loc=[3]).fit(X)
    with pytest.raises(RuntimeError, match=re.escape(message("QUILTATSLIBS0005E", "-1"))):
        TessMarForecaster(ts_icol_loc=[-1]).fit(X)
    with pytest.raises(Exception, match=r"^Failed to Fit Model\.hw_additive$") as info:
        TessMarForecaster(ts_icol_loc=[0], target_column_indices=[1, 1]).fit(X)
    assert isinstance(info.value.__cause__, IndexError)
    for name in ("nonesuch", "holtwinters"):
        with pytest.raises(ValueError, match=re.escape(message("QUILTATSLIBS0004E")) + f".*{name}"):
            TessMarForecaster(algorithm=name).fit(X)


def test_time_values_truncate_and_log_transform_switches_off():
    X = np.column_stack([[1.9, 2.5, 3.0] + list(range(4, 61)), seasonal(60)])
    f = TessMarForecaster(algorithm="hw", min_training_data=0.99, ts_icol_loc=[0]).fit(X)
    assert f._timestamps[:3] == [1, 2, 3] and f.log_transformed is True and f.log_transformed_ is True
    Y = seasonal(60)
    Y[5] = -3
    g = TessMarForecaster(algorithm="hw", min_training_data=0.99).fit(Y.reshape(-1, 1))
    assert g.log_transformed is False and g.log_transformed_ is False
    # The fitted model saw the raw values: its last one-step level is near the raw scale.
    assert abs(g.model[0].forecast_at(g.get_last_updated()) - Y[-1]) < 5


def test_arima_retries_train_fresh_models(monkeypatch, caplog):
    sizes, built = [], []
    real = engine_forecasters.arima

    def spy(**kw):
        sizes.append(kw.get("min_training_data"))
        built.append(real(**kw))
        return built[-1]

    monkeypatch.setattr(engine_forecasters, "arima", spy)
    never = np.full((100, 1), np.nan)
    never[-1] = 1.0  # one value: no training size is ever reached
    with caplog.at_level(logging.WARNING, logger=tf.logger.name), pytest.warns(UserWarning, match="did not initialise"):
        f = TessMarForecaster(algorithm="arima", log_transformed=False).fit(never)
    assert sizes[1:] == [100, 75, 50, 25, -1]
    assert len({id(m) for m in built}) == 6 and f.model[0] is built[-1]
    assert f.all_args["min_training_data"] == -1 and not hasattr(f, "is_fitted_")
    assert "Failed to train/update Model." in caplog.text
    assert TessMarForecaster(algorithm="arima").fit(seasonal(50).reshape(-1, 1)).all_args.get(
        "min_training_data") is None
    assert TessMarForecaster(algorithm="arima").fit(seasonal(51).reshape(-1, 1)).all_args["min_training_data"] == 51


def test_hw_multiplicative_schedule(monkeypatch, caplog):
    shares = []
    real = TessMarForecaster._getModel

    def spy(self, **kw):
        shares.append(kw.get("min_training_data"))
        return real(self, **kw)

    monkeypatch.setattr(TessMarForecaster, "_getModel", spy)
    monkeypatch.setattr(TessMarForecaster, "is_prediction_valid", lambda self, t, p: False)
    with caplog.at_level(logging.WARNING, logger=tf.logger.name):
        f = TessMarForecaster(algorithm="hw", algorithm_type="multiplicative")
        f.fit(seasonal(120).reshape(-1, 1))
    assert shares[1:] == [0.99, 0.90, 0.80, 0.70, 0.50, 0.40, 0.30]
    assert f.all_args["min_training_data"] == 0.30
    assert not f.model[0].is_initialized() and not hasattr(f, "is_fitted_")
    assert "Failed to train/update HW Multiplicative Model." in caplog.text
    monkeypatch.undo()
    monkeypatch.setattr(TessMarForecaster, "_getModel", spy)
    shares.clear()
    g = TessMarForecaster(algorithm="hw", algorithm_type="multiplicative").fit(seasonal(120).reshape(-1, 1))
    assert shares[1:] == [0.99] and g.is_fitted_


@pytest.mark.parametrize(
    "true, predicted, valid",
    [(100, 38, True), (100, 37, False), (100, 263, True), (100, 264, False), (0, 0, True), (0, 5, False),
     (100, -100, False), (100, np.nan, False), (np.nan, 100, False), ([100, 100], [100, 101], True)],
)
def test_prediction_validity(true, predicted, valid):
    assert TessMarForecaster().is_prediction_valid(true, predicted) is valid


def test_exogenous_training_and_continuation():
    rng = np.random.default_rng(1)
    x, z = rng.uniform(0, 10, size=130), rng.uniform(0, 1, size=130)
    y = 3 * x + 2 * z + 5 + rng.normal(scale=0.1, size=130)
    X = np.column_stack([np.arange(130), y, x, z])
    f = TessMarForecaster(algorithm="arimax", ts_icol_loc=[0], target_column_indices=[1],
                          feature_column_indices=[1, 2, 3], prediction_horizon=3, log_transformed=False)
    f.fit(X[:100])
    assert (f.exog_column_indices, f.n_features_, f.is_exogenous_pipeline_) == ([2, 3], 2, True)
    assert f.last_exogenous_values == [x[99], z[99]]
    future = np.column_stack([x[100:103], z[100:103]])
    np.testing.assert_allclose(f.predict(supporting_features=future).ravel(), y[100:103], atol=0.5)
    # Continued training learns the new rows: the fitted models move on by 30 steps.
    f.fit(X[100:130])
    assert (f.get_last_updated(), f._totalsamples, f.last_exogenous_values) == (129, 130, [x[129], z[129]])
    g = TessMarForecaster(algorithm="arimax", ts_icol_loc=[0], target_column_indices=[1],
                          feature_column_indices=[1, 2, 3], prediction_horizon=3, log_transformed=False).fit(X)
    np.testing.assert_allclose(f.predict(supporting_features=future), g.predict(supporting_features=future))
    h = TessMarForecaster(algorithm="arimax", prediction_horizon=2).fit(y.reshape(-1, 1))
    assert h.last_exogenous_values is None and h.is_fitted_ and np.isfinite(h.predict()).all()


# ---------------------------------------------------------------- prediction


@pytest.fixture(scope="module")
def fitted():
    X = np.column_stack([seasonal(120), seasonal(120, seed=3) + 10])
    return TessMarForecaster(algorithm="hw", min_training_data=0.99, prediction_horizon=3).fit(X), X


def test_forecast_only_steps_and_untouched_models(fitted):
    f, X = fitted
    expected = np.array([[f.model[k].forecast_at(119 + i) for k in range(2)] for i in (1, 2, 3)])
    np.testing.assert_allclose(f.predict(), np.expm1(expected) - 1)
    before = f.predict(prediction_horizon=5)
    history = X[-3:] + 1
    after_history = f.predict(history)
    assert after_history.shape == (3, 2)
    assert not np.array_equal(after_history, before[:3])
    assert f.model_update_predict is None  # each call works on copies of its own
    np.testing.assert_array_equal(f.predict(prediction_horizon=5), before)
    assert [m.last_time_updated for m in f.model] == [119, 119]
    assert f.predict(prediction_horizon=0).shape == (0,)


@pytest.mark.parametrize(
    "model, outcome",
    [
        (FakeModel(True, 10, forecast=np.nan), [[np.nan], [np.nan]]),
        (FakeModel(True, 10, forecast=np.inf), [[np.inf], [np.inf]]),
        (FakeModel(True, 10, forecast=RuntimeError("engine")), RuntimeError),
        (FakeModel(True, 10, forecast=KeyboardInterrupt()), KeyboardInterrupt),
        (FakeModel(False, 10), RuntimeError),  # no initialised model: no spacing to step by
    ],
)
def test_forecast_only_faults_are_not_hidden(model, outcome):
    f = TessMarForecaster(log_transformed=False)
    f.model = [model]
    f.set_model_fitted()
    if isinstance(outcome, list):
        np.testing.assert_array_equal(f.predict_on_history_single(None, prediction_horizon=2), outcome)
    else:
        with pytest.raises(outcome):
            f.predict_on_history_single(None, prediction_horizon=2)


def test_failed_history_update_is_an_error(fitted, monkeypatch):
    f, X = fitted
    def fail(*args):
        raise ValueError("rejected")

    monkeypatch.setattr(type(f.model[1]), "update_model", fail)
    with pytest.raises(ValueError, match="rejected"):
        f.predict_on_history_single(X[:2])


def test_history_rows_with_time_stamps(capsys, caplog):
    y = seasonal(60)
    X = np.column_stack([np.arange(60), y])
    f = TessMarForecaster(algorithm="hw", min_training_data=0.99, ts_icol_loc=[0], prediction_horizon=2).fit(X)
    with caplog.at_level(logging.WARNING, logger=tf.logger.name):
        skipped = f.predict(np.array([[61, 50.0], [60, 50.0], [59, 50.0], [62, 50.0]]))
    assert capsys.readouterr().out == ""
    assert caplog.text.count("Skipping") == 1
    assert "Skipping 2 history row(s)" in caplog.text and "row 1: time 60 after 61" in caplog.text
    # The skipped rows leave no trace: the forecast is the one after the rows 61 and 62 alone.
    np.testing.assert_array_equal(skipped, f.predict(np.array([[61, 50.0], [62, 50.0]])))
    with pytest.raises(RuntimeError, match=re.escape(message("QUILTATSLIBS0005E", "2"))):
        f.predict(np.array([[61, 50.0]]), ts_col_loc=2)
    with pytest.raises(Warning, match=re.escape(message("QUILTATSLIBS0007E"))):
        f.predict(np.array([[61, -3.0]]))


def test_prediction_input_checks(fitted):
    f, X = fitted
    bad = X[-2:].copy()
    bad[0, 1] = np.nan
    with pytest.raises(Exception, match=re.escape(message("QUILTATSLIBS0067E"))):
        f.predict(bad)
    with pytest.raises(Exception, match=re.escape(message("QUILTATSLIBS0067E"))):
        f.predict_sliding_window(bad)
    with pytest.raises(Exception, match=re.escape(message("QUILTATSLIBS0056E"))):
        TessMarForecaster().predict_on_history_single(None)
    np.testing.assert_array_equal(f.predict(X[:0]), f.predict())


@pytest.mark.parametrize(
    "rows, horizon, kind, blocks",
    [(None, 1, "sliding_window", 1), (0, 1, "sliding_window", 1), (1, 1, "sliding_window", 1),
     (4, 1, "SLIDING_WINDOW", 4), (4, 2, "sliding_window", 3), (4, 4, "sliding_window", 1),
     (4, 6, "Sliding_Window", 1)],
)
def test_sliding_window_blocks(fitted, rows, horizon, kind, blocks):
    f, X = fitted
    history = None if rows is None else X[:rows] + 0.5
    out = f.predict(history, prediction_horizon=horizon, prediction_type=kind)
    assert out.shape == (blocks * horizon, 2)
    np.testing.assert_array_equal(out[:horizon], f.predict(prediction_horizon=horizon))


def test_sliding_window_of_an_exogenous_pipeline():
    rng = np.random.default_rng(2)
    x = rng.uniform(0, 10, size=80)
    X = np.column_stack([3 * x + 5, x])
    f = TessMarForecaster(algorithm="arimax", target_column_indices=[0], feature_column_indices=[1],
                          log_transformed=False).fit(X[:70])
    assert f.predict_sliding_window(None).shape == (0,)
    out = f.predict(X[70:74], prediction_type="sliding_window")
    np.testing.assert_allclose(out.ravel(), [f.model[0].forecast_ahead(i + 1, [x[70 + i]]) for i in range(4)])


# ---------------------------------------------------------------- exogenous matrix and training extent


@pytest.mark.parametrize(
    "columns, ts_col, future, n_features, expected",
    [([], -1, False, 2, []), ([], -1, True, 2, []), ([0, 2, 3], 0, False, -1, [[2.0, 3.0], [6.0, 7.0]]),
     ([2, -1], -1, False, -1, [[2.0], [6.0]]), ([2, 2], -1, False, -1, [[2.0, 2.0], [6.0, 6.0]]),
     ([9], -1, True, 2, [[0.0, 1.0], [4.0, 5.0]]), ([9], -1, True, -1, [])],
)
def test_exogenous_matrix(columns, ts_col, future, n_features, expected):
    f = TessMarForecaster()
    f.n_features_ = n_features
    X = np.arange(8).reshape(2, 4)
    assert f._get_exogenous_matrix(X, columns, ts_col, future) == expected
    assert f._get_exogenous_matrix(X[:0], [1], -1) == []


@pytest.mark.parametrize(
    "name, timestamps, models, given, last, interval, size",
    [
        ("arimax", [5], [], None, 5, -1, None),
        ("arimax", [3, 7, 12], [], [FakeModel(True, 99)], 12, 5, None),
        ("arimax", [], [], None, -1, -1, None),
        ("hw", None, [FakeModel(True, 99, 2.0), FakeModel(False, 7)], None, 99, 2.0, 100),
        ("hw", None, [FakeModel(True, 40), FakeModel(True, 50)], None, 50, 1.0, 51),
        ("hw", None, [], None, -1, -1, None),
        ("hw", None, [FakeModel(True, 100)], [FakeModel(True, 120)], 120, 1.0, 101),
    ],
)
def test_training_extent(name, timestamps, models, given, last, interval, size):
    f = TessMarForecaster(algorithm=name)
    f._timestamps, f.model = timestamps, models
    assert f.get_last_updated(given) == last
    assert f.get_train_interval() == interval
    assert f.get_train_size() == size


# ---------------------------------------------------------------- pickling and copies


def test_pickling_round_trip(fitted):
    f, X = fitted
    state = f.__getstate__()
    assert len(state["model_dumps"]) == 2 and state["model"] == [] and state["tmts_context"] is None
    g = pickle.loads(pickle.dumps(f))
    assert g.tmts_context is None and len(g.model) == 2 and g.model[0] is not f.model[0]
    np.testing.assert_array_equal(g.predict(prediction_horizon=6), f.predict(prediction_horizon=6))
    np.testing.assert_array_equal(g.predict(X[-4:] + 1), f.predict(X[-4:] + 1))
    assert len(f.__getstate__()["model_dumps"]) == 2
    empty = pickle.loads(pickle.dumps(TessMarForecaster()))
    assert empty.model == [] and empty.model_dumps == []


def test_restoring_an_older_state():
    state = TessMarForecaster().__getstate__()
    for attr in ("is_exogenous_pipeline_", "feature_column_indices", "difference_all_data", "diff_eta",
                 "disable_difference"):
        del state[attr]
    f = TessMarForecaster.__new__(TessMarForecaster)
    f.__setstate__(state)
    assert (f.is_exogenous_pipeline_, f.feature_column_indices, f.difference_all_data, f.diff_eta,
            f.disable_difference) == (False, [], True, True, False)


def test_model_copies(fitted, caplog):
    f, _ = fitted
    copies = f.get_models_copy(verbose=True)
    assert len(copies) == 2 and all(c is not m for c, m in zip(copies, f.model))
    copies[0].update_model(500, 1.0)
    assert f.model[0].last_time_updated == 119
    with caplog.at_level(logging.WARNING, logger=tf.logger.name):
        assert TessMarForecaster().get_models_copy() is None
    assert "No model defined" in caplog.text
    broken = TessMarForecaster()
    broken.model = [lambda: None]
    with pytest.raises(RuntimeError, match="Model Copy failed"):
        broken.get_models_copy()


# ---------------------------------------------------------------- every algorithm end to end


def _naive_smape(train, test, seasonal_period):
    if seasonal_period:
        return smape(test, train[-seasonal_period:][: len(test)])
    return smape(test, np.repeat(train[-1], len(test)))


@pytest.mark.parametrize(
    "make, baseline",
    [
        (lambda: TessMarForecaster.get_estimators(prediction_horizon=12)[0], 12),
        (lambda: TessMarForecaster.get_estimators(prediction_horizon=12)[1], 12),
        (lambda: TessMarForecaster.get_estimators(prediction_horizon=12)[2], 0),
        (lambda: TessMarForecaster.get_estimators(prediction_horizon=12)[3], 12),
        (lambda: TessMarForecaster(algorithm="bats", prediction_horizon=12), 12),
        (lambda: TessMarForecaster(algorithm="autoforecaster", prediction_horizon=12), 12),
        (lambda: TessMarForecaster(algorithm="arima", prediction_horizon=12), 0),
        (lambda: TessMarForecaster(algorithm="arma", prediction_horizon=12), 0),
        (lambda: TessMarForecaster(algorithm="hw", prediction_horizon=12), None),
    ],
)
def test_every_algorithm_on_a_seasonal_series(co2, make, baseline):
    train, test = co2[:-12], co2[-12:]
    f = make().fit(train.reshape(-1, 1))
    assert f.is_fitted_
    forecast = f.predict()
    assert forecast.shape == (12, 1) and np.isfinite(forecast).all()
    if baseline is not None:
        assert smape(test, forecast.ravel()) <= _naive_smape(train, test, baseline)
    restored = pickle.loads(pickle.dumps(f))
    np.testing.assert_array_equal(restored.predict(), forecast)


def test_log_transform_round_trips(co2):
    train = co2[:-12]
    logged = TessMarForecaster(algorithm="hw", min_training_data=0.99, prediction_horizon=12).fit(train.reshape(-1, 1))
    raw = TessMarForecaster(algorithm="hw", min_training_data=0.99, prediction_horizon=12,
                            log_transformed=False).fit(train.reshape(-1, 1))
    assert logged.log_transformed and not raw.log_transformed
    one_step = logged.model[0].forecast_at(logged.get_last_updated() + 1)
    np.testing.assert_allclose(logged.predict()[0, 0], np.exp(one_step) - 2)
    assert smape(logged.predict(), raw.predict()) < 0.5


def test_score_is_minus_smape_of_the_following_rows(co2):
    train, test = co2[:-12], co2[-12:]
    f = TessMarForecaster(algorithm="hw", min_training_data=0.99).fit(train.reshape(-1, 1))
    expected = -smape(test, f.predict(prediction_horizon=12).ravel())
    assert f.score(test.reshape(-1, 1)) == pytest.approx(expected)
    assert f.score(np.zeros((12, 1)), test) == pytest.approx(expected)


# ---------------------------------------------------------------- failures that say so


def test_unknown_keyword_option_warns_naming_it():
    with pytest.warns(UserWarning, match="samples_per_seasn"):
        f = TessMarForecaster(samples_per_seasn=12)
    assert f.all_args["samples_per_seasn"] == 12  # kept, as the caller's options are


def test_all_nan_target_raises_at_fit():
    X = np.column_stack([seasonal(60), np.full(60, np.nan)])
    with pytest.raises(ValueError, match="target column 1 holds no finite value"):
        TessMarForecaster(algorithm="hw", min_training_data=0.99).fit(X)


def _sunspots_split():
    import pandas as pd

    from quilta_ts_libs.utils.constants import LEARNING_TYPE_TIMESERIES_FORECASTING
    from quilta_ts_libs.utils.table_preparer import TablePreparer

    path = __import__("pathlib").Path(__file__).resolve().parents[2] / "examples" / "data" / "sunspots.csv"
    prep = TablePreparer(holdout_param=0.2, evaluation_param=30, target_columns=["SUNACTIVITY"], timestamp_column="YEAR",
                         learning_type=LEARNING_TYPE_TIMESERIES_FORECASTING)
    prep.prep_data(pd.read_csv(path), [])
    target = prep.target_columns
    train = np.asarray(prep.get_x_y_train()[0], dtype=np.float64)[:, target]
    test = np.asarray(prep.get_x_y_test()[0], dtype=np.float64)[:, target]
    return train, test


@pytest.mark.parametrize("index, kind", [(0, "additive"), (1, "multiplicative")])
def test_demo_holt_winters_presets_beat_seasonal_naive_on_sunspots(index, kind):
    # The demo's series: yearly sunspots, an 11-year cycle of varying length, zeros in it. The
    # presets used to extrapolate a fast trend (180 % sMAPE against seasonal naive's 83 %).
    from quilta_ts_libs.tessmar.tessmar_utils import TessMarUtils

    train, test = _sunspots_split()
    naive = np.resize(train[-11:, 0], len(test)).reshape(-1, 1)
    model = TessMarForecaster.get_estimators(prediction_horizon=len(test))[index]
    if kind == "multiplicative":
        with pytest.warns(UserWarning, match="additive season"):
            model.fit(train)
    else:
        model.fit(train)
    assert "season=11" in str(model.model[0])
    forecast = model.predict()
    assert TessMarUtils.adjusted_smape(test, forecast) < TessMarUtils.adjusted_smape(test, naive)


@pytest.mark.parametrize("given", [True, False], ids=["season given", "season detected"])
def test_an_additive_season_fallback_is_told_once_naming_the_first_value(given):
    # The engine warns of the fallback too: fitting through the forecaster gives one warning,
    # the forecaster's, with the engine's detail.
    import warnings

    t = np.arange(120.0)
    y = 100 + 10 * np.sin(2 * np.pi * t / 12) + np.random.default_rng(0).standard_normal(120)
    y[37] = -3.0
    season = dict(samples_per_season=12, initial_training_seasons=2) if given else {}
    model = TessMarForecaster(algorithm="hw", algorithm_type="multiplicative", **season)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        model.fit(y.reshape(-1, 1))
    told = [str(w.message) for w in caught if "additive season" in str(w.message)]
    assert len(told) == 1, told
    assert told[0].startswith("TessMarForecaster: target 0 has values <= 0, so its multiplicative Holt-Winters "
                              "model was fitted with an additive season (the first -3 at position 37 of the ")
    assert np.isfinite(model.predict()).all()
