"""Accuracy measures of the statistical engine's forecasts."""

import logging

import numpy as np
from sklearn.metrics import mean_absolute_error, mean_squared_error, r2_score

logger = logging.getLogger(__name__)
logger.setLevel("WARNING")

_R2_EXACT_TOLERANCE = 1e-12
_SMAPE_MIN_DENOMINATOR = 1e-12


class TessMarUtils:
    """Stateless helpers of the engine forecasters; every operation is a class method."""

    @classmethod
    def adjusted_smape(cls, y_true, y_pred):
        """SMAPE in percent, robust to zero denominators and missing values.

        Points where |truth| + |prediction| is below 1e-12 score 0; points where either value is
        NaN are left out of the mean. Returns None (with two error lines on the module logger)
        when the flattened inputs differ in length.
        """
        y_true = np.asarray(y_true).ravel()
        y_pred = np.asarray(y_pred).ravel()
        if y_true.shape[0] != y_pred.shape[0]:
            logger.error("adjusted_smape computation error")
            logger.error("Size of Ground Truth and Predicted Values do not match!, returning None.")
            return None
        pred_diff = 2.0 * np.abs(y_true - y_pred)
        divide = np.abs(y_true) + np.abs(y_pred)
        divide = np.where(divide < _SMAPE_MIN_DENOMINATOR, 1.0, divide)
        scores = np.asarray(pred_diff / divide, dtype=np.float64)
        return 100.0 * np.nanmean(scores)

    @classmethod
    def compute_metrics(cls, y_true, y_pred, verbose=False):
        """Return mae, mse, r2, smape of the predictions against the truth.

        Pairs where either value is NaN are left out. Returns four None when an input is None,
        when the flattened lengths differ, or when the metrics cannot be computed (for instance
        when no pair is left).
        """
        failed = (None, None, None, None)
        if y_true is None or y_pred is None:
            logger.warning("== Error in computing metrics, y_pred or y_true is None")
            return failed
        y_true = np.asarray(y_true).ravel()
        y_pred = np.asarray(y_pred).ravel()
        if y_true.shape != y_pred.shape:
            logger.warning(
                "== Error in computing metrics, y_pred and y_true are not in the same dimension"
            )
            return failed
        keep = ~np.isnan(y_true)
        y_true, y_pred = y_true[keep], y_pred[keep]
        keep = ~np.isnan(y_pred)
        y_true, y_pred = y_true[keep], y_pred[keep]
        try:
            mae = mean_absolute_error(y_true, y_pred)
            mse = mean_squared_error(y_true, y_pred)
            r2 = r2_score(y_true, y_pred)
            if np.max(np.abs(y_pred - y_true)) < _R2_EXACT_TOLERANCE:
                r2 = 1.0
            # Called on this class by name so that a subclass cannot change the reported SMAPE.
            smape = TessMarUtils.adjusted_smape(y_true, y_pred)
        except Exception as exc:
            print("== Error in computing metrics: ", exc)
            return failed
        if verbose:
            print("\n=== Evaluation metrics:")
            for label, value in (("MAE", mae), ("MSE", mse), ("R2", r2), ("SMAPE", smape)):
                print(" " + format(label, "20") + " : " + format(value, "10.2f"))
        return mae, mse, r2, smape
