"""Column counts and non-finite cells across the imputers: the fillers that keep a state per
column refuse another column count after fit, naming both counts; the interpolation imputers note
the count and refuse it only where their history rows must join the input; every imputer accepts
NaN, the cells it fills."""

import numpy as np
import pandas as pd
import pytest
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LinearRegression
from sklearn.preprocessing import StandardScaler
from sklearn.utils import get_tags

from quilta_ts_libs.tessmar.tessmar_interpolator import TessMarInterpolator
from quilta_ts_libs.transforms import imputers as catalogue
from quilta_ts_libs.vorn.imputers.base import TSImputer
from quilta_ts_libs.vorn.imputers.interpolators import (
    CubicImputer,
    InterpolateImputer,
    LinearImputer,
    PreMLImputer,
)
from quilta_ts_libs.vorn.imputers.lag_window_fillers import FlattenKNNImputer, UnrolledStepwiseImputer
from quilta_ts_libs.vorn.imputers.learned_gap_filler import LearnedGapFiller
from quilta_ts_libs.vorn.imputers.low_rank_fillers import (
    IncrementalPCAImputer,
    KernelPCAImputer,
    NMFImputer,
    PCAImputer,
    TruncatedSVDImputer,
)


def _series(columns, rows=40, seed=3):
    rng = np.random.default_rng(seed)
    t = np.arange(rows, dtype=np.float64)[:, None]
    X = 50 + 10 * np.sin(t / 5 + np.arange(columns)) + rng.normal(scale=0.5, size=(rows, columns))
    X[rng.random(X.shape) < 0.1] = np.nan
    X[0] = 50.0
    return X


# Fillers whose scaler, decomposer, model imputer or regressors hold one state per column.
PER_COLUMN = [
    PCAImputer(n_components=2),
    PCAImputer(base_imputer=PreMLImputer(), order=3, n_components=2),
    IncrementalPCAImputer(n_components=2, scaler=StandardScaler()),
    KernelPCAImputer(n_components=2),
    TruncatedSVDImputer(n_components=2),
    NMFImputer(n_components=2, max_iter=2),
    FlattenKNNImputer(order=3),
    UnrolledStepwiseImputer(order=3),
    LearnedGapFiller(base_model=LinearRegression(), max_iter=2),
    LearnedGapFiller(base_imputer=PreMLImputer(), base_model=LinearRegression(), order=3, max_iter=2),
    catalogue.pca(),
]


@pytest.mark.parametrize("imputer", PER_COLUMN, ids=lambda imp: type(imp).__name__)
def test_per_column_fillers_refuse_another_column_count(imputer):
    X = _series(3)
    filled = imputer.fit_transform(X)
    assert imputer.n_features_in_ == 3
    name = type(imputer).__name__
    for columns in (2, 5):
        other = _series(columns, seed=4)
        with pytest.raises(ValueError, match=f"X has {columns} features, but {name} is expecting 3"):
            imputer.transform(other)
        # gaps or not: the count is wrong before any cell is looked at
        with pytest.raises(ValueError, match=f"X has {columns} features"):
            imputer.transform(np.nan_to_num(other, nan=50.0))
    # the training columns still give the fill they gave, keeping every known cell
    again = imputer.transform(X)
    np.testing.assert_allclose(again, filled)
    known = ~np.isnan(X)
    np.testing.assert_array_equal(again[known], X[known])
    assert not np.isnan(again).any()


def test_a_table_is_counted_by_its_columns():
    X = pd.DataFrame(_series(3), columns=["a", "b", "c"])
    imputer = PCAImputer(n_components=2, max_iter=0).fit(X)
    assert imputer.n_features_in_ == 3
    with pytest.raises(ValueError, match="X has 2 features, but PCAImputer is expecting 3"):
        imputer.transform(X[["a", "b"]])
    # no decomposition fitted: the base imputer's column means stand, as SimpleImputer gives them
    np.testing.assert_allclose(imputer.transform(X), SimpleImputer().fit(X.to_numpy()).transform(X.to_numpy()))


def test_a_filler_refitted_on_another_count_takes_that_count():
    imputer = PCAImputer(n_components=1)
    imputer.fit(_series(3))
    imputer.fit(_series(2))
    assert imputer.n_features_in_ == 2
    assert imputer.transform(_series(2, seed=5)).shape == (40, 2)


@pytest.mark.parametrize("imputer", [LinearImputer(), CubicImputer(), InterpolateImputer(), PreMLImputer()],
                         ids=lambda imp: type(imp).__name__)
def test_interpolation_imputers_note_the_count_and_fill_any_long_table(imputer):
    X = _series(3)
    imputer.fit(X)
    assert imputer.n_features_in_ == 3
    # interpolation runs down each column on its own: a long table of another width is filled
    # exactly as a fresh imputer fills it
    other = _series(5, seed=8)
    expected = type(imputer)().fit_transform(other)
    np.testing.assert_allclose(imputer.transform(other), expected)


def test_linear_fill_of_another_width_matches_pandas():
    imputer = InterpolateImputer().fit(_series(3))
    other = _series(2, seed=9)
    np.testing.assert_allclose(imputer.transform(other), pd.DataFrame(other).interpolate().to_numpy())


@pytest.mark.parametrize("columns", [2, 5])
def test_history_rows_of_another_width_are_refused_naming_both_counts(columns):
    imputer = LinearImputer().fit(_series(3, rows=10))
    short = np.full((3, columns), 7.0)
    short[1, 0] = np.nan
    with pytest.raises(ValueError, match=f"X has {columns} features, but LinearImputer is expecting 3"):
        imputer.transform(short)
    # the training width joins its history and keeps the input's rows
    short3 = np.full((3, 3), 7.0)
    short3[1, 0] = np.nan
    assert imputer.transform(short3).shape == (3, 3)


def test_a_single_series_given_flat_counts_as_one_column():
    imputer = PreMLImputer().fit(np.arange(12.0))
    assert imputer.n_features_in_ == 1
    series = np.arange(12.0)
    series[4] = np.nan
    np.testing.assert_allclose(imputer.transform(series).ravel(), np.arange(12.0))


@pytest.mark.parametrize(
    "imputer",
    [TSImputer(), LinearImputer(), PreMLImputer(), PCAImputer(), FlattenKNNImputer(), LearnedGapFiller(),
     TessMarInterpolator(), catalogue.previous(), catalogue.cubic(), catalogue.truncated_svd()],
    ids=lambda imp: type(imp).__name__,
)
def test_every_imputer_declares_that_it_takes_nan(imputer):
    assert get_tags(imputer).input_tags.allow_nan


def test_fit_on_nan_and_inf_follows_each_imputer():
    X = _series(3)
    X[5, 1] = np.inf
    # infinities are values to the interpolation imputers: the fill step turns them into 0
    out = LinearImputer().fit(X).transform(X)
    assert out[5, 1] == 0.0 and not np.isnan(out).any()
    # a decomposition cannot take them: the first-pass imputer refuses them
    with pytest.raises(ValueError, match="infinity"):
        PCAImputer(n_components=2).fit(X)
