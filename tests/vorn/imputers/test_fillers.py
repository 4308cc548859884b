"""Learned, round-robin, lag-window and low-rank fillers."""

import pickle

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.experimental import enable_iterative_imputer  # noqa: F401
from sklearn.impute import IterativeImputer, KNNImputer, SimpleImputer
from sklearn.linear_model import LinearRegression
from sklearn.preprocessing import StandardScaler
from sklearn.tree import DecisionTreeRegressor

from quilta_ts_libs.vorn.imputers.interpolators import LinearImputer, PreMLImputer
from quilta_ts_libs.vorn.imputers.lag_window_fillers import FlattenKNNImputer, UnrolledStepwiseImputer
from quilta_ts_libs.vorn.imputers.learned_gap_filler import LearnedGapFiller
from quilta_ts_libs.vorn.imputers.low_rank_fillers import (
    IncrementalPCAImputer,
    KernelPCAImputer,
    NMFImputer,
    PCAImputer,
    TruncatedSVDImputer,
)
from quilta_ts_libs.vorn.imputers.round_robin_filler import RoundRobinFiller
from quilta_ts_libs.vorn.imputers.utils import _fit_decomposition, _transform_decomposition

# (imputer, bound on the mean absolute error of the hidden cells of a series near 400 whose
# swings are about 40; the column-mean fill of SimpleImputer is about 25 off)
FILLERS = [
    (LearnedGapFiller(base_model=LinearRegression()), 30.0),
    (LearnedGapFiller(base_imputer=PreMLImputer(), base_model=LinearRegression(), order=4), 3.0),
    (UnrolledStepwiseImputer(order=5), 5.0),
    (FlattenKNNImputer(order=5), 5.0),
    (FlattenKNNImputer(order=5, base_imputer=SimpleImputer()), 8.0),
    (PCAImputer(base_imputer=PreMLImputer(), order=5, n_components=4), 3.0),
    (PCAImputer(n_components=1, scaler=StandardScaler()), 30.0),
    (KernelPCAImputer(base_imputer=PreMLImputer(), order=5, n_components=4, scaler=StandardScaler()), 10.0),
    (TruncatedSVDImputer(base_imputer=PreMLImputer(), order=5, n_components=4), 3.0),
    (NMFImputer(base_imputer=PreMLImputer(), order=5, n_components=4, max_iter=2), 10.0),
    (IncrementalPCAImputer(base_imputer=PreMLImputer(), order=5, n_components=4), 3.0),
]


@pytest.mark.filterwarnings("ignore")
@pytest.mark.parametrize("imputer,bound", FILLERS, ids=lambda v: type(v).__name__ if hasattr(v, "fit") else "")
def test_fillers_restore_hidden_cells_keep_the_rest_and_round_trip(hidden_series, imputer, bound):
    truth, gapped, mask = hidden_series
    before = gapped.copy()
    out = imputer.fit_transform(gapped)
    assert out.shape == truth.shape and not np.isnan(out).any()
    np.testing.assert_array_equal(out[~mask], truth[~mask])
    assert np.abs(out - truth)[mask].mean() < bound
    np.testing.assert_array_equal(gapped, before)
    restored = pickle.loads(pickle.dumps(imputer))
    np.testing.assert_allclose(restored.transform(gapped), imputer.transform(gapped))
    copy = clone(imputer)
    assert type(copy) is type(imputer) and sorted(copy.get_params(deep=False)) == sorted(imputer.get_params(deep=False))


def test_shared_defaults_are_never_fitted(hidden_series):
    _, gapped, _ = hidden_series
    first, second = UnrolledStepwiseImputer(order=3), UnrolledStepwiseImputer(order=4)
    assert first.base_imputer is second.base_imputer and first.model_imputer is second.model_imputer
    first.fit(gapped)
    second.fit(gapped[:100])
    assert not hasattr(first.base_imputer, "selected_options")
    assert not hasattr(first.model_imputer, "n_features_in_")
    assert first._model_imputer is not second._model_imputer
    a, b = LearnedGapFiller(), LearnedGapFiller()
    assert a.base_imputer is b.base_imputer and a.base_model is b.base_model
    a.fit(gapped)
    assert not hasattr(a.base_model, "estimators_") and not hasattr(a.base_imputer, "statistics_")
    assert PCAImputer().base_imputer is PCAImputer().base_imputer is not NMFImputer().base_imputer


