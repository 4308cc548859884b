"""Operator `UnivariateSparseLinkAlarm`: relationship anomaly detection by a Gaussian graphical
model (a QUIC-solved sparse precision matrix) over the lookback windows of a series."""

from quilta_ts_libs.anomaly_detection.estimators.belcar_ts.coupling_detector import (
    UnivariateSparseLinkAlarm as model_to_be_wrapped,
)
from quilta_ts_libs.deps.vorn.preprocessing.window_shapers import Flatten
from quilta_ts_libs.deps.vorn.anomaly_detection.dependency_network_detector import (
    GaussianGraphicalModel,
)
from quilta_ts_libs.deps.vorn.anomaly_detection.detector_adapter import DetectorAdapter
from quilta_ts_libs.deps.vorn.anomaly_detection.algorithms.newton_precision import GraphQUIC
from quilta_ts_libs.tavo._shared_param_specs import *  # noqa: F401,F403 - the shared pieces
from quilta_ts_libs.anomaly_detection.estimators.utils.forecast_modes import ForecastModes
import quilta_ts_libs._platform.tavo.docstrings
import quilta_ts_libs._platform.tavo.operators
from quilta_ts_libs._platform import tavo


class _UnivariateSparseLinkAlarmImpl:
    def __init__(
        self,
        steps=None,
        *,
        feature_columns=None,
        target_columns=None,
        lookback_win=None,
        pred_win=0,
        time_column=None,
        store_lookback_history=True,
        distance_metric="mse",
        observation_window=10,
        scoring_method="otsu_label",
        scoring_threshold=2,
        **kwargs,
    ):
        if steps is None:
            steps = [
                ("flatten", Flatten()),
                (
                    "GGM_GraphLasso",
                    DetectorAdapter(
                        base_learner=GaussianGraphicalModel(
                            sliding_window_size=0, base_learner=GraphQUIC(), scale=True
                        ),
                        predict_function="predict",
                        score_sign=1,
                    ),
                ),
            ]
        self._wrapped_model = model_to_be_wrapped(
            steps=steps,
            feature_columns=feature_columns,
            target_columns=target_columns,
            lookback_win=lookback_win,
            pred_win=pred_win,
            time_column=time_column,
            store_lookback_history=store_lookback_history,
            distance_metric=distance_metric,
            observation_window=observation_window,
            scoring_method=scoring_method,
            scoring_threshold=scoring_threshold,
            **kwargs,
        )

    def fit(self, X, y=None, **fit_params):
        self._wrapped_model.fit(X, y, **fit_params)
        return self

    def predict(self, X=None, **predict_params):
        return self._wrapped_model.predict(X, **predict_params)

    def anomaly_score(self, X, prediction_type=ForecastModes.Sliding.value):
        return self._wrapped_model.anomaly_score(X, prediction_type=prediction_type)

    def decision_function(self, X):
        return self._wrapped_model.decision_function(X)


_DEFAULT_STEPS_TEXT = (
    ""
    "\n                            ["
    "\n                                (\"flatten\", Flatten()),"
    "\n                                ("
    "\n                                    \"GGM_GraphLasso\","
    "\n                                    DetectorAdapter("
    "\n                                        base_learner=GaussianGraphicalModel(sliding_window_size=0, base_learner=GraphQUIC(), scale=True),"
    "\n                                        predict_function=\"predict\","
    "\n                                        score_sign=1,"
    "\n                                    ),"
    "\n                                ),"
    "\n                            ]"
    "\n                            "
)

_hyperparams_schema = {
    "allOf": [
        {
            "description": "This first object lists all constructor arguments with their types, but omits constraints for conditional hyperparameters.",
            "type": "object",
            "additionalProperties": False,
            "required": [
                "steps",
                "feature_columns",
                "target_columns",
                "lookback_win",
                "time_column",
                "store_lookback_history",
                "distance_metric",
                "observation_window",
                "scoring_method",
                "scoring_threshold",
            ],
            "relevantToOptimizer": [],
            "properties": {
                "steps": get_schema_two_steps(_DEFAULT_STEPS_TEXT),
                "feature_columns": get_schema_feature_columns(None),
                "target_columns": get_schema_target_columns(None),
                "lookback_win": get_schema_lookback_win(None),
                "pred_win": get_schema_pred_win(0),
                "time_column": get_schema_time_column(None),
                "store_lookback_history": schema_store_lookback_history,
                "distance_metric": schema_distance_metric,
                "observation_window": schema_observation_window,
                "scoring_method": get_schema_scoring_method(),
                "scoring_threshold": schema_scoring_threshold,
            },
        }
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
    "documentation_url": "https://quilta-ts-libs.readthedocs.io/en/latest/modules/tavo_quilta.quilta_ts_libs.sparse_link_alarm.html",
    "import_from": "quilta_ts_libs.anomaly_detection.estimators.belcar_ts.coupling_detector",
    "type": "object",
    "tags": {"pre": [], "op": ["classifer", "regressor", "estimator"], "post": []},
    "properties": {
        "hyperparams": _hyperparams_schema,
        "input_fit": _input_fit_schema,
        "input_predict": _input_predict_schema,
        "output_predict": _output_predict_schema,
    },
}

UnivariateSparseLinkAlarm = tavo.operators.make_operator(_UnivariateSparseLinkAlarmImpl, _combined_schemas)

tavo.docstrings.set_docstrings(UnivariateSparseLinkAlarm)
