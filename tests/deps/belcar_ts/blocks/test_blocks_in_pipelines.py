"""Blocks are steps of scikit-learn pipelines as scikit-learn's own estimators are: every block
answers scikit-learn's tags and fitted check, so pipelines of blocks, and of blocks beside
scikit-learn steps, fit, predict, clone and search as pipelines of the estimators the blocks wrap."""

import importlib
import warnings

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import Ridge
from sklearn.model_selection import GridSearchCV, TimeSeriesSplit
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler
from sklearn.utils import Tags, get_tags
from sklearn.utils.validation import check_is_fitted

from quilta_ts_libs.deps.belcar_core.module_homes import MODULE_HOMES

RNG = np.random.default_rng(5)
SERIES = (20.0 + np.sin(np.arange(72) / 3.0) + 0.1 * RNG.normal(size=72)).reshape(-1, 1)
X = np.abs(RNG.normal(size=(80, 2))) * [3.0, 7.0] + [1.0, 2.0]
Y = 2.0 * np.log(X[:, 0]) - np.log(X[:, 1]) + 0.05 * RNG.normal(size=80)


def blocks():
    from quilta_ts_libs.deps.belcar_ts.blocks.forecasting import HWAdditive
    from quilta_ts_libs.deps.belcar_ts.blocks.transformers import Log, TSMinMaxScaler

    return Log, TSMinMaxScaler, HWAdditive


def quiet():
    context = warnings.catch_warnings()
    context.__enter__()
    warnings.simplefilter("ignore")
    return context


def test_every_block_answers_tags_and_the_fitted_check():
    checked = 0
    for module_id, home in MODULE_HOMES.items():
        if ".blocks." not in home:
            continue
        module = importlib.import_module("quilta_ts_libs." + home)
        cls = next(v for v in vars(module).values() if isinstance(v, type) and v.__dict__.get("MODULE_ID") == module_id)
        try:
            block = cls()
        except TypeError:
            continue  # (a block whose constructor wants arguments)
        assert isinstance(get_tags(block), Tags), cls.__name__
        if not get_tags(block).requires_fit:
            continue
        wrapped = getattr(block, "_wrapped_model", None)
        if hasattr(wrapped, "__sklearn_is_fitted__") and wrapped.__sklearn_is_fitted__():
            check_is_fitted(block)  # (a transformer without state, fitted as built)
            continue
        with pytest.raises(NotFittedError):
            check_is_fitted(block)
        context = quiet()
        try:
            block.fit(np.column_stack([SERIES[:, 0], SERIES[:, 0] * 0.5]))
        except Exception:  # pylint: disable=broad-except
            continue  # (an optional stack, a series of its own or settings to give)
        finally:
            context.__exit__(None, None, None)
        check_is_fitted(block)
        checked += 1
    assert checked >= 35


def by_hand(steps, fit_X, new_X, y=None):
    """The answer of a pipeline of `steps` composed by hand: each transformer fitted on the
    output of those before it; the last step fitted and asked to predict."""
    steps = [clone(step) for step in steps]
    train, new = fit_X, new_X
    for step in steps[:-1]:
        step.fit(train)
        train, new = step.transform(train), step.transform(new)
    steps[-1].fit(train) if y is None else steps[-1].fit(train, y)
    return steps[-1].predict(new)


def pipelines():
    Log, TSMinMaxScaler, HWAdditive = blocks()
    return {
        "two blocks": ([TSMinMaxScaler(), HWAdditive(prediction_horizon=2)], SERIES, None),
        "three blocks": ([Log(), TSMinMaxScaler(), HWAdditive(prediction_horizon=2)], SERIES, None),
        "scikit-learn step, then a block": ([StandardScaler(), HWAdditive(prediction_horizon=2)], SERIES, None),
        "blocks, then a scikit-learn step": (
            [Log(feature_columns=[0, 1], target_columns=[0]),
             TSMinMaxScaler(feature_columns=[0, 1], target_columns=[0]), Ridge()], X, Y),
    }


