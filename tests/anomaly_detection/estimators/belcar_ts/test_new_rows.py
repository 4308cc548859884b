"""New rows get the checks that training rows get: every ready-made anomaly pipeline and every
operator over one refuses, with a ValueError saying what is wrong, new rows that are no rows at
all and new rows holding NaN or infinity (named by row and column), before any step sees them.
Also the forecast-residual pipelines' own troubles: targets handed to a one-target regressor as
a column (scikit-learn's DataConversionWarning) and values whose squares overflow."""

import importlib
import warnings

import numpy as np
import pytest
from sklearn.exceptions import DataConversionWarning
from sklearn.linear_model import LinearRegression
from sklearn.multioutput import MultiOutputRegressor

from quilta_ts_libs.deps.belcar_ts.blocks.transformers import Flatten, TSStandardScaler

PKG = "quilta_ts_libs.anomaly_detection.estimators.belcar_ts."


def _lr_steps():
    # XGBoost takes every core by default: a least-squares regressor keeps the fit small (with
    # one target column, as two or more bring back the boosted steps)
    return [("ts", TSStandardScaler()), ("flatten", Flatten()), ("lr", LinearRegression())]


# (id, module, class, keyword settings that keep the fit small)
PIPELINES = [
    ("BoostedAlarm", "residual_detector._boosted_alarm", "BoostedAlarm",
     {"lookback_win": 5, "target_columns": [0], "steps": _lr_steps()}),
    ("BootstrapAlarm", "residual_detector._bootstrap_alarm", "BootstrapAlarm", {"lookback_win": 5}),
    ("TreeVoteAlarm", "residual_detector._tree_vote_alarm", "TreeVoteAlarm", {"lookback_win": 5}),
    ("CurveDeviationPredictorAD", "residual_detector._curve_deviation_predictor_ad",
     "CurveDeviationPredictorAD", {"lookback_win": 5}),
    ("MCurveDeviationPredictorAD", "residual_detector._mcurve_deviation_predictor_ad",
     "MCurveDeviationPredictorAD", {"lookback_win": 5}),
    ("ExtendedSpanOutlierTrees", "span_detector._extended_span_outlier_trees",
     "ExtendedSpanOutlierTrees", {"lookback_win": 5}),
    ("DSExtendedSpanOutlierTrees", "span_detector._extended_span_outlier_trees",
     "DSExtendedSpanOutlierTrees", {"lookback_win": 5}),
    ("BroadSpanBoundary", "span_detector._broad_span_boundary", "BroadSpanBoundary", {"lookback_win": 5}),
    ("WindowedTSIsolationForest", "span_detector._span_sequence_trees", "WindowedTSIsolationForest",
     {"lookback_win": 5}),
    ("SpanNeighborDensity", "span_detector._window_estimators", "SpanNeighborDensity", {"lookback_win": 5}),
    ("SpanSubspaceFit", "span_detector._window_estimators", "SpanSubspaceFit", {"lookback_win": 5}),
    ("SpanProximity", "span_detector._window_estimators", "SpanProximity", {"lookback_win": 5}),
    ("SpanOutlierTrees", "span_detector._window_estimators", "SpanOutlierTrees", {"lookback_win": 5}),
    ("UnivariateSparseLinkAlarm", "coupling_detector._univariate_sparse_link_alarm",
     "UnivariateSparseLinkAlarm", {"lookback_win": 5}),
]
# the operators over the pipelines: (id, operator module, operator name)
OPERATORS = [
    ("operator SpanNeighborDensity", "span_neighbor_density", "SpanNeighborDensity"),
    ("operator SpanSubspaceFit", "span_subspace_fit", "SpanSubspaceFit"),
    ("operator SpanProximity", "span_proximity", "SpanProximity"),
    ("operator SpanOutlierTrees", "span_outlier_trees", "SpanOutlierTrees"),
    ("operator UnivariateSparseLinkAlarm", "sparse_link_alarm", "UnivariateSparseLinkAlarm"),
]
RESIDUAL = [row for row in PIPELINES if row[1].startswith("residual_detector")]


def build(module, name, settings, **more):
    return getattr(importlib.import_module(PKG + module), name)(**{**settings, **more})


def build_operator(module, name):
    return getattr(importlib.import_module("quilta_ts_libs.tavo." + module), name)(lookback_win=5)


