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


def _header_first(table):
    """The header-first array of a DataFrame: its labels as row 0, then its rows."""
    labels = list(table.columns)
    header = pd.DataFrame([labels], columns=labels)
    return pd.concat([header, table], ignore_index=True).values


class CallableModel(BaseEstimator):
    """A user function as an estimator: `predict` calls ``custom_function(X, **custom_function_args)``
    on the prepared input and returns its result (a ``DataFrame`` result as its header-first
    array); `fit` learns nothing.

    Parameters
    ----------
    custom_function : callable
    custom_function_args : mapping or None
        Keyword arguments of every call (a fresh copy each time).
    column_names : sequence or None
        Labels for array or list input.
    """

    def __init__(self, custom_function, custom_function_args=None, column_names=None):
        self.custom_function = custom_function
        self.custom_function_args = {}
        self.column_names = column_names
        if custom_function_args:
            self.custom_function_args = custom_function_args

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


class TransformerPipelineDeployer(BaseEstimator):
    """A transformer-only scikit-learn pipeline as an estimator: `fit` fits the pipeline on the
    prepared X; `predict` transforms X with that fitted pipeline and returns the transformed
    data (a ``DataFrame`` as its header-first array; of a tuple result its first element).
    Errors of the preparation or of the pipeline reach the caller.

    Parameters
    ----------
    sk_pipeline : sklearn.pipeline.Pipeline
        Held as ``pipeline``; a clone is fitted, so the object given stays unfitted.
    predict_params : mapping or None
        Keyword arguments of the pipeline's ``fit`` (a fresh copy each time).
    column_names : sequence or None
        Labels for array or list input.

    Attributes
    ----------
    pipeline_ : the fitted pipeline.
    """

    def __init__(self, sk_pipeline, predict_params=None, column_names=None):
        self.pipeline = sk_pipeline
        self.predict_params = {}
        self.column_names = column_names
        if predict_params:
            self.predict_params = predict_params

    # The constructor names its pipeline `sk_pipeline`; parameter introspection reads it here.
    @property
    def sk_pipeline(self):
        return self.pipeline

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
