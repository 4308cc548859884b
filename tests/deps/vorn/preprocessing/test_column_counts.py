"""Transformers that keep statistics or windows per column position refuse a table of another
width, naming both counts."""

import numpy as np
import pandas as pd
import pytest
from numpy.lib.stride_tricks import sliding_window_view
from sklearn.preprocessing import MinMaxScaler, StandardScaler

from quilta_ts_libs.deps.belcar_ts.blocks import transformers as blocks
from quilta_ts_libs.deps.vorn.preprocessing import transformer as T
from quilta_ts_libs.deps.vorn.preprocessing import window_shapers as W

RNG = np.random.default_rng(3)
# columns far apart in level, so that statistics applied to the wrong column show at once
TRAIN = RNG.normal(size=(40, 3)) * [1.0, 5.0, 0.5] + [100.0, -20.0, 3.0]
NEW = RNG.normal(size=(15, 3)) * [1.0, 5.0, 0.5] + [100.0, -20.0, 3.0]


def _standard(train, new, cols):
    out = new.copy()
    out[:, cols] = StandardScaler().fit(train[:, cols]).transform(new[:, cols])
    return out


def _reversed_min_max(train, new, cols):
    out = new.copy()
    out[:, cols] = 1.0 - MinMaxScaler().fit(train[:, cols]).transform(new[:, cols])
    return out


def _minus_mean(train, new, cols):
    out = new.copy()
    out[:, cols] -= train[:, cols].mean(axis=0)
    return out


def _over_mean(train, new, cols):
    out = new.copy()
    out[:, cols] /= train[:, cols].mean(axis=0)
    return out


def _minus_mean_log(train, new, cols):
    out = _minus_mean(train, new, cols)
    out[:, cols] = np.sign(out[:, cols]) * np.log1p(np.abs(out[:, cols]))
    return out


def _over_mean_log(train, new, cols):
    out = _over_mean(train, new, cols)
    out[:, cols] = np.sign(out[:, cols]) * np.log1p(np.abs(out[:, cols]))
    return out


# name, factory, independent reference of transform(NEW) after fit(TRAIN), selected columns
CASES = [
    ("TSStandardScaler", lambda: T.TSStandardScaler([0, 2], [2]), _standard, [0, 2]),
    ("TSMinMaxScaler", lambda: T.TSMinMaxScaler([1], [0]), _reversed_min_max, [1, 0]),
    ("MeanSubtraction", lambda: T.MeanSubtraction([0], [1]), _minus_mean, [0, 1]),
    ("MeanDivision", lambda: T.MeanDivision([0], [1]), _over_mean, [0, 1]),
    ("MeanSubtractionLog", lambda: T.MeanSubtractionLog([2], [2]), _minus_mean_log, [2]),
    ("MeanDivisionLog", lambda: T.MeanDivisionLog([1], [0]), _over_mean_log, [1, 0]),
    # the block of the block framework hands plain arrays to the scaler it wraps
    ("TSMinMaxScaler block", lambda: blocks.TSMinMaxScaler(feature_columns=[1], target_columns=[0]),
     _reversed_min_max, [1, 0]),
]
IDS = [c[0] for c in CASES]


@pytest.mark.parametrize("name, make, reference, cols", CASES, ids=IDS)
def test_other_widths_are_refused_and_the_fitted_width_still_works(name, make, reference, cols):
    est = make().fit(TRAIN.copy())
    if "block" not in name:
        assert est.n_features_in_ == 3
    for width in (2, 5):
        other = RNG.normal(size=(15, width)) + 100.0
        kept = other.copy()
        message = r"X has %d features, but \w+ is expecting 3 features" % width
        with pytest.raises(ValueError, match=message):
            est.transform(other)
        np.testing.assert_array_equal(other, kept)
    np.testing.assert_allclose(est.transform(NEW.copy()), reference(TRAIN, NEW, cols),
                               rtol=1e-12, atol=1e-12)


@pytest.mark.parametrize("name, make, reference, cols", CASES[:3], ids=IDS[:3])
def test_data_frames_are_counted_by_their_columns(name, make, reference, cols):
    frame = pd.DataFrame(TRAIN, columns=["a", "b", "c"])
    est = make().fit(frame)
    assert est.n_features_in_ == 3
    with pytest.raises(ValueError, match="X has 2 features, but %s is expecting 3" % name):
        est.transform(frame[["a", "b"]])
    np.testing.assert_allclose(est.transform(pd.DataFrame(NEW)), reference(TRAIN, NEW, cols),
                               rtol=1e-12)


