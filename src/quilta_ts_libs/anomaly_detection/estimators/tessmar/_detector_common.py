"""Helpers shared by the forecast-based anomaly detectors of this package."""

import logging

import numpy as np
from sklearn.exceptions import NotFittedError
from sklearn.utils.validation import check_array, check_is_fitted

from quilta_ts_libs.anomaly_detection.estimators.utils.forecast_detector_helpers import TessMarADUtils
from quilta_ts_libs.anomaly_detection.estimators.utils.input_validator import check_finite

EXOGENOUS_MODELS = TessMarADUtils.get_exogenous_modelnames()


def target_count(target_column_indices, X, ts_icol_loc):
    """Number of target columns ``fit`` trains: the listed ones, or every column but the time
    stamp column (the first of ``ts_icol_loc``) when the targets are -1."""
    if target_column_indices != -1:
        return len(target_column_indices)
    n = len(X[0])
    if ts_icol_loc != -1 and len(ts_icol_loc) > 0 and 0 <= ts_icol_loc[0] < n:
        n -= 1
    return n


def numeric_table(X):
    """``X`` as an array, numeric when every cell is a number (time stamp texts keep it as objects)."""
    X = np.asarray(X)
    if X.dtype.kind not in "iuf":
        try:
            X = X.astype(float)
        except (TypeError, ValueError):
            pass
    return X


def log_series(vals_df_array):
    """The series as ln(1 + v), or None when a value makes the logarithm undefined."""
    with np.errstate(divide="ignore", invalid="ignore"):
        transformed = np.log1p(np.array(vals_df_array, dtype=float))
    if np.any(np.isnan(transformed)):
        return None
    return transformed


def value_columns(detector, X, ts_loc=None):
    """Positions of the target columns of ``X`` in increasing order; ``ts_loc`` (the detector's
    time stamp columns by default) are never among them."""
    if ts_loc is None:
        ts_loc = detector.ts_icol_loc
    targets = detector.target_column_indices
    columns = []
    for c in range(X.shape[1]):
        if isinstance(ts_loc, list) and c in ts_loc:
            continue
        if targets == -1 or c in targets:
            columns.append(c)
    return columns


def check_fitted(detector, logger):
    """Refuse an unfitted detector: the warning names the model, and the error is scikit-learn's
    NotFittedError (an Exception) with the detector's own text."""
    try:
        check_is_fitted(detector, "is_fitted_", msg=" Model not Fitted!!")
    except Exception as e:  # noqa: BLE001 - every failed check is reported the same way
        logger.warning(str(detector.model_description) + " Model not Fitted!!")
        raise NotFittedError(str(e)) from e


def check_two_dimensional(X, action):
    """Refuse an ``X`` that is not a table of rows and columns, before ``action`` ("fit",
    "predict") reads it."""
    try:
        got = "an array of shape %s" % (np.shape(X),)
        ndim = np.ndim(X)
    except ValueError:  # rows of unequal length: numpy cannot even tell the dimensions
        got, ndim = "rows of unequal length", None
    if ndim != 2:
        raise ValueError(
            "X must be a 2-D array (rows x columns) to %s, got %s. Reshape your data: a single "
            "series is one column, for example X.reshape(-1, 1)" % (action, got)
        )


def check_training_rows(detector, X):
    """Refuse a training table without rows (after `check_two_dimensional`)."""
    if np.shape(X)[0] == 0:
        raise ValueError("X has shape %s: %s needs training rows to fit"
                         % (np.shape(X), type(detector).__name__))


def check_column_count(detector, X):
    """Refuse new rows with another number of columns than the detector was fitted on."""
    expected = getattr(detector, "n_features_in_", None)
    if expected is not None and X.shape[1] != expected:
        raise ValueError(
            "X has %d features, but %s is expecting %d features as input: the new rows have %d "
            "columns where the detector was fitted on %d; give them the column layout of the "
            "training table" % (X.shape[1], type(detector).__name__, expected, X.shape[1], expected)
        )


