"""Operator `LaggedColumnLearner`: a single-output regressor fitted once per target column.

A `regressor` given as an operator of the framework is turned into a scikit-learn estimator
once, at construction: a single operator into a one-step pipeline around its implementation
object, a pipeline of operators into the pipeline it exports. Any other regressor (a
scikit-learn estimator or pipeline) is handed on as it is.
"""

from quilta_ts_libs.sklearn.per_target_adapter import LaggedColumnLearner as model_to_be_wrapped
from sklearn.pipeline import make_pipeline
import quilta_ts_libs._platform.tavo.docstrings
import quilta_ts_libs._platform.tavo.operators
from quilta_ts_libs._platform import tavo
from quilta_ts_libs.tavo import _operator_schemas


class _LaggedColumnLearnerImpl:
    def __init__(self, regressor=None, n_jobs=None):
        if regressor is None:
            nested_op = None
        elif isinstance(regressor, tavo.operators.TrainableIndividualOp):
            nested_op = make_pipeline(regressor.impl)
        elif isinstance(regressor, tavo.operators.BasePipeline):
            nested_op = regressor.export_to_sklearn_pipeline()
        else:
            # a scikit-learn pipeline or estimator is used as it is
            nested_op = regressor
        self._hyperparams = {"regressor": nested_op, "n_jobs": n_jobs}
        self._wrapped_model = model_to_be_wrapped(**self._hyperparams)

    def fit(self, X, y):
        self._wrapped_model.fit(X, y)
        return self

    def predict(self, X, **predict_params):
        return self._wrapped_model.predict(X, **predict_params)


_hyperparams_schema = {
    "allOf": [
        {
            "description": "This first object lists all constructor arguments with their types, but omits constraints for conditional hyperparameters.",
            "type": "object",
            "additionalProperties": False,
            "required": ["regressor", "n_jobs"],
            "relevantToOptimizer": [],
            "properties": {
                "regressor": {
                    "description": "Regressor object.\nFor a multi-variate case, this is wrapped in sklearn.multioutput.MultiOutputRegressor.",
                    "anyOf": [{"tavoType": "operator"}, {"enum": [None]}],
                    "default": None,
                },
                "n_jobs": {
                    "description": "Number of CPU cores when parallelizing over targets in the case of a  multivariate time series.",
                    "anyOf": [
                        {
                            "description": "1 unless in joblib.parallel_backend context.",
                            "enum": [None],
                        },
                        {"description": "Use all processors.", "enum": [-1]},
                        {
                            "description": "Number of CPU cores.",
                            "type": "integer",
                            "minimum": 1,
                        },
                    ],
                    "default": None,
                },
            },
        }
    ]
}

_input_fit_schema = _operator_schemas.input_fit_schema()

_input_predict_schema = _operator_schemas.input_transform_schema()

_output_predict_schema = _operator_schemas.output_predict_schema()

_combined_schemas = _operator_schemas.combined_schemas(
    "lagged_column_learner",
    "quilta_ts_libs.sklearn.per_target_adapter",
    ("estimator", "regressor"),
    _hyperparams_schema,
    {
        "input_fit": _input_fit_schema,
        "input_predict": _input_predict_schema,
        "output_predict": _output_predict_schema,
    },
)

LaggedColumnLearner = tavo.operators.make_operator(_LaggedColumnLearnerImpl, _combined_schemas)

tavo.docstrings.set_docstrings(LaggedColumnLearner)
