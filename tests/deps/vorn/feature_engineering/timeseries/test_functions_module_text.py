"""The module text of the feature functions, and the two autocorrelation estimators the
single-lag and the aggregated autocorrelation features rest on, against statsmodels."""

import math
import pydoc
import re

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


def non_finite_section():
    text = F.__doc__.split("\nNon-finite values\n-----------------\n", 1)[1]
    return text.split("\nFunctions\n---------\n", 1)[0]


def named_in(section, name):
    """Whether ``name`` is named in ``section`` (as itself or by a ``prefix_*`` pattern)."""
    for word, star in re.findall(r"``(\w+?)(\*?)``", section):
        if word == name or (star and name.startswith(word)):
            return True
    return False


ZERO_MEAN = np.array([1.0, -1.0, 2.0, -2.0])  # mean and median both exactly 0
CONSTANT = np.full(20, 3.0)


# The values as the functions give them: a division by an exact zero mean (or, for
# percent_amplitude, median) is a division by +0.0, so the infinities come out positive.
@pytest.mark.parametrize("name, x, kwargs, kind", [
    ("sum_log_values", [1.0, -1.0, 2.0], {}, "nan"),
    ("geometric_mean", [1.0, -1.0, 2.0], {}, "nan"),
    ("coefficient_variation", ZERO_MEAN, {}, "+inf"),
    ("coefficient_variation", ZERO_MEAN, {"k": 3}, "+inf"),
    ("coefficient_variation", np.zeros(5), {}, "nan"),
    ("mean_variance", ZERO_MEAN, {}, "+inf"),
    ("mean_variance", [-1.0, 0.0, 1.0], {}, "+inf"),
    ("mean_variance", np.zeros(5), {}, "nan"),
    ("percent_amplitude", ZERO_MEAN, {}, "+inf"),
    ("percent_amplitude", [-1.0, 0.0, 1.0], {}, "+inf"),
    ("percent_amplitude", np.zeros(5), {}, "nan"),
    ("auto_correlation", CONSTANT, {"lag": 1}, "nan"),
    ("auto_correlation", np.arange(10.0), {"lag": 10}, "nan"),
    ("auto_correlation", np.arange(10.0), {"lag": 12}, "nan"),
    ("partial_auto_correlation", CONSTANT, {"lag": 1}, "nan"),
    ("agg_auto_correlation_mean", CONSTANT, {}, "0.0"),
    ("agg_auto_correlation_mean", CONSTANT, {"lag": 5}, "0.0"),
    ("agg_auto_correlation_median", CONSTANT, {}, "0.0"),
    ("agg_auto_correlation_var", CONSTANT, {}, "0.0"),
    ("agg_auto_correlation_std", CONSTANT, {}, "0.0"),
    ("augmented_dickey_fuller_teststat", CONSTANT, {}, "nan"),
    ("augmented_dickey_fuller_p_value", [1.0, 2.0, 4.0], {}, "nan"),
    ("augmented_dickey_fuller_used_lag", CONSTANT, {}, "nan"),
])
def test_non_finite_values_are_the_listed_ones(name, x, kwargs, kind):
    assert named_in(non_finite_section(), name)
    value = getattr(F, name)(np.asarray(x, dtype=float), **kwargs)
    if kind == "nan":
        assert math.isnan(value)
    elif kind == "+inf":
        assert value == math.inf
    else:
        assert value == 0.0 and not math.isnan(value)


def test_the_listed_functions_are_finite_on_an_ordinary_series():
    """The same functions away from those inputs: a positive, varying, non-constant series."""
    x = np.random.default_rng(3).uniform(1.0, 5.0, size=60)
    section = non_finite_section()
    listed = [name for name in F._FUNCTION_ORDER if named_in(section, name)]
    assert len(listed) >= 13
    for name in listed:
        value = getattr(F, name)(x)
        assert np.all(np.isfinite(value)), name
