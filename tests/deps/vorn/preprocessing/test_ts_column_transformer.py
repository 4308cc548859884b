"""TSColumnTransformer keeps its input columns and appends the new ones."""

import numpy as np
from scipy import sparse
from sklearn.base import clone
from sklearn.preprocessing import FunctionTransformer, StandardScaler

from quilta_ts_libs.deps.vorn.preprocessing.ts_column_transformer import TSColumnTransformer


def test_appends_transformed_columns_after_the_input():
    X = np.random.default_rng(0).normal(size=(20, 4))
    t = TSColumnTransformer([("square", FunctionTransformer(np.square), [0, 2]),
                             ("scale", StandardScaler(), [3])])
    got = t.fit_transform(X)
    expected = np.hstack([X, X[:, [0, 2]] ** 2, StandardScaler().fit_transform(X[:, [3]])])
    np.testing.assert_allclose(got, expected)
    np.testing.assert_allclose(t.transform(X[:5]), expected[:5])
    assert t.fit(X) is t
    assert clone(t).get_params()["scale__with_mean"] is True


def test_sparse_output_becomes_dense():
    X = np.eye(5)
    to_sparse = FunctionTransformer(sparse.csr_matrix, accept_sparse=True)
    got = TSColumnTransformer([("same", to_sparse, [1])], sparse_threshold=1.0).fit_transform(X)
    np.testing.assert_array_equal(got, np.hstack([X, X[:, [1]]]))