def series(n=40, d=2, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    return np.column_stack([np.sin(2 * np.pi * t / 12 + k) + 0.1 * rng.standard_normal(n)
                            for k in range(d)])


CASES = ([(row[0], lambda row=row: build(*row[1:])) for row in PIPELINES]
         + [(row[0], lambda row=row: build_operator(*row[1:])) for row in OPERATORS])


@pytest.fixture(scope="module", params=CASES, ids=[case[0] for case in CASES])
def fitted(request):
    name, make = request.param
    model = make().fit(series())
    # the reference: new rows that pass the checks are labelled and scored
    labels = np.asarray(model.predict(series(12, seed=1)))
    assert labels.shape[0] == 12 and set(np.unique(labels)) <= {-1.0, 1.0}
    return name, model


@pytest.mark.parametrize("method", ["predict", "anomaly_score", "decision_function"])
@pytest.mark.parametrize("X", [np.empty((0, 2)), np.empty((0,))], ids=["(0, 2)", "(0,)"])
def test_no_new_rows_are_refused_saying_so(fitted, method, X):
    _, model = fitted
    with pytest.raises(ValueError, match=r"no new rows were given to \w+; pass at least one row"):
        getattr(model, method)(X)


def _new_rows_with(value, row, column):
    X = series(12, seed=1)
    X[row, column] = value
    return X


@pytest.mark.parametrize("method", ["predict", "anomaly_score"])
@pytest.mark.parametrize("value, row, column, shown", [
    (np.nan, 4, 1, "nan"), (np.inf, 0, 0, "inf"), (-np.inf, 11, 1, "-inf"),
], ids=["NaN", "infinity in the first row", "minus infinity in the last row"])
def test_new_rows_with_nan_or_infinity_are_refused_naming_row_and_column(
        fitted, method, value, row, column, shown):
    _, model = fitted
    message = (r"^X holds NaN or infinity in 1 row\(s\) \(the first at row %d\); row %d, "
               r"column %d is %s; fill or drop them before labelling or scoring them$"
               % (row, row, column, shown))
    with pytest.raises(ValueError, match=message):
        getattr(model, method)(_new_rows_with(value, row, column))


def test_the_first_bad_cell_is_named_when_several_rows_hold_one(fitted):
    _, model = fitted
    X = series(12, seed=1)
    X[[6, 9], 1] = np.nan
    X[9, 0] = np.inf
    with pytest.raises(ValueError, match=r"in 2 row\(s\) \(the first at row 6\); row 6, column 1"):
        model.predict(X)


# -- the forecast-residual and relationship pipelines check their training series up front,
#    as the window pipelines do

FIT_CHECKED = RESIDUAL + [row for row in PIPELINES if row[1].startswith("coupling_detector")]


@pytest.mark.parametrize("module, name, settings", [row[1:] for row in FIT_CHECKED],
                         ids=[row[0] for row in FIT_CHECKED])
@pytest.mark.parametrize("X, more, message", [
    (series()[:4], {}, r"^QUILTATSLIBS0029E: The lookback window 5 plus the prediction window \d, "
                       r".* than the 4 rows given\.$"),
    (series(), {"scoring_method": "bogus"},
     r"^scoring_method must be one of 'iid', .*got 'bogus'$"),
    (series()[:0], {}, r"X has shape \(0, 2\): a window pipeline needs training rows"),
    (_new_rows_with(np.nan, 7, 1), {}, r"the first at row 7\); row 7, column 1 is nan"),
], ids=["too few rows", "unknown scoring method", "no rows", "NaN"])
def test_training_series_they_cannot_use_are_refused_at_fit(module, name, settings, X, more,
                                                           message):
    with pytest.raises(ValueError, match=message):
        build(module, name, settings, **more).fit(X)


def test_the_relationship_pipeline_checks_against_the_window_its_steps_declare():
    from quilta_ts_libs.anomaly_detection.estimators.belcar_ts.coupling_detector import (
        UnivariateSparseLinkAlarm,
    )

    # no lookback_win: the default windowing step windows single rows, so ten rows are taken
    with pytest.raises(ValueError, match=r"lookback window 10 plus the prediction window 0,"
                                         r".* than the 9 rows given"):
        UnivariateSparseLinkAlarm().fit(series()[:9])
    labels = UnivariateSparseLinkAlarm().fit(series()).predict(series(12, seed=1))
    assert labels.shape == (12, 1)


@pytest.mark.parametrize("module, name, settings", [row[1:] for row in RESIDUAL],
                         ids=[row[0] for row in RESIDUAL])
def test_residual_pipelines_fit_without_a_data_conversion_warning(module, name, settings):
    with warnings.catch_warnings():
        warnings.simplefilter("error", DataConversionWarning)
        build(module, name, settings).fit(series())


def test_a_multi_output_regressor_still_gets_its_targets_as_columns():
    from quilta_ts_libs.anomaly_detection.estimators.belcar_ts.residual_detector import BoostedAlarm

    steps = [("ts", TSStandardScaler()), ("flatten", Flatten()),
             ("lr", MultiOutputRegressor(LinearRegression()))]
    model = BoostedAlarm(steps, lookback_win=5, target_columns=[0]).fit(series())
    assert model.predict(series(12, seed=1)).shape == (12, 1)


@pytest.mark.parametrize("module, name, settings", [row[1:] for row in RESIDUAL],
                         ids=[row[0] for row in RESIDUAL])
def test_values_whose_squares_overflow_are_refused_naming_the_column(module, name, settings):
    X = series()
    X[:, 1] *= 1e300
    with pytest.raises(ValueError, match=r"^column 1 of X holds values up to [\d.]+e\+\d+, "
                                         r"whose squares overflow float64; rescale"):
        build(module, name, settings).fit(X)
    model = build(module, name, settings).fit(series())
    new = series(12, seed=1)
    new[3, 0] = 1e300
    with pytest.raises(ValueError, match=r"^column 0 of X holds values up to 1e\+300"):
        model.predict(new)


def test_a_large_but_safe_scale_is_labelled_as_the_unscaled_series():
    from quilta_ts_libs.anomaly_detection.estimators.belcar_ts.residual_detector import BootstrapAlarm

    X, new = series(), series(12, seed=1)
    new[6] += 4.0  # a spike the forecasts miss
    plain = BootstrapAlarm(lookback_win=5).fit(X).predict(new)
    large = BootstrapAlarm(lookback_win=5).fit(X * 1e100).predict(new * 1e100)
    assert plain[6, 0] == -1
    np.testing.assert_array_equal(large, plain)
