"""Point predictions and percentile intervals pooled over bagged copies of regressors."""

import numpy as np
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.ensemble import BaggingRegressor

from quilta_ts_libs.utils.quiet import quiet
from quilta_ts_libs.utils.messages.messages import Messages
from quilta_ts_libs.vorn.estimators.regression._regressor_tags import as_regressor_tags

_BAGGING_SEED = 42


def _single_column_as_1d(y):
    """A target of one column as a 1-D array; other targets unchanged.

    The bagging regressor trains single-output members on a 1-D target and warns when
    handed a column vector, so a one-column target is flattened before it gets there.
    """
    shape = getattr(y, "shape", None)
    if shape is None:
        y = np.asarray(y)
        shape = y.shape
    if len(shape) == 2 and shape[1] == 1:
        return np.asarray(y).reshape(-1)
    return y


class PredictiveUncertaintyEstimator(BaseEstimator, RegressorMixin):
    """Bag every model of ``base_model`` and pool the predictions of all members.

    Each entry of ``base_model`` gets a ``BaggingRegressor`` of ``n_estimators`` members,
    each an independent copy fitted on its own draw of rows (``bootstrap``, ``max_samples``).
    ``predict`` aggregates the M pooled member predictions by ``aggr_type`` ("mean" or
    "median"); ``predict_interval`` gives their symmetric percentiles around the centre:
    shape (n, 2) for one output, (k, n, 2) for k outputs, lower bound first. Warnings
    raised while the members fit and predict are silenced for those calls only.
    """

    def __init__(self, base_model, n_estimators, aggr_type, bootstrap, max_samples):
        self.base_model = base_model
        self.n_estimators = n_estimators
        self.aggr_type = aggr_type
        self.bootstrap = bootstrap
        self.max_samples = max_samples
        self.bagging_models = self._build_bagging_models()

    def __sklearn_tags__(self):
        return as_regressor_tags(super().__sklearn_tags__())

    def _build_bagging_models(self):
        return [
            BaggingRegressor(
                estimator=model,
                n_estimators=self.n_estimators,
                bootstrap=self.bootstrap,
                max_samples=self.max_samples,
                random_state=_BAGGING_SEED,
            )
            for model in self.base_model
        ]

    def set_params(self, **params):
        super().set_params(**params)
        self.bagging_models = self._build_bagging_models()
        return self

    @quiet
    def fit(self, X, y):
        y = _single_column_as_1d(y)
        for bagging_model in self.bagging_models:
            bagging_model.fit(X, y)
        return self

    def __sklearn_is_fitted__(self):
        return all(hasattr(model, "estimators_") for model in self.bagging_models)

    @quiet
    def _pooled_predictions(self, X):
        """Member predictions stacked member-first: (M, n) or (M, n, k)."""
        pooled = []
        for bagging_model in self.bagging_models:
            for member in bagging_model.estimators_:
                prediction = np.asarray(member.predict(X))
                if prediction.ndim > 1 and prediction.shape[1] == 1:
                    prediction = prediction.reshape(-1)
                pooled.append(prediction)
        return np.stack(pooled)

    def _get_result_summary(self, tmp_result):
        if self.aggr_type == "mean":
            return np.mean(tmp_result, axis=0)
        if self.aggr_type == "median":
            return np.median(tmp_result, axis=0)
        raise Exception(Messages.get_message(self.aggr_type, message_id="QUILTATSLIBS0054E"))

    def predict(self, X):
        return self._get_result_summary(self._pooled_predictions(X))

    def predict_interval(self, X, percentile=95):
        pooled = self._pooled_predictions(X)
        half = (100.0 - percentile) / 2.0
        lower = np.percentile(pooled, half, axis=0)
        upper = np.percentile(pooled, 100.0 - half, axis=0)
        return np.array([lower, upper]).T
