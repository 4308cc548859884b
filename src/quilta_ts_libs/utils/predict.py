"""Predictions of fitted forecasting pipelines aligned with a holdout, and scorers built on them.

`Predict` asks a fitted pipeline for one prediction per holdout time point and target: it picks
the form of the call from the kind of the pipeline's final estimator, cuts the answer down to
the holdout and averages the overlapping forecasts of multi-step windows (one C++ pass, linear
in windows x horizon). Positions whose true value is missing stay in place; callers that want
them removed call `Predict._adjust_y_test_y_pred_by_imputation_mask` afterwards.
"""

import importlib.util
import logging

import numpy as np
from sklearn.metrics._scorer import _BaseScorer
from sklearn.pipeline import Pipeline

from quilta_ts_libs._kernels import window as _window
from quilta_ts_libs.utils.score import Score

logger = logging.getLogger(__name__)
logger.setLevel("WARNING")

_ROWWISE = "rowwise_2d"
_FAMILY_NAMES = ("TessMarForecaster", "TessMarTimeSeriesJointOptimizer")


_OPERATORS = "quilta_ts_libs._platform.tavo.operators"


def _module_exists(name):
    """True when module `name` is part of the installation. Only the absence of the module or
    of a package above it counts as False: an import error raised inside an existing package
    propagates."""
    try:
        return importlib.util.find_spec(name) is not None
    except ModuleNotFoundError as exc:
        if exc.name and name.startswith(exc.name + "."):
            return False
        raise


def _operator_pipeline_classes():
    """The operator framework's pipeline classes, when that framework is present; a broken
    import inside it is raised, not taken for its absence."""
    if not _module_exists(_OPERATORS):
        return ()
    from quilta_ts_libs._platform.tavo.operators import TrainablePipeline, TrainedPipeline

    return (TrainablePipeline, TrainedPipeline)


def _lagged_goal_learner_class():
    """The lag-window regressor class (imported when first needed)."""
    from quilta_ts_libs.sklearn.lagged_response_regressors import LaggedGoalLearner

    return (LaggedGoalLearner,)


def _vorn_forecaster_class():
    """The trend-to-residual forecaster base class (the forecaster packages sit above this one
    and are imported on first use)."""
    from quilta_ts_libs.vorn.estimators.time_series.models.base import VORNTimeSeriesForecaster

    return VORNTimeSeriesForecaster


def _vorn_estimator_class():
    """The windowed ensemble estimator base class (imported on first use)."""
    from quilta_ts_libs.vorn.estimators.time_series.models.window_ensembles import (
        VORNTimeSeriesEstimator,
    )

    return VORNTimeSeriesEstimator


def _is_forecaster_family(estimator):
    """True for the engine forecaster and the trend-to-residual forecasters."""
    if hasattr(estimator, "name") and estimator.name() in _FAMILY_NAMES:
        return True
    from quilta_ts_libs.tessmar.tessmar_forecasters import TessMarForecaster

    return isinstance(estimator, (TessMarForecaster, _vorn_forecaster_class()))


def _flat(values):
    return np.asarray(values).reshape(-1)


def _unknown_pipeline(m):
    print("Unknown Pipeline Type" + str(m))
    raise TypeError(
        "Predict: cannot ask a pipeline of type " + type(m).__name__ + " for holdout predictions"
    )


def _rowwise_rows(m, X_test, lookback_window, prediction_horizon, single_row):
    if lookback_window < 1:
        raise ValueError(
            "Predict: row-wise predictions need at least one history row before the holdout; "
            "X_test has as many rows as y_test"
        )
    result = np.asarray(m.predict(X=X_test, prediction_type=_ROWWISE))
    if single_row:
        return result[lookback_window - 1]
    return result[lookback_window - 1: result.shape[0] - prediction_horizon]


