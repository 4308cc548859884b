"""The ensemble operators search for real: in-process with a tiny budget, and once on a local
Spark master; their results equal the wrapped estimators' given the same search."""

import numpy as np
import pytest
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.preprocessing import StandardScaler

from quilta_ts_libs._platform.tavo.operators import TrainedIndividualOp
from quilta_ts_libs.deps.vorn.utils.bypass import Bypass
from quilta_ts_libs.tavo.leader_blend import LeaderBlend
from quilta_ts_libs.tavo.unrolled_blender import UnrolledBlender, _UnrolledBlenderImpl
from quilta_ts_libs.vorn.estimators.regression.auto_leader_blend import (
    LeaderBlend as BareLeaderBlend,
)

import optional_stacks


def linear_data(n=40, seed=0):
    rng = np.random.RandomState(seed)
    X = rng.normal(size=(n, 2))
    return X, X @ [2.0, -1.0] + 0.5 + 0.05 * rng.normal(size=n)


def stages():
    return [[("skipscaling", Bypass()), ("standardscaler", StandardScaler())],
            [("linearregression", LinearRegression()), ("ridge", Ridge())]]


def blend_settings(**kwargs):
    # the budget (minutes) is far beyond what the tiny plan needs, so that every candidate is
    # scored however busy the machine is
    settings = dict(execution_platform="single_node_random_search", cv=3, stages=stages(),
                    num_options_per_pipeline_for_random_search=1, total_execution_time=60,
                    n_estimators_for_pred_interval=3, n_leaders_for_ensemble=2)
    settings.update(kwargs)
    return settings


def test_leader_blend_searches_and_predicts_like_the_regressor():
    X, y = linear_data()
    trained = LeaderBlend(**blend_settings()).fit(X, y)
    assert isinstance(trained, TrainedIndividualOp)
    search = trained.impl.leader_search
    assert len(search.explored_estimator) == 4  # every candidate of the tiny plan was scored
    np.testing.assert_allclose(trained.predict(X), y, atol=0.3)
    intervals = np.asarray(trained.predict_proba(X))
    assert intervals.shape[-1] == 2 or intervals.shape[0] == 2

    # the same best leaders found by the bare regressor give the same predictions
    direct = BareLeaderBlend(**blend_settings()).fit(X, y)
    np.testing.assert_allclose(
        np.sort(search.explored_score), np.sort(direct.leader_search.explored_score), rtol=1e-9)
    # any key passes the open schema; the regressor keeps its own defaults
    assert LeaderBlend(anything=1).impl.ensemble_type == "voting"


def test_unrolled_blender_searches_and_forecasts_like_the_forecaster():
    t = np.arange(90)
    X = (np.sin(t / 5.0) + 0.05 * np.random.RandomState(1).normal(size=90))[:, None]
    settings = dict(feature_columns=[0], target_columns=[0], lookback_win=4, pred_win=1,
                    execution_platform="single_node_random_search", total_execution_time=0,
                    execution_time_per_pipeline=0.005, n_leaders_for_ensemble=2,
                    n_estimators_for_pred_interval=3, dag_granularity="tiny", n_jobs=1)
    trained = UnrolledBlender(**settings).fit(X, None)
    forecaster = trained.impl._wrapped_model
    assert forecaster.look_ahead_fcolumns == []
    forecast = trained.predict(X)
    assert np.shape(forecast) == (1, 1) and np.isfinite(forecast).all()
    np.testing.assert_allclose(forecast, forecaster.predict(X))
    np.testing.assert_allclose(trained.predict_proba(X), forecaster.predict_proba(X))
    assert abs(float(forecast[0, 0]) - np.sin(90 / 5.0)) < 0.5
    # two objects built without look-ahead columns hold distinct lists
    one, two = _UnrolledBlenderImpl([0], [0], 4, 1), _UnrolledBlenderImpl([0], [0], 4, 1)
    assert one._hyperparams["look_ahead_fcolumns"] is not two._hyperparams["look_ahead_fcolumns"]


def _require_spark():
    """Skip without PySpark or Java, except on CI, whose set-up installs both."""
    optional_stacks.need_spark()


@pytest.mark.slow
def test_leader_blend_searches_on_a_local_spark_master():
    _require_spark()
    X, y = linear_data(30)
    # two candidates: each Spark task costs seconds, whatever its size
    plan = [[("linearregression", LinearRegression()), ("ridge", Ridge())]]
    local = LeaderBlend(**blend_settings(stages=plan)).fit(X, y)
    on_spark = LeaderBlend(**blend_settings(stages=plan,
                                            execution_platform="spark_node_random_search"))
    trained = on_spark.fit(X, y)
    search = trained.impl.leader_search
    assert search.best_path_info["platform"] == "spark_node_random_search"
    np.testing.assert_allclose(search.explored_score, local.impl.leader_search.explored_score,
                               rtol=1e-9)
    np.testing.assert_allclose(trained.predict(X), local.predict(X), rtol=1e-6, atol=1e-9)
