"""
AD Block implementation that wraps pavi.sklearn_wrappers.ad.PointwiseBoundedAnomalyDetector SeasonalProductAlarm
"""
from quilta_ts_libs.deps.pavi.sklearn_wrappers.ad.band_excursion_alarm import PointwiseBoundedAnomalyDetector
from quilta_ts_libs.deps.belcar_core import block
from .base import SKLearnAnomalyDetectorMixin
from quilta_ts_libs.deps.belcar_ts.blocks.estimator_traits import SKLearnEstimatorMixin, SKLearnPredictorMixin


@block("09add001-9516-4c25-86ef-1f0354e413ba", "AD Block wrapper for pavi.sklearn_wrappers.ad.PointwiseBoundedAnomalyDetector SeasonalProductAlarm", "0.0.1")
class SeasonalProductAlarm(SKLearnEstimatorMixin, SKLearnPredictorMixin, SKLearnAnomalyDetectorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = PointwiseBoundedAnomalyDetector
    _TS_COL_PARAM = "ts_icol_loc"
    # Both value-column parameters are mapped: a data-model caller names the targets and
    # the features by label, and both must reach the detector as positions.
    _VAL_COLS_PARAM = ["target_column_indices", "feature_column_indices"]

    def __init__(self, *args, **kwargs):
        # A value of the caller's equal to the fixed one stays (scikit-learn's clone checks that the
        # constructor keeps what it is given, also parameters read back from a save).
        if kwargs.get("algorithm") != "hw":
            kwargs["algorithm"] = "hw"
        if kwargs.get("algorithm_type") != "multiplicative":
            kwargs["algorithm_type"] = "multiplicative"
        if "confidence_interval" not in kwargs:
            kwargs["confidence_interval"] = 0.95
        super(SKLearnEstimatorMixin, self).__init__(*args, **dict(kwargs))
