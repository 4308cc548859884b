"""Operator `PointwiseBoundedAnomalyDetector`: flags values outside the forecast interval of a
statistical forecasting model of the time-series engine (Holt-Winters, ARIMA, BATS, automatic
selection or an ARIMAX variant)."""

from quilta_ts_libs.anomaly_detection.estimators.tessmar.band_excursion_alarm import (
    PointwiseBoundedAnomalyDetector as model_to_be_wrapped,
)
from quilta_ts_libs.tavo._shared_param_specs import *  # noqa: F401,F403 - the shared pieces
from quilta_ts_libs.tavo._shared_param_specs import (
    get_schema_feature_columns,
    get_schema_lookback_win,
    get_schema_target_columns,
)
from quilta_ts_libs.anomaly_detection.estimators.constants import RUNMODE_TEST
import quilta_ts_libs._platform.tavo.docstrings
import quilta_ts_libs._platform.tavo.operators
from quilta_ts_libs._platform import tavo


class _PointwiseBoundedAnomalyDetectorImpl:
    def __init__(
        self,
        confidence_interval=0.95,
        algorithm="hw",
        algorithm_type="additive",
        ts_icol_loc=-1,
        log_transform=False,
        lookback_win=1,
        target_column_indices=-1,
        feature_column_indices=-1,
        error_history_length=2,
        use_full_error_history=False,
        error_horizon_length=2,
        max_anomaly_count=-1,
        update_with_anomaly=True,
        run_mode=RUNMODE_TEST,
        **kwargs,
    ):
        self._wrapped_model = model_to_be_wrapped(
            confidence_interval=confidence_interval,
            algorithm=algorithm,
            algorithm_type=algorithm_type,
            ts_icol_loc=ts_icol_loc,
            log_transform=log_transform,
            lookback_win=lookback_win,
            target_column_indices=target_column_indices,
            feature_column_indices=feature_column_indices,
            error_history_length=error_history_length,
            use_full_error_history=use_full_error_history,
            error_horizon_length=error_horizon_length,
            max_anomaly_count=max_anomaly_count,
            update_with_anomaly=update_with_anomaly,
            run_mode=run_mode,
            **kwargs,
        )

    def fit(self, X, y=None, _reset_model=True, **fit_params):
        self._wrapped_model.fit(X, y, _reset_model, **fit_params)
        return self

    def predict(self, X=None):
        return self._wrapped_model.predict(X)

    def anomaly_score(self, X=None, **predict_params):
        return self._wrapped_model.anomaly_score(X, **predict_params)

    def decision_function(self, X=None):
        return self._wrapped_model.decision_function(X)


_ALGORITHM_TEXT = (
    "Algorithm that is used to initialize the prediction model. Currently supported are 'hw' i.e. holtwinters,"
    "\n                'arima','bats', autoforecaster i.e., BATS model with Box-Conx transformation. Algorithm specific parameters"
    "\n                also need to be specified."
    "\n                Additive and multiplicative variants of the Holt-Winters Seasonal forecasting method. This implementation of"
    "\n                the Holt-Winter algorithm variants assumes that the data it receives satisfy the above conditions."
    "\n                Any pre-processing the data needs in order to satisfy the above assumptions should take place prior to model"
    "\n                updates and calls for prediction. This approach was followed in order to allow any type of pre-processing"
    "\n                (for example for filling missing values) on the data, independent of the H-W core calculations."
    "\n                Implementation of BATS (Box-Cox transform, ARMA errors, Trend, and Seasonal components) Algorithms"
    "\n                Reference: \"Forecasting time series with complex seasonal patterns using exponential smoothing\""
    "\n                If algorithm = autoforecaster, This trains all models and to keep running statistics on their forecasting"
    "\n                errors as updates are requested. The error statistics are used to continually update the selection"
    "\n                of the best model, which is used to do the forecasts in the super class. The algorithm becomes initialized as"
    "\n                soon as the first algorithm becomes initialized so as to allow forecasts as soon as possible. It continues to"
    "\n                rate new algorithms as they become initialized and/or subsequent updates are applied."
)

