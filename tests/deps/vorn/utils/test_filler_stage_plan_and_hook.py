"""The imputation search space and the user forecast hook."""

import numpy as np
import pytest

from quilta_ts_libs.deps.vorn.imputation import interpolators
from quilta_ts_libs.deps.vorn.utils.filler_stage_plan import get_timeseries_imputers_dag
from quilta_ts_libs.deps.vorn.utils.user_forecast_hook import UserForecastHook
from quilta_ts_libs.vorn.imputers import interpolators as source

KEYS = ["akimaimputer", "barycentricimputer", "cubicimputer", "quadraticimputer", "linearimputer",
        "polynomialimputer", "splineImputer"]


def test_imputer_stage_fills_a_gapped_series_with_new_imputers():
    dag = get_timeseries_imputers_dag()
    other = get_timeseries_imputers_dag()
    assert len(dag) == 1 and [k for k, _ in dag[0]] == KEYS
    t = np.linspace(0.0, 3.0, 40)
    truth = np.sin(t) + t
    gapped = truth.copy()
    gapped[[5, 6, 17, 30]] = np.nan
    for (key, imputer), (_, twin) in zip(dag[0], other[0]):
        assert imputer is not twin and imputer.time_column == -1
        assert type(imputer) is getattr(source, type(imputer).__name__) is getattr(interpolators, type(imputer).__name__)
        filled = np.asarray(imputer.fit_transform(gapped.reshape(-1, 1))).ravel()
        known = ~np.isnan(gapped)
        np.testing.assert_array_equal(filled[known], truth[known])
        # Gaps filled near the curve (the barycentric polynomial through every point swings most).
        np.testing.assert_allclose(filled[~known], truth[~known], atol=0.5, err_msg=key)
    assert dict(dag[0])["splineImputer"].kwargs.get("order", 1) == 1
    with pytest.raises(TypeError):
        get_timeseries_imputers_dag(1)


def test_user_forecast_hook_returns_what_it_was_given():
    assert UserForecastHook().predict(np.zeros((0, 2))) is None
    values = [1.0, 2.0]
    hook = UserForecastHook(values)
    assert hook.predict(None) is values and hook.fit(np.zeros((3, 1))) is hook
    assert hook.get_params() == {"column_names": values}
    values.append(3.0)
    assert hook.predict(np.ones((2, 2))) == [1.0, 2.0, 3.0]
    assert hook.set_params(column_names="x").predict(None) == "x"
    with pytest.raises(TypeError):
        hook.fit(np.zeros((3, 1)), np.zeros(3))