def check_numeric_values(detector, X, columns):
    """Refuse target cells that are not finite numbers, naming the first one (row and column,
    counted from 0); returns the target columns as a float array (rows, targets)."""
    name = type(detector).__name__
    out = np.empty((X.shape[0], len(columns)), dtype=float)
    for k, c in enumerate(columns):
        raw = X[:, c]
        try:
            out[:, k] = np.asarray(raw, dtype=float)
        except (TypeError, ValueError):
            for r, v in enumerate(raw):
                try:
                    float(v)
                except (TypeError, ValueError):
                    raise ValueError(
                        "X row %d, column %d holds %r, which is not a number; %s judges numeric "
                        "values only" % (r, c, v.item() if isinstance(v, np.generic) else v, name)
                    ) from None
            out[:, k] = [float(v) for v in raw]
    check_finite(out, action="predicting with %s" % name, columns=columns)
    return out


class ModelOptions:
    """Parameter handling of detectors that take further keyword arguments (the options of the
    forecasting models): ``get_params`` reports them beside the named parameters and
    ``set_params`` changes them, so that a clone keeps them."""

    def get_params(self, deep=True):
        params = super().get_params(deep=deep)
        params.update(self.__dict__.get("_model_options", {}))
        return params

    def set_params(self, **params):
        options = self.__dict__.get("_model_options", {})
        named = {}
        for key, value in params.items():
            if key in options:
                options[key] = value
                self.all_args[key] = value
            else:
                named[key] = value
        if named:
            super().set_params(**named)
        return self

    def __sklearn_is_fitted__(self):
        return hasattr(self, "is_fitted_")


def skip_notice(timestamp, value, error):
    print("Skipping Update model, current Timestamp", timestamp, "Current Value ", value)
    print(str(error))


def log_skip_notice(logger, timestamp, value, error):
    """The skip notice as a warning on ``logger`` instead of standard output."""
    logger.warning("Skipping Update model, current Timestamp %s Current Value  %s\n%s", timestamp, value, error)


def vote_rows(labels):
    """The majority vote of each row's target labels (0 marks a target that gave no label), as an
    (rows, 1) integer array; a row without any label gets `UNKNOWN_ANOMALY`."""
    a = TessMarADUtils.ANOMALY
    n_anomalous = np.sum(labels == a, axis=1)
    n_normal = np.sum(labels == TessMarADUtils.NON_ANOMALY, axis=1)
    voted = np.where(
        (n_anomalous + n_normal) == 0,
        TessMarADUtils.UNKNOWN_ANOMALY,
        np.where(n_anomalous >= n_normal, a, TessMarADUtils.NON_ANOMALY),
    )
    return voted.astype(np.int64).reshape(-1, 1)


