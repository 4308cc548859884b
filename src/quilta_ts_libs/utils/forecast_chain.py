"""Forecasting pipeline with exogenous state and forecasts past the trained horizon.

`ForecastChain` is a scikit-learn `Pipeline` whose last step is a forecaster. At fit time it
keeps the last known values of its exogenous columns (feature columns that are not target
columns); at prediction time it completes the future values of those columns with its default
exogenous model (the `previous` imputer, which fills through the engine's interpolators) and
forecasts any number of steps: a request longer than the trained horizon runs in repeated
passes, each pass seeing the caller's rows and every earlier pass's forecasts as observations.

Rows appended between passes follow the pipeline's own column layout (`target_columns`,
exogenous columns, any other column carried forward), so the final estimator sees the series
in the layout it was trained on whatever the order of the columns.
"""

import logging
import math
import pprint

import numpy as np
from sklearn.pipeline import Pipeline
from sklearn.utils import check_array

from quilta_ts_libs.utils.messages.messages import Messages
from quilta_ts_libs.utils.score import Score

logger = logging.getLogger(__name__)

_NO_ADJUST = "Should not call adjust_indices on an exogenous pipeline"
_NO_STATE = "Unable to properly save state for exogenous features"
_COLUMN_ROLES = ("target_columns", "feature_columns")


def _preset_classes():
    """The three windowed ensemble presets (imported on first use: a heavy module)."""
    from quilta_ts_libs.vorn.estimators.time_series.models.window_ensembles import (
        DifferenceUnrolledBlender,
        LocalizedUnrolledBlender,
        UnrolledBlender,
    )

    return (UnrolledBlender, DifferenceUnrolledBlender, LocalizedUnrolledBlender)


def _as_columns(pred):
    """A forecast as a two-dimensional array: one row per step, one column per target."""
    pred = np.asarray(pred)
    if pred.ndim == 1:
        return pred.reshape(-1, 1)
    if pred.ndim != 2:
        raise ValueError(
            "The final estimator returned a forecast of %d dimensions; one row per step and "
            "one column per target is needed to forecast past the trained horizon" % pred.ndim
        )
    return pred


