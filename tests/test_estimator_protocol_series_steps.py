"""The scikit-learn protocol of the series steps: imputers, window builders and scalers,
augmentors and the lag-window learners.

Each class below clones, keeps its parameters through `fit`, passes `check_is_fitted` once
fitted (as the last step of a scikit-learn `Pipeline` it must), and, where it learns something,
raises NotFittedError before `fit`. A grid over `n_components` reaches the low-rank fillers'
decomposer; a series without a column axis, a column count other than at fit, and a default
instance without its required argument are refused with errors that say what is expected.
"""

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.exceptions import NotFittedError
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LinearRegression
from sklearn.model_selection import GridSearchCV
from sklearn.pipeline import Pipeline
from sklearn.utils.validation import check_is_fitted

from quilta_ts_libs.deps.vorn.preprocessing.transformer import (
    DataStationarizer,
    Log,
    MeanSubtraction,
    SoftPlus,
    TargetColumnsSelector,
    TSMinMaxScaler,
    TSStandardScaler,
)
from quilta_ts_libs.deps.vorn.time_series.augmentor import (
    ExtremeOutlier,
    Jitter,
    Noise,
    RampFault,
    SpreadFault,
)
from quilta_ts_libs.deps.vorn.time_series.models.arima import ARIMAModel
from quilta_ts_libs.deps.vorn.time_series.models.mean import MeanModel
from quilta_ts_libs.deps.vorn.time_series.models.sarima import SARIMAModel
from quilta_ts_libs.deps.vorn.time_series.models.zero import ZeroModel
from quilta_ts_libs.sklearn.cached_lag_builders import (
    SmallDataWindowExogenousTransformer,
    SmallDataWindowTransformer,
)
from quilta_ts_libs.sklearn.lagged_response_regressors import LaggedGoalLearner
from quilta_ts_libs.sklearn.per_target_adapter import LaggedColumnLearner
from quilta_ts_libs.sklearn.small_data_local_scaler_transformers import (
    LocalScaler,
    WindowLocalScalerMTS,
    WindowLocalScalerUTS,
    WindowTransformerMTS,
)
from quilta_ts_libs.tessmar.tessmar_interpolator import TessMarInterpolator
from quilta_ts_libs.transforms import imputers as catalogue
from quilta_ts_libs.vorn.imputers.base import TSImputer
from quilta_ts_libs.vorn.imputers.interpolators import (
    CubicImputer,
    InterpolateImputer,
    LinearImputer,
    PreMLImputer,
)
from quilta_ts_libs.vorn.imputers.low_rank_fillers import (
    IncrementalPCAImputer,
    KernelPCAImputer,
    NMFImputer,
    PCAImputer,
    TruncatedSVDImputer,
)

# --- data --------------------------------------------------------------------------------------

HOLES = ([5, 17, 33, 41, 50], [0, 1, 2, 3, 1])


def _series(n=60, width=4, seed=0):
    """Positive, smooth columns of a rank-2 structure plus a little noise."""
    rng = np.random.RandomState(seed)
    t = np.arange(n, dtype=np.float64)
    base = np.column_stack([np.sin(2 * np.pi * t / 12), 0.05 * t])
    return 10.0 + base @ rng.uniform(0.5, 2.0, size=(2, width)) + 0.01 * rng.normal(size=(n, width))


def _gapped(n=60, width=4, seed=0):
    X = _series(n, width, seed)
    X[HOLES] = np.nan
    return X


def _window_pipe(lookback=3):
    return Pipeline(
        [
            ("window", SmallDataWindowTransformer(lookback)),
            ("impute", SimpleImputer()),
            ("model", LinearRegression()),
        ]
    )


def _fit_series(est, X):
    return est.fit(X)


def _fit_with_none(est, X):
    return est.fit(X, None)


def _fit_one_column(est, X):
    return est.fit(X[:, :1])


def _fit_column_learner(est, X):
    return est.fit(X[:, :3], X[:, 3])


def _transform(est, X):
    return est.transform(X)


def _predict(est, X):
    return est.predict(X)


def _predict_three(est, X):
    return est.predict(X[:, :3])


