"""Every path of every forecasting search space, built as a forecasting pipeline, fits a small
series and forecasts it; the optional-package probes and the stage tables."""

import copy
import itertools
import json
import logging
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from joblib import Parallel, delayed, parallel_config
from sklearn.multioutput import MultiOutputRegressor

from quilta_ts_libs.deps.vorn.time_series.pipeline import Forecaster
from quilta_ts_libs.deps.vorn.utils import forecast_stage_plan as plans
from quilta_ts_libs.deps.vorn.utils.bypass import Bypass

# A series inside (0, 1), so that every value transformer (Fisher's arctanh, the logs, the
# square root, the reciprocal) is defined on it; column 0 is a time index.
_T = np.arange(40.0)
SERIES = np.column_stack([_T, 0.5 + 0.3 * np.sin(_T / 3.0) + 0.004 * _T, 0.4 + 0.2 * np.cos(_T / 4.0)])

# (constant, targets, pred_win): single-output spaces forecast one step of one target
SPACES = [
    ("ML_FORECAST_DAG", [1], 1),
    ("Extended_ML_Forecast_DAG", [1], 1),
    ("FAST_ML_Forecast_DAG", [1], 1),
    ("BENCHMARK_ML_Forecaster_DAG", [1], 1),
    ("BENCHMARK_ML_Forecaster_Multi_Output_DAG", [1, 2], 2),
    ("STATS_FORECAST_DAG", [1], 1),
    ("STATS_FORECAST_DAG_Multi_Output_DAG", [1, 2], 2),
    ("DEBUG_DAG", [1], 1),
]

# Sizes that keep the ensembles and the network cheap; the path (its classes and their order)
# stays the one the space holds.
_CHEAP = {"n_estimators": 2, "max_iter": 20}


def _cheapen(estimator):
    inner = getattr(estimator, "estimator", None)
    if inner is not None and hasattr(inner, "get_params"):
        _cheapen(inner)
    params = estimator.get_params(deep=False)
    estimator.set_params(**{k: v for k, v in _CHEAP.items() if k in params})
    if type(estimator).__name__ == "LGBMRegressor":
        estimator.set_params(verbose=-1, n_jobs=1)
    if "n_jobs" in params and type(estimator).__name__ == "XGBRegressor":
        estimator.set_params(n_jobs=1)


def _fit_path(path, targets, pred_win):
    import warnings

    warnings.simplefilter("ignore")
    steps = copy.deepcopy(list(path))
    for _, estimator in steps:
        _cheapen(estimator)
    label = "/".join(name for name, _ in steps)
    forecaster = Forecaster(steps=steps, feature_columns=targets, target_columns=targets,
                            lookback_win=4, pred_win=pred_win)
    try:
        forecast = np.asarray(forecaster.fit(SERIES).predict(SERIES), dtype=float)
    except Exception as error:  # reported with the path that raised it
        return label, repr(error)[:300]
    if forecast.size != pred_win * len(targets) or not np.all(np.isfinite(forecast)):
        return label, "forecast %r" % (forecast,)
    return label, None


def test_every_path_of_every_space_fits_and_forecasts():
    jobs = []
    for constant, targets, pred_win in SPACES:
        stages = getattr(plans, constant)
        jobs += [(path, targets, pred_win) for path in itertools.product(*stages)]
    assert len(jobs) > 800
    # two workers (CI may have two cores), one thread each: OpenMP teams of the boosters would
    # only wait for each other
    with parallel_config(backend="loky", inner_max_num_threads=1):
        results = Parallel(n_jobs=2)(delayed(_fit_path)(*job) for job in jobs)
    failures = [(label, error) for label, error in results if error is not None]
    assert failures == []


def names(stages):
    return [[name for name, _ in stage] for stage in stages]


WINDOWING = ["Flatten", "NormalizedFlatten", "DifferenceFlatten", "DifferenceNormalizedFlatten",
             "LocalizedFlatten"]
FEATURES = ["Flatten", "BandStatistics", "FFTFeatures", "SummaryStatistics",
            "AdvancedSummaryStatistics", "HigherOrderStatistics"]


@pytest.mark.parametrize("builder, window_stage, expected", [
    (plans.get_ML_forcaster_dag, 1, FEATURES),
    (plans.get_extended_ML_forcaster_dag, 1, WINDOWING),
    (plans.get_benchmarked_ML_forcaster_dag, 1, WINDOWING),
    (plans.get_fast_ML_forecaster_dag, 0, WINDOWING),
])
def test_window_stages(builder, window_stage, expected):
    stage = builder()[window_stage]
    assert [name for name, _ in stage] == expected
    assert [type(est).__name__ for _, est in stage] == expected
    # built without arguments: the forecasting pipeline sets the columns and windows
    assert all(est.get_params()["feature_columns"] is None for _, est in stage)


