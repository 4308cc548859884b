"""Ready-made anomaly pipelines that flag the rows a forecast misses."""

from quilta_ts_libs.anomaly_detection.estimators.belcar_ts.residual_detector._boosted_alarm import (
    BoostedAlarm,
)
from quilta_ts_libs.anomaly_detection.estimators.belcar_ts.residual_detector._bootstrap_alarm import (
    BootstrapAlarm,
)
from quilta_ts_libs.anomaly_detection.estimators.belcar_ts.residual_detector._curve_deviation_predictor_ad import (  # noqa: E501
    CurveDeviationPredictorAD,
)
from quilta_ts_libs.anomaly_detection.estimators.belcar_ts.residual_detector._mcurve_deviation_predictor_ad import (  # noqa: E501
    MCurveDeviationPredictorAD,
)
from quilta_ts_libs.anomaly_detection.estimators.belcar_ts.residual_detector._tree_vote_alarm import (
    TreeVoteAlarm,
)

__all__ = [
    "BoostedAlarm",
    "BootstrapAlarm",
    "CurveDeviationPredictorAD",
    "MCurveDeviationPredictorAD",
    "TreeVoteAlarm",
]
