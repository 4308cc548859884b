"""The presets' documentation leads with how to forecast a horizon, and the recipes it gives
return that horizon."""

import numpy as np
import pytest
from sklearn.linear_model import LinearRegression, Ridge

from quilta_ts_libs.vorn.estimators.time_series.models.window_ensembles import (
    DifferenceUnrolledBlender,
    LocalizedUnrolledBlender,
    UnrolledBlender,
)

PRESETS = [UnrolledBlender, DifferenceUnrolledBlender, LocalizedUnrolledBlender]


@pytest.mark.parametrize("cls", PRESETS)
def test_docstring_leads_with_the_horizon_settings(cls):
    lead = cls.__doc__.split("Parameters")[0]
    for name in ("multistep_prediction_strategy", "multistep_prediction_win", "pred_win",
                 "store_lookback_history"):
        assert name in lead, name


@pytest.mark.parametrize("settings", [
    dict(pred_win=1, multistep_prediction_strategy="recursive", multistep_prediction_win=5),
    dict(pred_win=5, multistep_prediction_strategy="multioutput", multistep_prediction_win=5),
])
def test_documented_recipes_forecast_the_horizon(settings):
    t = np.arange(80.0)
    series = (10 + 0.1 * t)[:, None]
    model = UnrolledBlender([0], [0], lookback_win=8, store_lookback_history=True,
                            execution_platform="single_node_random_search",
                            n_leaders_for_ensemble=1, n_estimators_for_pred_interval=1,
                            total_execution_time=60, execution_time_per_pipeline=60,
                            **settings)
    model.set_params(AutoEnsemble__leader_search__stages=[
        [("linearregression", LinearRegression()), ("ridge", Ridge(alpha=1e-6))]],
        AutoEnsemble__leader_search__cv=3)
    forecast = np.asarray(model.fit(series).predict(None), dtype=float)
    # a straight line is continued exactly by the linear leaders
    np.testing.assert_allclose(forecast.ravel(), 10 + 0.1 * np.arange(80, 85), atol=1e-4)
