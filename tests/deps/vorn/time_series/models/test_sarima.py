import pickle
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.exceptions import NotFittedError
from statsmodels.tsa.statespace.sarimax import SARIMAX

from quilta_ts_libs.deps.vorn.time_series.models import theta
from quilta_ts_libs.deps.vorn.time_series.models.base import StateSpaceEstimator
from quilta_ts_libs.deps.vorn.time_series.models.sarima import SARIMAModel

DEFAULTS = dict(time_column=[0], feature_columns=[0], target_columns=[0], pred_win=1, p=2, d=0,
                q=1, P=0, D=0, Q=0, s=0, trend="c", method="lbfgs", transparams=True, maxiter=35)


@pytest.fixture(autouse=True)
def no_estimation_warnings():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # statsmodels' start-parameter and convergence notes
        yield


def level_series(n=160, level=50.0, seed=0):
    """Column 0: time, column 1: an AR(1) around ``level``."""
    rng = np.random.RandomState(seed)
    e = rng.normal(size=n)
    y = np.empty(n)
    y[0] = e[0]
    for i in range(1, n):
        y[i] = 0.6 * y[i - 1] + e[i]
    return np.c_[np.arange(n, dtype=float), level + y]


@pytest.fixture(scope="module")
def fitted():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        X = level_series()
        return SARIMAModel(target_columns=[1], pred_win=3).fit(X[:120]), X


def filtered_forecast(model, history, steps):
    """statsmodels' own forecast after ``history`` with the model's estimated parameters."""
    reference = SARIMAX(history, order=(2, 0, 1), seasonal_order=(0, 0, 0, 0), trend="c")
    return reference.filter(model.fitted_model_.params).forecast(steps)


def test_defaults_estimate_a_constant_arma_with_the_given_solver(fitted):
    assert SARIMAModel().get_params() == DEFAULTS
    assert isinstance(SARIMAModel(), StateSpaceEstimator)
    model, X = fitted
    assert model.model_.order == (2, 0, 1) and model.model_.seasonal_order == (0, 0, 0, 0)
    settings = model.fitted_model_.mle_settings
    assert (settings["optimizer"], settings["maxiter"]) == ("lbfgs", 35)
    assert model.model_.k_trend == 1  # the constant reaches the model, not the solver
    assert SARIMAModel(trend="n").fit(X[:, 1:]).model_.k_trend == 0
    own = SARIMAX(X[:120, 1:], order=(2, 0, 1), trend="c").fit(method="lbfgs", maxiter=35,
                                                                 disp=0)
    np.testing.assert_allclose(model.predict(None), own.forecast(3), rtol=1e-8)
    assert not vars(theta).keys() - {"__name__", "__doc__", "__package__", "__loader__",
                                     "__spec__", "__file__", "__cached__", "__builtins__"}


def test_forecast_modes(fitted):
    model, X = fitted
    after_training = model.predict(None)
    new = X[120:140]
    np.testing.assert_allclose(after_training, filtered_forecast(model, X[:120, 1], 3), rtol=1e-9)
    np.testing.assert_array_equal(model.predict(new[:0]), after_training)
    np.testing.assert_allclose(model.predict(new), filtered_forecast(model, X[:140, 1], 3),
                               rtol=1e-9)
    np.testing.assert_array_equal(model.predict(new, "batch"), model.predict(new))
    np.testing.assert_array_equal(model.predict(pd.DataFrame(new), "forecast"),
                                  model.predict(new))
    training = model.predict(new, "training")
    np.testing.assert_allclose(training, model.fitted_model_.predict(dynamic=False))
    assert training.shape == (120,)
    # nothing that predict did changed the fitted state
    np.testing.assert_array_equal(model.predict(None), after_training)


@pytest.mark.parametrize("rows, windows", [(10, 8), (3, 1), (2, 0), (0, 0)])
def test_sliding_forecasts_each_window_from_the_rows_before_it(fitted, rows, windows):
    model, X = fitted
    new = X[120:120 + rows]
    sliding = model.predict(new, "sliding")
    assert len(sliding) == windows
    for i in range(windows):
        np.testing.assert_allclose(sliding[i], filtered_forecast(model, X[:120 + i, 1], 3),
                                   rtol=1e-9)
    if windows:
        np.testing.assert_array_equal(sliding[0], model.predict(None))
        np.testing.assert_array_equal(model.predict(pd.DataFrame(new), "sliding"), sliding)


def test_errors_and_state(fitted):
    model, X = fitted
    with pytest.raises(NotFittedError, match="model is not fitted"):
        SARIMAModel().predict(X)
    before = model.fitted_model_
    with pytest.raises(Exception, match="Only supported univariate prediction"):
        model.set_params(target_columns=[0, 1]).fit(X)
    assert model.fitted_model_ is before
    model.set_params(target_columns=[1])
    with pytest.raises(TypeError, match="X cannot be None"):
        model.predict(None, "sliding")
    with pytest.raises(IndexError):
        model.predict(X[:, :1], "training")  # the target column is converted in every mode
    restored = pickle.loads(pickle.dumps(model))
    np.testing.assert_array_equal(restored.predict(X[120:130]), model.predict(X[120:130]))
    assert clone(model).get_params() == model.get_params()