def load_training(detector, X, y, range_message, ts_loc=None):
    """Everything ``fit`` reads from ``X`` and ``y`` before training: the exogenous columns, the
    time stamps (a RuntimeError with ``range_message`` when the time stamp column is out of range),
    the detector's models and the target series (on the log scale when asked and possible).
    Returns the numeric table, the target series and the exogenous matrix."""
    if ts_loc is None:
        ts_loc = detector.ts_icol_loc
    options = detector.__dict__.get("_model_options")
    if options is not None:
        # Every fit starts from the options as given: what an earlier fit resolved into
        # all_args (training sizes, season lengths) is not carried into this one.
        detector.all_args.clear()
        detector.all_args.update(options)
        detector.all_args["algorithm"] = detector.algorithm
    X = numeric_table(X)
    detector.n_features_in_ = X.shape[1]
    if y is not None and np.ndim(y) == 1 and len(y) == X.shape[0]:
        # One label per row (as scikit-learn's model selection hands labels on): the row's
        # label holds for each of its cells.
        y = np.repeat(np.asarray(y).reshape(-1, 1), X.shape[1], axis=1)
    labels = check_array(y, accept_sparse=True, ensure_all_finite=False) if y is not None else None
    if detector.feature_column_indices != -1 and detector.target_column_indices != -1:
        detector.exog_column_indices = list(dict.fromkeys(
            c for c in detector.feature_column_indices if c not in detector.target_column_indices
        ))
        if detector.exog_column_indices:
            detector.n_features_ = len(detector.exog_column_indices)
    detector._timestamps = []
    ts_col = -1
    if ts_loc == -1 or len(ts_loc) == 0:
        detector._timestamps = list(range(X.shape[0]))
    else:
        ts_col = ts_loc[0]
        if ts_col < 0 or ts_col >= X.shape[1]:
            raise RuntimeError(range_message)
        detector._timestamps = [int(t) for t in TessMarADUtils.get_vectorize_unixts()(X[:, ts_col])]
    detector._totalsamples = len(detector._timestamps)
    detector.last_exogenous_values = None
    vals_df_array = []
    exogenous_matrix = []
    if detector.exog_column_indices != -1 and detector.exog_column_indices and len(detector.feature_column_indices) > 0:
        exogenous_matrix = detector._get_exogenous_matrix(X, detector.exog_column_indices, ts_col)
        detector.last_exogenous_values = exogenous_matrix[-1]
    TessMarADUtils.generate_ad_models(detector, X, ts_col, vals_df_array, labels)
    detector.log_transformed = False
    if detector.log_transform:
        transformed = log_series(vals_df_array)
        if transformed is not None:
            vals_df_array = list(transformed)
            detector.log_transformed = True
    return X, vals_df_array, exogenous_matrix


def debug_fit(detector, X, y):
    if detector.debug:
        print("==============MODELS Created==============", str(detector.model))
        print(str(detector.__class__) + " fit \n X==" + str(X) + "\n y=" + str(y))


def mark_fitted(detector):
    """Fitted when every model is initialised; otherwise any earlier fitted mark goes."""
    initialised = [m.is_initialized() for m in detector.model]
    if all(initialised):
        detector.is_fitted_ = True
    elif hasattr(detector, "is_fitted_"):
        del detector.is_fitted_


def train_targets(detector, vals_df_array, to_values, learn, logger, after_trials=None):
    """Trains each target on its series: ARIMA and ARMA over more than 50 values try up to five
    training sizes until the model is initialised (then ``after_trials(k, values)`` when given);
    other models learn through ``learn(k, values)``; exogenous models are refused. ``to_values``
    turns a target's series into the values learnt. A failure is logged and raised as a plain
    Exception; each series is released once learnt."""
    n = len(detector._timestamps)
    name = detector.algorithm.lower()
    for k in range(detector.n_targets_):
        try:
            values = to_values(vals_df_array[k])
            if name in ("arima", "arma") and n > 50:
                initialised = False
                trial = 0
                while not initialised and trial < 5:
                    try:
                        size = TessMarADUtils.get_arima_init_size(trial, n)
                        trial += 1
                        detector.all_args["min_training_data"] = size
                        detector.model[k] = TessMarADUtils.create_model(caller_self=detector, **detector.all_args)
                        detector.model[k].update_model(detector._timestamps, [float(v) for v in values])
                        initialised = detector.model[k].is_initialized()
                    except Exception as e:  # noqa: BLE001 - any failure ends the trials
                        raise Exception(str(e)) from e
                if after_trials is not None:
                    after_trials(k, values)
            else:
                if name in EXOGENOUS_MODELS:
                    detector.is_exogenous_pipeline_ = True
                    raise ValueError("AD with Exogenous not implemented!!!!!!!!!!!!!!!!!")
                learn(k, values)
        except Exception as e:  # noqa: BLE001 - reported, then raised as a plain Exception
            logger.warning(str(detector.all_args))
            logger.warning("Failed to train Model.")
            raise Exception(str(e)) from e
        vals_df_array[k] = None
