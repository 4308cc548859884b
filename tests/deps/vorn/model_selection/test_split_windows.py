"""Sliding, horizon, random-origin and repeated-fold splitters, checked against scikit-learn's
`TimeSeriesSplit` and `KFold` where they cut the same folds."""

import random

import numpy as np
import pytest
from sklearn.model_selection import KFold, TimeSeriesSplit

from quilta_ts_libs.deps.vorn.model_selection import (
    RandomTimeSeriesForecastSplit,
    SequenceForecastSplit,
    TimeSeriesKFoldSlidingSplit,
    TimeSeriesSlidingSplit,
    TimeSeriesTumblingWindowSplit,
    TrainKFold,
)


def folds(splitter, n, *args):
    return [(train.tolist(), test.tolist()) for train, test in splitter.split(np.zeros((n, 2)), *args)]


def span(a, b):
    return list(range(a, b + 1))


def reference(n, **kwargs):
    return [(train.tolist(), test.tolist())
            for train, test in TimeSeriesSplit(**kwargs).split(np.zeros(n))]


@pytest.mark.parametrize("params, n, expected", [
    ({}, 14, [(span(0, 9), span(10, 13))]),
    ({}, 20, [(span(0, 9), span(10, 13)), (span(4, 13), span(14, 17)), (span(8, 17), [18, 19])]),
    ({"time_gap": 2}, 20, [(span(0, 9), span(12, 15)), (span(4, 13), span(16, 19))]),
    ({"training_len": 4, "test_len": 4}, 12, [(span(0, 3), span(4, 7)), (span(4, 7), span(8, 11))]),
    ({"n_splits": 7}, 14, [(span(0, 9), span(10, 13))]),
])
def test_sliding_split_worked_examples(params, n, expected):
    assert folds(TimeSeriesSlidingSplit(**params), n) == expected


@pytest.mark.parametrize("train, test, gap, n", [(10, 4, 0, 30), (6, 3, 2, 50), (5, 5, 1, 41)])
def test_sliding_split_matches_capped_time_series_split(train, test, gap, n):
    # when the tail is a whole number of test windows both cut the same folds
    splitter = TimeSeriesSlidingSplit(train, test, gap)
    count = (n - gap - train) // test
    assert splitter.get_n_splits(np.zeros(n)) == count
    assert folds(splitter, n) == reference(n, n_splits=count, test_size=test, gap=gap,
                                           max_train_size=train)


@pytest.mark.parametrize("params, n, message", [
    ({}, 13, r"^Cannot have \(training_len \+ test_len \+ time_gap\)=14 greater than the number "
             r"of samples: 13\.$"),
    ({"training_len": 4, "test_len": 0}, 20, "test_len must be"),
    ({"training_len": 10, "test_len": -2}, 20, "test_len must be"),
    ({"time_gap": -3}, 20, "time_gap must be"),
])
def test_sliding_split_refuses_sizes_on_first_request(params, n, message):
    sequence = TimeSeriesSlidingSplit(**params).split(np.zeros(n))
    with pytest.raises(ValueError, match=message):
        next(sequence)


def test_sliding_split_constructor_compares_lengths():
    with pytest.raises(ValueError, match="training_len=3.*test_len=4"):
        TimeSeriesSlidingSplit(3, 4)


@pytest.mark.parametrize("n_splits, n, expected", [
    (3, 4, [([0], [1]), ([1], [2]), ([2], [3])]),
    (3, 100, [(span(0, 24), span(25, 49)), (span(25, 49), span(50, 74)), (span(50, 74), span(75, 99))]),
    (3, 103, [(span(0, 27), span(28, 52)), (span(25, 52), span(53, 77)), (span(50, 77), span(78, 102))]),
    (2, 7, [(span(0, 2), span(3, 4)), (span(2, 4), span(5, 6))]),
])
def test_kfold_sliding_worked_examples(n_splits, n, expected):
    assert folds(TimeSeriesKFoldSlidingSplit(n_splits), n) == expected


@pytest.mark.parametrize("n_splits, n", [(3, 103), (5, 61), (4, 5)])
def test_kfold_sliding_is_time_series_split_with_a_capped_window(n_splits, n):
    t, r = divmod(n, n_splits + 1)
    assert folds(TimeSeriesKFoldSlidingSplit(n_splits), n) == reference(
        n, n_splits=n_splits, max_train_size=t + r)


@pytest.mark.parametrize("n_splits, n, message", [
    (3, 3, r"^Cannot have number of folds =4 greater than the number of samples: 3\.$"),
    (0, 0, r"^Cannot have number of folds =1 greater than the number of samples: 0\.$"),
    (-1, 10, "n_splits must be"),
    (0, 5, r"^n_splits must be a whole number of at least 1, got 0\.$"),
])
def test_kfold_sliding_refusals(n_splits, n, message):
    sequence = TimeSeriesKFoldSlidingSplit(n_splits).split(np.zeros(n))
    with pytest.raises(ValueError, match=message):
        next(sequence)


def test_kfold_sliding_without_folds_is_refused_inside_cross_val_score():
    from sklearn.linear_model import LinearRegression
    from sklearn.model_selection import cross_val_score

    X = np.arange(40.0).reshape(-1, 2)
    with pytest.raises(ValueError, match="n_splits must be a whole number of at least 1"):
        cross_val_score(LinearRegression(), X, X[:, 0], cv=TimeSeriesKFoldSlidingSplit(0))


