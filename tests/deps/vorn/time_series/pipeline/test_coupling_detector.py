"""CouplingDetector and its builder: parameters, data flow through the steps, prediction
types, scores and labels, and every relationship model on a broken link between two
correlated variables."""

import pickle
import sys

import numpy as np
import pytest
from sklearn.base import BaseEstimator, clone

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.Covariate_predictor import (
    Covariate_predictor,
)
from quilta_ts_libs.deps.vorn.time_series.pipeline import CouplingDetector
from quilta_ts_libs.deps.vorn.time_series.utils.couplingdetector_pipeline_collection import (
    get_couplingdetector_anomaly_estimator,
)
from quilta_ts_libs.vorn.transformers.preprocessing.window_shapers import Flatten


class RowMean(BaseEstimator):
    """Model scoring a row by its mean; labels -1 above 0.5; has a window setting."""

    def __init__(self, sliding_window_size=50):
        self.sliding_window_size = sliding_window_size

    def fit(self, X, y=None):
        self.fitted_with_ = (np.shape(X), y)
        return self

    def anomaly_score(self, X):
        return np.asarray(X, dtype=float).mean(axis=1)

    def predict(self, X):
        self.seen_window_ = self.sliding_window_size
        return np.where(self.anomaly_score(X) > 0.5, -1, 1)


def test_defaults_and_parameters():
    d = CouplingDetector([("m", RowMean())])
    expected = dict(feature_columns=None, target_columns=None, lookback_win=None,
                    time_column=None, pred_win=0, store_lookback_history=True,
                    distance_metric=None, observation_window=10, scoring_method="iid",
                    scoring_threshold=10, scoring_noise_adjustment=None, reverse_windowing=False)
    params = d.get_params(deep=False)
    assert len(params) == 13 and {k: params[k] for k in expected} == expected
    with pytest.raises(TypeError):
        CouplingDetector([("m", RowMean())], [0])
    assert clone(d).get_params(deep=False).keys() == params.keys()
    d.set_anomaly_scoring_params("Q-Score", 3)
    assert (d.scoring_method, d.scoring_threshold) == ("Q-Score", 3)


def test_window_parameters_and_training_scores():
    window = Flatten(feature_col_index=[0, 1], target_col_index=[0], pred_win=3)
    d = CouplingDetector([("w", window), ("m", RowMean())], lookback_win=4, pred_win=2)
    X = np.random.default_rng(0).random((20, 2))
    d.fit(X, y="y")
    assert window.pred_win == 0 and window.lookback_win == 4 and d.pred_win == 2
    assert d.training_error_.shape == (20, 1)
    assert np.isnan(d.training_error_[:3]).all() and not np.isnan(d.training_error_[3:]).any()
    np.testing.assert_array_equal(d.lookback_data_X, X[-4:])
    assert d.steps[-1][1].fitted_with_[1] == "y"
    with pytest.raises(Exception, match="does not have anomaly_score"):
        CouplingDetector([("m", object())]).fit(X)


def test_windows_reach_a_covariate_predictor_without_their_targets(monkeypatch):
    # The predictor's multilayer-perceptron road, as without the dl extra: no TensorFlow here.
    monkeypatch.setitem(sys.modules, "quilta_ts_libs.deps.vorn.deep_learning.regressor", None)
    window = Flatten(feature_col_index=[0, 1], target_col_index=[0])
    model = Covariate_predictor(target_columns=[0, 1])
    X = np.random.default_rng(1).standard_normal((60, 2))
    d = CouplingDetector([("w", window), ("m", model)], lookback_win=1).fit(X)
    assert d.training_error_.shape == (60, 1)


# 2 history rows in front: 32 transformed rows clamp the window to 31 for that call.
@pytest.mark.parametrize("rows, expected_window", [(30, 31), (80, 50)])
def test_iid_window_clamp_is_temporary(rows, expected_window):
    d = CouplingDetector([("m", RowMean())], lookback_win=2).fit(np.zeros((10, 1)))
    d.predict(np.zeros((rows, 1)), "sliding")
    assert d.steps[-1][1].seen_window_ == expected_window
    assert d.steps[-1][1].sliding_window_size == 50


