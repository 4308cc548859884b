"""Pipeline step that appends the predictions of a regressor as new input columns."""

import numpy as np
import scipy.sparse as sp
from sklearn.base import BaseEstimator, TransformerMixin, clone
from sklearn.utils.validation import check_is_fitted


class ModelbasedFeatureGenerator(TransformerMixin, BaseEstimator):
    """Fit a copy of ``estimator`` and append its predictions to the input columns.

    ``transform`` returns the input columns followed by one column per output of the
    fitted copy (``estimator_``). The object passed as ``estimator`` is never fitted.
    """

    def __init__(self, estimator):
        self.estimator = estimator

    def fit(self, X, y=None, **fit_params):
        if y is None:
            raise ValueError("ModelbasedFeatureGenerator needs the targets y to fit its regressor.")
        self.estimator_ = clone(self.estimator).fit(X, y, **fit_params)
        return self

    def transform(self, X):
        check_is_fitted(self, "estimator_")
        generated = np.asarray(self.estimator_.predict(X), dtype=np.float64)
        if generated.ndim == 1:
            generated = generated.reshape(-1, 1)
        if sp.issparse(X):
            return sp.hstack([X, sp.csr_matrix(generated)]).tocsr()
        return np.hstack([np.asarray(X), generated])
