"""Interpolation imputers and the best-interpolator imputer."""

import pickle
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.impute import SimpleImputer
from sklearn.utils.validation import check_is_fitted

from quilta_ts_libs.vorn.imputers.interpolators import (
    AkimaImputer,
    BaryCentricImputer,
    CubicImputer,
    InterpolateImputer,
    LinearImputer,
    PolynomialImputer,
    PreMLImputer,
    QuadraticImputer,
    SplineImputer,
)

FIXED = [
    (PolynomialImputer(order=3), "polynomial", {"order": 3}),
    (SplineImputer(order=3), "spline", {"order": 3}),
    (CubicImputer(), "cubic", {}),
    (QuadraticImputer(), "quadratic", {}),
    (AkimaImputer(), "akima", {}),
    (LinearImputer(), "linear", {}),
]


@pytest.mark.parametrize("imputer,method,kwargs", FIXED, ids=lambda v: type(v).__name__ if hasattr(v, "fit") else None)
def test_fixed_methods_fill_hidden_cells_like_pandas(hidden_series, imputer, method, kwargs):
    truth, gapped, mask = hidden_series
    out = imputer.fit_transform(gapped)
    want = pd.DataFrame(gapped).interpolate(method=method, **kwargs).ffill().bfill().to_numpy()
    np.testing.assert_allclose(out, want, rtol=1e-9)
    np.testing.assert_array_equal(out[~mask], truth[~mask])
    assert np.abs(out - truth)[mask].mean() < 10.0  # a real fill of a series near 400


def test_barycentric_imputer_on_a_short_polynomial_column():
    column = np.array([[np.nan], [1.0], [8.0], [np.nan], [64.0], [125.0]])
    np.testing.assert_allclose(BaryCentricImputer().fit_transform(column).ravel(), [1, 1, 8, 27, 64, 125])


@pytest.mark.parametrize(
    "imputer,X,want",
    [
        # leading gaps: left open by interpolation, filled backward by the fill step
        (LinearImputer(), np.array([np.nan, np.nan, 3.0, np.nan, 5.0]), [[3], [3], [3], [4], [5]]),
        (InterpolateImputer(), np.array([np.nan, 2.0, np.nan, 4.0]), [[np.nan], [2], [3], [4]]),
        # a column without any known value becomes zeros; infinities become 0
        (LinearImputer(), np.array([[np.nan, 1.0], [np.nan, np.inf], [np.nan, np.nan]]), [[0, 1], [0, 0], [0, 0]]),
        # no missing cell: values unchanged, infinities kept, no fit needed even for 2 rows
        (CubicImputer(), np.array([[1.0, np.inf], [2.0, 3.0]]), [[1, np.inf], [2, 3]]),
        # the marker counts as missing
        (LinearImputer(missing_values=-1), np.array([[1.0], [-1.0], [3.0], [4.0], [5.0]]), [[1], [2], [3], [4], [5]]),
    ],
)
def test_interpolation_worked_examples(imputer, X, want):
    np.testing.assert_array_equal(imputer.transform(X), np.array(want, dtype=float))


def test_transform_of_none_and_the_caller_data_is_left_alone():
    imputer = LinearImputer(missing_values=-1)
    assert imputer.transform(None) is None
    table = pd.DataFrame({"a": [1.0, -1.0, 3.0]})
    array = np.array([[1.0], [-1.0], [3.0]])
    np.testing.assert_array_equal(imputer.transform(table), [[1], [2], [3]])
    np.testing.assert_array_equal(imputer.transform(array), [[1], [2], [3]])
    assert table["a"].tolist() == [1.0, -1.0, 3.0] and array.ravel().tolist() == [1.0, -1.0, 3.0]


def test_history_rows_stand_in_front_of_short_inputs():
    fitted = CubicImputer().fit(np.arange(10.0).reshape(-1, 1) * 2.0)
    np.testing.assert_allclose(fitted.X_last_.ravel(), [10, 12, 14, 16, 18])
    # 8-row table (history + 3 rows): the cubic through the history gives 22 at the gap
    np.testing.assert_allclose(fitted.transform(np.array([[20.0], [np.nan], [24.0]])), [[20], [22], [24]])
    # a history marker cell is a gap, not the number -1
    marked = LinearImputer(missing_values=-1).fit(np.array([[0.0], [1], [-1], [3], [4]]))
    np.testing.assert_allclose(marked.transform(np.array([[5.0], [-1]])), [[5], [5]])


def test_failed_interpolation_warns_retries_with_history_then_raises():
    imputer = CubicImputer().fit(np.arange(10.0).reshape(-1, 1))
    X = np.array([[np.nan], [1.0], [np.nan], [np.nan], [2.0], [np.nan]])
    with pytest.warns(UserWarning, match="Error in CubicImputer imputation. May be"):
        out = imputer.transform(X)
    assert out.shape == (6, 1) and not np.isnan(out).any()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(Exception, match="Error in InterpolateImputer imputation. Please check data!"):
            InterpolateImputer(method="no-such-method").fit(np.ones((6, 1))).transform(np.array([[1.0], [np.nan]] * 3))


def test_short_or_failing_input_without_history_is_interpolated_or_refused_clearly():
    # No fit before: a short input is interpolated as it stands.
    np.testing.assert_allclose(LinearImputer().transform(np.array([[1.0], [np.nan], [3.0]])), [[1], [2], [3]])
    with pytest.raises(Exception, match="Error in CubicImputer imputation. Please check data!"):
        CubicImputer().transform(np.array([[1.0], [np.nan], [3.0]]))