def test_a_refit_on_another_width_replaces_the_count():
    est = T.TSStandardScaler().fit(TRAIN)
    est.fit(TRAIN[:, :2])
    assert est.n_features_in_ == 2
    np.testing.assert_allclose(est.transform(NEW[:, :2]), _standard(TRAIN[:, :2], NEW[:, :2], [0]))
    with pytest.raises(ValueError, match="X has 3 features, but TSStandardScaler is expecting 2"):
        est.transform(NEW)


def test_inverses_keep_their_own_layouts():
    # the inverses take predictions of the target columns, not the training table
    scaler = T.TSMinMaxScaler(target_columns=[0, 1]).fit(TRAIN)
    scaled = scaler.transform(NEW)
    np.testing.assert_allclose(scaler.inverse_transform(np.hstack([scaled[:, :2]] * 3)),
                               np.hstack([NEW[:, :2]] * 3))
    mean = T.MeanSubtraction(target_columns=[2]).fit(TRAIN)
    np.testing.assert_allclose(mean.inverse_transform(mean.transform(NEW)[:, [2]]), NEW[:, [2]])
    std = T.TSStandardScaler([0, 2], [2]).fit(TRAIN)
    np.testing.assert_allclose(std.inverse_transform(std.transform(NEW)[:, [0, 2]]), NEW[:, [0, 2]])


def test_stationarizer_records_the_width_and_rejects_another():
    trend = np.arange(60.0)
    X = np.column_stack([trend + RNG.normal(size=60), RNG.normal(size=60), RNG.normal(size=60)])
    est = T.DataStationarizer().fit(X)
    assert est.n_features_in_ == 3
    for width in (2, 5):
        with pytest.raises(ValueError):
            est.transform(RNG.normal(size=(10, width)))
    assert est.transform(X[-10:]).shape == (10, 3)


# the window transformers under the pipelines' column names: name, factory, independent
# reference of the inputs of TRAIN's windows where a short one exists
ALL = [0, 1, 2]
WINDOW_CASES = [
    ("Flatten", lambda: W.Flatten([0, 2], [1], lookback_win=3),
     lambda X: sliding_window_view(X[:, [0, 2]], 3, axis=0)[:-1].transpose(0, 2, 1).reshape(-1, 6)),
    ("DifferenceFlatten", lambda: W.DifferenceFlatten(ALL, ALL, lookback_win=4),
     lambda X: np.diff(sliding_window_view(X, 4, axis=0)[:-1], axis=2).reshape(-1, 3)),
    ("LocalizedFlatten", lambda: W.LocalizedFlatten(ALL, ALL, lookback_win=3),
     lambda X: sliding_window_view(X, 3, axis=0)[:-1].reshape(-1, 3)),
    ("NormalizedFlatten", lambda: W.NormalizedFlatten([1], [1], lookback_win=3), None),
    ("DifferenceNormalizedFlatten",
     lambda: W.DifferenceNormalizedFlatten([2], [2], lookback_win=4), None),
    ("SummaryStatistics", lambda: W.SummaryStatistics(ALL, [0], lookback_win=4),
     lambda X: sliding_window_view(X, 4, axis=0)[:-1].mean(axis=2)),
    ("FFTFeatures", lambda: W.FFTFeatures([1], [0], lookback_win=4), None),
    ("BandStatistics", lambda: W.BandStatistics([0], [0], lookback_win=4), None),
    ("AdvancedSummaryStatistics",
     lambda: W.AdvancedSummaryStatistics([2], [2], lookback_win=4), None),
    ("HigherOrderStatistics", lambda: W.HigherOrderStatistics([0, 1], [1], lookback_win=4), None),
]


@pytest.mark.parametrize("name, make, reference", WINDOW_CASES, ids=[c[0] for c in WINDOW_CASES])
def test_window_transformers_refuse_another_width_in_scikit_learn_words(name, make, reference):
    est = make().fit(TRAIN)
    assert est.n_features_in_ == 3
    inputs, targets = est.transform(TRAIN)[:2]
    for width in (2, 5):
        message = r"X has %d features, but %s is expecting 3 features" % (width, name)
        with pytest.raises(ValueError, match=message):
            est.transform(RNG.normal(size=(40, width)))
    again = est.transform(TRAIN)
    np.testing.assert_array_equal(again[0], inputs)
    if reference is not None:
        # the mean leads each column's block of seven statistics
        got = inputs[:, ::7] if name == "SummaryStatistics" else inputs
        np.testing.assert_allclose(got, reference(TRAIN), rtol=1e-12)
