"""Short pipeline names and model types of fitted forecasting pipelines, and hold-out accuracy.

The naming reads only attributes and run-time class names of the estimators it is given, so this
module imports none of the estimator classes.
"""

import numpy as np

from quilta_ts_libs.utils.messages.messages import Messages

# (contained in the estimator name, estimator name returned, pipeline name); the first hit wins.
_QUILTA_NAMES = (
    (("RandomForest",), "RandomForest", "RandomForestRegressor"),
    (("SVR", "SVM"), "SVM", "SVM"),
)

# (contained in the class name, pipeline name); the first hit wins, so the two presets whose
# names contain "UnrolledBlender" come before it.
_VORN_NAMES = (
    ("LocalizedUnrolledBlender", "LocalizedFlattenEnsembler"),
    ("DifferenceUnrolledBlender", "DifferenceFlattenEnsembler"),
    ("UnrolledBlender", "FlattenEnsembler"),
    ("MCurveDeviationPredictor", "MCurveDeviationPredictor"),
)

# (algorithm, algorithm type or None for any, pipeline name); the first match wins.
_TESSMAR_NAMES = (
    ("hw", "additive", "HoltWinterAdditive"),
    ("hw", "multiplicative", "HoltWinterMultiplicative"),
    ("arima", None, "ARIMA"),
    ("bats", None, "Bats"),
    ("arimax_dmlr", None, "ARIMAX_DMLR"),
    ("arimax", None, "ARIMAX"),
    ("arimax_palr", None, "ARIMAX_PALR"),
    ("arimax_rsar", None, "ARIMAX_RSAR"),
    ("arimax_rar", None, "ARIMAX_RAR"),
)

_EXOGENOUS_PREFIX = "Exogenous"


def _offers_named_steps(obj):
    try:
        getattr(obj, "named_steps")
    except Exception:
        return False
    return True


class Pipeline_naming:
    """Maps fitted estimators to the short pipeline names users specify them by."""

    @classmethod
    def get_names_from_quilta_estimator(cls, quilta_est):
        """Return (pipeline name, estimator name) of a front-end pipeline or windowed regressor.

        The pipeline name is empty for an estimator that is neither a random forest nor a
        support-vector model, and carries the prefix "Exogenous" when the windowed step takes
        exogenous columns.
        """
        if _offers_named_steps(quilta_est):
            windowed = quilta_est.named_steps["windowedttr"]
            final = windowed.regressor.named_steps["est"]
            if hasattr(final, "regressor"):
                estimator_name = final.regressor._name
            else:
                estimator_name = final._name
            is_exogenous = quilta_est.named_steps["windowedttr"].is_exogenous_pipeline_
        else:
            estimator_name = quilta_est.short_name
            is_exogenous = quilta_est.is_exogenous_pipeline_

        pipeline_name = ""
        for fragments, short_name, base_name in _QUILTA_NAMES:
            if any(fragment in estimator_name for fragment in fragments):
                estimator_name = short_name
                pipeline_name = _EXOGENOUS_PREFIX + base_name if is_exogenous else base_name
                break
        return pipeline_name, estimator_name

    @classmethod
    def get_names_from_vorn_estimator(cls, vorn_est):
        """Return the pipeline name of a windowed ensemble or multi-target trend forecaster."""
        pipeline_name = ""
        class_name = type(vorn_est).__name__
        is_exogenous = bool(vorn_est.is_exogenous_pipeline_)
        for fragment, base_name in _VORN_NAMES:
            if fragment in class_name:
                pipeline_name = _EXOGENOUS_PREFIX + base_name if is_exogenous else base_name
                break
        return pipeline_name

    @classmethod
    def get_names_from_tessmar_estimator(cls, tessmar_est):
        """Return the pipeline name of a statistical engine forecaster, empty when unrecognised."""
        algorithm = tessmar_est.algorithm
        algorithm_type = tessmar_est.algorithm_type
        for name, kind, pipeline_name in _TESSMAR_NAMES:
            if algorithm == name and (kind is None or algorithm_type == kind):
                return pipeline_name
        return ""

    @classmethod
    def get_ts_model_type(cls, pipeline_name):
        """Return "exogenous" for a name containing "Exogenous" or "ARIMAX", else "non-exogenous"."""
        if _EXOGENOUS_PREFIX in pipeline_name or "ARIMAX" in pipeline_name:
            return "exogenous"
        return "non-exogenous"


def prepare_ground_truth(a, stepsize=1, prediction_horizon=1):
    """Return the windows of `prediction_horizon` rows of `a`, one flattened window per row.

    Windows start every `stepsize` rows; row j holds rows j*stepsize ... j*stepsize + h - 1 of
    `a` side by side.
    """
    n_rows = a.shape[0]
    h = prediction_horizon
    return np.hstack([a[i : n_rows - h + 1 + i : stepsize] for i in range(h)])


def _step_means(windows):
    """Mean of the predictions of each time step; NaN predictions are left out.

    Row j of `windows` holds the forecasts of steps j .. j+h-1, so value k of window j belongs
    to step j+k. Sums and counts are accumulated per step directly, in time and memory linear in
    the number of predictions; a step without any prediction is NaN.
    """
    windows = np.asarray(windows, dtype=np.float64)
    n_windows, h = windows.shape
    n_steps = n_windows - 1 + h if n_windows else 0
    steps = (np.arange(n_windows)[:, None] + np.arange(h)[None, :]).ravel()
    values = windows.ravel()
    present = ~np.isnan(values)
    sums = np.bincount(steps[present], weights=values[present], minlength=n_steps)
    counts = np.bincount(steps[present], minlength=n_steps)
    means = np.full(n_steps, np.nan)
    np.divide(sums, counts, out=means, where=counts > 0)
    return means


