"""Lookback, job-count and model-type checks of the windowed forecasters' utilities.

The module also holds the regressor factory, whose search library is loaded as empty stand-ins
here when it is not importable, so these tests see only the functions they check.
"""

import importlib.util
import subprocess
import sys
import types
from pathlib import Path

import pytest
from sklearn.linear_model import LinearRegression
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler

import quilta_ts_libs
from quilta_ts_libs.vorn.estimators.utils._lookback import get_max_lookback

MODULE_FILE = Path(quilta_ts_libs.__file__).parent / "vorn/estimators/utils/time_series.py"
FACTORY_IMPORTS = {
    "quilta_ts_libs.vorn.joint_optimizers.auto.leader_search": ["LeaderSearch"],
    "quilta_ts_libs.vorn.estimators.regression.auto_leader_blend": ["LeaderBlend"],
    "quilta_ts_libs.vorn.joint_optimizers.utils.numeric_stage_plan": [
        "complete_mino_flat_dag", "lgbm_dag", "mimo_flat_dag", "regression_chain_flat_dag",
        "regression_chain_tiny_dag", "tiny_reg_dag", "xgb_dag",
    ],
}


@pytest.fixture
def ts(monkeypatch):
    for name, attrs in FACTORY_IMPORTS.items():
        try:
            importlib.import_module(name)
        except ImportError:
            stand_in = types.ModuleType(name)
            for attr in attrs:
                setattr(stand_in, attr, None)
            monkeypatch.setitem(sys.modules, name, stand_in)
    spec = importlib.util.spec_from_file_location("_time_series_under_test", MODULE_FILE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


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
def test_get_max_lookback(ts, lookback, expected):
    assert get_max_lookback(lookback) == expected
    assert ts.get_max_lookback(lookback) == expected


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
def test_get_optimized_n_jobs(ts, monkeypatch, cpus, n_jobs, no_outputs, expected):
    monkeypatch.setattr(ts, "cpu_count", lambda: cpus)
    assert ts.get_optimized_n_jobs(n_jobs, no_outputs) == expected


def test_get_optimized_n_jobs_defaults(ts, monkeypatch):
    monkeypatch.setattr(ts, "cpu_count", lambda: 8)
    assert ts.get_optimized_n_jobs() == 1


def test_importing_the_utilities_loads_no_keras():
    # Other tests may train Keras networks in this process, so the import is checked in a
    # fresh interpreter.
    code = (
        "import sys\n"
        "import quilta_ts_libs.vorn.estimators.utils.time_series\n"
        "import quilta_ts_libs.deps.vorn.utils.model_inspection\n"
        "loaded = sorted({n.split('.')[0] for n in sys.modules} & {'tensorflow', 'keras'})\n"
        "assert not loaded, loaded\n"
    )
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]


def test_estimator_checks_without_keras(ts):
    for obj in (None, len, object()):
        assert ts.check_object_is_estimator(obj) is False
        assert ts.check_model_type_is_dl(obj) is False
    for est in (LinearRegression(), make_pipeline(StandardScaler(), LinearRegression())):
        assert ts.check_object_is_estimator(est) is True
        assert ts.check_model_type_is_dl(est) is False


def test_keras_regressor_recognised_once_its_module_is_loaded(ts, monkeypatch):
    wrappers = types.ModuleType("scikeras.wrappers")

    class KerasRegressor:
        pass

    class MyRegressor(KerasRegressor):
        pass

    wrappers.KerasRegressor = KerasRegressor
    monkeypatch.setitem(sys.modules, "scikeras.wrappers", wrappers)
    assert ts.check_model_type_is_dl(MyRegressor()) is True
    assert ts.check_object_is_estimator(KerasRegressor()) is True
    assert ts.check_model_type_is_dl(LinearRegression()) is False


def test_type_lists_are_consulted_on_every_call(ts):
    class Custom:
        pass

    assert ts.check_object_is_estimator(Custom()) is False
    ts.MODEL_TYPES_SUPPORTED_AS_ESTIMATOR.append(Custom)
    assert ts.check_object_is_estimator(Custom()) is True
