import sys
import types

import pytest
from sklearn.linear_model import LinearRegression
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler

from quilta_ts_libs.vorn.estimators.utils import time_series
from quilta_ts_libs.vorn.estimators.utils.time_series import (
    check_model_type_is_dl,
    check_object_is_estimator,
    get_max_lookback,
    get_optimized_n_jobs,
)


@pytest.mark.parametrize(
    "lookback,expected",
    [
        (5, 5),
        ("auto", "auto"),
        ((3, 7), (3, 7)),
        ([3, 7, 2], 7),
        ([3, [0, 4], 2], 5),
        ([[0, 1, 2]], 3),
        ([], -1),
        ([-5], -1),
    ],
)
def test_get_max_lookback(lookback, expected):
    assert get_max_lookback(lookback) == expected


def test_get_max_lookback_empty_lag_list_fails():
    with pytest.raises(ValueError):
        get_max_lookback([3, []])


@pytest.mark.parametrize(
    "cpus,n_jobs,no_outputs,expected",
    [
        (8, -1, 24, 7),
        (8, -1, 4, 4),
        (8, -1, 1, 1),
        (8, 0, 4, 1),
        (8, -3, 4, 1),
        (8, 2, 4, 2),
        (8, 16, 4, 4),
        (8, -1.0, 24, 7),
        (1, -1, 4, 1),  # one processor: cpu_count() - 1 = 0 is raised to one worker
        (8, -1, 0, 1),  # no outputs still gives one worker, never a pool of 0
    ],
)
def test_get_optimized_n_jobs(monkeypatch, cpus, n_jobs, no_outputs, expected):
    monkeypatch.setattr(time_series, "cpu_count", lambda: cpus)
    assert get_optimized_n_jobs(n_jobs, no_outputs) == expected


def test_get_optimized_n_jobs_defaults(monkeypatch):
    monkeypatch.setattr(time_series, "cpu_count", lambda: 8)
    assert get_optimized_n_jobs() == 1


def test_estimator_checks_without_keras():
    assert "tensorflow" not in sys.modules
    for obj in (None, len, object()):
        assert check_object_is_estimator(obj) is False
        assert check_model_type_is_dl(obj) is False
    for est in (LinearRegression(), make_pipeline(StandardScaler(), LinearRegression())):
        assert check_object_is_estimator(est) is True
        assert check_model_type_is_dl(est) is False


def test_keras_regressor_recognised_once_its_module_is_loaded(monkeypatch):
    wrappers = types.ModuleType("scikeras.wrappers")

    class KerasRegressor:
        pass

    class MyRegressor(KerasRegressor):
        pass

    wrappers.KerasRegressor = KerasRegressor
    monkeypatch.setitem(sys.modules, "scikeras.wrappers", wrappers)
    assert check_model_type_is_dl(MyRegressor()) is True
    assert check_object_is_estimator(KerasRegressor()) is True
    assert check_model_type_is_dl(LinearRegression()) is False


def test_type_lists_are_consulted_on_every_call(monkeypatch):
    class Custom:
        pass

    assert check_object_is_estimator(Custom()) is False
    monkeypatch.setattr(
        time_series,
        "MODEL_TYPES_SUPPORTED_AS_ESTIMATOR",
        time_series.MODEL_TYPES_SUPPORTED_AS_ESTIMATOR + [Custom],
    )
    assert check_object_is_estimator(Custom()) is True
