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


CLASS_NAMES = ["AkimaImputer", "BaryCentricImputer", "CubicImputer", "QuadraticImputer",
               "LinearImputer", "PolynomialImputer", "SplineImputer"]


def test_loading_the_search_space_binds_the_seven_imputer_classes():
    # loaded first in a fresh interpreter: the names are in the module's own namespace at once
    import subprocess
    import sys

    code = ("import quilta_ts_libs.deps.vorn.utils.filler_stage_plan as m\n"
            "from quilta_ts_libs.vorn.imputers import interpolators as source\n"
            "print([n for n in %r if vars(m).get(n) is getattr(source, n)])" % CLASS_NAMES)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.split("\n")[-2] == repr(CLASS_NAMES)


def test_the_stage_is_built_from_the_classes_bound_in_the_module(monkeypatch):
    from quilta_ts_libs.deps.vorn.utils import filler_stage_plan

    class Marked(source.LinearImputer):
        pass

    monkeypatch.setattr(filler_stage_plan, "LinearImputer", Marked)
    stage = dict(get_timeseries_imputers_dag()[0])
    assert type(stage["linearimputer"]) is Marked
    assert type(stage["cubicimputer"]) is source.CubicImputer
