import pickle

import numpy as np
import pytest
from sklearn.base import clone, is_regressor
from sklearn.ensemble import VotingRegressor
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.preprocessing import StandardScaler

from quilta_ts_libs.deps.vorn.utils.bypass import Bypass
from quilta_ts_libs.vorn.estimators.regression.auto_leader_blend import LeaderBlend, VORNEnsemble
from quilta_ts_libs.vorn.estimators.regression.bagged_intervals import (
    PredictiveUncertaintyEstimator,
)
from quilta_ts_libs.vorn.estimators.regression.meta_learner import StackRegressor
from quilta_ts_libs.vorn.joint_optimizers.auto.leader_search import LeaderSearch

SEARCH_PARAMS = [
    "level", "save_prefix", "execution_platform", "cv", "scoring", "stages",
    "execution_time_per_pipeline", "num_options_per_pipeline_for_random_search",
    "num_option_per_pipeline_for_intelligent_search", "total_execution_time", "param_grid",
]


class RecordingSearch:
    """Stands in for the search object and records the calls it receives."""

    def __init__(self):
        self.calls = []

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)

        def record(*args, **kwargs):
            self.calls.append((name, args[2:] if name.startswith("fit_") else (), kwargs))
            return name

        return record


def linear_data(n=40, seed=0):
    rng = np.random.RandomState(seed)
    X = rng.normal(size=(n, 2))
    return X, X @ [2.0, -1.0] + 0.5 + 0.05 * rng.normal(size=n)


def small_blend(**kwargs):
    # The budget (minutes) is far beyond what the eight candidates need: every one is scored on
    # any machine, so the leaders, and two fits, do not depend on the machine's speed.
    stages = [[("skipscaling", Bypass()), ("standardscaler", StandardScaler())],
              [("linearregression", LinearRegression()), ("ridge", Ridge())]]
    settings = dict(execution_platform="single_node_random_search", cv=3, stages=stages,
                    num_options_per_pipeline_for_random_search=2, total_execution_time=60,
                    n_estimators_for_pred_interval=5, n_leaders_for_ensemble=3)
    settings.update(kwargs)
    return LeaderBlend(**settings)


def test_construction_builds_the_search_from_the_blend_settings():
    blend = LeaderBlend(total_execution_time=3, unused=1)
    assert isinstance(blend, VORNEnsemble)
    search = blend.leader_search
    assert isinstance(search, LeaderSearch)
    assert search.level == "default" and search.total_execution_time == 3
    assert search.execution_round == 1
    params = blend.get_params(deep=False)
    assert len(params) == 19 and params["leader_search"] is search and "unused" not in params
    assert params["n_estimators_for_pred_interval"] == 30 and params["ensemble_type"] == "voting"
    assert {k: getattr(search, k) for k in SEARCH_PARAMS} == {k: params[k] for k in SEARCH_PARAMS}

    mine = LeaderSearch(cv=7)
    adopted = LeaderBlend(cv=2, leader_search=mine)
    assert adopted.leader_search is mine and mine.cv == 7 and adopted.cv == 2


@pytest.mark.parametrize(
    "settings, fit_call, predict_call, proba_call",
    [
        (dict(n_leaders_for_ensemble=1, n_estimators_for_pred_interval=1.0), "fit", "predict", None),
        (dict(), "fit_voting_ensemble", "predict_voting_ensemble", "predict_voting_ensemble_interval"),
        (dict(n_leaders_for_ensemble=1), "fit_voting_ensemble", "predict_voting_ensemble",
         "predict_voting_ensemble_interval"),
        (dict(ensemble_type="Voting"), "fit_stacked_ensemble", "predict_stacked_ensemble",
         "predict_stacked_ensemble_interval"),
    ],
)
def test_modes_forward_to_the_search(settings, fit_call, predict_call, proba_call):
    recorder = RecordingSearch()
    blend = LeaderBlend(leader_search=recorder, prediction_percentile=80, **settings)
    X = np.zeros((150, 2))
    assert blend.fit(X, np.zeros(150)) is blend
    assert blend.predict(X) == predict_call
    name, args, kwargs = recorder.calls[0]
    assert name == fit_call
    if fit_call != "fit":
        assert args == (blend.n_leaders_for_ensemble,)
        assert kwargs == dict(n_estimators=blend.n_estimators_for_pred_interval,
                              aggr_type="median", bootstrap=True, max_samples=1.0)
    if proba_call is None:
        with pytest.raises(Exception, match="QUILTATSLIBS0052E"):
            blend.predict_proba(X)
    else:
        assert blend.predict_proba(X) == proba_call
        assert recorder.calls[-1][2] == {"prediction_percentile": 80}