def test_defaults_reported_by_the_parameter_protocol():
    params = PCAImputer().get_params(deep=False)
    assert params["order"] == -1 and params["max_iter"] == 10 and params["tol"] == 0.001
    assert isinstance(params["base_imputer"], SimpleImputer) and params["scaler"] is None
    assert (params["n_components"], params["whiten"], params["svd_solver"], params["random_state"]) == (None, False, "auto", 42)
    assert "decomposer" not in params
    assert PCAImputer().decomposer.get_params()["random_state"] == 42
    assert KernelPCAImputer().decomposer.fit_inverse_transform
    stepwise = UnrolledStepwiseImputer().get_params(deep=False)
    assert stepwise["model_imputer"].random_state == 1 and isinstance(stepwise["base_imputer"], PreMLImputer)
    assert isinstance(FlattenKNNImputer().model_imputer, KNNImputer)
    assert sorted(LearnedGapFiller().get_params(deep=False)) == sorted(
        ["time_column", "missing_values", "enable_fillna", "order", "max_iter", "tol", "base_imputer", "base_model"]
    )


def test_order_minus_one_means_five_steps(hidden_series):
    _, gapped, _ = hidden_series
    assert FlattenKNNImputer().fit(gapped).order_ == 5
    assert LearnedGapFiller(base_imputer=PreMLImputer(), base_model=LinearRegression()).fit(gapped).order_ == 5
    assert PCAImputer(base_imputer=PreMLImputer()).fit(gapped).order_ == 5
    with pytest.raises(ValueError, match="order"):
        FlattenKNNImputer(order=0).fit(gapped)


def test_short_series_in_windowed_transform():
    filler = FlattenKNNImputer(order=5).fit(100 + np.arange(40.0).reshape(-1, 2))
    np.testing.assert_array_equal(filler.transform(np.ones((3, 2))), np.ones((3, 2)))
    with pytest.raises(Exception, match="QUILTATSLIBS0057E"):
        filler.transform(np.array([[1.0, np.nan], [2.0, 3.0]]))
    learned = LearnedGapFiller(base_imputer=PreMLImputer(), base_model=LinearRegression(), order=5)
    learned.fit(100 + np.arange(40.0).reshape(-1, 2))
    with pytest.raises(Exception, match="QUILTATSLIBS0057E"):
        learned.transform(np.array([[1.0, np.nan], [2.0, 3.0]]))


def test_learned_gap_filler_sweeps_and_edge_cases(hidden_series):
    truth, gapped, mask = hidden_series
    filler = LearnedGapFiller(base_model=DecisionTreeRegressor(random_state=0), max_iter=3)
    filler.fit(gapped)
    assert len(filler.estimators_) == 2
    X = np.array([[1.0, 2, 3], [4, np.nan, 6], [7, np.nan, np.nan], [np.nan, np.nan, 1], [2, 2, 2]])
    assert list(LearnedGapFiller(base_model=LinearRegression(), max_iter=1).fit(X).most_by_nan[:2]) == [1, 2]
    # max_iter 0: no regressor, the base imputer's fill stands
    plain = LearnedGapFiller(max_iter=0).fit(gapped)
    np.testing.assert_allclose(plain.transform(gapped), SimpleImputer().fit_transform(gapped))
    # skip_fit leaves the filler unfitted; transform of None works before any fit
    assert LearnedGapFiller().transform(None) is None
    skipped = LearnedGapFiller().fit(gapped, skip_fit=True)
    assert not hasattr(skipped, "estimators_")
    # the marker 0 counts as missing; the caller's array keeps its zeros
    zeros = np.where(mask, 0.0, truth)
    out = LearnedGapFiller(missing_values=0, base_model=LinearRegression()).fit_transform(zeros)
    assert (out[mask] != 0).all() and (zeros[mask] == 0).all()
    # a filler saved before the fitted copies existed uses the given objects
    state = LearnedGapFiller(base_model=LinearRegression()).fit(gapped).__getstate__()
    del state["_base_imputer"], state["_base_model"]
    old = LearnedGapFiller.__new__(LearnedGapFiller)
    old.__setstate__(state)
    assert old._base_imputer is old.base_imputer


