"""Closed vocabularies of the time-series anomaly runner and its command-line actions."""

from argparse import Action, ArgumentTypeError
from enum import Enum

from quilta_ts_libs.deps.vorn.utils import forecast_stage_plan as _plans


class TSPDAGType(Enum):
    STATS = _plans.STATS_FORECAST_DAG
    STATS_MULTI_OUTPUT = _plans.STATS_FORECAST_DAG_Multi_Output_DAG
    EXT_ML = _plans.Extended_ML_Forecast_DAG
    BENCHMARK_ML = _plans.BENCHMARK_ML_Forecaster_DAG
    BENCHMARK_ML_MULTI_OUTPUT = _plans.BENCHMARK_ML_Forecaster_Multi_Output_DAG
    DL = _plans.DL_FORECAST_DAG
    TS_DL = _plans.TS_DL_FORECAST_DAG
    ML = _plans.ML_FORECAST_DAG


class AnomalyAlgorithmType(Enum):
    ENSEMBLEDETECTOR = "EnsembleDetector"
    SPANDETECTOR = "SpanDetector"
    RESIDUALDETECTOR = "ResidualDetector"
    COUPLINGDETECTOR = "CouplingDetector"
    ECHODETECTOR = "EchoDetector"


class AnomalyScoringAlgorithmType(Enum):
    IID = "iid"
    CHISQUARE = "Chi-Square"
    QSCORE = "Q-Score"
    SLIDING_WINDOW = "Sliding-Window"
    ADAPTIVE_SLIDING_WINDOW = "Adaptive-Sliding-Window"
    CONTEXTUAL_ANOMALY = "Contextual-Anomaly"


class AnomalyScoringPredictionType(Enum):
    RECENT = "recent"
    BATCH = "batch"
    SLIDING = "sliding"


class AnomalyExecutionModeType(Enum):
    STREAM = "Stream"
    BATCH = "Batch"


class SpanDetectorAlgorithmType(Enum):
    ISOLATION_FOREST = "IsolationForest"
    CLOSEST_POINT = "ClosestPoint"
    NSA = "SyntheticRandomForestTrainer"
    MIN_COV_DET = "MinCovDet"
    OUTLIER_COMMITTEE = "OutlierCommittee"


class EchoDetectorAlgorithmType(Enum):
    DNN_AE = "DNN_AutoEncoder"
    SEQ2SEQ = "Seq2seq_AutoEncoder"
    CNN = "CNN_AutoEncoder"
    DNN_VAE = "DNN_VariationalAutoEncoder"


class CouplingDetectorAlgorithmType(Enum):
    COVARIANCE = "Covariance"
    GMM_L0 = "GMM_L0"
    GMM_L1 = "GMM_L1"
    MACHINE_TRANSLATION = "MachineTranslation"


def _store_member(enumeration, args, dest, values):
    matched = False
    for member in enumeration:
        if member.name == values:
            setattr(args, dest, member)
            matched = True
    if not matched:
        raise ArgumentTypeError("{} is not allowed.".format(values))


class AnomalyExecutionModeAction(Action):
    def __call__(self, parser, args, values, option_string=None):
        _store_member(AnomalyExecutionModeType, args, self.dest, values)


class AnomalyAlgoAction(Action):
    def __call__(self, parser, args, values, option_string=None):
        _store_member(AnomalyAlgorithmType, args, self.dest, values)


class DagAction(Action):
    def __call__(self, parser, args, values, option_string=None):
        _store_member(TSPDAGType, args, self.dest, values)


class AnomalyScoringAlgoAction(Action):
    def __call__(self, parser, args, values, option_string=None):
        _store_member(AnomalyScoringAlgorithmType, args, self.dest, values)


class PredTypeAction(Action):
    def __call__(self, parser, args, values, option_string=None):
        _store_member(AnomalyScoringPredictionType, args, self.dest, values)


class AnomalyEstimatorAction(Action):
    def __call__(self, parser, args, values, option_string=None):
        _store_member(SpanDetectorAlgorithmType, args, self.dest, values)


def lookback_win_type(x):
    """An integer, or the text "auto"; anything else is an argument-type error."""
    if isinstance(x, int) and not isinstance(x, bool):
        return x
    try:
        return int(x)
    except Exception:
        if x == "auto":
            return x
        raise ArgumentTypeError("Lookback window should either be 'auto' or an integer.")
