"""Estimator surfaces for things without a model: a user function (`CallableModel`) and a
scikit-learn pipeline made only of transformers (`TransformerPipelineDeployer`).

Both prepare their input alike: an array or a list becomes a pandas ``DataFrame``, labelled with
``column_names`` when that is given (its length must match the number of columns). A result
that is a ``DataFrame`` is returned as a header-first array: row 0 holds the column labels, the
rows below hold the result's rows. Such an array mixes labels and numbers, so its dtype is
``object``; read ``result[1:].astype(float)`` for the numbers.

Pickled instances carry the user function or the pipeline (and whatever code they reach):
unpickle only objects from trusted sources, as any pickle may run code when loaded.
"""

import numpy as np
import pandas as pd
from sklearn.base import BaseEstimator, clone
from sklearn.utils.validation import check_is_fitted

__all__ = ["CallableModel", "TransformerPipelineDeployer"]

_SIZE_MESSAGE = "Size of column_names must be equal to n_features in the input"


def _prepare(X, column_names):
    if isinstance(X, (list, np.ndarray)):
        X = pd.DataFrame(X)
        if column_names:
            if len(column_names) != X.shape[1]:
                raise Exception(_SIZE_MESSAGE)
            X.columns = column_names
    return X


class _ArgumentsAsGiven(BaseEstimator):
    """Parameter access for a constructor that stores a new empty mapping in place of a false
    keyword mapping (None, {}): `get_params` reports the argument as it was given while the
    attribute still holds the mapping made from it, so that `clone` builds an equal object;
    `set_params` applies the constructor's rule to a new value."""

    _mapping_parameter = None

    def _keep_given(self, given):
        # The argument beside the mapping made from it; a later assignment to the attribute
        # breaks the pair and the attribute is reported instead.
        self._given_mapping = (given, getattr(self, self._mapping_parameter))

    def get_params(self, deep=True):
        params = super().get_params(deep=deep)
        name = self._mapping_parameter
        given, made = getattr(self, "_given_mapping", (None, None))
        if name in params and made is not None and params[name] is made:
            params[name] = given
        return params

    def set_params(self, **params):
        name = self._mapping_parameter
        has_mapping = name in params
        given = params.pop(name, None)
        super().set_params(**params)
        if has_mapping:
            setattr(self, name, given if given else {})
            self._keep_given(given)
        return self


def _header_first(table):
    """The header-first array of a DataFrame: its labels as row 0, then its rows."""
    labels = list(table.columns)
    header = pd.DataFrame([labels], columns=labels)
    return pd.concat([header, table], ignore_index=True).values


class CallableModel(_ArgumentsAsGiven):
    """A user function as an estimator: `predict` calls ``custom_function(X, **custom_function_args)``
    on the prepared input and returns its result (a ``DataFrame`` result as its header-first
    array); `fit` learns nothing.

    Parameters
    ----------
    custom_function : callable
    custom_function_args : mapping or None
        Keyword arguments of every call (a fresh copy each time). The attribute holds a new
        empty mapping for None or an empty one; `get_params` reports the argument as given.
    column_names : sequence or None
        Labels for array or list input.
    """

    _mapping_parameter = "custom_function_args"

    def __init__(self, custom_function, custom_function_args=None, column_names=None):
        self.custom_function = custom_function
        self.custom_function_args = {}
        self.column_names = column_names
        if custom_function_args:
            self.custom_function_args = custom_function_args
        self._keep_given(custom_function_args)

    def fit(self, X):
        """Learns nothing; returns the estimator."""
        return self

    def predict(self, X):
        """The function's result on the prepared X."""
        X = _prepare(X, self.column_names)
        func, kwargs = self.custom_function, self.custom_function_args
        result = func(X, **kwargs)
        if isinstance(result, pd.DataFrame):
            return _header_first(result)
        return result


class TransformerPipelineDeployer(_ArgumentsAsGiven):
    """A transformer-only scikit-learn pipeline as an estimator: `fit` fits the pipeline on the
    prepared X; `predict` transforms X with that fitted pipeline and returns the transformed
    data (a ``DataFrame`` as its header-first array; of a tuple result its first element).
    Errors of the preparation or of the pipeline reach the caller.

    Parameters
    ----------
    sk_pipeline : sklearn.pipeline.Pipeline
        Held as ``pipeline``; a clone is fitted, so the object given stays unfitted.
    predict_params : mapping or None
        Keyword arguments of the pipeline's ``fit`` (a fresh copy each time). The attribute
        holds a new empty mapping for None or an empty one; `get_params` reports the argument
        as given.
    column_names : sequence or None
        Labels for array or list input.

    Attributes
    ----------
    pipeline_ : the fitted pipeline.
    """

    _mapping_parameter = "predict_params"

    def __init__(self, sk_pipeline, predict_params=None, column_names=None):
        self.pipeline = sk_pipeline
        self.predict_params = {}
        self.column_names = column_names
        if predict_params:
            self.predict_params = predict_params
        self._keep_given(predict_params)

    # The constructor names its pipeline `sk_pipeline`; parameter access reads and sets it here.
    @property
    def sk_pipeline(self):
        return self.pipeline

    @sk_pipeline.setter
    def sk_pipeline(self, value):
        self.pipeline = value

    def fit(self, X):
        """Fits a clone of the pipeline on the prepared X; returns the deployer."""
        X = _prepare(X, self.column_names)
        self.pipeline_ = clone(self.pipeline).fit(X, **self.predict_params)
        return self

    def predict(self, X):
        """X transformed by the pipeline fitted in `fit`."""
        check_is_fitted(self, "pipeline_")
        result = self.pipeline_.transform(_prepare(X, self.column_names))
        if isinstance(result, tuple):
            result = result[0]
        if isinstance(result, pd.DataFrame):
            return _header_first(result)
        return result
