import pickle
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, RegressorMixin, clone
from sklearn.dummy import DummyRegressor
from sklearn.ensemble import GradientBoostingRegressor
from sklearn.exceptions import DataConversionWarning
from sklearn.linear_model import LinearRegression
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler

from quilta_ts_libs.vorn.estimators.regression.bagged_intervals import (
    PredictiveUncertaintyEstimator,
)


class ColumnRegressor(RegressorMixin, BaseEstimator):
    """Predicts the training mean as an (n, 1) column."""

    def fit(self, X, y):
        self.mean_ = float(np.mean(y))
        return self

    def predict(self, X):
        return np.full((len(X), 1), self.mean_)


def constants_estimator(values, aggr_type="median", **kwargs):
    models = [DummyRegressor(strategy="constant", constant=v) for v in values]
    settings = dict(n_estimators=1, aggr_type=aggr_type, bootstrap=True, max_samples=1.0)
    settings.update(kwargs)
    return PredictiveUncertaintyEstimator(base_model=models, **settings)


X3 = np.arange(40.0).reshape(20, 2)
Y3 = np.arange(20.0)


def test_pooled_members_mean_median_and_interval():
    pooled = np.array([1.0, 2.0, 3.0, 10.0])
    estimator = constants_estimator(pooled).fit(X3, Y3)
    np.testing.assert_allclose(estimator.predict(X3), np.full(20, 2.5))
    estimator.set_params(aggr_type="mean")
    np.testing.assert_allclose(estimator.fit(X3, Y3).predict(X3), np.full(20, 4.0))
    interval = estimator.predict_interval(X3)
    assert interval.shape == (20, 2)
    np.testing.assert_allclose(interval, np.tile([1.075, 9.475], (20, 1)), rtol=1e-12)
    for percentile, (low, high) in {100: (0, 100), 0: (50, 50), 90: (5, 95), 99.5: (0.25, 99.75)}.items():
        expected = [np.percentile(pooled, low), np.percentile(pooled, high)]
        np.testing.assert_allclose(estimator.predict_interval(X3, percentile), np.tile(expected, (20, 1)))


def test_output_shapes():
    single = constants_estimator([7.0]).fit(X3, Y3)
    np.testing.assert_array_equal(single.predict(X3), np.full(20, 7.0))
    np.testing.assert_array_equal(single.predict_interval(X3), np.full((20, 2), 7.0))

    column = PredictiveUncertaintyEstimator(
        base_model=[ColumnRegressor()], n_estimators=3, aggr_type="mean", bootstrap=True,
        max_samples=1.0,
    ).fit(X3, Y3)
    assert column.predict(X3).shape == (20,) and column.predict_interval(X3).shape == (20, 2)

    Y = np.c_[Y3, 2 * Y3, 3 * Y3]
    three = constants_estimator([[1.0, 2.0, 3.0], [3.0, 4.0, 5.0]], aggr_type="mean").fit(X3, Y)
    np.testing.assert_allclose(three.predict(X3), np.tile([2.0, 3.0, 4.0], (20, 1)))
    interval = three.predict_interval(X3, 100)
    assert interval.shape == (3, 20, 2)
    np.testing.assert_allclose(interval[1, 0], [2.0, 4.0])


@pytest.mark.parametrize(
    "as_column",
    [lambda y: y.reshape(-1, 1), lambda y: pd.DataFrame({"t": y})],
    ids=["array", "frame"],
)
def test_one_column_target_fits_like_a_1d_target_without_warning(as_column):
    rng = np.random.RandomState(3)
    X = rng.normal(size=(40, 2))
    y = X @ [1.0, -2.0] + rng.normal(scale=0.3, size=40)

    def bagged():
        base = [LinearRegression(), GradientBoostingRegressor(n_estimators=5, random_state=0)]
        return PredictiveUncertaintyEstimator(
            base_model=base, n_estimators=4, aggr_type="median", bootstrap=True, max_samples=1.0
        )

    with warnings.catch_warnings():
        warnings.simplefilter("error", DataConversionWarning)
        column = bagged().fit(X, as_column(y))
    flat = bagged().fit(X, y)
    assert column.predict(X).shape == (40,) and column.predict_interval(X).shape == (40, 2)
    np.testing.assert_allclose(column.predict(X), flat.predict(X))
    np.testing.assert_allclose(column.predict_interval(X, 80), flat.predict_interval(X, 80))


