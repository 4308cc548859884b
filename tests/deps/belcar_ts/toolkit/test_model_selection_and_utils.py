import pickle

import numpy as np
import pytest
from sklearn.model_selection import KFold

from quilta_ts_libs.deps.belcar_core.data_model import LazyFeed
from quilta_ts_libs.deps.belcar_ts.toolkit.model_selection.base import CrossValidator
from quilta_ts_libs.deps.belcar_ts.toolkit.utils import convert_lazyfeed_to_list_or_none


class FoldsOfThree(CrossValidator):
    _WRAPPED_CLASS = KFold


def test_cross_validator_is_built_from_and_behaves_as_its_wrapped_class():
    cv = FoldsOfThree(3, shuffle=True, random_state=1)
    reference = KFold(3, shuffle=True, random_state=1)
    X = np.arange(20).reshape(10, 2)
    assert cv.get_n_splits(X) == 3 and cv.n_splits == 3
    for (train, test), (ref_train, ref_test) in zip(cv.split(X), reference.split(X)):
        np.testing.assert_array_equal(train, ref_train)
        np.testing.assert_array_equal(test, ref_test)
    assert pickle.loads(pickle.dumps(cv)).get_n_splits() == 3
    with pytest.raises(ValueError):
        FoldsOfThree(1)  # KFold's own check
    with pytest.raises(ValueError, match="must be a type"):
        CrossValidator()
    with pytest.raises(AttributeError):
        cv.no_such_attribute  # noqa: B018


@pytest.mark.parametrize("value, expected", [
    (None, None), (LazyFeed.from_iterable(["a", "b"]), ["a", "b"]), (["c"], ["c"]), ("d", "d"),
])
def test_convert_lazyfeed_to_list_or_none(value, expected):
    assert convert_lazyfeed_to_list_or_none(value) == expected


def test_packages_name_the_classes_their_importers_need():
    from quilta_ts_libs.deps.vorn.anomaly_detection import algorithms
    from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms import closest_point, newton_precision
    from quilta_ts_libs.deps.vorn.time_series import augmentor
    from quilta_ts_libs.deps.vorn.time_series.augmentor import _noise
    from quilta_ts_libs.deps.vorn.time_series.models import MCurveDeviationPredictor as module
    from quilta_ts_libs.vorn.estimators.time_series.models import MCurveDeviationPredictor as origin

    assert algorithms.ClosestPointAnomalyModel is closest_point.ClosestPointAnomalyModel
    assert algorithms.GraphQUIC is newton_precision.GraphQUIC
    assert augmentor.Noise is _noise.Noise
    assert module.MCurveDeviationPredictor is origin.MCurveDeviationPredictor
    with pytest.raises(AttributeError):
        algorithms.NoSuchDetector  # noqa: B018
