"""Metric modules for the scorer tests.

The scorers read the package's anomaly metric modules when they are built. Where a module is not
present in this tree yet, a stand-in takes its place for the test: the point-adjusted, ROC and
PR metrics of the block toolkit, and time-column metrics that the tests replace by recorders.
"""

import importlib
import sys
import types

import pytest

METRICS = "quilta_ts_libs.anomaly_detection.utils.metrics"
TIME_METRICS = "quilta_ts_libs.deps.vorn.anomaly_detection.metrics"


def _stand_in(name, **functions):
    module = types.ModuleType(name)
    module.__dict__.update(functions)
    return module


def _unset(*args, **kwargs):
    raise AssertionError("the test should have replaced this time-column metric by a recorder")


@pytest.fixture
def anomaly_metrics(monkeypatch):
    """The pair (metrics, time_metrics) that `get_scorer_` will import."""
    try:
        metrics = importlib.import_module(METRICS)
    except ImportError:
        from quilta_ts_libs.deps.belcar_ts.toolkit import metrics as toolkit

        metrics = _stand_in(
            METRICS,
            get_pa_metric=toolkit.get_pa_metric,
            roc_auc_score=toolkit.roc_auc_score,
            pr_auc_score=toolkit.pr_auc_score,
            score_with_time_column=_unset,
        )
        monkeypatch.setitem(sys.modules, METRICS, metrics)
    try:
        time_metrics = importlib.import_module(TIME_METRICS)
    except ImportError:
        time_metrics = _stand_in(
            TIME_METRICS, accuracy_score_with_time_column=_unset, balanced_accuracy_score_with_time_column=_unset
        )
        monkeypatch.setitem(sys.modules, TIME_METRICS, time_metrics)
    return metrics, time_metrics
