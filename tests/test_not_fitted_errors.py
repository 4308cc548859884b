"""Prediction before `fit` raises scikit-learn's NotFittedError naming the class, and the same
methods work once the estimator is fitted.

NotFittedError derives from AttributeError (and ValueError), so callers that caught the
missing-attribute error these methods raised before keep working; the table checks that too.
"""

import numpy as np
import pytest
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.exceptions import NotFittedError
from sklearn.ensemble import IsolationForest
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.mixture import GaussianMixture

import quilta_ts_libs.deps.pavi as pavi
from quilta_ts_libs._platform.dwen.methods._spark_frames import SparkLagForecaster
from quilta_ts_libs._platform.dwen.methods.deepar.deepar_estimator import DeepAREstimator
from quilta_ts_libs._platform.dwen.methods.delta_scaling.delta_scaling_scalable import (
    NormedDeltaScaling,
)
from quilta_ts_libs._platform.dwen.methods.ensemble.lightgbm_ray import RayDistributedLightGBM
from quilta_ts_libs._platform.dwen.methods.ensemble.random_forest_spark import (
    RandomForestRegressor as SparkRandomForest,
)
from quilta_ts_libs._platform.dwen.methods.regression.regression import (
    LinearRegression as SparkLinearRegression,
)
from quilta_ts_libs.deps.pavi.ml.delta_scaling import DeltaScalingEstimator
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.bayesian_gmm_outlier import (
    BayesianGMMOutlier,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.Covariate_predictor import (
    Covariate_predictor,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.extended_mincovdet import MinCovDet
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.gmm_outlier import GMMOutlier
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.outlier_committee import (
    OutlierCommittee,
)
from quilta_ts_libs.deps.vorn.pipeline.outlier_search import OutlierSearch
from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import Flatten
from quilta_ts_libs.deps.vorn.time_series.pipeline import (
    Classifier,
    CouplingDetector,
    EchoDetector,
    EnsembleDetector,
    Forecaster,
    ResidualDetector,
    SpanDetector,
)
from quilta_ts_libs.deps.vorn.time_series.utils.extended_span_detector import (
    ExtendedSpanDetector,
)
from quilta_ts_libs.deps.vorn.utils.indicator_origin import IndicatorOrigin
from quilta_ts_libs.tessmar.tessmar_pipeline import ForecastingPipeline
from quilta_ts_libs.vorn.estimators.regression.bagged_intervals import (
    PredictiveUncertaintyEstimator,
)
from quilta_ts_libs.vorn.estimators.regression.meta_learner import StackRegressor
from quilta_ts_libs.vorn.estimators.time_series.models.CurveDeviationPredictor import (
    FourierTermEstimator,
    MeanEstimator,
    PolyEstimator,
)

RNG = np.random.default_rng(3)
X = RNG.normal(size=(40, 3))


def _steps():
    return [("model", LinearRegression())]


def _vector_series(rows):
    rows = np.asarray(rows, dtype=np.float64)
    return pavi.observations(np.arange(len(rows)), rows).to_time_series()


# (label, construction, method, arguments)
UNFITTED = [
    ("DeltaScalingEstimator", lambda: DeltaScalingEstimator(LinearRegression()), "predict",
     lambda: (_vector_series(X[:5, :2]), 3)),
    ("Covariate_predictor", lambda: Covariate_predictor(target_columns=[0, 1, 2]), "predict",
     lambda: (X,)),
    ("Covariate_predictor", lambda: Covariate_predictor(target_columns=[0, 1, 2]),
     "anomaly_score", lambda: (X,)),
    ("GMMOutlier", GMMOutlier, "decision_function", lambda: (X,)),
    ("GMMOutlier", GMMOutlier, "predict", lambda: (X,)),
    ("BayesianGMMOutlier", BayesianGMMOutlier, "decision_function", lambda: (X,)),
    ("MinCovDet", MinCovDet, "decision_function", lambda: (X,)),
    ("MinCovDet", MinCovDet, "anomaly_score", lambda: (X,)),
    ("MinCovDet", MinCovDet, "predict", lambda: (X,)),
    ("OutlierCommittee", OutlierCommittee, "decision_function", lambda: (X,)),
    ("OutlierCommittee", OutlierCommittee, "anomaly_score", lambda: (X,)),
    ("OutlierCommittee", OutlierCommittee, "predict", lambda: (X,)),
    ("Classifier", lambda: Classifier(_steps()), "predict", lambda: (X,)),
    ("Classifier", lambda: Classifier(_steps()), "score", lambda: (X, X[:, 0])),
    ("Forecaster", lambda: Forecaster(_steps()), "predict", lambda: (X,)),
    ("Forecaster", lambda: Forecaster(_steps()), "predict_interval", lambda: (X,)),
    ("ResidualDetector", lambda: ResidualDetector(_steps()), "predict", lambda: (X,)),
    ("ResidualDetector", lambda: ResidualDetector(_steps()), "anomaly_score", lambda: (X,)),
    ("ResidualDetector", lambda: ResidualDetector(_steps()), "prediction_error", lambda: (X,)),
    ("EnsembleDetector", lambda: EnsembleDetector([ResidualDetector(_steps())]), "predict",
     lambda: (X,)),
    ("EnsembleDetector", lambda: EnsembleDetector([ResidualDetector(_steps())]),
     "prediction_error", lambda: (X,)),
    ("SpanDetector", lambda: SpanDetector(_steps()), "predict", lambda: (X,)),
    ("SpanDetector", lambda: SpanDetector(_steps()), "anomaly_score", lambda: (X,)),
    ("CouplingDetector", lambda: CouplingDetector(_steps()), "predict", lambda: (X,)),
    ("CouplingDetector", lambda: CouplingDetector(_steps()), "anomaly_score", lambda: (X,)),
    ("EchoDetector", lambda: EchoDetector(_steps()), "predict", lambda: (X,)),
    ("EchoDetector", lambda: EchoDetector(_steps()), "anomaly_score", lambda: (X,)),
    ("ExtendedSpanDetector", lambda: ExtendedSpanDetector(_steps()), "anomaly_score",
     lambda: (X,)),
    ("ExtendedSpanDetector",
     lambda: ExtendedSpanDetector(_steps(), scoring_method="contamination_label"), "predict",
     lambda: (X,)),
    ("ForecastingPipeline", ForecastingPipeline, "predict", lambda: (None,)),
    ("ForecastingPipeline", ForecastingPipeline, "score", lambda: (X,)),
    ("PredictiveUncertaintyEstimator",
     lambda: PredictiveUncertaintyEstimator([LinearRegression()], 3, "mean", True, 1.0),
     "predict", lambda: (X,)),
    ("PredictiveUncertaintyEstimator",
     lambda: PredictiveUncertaintyEstimator([LinearRegression()], 3, "mean", True, 1.0),
     "predict_interval", lambda: (X,)),
    ("StackRegressor", lambda: StackRegressor([LinearRegression()], LinearRegression()),
     "predict", lambda: (X,)),
    ("MeanEstimator", MeanEstimator, "predict", lambda: (X[:, :1],)),
    ("PolyEstimator", PolyEstimator, "predict", lambda: (X[:, :1],)),
    ("FourierTermEstimator", lambda: FourierTermEstimator(12), "predict",
     lambda: (np.arange(5.0),)),
    # the forecasters of Spark frames refuse before they look at the frame or load Spark
    *[(cls.__name__, cls, "predict", lambda: (X,))
      for cls in (SparkLagForecaster, SparkLinearRegression, SparkRandomForest,
                  RayDistributedLightGBM, NormedDeltaScaling, DeepAREstimator)],
]


@pytest.mark.parametrize(
    "label, make, method, args", UNFITTED,
    ids=[f"{label}.{method}" for label, _, method, _ in UNFITTED],
)
def test_prediction_before_fit_raises_not_fitted_naming_the_class(label, make, method, args):
    estimator = make()
    with pytest.raises(NotFittedError) as caught:
        getattr(estimator, method)(*args())
    assert isinstance(caught.value, AttributeError)
    assert type(estimator).__name__ == label
    assert label in str(caught.value)
    assert "fit" in str(caught.value)


# Prediction before fit whose message is the class's own fixed text: still a NotFittedError,
# and an Exception as the text always came with. (construction, method, message)
FIXED_TEXT = [
    (lambda: IndicatorOrigin(["a", "b"]), "predict",
     "VORN pipeline not provided in the Indicator Origin."),
    (lambda: IndicatorOrigin(["a", "b"]), "check_model_search",
     "VORN pipeline not provided in the Indicator Origin."),
    # inherited from the model search, whose state the explainer does not keep
    (lambda: IndicatorOrigin(["a", "b"]), "predict_proba",
     "Train the model first by calling execute/fit method"),
    (OutlierSearch, "predict", "Train the model first by calling execute/fit method."),
    (OutlierSearch, "predict_proba", "Train the model first by calling execute/fit method."),
]


@pytest.mark.parametrize("make, method, message", FIXED_TEXT,
                         ids=[f"{m}-{i}" for i, (_, m, _) in enumerate(FIXED_TEXT)])
def test_prediction_before_fit_raises_not_fitted_with_the_fixed_text(make, method, message):
    estimator = make()
    args = () if method == "check_model_search" else (X,)
    with pytest.raises(NotFittedError) as caught:
        getattr(estimator, method)(*args)
    assert str(caught.value) == message


# --- the same methods after fit -------------------------------------------------------------


def test_mixture_detector_scores_after_fit_match_scikit_learn():
    train, new = X[:30], X[30:]
    detector = GMMOutlier(n_components=2, random_state=0).fit(train)
    mixture = GaussianMixture(n_components=2, covariance_type="full", random_state=0).fit(train)
    cut = np.quantile(mixture.score_samples(train), 0.05)
    np.testing.assert_allclose(detector.decision_function(new), cut - mixture.score_samples(new),
                               rtol=1e-10)


def _series(n=120):
    t = np.arange(n, dtype=np.float64)
    return np.column_stack([np.sin(2 * np.pi * t / 12), np.cos(2 * np.pi * t / 12)])


class _Intervals(BaseEstimator, RegressorMixin):
    """Interval regressor over a clone of the pipeline's last estimator: bounds one unit
    around its predictions."""

    def __init__(self, estimator=None):
        self.estimator = estimator

    def fit(self, X, y):
        self.model_ = LinearRegression().fit(X, y)
        return self

    def predict(self, X, alpha=0.05):
        pred = self.model_.predict(X).reshape(len(X), -1)
        return pred, np.stack([pred - 1.0, pred + 1.0], axis=1)


def _forecaster(**kw):
    return Forecaster([("flatten", Flatten()), ("model", LinearRegression())],
                      feature_columns=[0, 1], target_columns=[0, 1], lookback_win=4, pred_win=1,
                      store_lookback_history=True, **kw)


def test_forecaster_with_interval_regressor_predicts_after_fit_though_its_last_step_is_unfitted():
    forecaster = _forecaster(pred_interval_regressor=_Intervals()).fit(_series())
    assert not hasattr(forecaster.steps[-1][1], "coef_")
    forecast = forecaster.predict()
    plain = _forecaster().fit(_series()).predict()
    np.testing.assert_allclose(forecast, plain, rtol=1e-8, atol=1e-10)
    assert forecaster.predict_interval(_series()[-8:]).shape[1] == 6


def test_pipeline_built_from_a_fitted_last_step_predicts_without_fit():
    y = (X[:, 0] > 0).astype(int)
    model = LogisticRegression().fit(X, y)
    pipeline = Classifier([("model", model)], feature_columns=[0, 1, 2], target_columns=[])
    np.testing.assert_array_equal(pipeline.predict(X), model.predict(X))


def test_span_detector_labels_after_fit():
    detector = SpanDetector([("d", IsolationForest(random_state=0))], lookback_win=1)
    labels = detector.fit(X).predict(X, prediction_type="batch")
    assert labels.shape[0] == X.shape[0]
    assert set(np.unique(labels)) <= {-1, 1}


def test_stack_regressor_predicts_after_fit_as_its_meta_model_on_the_widened_rows():
    y = X @ np.array([1.0, -2.0, 0.5]) + 0.1 * RNG.normal(size=len(X))
    stack = StackRegressor([LinearRegression()], LinearRegression()).fit(X, y)
    base = LinearRegression().fit(X, y)
    widened = np.column_stack([X, base.predict(X)])
    meta = LinearRegression().fit(widened, y)
    np.testing.assert_allclose(stack.predict(X), meta.predict(widened), rtol=1e-8, atol=1e-8)


def test_mean_component_predicts_the_mean_after_fit():
    x = np.array([[1.0], [np.nan], [4.0], [7.0]])
    np.testing.assert_allclose(MeanEstimator().fit(x).predict(np.zeros((3, 1))), np.full(3, 4.0))


class _ZeroForecast:
    """Forecasts standardised differences of zero: every step moves by the mean difference."""

    def fit(self, ts):
        pass

    def predict(self, ts, num_predictions):
        return _vector_series(np.zeros((num_predictions, 2))).materialize()


def test_delta_scaling_predicts_after_fit():
    levels = np.cumsum(RNG.normal(loc=[1.0, -0.5], size=(30, 2)), axis=0)
    wrapper = DeltaScalingEstimator(_ZeroForecast())
    wrapper.fit(_vector_series(levels))
    predicted = np.array([o.value for o in wrapper.predict(_vector_series(levels), 3)])
    mean_step = np.diff(levels, axis=0).mean(axis=0)
    np.testing.assert_allclose(predicted, levels[-1] + np.outer(np.arange(1, 4), mean_step),
                               rtol=1e-10)


def test_forecasting_pipeline_predicts_after_fit():
    t = np.arange(60.0)
    table = np.column_stack([t, 10 + np.sin(2 * np.pi * t / 12)])
    pipeline = ForecastingPipeline(ts_icol_loc=[0], algorithm="arima")
    forecast = np.asarray(pipeline.fit(table).predict(None))
    np.testing.assert_array_equal(forecast, pipeline._estimator.predict(None))
    assert forecast.size and np.isfinite(forecast).all()
