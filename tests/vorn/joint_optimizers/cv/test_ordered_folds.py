import logging

import numpy as np
import pytest
from sklearn.linear_model import LinearRegression
from sklearn.model_selection import cross_val_score

from quilta_ts_libs.vorn.joint_optimizers.cv.ordered_folds import TimeSeriesTrainTestSplit

LOGGER_NAME = "quilta_ts_libs.vorn.joint_optimizers.cv.ordered_folds"


@pytest.mark.parametrize(
    "n, kwargs, train, test, warns",
    [
        (10, dict(n_test_size=3, overlap_len=2), range(0, 7), range(5, 10), False),
        (30, dict(), range(0, 20), range(20, 30), False),
        (8, dict(n_test_size=8), range(0, 0), range(0, 8), True),
        (10, dict(n_test_size=5), range(0, 5), range(5, 10), False),
        (10, dict(n_test_size=6), range(0, 4), range(4, 10), True),
        (10, dict(n_test_size=0), range(0, 10), range(0, 0), False),
        (10, dict(n_test_size=0, overlap_len=4), range(0, 10), range(6, 10), False),
        # a test part reaching back past the first row starts at row 0
        (10, dict(n_test_size=4, overlap_len=9), range(0, 6), range(0, 10), False),
    ],
)
def test_split_indices_and_warning(caplog, n, kwargs, train, test, warns):
    splitter = TimeSeriesTrainTestSplit(**kwargs)
    with caplog.at_level(logging.WARNING, logger=LOGGER_NAME):
        pairs = list(splitter.split(np.zeros((n, 2)), np.zeros(n)))
    assert len(pairs) == 1
    np.testing.assert_array_equal(pairs[0][0], np.arange(train.start, train.stop))
    np.testing.assert_array_equal(pairs[0][1], np.arange(test.start, test.stop))
    logged = [r for r in caplog.records if r.name == LOGGER_NAME and r.levelno == logging.WARNING]
    assert bool(logged) == warns
    if warns:
        assert "QUILTATSLIBS0001W" in logged[0].getMessage()


def test_too_large_test_part_fails_lazily_with_code():
    generator = TimeSeriesTrainTestSplit(n_test_size=11).split(np.zeros((10, 1)))
    with pytest.raises(ValueError, match="QUILTATSLIBS0018E") as info:
        next(generator)
    assert "11" in str(info.value) and "10" in str(info.value)


def test_parameters_protocol_and_use_as_cv():
    splitter = TimeSeriesTrainTestSplit(4, 5, 1)
    assert (splitter.n_test_size, splitter.n_splits, splitter.overlap_len) == (4, 5, 1)
    assert splitter.get_n_splits() == 5
    assert len(list(splitter.split(np.zeros(20)))) == 1
    with pytest.raises(ValueError):
        next(splitter.split(np.zeros(5), np.zeros(6)))
    rng = np.random.RandomState(0)
    X = rng.normal(size=(40, 2))
    y = X @ [1.0, -2.0]
    scores = cross_val_score(LinearRegression(), X, y, cv=TimeSeriesTrainTestSplit(n_test_size=10))
    assert scores.shape == (1,) and scores[0] == pytest.approx(1.0)