# (factory, data, fit, call that needs the fit or None)
CASES = {
    "TSImputer": (TSImputer, _gapped, _fit_series, None),
    "TSImputer-fillna": (lambda: TSImputer(enable_fillna=False), _gapped, _fit_series, None),
    "PreMLImputer": (PreMLImputer, _gapped, _fit_series, None),
    "PCAImputer": (lambda: PCAImputer(n_components=2), _gapped, _fit_series, _transform),
    "KernelPCAImputer": (lambda: KernelPCAImputer(n_components=2), _gapped, _fit_series, _transform),
    "IncrementalPCAImputer": (
        lambda: IncrementalPCAImputer(n_components=2), _gapped, _fit_series, _transform,
    ),
    "TruncatedSVDImputer": (
        lambda: TruncatedSVDImputer(n_components=2), _gapped, _fit_series, _transform,
    ),
    "NMFImputer": (lambda: NMFImputer(n_components=2, max_iter=2), _gapped, _fit_series, _transform),
    "pca": (catalogue.pca, _gapped, _fit_series, _transform),
    "truncated_svd": (catalogue.truncated_svd, _gapped, _fit_series, _transform),
    "SmallDataWindowTransformer": (
        lambda: SmallDataWindowTransformer(lookback_window=3), _series, _fit_series, None,
    ),
    "SmallDataWindowExogenousTransformer": (
        lambda: SmallDataWindowExogenousTransformer(lookback_window=3, lookahead_columns=[0]),
        _series, _fit_series, None,
    ),
    "LocalScaler": (LocalScaler, _series, _fit_series, _transform),
    "WindowLocalScalerMTS": (WindowLocalScalerMTS, _series, _fit_series, _transform),
    "WindowLocalScalerUTS": (WindowLocalScalerUTS, _series, _fit_one_column, None),
    "WindowTransformerMTS": (
        lambda: WindowTransformerMTS(lookback_window=3), _series, _fit_series, None,
    ),
    "TessMarInterpolator": (TessMarInterpolator, _gapped, _fit_series, None),
    "fill": (catalogue.fill, _gapped, _fit_series, None),
    "next": (catalogue.next, _gapped, _fit_series, None),
    "previous": (catalogue.previous, _gapped, _fit_series, None),
    "Noise": (Noise, _series, _fit_series, None),
    "Jitter": (Jitter, _series, _fit_series, None),
    "RampFault": (RampFault, _series, _fit_series, None),
    "ExtremeOutlier": (ExtremeOutlier, _series, _fit_series, None),
    "SpreadFault": (SpreadFault, _series, _fit_series, None),
    "LaggedGoalLearner": (
        # with the column lists given: fit fills them in when they are left out
        lambda: LaggedGoalLearner([0, 1, 2, 3], [0, 1, 2, 3], _window_pipe(), lookback_window=3),
        _series, _fit_with_none, _predict,
    ),
    "LaggedColumnLearner": (
        lambda: LaggedColumnLearner(LinearRegression()), _series, _fit_column_learner,
        _predict_three,
    ),
}


def _same(a, b):
    if a is b:
        return True
    if isinstance(a, float) and isinstance(b, float) and np.isnan(a) and np.isnan(b):
        return True
    if hasattr(a, "get_params") and type(a) is type(b):
        return all(_same(v, b.get_params(deep=False)[k]) for k, v in a.get_params(deep=False).items())
    if isinstance(a, (list, tuple)) and type(a) is type(b):
        return len(a) == len(b) and all(_same(x, y) for x, y in zip(a, b))
    try:
        return bool(a == b)
    except (TypeError, ValueError):
        return False


def _assert_same_params(before, after):
    assert sorted(before) == sorted(after)
    changed = [k for k in before if not _same(before[k], after[k])]
    assert not changed, f"parameters changed: {changed}"


@pytest.mark.parametrize("name", sorted(CASES))
def test_clone_gives_an_unfitted_copy_with_the_same_parameters(name):
    factory, _, _, _ = CASES[name]
    est = factory()
    copy = clone(est)
    assert type(copy) is type(est)
    _assert_same_params(est.get_params(deep=False), copy.get_params(deep=False))


@pytest.mark.parametrize("name", sorted(CASES))
def test_fit_keeps_the_parameters_and_leaves_a_fitted_estimator(name):
    factory, data, fit, _ = CASES[name]
    est = factory()
    before = clone(est).get_params(deep=False)
    assert fit(est, data()) is est
    _assert_same_params(before, est.get_params(deep=False))
    check_is_fitted(est)


@pytest.mark.parametrize("name", sorted(n for n, case in CASES.items() if case[3] is not None))
def test_what_needs_the_fit_raises_not_fitted_before_it(name):
    factory, data, _, needs_fit = CASES[name]
    est = factory()
    with pytest.raises(NotFittedError):
        check_is_fitted(est)
    with pytest.raises(NotFittedError):
        needs_fit(est, data())


def test_an_imputer_built_without_enable_fillna_clones_without_one():
    copy = clone(PreMLImputer(time_column=2))
    assert not hasattr(copy, "enable_fillna") and copy.time_column == 2
    assert clone(TSImputer(time_column=1)).get_params(deep=False)["time_column"] == 1
    assert clone(TSImputer(enable_fillna=False)).enable_fillna is False


# --- n_components reaches the decomposer ---------------------------------------------------------

LOW_RANK = [
    PCAImputer, KernelPCAImputer, IncrementalPCAImputer, TruncatedSVDImputer, NMFImputer,
    catalogue.pca, catalogue.kernel_pca, catalogue.incremental_pca, catalogue.truncated_svd,
]


def _fill(est, X):
    np.random.seed(0)  # TruncatedSVD draws from numpy's global generator
    return est.fit(X).transform(X)


