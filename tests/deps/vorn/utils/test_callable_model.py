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
