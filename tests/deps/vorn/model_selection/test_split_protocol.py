"""Every splitter is lazy and serves as the `cv` of scikit-learn's routines."""

import numpy as np
import pytest
from sklearn.linear_model import Ridge
from sklearn.model_selection import GridSearchCV, cross_val_score

from quilta_ts_libs.deps.vorn.model_selection import (
    RandomTimeSeriesForecastSplit,
    SequenceForecastSplit,
    TimeSeriesADSplit,
    TimeSeriesKFoldSlidingSplit,
    TimeSeriesSlidingSplit,
    TimeSeriesTrainTestSplit,
    TimeSeriesTumblingWindowSplit,
    TrainKFold,
)

SPLITTERS = [
    TrainKFold(3), TimeSeriesADSplit(3), TimeSeriesSlidingSplit(10, 4), TimeSeriesKFoldSlidingSplit(3),
    TimeSeriesTrainTestSplit(10), SequenceForecastSplit(4, 3), TimeSeriesTumblingWindowSplit(4, 5),
    RandomTimeSeriesForecastSplit(5, 2, random_state=1),
]


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(60, 3))
    y = X @ [1.0, -2.0, 0.5] + 0.1 * rng.normal(size=60)
    return X, y


def labelled(y, splitter):
    # the anomaly-aware splitter reads y as labels: a first anomaly at row 30
    return (np.arange(len(y)) >= 30).astype(int) if isinstance(splitter, TimeSeriesADSplit) else y


@pytest.mark.parametrize("splitter", SPLITTERS, ids=lambda s: type(s).__name__)
def test_cross_val_score_and_grid_search(splitter, data):
    X, y = data
    target = labelled(y, splitter)
    scores = cross_val_score(Ridge(), X, target, cv=splitter, scoring="neg_mean_absolute_error")
    folds = list(splitter.split(X, target))
    assert len(scores) == len(folds) == splitter.get_n_splits(X, target)
    expected = [-np.mean(np.abs(Ridge().fit(X[a], target[a]).predict(X[b]) - target[b]))
                for a, b in folds]
    np.testing.assert_allclose(scores, expected, rtol=1e-10)
    search = GridSearchCV(Ridge(), {"alpha": [1.0, 10.0]}, cv=splitter,
                          scoring="neg_mean_absolute_error").fit(X, target)
    np.testing.assert_allclose(search.cv_results_["split0_test_score"][0], expected[0], rtol=1e-10)


@pytest.mark.parametrize("splitter", SPLITTERS, ids=lambda s: type(s).__name__)
def test_split_returns_before_reading_its_input(splitter):
    # a series too short for any of them: the error comes on the first request
    sequence = splitter.split(np.zeros((1, 1)), np.zeros(1))
    with pytest.raises(ValueError):
        next(sequence)
