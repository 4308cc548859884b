"""Estimator surfaces for a user function and a transformer-only pipeline."""

import numpy as np
import pandas as pd
import pytest
from sklearn.exceptions import NotFittedError
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler

from quilta_ts_libs.deps.vorn.utils.callable_model import CallableModel, TransformerPipelineDeployer


def test_callable_model_prepares_input_and_packs_tables():
    seen = {}

    def f(X, scale=1.0):
        seen["X"] = X
        return X * scale

    X = np.arange(6.0).reshape(2, 3)
    model = CallableModel(f, {"scale": 2.0}, column_names=["a", "b", "c"])
    assert model.fit(X) is model
    out = model.predict(X)
    assert list(out[0]) == ["a", "b", "c"]
    np.testing.assert_array_equal(out[1:].astype(float), X * 2)
    frame = pd.DataFrame(X, columns=["x", "y", "z"])
    model.predict(frame)
    assert seen["X"] is frame  # a table goes on unchanged, labels included
    assert CallableModel(lambda X: 5).predict([[1, 2]]) == 5
    with pytest.raises(Exception, match="Size of column_names must be equal to n_features in the input"):
        CallableModel(f, column_names=["a", "b"]).predict(X)
    # An empty label list acts as none; the keyword mapping is not changed by the callee.
    args = {"scale": 3.0}

    def g(X, scale):
        return scale

    assert CallableModel(g, args, column_names=[]).predict(X) == 3.0 and args == {"scale": 3.0}
    with pytest.raises(TypeError):
        model.fit(X, np.zeros(2))


def test_deployer_fits_once_and_transforms_with_that_fit():
    rng = np.random.default_rng(0)
    train = rng.normal(3.0, 2.0, size=(50, 2))
    pipe = make_pipeline(StandardScaler())
    dep = TransformerPipelineDeployer(pipe, column_names=["u", "v"])
    with pytest.raises(NotFittedError):
        dep.predict(train)
    dep.fit(train)
    assert not hasattr(pipe, "n_features_in_")  # the pipeline given is not fitted
    out = dep.predict(train[:5] + 100.0)
    ref = StandardScaler().fit(train).transform(train[:5] + 100.0)
    np.testing.assert_allclose(np.asarray(out, dtype=float), ref)  # not refitted on the new rows
    assert dep.get_params()["sk_pipeline"] is pipe
    with pytest.raises(Exception, match="Size of column_names"):
        TransformerPipelineDeployer(pipe, column_names=["u"]).fit(train)


def _scaled_sum(X, scale=1.0):
    return X.to_numpy().sum(axis=1) * scale


@pytest.mark.parametrize("given", [None, {}, {"scale": 3.0}])
def test_clone_rebuilds_the_estimators_from_their_arguments(given):
    from sklearn.base import clone

    X = np.ones((4, 2))
    model = CallableModel(_scaled_sum, given)
    assert model.get_params()["custom_function_args"] is given
    copy = clone(model)
    np.testing.assert_array_equal(copy.predict(X), model.predict(X))
    deployer = TransformerPipelineDeployer(make_pipeline(StandardScaler()), given)
    assert clone(deployer).get_params()["predict_params"] == given
    # set_params goes through the constructor's rule and survives a clone
    model.set_params(custom_function_args={"scale": 5.0})
    np.testing.assert_array_equal(clone(model).predict(X), [10.0] * 4)
    model.set_params(custom_function_args=None)
    assert model.custom_function_args == {} and clone(model).predict(X).tolist() == [2.0] * 4
    other = make_pipeline(StandardScaler(with_std=False))
    assert deployer.set_params(sk_pipeline=other).pipeline is other
    deployer.set_params(sk_pipeline__standardscaler__with_mean=False)
    assert other.steps[0][1].with_mean is False
    assert clone(deployer).get_params()["sk_pipeline__standardscaler__with_mean"] is False


def test_grid_search_over_the_function_arguments():
    from sklearn.model_selection import GridSearchCV

    X = np.arange(40.0).reshape(20, 2)

    def closeness_to_triple_sum(estimator, X, y=None):
        return -float(np.abs(estimator.predict(X) - 3 * X.sum(axis=1)).mean())

    grid = GridSearchCV(CallableModel(_scaled_sum), {"custom_function_args": [None, {"scale": 3.0}]},
                        scoring=closeness_to_triple_sum, cv=2).fit(X)
    assert grid.best_params_ == {"custom_function_args": {"scale": 3.0}} and grid.best_score_ == 0.0
    deployer = TransformerPipelineDeployer(make_pipeline(StandardScaler()))

    def spread(estimator, X, y=None):
        return -float(np.asarray(estimator.predict(X), dtype=float).std())

    grid = GridSearchCV(deployer, {"sk_pipeline__standardscaler__with_std": [True, False]},
                        scoring=spread, cv=2).fit(X)
    assert grid.best_params_ == {"sk_pipeline__standardscaler__with_std": True}
