"""Stacking regressor: a meta model fitted on the predictions of base regressors."""

import numpy as np
import scipy.sparse
from sklearn.base import BaseEstimator, RegressorMixin, clone
from sklearn.utils.validation import check_is_fitted

from quilta_ts_libs.utils.column_checks import record_n_features
from quilta_ts_libs.utils.quiet import quiet
from quilta_ts_libs.vorn.estimators.regression._regressor_tags import as_regressor_tags


class StackRegressor(BaseEstimator, RegressorMixin):
    """Fit ``base_models`` on the rows, then ``meta_model`` on their in-sample predictions.

    With ``use_meta_features_only`` true (the default) the meta model sees the input
    columns followed by the base predictions; with false it sees the base predictions
    alone. With ``refit`` true, ``fit`` works on fresh clones and leaves the given objects
    untouched; with false it fits the given objects in place. Warnings raised while the
    models fit and predict are silenced for those calls only.
    """

    def __init__(self, base_models, meta_model, use_meta_features_only=True, refit=True):
        self.base_models = base_models
        self.meta_model = meta_model
        self.use_meta_features_only = use_meta_features_only
        self.refit = refit

    def __sklearn_tags__(self):
        return as_regressor_tags(super().__sklearn_tags__())

    def _meta_input(self, X, meta_features):
        if not self.use_meta_features_only:
            return meta_features
        if scipy.sparse.issparse(X):
            return scipy.sparse.hstack((X, meta_features))
        return np.hstack((X, meta_features))

    @quiet
    def fit(self, X, y):
        # Noted for scikit-learn's tools; another column count at predict is refused by the
        # base and meta models themselves.
        record_n_features(self, X)
        if self.refit:
            self.base_models_ = clone(self.base_models)
            self.meta_model_ = clone(self.meta_model)
        else:
            self.base_models_ = self.base_models
            self.meta_model_ = self.meta_model
        for model in self.base_models_:
            model.fit(X, y)
        meta_features = self._generate_meta_features(X)
        self.meta_model_.fit(self._meta_input(X, meta_features), y)
        return self

    @quiet
    def predict(self, X):
        meta_features = self._generate_meta_features(X)
        return self.meta_model_.predict(self._meta_input(X, meta_features))

    def _generate_meta_features(self, X):
        check_is_fitted(self, "base_models_")
        return np.column_stack([model.predict(X) for model in self.base_models_])
