"""Pieces of the implementation classes that several operator wrappers share."""

import inspect as _inspect

_REQUIRED = ("feature_columns", "target_columns", "lookback_win", "pred_win")

# the blenders' optional arguments with their defaults, in constructor order
_BLENDER_DEFAULTS = (
    ("time_column", -1),
    ("init_time_optimization", False),
    ("data_transformation_scheme", None),
    ("total_execution_time", 2),
    ("execution_time_per_pipeline", 1),
    ("dag_granularity", "default"),
    ("execution_platform", "spark_node_random_search"),
    ("n_leaders_for_ensemble", 5),
    ("n_estimators_for_pred_interval", 30),
    ("max_samples_for_pred_interval", 1.0),
    ("multistep_prediction_strategy", None),
    ("multistep_prediction_win", 1),
    ("ensemble_type", "voting"),
    ("multivariate_column_encoding", False),
    ("store_lookback_history", False),
    ("n_jobs", -1),
    ("look_ahead_fcolumns", None),
    ("estimator", None),
)


class TransformerImpl:
    """Fit and transform of an implementation class that hands both to its wrapped model."""

    def fit(self, X, y=None):
        self._wrapped_model.fit(X, y)
        return self

    def transform(self, X, y=None):
        return self._wrapped_model.transform(X, y)


def blender_init(wrapped_class, multivariate_column_encoding=True):
    """The constructor of a blender's implementation class: it takes the blender's arguments
    (by position or name; the column encoding only where `multivariate_column_encoding`),
    keeps them as the hyper-parameters (no look-ahead columns given becomes a new empty list)
    and builds the model `wrapped_class()` names at that time from a copy of them."""
    keyword = _inspect.Parameter.POSITIONAL_OR_KEYWORD
    parameters = [_inspect.Parameter("self", keyword)]
    parameters += [_inspect.Parameter(name, keyword) for name in _REQUIRED]
    parameters += [
        _inspect.Parameter(name, keyword, default=default)
        for name, default in _BLENDER_DEFAULTS
        if multivariate_column_encoding or name != "multivariate_column_encoding"
    ]
    signature = _inspect.Signature(parameters)

    def __init__(self, *args, **kwargs):
        bound = signature.bind(self, *args, **kwargs)
        bound.apply_defaults()
        hyperparams = dict(list(bound.arguments.items())[1:])
        if hyperparams["look_ahead_fcolumns"] is None:
            hyperparams["look_ahead_fcolumns"] = []
        self._hyperparams = hyperparams
        self._wrapped_model = wrapped_class()(**dict(hyperparams))

    __init__.__signature__ = signature
    return __init__


def forecaster_fit(self, X, y):
    self._wrapped_model.fit(X, y)
    return self


def forecaster_predict(self, X=None, **predict_params):
    return self._wrapped_model.predict(X, **predict_params)


def forecaster_predict_proba(self, X=None):
    return self._wrapped_model.predict_proba(X)
