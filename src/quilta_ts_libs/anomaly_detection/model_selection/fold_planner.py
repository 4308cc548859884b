"""Planning of cross-validation with synthetic anomalies.

A generator (see `deps.vorn.anomaly_detection.chain_tools`) takes a (train, holdout) pair and
injects one kind of anomaly into copies of the holdout; the anomaly cross-validation ranks
candidate pipelines on those copies. `get_cv_based_on_type` builds one generator for a fold type
("Point": single rows, "Segment": runs of rows) and an anomaly type; `recommend_cv` builds one for
every synthesized kind of `SYNTHESIZED_ANOMALY` that has a generator.

Four pairs have a generator: ("Point", "LocalizedExtreme"), ("Segment", "LevelShift"),
("Segment", "Variance") and ("Segment", "Trend"). A generator's factor is the first candidate
of `get_anomaly_parameters` for its anomaly type; a segment's length is the third candidate
fraction of the holdout length, rounded up to whole rows.
"""

import logging
import math

from quilta_ts_libs.anomaly_detection.estimators.constants import SYNTHESIZED_ANOMALY
from quilta_ts_libs.deps.vorn.anomaly_detection.chain_tools import (  # noqa: F401 (offered by name)
    DeviationbasedExtremeOutlier,
    ExtremeOutlier,
    FlatLineOutlier,
    JitterOutlier,
    LevelShiftOutlier,
    LocalizedExtremeOutlier,
    RampFault,
    SpreadFault,
)

__all__ = ["get_anomaly_parameters", "get_cv_based_on_type", "recommend_cv"]

tslogger = logging.getLogger(__name__)

# Holdouts shorter than this are refused: a handful of rows cannot carry injected anomalies.
_MIN_HOLDOUT_ROWS = 10


class _UnsupportedPair(ValueError):
    """A (fold type, anomaly type) pair without a generator; `recommend_cv` skips such kinds."""


def get_anomaly_parameters():
    """Candidate injection parameters per anomaly type, as a new mapping on every call.

    Factors are whole numbers; "n_consecutive" entries are fractions of the holdout length.
    """
    return {
        "Extreme": {"anomaly_factor": [2, 4, 5]},
        "LocalizedExtreme": {"anomaly_factor": [2, 3]},
        "LevelShift": {"anomaly_factor": [2, 3]},
        "Deviation": {"anomaly_factor": [2, 3]},
        "Jitter": {"outlier_factor": [2, 3], "n_consecutive": [0.07, 0.09, 0.1]},
        "Trend": {"anomaly_factor": [2, 3], "n_consecutive": [0.07, 0.1, 0.11]},
        "Variance": {"n_consecutive": [0.07, 0.1, 0.11]},
        "FlatLine": {"n_consecutive": [0.07, 0.09, 0.1]},
    }


def get_cv_based_on_type(
    data,
    fold_type="Point",
    anomaly_type="LocalizedExtreme",
    n_iteration=5,
    random_state=None,
    columns_to_ignore=None,
    anomaly_size=0.01,
    verbose=False,
):
    """One synthetic-anomaly generator for a fold type and an anomaly type.

    Parameters
    ----------
    data : sequence of two elements
        Training data, then the holdout into which anomalies are injected (at least 10 rows).
    fold_type : {"Point", "Segment"}, default "Point"
    anomaly_type : str, default "LocalizedExtreme"
        "LocalizedExtreme" with "Point"; "LevelShift", "Variance" or "Trend" with "Segment".
    n_iteration : int, default 5
        Repetitions of the generator.
    random_state : int or None, default None
        Seed of the generator.
    columns_to_ignore : list of int or None, default None
        Columns left alone (a time column, for instance).
    anomaly_size : float, default 0.01
        Share of the holdout rows to alter.
    verbose : bool, default False
        Log the plan at INFO.

    Returns
    -------
    A generator usable as the ``cv`` of the anomaly cross-validation.

    Raises
    ------
    ValueError
        When data is not a pair, the holdout has fewer than 10 rows, or the pair of types has
        no generator ("Unsupported cross-validation type <fold type> <anomaly type>").
    """
    if len(data) != 2:
        raise ValueError("Data is expected to be a tuple of length two, containing train and test data.")
    if verbose:
        tslogger.info(
            "== Perform %d times of %s cross validation for anomaly type: %s ",
            n_iteration,
            fold_type,
            anomaly_type,
        )
    rows = len(data[1])
    if rows < _MIN_HOLDOUT_ROWS:
        raise ValueError(
            "To generate anomalous for validation, the holdout data size : ("
            + str(rows)
            + ") should be more than 9 data points."
        )
    parameters = get_anomaly_parameters()
    if verbose:
        tslogger.info("\tIgnoring these columns %s", columns_to_ignore)
    common = {
        "n_iteration": n_iteration,
        "random_state": random_state,
        "columns_to_ignore": columns_to_ignore,
        "anomaly_size": anomaly_size,
    }

    def factor():
        return parameters[anomaly_type]["anomaly_factor"][0]

    def consecutive():
        return math.ceil(rows * parameters[anomaly_type]["n_consecutive"][2])

    if fold_type == "Point" and anomaly_type == "LocalizedExtreme":
        return LocalizedExtremeOutlier(**common, anomaly_factor=factor())
    if fold_type == "Segment" and anomaly_type == "LevelShift":
        return LevelShiftOutlier(**common, anomaly_factor=factor())
    if fold_type == "Segment" and anomaly_type == "Variance":
        return SpreadFault(**common, n_consecutive=consecutive())
    if fold_type == "Segment" and anomaly_type == "Trend":
        return RampFault(**common, anomaly_factor=factor(), n_consecutive=consecutive())
    raise _UnsupportedPair("Unsupported cross-validation type " + str(fold_type) + " " + str(anomaly_type))


def recommend_cv(data, mode="default", verbose=False, **kwargs):
    """The synthetic-anomaly generators for a recommendation mode.

    Parameters
    ----------
    data : sequence of two elements
        Training data and holdout, as `get_cv_based_on_type` takes them.
    mode : {"default", "empirical", "intelligent"}, default "default"
        "default" and "empirical" build one generator per kind of `SYNTHESIZED_ANOMALY` that has
        one, in its order ("empirical" logs nothing); "intelligent" is not implemented.
    verbose : bool, default False
        Passed on in mode "default".
    **kwargs
        Passed to every `get_cv_based_on_type` call (``n_iteration``, ``random_state``,
        ``columns_to_ignore``, ``anomaly_size``).

    Returns
    -------
    list of generators

    Raises
    ------
    ValueError
        For an unknown mode, and for data that no generator can use (not a pair, or a holdout
        of fewer than 10 rows); kinds without a generator are skipped.
    NotImplementedError
        For the mode "intelligent".
    """
    if mode == "default":
        passed = {"verbose": verbose}
    elif mode == "intelligent":
        raise NotImplementedError("The `intelligent` recommendation mode is not yet implemented.")
    elif mode == "empirical":
        passed = {}
    else:
        raise ValueError("Unknown mode: " + str(mode))
    generators = []
    for kind in SYNTHESIZED_ANOMALY:
        try:
            generators.append(
                get_cv_based_on_type(data, fold_type=kind["pattern"], anomaly_type=kind["type"], **kwargs, **passed)
            )
        except _UnsupportedPair:
            continue
    return generators