@pytest.mark.parametrize("call, expected", [
    (lambda: plans.get_stats_forcaster_dag(), ["ARIMAModel", "SARIMAModel", "CurveDeviationPredictor"]),
    (lambda: plans.get_stats_forcaster_dag(False), ["ARIMAModel", "SARIMAModel", "CurveDeviationPredictor"]),
    (lambda: plans.get_stats_forcaster_dag(multi_output=0), ["ARIMAModel", "SARIMAModel", "CurveDeviationPredictor"]),
    (lambda: plans.get_stats_forcaster_dag(True), ["MeanModel", "MCurveDeviationPredictor", "ZeroModel"]),
    (lambda: plans.get_stats_forcaster_dag(multi_output=1), ["MeanModel", "MCurveDeviationPredictor", "ZeroModel"]),
])
def test_statistical_space_halves(call, expected):
    stages = call()
    assert names(stages) == [expected]
    assert [type(est).__name__ for _, est in stages[0]] == expected


def test_seeds_names_and_docstrings():
    extended = dict(plans.get_extended_ML_forcaster_dag()[2])
    benchmark = dict(plans.get_benchmarked_ML_forcaster_dag()[2])
    fast = dict(plans.get_fast_ML_forecaster_dag()[1])
    assert extended["LinearSVR"].random_state == fast["LinearSVR"].random_state == 42
    assert benchmark["LinearSVR"].random_state == benchmark["RandomForestRegressor"].random_state == 0
    assert dict(plans.get_ML_forcaster_dag()[2])["DecisionTreeRegressor"].random_state == 42
    if plans.xgboost_installed:
        assert extended["xgboost"].get_params()["random_state"] is None
    if plans.lgbm_installed:
        assert extended["lightGBM"].get_params()["random_state"] == 42
    wrapped = plans.get_benchmarked_ML_forcaster_dag(multi_output=True)[2]
    assert [name for name, _ in wrapped] == list(benchmark)
    assert all(isinstance(est, MultiOutputRegressor) for _, est in wrapped)
    assert dict(wrapped)["RandomForestRegressor"].estimator.random_state == 0
    for builder in (plans.get_extended_ML_forcaster_dag, plans.get_benchmarked_ML_forcaster_dag):
        first = builder()[0]
        assert first[0][0] == "SkipTransformer" and isinstance(first[0][1], Bypass)
    ts_doc = ("\n    This Dag is used for a) Timeseries Prediction Pipeline (Regression)\n"
              "    as timeseries models\n    ")
    for builder in (plans.get_stats_forcaster_dag, plans.get_debugging_dag,
                    plans.get_timeseries_DL_forcaster_dag):
        assert builder.__doc__ == ts_doc
    flat_doc = ts_doc.replace("as timeseries", "as non-timeseries")
    for builder in (plans.get_DL_forcaster_dag, plans.get_ML_forcaster_dag,
                    plans.get_extended_ML_forcaster_dag):
        assert builder.__doc__ == flat_doc
    assert plans.get_fast_ML_forecaster_dag.__doc__ == (
        "\n    This Dag is used for Timeseries Prediction Pipeline (Regression)\n"
        "    as non-timeseries models.\n    ")
    assert plans.get_benchmarked_ML_forcaster_dag.__doc__.endswith(
        "True if more than 1 target columns are present, otherwise False. Default is set to False.\n    ")


@pytest.mark.parametrize("call", [
    lambda: plans.get_stats_forcaster_dag(True, False),
    lambda: plans.get_stats_forcaster_dag(multi=True),
    lambda: plans.get_benchmarked_ML_forcaster_dag(1, 2),
    lambda: plans.get_benchmarked_ML_forcaster_dag(multi=True),
    lambda: plans.get_ML_forcaster_dag(1),
    lambda: plans.get_fast_ML_forecaster_dag(multi_output=True),
    lambda: plans.get_extended_ML_forcaster_dag(1),
    lambda: plans.get_timeseries_DL_forcaster_dag(x=1),
])
def test_argument_errors(call):
    with pytest.raises(TypeError):
        call()


