"""Column transformer for series arrays that keeps its input columns and appends new ones."""

import numpy as np
from scipy import sparse
from sklearn.compose import ColumnTransformer

__all__ = ["TSColumnTransformer"]


def _dense(values):
    return values.toarray() if sparse.issparse(values) else np.asarray(values)


class TSColumnTransformer(ColumnTransformer):
    """scikit-learn's `ColumnTransformer` whose output is its input followed by the new columns.

    Each (name, transformer, columns) entry of `transformers` makes columns from the selected
    input columns, as in `ColumnTransformer`; the result keeps every input column at its index
    and appends the outputs of the transformers, in their order, to the right. Column indices
    that later pipeline steps hold therefore stay valid, and the added columns are numbered from
    the input's column count on. The parameters are those of `ColumnTransformer`; keep
    `remainder` at "drop", since the input columns are always kept.
    """

    def fit(self, X, y=None, **params):
        """Fit the transformers on their columns of X.

        Parameters
        ----------
        X : array-like of shape (n_rows, n_columns)
            Input rows.
        y : array-like, optional
            Passed to the transformers.
        **params :
            Passed to `ColumnTransformer.fit_transform`.

        Returns
        -------
        TSColumnTransformer
            The fitted transformer.

        Raises
        ------
        ValueError
            When a transformer's columns do not exist in X (from scikit-learn).
        """
        self.fit_transform(X, y, **params)
        return self

    def fit_transform(self, X, y=None, **params):
        """Fit the transformers and return X with their outputs appended.

        Parameters
        ----------
        X : array-like of shape (n_rows, n_columns)
            Input rows.
        y : array-like, optional
            Passed to the transformers.
        **params :
            Passed to `ColumnTransformer.fit_transform`.

        Returns
        -------
        ndarray of shape (n_rows, n_columns + n_added)
            Every input column at its index, then the new columns in transformer order.

        Raises
        ------
        ValueError
            When a transformer's columns do not exist in X (from scikit-learn).
        """
        return self._keep_input(X, super().fit_transform(X, y, **params))

    def transform(self, X, **params):
        """X with the fitted transformers' outputs appended.

        Parameters
        ----------
        X : array-like of shape (n_rows, n_columns)
            Input rows with the fitted columns.
        **params :
            Passed to `ColumnTransformer.transform`.

        Returns
        -------
        ndarray of shape (n_rows, n_columns + n_added)
            Every input column at its index, then the new columns in transformer order.

        Raises
        ------
        sklearn.exceptions.NotFittedError
            Before `fit`.
        """
        return self._keep_input(X, super().transform(X, **params))

    @staticmethod
    def _keep_input(X, added):
        X = np.asarray(X)
        added = _dense(added)
        if added.ndim == 1:
            added = added.reshape(-1, 1)
        if added.shape[1] == 0:
            return X.copy()
        return np.hstack([X, added])