def test_prediction_types_and_window_rules():
    rng = np.random.default_rng(2)
    d = CouplingDetector([("m", RowMean())], lookback_win=3).fit(rng.random((40, 2)))
    new = rng.random((5, 2))
    assert d.predict(new).shape == (1,)
    assert d.predict(new, "sliding").shape == (5,)
    np.testing.assert_array_equal(d.predict(None, "batch"), d.training_error_)
    with pytest.raises(Exception, match="Unsupported prediction type"):
        d.predict(new, "stream")
    with pytest.raises(Exception, match="Not supported"):
        d.anomaly_score(new, prediction_type="sliding_window")
    d.set_anomaly_scoring_params("Sliding-Window", 2)
    d.observation_window = 5
    assert d.anomaly_score(new, prediction_type="sliding").shape == (5, 1)
    # A new block is scored by itself: different blocks give different scores.
    a = d.anomaly_score(new, prediction_type="batch")
    b = d.anomaly_score(new + 1.0, prediction_type="batch")
    assert a.shape == (5, 1) and not np.array_equal(a, b)
    np.testing.assert_array_equal(d.anomaly_score(None, prediction_type="training").shape, (40, 1))
    with pytest.raises(Exception, match="Wrong option for scoring method"):
        d.set_anomaly_scoring_params("std", 1)
        d.anomaly_score(new, prediction_type="recent")


def test_contextual_and_label_rules(monkeypatch):
    # the scoring methods of every window pipeline live in one module
    from quilta_ts_libs.deps.vorn.time_series.pipeline import _window_scoring as module

    d = CouplingDetector([("m", RowMean())], store_lookback_history=False).fit(np.zeros((6, 1)))
    monkeypatch.setattr(module, "contextual_score",
                        lambda s, scoring_threshold, observation_window: [(0, 2, 0.5), (2, 3, 0.9)])
    d.set_anomaly_scoring_params("Contextual-Anomaly", 0)
    scores, zeros = d.anomaly_score(np.zeros((5, 1)), return_threshold=True, prediction_type="batch")
    np.testing.assert_array_equal(scores, [0.5, 0.5, 0.9, 0.9, 0.0])
    assert not zeros.any()
    d.training_error_ = np.array([[np.nan], [1.0], [3.0]])
    new = np.array([[2.0], [10.0]])
    for method, noise, expected in [("std_label", None, [1, -1]), ("std_oneshot_label", None, [1, -1]),
                                    ("std_label", 10, [1, 1])]:
        d.set_anomaly_scoring_params(method, 1)
        d.scoring_noise_adjustment = noise
        np.testing.assert_array_equal(d.predict(new, "sliding")[:, 0], expected)
    with pytest.raises(Exception, match="Wrong value"):
        d.predict(new, "recent")


def _correlated(n, rng, broken=None):
    a = rng.standard_normal(n)
    b = a + 0.1 * rng.standard_normal(n)
    if broken is not None:
        b[broken] = rng.standard_normal(broken.stop - broken.start)
    return np.column_stack([a, b, rng.standard_normal(n)])


@pytest.mark.slow
@pytest.mark.parametrize("name", ["Covariance", "GMM_L1", "GMM_L0", "MachineTranslation"])
def test_each_model_scores_a_broken_link_above_intact_rows(name):
    rng = np.random.default_rng(0)
    train, test = _correlated(300, rng), _correlated(120, rng, slice(60, 90))
    pipeline = get_couplingdetector_anomaly_estimator(
        feature_columns=["a", "b", "c"], anomaly_estimator=name, lookback_win=5,
        target_columns=[0, 1, 2], time_column=None, scoring_method="iid",
        observation_window=10, scoring_threshold=10)
    pipeline.steps[0][1].feature_columns = [0, 1, 2]
    pipeline.feature_columns = [0, 1, 2]
    pipeline.fit(train)
    scores = np.asarray(pipeline.anomaly_score(test, prediction_type="sliding"))
    scores = scores.reshape(120, -1).sum(axis=1)
    assert scores[60:90].mean() > np.r_[scores[:60], scores[90:]].mean()
    pipeline.set_anomaly_scoring_params("Chi-Square", 10)
    assert pipeline.predict(test, "sliding").shape[0] == 120
    restored = pickle.loads(pickle.dumps(pipeline))
    np.testing.assert_allclose(restored.anomaly_score(test, prediction_type="sliding"),
                               pipeline.anomaly_score(test, prediction_type="sliding"))


def test_builder_refuses_other_models():
    with pytest.raises(ValueError, match="Unknown relationship model"):
        get_couplingdetector_anomaly_estimator(feature_columns=[0], anomaly_estimator="IsolationForest")