_ALGORITHM_TYPE_TEXT = (
    "(HoltWinters(hw) ONLY, i.e. when algorithm=tessmar.Forecasters.hw or algorithm='hw')"
    "\n                `additive` provides implementation of the additive variant of the Holt-Winters Seasonal forecasting method."
    "\n                The additive variant has the seasonal and trend/slope components enter the forecasting function in an"
    "\n                additive manner (see ref. 1), as in"
    "\n                See https://otexts.com/fpp3/holt-winters.html for more information."
    "\n                y(t+h) = L(t) + t*H(t) + S(t+h)"
    "\n                where"
    "\n                t = latest time for which the model has been updated"
    "\n                h = number of steps ahead for which a forecast is desired"
    "\n                L(t) = is the level estimate at time t"
    "\n                H(t) = is the slope at time t"
    "\n                S(t+h) = is the seasonal component at time t + h."
    "\n                `multiplicative`, provides implementation of the multiplicative variant of the Holt-Winters Seasonal forecasting"
    "\n                method. The multiplicative variant has the seasonal and trend/slope components enter the forecasting function"
    "\n                in a multiplicative manner (see ref. 1, pp. 329)."
    "\n                y(t+h) = (L(t) + t* H(t)) * S(t+h)"
)

_TS_ICOL_LOC_TEXT = (
    "This parameter tells the forecasting model the absolute location of the timestamp column. For specifying"
    "\ntime stamp location put value in array e.g., [0] if 0th column is time stamp. The array is to support"
    "\nmultiple timestamps in future. If ts_icol_loc = -1 that means no timestamp is provided and all data is"
    "\ntime series. With ts_icol_loc=-1, the model will assume all the data is ordered and equally sampled."
)

_USE_FULL_ERROR_HISTORY_TEXT = (
    "(ARIMA and HoltWinters (hw) ONLY) Trains arima model using full"
    "\nerror history from the data. If False, then only the last errorHorizonLength updates will be considered in the"
    "\nvalues returned. The resulting instance:"
    "\n1. does not force a model if suitable orders and/or coefficients can not be found. This can result in a model"
    "\nwhich can not be initialized."
    "\n2.picks the required amount of training data automatically."
    "\n3.finds the AR order automatically."
    "\n4. finds the MA order automatically."
    "\n5.finds the difference order automatically."
)

_ERROR_HORIZON_LENGTH_TEXT = (
    "(ARIMA ONLY) This parameter is used only when algorithm='arima' or tessmar.Forecasters.arima, this is error horizon for"
    "\nerror in arima model."
)