def compute_prediction_accuracy(y, y_pred, ph, ppy="average", verbose=False):
    """Score stacked sliding-window forecasts against a hold-out.

    `y` holds the truth (an array with one column per target, or a list of per-target arrays) and
    `y_pred` the predictions of windows of `ph` steps starting at every step, window after window,
    in the same form. With `ppy` "average" the overlapping predictions of each step are averaged
    and compared with the truth; with "original" the truth is cut into the same windows and
    compared point by point. Returns (mae, mse, r2, smape, y_pred_avg, mts): single values for one
    target, lists and a summary map for several.

    Parameters
    ----------
    y : ndarray of shape (n_steps, n_targets) or list of ndarray
        The hold-out truth, oldest first.
    y_pred : ndarray or list of ndarray
        Predictions of windows of `ph` steps, one window per starting step, window after
        window, in the same form as `y`.
    ph : int
        Steps per prediction window (the horizon).
    ppy : {"average", "original"}, default "average"
        How overlapping predictions are compared (see above).
    verbose : bool, default False
        Print the shapes and windows while scoring.

    Returns
    -------
    mae, mse, r2, smape : float or list of float
        Mean absolute error and mean squared error (in the target's units and their square),
        coefficient of determination, symmetric mean absolute percentage error (percent).
    y_pred_avg : ndarray or list of ndarray
        The averaged predictions per step.
    mts : dict
        Per-target summary for several targets.

    Raises
    ------
    Exception
        When there is no target, or `ppy` is neither "average" nor "original" (coded
        messages).
    """

    def __compute_on_one_series(y1D, y_pred1D, ph, verbose):
        if verbose:
            print("\n== y1D.shape, y_pred1D.shape: ", np.shape(y1D), np.shape(y_pred1D))
        windows = np.reshape(y_pred1D, (-1, ph))
        if verbose:
            for j in range(windows.shape[0]):
                # window j shifted under the truth steps it forecasts
                print(j, np.concatenate((np.full(j, np.nan), windows[j])))
        y_pred1D_avg = _step_means(windows).reshape(-1, 1)
        from quilta_ts_libs.tessmar.tessmar_utils import TessMarUtils

        mae1D, mse1D, r21D, smape1D = TessMarUtils.compute_metrics(y1D, y_pred1D_avg)
        return mae1D, mse1D, r21D, smape1D, y_pred1D_avg

    column_is_target = not isinstance(y, list)
    number_targets = y.shape[1] if column_is_target else len(y)
    if verbose:
        if column_is_target:
            print("\n== y.shape, y_pred.shape: ", y.shape, np.shape(y_pred))
        else:
            print("\n== len(y), len(y_pred): ", len(y), len(y_pred))
        print("\n== ppy: ", ppy)
    if number_targets == 0:
        raise Exception(Messages.get_message(message_id="QUILTATSLIBS0069E"))

    mts = {}
    for i in range(number_targets):
        if column_is_target:
            y1D = np.reshape(y[:, i], (-1, 1))
            y_pred1D = np.reshape(y_pred[:, i], (-1, 1))
        else:
            y1D = np.reshape(y[i], (-1, 1))
            y_pred1D = np.reshape(y_pred[i], (-1, 1))
        update_ph = ph if ph <= y1D.shape[0] else y1D.shape[0]

        if ppy == "average":
            mae1D, mse1D, r21D, smape1D, y_pred1D_avg = __compute_on_one_series(
                y1D, y_pred1D, update_ph, verbose
            )
        elif ppy == "original":
            y_pred1D_avg = y_pred1D
            truth_windows = prepare_ground_truth(y1D, stepsize=1, prediction_horizon=update_ph)
            truth_windows = np.reshape(truth_windows, (-1, 1))
            mae1D, mse1D, r21D, smape1D, _ = __compute_on_one_series(
                truth_windows, y_pred1D, 1, verbose
            )
        else:
            raise Exception(Messages.get_message(message_id="QUILTATS0072E"))

        if i == 0:
            mae, mse, r2, smape = [mae1D], [mse1D], [r21D], [smape1D]
            y_pred_avg = y_pred1D_avg if column_is_target else [y_pred1D_avg]
        else:
            mae.append(mae1D)
            mse.append(mse1D)
            r2.append(r21D)
            smape.append(smape1D)
            if column_is_target:
                y_pred_avg = np.column_stack((y_pred_avg, y_pred1D_avg))
            else:
                y_pred_avg.append(y_pred1D_avg)

    if number_targets > 1:
        mts = {
            "maes": mae,
            "mses": mse,
            "r2s": r2,
            "smapes": smape,
            "y_truth": y,
            "y_pred": y_pred_avg,
            "prediction_horizon": ph,
            "stepsize": 1,
        }
    else:
        mae, mse, r2, smape = mae[0], mse[0], r2[0], smape[0]
    return mae, mse, r2, smape, y_pred_avg, mts