def test_bagging_members_are_independent_copies():
    rng = np.random.RandomState(1)
    X = rng.normal(size=(80, 2))
    y = X @ [2.0, -1.0] + rng.normal(scale=0.5, size=80)
    base = [LinearRegression(), make_pipeline(StandardScaler(), LinearRegression())]
    estimator = PredictiveUncertaintyEstimator(
        base_model=base, n_estimators=7, aggr_type="median", bootstrap=True, max_samples=1.0
    ).fit(X, y)
    assert not hasattr(base[0], "coef_") and not hasattr(base[1][-1], "coef_")
    members = [m for bag in estimator.bagging_models for m in bag.estimators_]
    assert len(members) == 14 and len({id(m) for m in members}) == 14
    pooled = np.stack([m.predict(X) for m in members])
    np.testing.assert_allclose(estimator.predict(X), np.median(pooled, axis=0))
    point = estimator.predict(X)
    widths = []
    for percentile in (50, 80, 95, 100):
        interval = estimator.predict_interval(X, percentile)
        assert np.all(interval[:, 0] <= point + 1e-12) and np.all(point <= interval[:, 1] + 1e-12)
        widths.append(interval[:, 1] - interval[:, 0])
    assert np.all(np.diff(widths, axis=0) >= -1e-12) and np.all(widths[-1] > 0)

    copy = pickle.loads(pickle.dumps(estimator))
    np.testing.assert_array_equal(copy.predict_interval(X), estimator.predict_interval(X))
    fresh = clone(estimator)
    assert fresh.get_params(deep=False).keys() == {
        "base_model", "n_estimators", "aggr_type", "bootstrap", "max_samples"}
    assert not hasattr(fresh.bagging_models[0], "estimators_")


def test_without_bootstrap_deterministic_members_agree():
    rng = np.random.RandomState(2)
    X = rng.normal(size=(30, 2))
    y = X @ [1.0, 1.0] + rng.normal(size=30)
    estimator = PredictiveUncertaintyEstimator(
        base_model=[LinearRegression()], n_estimators=5, aggr_type="mean", bootstrap=False,
        max_samples=1.0,
    ).fit(X, y)
    interval = estimator.predict_interval(X)
    np.testing.assert_allclose(interval[:, 0], interval[:, 1], rtol=1e-12)
    np.testing.assert_allclose(interval[:, 0], LinearRegression().fit(X, y).predict(X), rtol=1e-10)


def test_unknown_aggregation_fails_only_in_predict():
    estimator = constants_estimator([1.0, 2.0], aggr_type="Median").fit(X3, Y3)
    assert estimator.predict_interval(X3).shape == (20, 2)
    with pytest.raises(Exception, match="QUILTATSLIBS0054E") as info:
        estimator.predict(X3)
    assert "Median" in str(info.value)


def test_warnings_are_silenced_for_the_calls_only(blanket_ignores_added_by_import,
                                                 warning_regressor):
    assert blanket_ignores_added_by_import(PredictiveUncertaintyEstimator.__module__) == []
    estimator = PredictiveUncertaintyEstimator(
        base_model=[warning_regressor()], n_estimators=2, aggr_type="mean", bootstrap=False,
        max_samples=1.0,
    )
    before = list(warnings.filters)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        estimator.fit(X3, Y3)
        np.testing.assert_allclose(estimator.predict(X3), np.full(20, Y3.mean()))
        assert estimator.predict_interval(X3).shape == (20, 2)
        warnings.warn("shown after the calls", FutureWarning)
    assert [str(w.message) for w in caught] == ["shown after the calls"]
    assert warnings.filters == before
