"""One regressor per target column: plain fit for one target, MultiOutputRegressor for several."""

import pickle

import numpy as np
import pytest
from sklearn.ensemble import RandomForestRegressor
from sklearn.linear_model import LinearRegression
from sklearn.multioutput import MultiOutputRegressor
from sklearn.tree import DecisionTreeRegressor
from sklearn.utils.validation import check_is_fitted
from sklearn.exceptions import NotFittedError

from quilta_ts_libs.sklearn.per_target_adapter import LaggedColumnLearner


def data(n_targets, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(60, 4))
    y = X @ rng.normal(size=(4, max(n_targets, 1))) + rng.normal(
        scale=0.1, size=(60, max(n_targets, 1))
    )
    return X, (y[:, 0] if n_targets == 0 else y)


def is_fitted(model):
    try:
        check_is_fitted(model)
        return True
    except NotFittedError:
        return False


def test_several_targets_fit_one_copy_each():
    X, y = data(3)
    base = LinearRegression()
    learner = LaggedColumnLearner(regressor=base).fit(X, y)
    assert isinstance(learner.regressor_, MultiOutputRegressor)
    assert len(learner.get_estimators) == 3 and not is_fitted(base)
    want = np.column_stack([LinearRegression().fit(X, y[:, i]).predict(X) for i in range(3)])
    np.testing.assert_allclose(learner.predict(X), want, rtol=1e-10)
    restored = pickle.loads(pickle.dumps(learner))
    np.testing.assert_array_equal(restored.predict(X), learner.predict(X))


@pytest.mark.parametrize("n_targets", [0, 1])
def test_one_target_fits_a_copy_of_the_regressor(n_targets):
    X, y = data(n_targets)
    base = LinearRegression()
    learner = LaggedColumnLearner(base, n_jobs=4).fit(X, y)
    assert type(learner.regressor_) is LinearRegression and learner.regressor_ is not base
    assert not is_fitted(base)
    assert learner.get_estimators == [learner.regressor_]
    np.testing.assert_allclose(
        learner.predict(X), LinearRegression().fit(X, y).predict(X), rtol=1e-10
    )


def test_ensemble_members_and_unfitted_estimators():
    X, y = data(0)
    forest = LaggedColumnLearner(RandomForestRegressor(n_estimators=3, random_state=0)).fit(X, y)
    assert forest.get_estimators is forest.regressor_.estimators_
    base = LinearRegression()
    assert LaggedColumnLearner(base).get_estimators[0] is base
    assert LaggedColumnLearner().get_estimators == [None]
    assert repr(LaggedColumnLearner(LinearRegression())) == "LaggedColumnLearner(LinearRegression)"
    assert repr(LaggedColumnLearner()) == "LaggedColumnLearner(NoneType)"
    with pytest.raises(AttributeError):
        LaggedColumnLearner(base).predict(X)
    with pytest.raises(AttributeError):
        LaggedColumnLearner().fit(X, y)


def test_parallel_and_serial_fits_agree():
    X, y = data(3, seed=1)
    tree = DecisionTreeRegressor(max_depth=3, random_state=0)
    serial = LaggedColumnLearner(tree, n_jobs=1).fit(X, y)
    parallel = LaggedColumnLearner(tree, n_jobs=2).fit(X, y)
    np.testing.assert_array_equal(serial.predict(X), parallel.predict(X))