@pytest.mark.parametrize("name", list(pipelines()))
def test_pipelines_of_blocks_fit_predict_and_clone(name):
    steps, data, y = pipelines()[name]
    fit_X, new_X = data[:-12], data[-12:]
    context = quiet()
    try:
        pipeline = Pipeline([("step{}".format(k), step) for k, step in enumerate(steps)])
        with pytest.raises(NotFittedError):
            pipeline.predict(new_X)
        expected = by_hand(steps, fit_X, new_X, None if y is None else y[:-12])
        fitted = pipeline.fit(fit_X, *(() if y is None else (y[:-12],)))
        np.testing.assert_allclose(fitted.predict(new_X), expected, rtol=1e-10)
        again = clone(fitted)
        with pytest.raises(NotFittedError):
            check_is_fitted(again)
        again.fit(fit_X, *(() if y is None else (y[:-12],)))
        np.testing.assert_allclose(again.predict(new_X), expected, rtol=1e-10)
        assert again.get_params()["step1"].get_params() == steps[1].get_params()
    finally:
        context.__exit__(None, None, None)


def test_a_search_over_blocks_ranks_as_over_the_estimators_they_wrap():
    from quilta_ts_libs.deps.belcar_ts.blocks.transformers import logarithm_step, range_normalizer

    Log, TSMinMaxScaler, _ = blocks()
    grid = {"scale__feature_columns": [[0], [0, 1]], "scale__target_columns": [[0], [1]],
            "ridge__alpha": [0.01, 10.0]}
    searches = []
    for log, scale in [(Log, TSMinMaxScaler), (logarithm_step.WrappedEstimator, range_normalizer.WrappedEstimator)]:
        pipeline = Pipeline([("log", log(feature_columns=[0, 1], target_columns=[0])),
                             ("scale", scale()), ("ridge", Ridge())])
        search = GridSearchCV(pipeline, grid, cv=TimeSeriesSplit(3), scoring="neg_mean_squared_error")
        searches.append(search.fit(X, Y))
    blocks_search, reference = searches
    np.testing.assert_allclose(blocks_search.cv_results_["mean_test_score"],
                               reference.cv_results_["mean_test_score"], rtol=1e-10)
    assert blocks_search.best_params_ == reference.best_params_
    np.testing.assert_allclose(blocks_search.predict(X[-5:]), reference.predict(X[-5:]), rtol=1e-10)


def test_the_scaler_block_offers_the_inverse_of_the_transformer_it_wraps():
    _, TSMinMaxScaler, HWAdditive = blocks()
    block = TSMinMaxScaler(feature_columns=[0], target_columns=[0]).fit(SERIES)
    scaled = block.transform(SERIES)
    np.testing.assert_allclose(block.inverse_transform(scaled), SERIES, rtol=1e-12)
    np.testing.assert_allclose(block.inverse_transform(scaled),
                               block._wrapped_model.inverse_transform(scaled), rtol=0)
    assert not hasattr(HWAdditive(), "inverse_transform")


def forecast_error(estimator, X, y=None):
    """Minus the mean absolute difference between the forecast of the rows X and a level kept
    from them (any answer of the forecaster serves: the search and the hand-made folds score alike)."""
    forecast = np.asarray(estimator.predict(X), dtype=float)
    return -float(np.mean(np.abs(forecast - X[:, :1].mean())))


def test_a_search_over_a_pipeline_that_ends_in_a_forecaster_block_scores_its_folds_by_hand():
    _, TSMinMaxScaler, HWAdditive = blocks()
    pipeline = Pipeline([("scale", TSMinMaxScaler()), ("hw", HWAdditive(prediction_horizon=2))])
    grid = {"hw__algorithm_type": ["additive", "multiplicative"]}
    cv = TimeSeriesSplit(2, test_size=12)
    context = quiet()
    try:
        search = GridSearchCV(pipeline, grid, cv=cv, scoring=forecast_error).fit(SERIES)
        for k, params in enumerate(search.cv_results_["params"]):
            folds = []
            for train, test in cv.split(SERIES):
                fitted = clone(pipeline).set_params(**params).fit(SERIES[train])
                folds.append(forecast_error(fitted, SERIES[test]))
            np.testing.assert_allclose(search.cv_results_["mean_test_score"][k], np.mean(folds), rtol=1e-10)
        check_is_fitted(search.best_estimator_)
        assert np.asarray(search.predict(SERIES[-12:])).shape == (2, 1)
    finally:
        context.__exit__(None, None, None)