@pytest.mark.parametrize("cls", LOW_RANK, ids=lambda c: c.__name__)
def test_set_params_of_n_components_fits_as_the_constructor_would(cls):
    X = _gapped()
    tuned = cls(n_components=3).set_params(n_components=1)
    built = cls(n_components=1)
    np.testing.assert_allclose(_fill(tuned, X), _fill(built, X))
    assert not np.allclose(_fill(cls(n_components=3), X)[HOLES], _fill(built, X)[HOLES])
    # the decomposer made at construction stays as it was
    assert tuned.decomposer.n_components == 3


def test_a_grid_search_over_n_components_picks_the_rank_of_the_data():
    rng = np.random.RandomState(1)
    truth = 5.0 + np.outer(np.sin(np.arange(80) / 4.0) + 2.0, [1.0, 2.0, -1.5, 0.5])
    truth += 0.001 * rng.normal(size=truth.shape)
    X = truth.copy()
    holes = (rng.choice(80, 12, replace=False), rng.randint(0, 4, 12))
    X[holes] = np.nan

    def hidden_cell_score(est, X_test, y=None):
        return -np.mean((est.transform(X_test)[holes] - truth[holes]) ** 2)

    everything = np.arange(len(X))
    search = GridSearchCV(
        PCAImputer(), {"n_components": [None, 3, 1]}, scoring=hidden_cell_score,
        cv=[(everything, everything)],
    ).fit(X)
    scores = search.cv_results_["mean_test_score"]
    assert search.best_params_ == {"n_components": 1}
    assert scores[2] > scores[0] + 0.01  # the rank-one fit recovers the hidden cells
    # the column means that a full-rank reconstruction leaves are far off
    assert -scores[0] > 0.1


# --- refusals that say what is expected ------------------------------------------------------

SERIES = np.arange(20.0)

ONE_DIMENSIONAL = [
    (SARIMAModel, "fit"), (ARIMAModel, "fit"), (MeanModel, "fit"), (ZeroModel, "fit"),
    (TSStandardScaler, "fit"), (TSMinMaxScaler, "fit"), (MeanSubtraction, "fit"),
    (Log, "transform"), (SoftPlus, "transform"), (TargetColumnsSelector, "transform"),
    (DataStationarizer, "fit"),
    (LinearImputer, "fit"), (CubicImputer, "fit"), (InterpolateImputer, "fit"),
    (Noise, "transform"), (Jitter, "transform"), (RampFault, "transform"),
    (ExtremeOutlier, "transform"), (SpreadFault, "transform"),
    (SmallDataWindowTransformer, "fit"),
]
ONE_DIMENSIONAL_IDS = [f"{f.__name__}-{m}" for f, m in ONE_DIMENSIONAL]
ONE_DIMENSIONAL += [
    (lambda: SmallDataWindowExogenousTransformer(lookahead_columns=0), "fit"),
    (lambda: LaggedGoalLearner(regressor=_window_pipe()), "fit"),
]
ONE_DIMENSIONAL_IDS += ["SmallDataWindowExogenousTransformer-fit", "LaggedGoalLearner-fit"]


@pytest.mark.parametrize("factory, method", ONE_DIMENSIONAL, ids=ONE_DIMENSIONAL_IDS)
def test_a_one_dimensional_series_is_refused_asking_for_rows_and_columns(factory, method):
    est = factory()
    call = getattr(est, method)
    args = (SERIES, None) if isinstance(est, LaggedGoalLearner) else (SERIES,)
    with pytest.raises(ValueError, match=r"two-dimensional array \(rows x columns\)") as raised:
        call(*args)
    assert type(est).__name__ in str(raised.value)
    # callers that caught the index error of the column read still catch it
    assert isinstance(raised.value, IndexError)


def test_window_scaler_refuses_more_columns_than_it_was_fitted_on():
    X = _series(width=3)
    scaler = WindowLocalScalerMTS(lookback_window=4).fit(X)
    assert scaler.n_features_in_ == 3
    wider = np.hstack([X, X[:, :2]])
    with pytest.raises(ValueError, match=r"X has 5 columns .* fitted on 3") as raised:
        scaler.transform(wider)
    assert isinstance(raised.value, IndexError)
    # fewer columns are the first series, one block each
    assert scaler.transform(X[:, :2])[0].shape == (len(X), 2 * 4)


@pytest.mark.parametrize(
    "factory, fit, argument",
    [
        (LaggedGoalLearner, _fit_with_none, "regressor"),
        (LaggedColumnLearner, _fit_column_learner, "regressor"),
        (TruncatedSVDImputer, _fit_series, "n_components"),
    ],
    ids=["LaggedGoalLearner", "LaggedColumnLearner", "TruncatedSVDImputer"],
)
def test_a_default_instance_names_the_argument_it_needs(factory, fit, argument):
    X = _gapped() if factory is TruncatedSVDImputer else _series()
    with pytest.raises(ValueError, match=f"{factory.__name__} needs {argument}"):
        fit(factory(), X)
    # given that argument, the same data fits
    given = {"regressor": _window_pipe() if factory is LaggedGoalLearner else LinearRegression(),
             "n_components": 2}
    check_is_fitted(fit(factory(**{argument: given[argument]}), X))