class Predict:
    """Holdout-aligned predictions of fitted forecasting pipelines (class-level operations)."""

    @classmethod
    def predict_and_adjust_by_imputation_mask(cls, m, X_test, y_test):
        """(y_test, predictions): predictions of `m` aligned with the holdout `y_test`.

        `X_test` holds the history rows the first window needs followed by one row per holdout
        time step; `y_test` the holdout's true values, one column per target (NaN where missing,
        left in place). Overlapping multi-step forecasts are averaged per time point.
        """
        ho_size, d_dim = np.shape(y_test)
        prediction_horizon = Score.get_prediction_win(m)
        lookback_window = np.shape(X_test)[0] - ho_size
        estimator = Score.get_estimator(m)
        operator_pipelines = _operator_pipeline_classes()
        if operator_pipelines and isinstance(estimator, operator_pipelines):
            estimator = estimator._final_estimator

        if prediction_horizon == 1:
            pred = cls._predict_one_step(m, estimator, X_test, lookback_window)
        elif prediction_horizon > 1:
            pred = cls._predict_multi_step(
                m, estimator, X_test, lookback_window, ho_size, prediction_horizon
            )
        else:
            raise ValueError(
                "Predict: the prediction horizon of the pipeline must be at least 1, got "
                + str(prediction_horizon)
            )
        if ho_size < prediction_horizon:
            pred = cls._trim_pred_vals(pred, ho_size, prediction_horizon, d_dim)
        if isinstance(pred, list):
            pred = np.array(pred)
        pred = np.reshape(pred, (-1, d_dim))
        return y_test, cls.adjust_prediction(y_test, pred, prediction_horizon)

    @classmethod
    def _predict_one_step(cls, m, estimator, X_test, lookback_window):
        if _is_forecaster_family(estimator):
            return m.predict(X_test[lookback_window:], prediction_type=Score.PREDICT_SLIDING_WINDOW)
        if isinstance(estimator, _vorn_estimator_class()):
            result = m.predict(X_test, prediction_type=Score.PREDICT_SLIDING_WINDOW)
            return result[lookback_window:]
        if isinstance(estimator, _lagged_goal_learner_class()) or isinstance(m, Pipeline):
            return _rowwise_rows(m, X_test, lookback_window, 1, single_row=False)
        return _unknown_pipeline(m)

    @classmethod
    def _predict_multi_step(cls, m, estimator, X_test, lookback_window, ho_size, horizon):
        holdout_rows = X_test[lookback_window:]
        short = ho_size < horizon
        if _is_forecaster_family(estimator):
            if isinstance(estimator, _vorn_forecaster_class()):
                if short:
                    return _flat(m.predict(holdout_rows))
                return _flat(m.predict(holdout_rows, prediction_type=Score.PREDICT_SLIDING_WINDOW))
            return _flat(
                m.predict(
                    holdout_rows,
                    prediction_horizon=horizon,
                    prediction_type=Score.PREDICT_SLIDING_WINDOW,
                )
            )
        if isinstance(estimator, _vorn_estimator_class()):
            if short:
                return _flat(m.predict(X_test))
            return _flat(m.predict(X_test, prediction_type=Score.PREDICT_SLIDING_WINDOW))
        if isinstance(estimator, _lagged_goal_learner_class()) or isinstance(m, Pipeline):
            return _flat(_rowwise_rows(m, X_test, lookback_window, horizon, single_row=short))
        if isinstance(m, _vorn_estimator_class()):
            if short:
                return _flat(m.predict(X_test))
            return _flat(m.predict_multi_step_sliding_window(X_test))
        return _unknown_pipeline(m)

    @classmethod
    def adjust_prediction(cls, y, y_pred, ph):
        """One averaged prediction column per target.

        `y` is a 2-D array (one column per target) or a list of per-target arrays; `y_pred` is
        arranged the same way, each target's predictions being consecutive windows of `ph`
        forecasts (`ph` is cut to the target's number of true values). Returns a 2-D array for an
        array `y`, a list of column vectors for a list `y`, None without targets.
        """
        by_element = isinstance(y, list)
        n_targets = len(y) if by_element else np.shape(y)[1]
        result = None
        for i in range(n_targets):
            truth = np.reshape(y[i] if by_element else np.asarray(y)[:, i], (-1, 1))
            pred = np.reshape(y_pred[i] if by_element else np.asarray(y_pred)[:, i], (-1, 1))
            horizon = min(ph, truth.shape[0])
            column = cls.__compute_on_one_series(pred, horizon)
            if by_element:
                result = [] if result is None else result
                result.append(column)
            else:
                result = column if result is None else np.column_stack((result, column))
        return result

    @classmethod
    def __compute_on_one_series(cls, y_pred1D, ph):
        """Column vector of per-time-point means of consecutive windows of `ph` forecasts."""
        values = _window.float_vector(y_pred1D)
        return _window.overlap_average(values, int(ph)).reshape(-1, 1)

    @classmethod
    def _trim_pred_vals(cls, predicted_vals, holdout_size, prediction_horizon, num_dims):
        """The first `holdout_size` values of each of the `num_dims` blocks of
        `prediction_horizon` values; unchanged when the horizon fits the holdout."""
        if prediction_horizon <= holdout_size:
            return predicted_vals
        flat = np.asarray(predicted_vals).reshape(-1)
        starts = np.arange(num_dims) * prediction_horizon
        blocks = [flat[s: s + holdout_size] for s in starts]
        return np.concatenate(blocks) if blocks else flat[:0]

    @classmethod
    def _adjust_y_test_y_pred_by_imputation_mask(cls, y_test, y_predict):
        """(truths, predictions) per target with the positions of missing truths removed;
        (None, None) when the two differ in rows or a target has no true value left."""
        y_test = np.asarray(y_test)
        y_predict = np.asarray(y_predict)
        mask = np.isnan(y_test)
        truths, preds = [], []
        n_targets = y_test.shape[1]
        if n_targets == 1:
            keep = ~mask.reshape(-1)
            if y_test.shape[0] != y_predict.shape[0] or not keep.any():
                return None, None
            truths.append(y_test.reshape(-1)[keep].reshape(-1, 1))
            preds.append(y_predict.reshape(-1)[keep].reshape(-1, 1))
            return truths, preds
        if y_test.shape[0] != y_predict.shape[0]:
            y_predict = y_predict.reshape(-1, n_targets)
        for i in range(n_targets):
            keep = ~mask[:, i]
            truth, pred = y_test[:, i], y_predict[:, i]
            if truth.shape[0] != pred.shape[0] or not keep.any():
                return None, None
            truths.append(truth[keep])
            preds.append(pred[keep])
        return truths, preds


class _PredictScorer(_BaseScorer):
    """Scores a fitted forecasting pipeline against a holdout through `Predict`."""

    def _score(self, method_caller, estimator, X, y_true, sample_weight=None):
        kwargs = dict(self._kwargs)
        truth, predictions = Predict.predict_and_adjust_by_imputation_mask(estimator, X, y_true)
        return self._sign * self._score_func(truth, predictions, **kwargs)


class _AnomalDectionScorer(_BaseScorer):
    """Hands an anomaly detector, its data and labels to the score function as they are."""

    def _score(self, method_caller, estimator, X, y_true, sample_weight=None):
        return self._score_func(estimator, X, y_true)