@pytest.mark.parametrize("given, passed", [(100, 100), (150, 150), (200, 1.0), (0.8, 0.8),
                                           (np.int64(151), 1.0)])
def test_rows_per_bagging_member(given, passed):
    recorder = RecordingSearch()
    LeaderBlend(leader_search=recorder, max_samples_for_pred_interval=given).fit(
        np.zeros((150, 2)), np.zeros(150))
    assert recorder.calls[0][2]["max_samples"] == passed
    assert type(recorder.calls[0][2]["max_samples"]) is type(passed)


def test_search_settings_change_only_through_the_nested_key():
    blend = LeaderBlend()
    blend.set_params(leader_search__total_execution_time=1)
    assert blend.leader_search.total_execution_time == 1 and blend.total_execution_time == 10
    blend.set_params(total_execution_time=4)
    assert blend.leader_search.total_execution_time == 1 and blend.total_execution_time == 4
    copy = clone(blend)
    assert copy.leader_search is not blend.leader_search
    assert copy.leader_search.total_execution_time == 1 and copy.total_execution_time == 4


def test_voting_and_stacked_blends_predict_like_a_direct_fit():
    X, y = linear_data()
    X_new, _ = linear_data(10, seed=3)
    direct = LinearRegression().fit(X, y).predict(X_new)
    blend = small_blend().fit(X, y)
    np.testing.assert_allclose(blend.predict(X_new), direct, atol=0.1)
    interval = blend.predict_proba(X_new)
    assert interval.shape == (10, 2) and np.all(interval[:, 0] <= interval[:, 1])
    assert blend.score(X, y) > 0.99

    blend.set_params(ensemble_type="stacked")
    with pytest.raises(NotFittedError, match="QUILTATSLIBS0014E"):
        blend.predict(X_new)
    with pytest.raises(NotFittedError, match="QUILTATSLIBS0014E"):
        blend.predict_proba(X_new)
    blend.fit(X, y)
    np.testing.assert_allclose(blend.predict(X_new), direct, atol=0.1)

    restored = pickle.loads(pickle.dumps(blend))
    np.testing.assert_array_equal(restored.predict_proba(X_new), blend.predict_proba(X_new))
    single = small_blend(n_leaders_for_ensemble=1, n_estimators_for_pred_interval=1).fit(X, y)
    np.testing.assert_allclose(single.predict(X_new), direct, atol=0.1)


def test_two_blends_share_no_fitted_object():
    X, y = linear_data()
    first = small_blend().fit(X, y)
    second = clone(first).fit(X, y)
    members = [m for blend in (first, second)
               for bag in blend.leader_search.voting_ensemble_estimator.bagging_models
               for m in bag.estimators_]
    steps = [step for m in members for _, step in m.steps]
    assert len({id(s) for s in steps}) == len(steps)
    np.testing.assert_allclose(first.predict(X), second.predict(X), rtol=1e-10)


@pytest.mark.parametrize(
    "make",
    [
        lambda: small_blend(),
        lambda: PredictiveUncertaintyEstimator(base_model=[LinearRegression()], n_estimators=3,
                                               aggr_type="mean", bootstrap=True, max_samples=1.0),
        lambda: StackRegressor([LinearRegression(), Ridge()], LinearRegression()),
    ],
    ids=["LeaderBlend", "PredictiveUncertaintyEstimator", "StackRegressor"],
)
def test_scikit_learn_sees_a_regressor(make):
    X, y = linear_data()
    estimator = make()
    assert is_regressor(estimator) and is_regressor(clone(estimator))
    # scikit-learn's ensembles accept only regressors as members
    vote = VotingRegressor([("ours", estimator), ("linear", LinearRegression())]).fit(X, y)
    np.testing.assert_allclose(vote.predict(X), LinearRegression().fit(X, y).predict(X), atol=0.1)
