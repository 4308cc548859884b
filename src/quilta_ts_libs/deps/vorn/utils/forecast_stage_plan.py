"""Search spaces (stage lists) of the forecasting pipeline search.

A stage list is a list of stages in pipeline order; a stage is a list of alternatives, each a
pair (step name, new unfitted estimator). Every builder returns new lists and new instances;
the module constants at the end are built once at load and shared by their users.

The window stages hold the windowing and window feature transformers of
`quilta_ts_libs.deps.vorn.preprocessing.window_shapers`, built without arguments: the forecasting
pipeline pushes its own columns and window sizes into them.
"""

import copy
import importlib.util
import logging

from sklearn.ensemble import GradientBoostingRegressor, RandomForestRegressor
from sklearn.linear_model import HuberRegressor, LinearRegression
from sklearn.multioutput import MultiOutputRegressor
from sklearn.neural_network import MLPRegressor
from sklearn.svm import LinearSVR
from sklearn.tree import DecisionTreeRegressor

from quilta_ts_libs.deps.vorn.utils.bypass import Bypass

LOGGER = logging.getLogger(__name__)



def _probe_failed(package, error):
    # A missing package is the expected case; anything else (a broken installation, a failing
    # native library) is reported as what it is, and the module loads without the package.
    if isinstance(error, ImportError):
        LOGGER.error("ImportError in forecast_stage_plan : %s is not installed ", package)
    else:
        LOGGER.error("%s in forecast_stage_plan : %s could not be loaded: %s",
                     type(error).__name__, package, error)


xgboost_installed = False
try:
    from xgboost import XGBRegressor

    xgboost_installed = True
except Exception as error:  # noqa: BLE001 - reported by kind
    _probe_failed("xgboost", error)

lgbm_installed = False
try:
    import lightgbm as lgb

    lgbm_installed = True
except Exception as error:  # noqa: BLE001 - reported by kind
    _probe_failed("lightgbm", error)

# TensorFlow is looked up, not loaded: loading it takes seconds and much memory, and only the
# deep-learning plans need it. Their regressors are imported when a deep-learning plan is built.
tf_installed = False
try:
    if importlib.util.find_spec("tensorflow") is None:
        raise ImportError("tensorflow")
    tf_installed = True
except Exception as error:  # noqa: BLE001 - reported by kind
    _probe_failed("tensorflow", error)


def _networks():
    from quilta_ts_libs.deps.vorn.deep_learning import regressor

    return regressor


class _DeferredPlan(list):
    """A stage list filled by its builder on first use, so that loading this module does not
    load TensorFlow. Compared and hashed by identity, like a module constant."""

    def __init__(self, builder):
        super().__init__()
        self._builder = builder
        self._built = False

    def _fill(self):
        if not self._built:
            self._built = True
            super().extend(self._builder())
        return self

    def __len__(self):
        return list.__len__(self._fill())

    def __iter__(self):
        return list.__iter__(self._fill())

    def __getitem__(self, index):
        return list.__getitem__(self._fill(), index)

    def __repr__(self):
        return list.__repr__(self._fill())

    def __deepcopy__(self, memo):
        return copy.deepcopy(list(self), memo)

    def __eq__(self, other):
        return self is other

    def __hash__(self):
        return id(self)

from quilta_ts_libs.deps.vorn.preprocessing.transformer import (  # noqa: E402
    Anscombe,
    Fisher,
    Log,
    MeanDivision,
    MeanDivisionLog,
    MeanSubtraction,
    MeanSubtractionLog,
    MinMaxXYScaler,
    Reciprocal,
    Sqrt,
    TSMinMaxScaler,
)
from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import (  # noqa: E402
    AdvancedSummaryStatistics,
    BandStatistics,
    DifferenceFlatten,
    DifferenceNormalizedFlatten,
    FFTFeatures,
    Flatten,
    HigherOrderStatistics,
    LocalizedFlatten,
    NormalizedFlatten,
    SummaryStatistics,
    TimeTensorTransformer,
)
from quilta_ts_libs.deps.vorn.time_series.models.arima import ARIMAModel  # noqa: E402
from quilta_ts_libs.deps.vorn.time_series.models.mean import MeanModel  # noqa: E402
from quilta_ts_libs.deps.vorn.time_series.models.MCurveDeviationPredictor import (  # noqa: E402
    MCurveDeviationPredictor,
)
from quilta_ts_libs.deps.vorn.time_series.models.sarima import SARIMAModel  # noqa: E402
from quilta_ts_libs.deps.vorn.time_series.models.CurveDeviationPredictor import (  # noqa: E402
    CurveDeviationPredictor,
)
from quilta_ts_libs.deps.vorn.time_series.models.zero import ZeroModel  # noqa: E402

