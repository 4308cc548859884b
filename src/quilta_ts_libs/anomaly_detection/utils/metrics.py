"""Anomaly metrics for model selection.

`score_with_time_column` turns a metric into one that counts each distinct timestamp once (see
`quilta_ts_libs.deps.vorn.anomaly_detection.metrics` for how rows sharing a timestamp are
merged). `get_pa_metric`, `roc_auc_score` (which, unlike scikit-learn's, takes `pos_label`) and
`pr_auc_score` are the point-adjusted and curve metrics of the toolkit.
"""

import functools

from quilta_ts_libs.deps.belcar_ts.toolkit.metrics import get_pa_metric, pr_auc_score, roc_auc_score
from quilta_ts_libs.deps.vorn.anomaly_detection.chain_tools import ANOMALY
from quilta_ts_libs.deps.vorn.anomaly_detection.metrics import per_timestamp

__all__ = ["get_pa_metric", "pr_auc_score", "roc_auc_score", "score_with_time_column"]


def score_with_time_column(metric, time_column=None):
    """`metric(y_true, y_pred, **kwargs)` taken over distinct timestamps.

    Parameters
    ----------
    metric : callable
        Called with the merged labels, the merged predictions and the keywords of the call.
    time_column : int or None
        Column of a two-column `y_true` that holds the timestamps; None, or a `y_true` of
        labels alone, leaves the rows as they are.

    Returns
    -------
    callable
        ``scorer(y_true, y_pred, **kwargs)``; the keyword `pos_label` (default `ANOMALY`)
        names the anomalous label for the merge and is passed on to `metric` when given.
    """

    @functools.wraps(metric)
    def timed(y_true, y_pred, **kwargs):
        truth, predictions = per_timestamp(y_true, y_pred, time_column,
                                           kwargs.get("pos_label", ANOMALY))
        return metric(truth, predictions, **kwargs)

    return timed
