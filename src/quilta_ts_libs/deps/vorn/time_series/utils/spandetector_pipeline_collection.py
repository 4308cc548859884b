"""Window anomaly estimators and builders of window anomaly pipelines from them.

Two module tables of estimator configurations, each a tuple (estimator, score sign, scoring
method): ``top_spandetector_algorithms``, 24 configurations in rank order, and
``valid_spandetector_algorithms``, five configurations by name. Every pipeline built here is a
``SpanDetector`` with three steps: ``DataStationarizer``, ``Flatten`` and a ``DetectorAdapter``
over the estimator, whose method named by the configuration, times the sign, is the anomaly
score of a window (higher for more anomalous windows).

The tables hold unfitted template estimators and never change. Each pipeline gets its own
unfitted copy (``sklearn.base.clone``) of the template, so fitting one pipeline never changes
another built from the same configuration, and pipelines may be fitted concurrently.
"""

import enum

from sklearn.base import clone
from sklearn.covariance import OAS, EllipticEnvelope, MinCovDet, ShrunkCovariance
from sklearn.ensemble import IsolationForest

from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.bayesian_gmm_outlier import (
    BayesianGMMOutlier,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.closest_point import (
    ClosestPointAnomalyModel,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.extended_isolation_forest import (
    ExtendedIsolationForest,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.gmm_outlier import GMMOutlier
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.negative_sample_anomaly import NSA
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.outlier_committee import (
    OutlierCommittee,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.sparsity_projection import GraphPgscps
from quilta_ts_libs.deps.vorn.anomaly_detection.detector_adapter import DetectorAdapter
from quilta_ts_libs.deps.vorn.preprocessing.transformer import DataStationarizer
from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import Flatten
from quilta_ts_libs.deps.vorn.time_series.pipeline import SpanDetector

__all__ = [
    "RANDOM_STATE",
    "top_spandetector_algorithms",
    "valid_spandetector_algorithms",
    "get_spandetector_anomaly_estimator",
    "get_spandetector_pipelines",
]

RANDOM_STATE = 42

# Defaults of SpanDetector's scoring keywords, used when the by-name builder is not given them.
_SCORING_DEFAULTS = {"scoring_method": "iid", "observation_window": 10, "scoring_threshold": 10}

top_spandetector_algorithms = [
    (IsolationForest(), -1, "decision_function"),
    (ClosestPointAnomalyModel(), 1, "anomaly_score"),
    (EllipticEnvelope(), 1, "mahalanobis"),
    (MinCovDet(random_state=RANDOM_STATE), 1, "mahalanobis"),
    (OutlierCommittee(random_state=RANDOM_STATE), 1, "anomaly_score"),
    (ExtendedIsolationForest(), 1, "anomaly_score"),
    (BayesianGMMOutlier(random_state=RANDOM_STATE, method="quantile"), 1, "decision_function"),
    (GMMOutlier(random_state=RANDOM_STATE, method="quantile"), 1, "decision_function"),
    (ShrunkCovariance(), 1, "mahalanobis"),
]
for _covariance_type in ("tied", "diag", "full", "spherical"):
    top_spandetector_algorithms.append(
        (
            BayesianGMMOutlier(
                random_state=RANDOM_STATE, covariance_type=_covariance_type, method="stddev"
            ),
            1,
            "decision_function",
        )
    )
top_spandetector_algorithms.append((OAS(), 1, "mahalanobis"))
for _method in ("quantile", "stddev"):
    if _method == "stddev":
        top_spandetector_algorithms.append(
            (GMMOutlier(random_state=RANDOM_STATE, method="stddev"), 1, "decision_function")
        )
    for _covariance_type in ("tied", "diag", "full", "spherical"):
        top_spandetector_algorithms.append(
            (
                GMMOutlier(
                    random_state=RANDOM_STATE, covariance_type=_covariance_type, method=_method
                ),
                1,
                "decision_function",
            )
        )
top_spandetector_algorithms.append((GraphPgscps(), 1, "mahalanobis"))
del _covariance_type, _method

valid_spandetector_algorithms = {}
valid_spandetector_algorithms["IsolationForest"] = (
    IsolationForest(random_state=RANDOM_STATE),
    -1,
    "decision_function",
)
valid_spandetector_algorithms["ClosestPoint"] = (ClosestPointAnomalyModel(), 1, "anomaly_score")
valid_spandetector_algorithms["SyntheticRandomForestTrainer"] = (
    NSA(scale=True, sample_ratio=0.4, sample_delta=0.05),
    1,
    "anomaly_score",
)
valid_spandetector_algorithms["MinCovDet"] = (
    MinCovDet(random_state=RANDOM_STATE),
    1,
    "mahalanobis",
)
valid_spandetector_algorithms["OutlierCommittee"] = (
    OutlierCommittee(random_state=RANDOM_STATE),
    1,
    "anomaly_score",
)


def _adapter(configuration):
    estimator, sign, method = configuration
    return DetectorAdapter(base_learner=clone(estimator), predict_function=method, score_sign=sign)


def _display_text(estimator):
    """The estimator's standard text form on one line; runs of underscores are cut to one so
    that the text can name a pipeline step (step names go into "<step>__<param>" keys)."""
    text = " ".join(repr(estimator).split())
    while "__" in text:
        text = text.replace("__", "_")
    return text


def get_spandetector_anomaly_estimator(
    anomaly_estimator,
    lookback_win=None,
    target_columns=None,
    time_column=None,
    scoring_method=None,
    observation_window=None,
    scoring_threshold=None,
    store_lookback_history=False,
):
    """One unfitted window anomaly pipeline (``SpanDetector``) over the estimator named.

    The steps are ("DataStationarizer", ``DataStationarizer()``), ("Flatten", ``Flatten()``)
    and (``anomaly_estimator``, ``DetectorAdapter`` over a fresh copy of the named estimator).
    ``target_columns`` also serves as ``feature_columns``.

    Parameters
    ----------
    anomaly_estimator : str
        A key of ``valid_spandetector_algorithms``, the whole text, case-sensitive:
        "IsolationForest", "ClosestPoint", "SyntheticRandomForestTrainer", "MinCovDet" or
        "OutlierCommittee" (an enumeration member is refused even when its value is such a
        text).
    lookback_win : int, optional
        Rows per window.
    target_columns : list of int, optional
        Column positions of the variables to window and score.
    time_column : int, optional
        Position of the time column.
    scoring_method : str, optional
        How scores become labels (see ``SpanDetector``); None: "iid".
    observation_window : int, optional
        Window of the scoring scheme, in rows; None: 10.
    scoring_threshold : number, optional
        Threshold in the scoring method's unit (a tail probability between 0 and 1 for
        "Q-Score", decimal digits of tail probability for "Chi-Square", standard deviations
        for the window schemes); None: 10.
    store_lookback_history : bool, default False
        Keep the last training rows to complete the windows of data scored later.

    Returns
    -------
    SpanDetector
        The unfitted pipeline.

    Raises
    ------
    Exception
        "Not a valid anomaly estimator" for any other value of ``anomaly_estimator``.
    """
    if (
        isinstance(anomaly_estimator, enum.Enum)
        or not isinstance(anomaly_estimator, str)
        or anomaly_estimator not in valid_spandetector_algorithms
    ):
        raise Exception("Not a valid anomaly estimator")
    configuration = valid_spandetector_algorithms[anomaly_estimator]
    steps = [
        ("DataStationarizer", DataStationarizer()),
        ("Flatten", Flatten()),
        (anomaly_estimator, _adapter(configuration)),
    ]
    given = {
        "scoring_method": scoring_method,
        "observation_window": observation_window,
        "scoring_threshold": scoring_threshold,
    }
    scoring = {k: (_SCORING_DEFAULTS[k] if v is None else v) for k, v in given.items()}
    return SpanDetector(
        steps,
        lookback_win=lookback_win,
        target_columns=target_columns,
        feature_columns=target_columns,
        time_column=time_column,
        store_lookback_history=store_lookback_history,
        **scoring,
    )


def get_spandetector_pipelines(
    num_estimators,
    lookback_win,
    target_columns,
    time_column,
    scoring_method,
    observation_window,
    scoring_threshold,
):
    """Unfitted ``SpanDetector`` pipelines over the first configurations of the ranked table.

    The steps are ("DataStationarizer", ``DataStationarizer`` over ``target_columns``),
    ("Flatten", ``Flatten`` over ``target_columns`` with ``lookback_win`` and ``pred_win`` 0)
    and (the estimator's text form, ``DetectorAdapter`` over a fresh copy of the estimator);
    the pipelines keep ``store_lookback_history`` true.

    Parameters
    ----------
    num_estimators : int or None
        Ends a list slice of ``top_spandetector_algorithms``: 24 or more (or None) takes all,
        0 none, -k all but the last k.
    lookback_win : int
        Rows per window.
    target_columns : list of int
        Column positions of the variables to window and score (also the feature columns).
    time_column : int or None
        Position of the time column.
    scoring_method, observation_window, scoring_threshold :
        As for ``get_spandetector_anomaly_estimator``, handed over unchanged.

    Returns
    -------
    list of SpanDetector
        One unfitted pipeline per configuration taken, in table order.

    Raises
    ------
    TypeError
        When ``num_estimators`` is neither an integer nor None.
    """
    pipelines = []
    for configuration in top_spandetector_algorithms[:num_estimators]:
        steps = [
            (
                "DataStationarizer",
                DataStationarizer(feature_columns=target_columns, target_columns=target_columns),
            ),
            (
                "Flatten",
                Flatten(
                    feature_columns=target_columns,
                    target_columns=target_columns,
                    lookback_win=lookback_win,
                    pred_win=0,
                ),
            ),
            (_display_text(configuration[0]), _adapter(configuration)),
        ]
        pipelines.append(
            SpanDetector(
                steps,
                lookback_win=lookback_win,
                target_columns=target_columns,
                feature_columns=target_columns,
                time_column=time_column,
                scoring_method=scoring_method,
                observation_window=observation_window,
                scoring_threshold=scoring_threshold,
            )
        )
    return pipelines
