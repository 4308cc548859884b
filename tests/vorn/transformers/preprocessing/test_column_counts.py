"""Every window transformer notes the column count of its training series as n_features_in_ and
refuses a series of another width; the count survives pickling, also of objects saved without
it."""

import pickle

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone

from quilta_ts_libs.vorn.transformers.preprocessing import window_shapers as ws

RNG = np.random.default_rng(11)
X3 = RNG.normal(size=(30, 3)).cumsum(axis=0)
ALL = [0, 1, 2]

# name -> factory; each windows X3 (the feature transformers need more than 3 rows per window)
CASES = {
    "TimeTensorTransformer": lambda: ws.TimeTensorTransformer([0, 2], [1], lookback_win=3),
    "Flatten": lambda: ws.Flatten([0, 1], [2], lookback_win=3, look_ahead_fcol_index=[2]),
    "LocalizedFlatten": lambda: ws.LocalizedFlatten(ALL, ALL, lookback_win=3),
    "NormalizedFlatten": lambda: ws.NormalizedFlatten([1], [1], lookback_win=3),
    "DifferenceFlatten": lambda: ws.DifferenceFlatten(ALL, ALL, lookback_win=3),
    "DifferenceNormalizedFlatten": lambda: ws.DifferenceNormalizedFlatten([0], [0], lookback_win=3),
    "DifferenceFlattenX": lambda: ws.DifferenceFlattenX(ALL, [0], lookback_win=3),
    "LocalizedFlattenX": lambda: ws.LocalizedFlattenX(ALL, [1], lookback_win=3),
    "NormalizedFlattenX": lambda: ws.NormalizedFlattenX(ALL, [2], lookback_win=3),
    "SummaryStatistics": lambda: ws.SummaryStatistics(ALL, [0], lookback_win=4, n_jobs=1),
    "FFTFeatures": lambda: ws.FFTFeatures([0, 1], [0], lookback_win=4, n_jobs=1),
    "customTimeSeriesFeatures": lambda: ws.customTimeSeriesFeatures(
        [2], [0], ["abs_energy"], ["mean"], lookback_win=4, n_jobs=1),
    "RandomTimeTensorTransformer": lambda: ws.RandomTimeTensorTransformer(
        [0, 1], [2], lookback_win=3, random_state=0),
    "RandomTimeSeriesFeatures": lambda: ws.RandomTimeSeriesFeatures(
        [0], [1], lookback_win=4, random_state=0, n_random_features=1, n_jobs=1),
}


def _first(result):
    return result[0] if isinstance(result, tuple) else result


@pytest.mark.parametrize("name", sorted(CASES))
def test_the_fitted_width_is_noted_and_another_refused(name):
    est = CASES[name]()
    assert not hasattr(est, "n_features_in_")
    est.fit(X3)
    assert est.n_features_in_ == 3
    before = _first(est.transform(X3))
    for width in (2, 5):
        other = RNG.normal(size=(30, width))
        with pytest.raises(ValueError, match="QUILTATSLIBS0032E"):
            est.transform(other)
    np.testing.assert_array_equal(_first(est.transform(X3)), before)
    assert not hasattr(clone(est), "n_features_in_")
    assert pickle.loads(pickle.dumps(est)).n_features_in_ == 3


def test_a_table_is_counted_by_its_columns_and_a_refit_replaces_the_count():
    est = ws.Flatten([0], [0], lookback_win=2).fit(pd.DataFrame(X3, columns=list("abc")))
    assert est.n_features_in_ == 3
    est.fit(X3[:, :2])
    assert est.n_features_in_ == 2
    with pytest.raises(ValueError, match="QUILTATSLIBS0032E"):
        est.transform(X3)


def test_objects_saved_without_the_count_get_it_back():
    est = ws.Flatten([0, 1], [2], lookback_win=3).fit(X3)
    state = dict(est.__dict__)
    del state["n_features_in_"]
    restored = ws.Flatten.__new__(ws.Flatten)
    restored.__setstate__(state)
    assert restored.n_features_in_ == 3
    unfitted = ws.Flatten([0], [0]).__dict__
    restored = ws.Flatten.__new__(ws.Flatten)
    restored.__setstate__(dict(unfitted))
    assert not hasattr(restored, "n_features_in_")
