"""Active learning for two-class problems with a rare positive class."""

from quilta_ts_libs.deps.vorn.label_querying.LabelQuerying import (
    ImbActiveLearner,
    LabelOracle,
    LabelQueryStrategy,
)

__all__ = ["ImbActiveLearner", "LabelOracle", "LabelQueryStrategy"]