def test_round_robin_filler_keeps_mappings_between_calls(hidden_series):
    _, gapped, _ = hidden_series
    filler = RoundRobinFiller(random_state=1, max_iter=3)
    reference = IterativeImputer(random_state=1, max_iter=3)
    np.testing.assert_allclose(filler.fit_transform(gapped), reference.fit_transform(gapped))
    assert filler.imputation_sequence_ == []
    mappings = filler.new_imputation_sequence_
    assert len(mappings) == len(reference.imputation_sequence_) and all(isinstance(m, dict) for m in mappings)
    assert set(mappings[0]) == set(reference.imputation_sequence_[0]._fields)
    estimators = [m["estimator"] for m in mappings]
    np.testing.assert_allclose(filler.transform(gapped), reference.transform(gapped))
    assert [m["estimator"] for m in filler.new_imputation_sequence_] == estimators
    assert filler.imputation_sequence_ == []
    again = RoundRobinFiller(random_state=1, max_iter=3).fit(gapped)
    np.testing.assert_allclose(again.transform(gapped), filler.transform(gapped))
    np.testing.assert_allclose(pickle.loads(pickle.dumps(again)).transform(gapped), again.transform(gapped))
    with pytest.raises(Exception, match="not fitted"):
        RoundRobinFiller().transform(gapped)


def test_low_rank_filler_without_iterations_keeps_the_provisional_values(hidden_series):
    _, gapped, _ = hidden_series
    filler = PCAImputer(max_iter=0, scaler=StandardScaler()).fit(gapped)
    np.testing.assert_allclose(filler.transform(gapped), SimpleImputer().fit_transform(gapped))
    assert filler.fit(gapped, skip_fit=True) is filler


def test_decomposition_routines():
    rng = np.random.default_rng(5)
    X = rng.normal(10, 1, (30, 4))
    mask = rng.random(X.shape) < 0.1
    imputed = np.where(mask, X.mean(axis=0), X)
    from sklearn.decomposition import PCA

    new = imputed.copy()
    fitted = _fit_decomposition(PCA(n_components=2), imputed, new, mask, 5, 0.0)
    assert hasattr(fitted, "components_")
    np.testing.assert_array_equal(new[~mask], imputed[~mask])
    reconstruction = fitted.inverse_transform(fitted.transform(new))
    # unchanged by max_iter 0
    untouched = imputed.copy()
    assert not hasattr(_fit_decomposition(PCA(), imputed, untouched, mask, 0, 0.1), "components_")
    np.testing.assert_array_equal(untouched, imputed)
    # with a scaler the whole matrix comes back in original units
    scaler = StandardScaler().fit(imputed)
    scaled_pca = PCA(n_components=2).fit(scaler.transform(imputed))
    out = _transform_decomposition(scaled_pca, scaler, scaler.transform(imputed), mask)
    np.testing.assert_allclose(out[~mask], imputed[~mask])
    expected = scaler.inverse_transform(scaled_pca.inverse_transform(scaled_pca.transform(scaler.transform(imputed))))
    np.testing.assert_allclose(out[mask], expected[mask])
    plain = _transform_decomposition(fitted, None, new.copy(), mask)
    np.testing.assert_allclose(plain[mask], reconstruction[mask])
