import sys

import numpy as np
import pytest

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.Covariate_predictor import (
    Covariate_predictor,
)

pytestmark = pytest.mark.filterwarnings("ignore::sklearn.exceptions.ConvergenceWarning")


class _Exact:
    """Predicts the target as the sum of its sources, flat or as one column."""

    def __init__(self, column):
        self.column = column

    def predict(self, src):
        out = src.sum(axis=1)
        return out[:, None] if self.column else out


@pytest.fixture(autouse=True)
def no_deep_regressor(monkeypatch):
    """The deep regressor cannot be imported here (as without the dl extra), which also keeps
    TensorFlow out of the test process; its road is checked with a stand-in below and with the
    real network in tests/deps/vorn/deep_learning."""
    monkeypatch.setitem(sys.modules, "quilta_ts_libs.deps.vorn.deep_learning.regressor", None)


def test_mlp_road_scores_and_ignores_other_columns(capsys):
    rng = np.random.default_rng(0)
    a = rng.normal(size=(300, 1))
    X = np.hstack([a, 2 * a, rng.normal(size=(300, 1)) * 100])
    model = Covariate_predictor(target_columns=[0, 1]).fit(X)
    out = capsys.readouterr().out.strip().splitlines()
    assert len(out) == 2  # the deep regressor's import failure, once per target column
    assert set(model.graph) == {0, 1}
    scores = model.anomaly_score(X)
    assert scores.shape == (300,) and (scores >= 0).all()
    broken = X.copy()
    broken[:, 1] = -2 * broken[:, 0]
    assert np.median(model.predict(broken)) > 10 * np.median(scores)
    shuffled = X.copy()
    shuffled[:, 2] = 0.0
    np.testing.assert_array_equal(model.predict(shuffled), scores)


@pytest.mark.parametrize("column", [False, True])
def test_score_is_mean_squared_error_over_targets(column):
    X = np.array([[1.0, 2.0, 3.0], [0.0, 0.0, 5.0]])
    model = Covariate_predictor(target_columns=[0, 1, 2])
    model.graph = {c: (_Exact(column), None) for c in range(3)}
    # Errors per column: x_c - (row sum - x_c).
    expected = [np.mean([(1 - 5) ** 2, (2 - 4) ** 2, (3 - 3) ** 2]),
                np.mean([(0 - 5) ** 2, (0 - 5) ** 2, (5 - 0) ** 2])]
    np.testing.assert_allclose(model.predict(X), expected)


def test_failures():
    X = np.random.default_rng(1).normal(size=(20, 2))
    with pytest.raises(ValueError):
        Covariate_predictor(target_columns=[0]).fit(X)
    with pytest.raises(TypeError):
        Covariate_predictor().fit(X)
    with pytest.raises(AttributeError):
        Covariate_predictor(target_columns=[0, 1]).predict(X)


def test_deep_regressor_road_follows_its_call_site_contract(monkeypatch):
    import sys
    import types

    calls = []

    class DNNRegressor:
        def __init__(self, **kw):
            calls.append(kw)

        def fit(self, src, tgt):
            assert tgt.shape == (len(src), 1)
            self.coef = np.linalg.lstsq(src, tgt, rcond=None)[0]
            return {"loss": [0.0]}

        def predict(self, src):
            return src @ self.coef  # a one-column matrix

    module = types.ModuleType("regressor")
    module.DNNRegressor = DNNRegressor
    monkeypatch.setitem(sys.modules, "quilta_ts_libs.deps.vorn.deep_learning.regressor", module)
    X = np.random.default_rng(2).normal(size=(50, 3))
    X[:, 2] = X[:, 0] + X[:, 1]
    model = Covariate_predictor(target_columns=[0, 1, 2]).fit(X)
    assert calls == [{"input_dimension": (2,), "output_dimension": 1}] * 3
    assert model.graph[0][1] == {"loss": [0.0]}
    np.testing.assert_allclose(model.predict(X), 0.0, atol=1e-20)
