"""The bagged ensemble behind the leader blend counts against the blend's time budget: its
members are fitted in order while time remains, and an ample budget changes nothing.

The clock is the bagging module's own time source, replaced by a test clock that the
members' fits (or the test) move on, so nothing here depends on the machine's speed."""

import logging

import numpy as np
import pytest
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.preprocessing import StandardScaler

from quilta_ts_libs.deps.vorn.utils.bypass import Bypass
from quilta_ts_libs.vorn.estimators.regression import bagged_intervals
from quilta_ts_libs.vorn.estimators.regression.auto_leader_blend import LeaderBlend
from quilta_ts_libs.vorn.estimators.regression.bagged_intervals import (
    PredictiveUncertaintyEstimator,
    fit_deadline,
)

N_MODELS, N_MEMBERS = 3, 4


class _Clock:
    def __init__(self):
        self.now = 0.0

    def __call__(self):
        return self.now


@pytest.fixture
def clock(monkeypatch):
    clock = _Clock()
    monkeypatch.setattr(bagged_intervals, "_now", clock)
    return clock


class _SlowLinear(RegressorMixin, BaseEstimator):
    """A linear fit that takes `seconds` of the test clock (when one is in place); its offset
    tells the models apart."""

    def __init__(self, seconds=1.0, offset=0.0):
        self.seconds = seconds
        self.offset = offset

    def fit(self, X, y):
        self.model_ = LinearRegression().fit(X, y)
        clock = bagged_intervals._now
        if isinstance(clock, _Clock):
            clock.now += self.seconds
        return self

    def predict(self, X):
        return self.model_.predict(X) + self.offset


def _data(n=30, seed=0):
    rng = np.random.RandomState(seed)
    X = rng.normal(size=(n, 2))
    return X, X @ [1.5, -2.0] + rng.normal(size=n)


def _ensemble():
    models = [_SlowLinear(offset=10.0 * i) for i in range(N_MODELS)]
    return PredictiveUncertaintyEstimator(base_model=models, n_estimators=N_MEMBERS,
                                          aggr_type="mean", bootstrap=True, max_samples=1.0)


def _members(ensemble, X):
    return np.stack([m.predict(X) for bag in ensemble.bagging_models for m in bag.estimators_])


@pytest.mark.parametrize(
    "deadline, per_model",
    [
        (1e9, [4, 4, 4]),  # ample: every member
        (5.5, [4, 2]),  # runs out inside the second model
        (4.0, [4]),  # runs out exactly when the first model is complete
        (-1.0, [1]),  # spent before the fit: the first member of the first model only
    ],
)
def test_members_are_fitted_in_order_while_time_remains(clock, caplog, deadline, per_model):
    X, y = _data()
    reference = _ensemble().fit(X, y)
    assert reference.n_members_fitted_ == N_MODELS * N_MEMBERS
    clock.now = 0.0
    ensemble = _ensemble()
    with caplog.at_level(logging.WARNING, logger=bagged_intervals.__name__):
        with fit_deadline(deadline):
            ensemble.fit(X, y)
    assert [len(bag.estimators_) for bag in ensemble.bagging_models] == per_model
    fitted = sum(per_model)
    assert ensemble.n_members_fitted_ == fitted
    # the members kept are the first ones the uncut fit draws, in the same order
    kept = np.concatenate([np.arange(i * N_MEMBERS, i * N_MEMBERS + k)
                           for i, k in enumerate(per_model)])
    np.testing.assert_array_equal(_members(ensemble, X), _members(reference, X)[kept])
    np.testing.assert_allclose(ensemble.predict(X), _members(reference, X)[kept].mean(axis=0))
    interval = ensemble.predict_interval(X)
    assert interval.shape == (len(X), 2)
    cut = [r for r in caplog.records if "time budget" in r.getMessage()]
    if fitted == N_MODELS * N_MEMBERS:
        assert not cut
        np.testing.assert_array_equal(ensemble.predict(X), reference.predict(X))
        np.testing.assert_array_equal(interval, reference.predict_interval(X))
    else:
        assert len(cut) == 1 and f"{fitted} of {N_MODELS * N_MEMBERS}" in cut[0].getMessage()

    # a later fit without a deadline is whole again
    ensemble.fit(X, y)
    assert [len(bag.estimators_) for bag in ensemble.bagging_models] == [N_MEMBERS] * N_MODELS
    np.testing.assert_array_equal(ensemble.predict(X), reference.predict(X))