RANDOM_STATE = 42


def _window_features():
    return [
        ("Flatten", Flatten()),
        ("BandStatistics", BandStatistics()),
        ("FFTFeatures", FFTFeatures()),
        ("SummaryStatistics", SummaryStatistics()),
        ("AdvancedSummaryStatistics", AdvancedSummaryStatistics()),
        ("HigherOrderStatistics", HigherOrderStatistics()),
    ]


def _windowing():
    return [
        ("Flatten", Flatten()),
        ("NormalizedFlatten", NormalizedFlatten()),
        ("DifferenceFlatten", DifferenceFlatten()),
        ("DifferenceNormalizedFlatten", DifferenceNormalizedFlatten()),
        ("LocalizedFlatten", LocalizedFlatten()),
    ]


def get_stats_forcaster_dag(multi_output=False):
    """
    This Dag is used for a) Timeseries Prediction Pipeline (Regression)
    as timeseries models
    """
    if multi_output:
        stats_dag = [
            ("MeanModel", MeanModel()),
            ("MCurveDeviationPredictor", MCurveDeviationPredictor()),
            ("ZeroModel", ZeroModel()),
        ]
    else:
        stats_dag = [
            ("ARIMAModel", ARIMAModel()),
            ("SARIMAModel", SARIMAModel()),
            ("CurveDeviationPredictor", CurveDeviationPredictor()),
        ]
    stages = [stats_dag]
    return stages


def get_debugging_dag():
    """
    This Dag is used for a) Timeseries Prediction Pipeline (Regression)
    as timeseries models
    """
    return [[("ZeroModel", ZeroModel())]]


def get_timeseries_DL_forcaster_dag():
    """
    This Dag is used for a) Timeseries Prediction Pipeline (Regression)
    as timeseries models
    """
    data_preprocessor = [("MinMaxScaler", TSMinMaxScaler()), ("Bypass", Bypass())]
    # the window tensor transformer's constructor requires column positions; these stand in
    # until the forecasting pipeline points it at the columns it forecasts
    tensor = TimeTensorTransformer(feature_col_index=[0], target_col_index=[0])
    transformers = [("TimeTensorTransformer", tensor)]
    ts_models = []
    if tf_installed:
        nets = _networks()
        shape = {"input_dimension": (1, 1), "output_dimension": 1, "verbose": 0}
        ts_models = [
            ("SimpleLSTMRegressor", nets.SimpleLSTMRegressor(**shape)),
            ("DeepLSTMRegressor", nets.DeepLSTMRegressor(**shape)),
            ("SimpleCNNRegressor", nets.SimpleCNNRegressor(**shape)),
            ("DeepCNNRegressor", nets.DeepCNNRegressor(**shape)),
            ("WaveNetRegressor", nets.WaveNetRegressor(**shape)),
            ("SeriesNetRegressor", nets.SeriesNetRegressor(**shape)),
        ]
    stages = [data_preprocessor, transformers, ts_models]
    return stages


def get_DL_forcaster_dag():
    """
    This Dag is used for a) Timeseries Prediction Pipeline (Regression)
    as non-timeseries models
    """
    function_transformers = [
        ("Log", Log()),
        ("Reciprocal", Reciprocal()),
        ("Sqrt", Sqrt()),
        ("Fisher", Fisher()),
        ("MeanDivision", MeanDivision()),
        ("MeanDivisionLog", MeanDivisionLog()),
        ("MeanSubtractionLog", MeanSubtractionLog()),
        ("MinMaxScaler", TSMinMaxScaler()),
    ]
    data_transformers = _window_features()
    normalizers = [("MinMaxXYScaler", MinMaxXYScaler())]
    models = []
    if tf_installed:
        nets = _networks()
        shape = {"input_dimension": (1,), "output_dimension": 1, "verbose": 0}
        models = [
            ("DNNRegressor", nets.DNNRegressor(**shape)),
            ("DeepDNNRegressor", nets.DeepDNNRegressor(**shape)),
        ]
    stages = [function_transformers, data_transformers, normalizers, models]
    return stages


def _value_transformers():
    return [
        ("Log", Log()),
        ("Reciprocal", Reciprocal()),
        ("Anscombe", Anscombe()),
        ("Sqrt", Sqrt()),
        ("Fisher", Fisher()),
        ("MeanDivision", MeanDivision()),
        ("MeanSubtraction", MeanSubtraction()),
        ("MeanDivisionLog", MeanDivisionLog()),
        ("MeanSubtractionLog", MeanSubtractionLog()),
    ]


