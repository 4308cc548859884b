"""Tests of the interpolate-then-forecast pipeline."""

import logging

import numpy as np
import pytest

from quilta_ts_libs.tessmar.tessmar_forecasters import TessMarForecaster
from quilta_ts_libs.tessmar.tessmar_interpolator import TessMarInterpolator
from quilta_ts_libs.tessmar.tessmar_pipeline import ForecastingPipeline


def gappy_table(n=96, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    y = 20 + 0.05 * t + 3 * np.sin(2 * np.pi * t / 12) + rng.normal(scale=0.2, size=n)
    X = np.column_stack([t, y])
    X[[10, 11, 40, 70], 1] = np.nan
    return X


def test_keyword_record():
    assert ForecastingPipeline().get_model_params() == {
        "interpolator_type": "linear", "ts_icol_loc": -1, "ts_ocol_loc": -1, "debug": False}
    p = ForecastingPipeline(algorithm="arima", prediction_horizon=7, log_transform=False, lookback_win=3)
    assert list(p.get_model_params()) == ["algorithm", "interpolator_type", "ts_icol_loc", "ts_ocol_loc", "debug"]
    assert ForecastingPipeline(ts_icol_loc=[0], ts_ocol_loc=3).get_model_params()["ts_ocol_loc"] == [0]
    assert p.set_params(algorithm="bats") is p and p.get_model_params() == {"algorithm": "bats"}
    assert p.get_model_params() is p.tm_pipeline_args


@pytest.mark.parametrize("fill, names", [(False, ["forecaster"]), (True, ["interpolator", "forecaster"])])
def test_steps(fill, names):
    X = gappy_table()
    X[:, 1] = np.nan_to_num(X[:, 1], nan=20.0)
    p = ForecastingPipeline(ts_icol_loc=[0], fill_missing_vals=fill, algorithm="arima").fit(X)
    assert [name for name, _ in p.steps] == names
    assert p._estimator is p.steps[-1][1] and p._estimator.algorithm == "arima" and p._estimator.is_fitted_
    if fill:
        assert p._interpolator is p.steps[0][1] and p._interpolator.all_args["algorithm"] == "arima"


def test_fill_then_forecast_equals_the_forecaster_on_the_filled_table():
    X = gappy_table()
    p = ForecastingPipeline(ts_icol_loc=[0], fill_missing_vals=True, algorithm="hw", min_training_data=0.99,
                            prediction_horizon=5)
    p.fit(X)
    filled = TessMarInterpolator(interpolator_type="linear", ts_icol_loc=[0], ts_ocol_loc=[0]).transform(X)
    assert not np.isnan(filled).any()
    # The pipeline's horizon is the forecaster's.
    direct = TessMarForecaster(algorithm="hw", min_training_data=0.99, ts_icol_loc=[0],
                               prediction_horizon=5).fit(filled)
    assert p.predict(None).shape == (5, 1)
    np.testing.assert_array_equal(p.predict(None), direct.predict())
    # Gappy history rows are filled before they reach the forecaster.
    history = np.array([[96, 25.0], [97, np.nan], [98, 26.0]])
    filled_history = np.array([[96, 25.0], [97, 25.5], [98, 26.0]])
    np.testing.assert_array_equal(p.predict(history), direct.predict(filled_history))
    assert p.score(X[-12:], None) == pytest.approx(direct.score(filled[-12:]))


def test_fit_errors_reach_the_caller(caplog):
    with caplog.at_level(logging.WARNING):
        with pytest.raises(ValueError, match="QUILTATSLIBS0004E.*nonesuch"):
            ForecastingPipeline(algorithm="nonesuch").fit(np.ones((30, 1)))
    assert "Model not Fitted!!" in caplog.text


def test_param_dist():
    dist = ForecastingPipeline().get_param_dist(size=3)
    assert dist == TessMarForecaster.get_param_dist()
    tuned = ForecastingPipeline(optimize_interpolator=True).get_param_dist()
    assert tuned["interpolator_type"] == ["linear", "cubic", "prev", "next", "nearest", "fill"]
    assert tuned["algorithm"] == dist["algorithm"]


def test_prediction_before_fit_fails():
    with pytest.raises(AttributeError):
        ForecastingPipeline().predict(None)


def test_model_selection_takes_the_unfitted_pipeline():
    from sklearn.base import is_regressor
    from sklearn.model_selection import GridSearchCV, TimeSeriesSplit, cross_val_score
    from sklearn.utils import get_tags

    y = 50 + 10 * np.sin(2 * np.pi * np.arange(144) / 12)
    X = y.reshape(-1, 1)
    p = ForecastingPipeline(algorithm="hw", min_training_data=0.99)
    # Before fit there are no steps: the tags are those of a pipeline ending in the forecaster.
    assert get_tags(p).estimator_type == get_tags(TessMarForecaster()).estimator_type
    assert is_regressor(p) is is_regressor(TessMarForecaster())
    assert not hasattr(p, "steps")
    scores = cross_val_score(p, X, cv=TimeSeriesSplit(3))
    assert scores.shape == (3,) and np.all(scores > -1.0)  # minus sMAPE of an exact season
    grid = GridSearchCV(p, {"algorithm": ["hw", "bats"]}, cv=TimeSeriesSplit(3)).fit(X)
    assert np.isfinite(grid.cv_results_["mean_test_score"]).all()
    assert grid.best_estimator_.predict(None).shape == (1, 1)
    assert get_tags(grid.best_estimator_).estimator_type == get_tags(p).estimator_type


@pytest.mark.parametrize("params", [
    {"lookback_win": 3},
    {"prediction_horizon": 3, "algorithm": "arima"},
    {"log_transform": False, "min_training_data": 0.99},
    {"interpolator_type": "nearest"},
    {"fill_missing_vals": False, "ts_icol_loc": [0]},
    {"debug": True, "ts_icol_loc": [0], "optimize_interpolator": True},
])
def test_clone_after_set_params_rebuilds_the_same_pipeline(params):
    from sklearn.base import clone

    X = gappy_table()
    X[:, 1] = np.where(np.isnan(X[:, 1]) & (params.get("fill_missing_vals") is False), 20.0, X[:, 1])
    p = ForecastingPipeline(ts_icol_loc=[0], fill_missing_vals=True, interpolator_type="cubic")
    p.set_params(**params)
    assert p.get_model_params() == params  # the record holds exactly the keywords given
    settings = p.get_params()
    assert {k: settings[k] for k in params} == params
    copy = clone(p)
    assert copy.get_params() == settings
    assert copy.get_param_dist() == p.get_param_dist()
    p.fit(X)
    copy.fit(X)
    assert [name for name, _ in p.steps] == [name for name, _ in copy.steps]
    assert p._estimator.get_params() == copy._estimator.get_params()
    for name in ("prediction_horizon", "lookback_win"):
        assert getattr(p._estimator, name) == settings[name]
    assert p._estimator.log_transformed == settings["log_transform"]
    if settings["fill_missing_vals"]:
        assert p.steps[0][1].interpolator_type == copy.steps[0][1].interpolator_type == settings[
            "interpolator_type"]
    np.testing.assert_array_equal(p.predict(None), copy.predict(None))


def test_grid_search_reaches_the_forecaster_and_its_result_clones():
    from sklearn.base import clone
    from sklearn.model_selection import GridSearchCV, TimeSeriesSplit, cross_val_score

    t = np.arange(144)
    X = (50 + 10 * np.sin(2 * np.pi * t / 12) + 0.1 * t).reshape(-1, 1)
    p = ForecastingPipeline(algorithm="hw", min_training_data=0.99)
    cv = TimeSeriesSplit(3)

    def lookback_of_the_fitted_forecaster(estimator, X, y=None):
        return estimator._estimator.lookback_win

    grid = GridSearchCV(p, {"lookback_win": [1, 3], "min_training_data": [0.99]}, cv=cv,
                        scoring=lookback_of_the_fitted_forecaster).fit(X)
    assert grid.cv_results_["mean_test_score"].tolist() == [1, 3]
    best = grid.best_estimator_
    assert best.get_params()["lookback_win"] == 3 and clone(best).get_params() == best.get_params()
    assert np.isfinite(cross_val_score(best, X, cv=cv)).all()
    # with the pipeline's own score, a setting that changes the forecast changes the score
    grid = GridSearchCV(p, {"log_transform": [True, False], "min_training_data": [0.99]},
                        cv=cv).fit(X)
    scores = grid.cv_results_["mean_test_score"]
    assert np.isfinite(scores).all() and scores[0] != scores[1]
    assert np.isfinite(cross_val_score(grid.best_estimator_, X, cv=cv)).all()
