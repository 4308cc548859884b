"""Gap filling by regression: one regressor per column of the working matrix (the lag-window
matrix when the base imputer is a ``TSImputer``, the series otherwise) predicts that column's
missing cells from all other columns."""

import logging

import numpy as np
from sklearn.base import clone
from sklearn.ensemble import RandomForestRegressor
from sklearn.impute import SimpleImputer
from sklearn.impute._base import _BaseImputer
from sklearn.utils import check_array
from tqdm import tqdm

from quilta_ts_libs.utils.column_checks import check_n_features, record_n_features
from quilta_ts_libs.utils.messages.messages import Messages
from quilta_ts_libs.vorn.imputers._lag_windows import resolve_order
from quilta_ts_libs.vorn.imputers.base import TSImputer

_DEFAULT_BASE_IMPUTER = SimpleImputer()
_DEFAULT_BASE_MODEL = RandomForestRegressor(n_estimators=10, n_jobs=-1, random_state=33)

logger = logging.getLogger(__name__)

# A fit with at least this many regressor fits to run shows a bar (on a terminal only).
_PROGRESS_MIN_FITS = 50


def _change_score(new_imputed, imputed, X_nan):
    variance = np.var(new_imputed, axis=0)
    total = np.sum((new_imputed - imputed) ** 2 / (1e-6 + variance))
    return total / (1e-6 + np.count_nonzero(X_nan))


class LearnedGapFiller(_BaseImputer):
    """Fills missing cells by per-column regression after a first pass of `base_imputer`.

    ``fit`` sweeps over the columns, most incomplete first, fitting a copy of `base_model` on the
    rows where the column is known and predicting the rows where it is missing, until the change
    score of a sweep differs from the last one's by less than `tol` or `max_iter` sweeps have run.
    ``transform`` predicts the missing cells of new data in one pass. With a ``TSImputer`` as base
    imputer the work runs on lag windows of `order` steps (-1: 5 steps, recorded in ``order_``).
    With `max_iter` 0 no regressor is fitted and the base imputer's values stand.

    Only columns with missing cells are refitted sweep by sweep; the regressor of a column
    without gaps (needed by ``transform`` for new data) is fitted once, after the last sweep,
    which leaves every filled value and every regressor as a refit in each sweep would. Sweeps
    are logged at debug level, and a long fit shows a progress bar when stderr is a terminal.
    """

    def __init__(
        self, time_column=-1, missing_values=np.nan, enable_fillna=True, order=-1, max_iter=10, tol=0.001,
        base_imputer=_DEFAULT_BASE_IMPUTER, base_model=_DEFAULT_BASE_MODEL,
    ):
        self.time_column = time_column
        self.missing_values = missing_values
        self.enable_fillna = enable_fillna
        self.order = order
        self.max_iter = max_iter
        self.tol = tol
        self.base_imputer = base_imputer
        self.base_model = base_model

    def __setstate__(self, state):
        super().__setstate__(state)
        if not hasattr(self, "_base_imputer"):
            self._base_imputer = self.base_imputer
            self._base_model = self.base_model

    def _prepare(self, X):
        X = check_array(X, dtype=np.float64, ensure_all_finite=False, copy=True)
        if not np.isnan(self.missing_values):
            X[X == self.missing_values] = np.nan
        return X

    def _window_order(self):
        order = getattr(self, "order_", None)
        return order if order is not None else resolve_order(self.order)

    def fit(self, X, y=None, **fit_params):
        if fit_params.get("skip_fit"):
            return self
        self._base_imputer = clone(self.base_imputer)
        self._base_model = clone(self.base_model)
        X = self._prepare(X)
        record_n_features(self, X)
        if isinstance(self._base_imputer, TSImputer):
            self.order_ = resolve_order(self.order)
            X_nan = np.isnan(self._base_imputer.get_X(X, order=self.order_))
            imputed = self._base_imputer.get_X(self._base_imputer.fit_transform(X), order=self.order_)
        else:
            self.order_ = None
            X_nan = np.isnan(X)
            imputed = self._base_imputer.fit_transform(X)
        imputed = np.asarray(imputed, dtype=np.float64)
        self.most_by_nan = np.argsort(X_nan.sum(axis=0))[::-1]
        new_imputed = imputed.copy()
        gamma_ = []
        sweeps = max(int(self.max_iter), 0)
        self.estimators_ = [clone(self._base_model) for _ in range(imputed.shape[1])] if sweeps else []
        if sweeps:
            has_gaps = X_nan.any(axis=0)
            # A column without gaps predicts nothing, so its regressor never changes a filled value:
            # it is fitted once, on the matrix the last sweep leaves, which is the matrix it would
            # see as the last column of that sweep (gap-free columns come last in `most_by_nan`).
            gap_order = [i for i in self.most_by_nan if has_gaps[i]]
            total = sweeps * len(gap_order)
            with tqdm(total=total, desc="Learned gap filling", unit="fit", leave=False, dynamic_ncols=True,
                      disable=None if total >= _PROGRESS_MIN_FITS else True) as bar:
                for sweep in range(sweeps):
                    for i in gap_order:
                        self._fit_column(new_imputed, X_nan, i)
                        bar.update(1)
                    gamma_.append(_change_score(new_imputed, imputed, X_nan))
                    logger.debug("learned gap filling: sweep %d of at most %d, %d columns with gaps, "
                                 "change score %.6g", sweep + 1, sweeps, len(gap_order), gamma_[-1])
                    if len(gamma_) >= 2 and abs(gamma_[-1] - gamma_[-2]) < self.tol:
                        logger.debug("learned gap filling: change score settled after %d sweeps (tol %g)",
                                     sweep + 1, self.tol)
                        break
            for i in self.most_by_nan:
                if not has_gaps[i]:
                    self._fit_column(new_imputed, X_nan, i)
        return self

    def _fit_column(self, new_imputed, X_nan, i):
        """Fits regressor i on the rows where column i is known and fills its missing rows."""
        X_s = np.delete(new_imputed, i, axis=1)
        y_nan = X_nan[:, i]
        self.estimators_[i].fit(X_s[~y_nan], new_imputed[~y_nan, i])
        if y_nan.any():
            new_imputed[y_nan, i] = self.estimators_[i].predict(X_s[y_nan])

        return self

    def transform(self, X):
        if X is None:
            return None
        X = self._prepare(X)
        # One regressor per column of the working matrix, each reading the others by position.
        check_n_features(self, X)
        base = self._base_imputer
        windowed = isinstance(base, TSImputer)
        if windowed:
            order = self._window_order()
            if X.shape[0] < order:
                if np.isnan(X).any():
                    raise Exception(Messages.get_message(message_id="QUILTATSLIBS0057E"))
                return X
            X_nan = np.isnan(base.get_X(X, order=order))
            work = np.array(base.get_X(base.fit_transform(X), order=order), dtype=np.float64)
        else:
            X_nan = np.isnan(X)
            work = np.array(base.transform(X), dtype=np.float64)
        for i, estimator in enumerate(self.estimators_):
            rows = X_nan[:, i]
            if rows.any():
                work[rows, i] = estimator.predict(np.delete(work, i, axis=1)[rows])
        if windowed:
            series = base.get_TS(work, order=order)
            known = ~np.isnan(X)
            series[known] = X[known]  # the mean of equal copies can differ from them in the last bit
            return series
        return work
