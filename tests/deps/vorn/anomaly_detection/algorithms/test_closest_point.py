import numpy as np
import pytest
from sklearn.exceptions import NotFittedError

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.closest_point import (
    ClosestPointAnomalyModel,
)


def _brute_scores(train, X, k, batch=False, leave_self_out=False):
    """log of the mean of the k smallest Euclidean distances, by brute force."""
    d = np.sqrt(((X[:, None, :] - train[None, :, :]) ** 2).sum(-1))
    if leave_self_out:
        d = np.sort(d, axis=1)[:, 1:]
    if batch and len(X) >= 2:
        db = np.sqrt(((X[:, None, :] - X[None, :, :]) ** 2).sum(-1))
        np.fill_diagonal(db, np.inf)
        m = min(len(X) - 1, k)
        d = np.hstack([np.sort(d, axis=1)[:, :k], np.sort(db, axis=1)[:, :m]])
    return np.log(np.sort(d, axis=1)[:, :k].mean(axis=1))


@pytest.fixture
def data():
    rng = np.random.default_rng(0)
    return rng.normal(size=(80, 3)), rng.normal(size=(12, 3)) * 1.5


@pytest.mark.parametrize("mode, rows", [("default", 12), ("efficient", 12), ("efficient", 3),
                                        ("efficient", 1)])
def test_scores_equal_brute_force_knn(data, mode, rows):
    train, test = data
    model = ClosestPointAnomalyModel(n_neighbors=10, mode=mode).fit(train)
    np.testing.assert_allclose(model.get_training_error(),
                               _brute_scores(train, train, 10, leave_self_out=True), rtol=1e-10)
    expected = _brute_scores(train, test[:rows], 10, batch=(mode == "efficient"))
    np.testing.assert_allclose(model.anomaly_score(test[:rows]), expected, rtol=1e-10)
    np.testing.assert_array_equal(model.decision_function(test[:rows]),
                                  model.anomaly_score(test[:rows]))
    assert model.train_std_ == pytest.approx(np.std(model.train_score_))


def test_two_sided_labels_at_threshold(data):
    train, _ = data
    model = ClosestPointAnomalyModel(n_neighbors=5).fit(train)
    mean, std = model.train_mean_, model.train_std_
    target = np.array([mean, mean + 2 * std, mean - 2 * std, mean + 1.99 * std, mean - 3 * std])
    model.anomaly_score = lambda X: target  # scores exactly at chosen standardised positions
    assert model.predict(np.zeros((5, 3))).tolist() == [1.0, -1.0, -1.0, 1.0, -1.0]


def test_training_size_zero_distance_and_params(data):
    train, _ = data
    with pytest.raises(ValueError):
        ClosestPointAnomalyModel(n_neighbors=4).fit(train[:4])
    assert len(ClosestPointAnomalyModel(n_neighbors=4).fit(train[:5]).train_score_) == 5
    # A row on top of k coinciding training rows scores below a row at mean distance 1.
    model = ClosestPointAnomalyModel(n_neighbors=2).fit(np.vstack([np.zeros((2, 3)), train]))
    at_zero, near = model.anomaly_score(np.array([[0.0, 0, 0], [1e-6, 0, 0]]))
    assert np.isfinite(at_zero) and at_zero < near < np.log(1.0)
    # set_params: mode and the threshold are kept, n_neighbors needs a refit, unknown keys fail.
    model.set_params(mode="efficient", anomaly_threshold=1.0)
    assert (model.mode, model.anomaly_threshold) == ("efficient", 1.0)
    with pytest.raises(ValueError, match="Invalid parameter"):
        model.set_params(bogus=1)
    model.set_params(n_neighbors=3)
    with pytest.raises(NotFittedError):
        model.anomaly_score(train[:2])
    with pytest.raises(NotFittedError):
        ClosestPointAnomalyModel().predict(train)