class ForecastChain(Pipeline):
    """Time-series pipeline that works like the scikit-learn pipeline, adds support for
    predicting when there are no additional observations, and manages future exogenous
    values.

    Parameters
    ----------
    steps : list of (name, object) pairs
        Imputers or transformers followed by a forecasting estimator.
    feature_columns : list of int, None or -1
        Column indices of the series array that the forecaster reads; -1 stands for the
        target columns (the same list object), None for an empty list.
    target_columns : list of int or None
        Column indices of the forecast series; None for an empty list.
    prediction_horizon : int
        Steps that one pass of the final estimator forecasts.
    exogenous_state_ : array or None
        Last known values of the exogenous columns, as `fit` saves them.
    **kwargs
        Handed to `Pipeline` (`memory`, `verbose`).
    """

    def __init__(
        self,
        steps,
        feature_columns=None,
        target_columns=None,
        prediction_horizon=1,
        exogenous_state_=None,
        **kwargs,
    ):
        if target_columns is None:
            target_columns = []
        if feature_columns is None:
            feature_columns = []
        self.target_columns = target_columns
        if feature_columns == -1:
            self.feature_columns = self.target_columns
        else:
            self.feature_columns = feature_columns
        self.prediction_horizon = prediction_horizon
        self.is_exogenous_pipeline_ = set(self.target_columns) != set(self.feature_columns)
        self.future_exogenous_cache_ = None
        self.exogenous_state_ = exogenous_state_
        from quilta_ts_libs.transforms.imputers import previous

        self.default_exogenous_model_ = previous(default_value=0)
        super().__init__(steps, **kwargs)

    def __setstate__(self, state):
        super().__setstate__(state)
        if not hasattr(self, "is_exogenous_pipeline_"):
            logger.info("Inferring parameters")
            try:
                targets = Score.get_target_columns(self)
                window = Score.get_prediction_win(self)
                inferred = {
                    "is_exogenous_pipeline_": False,
                    "feature_columns": targets,
                    "target_columns": targets,
                    "prediction_horizon": window,
                }
            except Exception:  # noqa: BLE001 - any failure falls back to empty column roles
                logger.warning("Encounter an issue inferring parameters")
                inferred = {
                    "is_exogenous_pipeline_": False,
                    "feature_columns": [],
                    "target_columns": [],
                    "prediction_horizon": Score.get_prediction_win(self),
                }
            logger.info(pprint.pformat(inferred))
            for name, value in inferred.items():
                if not hasattr(self, name):
                    setattr(self, name, value)
        if not hasattr(self, "exogenous_state_"):
            self.exogenous_state_ = None

    def set_params(self, **kwargs):
        """The pipeline's `set_params`; new column roles are resolved as the constructor does
        (None: empty list, feature columns -1: the target list) and decide again whether the
        pipeline is exogenous."""
        super().set_params(**kwargs)
        if any(name in kwargs for name in _COLUMN_ROLES):
            if self.target_columns is None:
                self.target_columns = []
            if self.feature_columns is None:
                self.feature_columns = []
            elif self.feature_columns == -1:
                self.feature_columns = self.target_columns
            self.is_exogenous_pipeline_ = set(self.target_columns) != set(self.feature_columns)
        return self

    # ------------------------------------------------------------------ exogenous columns

    def _get_exogenous_indices(self):
        """Feature columns that are not target columns, in feature order, repeats kept."""
        return [c for c in self.feature_columns if c not in self.target_columns]

    def _get_future_exogenous(self, X, supporting_features, verbose=False, **kwargs):
        """Future exogenous values for `ph_requested` steps rounded up to whole trained
        horizons: the caller's rows, their gaps filled by the default exogenous model from the
        saved state, the exogenous columns of X and earlier future rows."""
        idx = self._get_exogenous_indices()
        n = len(idx)
        ph = kwargs.pop("ph_requested", self.prediction_horizon)
        ph = int(math.ceil(ph / self.prediction_horizon)) * self.prediction_horizon

        given = supporting_features
        if given is not None and 0 in np.shape(given):
            given = None
        if given is not None:
            given = check_array(given, dtype=np.float64, ensure_all_finite=False)
            if given.shape[0] > ph:
                logger.warning("Using the first " + str(ph) + " rows of provided future exogenous.")
                given = given[:ph]
            if given.shape[1] != n:
                raise ValueError(
                    "Provided future exogenous value must be None or have " + str(n) + " columns."
                )

        future = np.full((ph, n), np.nan)
        if given is not None:
            future[: given.shape[0]] = given

        if self.exogenous_state_ is None:
            raise ValueError(
                "The pipeline holds no exogenous state: fit it, or give exogenous_state_, "
                "before forecasting"
            )
        parts = [np.reshape(np.asarray(self.exogenous_state_, dtype=np.float64), (1, -1))]
        if X is not None:
            parts.append(np.asarray(X)[:, idx])
        parts.append(future)
        stacked = np.vstack(parts)

        if verbose:
            logger.info("Future exogenous in: {} dtype: {}".format(str(future), future.dtype))
        if n == 0:
            # No exogenous column: nothing to fill (the imputer refuses zero-column input).
            filled = stacked
        else:
            filled = np.asarray(self.default_exogenous_model_.transform(stacked))
        out = filled[filled.shape[0] - ph :]
        self.future_exogenous_cache_ = out
        if verbose:
            logger.info("Future exogenous out: {} dtype: {}".format(str(out), out.dtype))
        return out

    def _save_exogenous_state(self, X):
        """Keeps the last row of the exogenous columns of X, gaps filled from earlier rows."""
        idx = self._get_exogenous_indices()
        data = np.asarray(X)
        columns = data[:, idx]
        last = columns[-1]
        if np.count_nonzero(np.isnan(last.astype(np.float64))) > 0:
            columns = np.asarray(self.default_exogenous_model_.transform(columns))
            if np.isnan(columns[-1]).any():
                raise ValueError(_NO_STATE)
        self.exogenous_state_ = np.array(columns[-1], copy=True).reshape(-1)

    def _adjust_indices(self, target_columns=None, feature_columns=None):
        """Points a non-exogenous pipeline and every step that offers `_adjust_indices` at new
        target and feature column lists."""
        if target_columns is None:
            target_columns = []
        if feature_columns is None:
            feature_columns = []
        if self.is_exogenous_pipeline_:
            raise RuntimeError(_NO_ADJUST)
        self.target_columns = target_columns
        self.feature_columns = feature_columns
        for _name, step in self.steps:
            adjust = getattr(step, "_adjust_indices", None)
            if callable(adjust):
                adjust(target_columns=target_columns, feature_columns=feature_columns)

    # -------------------------------------------------------------------------- fitting

    def fit(self, X=None, y=None, **fit_params):
        """Saves the exogenous state (exogenous pipelines, raw input) then fits the steps.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns)
            Training series, oldest first.
        y : array-like, optional
            Targets for the steps.
        **fit_params :
            Passed to scikit-learn's `Pipeline.fit`.

        Returns
        -------
        ForecastChain
            The fitted chain.
        """
        if self.is_exogenous_pipeline_:
            self._save_exogenous_state(X)
        # Width of the training series: rows appended after the training data keep it.
        self._series_width = np.shape(X)[1] if X is not None and np.ndim(X) == 2 else None
        return super().fit(X, y=y, **fit_params)

    # ------------------------------------------------------------------------ prediction

    def predict(self, X=None, **predict_params):
        """Forecast `forecast_window` steps (default `prediction_horizon`) after X, or after
        the training data when X is None.

        Keywords: `forecast_window`; `supporting_features` (future exogenous values, one row
        per step, NaN where unknown); `verbose` (exogenous pipelines: log the future exogenous
        values before and after gap filling). Other keywords reach the final estimator.

        Parameters
        ----------
        X : ndarray of shape (n_rows, n_columns) or None
            Rows after the training data (None: forecast after the training data).
        **predict_params :
            As above.

        Returns
        -------
        ndarray
            The forecasts of the final estimator, in the series' units.

        Raises
        ------
        Exception
            Coded message when `forecast_window` is below 1.
        ValueError
            When `prediction_horizon` is not a positive integer.
        """
        ph_train = self.prediction_horizon
        ph_requested = predict_params.pop("forecast_window", ph_train)
        if ph_requested < 1:
            raise Exception(Messages.get_message(message_id="QUILTATSLIBS0106E"))
        if not isinstance(ph_train, (int, np.integer)) or ph_train < 1:
            raise ValueError(
                "prediction_horizon must be a positive integer, got " + repr(ph_train)
            )
        supporting = predict_params.pop("supporting_features", None)

        if supporting is not None:
            if self.is_exogenous_pipeline_:
                last = self.steps[-1][1]
                if type(last) in _preset_classes() and not last.is_future_exogenous_pipeline_:
                    logger.warning(Messages.get_message(message_id="QUILTATSLIBS0010W"))
            else:
                logger.warning(Messages.get_message(message_id="QUILTATSLIBS0011W"))

        if self.is_exogenous_pipeline_:
            verbose = predict_params.pop("verbose", False)
            supporting = self._get_future_exogenous(
                X, supporting, verbose=verbose, ph_requested=ph_requested
            )
            predict_params["supporting_features"] = supporting

        if ph_train > ph_requested:
            return super().predict(X, **predict_params)[:ph_requested]
        if ph_train == ph_requested:
            return super().predict(X, **predict_params)
        passes = int(math.ceil(ph_requested / ph_train))
        return self._predict_in_passes(X, supporting, passes, ph_requested, predict_params)

    def _series_layout(self, series):
        """(targets, exogenous indices, width) of the series array, or None when the pipeline
        names no target column (then rows are laid out as forecasts, then supporting values)."""
        targets = list(self.target_columns)
        if not targets:
            return None
        exogenous = self._get_exogenous_indices() if self.is_exogenous_pipeline_ else []
        needed = max(targets + exogenous) + 1
        if series is None:
            width = getattr(self, "_series_width", None)
            return targets, exogenous, needed if width is None else max(width, needed)
        if series.ndim != 2 or series.shape[1] < needed:
            raise ValueError(
                "X must be a two-dimensional array of at least %d columns to forecast past the "
                "trained horizon (column indices %s); got shape %s"
                % (needed, sorted(set(targets + exogenous)), series.shape)
            )
        return targets, exogenous, series.shape[1]

    def _rows_to_append(self, series, pred, block, layout):
        """One pass's forecasts as new rows of the series."""
        if layout is None:
            if block is None:
                return pred
            return np.hstack([pred, np.asarray(block)])
        targets, exogenous, width = layout
        if pred.shape[1] != len(targets):
            raise ValueError(
                "The final estimator forecast %d columns per step but the pipeline names %d "
                "target columns %s" % (pred.shape[1], len(targets), targets)
            )
        rows = np.full((pred.shape[0], width), np.nan)
        rows[:, targets] = pred
        if exogenous:
            rows[:, exogenous] = block
        others = [j for j in range(width) if j not in targets and j not in exogenous]
        if others:
            # Columns the pipeline names in no role keep their last known value (the default
            # model's default value after the training data).
            history = np.empty((0, len(others))) if series is None else series[:, others]
            filled = np.asarray(
                self.default_exogenous_model_.transform(np.vstack([history, rows[:, others]]))
            )
            rows[:, others] = filled[filled.shape[0] - rows.shape[0] :]
        return rows

    def _predict_in_passes(self, X, supporting, passes, ph_requested, predict_params):
        ph_train = self.prediction_horizon
        predict_params.pop("supporting_features", None)
        series = None if X is None else np.asarray(X)
        layout = self._series_layout(series)
        if supporting is not None:
            supporting = np.asarray(supporting)
        forecasts = []
        flat = False
        for p in range(passes):
            block = None
            if supporting is not None:
                block = supporting[p * ph_train : (p + 1) * ph_train]
                pred = super().predict(series, supporting_features=block, **predict_params)
            else:
                pred = super().predict(series, **predict_params)
            flat = np.ndim(pred) == 1
            pred = _as_columns(pred)
            forecasts.append(pred)
            rows = self._rows_to_append(series, pred, block, layout)
            series = rows if series is None else np.vstack([series, rows])
            if layout is not None:
                layout = (layout[0], layout[1], series.shape[1])
        out = np.vstack(forecasts)[:ph_requested]
        return out.ravel() if flat else out
