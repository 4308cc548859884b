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
        # A handed-in best pipeline that is not fitted answers with its own NotFittedError.
        (lambda: _leader_search(best_estimator_so_far=_linear(None)), lambda m: m.predict(X_TABLE)),
        (lambda: _leader_blend(), lambda m: m.predict(X_TABLE)),
        (lambda: _leader_blend(), lambda m: m.predict_proba(X_TABLE)),
    ],
    ids=["tessmar-forecast", "tessmar-history", "tessmar-sliding", "mcurve-forecast", "mcurve-history",
         "mcurve-interval", "mcurve-sliding", "mcurve-multi-step", "auto-predict", "auto-proba",
         "imbalanced-predict", "imbalanced-proba", "search-predict", "search-proba", "search-score",
         "leader-search-given", "leader-blend-voting", "leader-blend-interval"],
)
def test_unfitted_models_raise_not_fitted(build, call):
    with pytest.raises(NotFittedError):
        call(build())


@pytest.mark.parametrize(
    "build",
    [lambda: _leader_search(), lambda: _leader_blend(n_leaders_for_ensemble=1, n_estimators_for_pred_interval=1)],
    ids=["leader-search", "leader-blend-single"],
)
def test_search_without_a_best_pipeline_predicts_none(build):
    # The documented answer of the leader search before it holds a best pipeline (the
    # single-model blend forwards to it): None, without an error.
    model = build()
    assert model.predict(X_TABLE) is None
    if hasattr(model, "best_estimator_so_far"):
        assert model.predict_proba(X_TABLE) is None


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


def _component(name, **kw):
    from quilta_ts_libs.vorn.estimators.time_series.models import CurveDeviationPredictor as cdp

    return getattr(cdp, name)(**kw)


def _leader_search(**kw):
    from quilta_ts_libs.vorn.joint_optimizers.auto.leader_search import LeaderSearch

    return LeaderSearch(**kw)


def _tiny_plan():
    from sklearn.linear_model import LinearRegression, Ridge

    return [[("linearregression", LinearRegression()), ("ridge", Ridge())]]


def _leader_blend(**kw):
    from quilta_ts_libs.vorn.estimators.regression.auto_leader_blend import LeaderBlend

    # The budget (minutes) is far beyond what the two candidates need: both are scored on any
    # machine, so the fitted model does not depend on the machine's speed.
    settings = dict(execution_platform="single_node_random_search", cv=3, stages=_tiny_plan(),
                    num_options_per_pipeline_for_random_search=1, total_execution_time=60,
                    n_estimators_for_pred_interval=2, n_leaders_for_ensemble=2)
    settings.update(kw)
    return LeaderBlend(**settings)


def _linear(X):
    from sklearn.linear_model import LinearRegression

    return LinearRegression(fit_intercept=False)


_ROWS = np.random.default_rng(3).normal(size=(40, 3))
_TARGET = _ROWS @ [1.0, -2.0, 0.5] + 0.01 * np.random.default_rng(4).normal(size=40)
FORECAST = lambda m, X: m.predict(None)  # noqa: E731
REGRESS = lambda m, X: m.predict(X)  # noqa: E731


@pytest.mark.parametrize(
    "build, data, answer, afresh",
    [
        # A second fit of a trained TessMarForecaster continues training (its documented
        # continuation mode), so only its first fit is compared with a fresh one here; and a
        # fit on values that make the logarithm undefined switches `log_transformed` off, as
        # documented (tests/tessmar/test_tessmar_sharing.py), so no such row is here.
        (lambda: _tessmar(algorithm="autoforecaster"), (_series(150, columns=2), None), FORECAST, False),
        (lambda: _tessmar(algorithm="arima", log_transformed=False), (_series(80), None), FORECAST, False),
        (lambda: _tessmar(algorithm="bats", training_sample_size=0.5), (_series(96), None), FORECAST, False),
        (lambda: _mcurve(lookback_win=4, prediction_win=3), (_series(60, columns=2), None), FORECAST, True),
        (lambda: _pipeline().set_params(algorithm="hw", min_training_data=0.99), (_series(96), None), FORECAST,
         True),
    ],
    ids=["tessmar-auto", "tessmar-arima", "tessmar-bats", "mcurve-fixed", "pipeline"],
)
def test_fit_leaves_the_parameters_as_given(build, data, answer, afresh):
    X, y = data
    fit = (lambda m: m.fit(X)) if y is None else (lambda m: m.fit(X, y))
    model = build()
    before = _snapshot(model.get_params(deep=False))
    copy = clone(model)
    fit(model)
    # Nothing the caller passed changed.
    assert _snapshot(model.get_params(deep=False)) == before
    # A clone of the fitted model is built from the same parameters and fits to the same model.
    again = fit(clone(model))
    assert _snapshot(again.get_params(deep=False)) == before
    expected = np.asarray(answer(model, X))
    np.testing.assert_allclose(np.asarray(answer(again, X)), expected, rtol=1e-12)
    np.testing.assert_allclose(np.asarray(answer(fit(copy), X)), expected, rtol=1e-12)
    if afresh:
        # A second fit on the same data gives the model a fresh fit gives.
        np.testing.assert_allclose(np.asarray(answer(fit(model), X)), expected, rtol=1e-12)