@pytest.mark.filterwarnings("ignore::UserWarning")
def test_parameters_clone_and_pickle():
    assert sorted(InterpolateImputer().get_params()) == ["enable_fillna", "method", "missing_values", "time_column"]
    assert sorted(PolynomialImputer().get_params()) == ["enable_fillna", "missing_values", "order", "time_column"]
    assert sorted(PreMLImputer().get_params()) == ["missing_values", "random_sample_size", "random_state", "time_column"]
    assert not hasattr(PreMLImputer(), "enable_fillna")
    check_is_fitted(PreMLImputer())  # transform needs no fit
    keyworded = clone(InterpolateImputer(method="polynomial", order=2))
    assert keyworded.kwargs == {"order": 2}
    poly = PolynomialImputer(order=2).set_params(order=3)
    assert poly.kwargs == {"order": 3}
    X = np.array([[1.0], [np.nan], [9.0], [16.0], [25.0], [np.nan], [49.0]])
    for imputer in (PolynomialImputer(order=2), PreMLImputer()):
        copy = clone(imputer)
        assert type(copy) is type(imputer) and copy.get_params() == imputer.get_params()
        imputer.fit_transform(X)
        restored = pickle.loads(pickle.dumps(imputer))
        np.testing.assert_array_equal(restored.transform(X), imputer.transform(X))


def test_preml_picks_the_best_candidate_on_hidden_cells(hidden_series):
    truth, gapped, mask = hidden_series
    imputer = PreMLImputer()
    out = imputer.fit_transform(gapped)
    assert out.shape == truth.shape and out.dtype == np.float64
    np.testing.assert_array_equal(out[~mask], truth[~mask])
    assert np.abs(out - truth)[mask].mean() < 2.0
    scores = imputer.options_score
    assert len(scores) == 11 and not np.isnan(scores).any()
    best, score = imputer.get_best_imputer()
    assert best is imputer.default_options[imputer.selected_options[0]] and score == min(scores)
    pairs = imputer.get_performance_score()
    assert [type(c).__name__ for c, _ in pairs] == [
        "PolynomialImputer", "PolynomialImputer", "PolynomialImputer", "PolynomialImputer",
        "SplineImputer", "SplineImputer", "SplineImputer", "CubicImputer", "LinearImputer", "AkimaImputer",
        "QuadraticImputer",
    ]
    assert [c.order for c, _ in pairs[:7]] == [1, 2, 3, 5, 3, 4, 5]


class _Constant:
    """A candidate that fills every gap with one number."""

    def __init__(self, value):
        self.value = value

    def fit_transform(self, X):
        X = np.array(X, dtype=float)
        X[np.isnan(X)] = self.value
        return X


def test_preml_scores_hidden_cells_only():
    # A series near 500 with gaps: a candidate that puts 0 into gaps must not win.
    rng = np.random.default_rng(2)
    X = 500 + rng.normal(0, 1, (200, 1))
    X[rng.random(X.shape) < 0.3] = np.nan
    imputer = PreMLImputer()
    imputer.default_options = [_Constant(0.0), _Constant(500.0)]
    imputer.transform(X)
    assert imputer.selected_options[0] == 1
    assert imputer.options_score[1] < 2.0 < 400 < imputer.options_score[0]


def test_preml_draw_is_reproducible_and_leaves_global_state_and_caller_alone():
    rng = np.random.default_rng(4)
    X = 100 + rng.normal(0, 1, (60, 2))
    X[rng.random(X.shape) < 0.1] = -999.0
    before = X.copy()
    np.random.seed(123)
    expected_draw = np.random.random()
    np.random.seed(123)
    first = PreMLImputer(missing_values=-999.0)
    first.transform(X)
    assert np.random.random() == expected_draw
    second = PreMLImputer(missing_values=-999.0)
    second.transform(X)
    assert first.options_score == second.options_score
    np.testing.assert_array_equal(X, before)


@pytest.mark.parametrize("size,rows,scored", [(0.25, 30, 8), (0.25, 100, 25), (8, 100, 8), (500, 30, 30), (None, 30, 30)])
def test_preml_sample_size(size, rows, scored):
    imputer = PreMLImputer(random_sample_size=size)
    assert imputer._sample_rows(rows) == scored
    imputer.transform(np.arange(float(rows)))
    assert imputer.random_sample_size == size


def test_preml_edge_cases():
    # no row to score: every score NaN, option 0 fills
    imputer = PreMLImputer(random_sample_size=0)
    out = imputer.transform(np.array([1.0, np.nan, 3.0, 4.0, 5.0, 6.0]))
    assert np.isnan(imputer.options_score).all() and list(imputer.selected_options) == [0]
    np.testing.assert_allclose(out.ravel(), [1, 2, 3, 4, 5, 6])
    # a table comes back as a plain array
    assert isinstance(PreMLImputer().transform(pd.DataFrame({"a": np.arange(12.0)})), np.ndarray)
    # skip_fit keeps a caller's list; a plain fit restores the built-in list
    imputer = PreMLImputer()
    imputer.default_options = [LinearImputer(), _Constant(1.0), SimpleImputer()]
    imputer.fit_transform(np.arange(20.0).reshape(-1, 2), skip_fit=True)
    assert len(imputer.get_performance_score()) == 3
    imputer.fit(None)
    assert len(imputer.default_options) == 11
    with pytest.raises(Exception, match="QUILTATSLIBS0059E"):
        PreMLImputer().get_best_imputer()
    with pytest.raises(Exception, match="QUILTATSLIBS0063E"):
        PreMLImputer().get_performance_score()
    empty = PreMLImputer()
    empty.default_options = []
    with pytest.raises(Exception, match="QUILTATSLIBS0063E"):
        empty.transform(np.ones((5, 1)))
