"""The module text of the feature functions, and the two autocorrelation estimators the
single-lag and the aggregated autocorrelation features rest on, against statsmodels."""

import pydoc

import numpy as np
import pytest
from statsmodels.tsa.stattools import acf

from quilta_ts_libs.deps.vorn.feature_engineering.timeseries import functions as F
from quilta_ts_libs.deps.vorn.feature_engineering.timeseries.feature_lookup import MAPPING


def test_help_lists_every_function_under_the_module_header():
    text = pydoc.render_doc(F)
    assert F.__doc__.startswith("\n.. module:: functions\n   :synopsis: Additional functions "
                                "for feature extraction.\n")
    listing = F.__doc__.split("\nFunctions\n---------\n", 1)[1]
    listed = [line.split("``")[1] for line in listing.splitlines() if line.startswith("- ``")]
    assert sorted(listed) == sorted(F._FUNCTION_ORDER) and len(listed) == 156
    for name, function in MAPPING.items():
        if callable(function):
            assert f"- ``{function.__name__}``: " in text
    assert "- ``mean``: Computes the arithmetic mean of the series." in F.__doc__


@pytest.mark.parametrize("n, lag", [(200, 40), (1300, 40), (60, 5)])
def test_single_lag_is_adjusted_and_aggregates_are_biased_estimators(n, lag):
    x = np.random.default_rng(n).normal(size=n).cumsum()
    biased = acf(x, nlags=lag, fft=False)[1:]
    adjusted = acf(x, nlags=lag, adjusted=True, fft=False)[1:]
    singles = np.array([F.auto_correlation(x, lag=k) for k in range(1, lag + 1)])
    np.testing.assert_allclose(singles, adjusted, rtol=1e-10)
    for function, aggregate in [(F.agg_auto_correlation_mean, np.mean),
                                (F.agg_auto_correlation_median, np.median),
                                (F.agg_auto_correlation_var, np.var),
                                (F.agg_auto_correlation_std, np.std)]:
        assert function(x, lag=lag) == pytest.approx(aggregate(biased), rel=1e-10)
        assert "biased" in function.__doc__
    assert "adjusted" in F.auto_correlation.__doc__
    # The two definitions differ, as their texts say.
    assert abs(np.mean(singles) - F.agg_auto_correlation_mean(x, lag=lag)) > 1e-6
