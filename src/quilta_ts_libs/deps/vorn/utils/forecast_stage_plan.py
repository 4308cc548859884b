"""Search spaces (stage lists) of the forecasting pipeline search.

A stage list is a list of stages in pipeline order; a stage is a list of alternatives, each a
pair (step name, new unfitted estimator). Every builder returns new lists and new instances;
the module constants at the end are built once at load and shared by their users.

The window stage of the machine-learning spaces holds the lookback-window transformer
`Flatten` of `quilta_ts_libs.deps.vorn.preprocessing.window_shapers`, the window transformer
that the forecasting pipeline sizes from its own window settings.
"""

import logging

from sklearn.ensemble import GradientBoostingRegressor, RandomForestRegressor
from sklearn.linear_model import HuberRegressor, LinearRegression
from sklearn.multioutput import MultiOutputRegressor
from sklearn.neural_network import MLPRegressor
from sklearn.svm import LinearSVR
from sklearn.tree import DecisionTreeRegressor

from quilta_ts_libs.deps.vorn.utils.bypass import Bypass

LOGGER = logging.getLogger(__name__)

xgboost_installed = False
try:
    from xgboost import XGBRegressor

    xgboost_installed = True
except Exception:
    LOGGER.error("ImportError in forecast_stage_plan : xgboost is not installed ")

lgbm_installed = False
try:
    import lightgbm as lgb

    lgbm_installed = True
except Exception:
    LOGGER.error("ImportError in forecast_stage_plan : lightgbm is not installed ")

tf_installed = False
try:
    import tensorflow as tf  # noqa: F401

    tf_installed = True
except Exception:
    LOGGER.error("ImportError in forecast_stage_plan : tensorflow is not installed ")

if tf_installed:
    from quilta_ts_libs.deps.vorn.deep_learning.regressor import (
        DeepCNNRegressor,
        DeepDNNRegressor,
        DeepLSTMRegressor,
        DNNRegressor,
        SeriesNetRegressor,
        SimpleCNNRegressor,
        SimpleLSTMRegressor,
        WaveNetRegressor,
    )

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
    Flatten,
    TimeTensorTransformer,
)
from quilta_ts_libs.deps.vorn.time_series.models.arima import ARIMAModel  # noqa: E402
from quilta_ts_libs.deps.vorn.time_series.models.mean import MeanModel  # noqa: E402
from quilta_ts_libs.deps.vorn.time_series.models.sarima import SARIMAModel  # noqa: E402
from quilta_ts_libs.deps.vorn.time_series.models.zero import ZeroModel  # noqa: E402

RANDOM_STATE = 42


def _windowing():
    return [("Flatten", Flatten())]


def get_stats_forcaster_dag(multi_output=False):
    """
    This Dag is used for a) Timeseries Prediction Pipeline (Regression)
    as timeseries models
    """
    if multi_output:
        stats_dag = [("MeanModel", MeanModel()), ("ZeroModel", ZeroModel())]
    else:
        stats_dag = [("ARIMAModel", ARIMAModel()), ("SARIMAModel", SARIMAModel())]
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
    # the window tensor transformer's constructor requires column positions: the first column
    tensor = TimeTensorTransformer(feature_col_index=[0], target_col_index=[0])
    transformers = [("TimeTensorTransformer", tensor)]
    ts_models = []
    if tf_installed:
        shape = {"input_dimension": (1, 1), "output_dimension": 1, "verbose": 0}
        ts_models = [
            ("SimpleLSTMRegressor", SimpleLSTMRegressor(**shape)),
            ("DeepLSTMRegressor", DeepLSTMRegressor(**shape)),
            ("SimpleCNNRegressor", SimpleCNNRegressor(**shape)),
            ("DeepCNNRegressor", DeepCNNRegressor(**shape)),
            ("WaveNetRegressor", WaveNetRegressor(**shape)),
            ("SeriesNetRegressor", SeriesNetRegressor(**shape)),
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
    data_transformers = _windowing()
    normalizers = [("MinMaxXYScaler", MinMaxXYScaler())]
    models = []
    if tf_installed:
        shape = {"input_dimension": (1,), "output_dimension": 1, "verbose": 0}
        models = [
            ("DNNRegressor", DNNRegressor(**shape)),
            ("DeepDNNRegressor", DeepDNNRegressor(**shape)),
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
    data_transformers = _windowing()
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
DL_FORECAST_DAG = get_DL_forcaster_dag()
TS_DL_FORECAST_DAG = get_timeseries_DL_forcaster_dag()
STATS_FORECAST_DAG = get_stats_forcaster_dag()
STATS_FORECAST_DAG_Multi_Output_DAG = get_stats_forcaster_dag(multi_output=True)
Extended_ML_Forecast_DAG = get_extended_ML_forcaster_dag()
FAST_ML_Forecast_DAG = get_fast_ML_forecaster_dag()
BENCHMARK_ML_Forecaster_DAG = get_benchmarked_ML_forcaster_dag()
BENCHMARK_ML_Forecaster_Multi_Output_DAG = get_benchmarked_ML_forcaster_dag(multi_output=True)
DEBUG_DAG = get_debugging_dag()
