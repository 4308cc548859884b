"""The anomaly detectors, precision estimators and score calibrators under scikit-learn's
estimator protocol: fitted checks before and after fit (also on their blocks), a pipeline's
last step, and NotFittedError before fit."""

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.exceptions import NotFittedError
from sklearn.pipeline import Pipeline, make_pipeline
from sklearn.preprocessing import FunctionTransformer, StandardScaler
from sklearn.utils.validation import check_is_fitted

import quilta_ts_libs.deps.belcar_ts.blocks.anomaly_detection as blocks
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.lof_closest_point import (
    LOFClosestPointAnomalyModel,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.newton_precision import GraphQUIC
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.sparsity_projection import GraphPgscps
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.squared_distance_test import HotellingT2
from quilta_ts_libs.deps.vorn.anomaly_detection.dependency_network_detector import (
    GaussianGraphicalModel,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.detector_adapter import DetectorAdapter
from quilta_ts_libs.deps.vorn.anomaly_detection.quantile_calibration import (
    QuantileCalibration2Prob,
    VanillaAnomalyScore2Prob,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.rolling_refit_detector import RollingRefitDetector


def _rows(n=80, columns=3, seed=0):
    rng = np.random.default_rng(seed)
    mixing = np.array([[1.0, 0.4, 0.0], [0.0, 1.0, 0.3], [0.2, 0.0, 1.0]])[:columns, :columns]
    return rng.standard_normal((n, columns)) @ mixing


def _scores(n=200, seed=1):
    return np.random.default_rng(seed).exponential(size=n)


# name, a new unfitted object, its training data
FITTABLE = [
    ("HotellingT2", HotellingT2, _rows),
    ("LOFClosestPointAnomalyModel", LOFClosestPointAnomalyModel, _rows),
    ("GraphQUIC", GraphQUIC, _rows),
    ("GraphPgscps", GraphPgscps, _rows),
    ("QuantileCalibration2Prob", QuantileCalibration2Prob, _scores),
    ("VanillaAnomalyScore2Prob", VanillaAnomalyScore2Prob, _scores),
    ("GaussianGraphicalModel", lambda: GaussianGraphicalModel(sliding_window_size=0), _rows),
    ("RollingRefitDetector", lambda: RollingRefitDetector(n_jobs=1), _rows),
    ("DetectorAdapter", DetectorAdapter, _rows),
    ("block HotellingT2", blocks.HotellingT2, _rows),
    ("block LOFClosestPointAnomalyModel", blocks.LOFClosestPointAnomalyModel, _rows),
    ("block GraphQUIC", blocks.GraphQUIC, _rows),
    ("block GraphPgscps", blocks.GraphPgscps, _rows),
]


@pytest.mark.parametrize("make, data", [(m, d) for _, m, d in FITTABLE], ids=[n for n, _, _ in FITTABLE])
def test_fitted_check_fails_before_fit_and_passes_after(make, data):
    est = make()
    with pytest.raises(NotFittedError):
        check_is_fitted(est)
    est.fit(data())
    check_is_fitted(est)


@pytest.mark.parametrize("make", [HotellingT2, LOFClosestPointAnomalyModel, GraphQUIC, GraphPgscps,
                                  lambda: RollingRefitDetector(n_jobs=1, train_window_size=20,
                                                               buffer_window_size=0, test_window_size=5)],
                         ids=["HotellingT2", "LOFClosestPointAnomalyModel", "GraphQUIC", "GraphPgscps",
                              "RollingRefitDetector"])
def test_last_step_of_a_pipeline(make):
    X = _rows()
    y = np.ones(len(X))
    pipe = make_pipeline(StandardScaler(), make()).fit(X, y)
    last = pipe[-1]
    if hasattr(last, "precision_"):
        # the step was fitted on the standardised rows
        reference = clone(last).fit(StandardScaler().fit_transform(X))
        np.testing.assert_allclose(last.precision_, reference.precision_)
    else:
        assert np.size(pipe.predict(X)) >= 1


@pytest.mark.parametrize("make", [QuantileCalibration2Prob, VanillaAnomalyScore2Prob])
def test_calibrator_as_the_last_step_of_a_pipeline(make):
    healthy, new = _scores(), _scores(50, seed=2)
    pipe = Pipeline([("scores", FunctionTransformer()), ("calibrate", make())]).fit(healthy, None)
    np.testing.assert_array_equal(pipe.transform(new), make().fit(healthy).transform(new))


@pytest.mark.parametrize(
    "make, call, message",
    [(HotellingT2, "predict", "^You must call fit method$"),
     (HotellingT2, "anomaly_score", "^Column does not match"),
     (HotellingT2, "decision_function", "^Column does not match"),
     (blocks.HotellingT2, "predict", "^You must call fit method$"),
     (QuantileCalibration2Prob, "transform", "not fitted"),
     (VanillaAnomalyScore2Prob, "transform", "not fitted")],
    ids=["predict", "anomaly_score", "decision_function", "block predict", "quantile ladder", "share"],
)
def test_not_fitted_error_before_fit(make, call, message):
    with pytest.raises(NotFittedError, match=message):
        getattr(make(), call)(_rows(5) if "Prob" not in str(make) else _scores(5))


def test_hotelling_still_refuses_another_column_count_after_fit():
    est = HotellingT2().fit(_rows())
    with pytest.raises(Exception, match="^Column does not match$") as info:
        est.anomaly_score(_rows(10, columns=2))
    assert not isinstance(info.value, NotFittedError)
