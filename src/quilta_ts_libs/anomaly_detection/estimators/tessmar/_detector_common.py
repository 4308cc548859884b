"""Helpers shared by the forecast-based anomaly detectors of this package."""

import numpy as np
from sklearn.utils.validation import check_is_fitted

from quilta_ts_libs.anomaly_detection.estimators.utils.forecast_detector_helpers import TessMarADUtils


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


def value_columns(detector, X):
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
    try:
        check_is_fitted(detector, "is_fitted_", msg=" Model not Fitted!!")
    except Exception as e:  # noqa: BLE001 - reported as the documented plain Exception
        logger.warning(str(detector.model_description) + " Model not Fitted!!")
        raise Exception(str(e)) from e


def skip_notice(timestamp, value, error):
    print("Skipping Update model, current Timestamp", timestamp, "Current Value ", value)
    print(str(error))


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
