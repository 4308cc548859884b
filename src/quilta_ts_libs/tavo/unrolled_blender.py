"""Operator `UnrolledBlender`: the windowed ensemble forecaster over a regression search."""

from quilta_ts_libs.vorn.estimators.time_series.models.window_ensembles import (
    UnrolledBlender as model_to_be_wrapped,
)
import quilta_ts_libs._platform.tavo.docstrings
import quilta_ts_libs._platform.tavo.operators
from quilta_ts_libs._platform import tavo
from quilta_ts_libs.tavo import _operator_schemas


class _UnrolledBlenderImpl:
    def __init__(
        self,
        feature_columns,
        target_columns,
        lookback_win,
        pred_win,
        time_column=-1,
        init_time_optimization=False,
        data_transformation_scheme=None,
        total_execution_time=2,
        execution_time_per_pipeline=1,
        dag_granularity="default",
        execution_platform="spark_node_random_search",
        n_leaders_for_ensemble=5,
        n_estimators_for_pred_interval=30,
        max_samples_for_pred_interval=1.0,
        multistep_prediction_strategy=None,
        multistep_prediction_win=1,
        ensemble_type="voting",
        store_lookback_history=False,
        n_jobs=-1,
        look_ahead_fcolumns=None,
        estimator=None,
    ):
        self._hyperparams = {
            "feature_columns": feature_columns,
            "target_columns": target_columns,
            "lookback_win": lookback_win,
            "pred_win": pred_win,
            "time_column": time_column,
            "init_time_optimization": init_time_optimization,
            "data_transformation_scheme": data_transformation_scheme,
            "total_execution_time": total_execution_time,
            "execution_time_per_pipeline": execution_time_per_pipeline,
            "dag_granularity": dag_granularity,
            "execution_platform": execution_platform,
            "n_leaders_for_ensemble": n_leaders_for_ensemble,
            "n_estimators_for_pred_interval": n_estimators_for_pred_interval,
            "max_samples_for_pred_interval": max_samples_for_pred_interval,
            "multistep_prediction_strategy": multistep_prediction_strategy,
            "multistep_prediction_win": multistep_prediction_win,
            "ensemble_type": ensemble_type,
            "store_lookback_history": store_lookback_history,
            "n_jobs": n_jobs,
            "look_ahead_fcolumns": [] if look_ahead_fcolumns is None else look_ahead_fcolumns,
            "estimator": estimator,
        }
        self._wrapped_model = model_to_be_wrapped(**dict(self._hyperparams))

    def fit(self, X, y):
        self._wrapped_model.fit(X, y)
        return self

    def predict(self, X=None, **predict_params):
        return self._wrapped_model.predict(X, **predict_params)

    def predict_proba(self, X=None):
        return self._wrapped_model.predict_proba(X)


_hyperparams_schema = _operator_schemas.unrolled_blender_hyperparams()

_input_fit_schema = _operator_schemas.input_fit_schema()

_input_predict_schema = _operator_schemas.input_predict_schema()

_output_predict_schema = _operator_schemas.output_predict_schema()

_input_predict_proba_schema = _operator_schemas.input_predict_schema()

_output_predict_proba_schema = _operator_schemas.output_predict_schema()

_combined_schemas = _operator_schemas.combined_schemas(
    "unrolled_blender",
    "quilta_ts_libs.vorn.estimators.time_series.models.window_ensembles",
    _operator_schemas.FORECASTER,
    _hyperparams_schema,
    {
        "input_fit": _input_fit_schema,
        "input_predict": _input_predict_schema,
        "output_predict": _output_predict_schema,
        "input_predict_proba": _input_predict_proba_schema,
        "output_predict_proba": _output_predict_proba_schema,
    },
)

UnrolledBlender = tavo.operators.make_operator(_UnrolledBlenderImpl, _combined_schemas)

tavo.docstrings.set_docstrings(UnrolledBlender)
