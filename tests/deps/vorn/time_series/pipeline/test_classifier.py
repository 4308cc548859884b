"""Classifier: pushed parameters, labels carried through transforming steps, array
preparation, prediction with the fitted transformers, and scorer-based scores."""

import pickle

import numpy as np
import pytest
from sklearn.base import BaseEstimator, clone
from sklearn.linear_model import LogisticRegression
from sklearn.metrics import accuracy_score, make_scorer
from sklearn.preprocessing import StandardScaler

from quilta_ts_libs.deps.vorn.time_series.pipeline import Classifier


class Windows(BaseEstimator):
    """Windows of `lookback_win` rows of column 0, labelled by the window's last label."""

    def __init__(self, lookback_win=None, pred_win=None):
        self.lookback_win = lookback_win
        self.pred_win = pred_win

    def fit(self, X, y=None):
        self.fits_ = getattr(self, "fits_", 0) + 1
        return self

    def transform(self, X, y=None):
        values = np.asarray(X, dtype=float)[:, 0]
        w = self.lookback_win
        windows = np.lib.stride_tricks.sliding_window_view(values, w)
        return windows, (None if y is None else np.asarray(y)[w - 1:])

    def fit_transform(self, X, y=None):
        return self.fit(X, y).transform(X, y)


class Recorder(BaseEstimator):
    def fit(self, X, y=None):
        return self

    def predict(self, X):
        self.seen_ = X
        return np.zeros(len(X))


def made_classes(n=200, seed=0):
    rng = np.random.default_rng(seed)
    y = (np.arange(n) // 20) % 2
    x = np.where(y == 1, 2.0, -2.0) + rng.standard_normal(n)
    return x.reshape(-1, 1), y


def test_parameters_are_pushed_and_labels_travel():
    X, y = made_classes()
    windows = Windows()
    c = Classifier([("w", windows), ("s", StandardScaler()), ("m", LogisticRegression())],
                   lookback_win=5, feature_columns=[0], target_columns=[0])
    assert set(c.get_params(deep=False)) == {
        "steps", "feature_columns", "target_columns", "time_column", "id_column",
        "lookback_win", "pred_win", "skip_observation", "scoring"}
    c.fit(X, y)
    assert (windows.lookback_win, windows.pred_win) == (5, None)
    predicted = c.predict(X)
    assert predicted.shape == (196,)
    assert accuracy_score(y[4:], predicted) > 0.9
    # The fitted transformers are applied, not fitted again on the data predicted.
    assert windows.fits_ == 1
    assert c.score(X, y) == pytest.approx(-np.mean(np.abs(y[4:] - predicted)))
    c.set_scoring(make_scorer(accuracy_score))
    weights = np.ones(196)
    assert c.score(X, y, sample_weight=weights) == pytest.approx(accuracy_score(y[4:], predicted))
    restored = pickle.loads(pickle.dumps(c))
    np.testing.assert_array_equal(restored.predict(X), predicted)
    assert clone(c).get_params(deep=False)["lookback_win"] == 5


def test_check_X_makes_feature_and_target_columns_float():
    recorder = Recorder()
    c = Classifier([("m", recorder)], feature_columns=[1], target_columns=[1, 2])
    X = np.arange(12).reshape(4, 3)
    c.fit(X, np.zeros(4))
    c.predict(X)
    seen = recorder.seen_
    assert seen.dtype == object and X.dtype.kind == "i"
    assert [type(v) for v in seen[0]] == [int, float, float]
    assert c._check_X([[1, 2]]) == [[1, 2]]
    with pytest.raises(TypeError):
        Classifier([("m", recorder)]).predict(X)


def test_default_score_is_negative_mean_absolute_error():
    class Fixed(Recorder):
        def predict(self, X):
            return np.array([0, 0, 1])

    c = Classifier([("m", Fixed())], feature_columns=[0], target_columns=[0])
    c.fit(np.zeros((3, 1)), np.array([0, 1, 1]))
    assert c.score(np.zeros((3, 1)), np.array([0, 1, 1])) == pytest.approx(-1 / 3)