def _fitted_inner(model):
    from sklearn.utils.validation import check_is_fitted

    try:
        check_is_fitted(model)
    except NotFittedError:
        return False
    return True


@pytest.mark.parametrize(
    "build, held, data",
    [
        (lambda: _component("TrendEstimator", base_model=_linear(None)), "base_model", (_ROWS[:, :1], _TARGET)),
        (lambda: _component("GeneralizedMeanRegressor", model=_linear(None)), "model", (_ROWS, _TARGET)),
        (lambda: _component("GeneralizedDifferenceRegressor", model=_linear(None)), "model", (_ROWS, _TARGET)),
        (lambda: _leader_search(best_estimator_so_far=_linear(None)), "best_estimator_so_far", (_ROWS, _TARGET)),
        (lambda: _leader_blend(n_leaders_for_ensemble=1, n_estimators_for_pred_interval=1), "leader_search",
         (_ROWS, _TARGET)),
    ],
    ids=["trend", "mean-regressor", "difference-regressor", "leader-search-given", "leader-blend-single"],
)
def test_passed_inner_estimator_is_the_one_fitted(build, held, data):
    # The documented behaviour of these wrappers: the estimator passed is held itself, not a
    # copy, and fit fits that very object (so scikit-learn's checks that fit leaves parameters
    # untouched are expected to fail for them).
    X, y = data
    model = build()
    inner = model.get_params(deep=False)[held]
    assert not _fitted_inner(inner)
    model.fit(X, y)
    assert model.get_params(deep=False)[held] is inner and _fitted_inner(inner)
    # A fit on other rows refits that same object.
    model.fit(X[:30], y[:30])
    assert model.get_params(deep=False)[held] is inner


def test_leader_search_stores_the_best_pipeline_it_found():
    # The documented search state: fit without a best pipeline searches and stores the
    # pipeline found in best_estimator_so_far, which later fits refit in place.
    model = _leader_search(execution_platform="single_node_random_search", cv=3, stages=_tiny_plan(),
                           num_options_per_pipeline_for_random_search=1, total_execution_time=60)
    model.fit(_ROWS, _TARGET)
    best = model.best_estimator_so_far
    assert best is not None and _fitted_inner(best)
    np.testing.assert_allclose(model.predict(_ROWS), best.predict(_ROWS), rtol=1e-12)
    model.fit(_ROWS[:30], _TARGET[:30])
    assert model.best_estimator_so_far is best


def test_mcurve_reports_the_detected_lookback():
    # The documented parameter view: after a fit with "auto", lookback_win (and so get_params)
    # reports the integer lookback of the per-target forecasters.
    model = _mcurve(target_columns=[0, 1], prediction_win=3, n_jobs=1)
    assert model.get_params()["lookback_win"] == "auto"
    model.fit(_series(96, columns=2))
    detected = max(t.i_lookback_win for t in model.trained_models)
    assert isinstance(detected, int) and model.get_params()["lookback_win"] == detected == model.lookback_win


def test_spark_lag_forecasters_say_what_fitting_needs():
    from quilta_ts_libs._platform.dwen.methods._spark_frames import SparkLagForecaster
    from quilta_ts_libs._platform.dwen.methods.regression.regression import LinearRegression

    with pytest.raises(TypeError, match="base of the Spark lag forecasters.*LinearRegression or RandomForestRegressor"):
        SparkLagForecaster().fit(X_TABLE)
    with pytest.raises(TypeError, match="takes a Spark DataFrame.*got ndarray"):
        LinearRegression(feature_columns=["y"]).fit(X_TABLE)
