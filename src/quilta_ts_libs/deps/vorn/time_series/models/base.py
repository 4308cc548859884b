"""Base class of the forecasting models that work on the series itself."""

import inspect


class StateSpaceEstimator:
    """Marks a forecaster that is fitted on the whole series and forecasts from its own state.

    Such a model takes no lookback windows: a forecasting pipeline hands it the transformed
    series and calls ``predict(X, prediction_type=...)`` with "forecast", "training",
    "sliding" or another mode of the model. Subclasses put this class first and scikit-learn's
    ``BaseEstimator`` second, and define their own constructor, ``fit`` and ``predict``.
    """

    # No fitted results until ``fit`` has run; models test this before predicting.
    fitted_model_ = None


class StateSpaceTransformer:
    """Base of transformers that work on the whole series and keep its history.

    It offers the estimator parameter protocol over the subclass's constructor parameters:
    ``get_params`` lists them with their current values and ``set_params`` assigns them by
    name, so pipelines can read a step's parameter names and push column lists into it, and
    scikit-learn's ``clone`` can rebuild the step. Subclasses store every constructor
    parameter under an attribute of the same name.
    """

    @classmethod
    def _get_param_names(cls):
        init = cls.__init__
        if init is object.__init__:
            return []
        params = inspect.signature(init).parameters.values()
        return sorted(
            p.name for p in params if p.name != "self" and p.kind not in (p.VAR_POSITIONAL, p.VAR_KEYWORD)
        )

    def get_params(self, deep=True):
        out = {}
        for name in self._get_param_names():
            value = getattr(self, name)
            if deep and hasattr(value, "get_params") and not isinstance(value, type):
                out.update((f"{name}__{k}", v) for k, v in value.get_params().items())
            out[name] = value
        return out

    def set_params(self, **params):
        valid = self._get_param_names()
        for name, value in params.items():
            if name not in valid:
                raise ValueError(
                    f"Invalid parameter {name!r} for {type(self).__name__}; valid parameters: {valid}"
                )
            setattr(self, name, value)
        return self
