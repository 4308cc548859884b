"""Tools around missing cells: best-imputer search, missing-ratio checks, skip-fit parameters of
pipeline imputer steps, and previous-value filling of single columns through the engine."""

import copy
import inspect
import logging

import numpy as np
from sklearn.pipeline import Pipeline

from quilta_ts_libs.utils.messages.messages import Messages

LOGGER = logging.getLogger(__name__)

_SEARCH_ROWS = 3000


def search_best_imputer(X, imputers, **imputer_params):
    """
    Method to select the best imputer.
    """
    best_imputer = None
    best_imputer_score = 0.0
    imputer_scores = []
    if len(imputers) < 1:
        raise Exception(Messages.get_message(message_id="QUILTATSLIBS0061E"))
    if len(imputers) == 1:
        best_imputer = imputers[0]
        imputer_scores = [(best_imputer, 0.0)]
    else:
        random_sample_size = _SEARCH_ROWS if len(X) > _SEARCH_ROWS else None
        from quilta_ts_libs.vorn.imputers.interpolators import PreMLImputer

        searcher = PreMLImputer(random_sample_size=random_sample_size)
        searcher.default_options = imputers
        searcher.transform(copy.copy(X))
        best_imputer, best_imputer_score = searcher.get_best_imputer()
        imputer_scores = searcher.get_performance_score()
    name = type(best_imputer).__name__
    if name != "fill" and ("imputer_fill_type" in imputer_params or "imputer_fill_value" in imputer_params):
        LOGGER.warning(Messages.get_message(message_id="QUILTATSLIBS0003W"))
    if (
        name == "fill"
        and "imputer_fill_type" in imputer_params
        and imputer_params["imputer_fill_type"] in ("mean", "median")
        and "imputer_fill_value" in imputer_params
    ):
        LOGGER.warning(Messages.get_message(message_id="QUILTATSLIBS0002W"))
    return best_imputer, best_imputer_score, imputer_scores


def examine_missing_values(X, missing_val_identifier, imputation_threshold, only_detect=True, X_column_name=None):
    """
    Method to check if the input data X has missing values and the missing ratio is under the given threshold.
    """
    if X is None:
        return False
    X = np.asarray(X)
    if np.isnan(missing_val_identifier):
        mask = np.isnan(X)
    else:
        mask = X == missing_val_identifier
    if not mask.any():
        return False
    if only_detect:
        return True
    rows = mask.shape[0]
    for i in range(mask.shape[1]):
        ratio = np.count_nonzero(mask[:, i]) / rows
        if ratio > imputation_threshold:
            label = X_column_name[i] if X_column_name is not None else str(i + 1)
            raise Exception(
                Messages.get_message(round(ratio, 3), label, imputation_threshold, message_id="QUILTATSLIBS0060E")
            )
    return True


def get_skip_imputer_params(pipeline):
    skip = {}
    if isinstance(pipeline, Pipeline):
        for name, step in pipeline.named_steps.items():
            if not name.endswith("_imputer"):
                continue
            if "fit_params" in inspect.signature(step.fit).parameters:
                skip[name + "__skip_fit"] = True
    return skip


def impute_list(x, default_value=0, missing_val_identifier=np.nan, ts_icol_loc=-1):
    from quilta_ts_libs.tessmar.tessmar_interpolator import TessMarInterpolator

    table = [[value] for value in x]
    interpolator = TessMarInterpolator(
        interpolator_type="prev",
        missing_val_identifier=missing_val_identifier,
        default_value=default_value,
        ts_icol_loc=ts_icol_loc,
        debug=False,
    )
    imputed_vals = interpolator.transform(table)
    return np.asarray(imputed_vals).ravel()


def impute_multi_array(X, default_values, impute_column_indices, missing_val_identifier=np.nan):
    num_cols = len(impute_column_indices)
    if num_cols != len(default_values):
        raise Exception("Function impute_multi_array: Length of X is not same as default values for interpolation")
    arrays = []
    count = 0
    for val_ind in range(X.shape[1]):
        x = X[:, val_ind]
        if val_ind in impute_column_indices:
            x = impute_list(x, missing_val_identifier=missing_val_identifier, default_value=default_values[count])
            count += 1
        arrays.append(x)
    return np.asmatrix(arrays).T
