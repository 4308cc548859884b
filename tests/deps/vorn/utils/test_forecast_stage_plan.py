import os
import subprocess
import sys

import numpy as np
import pytest
from sklearn.multioutput import MultiOutputRegressor

from quilta_ts_libs.deps.vorn.time_series.models.arima import ARIMAModel
from quilta_ts_libs.deps.vorn.time_series.models.mean import MeanModel
from quilta_ts_libs.deps.vorn.time_series.models.sarima import SARIMAModel
from quilta_ts_libs.deps.vorn.time_series.models.zero import ZeroModel
from quilta_ts_libs.deps.vorn.time_series.utils.tsp_pipeline_collection import (
    generate_tsp_models,
)
from quilta_ts_libs.deps.vorn.time_series.utils.types import TSPDAGType
from quilta_ts_libs.deps.vorn.utils import forecast_stage_plan as plans
from quilta_ts_libs.deps.vorn.utils.data_utils import is_present


def names(stages):
    return [[name for name, _ in stage] for stage in stages]


@pytest.mark.parametrize("builder, sizes", [
    (plans.get_ML_forcaster_dag, [9, 6, 2]),
    (plans.get_benchmarked_ML_forcaster_dag, [7, 5, 4]),
    (plans.get_fast_ML_forecaster_dag, [5, 6]),
    (plans.get_debugging_dag, [1]),
    (plans.get_stats_forcaster_dag, [3]),
])
def test_stage_shapes_and_fresh_instances(builder, sizes):
    first, second = builder(), builder()
    assert [len(stage) for stage in first] == sizes
    assert names(first) == names(second)
    ids = {id(est) for stage in first for _, est in stage}
    assert ids.isdisjoint(id(est) for stage in second for _, est in stage)


def test_deep_learning_plans_built_on_first_use():
    # checked in a fresh interpreter: building them loads TensorFlow
    probe = (
        "import sys\n"
        "from quilta_ts_libs.deps.vorn.time_series.utils.types import TSPDAGType as T\n"
        "from quilta_ts_libs.deps.vorn.utils import forecast_stage_plan as p\n"
        "before = 'tensorflow' in sys.modules\n"
        "print(before, [len(s) for s in T.DL.value], [len(s) for s in T.TS_DL.value],\n"
        "      T.DL.value is p.DL_FORECAST_DAG, [n for n, _ in p.get_DL_forcaster_dag()[0]][-1])\n"
    )
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True,
                          env=env, timeout=300)
    assert done.returncode == 0, done.stderr
    networks = plans.tf_installed
    assert done.stdout.split("\n")[0] == "False [8, 6, 1, %d] [2, 1, %d] True MinMaxScaler" % (
        2 if networks else 0, 6 if networks else 0)


def test_plan_contents_and_enumeration_values():
    extended = names(plans.get_extended_ML_forcaster_dag())
    assert extended[0][0] == "SkipTransformer" and len(extended[0]) == 10
    assert extended[2][:7] == ["LinearRegression", "DecisionTreeRegressor", "MLPRegressor",
                               "LinearSVR", "HuberRegressor", "RandomForestRegressor",
                               "GradientBoostingRegressor"]
    assert extended[2][7:] == (["xgboost"] if plans.xgboost_installed else []) + (
        ["lightGBM"] if plans.lgbm_installed else [])
    wrapped = plans.get_benchmarked_ML_forcaster_dag(1)[2]
    assert all(isinstance(est, MultiOutputRegressor) for _, est in wrapped)
    assert wrapped[1][1].estimator.random_state == 0
    assert names(plans.get_stats_forcaster_dag("yes")) == [
        ["MeanModel", "MCurveDeviationPredictor", "ZeroModel"]]
    assert TSPDAGType.EXT_ML.value is plans.Extended_ML_Forecast_DAG
    assert TSPDAGType.BENCHMARK_ML.value is plans.BENCHMARK_ML_Forecaster_DAG
    with pytest.raises(TypeError):
        plans.get_debugging_dag(1)


def test_baselines():
    rng = np.random.default_rng(0)
    X = np.column_stack([np.arange(80.0), 3 + rng.normal(size=80)])
    zero = ZeroModel(target_columns=[1], pred_win=3).fit(X)
    np.testing.assert_array_equal(zero.predict(X), np.zeros((1, 3)))
    assert zero.predict(X, prediction_type="training").shape == (80, 3)
    mean = MeanModel(target_columns=[1]).fit(X)
    np.testing.assert_allclose(mean.predict(X), [[X[:, 1].mean()]])
    arima = ARIMAModel(target_columns=[1]).fit(X)
    sarima = SARIMAModel(target_columns=[1]).fit(X)
    np.testing.assert_allclose(arima.predict(X), sarima.predict(X))


@pytest.mark.parametrize("columns, names_, answer", [
    (["a", "b"], "a", True), (["a", "b"], ["a", "b"], True), (["a"], ["a", "c"], False),
    (["a"], None, False), (["a"], [], True),
])
def test_is_present(columns, names_, answer):
    assert is_present(columns, names_) is answer


def test_search_refuses_empty_stage_and_returns_pairs():
    X = np.column_stack([np.arange(120.0), np.sin(np.arange(120) / 5.0) + 2])
    with pytest.raises(ValueError, match="empty stage"):
        generate_tsp_models(X, [1], [1], 3, dag_type=[[("m", MeanModel())], []])
    best, explored = generate_tsp_models(
        X, [1], [1], 3, dag_type=[[("zero", ZeroModel(target_columns=[1])),
                                   ("mean", MeanModel(target_columns=[1]))]],
        total_execution_time=60, num_estimators=1, n_jobs=1)  # minutes: both always finish
    assert [type(p.steps[-1][1]).__name__ for p, _ in explored] == ["ZeroModel", "MeanModel"]
    assert len(best) == 1 and best[0][1] == max(score for _, score in explored)