_hyperparams_schema = {
    "allOf": [
        {
            "description": "This first object lists all constructor arguments with their types, but omits constraints for conditional hyperparameters.",
            "type": "object",
            "additionalProperties": False,
            "required": [
                "confidence_interval",
                "algorithm",
                "algorithm_type",
                "ts_icol_loc",
                "log_transform",
                "lookback_win",
                "target_column_indices",
                "feature_column_indices",
                "error_history_length",
                "use_full_error_history",
                "error_horizon_length",
                "max_anomaly_count",
                "update_with_anomaly",
                "run_mode",
            ],
            "relevantToOptimizer": [],
            "properties": {
                "confidence_interval": {"description": "", "type": "number", "default": 0.95},
                "algorithm": {
                    "description": _ALGORITHM_TEXT,
                    "enum": [
                        "hw",
                        "arima",
                        "bats",
                        "autoforecaster",
                        "arimax",
                        "arimax_palr",
                        "arimax_rsar",
                        "arimax_rar",
                        "arimax_dmlr",
                    ],
                    "default": "hw",
                },
                "algorithm_type": {
                    "description": _ALGORITHM_TYPE_TEXT,
                    "enum": ["additive", "multiplicative", None],
                    "default": "additive",
                },
                "ts_icol_loc": {
                    "description": _TS_ICOL_LOC_TEXT,
                    "anyOf": [{"type": "array", "items": {"type": "integer"}}, {"enum": [-1]}],
                    "default": -1,
                },
                "log_transform": {
                    "description": "Whether a log transform of the data should be applied before fitting the estimator.",
                    "anyOf": [{"type": "boolean"}, {"enum": [None]}],
                    "default": False,
                },
                "lookback_win": get_schema_lookback_win(1),
                "target_column_indices": get_schema_target_columns(-1),
                "feature_column_indices": get_schema_feature_columns(-1),
                "error_history_length": {"description": " (hw ONLY)", "type": "integer", "default": 2},
                "use_full_error_history": {
                    "description": _USE_FULL_ERROR_HISTORY_TEXT,
                    "type": "boolean",
                    "default": False,
                },
                "error_horizon_length": {
                    "description": _ERROR_HORIZON_LENGTH_TEXT,
                    "type": "integer",
                    "default": 2,
                },
                "max_anomaly_count": {"description": "", "type": "integer", "default": -1},
                "update_with_anomaly": {"description": "", "type": "boolean", "default": True},
                "run_mode": {"description": "", "enum": ["test", "integration"], "default": "test"},
            },
        },
        {
            "description": "use_full_error_history can only be specified for arima or hw algorithms",
            "anyOf": [
                {
                    "type": "object",
                    "required": ["algorithm"],
                    "properties": {"algorithm": {"enum": ["hw", "arima"]}},
                },
                {
                    "type": "object",
                    "properties": {"use_full_error_history": {"enum": [False]}},
                },
            ],
        },
    ]
}

_input_fit_schema = {
    "type": "object",
    "required": ["X"],
    "additionalProperties": False,
    "properties": {
        "X": {
            "anyOf": [
                {"type": "array", "items": {"tavoType": "Any"}},
                {"type": "array", "items": {"type": "array", "items": {"tavoType": "Any"}}},
            ]
        },
        "y": {"tavoType": "Any"},
    },
}

_input_predict_schema = {
    "type": "object",
    "required": ["X"],
    "additionalProperties": False,
    "properties": {
        "X": {
            "anyOf": [
                {"type": "array", "items": {"tavoType": "Any"}},
                {"type": "array", "items": {"type": "array", "items": {"tavoType": "Any"}}},
            ]
        }
    },
}

_output_predict_schema = {
    "description": "Features; the outer array is over samples.",
    "anyOf": [
        {"type": "array", "items": {"tavoType": "Any"}},
        {"type": "array", "items": {"type": "array", "items": {"tavoType": "Any"}}},
    ],
}

_combined_schemas = {
    "$schema": "http://json-schema.org/draft-04/schema#",
    "description": "Operator from `quilta_ts_libs`_.\n.. _`quilta_ts_libs`: https://pypi.org/project/quilta-ts-libs",
    "documentation_url": "https://quilta-ts-libs.readthedocs.io/en/latest/modules/tavo_quilta.quilta_ts_libs.band_excursion_alarm.html",
    "import_from": "quilta_ts_libs.anomaly_detection.estimators.tessmar.band_excursion_alarm",
    "type": "object",
    "tags": {"pre": [], "op": ["classifer", "regressor", "estimator"], "post": []},
    "properties": {
        "hyperparams": _hyperparams_schema,
        "input_fit": _input_fit_schema,
        "input_predict": _input_predict_schema,
        "output_predict": _output_predict_schema,
    },
}

PointwiseBoundedAnomalyDetector = tavo.operators.make_operator(
    _PointwiseBoundedAnomalyDetectorImpl, _combined_schemas
)

tavo.docstrings.set_docstrings(PointwiseBoundedAnomalyDetector)