def test_changing_a_built_estimator_leaves_the_constant_alone():
    mine = plans.get_extended_ML_forcaster_dag()
    dict(mine[2])["DecisionTreeRegressor"].set_params(max_depth=1)
    shared = dict(plans.Extended_ML_Forecast_DAG[2])["DecisionTreeRegressor"]
    assert shared.max_depth is None
    assert dict(plans.get_extended_ML_forcaster_dag()[2])["DecisionTreeRegressor"].max_depth is None


_CHILD = textwrap.dedent("""
    import builtins, importlib.util, json, logging, sys

    blocked = {"xgboost": ImportError, "lightgbm": OSError, "tensorflow": ImportError}
    real_import, real_find = builtins.__import__, importlib.util.find_spec

    def guarded(name, *args, **kwargs):
        kind = blocked.get(name.split(".")[0])
        if kind is not None:
            raise kind("blocked " + name)
        return real_import(name, *args, **kwargs)

    def find(name, *args, **kwargs):
        if name.split(".")[0] in blocked:
            return None
        return real_find(name, *args, **kwargs)

    builtins.__import__, importlib.util.find_spec = guarded, find
    records = []
    handler = logging.Handler()
    handler.emit = lambda record: records.append(
        [record.levelname, record.getMessage(), record.exc_info is not None])
    logging.getLogger("quilta_ts_libs.deps.vorn.utils.forecast_stage_plan").addHandler(handler)
    from quilta_ts_libs.deps.vorn.utils import forecast_stage_plan as p
    print(json.dumps({
        "flags": [p.xgboost_installed, p.lgbm_installed, p.tf_installed],
        "bound": [n for n in ("XGBRegressor", "lgb", "tf", "DNNRegressor", "SeriesNetRegressor")
                  if hasattr(p, n)],
        "records": records,
        "extended": [n for n, _ in p.get_extended_ML_forcaster_dag()[2]],
        "dl": [len(s) for s in p.get_DL_forcaster_dag()],
        "ts_dl": [len(s) for s in p.get_timeseries_DL_forcaster_dag()],
        "dl_constant": [len(s) for s in p.DL_FORECAST_DAG],
        "dl_names": [[n for n, _ in s] for s in p.get_DL_forcaster_dag()[:3]],
        "ts_dl_names": [[n for n, _ in s] for s in p.get_timeseries_DL_forcaster_dag()[:2]],
    }))
""")


def test_module_loads_without_the_optional_packages():
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-c", _CHILD], capture_output=True, text=True,
                          env=env, timeout=300)
    assert done.returncode == 0, done.stderr
    seen = json.loads(done.stdout.strip().splitlines()[-1])
    assert seen["flags"] == [False, False, False]
    assert seen["bound"] == []
    assert seen["records"] == [
        ["ERROR", "ImportError in forecast_stage_plan : xgboost is not installed ", False],
        # a package that is there but fails to load is reported as what went wrong
        ["ERROR", "OSError in forecast_stage_plan : lightgbm could not be loaded: blocked lightgbm", False],
        ["ERROR", "ImportError in forecast_stage_plan : tensorflow is not installed ", False],
    ]
    assert seen["extended"] == ["LinearRegression", "DecisionTreeRegressor", "MLPRegressor",
                                "LinearSVR", "HuberRegressor", "RandomForestRegressor",
                                "GradientBoostingRegressor"]
    assert seen["dl"] == seen["dl_constant"] == [8, 6, 1, 0]
    assert seen["ts_dl"] == [2, 1, 0]
    assert seen["dl_names"] == [
        ["Log", "Reciprocal", "Sqrt", "Fisher", "MeanDivision", "MeanDivisionLog",
         "MeanSubtractionLog", "MinMaxScaler"], FEATURES, ["MinMaxXYScaler"]]
    assert seen["ts_dl_names"] == [["MinMaxScaler", "Bypass"], ["TimeTensorTransformer"]]


def test_trend_to_residual_forecaster_as_the_pipelines_last_step():
    # the pipeline hands its horizon to the forecaster and returns its forecast after the data
    step = plans.get_stats_forcaster_dag(multi_output=True)[0][1]
    forecaster = Forecaster(steps=[step], feature_columns=[1, 2], target_columns=[1, 2],
                            lookback_win=4, pred_win=2).fit(SERIES)
    assert step[1].prediction_win == 2
    forecast = forecaster.predict(SERIES)
    np.testing.assert_allclose(forecast, step[1].predict(SERIES))
    assert forecast.shape == (2, 2)