def get_ML_forcaster_dag():
    """
    This Dag is used for a) Timeseries Prediction Pipeline (Regression)
    as non-timeseries models
    """
    function_transformers = _value_transformers()
    data_transformers = _window_features()
    models = [
        ("LinearRegression", LinearRegression()),
        ("DecisionTreeRegressor", DecisionTreeRegressor(random_state=RANDOM_STATE)),
    ]
    stages = [function_transformers, data_transformers, models]
    return stages


def get_extended_ML_forcaster_dag():
    """
    This Dag is used for a) Timeseries Prediction Pipeline (Regression)
    as non-timeseries models
    """
    function_transformers = [("SkipTransformer", Bypass())] + _value_transformers()
    data_transformers = _windowing()
    models = [
        ("LinearRegression", LinearRegression()),
        ("DecisionTreeRegressor", DecisionTreeRegressor(random_state=RANDOM_STATE)),
        ("MLPRegressor", MLPRegressor(random_state=RANDOM_STATE)),
        ("LinearSVR", LinearSVR(random_state=RANDOM_STATE)),
        ("HuberRegressor", HuberRegressor()),
        ("RandomForestRegressor", RandomForestRegressor(random_state=RANDOM_STATE)),
        ("GradientBoostingRegressor", GradientBoostingRegressor(random_state=RANDOM_STATE)),
    ]
    if xgboost_installed:
        models.append(("xgboost", XGBRegressor()))
    if lgbm_installed:
        models.append(("lightGBM", lgb.LGBMRegressor(random_state=RANDOM_STATE)))
    stages = [function_transformers, data_transformers, models]
    return stages


def _benchmark_models():
    return [
        ("LinearRegression", LinearRegression()),
        ("LinearSVR", LinearSVR(random_state=0)),
        ("HuberRegressor", HuberRegressor()),
        ("RandomForestRegressor", RandomForestRegressor(random_state=0)),
    ]


def get_benchmarked_ML_forcaster_dag(multi_output=False):
    """
    This Dag is used for a) Timeseries Prediction Pipeline (Regression)
    as non-timeseries models

    Parameters
    ----------
    multi_output : boolean
        True if more than 1 target columns are present, otherwise False. Default is set to False.
    """
    function_transformers = [
        ("SkipTransformer", Bypass()),
        ("Log", Log()),
        ("Reciprocal", Reciprocal()),
        ("Sqrt", Sqrt()),
        ("MeanDivision", MeanDivision()),
        ("MeanSubtraction", MeanSubtraction()),
        ("MeanDivisionLog", MeanDivisionLog()),
    ]
    data_transformers = _windowing()
    models = _benchmark_models()
    if multi_output:
        models = [(name, MultiOutputRegressor(model)) for name, model in _benchmark_models()]
    stages = [function_transformers, data_transformers, models]
    return stages


def get_fast_ML_forecaster_dag():
    """
    This Dag is used for Timeseries Prediction Pipeline (Regression)
    as non-timeseries models.
    """
    data_transformers = _windowing()
    models = [
        ("LinearRegression", LinearRegression()),
        ("DecisionTreeRegressor", DecisionTreeRegressor(random_state=RANDOM_STATE)),
        ("MLPRegressor", MLPRegressor(random_state=RANDOM_STATE)),
        ("LinearSVR", LinearSVR(random_state=RANDOM_STATE)),
        ("HuberRegressor", HuberRegressor()),
        ("GradientBoostingRegressor", GradientBoostingRegressor(random_state=RANDOM_STATE)),
    ]
    stages = [data_transformers, models]
    return stages


ML_FORECAST_DAG = get_ML_forcaster_dag()
DL_FORECAST_DAG = _DeferredPlan(get_DL_forcaster_dag)
TS_DL_FORECAST_DAG = _DeferredPlan(get_timeseries_DL_forcaster_dag)
STATS_FORECAST_DAG = get_stats_forcaster_dag()
STATS_FORECAST_DAG_Multi_Output_DAG = get_stats_forcaster_dag(multi_output=True)
Extended_ML_Forecast_DAG = get_extended_ML_forcaster_dag()
FAST_ML_Forecast_DAG = get_fast_ML_forecaster_dag()
BENCHMARK_ML_Forecaster_DAG = get_benchmarked_ML_forcaster_dag()
BENCHMARK_ML_Forecaster_Multi_Output_DAG = get_benchmarked_ML_forcaster_dag(multi_output=True)
DEBUG_DAG = get_debugging_dag()