def _blend(ensemble_type):
    stages = [[("skipscaling", Bypass()), ("standardscaler", StandardScaler())],
              [("linearregression", LinearRegression()), ("ridge", Ridge())]]
    # a budget (minutes) far beyond what the search needs on any machine
    return LeaderBlend(execution_platform="single_node_random_search", cv=3, stages=stages,
                       num_options_per_pipeline_for_random_search=2, total_execution_time=60,
                       n_estimators_for_pred_interval=5, n_leaders_for_ensemble=3,
                       ensemble_type=ensemble_type)


def _fitted_ensemble(blend):
    search = blend.leader_search
    if blend.ensemble_type == "voting":
        return search.voting_ensemble_estimator
    return search.stacked_ensemble_estimator


@pytest.mark.parametrize("ensemble_type", ["voting", "stacked"])
def test_blend_ensemble_counts_against_the_total_budget(monkeypatch, caplog, ensemble_type):
    X, y = _data(40)
    reads = []

    def spent_after_start():
        # the blend reads the clock when its fit begins; every later reading finds the
        # budget and its grace spent, as after a search that used all of it
        reads.append(None)
        return 0.0 if len(reads) == 1 else 60 * 60 + bagged_intervals_grace() + 1.0

    monkeypatch.setattr(bagged_intervals, "_now", spent_after_start)
    cut = _blend(ensemble_type)
    with caplog.at_level(logging.WARNING, logger=bagged_intervals.__name__):
        cut.fit(X, y)
    ensemble = _fitted_ensemble(cut)
    assert ensemble.n_members_fitted_ == 1
    assert [len(bag.estimators_) for bag in ensemble.bagging_models] == [1]
    assert any("time budget" in r.getMessage() for r in caplog.records)

    # the one member kept is the first member of the best leader (the stack for "stacked")
    whole = _fitted_ensemble(_ample_fit(monkeypatch, ensemble_type, X, y))
    first = whole.bagging_models[0].estimators_[0]
    np.testing.assert_allclose(cut.predict(X), first.predict(X), rtol=1e-12)


def bagged_intervals_grace():
    from quilta_ts_libs.vorn.joint_optimizers.auto.random_pipeline_search import GRACE_SECONDS

    return GRACE_SECONDS


def _ample_fit(monkeypatch, ensemble_type, X, y):
    monkeypatch.setattr(bagged_intervals, "_now", lambda: 0.0)
    return _blend(ensemble_type).fit(X, y)


@pytest.mark.parametrize("ensemble_type", ["voting", "stacked"])
def test_ample_budget_leaves_the_ensemble_as_a_plain_fit(monkeypatch, caplog, ensemble_type):
    """With time to spare the blend's ensemble is the one a fit without any deadline builds
    from the same leaders: same members, same predictions and intervals."""
    X, y = _data(40)
    with caplog.at_level(logging.WARNING, logger=bagged_intervals.__name__):
        blend = _ample_fit(monkeypatch, ensemble_type, X, y)
    assert not [r for r in caplog.records if "time budget" in r.getMessage()]
    ensemble = _fitted_ensemble(blend)
    expected_models = 3 if ensemble_type == "voting" else 1
    assert ensemble.n_members_fitted_ == 5 * expected_models
    plain = PredictiveUncertaintyEstimator(
        base_model=ensemble.base_model, n_estimators=5, aggr_type="median", bootstrap=True,
        max_samples=1.0,
    ).fit(X, y)
    np.testing.assert_array_equal(_members(ensemble, X), _members(plain, X))
    np.testing.assert_array_equal(blend.predict(X), plain.predict(X))
    np.testing.assert_array_equal(blend.predict_proba(X), plain.predict_interval(X))