@pytest.mark.parametrize("n_splits, step, n, expected", [
    (4, 5, 20, [(span(0, 11), span(12, 16)), (span(0, 12), span(13, 17)),
                (span(0, 13), span(14, 18)), (span(0, 14), span(15, 19))]),
    (3, 4, 6, [([], span(0, 3)), ([0], span(1, 4)), ([0, 1], span(2, 5))]),
    (0, 5, 3, []),
])
def test_sequence_forecast_split(n_splits, step, n, expected):
    splitter = SequenceForecastSplit(n_splits, step)
    assert splitter.n_prediction == n_splits
    assert folds(splitter, n) == expected


@pytest.mark.parametrize("params, n, message", [
    ((5, 1), 4, r"^Cannot have \(n_prediction\)=5 greater than the number of samples: 4\.$"),
    ((3, 5), 6, r"^Cannot have \(n_prediction \+ prediction_step - 1\)=7 greater than the number"),
    ((3, 0), 10, "prediction_step must be"),
    ((-2, 3), 10, "n_prediction must be"),
])
def test_sequence_forecast_refusals(params, n, message):
    sequence = SequenceForecastSplit(*params).split(np.zeros(n))
    with pytest.raises(ValueError, match=message):
        next(sequence)


@pytest.mark.parametrize("n_splits, size, n", [(4, 5, 23), (3, 2, 7), (2, 4, 9)])
def test_tumbling_split_matches_time_series_split(n_splits, size, n):
    ours = folds(TimeSeriesTumblingWindowSplit(n_splits, size), n)
    assert ours == reference(n, n_splits=n_splits, test_size=size)
    assert sorted(sum((test for _, test in ours), [])) == span(n - n_splits * size, n - 1)


@pytest.mark.parametrize("params, n, message", [
    ((4, 5), 20, r"^Cannot have \(n_splits\*split_size\)=20 greater than the number of samples: 20\.$"),
    ((2, 0), 10, "split_size must be"),
    ((-1, 3), 10, "n_splits must be"),
])
def test_tumbling_refusals(params, n, message):
    sequence = TimeSeriesTumblingWindowSplit(*params).split(np.zeros(n))
    with pytest.raises(ValueError, match=message):
        next(sequence)
    assert folds(TimeSeriesTumblingWindowSplit(0, 5), 3) == []


@pytest.mark.parametrize("n, params", [(21, {}), (40, {}), (60, {"n_splits": 5, "pred_win": 4})])
def test_random_origins(n, params):
    splitter = RandomTimeSeriesForecastSplit(**params)
    first = folds(splitter, n)
    assert first == folds(splitter, n)  # every pass draws the same origins
    origins = [len(train) for train, _ in first]
    assert len(set(origins)) == len(origins) == splitter.n_splits
    half = n // 2
    for origin, (train, test) in zip(origins, first):
        assert train == span(0, origin - 1) and test == span(origin, origin + splitter.pred_win - 1)
        assert origin >= half and n - 1 not in test
    if n == 21:  # as many candidates as folds: every one of 10 .. 19 once
        assert sorted(origins) == span(10, 19)


def test_random_origins_leave_the_shared_generator_alone():
    random.seed(3)
    expected = [random.random() for _ in range(3)]
    random.seed(3)
    splitter = RandomTimeSeriesForecastSplit(random_state=7)
    sequence = splitter.split(np.zeros(50))
    seen = [random.random()]
    first = [next(sequence)[1].tolist()]
    seen.append(random.random())
    first += [test.tolist() for _, test in sequence]
    seen.append(random.random())
    assert seen == expected
    assert first == [test.tolist() for _, test in splitter.split(np.zeros(50))]
    assert RandomTimeSeriesForecastSplit(random_state=np.int64(7)).random_state == 7


@pytest.mark.parametrize("n, pred_win, message", [
    (20, 1, "^Time Series is too short for the given parameters$"),
    (5, 6, r"^Cannot have \(pred_win\)=6 greater than the number of samples: 5\.$"),
    (30, 30, "^Time Series is too short"),
    (30, 0, "pred_win must be"),
])
def test_random_origins_refusals(n, pred_win, message):
    sequence = RandomTimeSeriesForecastSplit(pred_win=pred_win).split(np.zeros(n))
    with pytest.raises(ValueError, match=message):
        next(sequence)


@pytest.mark.parametrize("n_splits, kwargs, n", [(2, {}, 4), (3, {}, 10),
                                                 (3, {"shuffle": True, "random_state": 0}, 11)])
def test_train_kfold_repeats_the_kfold_training_part(n_splits, kwargs, n):
    ours = list(TrainKFold(n_splits, **kwargs).split(np.zeros(n)))
    ref = list(KFold(n_splits, **kwargs).split(np.zeros(n)))
    assert len(ours) == len(ref)
    for (train, test), (ref_train, _) in zip(ours, ref):
        assert test is train
        np.testing.assert_array_equal(train, ref_train)


def test_train_kfold_single_fold_and_keyword_only_options():
    (train, test), = TrainKFold(1, shuffle=True, random_state=0).split(np.zeros(5))
    assert test is train and train.tolist() == span(0, 4)
    assert [t.tolist() for t, _ in TrainKFold(1).split([])] == [[]]
    with pytest.raises(TypeError):
        TrainKFold(2, True)
    with pytest.raises(ValueError, match="n_splits=3 greater"):
        next(TrainKFold(3).split(np.zeros(2)))
