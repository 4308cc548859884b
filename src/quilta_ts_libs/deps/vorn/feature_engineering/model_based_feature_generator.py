"""Pipeline step that appends the predictions of a regressor as new input columns."""

import numpy as np
import scipy.sparse as sp
from sklearn.base import BaseEstimator, TransformerMixin, clone, is_regressor
from sklearn.multioutput import MultiOutputRegressor
from sklearn.utils import get_tags
from sklearn.utils.validation import check_is_fitted

from quilta_ts_libs.utils.column_checks import check_n_features, column_count


class ModelbasedFeatureGenerator(TransformerMixin, BaseEstimator):
    """Fit a copy of ``estimator`` and append its predictions to the input columns.

    ``transform`` returns the input columns followed by one column per output of the
    fitted copy (``estimator_``). The object passed as ``estimator`` is never fitted.
    A regressor that takes one target only (gradient boosting, for one) is fitted once per
    target column when y has several: ``estimator_`` is then a ``MultiOutputRegressor``.
    """

    def __init__(self, estimator):
        self.estimator = estimator

    def fit(self, X, y=None, **fit_params):
        if y is None:
            raise ValueError("ModelbasedFeatureGenerator needs the targets y to fit its regressor.")
        estimator = clone(self.estimator)
        if (np.ndim(y) == 2 and np.shape(y)[1] > 1 and is_regressor(estimator)
                and not get_tags(estimator).target_tags.multi_output):
            estimator = MultiOutputRegressor(estimator)
        self.estimator_ = estimator.fit(X, y, **fit_params)
        self.n_features_in_ = column_count(X)
        return self

    def transform(self, X):
        check_is_fitted(self, "estimator_")
        # The regressor reads its inputs by position: another column count would feed it
        # other columns (or append its outputs to a table it was never fitted on). A
        # one-dimensional X is left to the regressor, which asks for a reshape.
        if getattr(X, "ndim", None) == 2 or np.ndim(X) == 2:
            check_n_features(self, X)
        generated = np.asarray(self.estimator_.predict(X), dtype=np.float64)
        if generated.ndim == 1:
            generated = generated.reshape(-1, 1)
        if sp.issparse(X):
            return sp.hstack([X, sp.csr_matrix(generated)]).tocsr()
        return np.hstack([np.asarray(X), generated])
