"""Mixin to simplify wrapping spark estimators.

`SparkEstimatorModelMixin` wraps a Spark estimator together with the model its `fit` returns;
`SparkTransformerMixin` wraps a Spark transformer, which needs no fit. Both hand the Spark objects
a Spark frame when the block class sets `_INTERNAL_TIMESERIES_IMPL` to "spark".
"""

import os

from quilta_ts_libs.deps.belcar_core.toolkit import chanlog
from quilta_ts_libs.deps.belcar_core.toolkit.errors import fault_reporter
from quilta_ts_libs.deps.belcar_ts.blocks.estimator_traits import SKLearnEstimatorMixin, SKLearnTransformerMixin
from quilta_ts_libs.deps.belcar_ts.data_model import AnyTimeSeriesType
from quilta_ts_libs.deps.belcar_ts.wrapper_foundation import _check_model_path

log = chanlog.use_channel("SparkTransformerMixin")
error = fault_reporter.get(log)


class SparkEstimatorModelMixin(SKLearnEstimatorMixin, SKLearnTransformerMixin):
    """Wraps both the estimator (a PySpark `Estimator`) and the model its fit returns (a PySpark
    `Model`) to give consistent behaviour.

    The block class sets `_WRAPPED_CLASS` (the estimator class) and `_WRAPPED_PYSPARK_MODEL_CLASS`
    (the model class); both classes offer `load_model`, and their objects `save_model`.
    """

    def __init__(self, *args, **kwargs):
        cls = self.__class__
        error.value_check(
            "<BTS85604519E>",
            isinstance(cls._WRAPPED_PYSPARK_MODEL_CLASS, type),
            "Programming Error: cls._WRAPPED_PYSPARK_MODEL_CLASS must be a type: [{}]",
            cls._WRAPPED_PYSPARK_MODEL_CLASS,
        )
        model = kwargs.get("model")
        trmodel = kwargs.pop("_trmodel", None)
        error.value_check(
            "<BTS02746657E>",
            (model is None) == (trmodel is None),
            "Cannot initialize with prebuilt model unless both model and _trmodel are specified",
        )
        self._trmodel = trmodel
        super().__init__(*args, **kwargs)

    def fit(self, X: AnyTimeSeriesType, *args, **kwargs) -> "SparkEstimatorModelMixin":
        """Delegate fitting to the wrapped model."""
        with self._fitting_call():
            with self._convert_to_internal_timeseries_type(X, **kwargs) as (series, call_kwargs):
                self._trmodel = self._wrapped_model.fit(series, *args, **call_kwargs)
        return self

    def transform(self, X: AnyTimeSeriesType, *args, **kwargs) -> AnyTimeSeriesType:
        """The fitted model's `transform` of `X` (further positional arguments are ignored)."""
        with self._convert_to_internal_timeseries_type(X, **kwargs) as (series, call_kwargs):
            return self._trmodel.transform(dataset=series, **call_kwargs)

    def _save_artifacts(self, model_path: str):
        """Write the estimator under `model_path`/estimator and the model under `model_path`/model."""
        _check_model_path(model_path)
        self._wrapped_model.save_model(os.path.join(model_path, "estimator"))
        self._trmodel.save_model(os.path.join(model_path, "model"))

    @classmethod
    def _load_artifacts(cls, model_path: str) -> dict:
        """{"model": estimator, "_trmodel": fitted model} read from `model_path` (model first)."""
        _check_model_path(model_path)
        trmodel = cls._WRAPPED_PYSPARK_MODEL_CLASS.load_model(os.path.join(model_path, "model"))
        model = cls._WRAPPED_CLASS.load_model(os.path.join(model_path, "estimator"))
        return {"model": model, "_trmodel": trmodel}


class SparkTransformerMixin(SKLearnTransformerMixin):
    """Conversion behaviour for Spark objects derived from PySpark's `Transformer`."""
