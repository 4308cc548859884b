import warnings

import numpy as np
import pytest
import scipy.sparse
from sklearn.base import BaseEstimator, RegressorMixin, clone
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.tree import DecisionTreeRegressor

from quilta_ts_libs.vorn.estimators.regression.meta_learner import StackRegressor


class RecordingMeta(RegressorMixin, BaseEstimator):
    """Meta model that remembers its inputs and predicts zeros."""

    def fit(self, X, y):
        self.seen_ = X
        return self

    def predict(self, X):
        self.predicted_on_ = X
        return np.zeros(X.shape[0])


@pytest.fixture
def data():
    rng = np.random.RandomState(0)
    X = rng.normal(size=(25, 3))
    return X, X @ [1.0, -2.0, 0.5] + 0.1 * rng.normal(size=25)


@pytest.mark.parametrize("meta_only_flag, width", [(True, 5), (False, 2)])
def test_meta_input_layout(data, meta_only_flag, width):
    X, y = data
    bases = [LinearRegression(), Ridge(alpha=3.0)]
    stack = StackRegressor(bases, RecordingMeta(), use_meta_features_only=meta_only_flag).fit(X, y)
    seen = stack.meta_model_.seen_
    assert seen.shape == (25, width)
    expected_meta = np.column_stack([clone(b).fit(X, y).predict(X) for b in bases])
    np.testing.assert_allclose(seen[:, -2:], expected_meta, rtol=1e-10)
    if meta_only_flag:
        np.testing.assert_array_equal(seen[:, :3], X)


def test_predict_matches_a_manual_stack(data):
    X, y = data
    bases = [LinearRegression(), DecisionTreeRegressor(max_depth=2, random_state=0)]
    stack = StackRegressor(base_models=bases, meta_model=LinearRegression()).fit(X, y)
    fitted = [clone(b).fit(X, y) for b in bases]
    meta = LinearRegression().fit(np.hstack([X, np.column_stack([f.predict(X) for f in fitted])]), y)
    X_new = X[:5] + 0.3
    manual = meta.predict(np.hstack([X_new, np.column_stack([f.predict(X_new) for f in fitted])]))
    np.testing.assert_allclose(stack.predict(X_new), manual, rtol=1e-9)


def test_multi_output_and_single_base(data):
    X, y = data
    Y = np.c_[y, -y]
    stack = StackRegressor([LinearRegression(), Ridge()], RecordingMeta(), False).fit(X, Y)
    assert stack.meta_model_.seen_.shape == (25, 4)
    np.testing.assert_allclose(stack.meta_model_.seen_[:, 1], -stack.meta_model_.seen_[:, 0])
    single = StackRegressor([LinearRegression()], RecordingMeta(), False).fit(X, y)
    assert single.meta_model_.seen_.shape == (25, 1)


def test_sparse_input(data):
    X, y = data
    sparse_X = scipy.sparse.csr_matrix(X)
    stack = StackRegressor([LinearRegression()], RecordingMeta()).fit(sparse_X, y)
    assert scipy.sparse.issparse(stack.meta_model_.seen_)
    assert stack.meta_model_.seen_.shape == (25, 4)
    stack.predict(sparse_X)
    assert scipy.sparse.issparse(stack.meta_model_.predicted_on_)
    dense = StackRegressor([LinearRegression()], RecordingMeta(), False).fit(sparse_X, y)
    assert isinstance(dense.meta_model_.seen_, np.ndarray)


def test_refit_controls_which_objects_are_fitted(data):
    X, y = data
    bases, meta = [LinearRegression(), Ridge()], LinearRegression()
    stack = StackRegressor(bases, meta).fit(X, y)
    assert not hasattr(bases[0], "coef_") and not hasattr(meta, "coef_")
    first = stack.base_models_[0]
    stack.fit(X, y)
    assert stack.base_models_[0] is not first and stack.meta_model_ is not meta

    in_place = StackRegressor(bases, meta, refit=False).fit(X, y)
    assert in_place.base_models_ is bases and in_place.meta_model_ is meta
    assert hasattr(bases[1], "coef_") and hasattr(meta, "coef_")


def test_params_clone_and_errors(data):
    X, y = data
    stack = StackRegressor([LinearRegression()], Ridge(alpha=2.0)).fit(X, y)
    assert set(stack.get_params(deep=False)) == {
        "base_models", "meta_model", "use_meta_features_only", "refit"}
    copy = clone(stack)
    assert not hasattr(copy, "base_models_") and copy.meta_model.alpha == 2.0
    assert copy.meta_model is not stack.meta_model
    assert stack.score(X, y) > 0.95
    with pytest.raises(AttributeError):
        copy.predict(X)
    with pytest.raises(TypeError):
        StackRegressor(["not an estimator"], LinearRegression()).fit(X, y)


def test_warnings_are_silenced_for_the_calls_only(data, blanket_ignores_added_by_import,
                                                 warning_regressor):
    X, y = data
    assert blanket_ignores_added_by_import(StackRegressor.__module__) == []
    stack = StackRegressor([warning_regressor(), LinearRegression()], warning_regressor())
    before = list(warnings.filters)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        np.testing.assert_allclose(stack.fit(X, y).predict(X), np.full(len(y), y.mean()))
        warnings.warn("shown after the calls", FutureWarning)
    assert [str(w.message) for w in caught] == ["shown after the calls"]
    assert warnings.filters == before
