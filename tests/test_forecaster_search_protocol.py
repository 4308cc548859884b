"""The forecasters and automatic searches under scikit-learn's rules: an unfitted model refuses
to answer with NotFittedError, and fit leaves the caller's parameters as given."""

import numpy as np
import pytest
from sklearn.base import BaseEstimator, clone
from sklearn.exceptions import NotFittedError


def _series(n=120, columns=1, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    return np.column_stack([50 + 10 * np.sin(2 * np.pi * t / 12) + 0.1 * t + rng.normal(scale=0.5, size=n)
                            for _ in range(columns)])


def _tessmar(**kw):
    from quilta_ts_libs.tessmar.tessmar_forecasters import TessMarForecaster

    return TessMarForecaster(**kw)


def _mcurve(**kw):
    from quilta_ts_libs.vorn.estimators.time_series.models.MCurveDeviationPredictor import (
        MCurveDeviationPredictor,
    )

    return MCurveDeviationPredictor(**kw)


def _auto(kind):
    def build():
        if kind == "imbalanced":
            from quilta_ts_libs.deps.vorn.auto.auto_imbalanced_classification import (
                AutoImbalancedClassification as cls,
            )
        else:
            from quilta_ts_libs.deps.vorn.auto.auto_classification import AutoClassification as cls
        return cls()

    return build


def _model_search():
    from quilta_ts_libs.deps.vorn.pipeline.model_search import ModelSearch

    return ModelSearch()


def _pipeline():
    from quilta_ts_libs.tessmar.tessmar_pipeline import ForecastingPipeline

    return ForecastingPipeline()


X_TABLE = np.random.default_rng(0).normal(size=(20, 3))


@pytest.mark.parametrize(
    "build, call",
    [
        (_tessmar, lambda m: m.predict()),
        (_tessmar, lambda m: m.predict(_series(5))),
        (_tessmar, lambda m: m.predict(_series(5), 2, prediction_type="sliding_window")),
        (_mcurve, lambda m: m.predict()),
        (_mcurve, lambda m: m.predict(_series(5))),
        (_mcurve, lambda m: m.predict_proba()),
        (lambda: _mcurve(prediction_win=1), lambda m: m.predict_sliding_window(_series(5))),
        (_mcurve, lambda m: m.predict_multi_step_sliding_window(_series(20), 12)),
        (_auto("plain"), lambda m: m.predict(X_TABLE)),
        (_auto("plain"), lambda m: m.predict_proba(X_TABLE)),
        (_auto("imbalanced"), lambda m: m.predict(X_TABLE)),
        (_auto("imbalanced"), lambda m: m.predict_proba(X_TABLE)),
        (_model_search, lambda m: m.predict(X_TABLE)),
        (_model_search, lambda m: m.predict_proba(X_TABLE)),
        (_model_search, lambda m: m.score(X_TABLE, np.zeros(20))),
    ],
    ids=["tessmar-forecast", "tessmar-history", "tessmar-sliding", "mcurve-forecast", "mcurve-history",
         "mcurve-interval", "mcurve-sliding", "mcurve-multi-step", "auto-predict", "auto-proba",
         "imbalanced-predict", "imbalanced-proba", "search-predict", "search-proba", "search-score"],
)
def test_unfitted_models_raise_not_fitted(build, call):
    with pytest.raises(NotFittedError):
        call(build())


def _snapshot(params):
    """The parameters, an estimator among them by its class and own parameters, with whether it
    is fitted (a passed estimator must not be fitted in place)."""
    from sklearn.utils.validation import check_is_fitted

    out = {}
    for key, value in params.items():
        if isinstance(value, BaseEstimator):
            try:
                check_is_fitted(value)
                fitted = True
            except (NotFittedError, TypeError):
                fitted = False
            out[key] = (type(value), repr(value.get_params(deep=False)), fitted)
        else:
            out[key] = repr(value)
    return out


@pytest.mark.parametrize(
    "build, X",
    [
        # Values below -2 make the log transform undefined: the fit trains untransformed.
        (lambda: _tessmar(algorithm="hw", min_training_data=0.99), _series(120) - 60),
        (lambda: _tessmar(algorithm="autoforecaster"), _series(150, columns=2)),
        (lambda: _tessmar(algorithm="arima", log_transformed=False), _series(80)),
        (lambda: _tessmar(algorithm="bats", training_sample_size=0.5), _series(96)),
        (lambda: _mcurve(lookback_win=4, prediction_win=3), _series(60, columns=2)),
        (lambda: _pipeline().set_params(algorithm="hw", min_training_data=0.99), _series(96)),
    ],
    ids=["tessmar-hw-negative", "tessmar-auto", "tessmar-arima", "tessmar-bats", "mcurve-fixed", "pipeline"],
)
def test_fit_leaves_the_parameters_as_given(build, X):
    model = build()
    before = _snapshot(model.get_params(deep=False))
    copy = clone(model)
    model.fit(X)
    assert _snapshot(model.get_params(deep=False)) == before
    # A clone of the fitted model is built from the same parameters and fits to the same model.
    again = clone(model).fit(X)
    assert _snapshot(again.get_params(deep=False)) == before
    np.testing.assert_array_equal(np.asarray(again.predict(None)), np.asarray(model.predict(None)))
    np.testing.assert_array_equal(np.asarray(copy.fit(X).predict(None)), np.asarray(model.predict(None)))


def test_spark_lag_forecasters_say_what_fitting_needs():
    from quilta_ts_libs._platform.dwen.methods._spark_frames import SparkLagForecaster
    from quilta_ts_libs._platform.dwen.methods.regression.regression import LinearRegression

    with pytest.raises(TypeError, match="base of the Spark lag forecasters.*LinearRegression or RandomForestRegressor"):
        SparkLagForecaster().fit(X_TABLE)
    with pytest.raises(TypeError, match="takes a Spark DataFrame.*got ndarray"):
        LinearRegression(feature_columns=["y"]).fit(X_TABLE)
