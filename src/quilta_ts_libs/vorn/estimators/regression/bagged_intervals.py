"""Point predictions and percentile intervals pooled over bagged copies of regressors."""

import contextlib
import contextvars
import logging
import time
from numbers import Integral

import numpy as np
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.ensemble import BaggingRegressor
from sklearn.utils.validation import check_is_fitted

from quilta_ts_libs.utils.column_checks import record_n_features
from quilta_ts_libs.utils.quiet import quiet
from quilta_ts_libs.utils.messages.messages import Messages
from quilta_ts_libs.vorn.estimators.regression._regressor_tags import as_regressor_tags

_BAGGING_SEED = 42

logger = logging.getLogger(__name__)

# The moment (on `_now`'s clock) after which no further bagged member is fitted; None
# while no caller has set one. Set through `fit_deadline` by the caller that owns the time
# budget the members count against.
_FIT_DEADLINE = contextvars.ContextVar("bagged_intervals_fit_deadline", default=None)


def _now():
    """The clock the fit deadline is read on (seconds)."""
    return time.perf_counter()


@contextlib.contextmanager
def fit_deadline(deadline):
    """Within the block, `PredictiveUncertaintyEstimator.fit` fits members one at a time,
    base model by base model in order, and stops once `_now()` reaches ``deadline``
    (None: no deadline). The first member of the first base model is always fitted."""
    token = _FIT_DEADLINE.set(deadline)
    try:
        yield
    finally:
        _FIT_DEADLINE.reset(token)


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

    The interval is the spread of the members' predictions: how far refits on other draws of
    the training rows move the prediction. It is not a prediction interval for a new value,
    since the target's own noise around the prediction is not in it: held-out targets fall
    inside a "95 %" interval far less often than 95 % of the time (for 30 bagged ridge
    models 15 % of scikit-learn's diabetes targets, for depth-6 trees 76 %). For an
    interval that covers new values, calibrate one on held-out residuals (split conformal).

    Under a deadline set with `fit_deadline` the members are fitted one at a time (the same
    members a single fit draws) and fitting stops when the deadline passes: the base models
    left without a member are dropped from ``bagging_models``, a partly fitted one keeps
    the members it has, and a warning is logged. ``n_members_fitted_`` is the number of
    members fitted in all.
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
        # Noted for scikit-learn's tools; another column count at predict is refused by the
        # bagged members themselves.
        record_n_features(self, X)
        y = _single_column_as_1d(y)
        deadline = _FIT_DEADLINE.get()
        if deadline is None:
            if len(self.bagging_models) != len(self.base_model) or any(
                model.n_estimators != self.n_estimators for model in self.bagging_models
            ):
                # an earlier fit was cut short by its deadline
                self.bagging_models = self._build_bagging_models()
            for bagging_model in self.bagging_models:
                bagging_model.fit(X, y)
        else:
            self._fit_until(X, y, deadline)
        self.n_members_fitted_ = sum(len(model.estimators_) for model in self.bagging_models)
        return self

    def _fit_until(self, X, y, deadline):
        """Fit member after member while the deadline holds; keep what was fitted."""
        models = self._build_bagging_models()
        planned = len(models) * self.n_estimators
        kept = []
        for bagging_model in models:
            if kept and _now() >= deadline:
                break
            target = bagging_model.n_estimators
            if not isinstance(target, Integral) or target < 1:
                bagging_model.fit(X, y)  # the bagging ensemble rejects the setting itself
            bagging_model.set_params(warm_start=True)
            try:
                for count in range(1, target + 1):
                    if count > 1 and _now() >= deadline:
                        break
                    bagging_model.set_params(n_estimators=count)
                    bagging_model.fit(X, y)
            finally:
                bagging_model.set_params(warm_start=False)
            kept.append(bagging_model)
            if len(bagging_model.estimators_) < target:
                break
        fitted = sum(len(model.estimators_) for model in kept)
        if fitted < planned:
            logger.warning(
                "The time budget ran out while the ensemble was fitted: %d of %d bagged "
                "members fitted (%d of %d models); predictions pool the fitted members.",
                fitted,
                planned,
                len(kept),
                len(models),
            )
        self.bagging_models = kept

    def __sklearn_is_fitted__(self):
        return all(hasattr(model, "estimators_") for model in self.bagging_models)

    @quiet
    def _pooled_predictions(self, X):
        """Member predictions stacked member-first: (M, n) or (M, n, k)."""
        check_is_fitted(self)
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
        """The (100 - percentile) / 2 and the 100 minus that percentiles of the members'
        predictions of X (linear interpolation), lower bound first: shape (n, 2), or (k, n, 2)
        for k outputs. The spread of the bagged members, not a prediction interval for a
        new value: the target's noise is not in it (see the class text)."""
        pooled = self._pooled_predictions(X)
        half = (100.0 - percentile) / 2.0
        lower = np.percentile(pooled, half, axis=0)
        upper = np.percentile(pooled, 100.0 - half, axis=0)
        return np.array([lower, upper]).T
