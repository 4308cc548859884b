"""`LaggedColumnLearner`: a single-output regressor fitted once per target column.

With one target the wrapper fits a clone of the given regressor; with several it wraps the
regressor in scikit-learn's `MultiOutputRegressor`, which fits one clone per target column over
`n_jobs` workers. The regressor handed to the constructor is never fitted itself.
"""

from sklearn.base import BaseEstimator, clone
from sklearn.exceptions import NotFittedError
from sklearn.multioutput import MultiOutputRegressor


class MissingRegressorError(ValueError, AttributeError):
    """No regressor was given. A ValueError naming the argument, and an AttributeError as the
    fit of the missing regressor has always raised."""


class LaggedColumnLearner(BaseEstimator):
    """A single-output regressor fitted once per target column.

    Parameters
    ----------
    regressor : estimator
        Single-output scikit-learn regressor; cloned, never fitted itself.
    n_jobs : int or None, default None
        Workers of `MultiOutputRegressor` when there are several target columns.

    Attributes
    ----------
    regressor_ : estimator
        The fitted clone, or the fitted `MultiOutputRegressor`.
    """
    def __init__(self, regressor=None, n_jobs=None):
        self.regressor = regressor
        self.n_jobs = n_jobs

    def __repr__(self, N_CHAR_MAX=700):
        return f"{type(self).__name__}({type(self.regressor).__name__})"

    def fit(self, X, y):
        """Fit a clone of the regressor per target column.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Inputs, such as lag windows.
        y : ndarray of shape (n_samples,) or (n_samples, n_targets)
            Targets; several columns get one clone each.

        Returns
        -------
        LaggedColumnLearner
            The fitted learner.

        Raises
        ------
        MissingRegressorError
            When no regressor was given: there is none to fit (a ValueError and an
            AttributeError).
        AttributeError
            When y is not an array (it has no `ndim`).
        """
        if self.regressor is None:
            raise MissingRegressorError(
                f"{type(self).__name__} needs regressor: the single-output scikit-learn "
                f"regressor to fit once per target column, such as LinearRegression(); got None"
            )
        if y.ndim > 1 and y.shape[1] > 1:
            self.regressor_ = MultiOutputRegressor(estimator=self.regressor, n_jobs=self.n_jobs)
        else:
            # A copy, so that the caller's regressor stays unfitted and can be shared.
            self.regressor_ = clone(self.regressor, safe=False)
        self.regressor_.fit(X, y)
        return self

    @property
    def get_estimators(self):
        """The fitted per-target models: the members of a multi-output fit (or of a regressor
        that keeps its fitted members as `estimators_`), else a list of the one model."""
        if hasattr(self, "regressor_"):
            if hasattr(self.regressor_, "estimators_"):
                return self.regressor_.estimators_
            return [self.regressor_]
        return [self.regressor]

    def predict(self, X):
        """Predictions of the fitted regressor(s).

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Inputs with the training columns.

        Returns
        -------
        ndarray of shape (n_samples,) or (n_samples, n_targets)
            One column per target column, in the targets' units.

        Raises
        ------
        sklearn.exceptions.NotFittedError
            Before `fit` (an AttributeError as well).
        """
        if not hasattr(self, "regressor_"):
            raise NotFittedError(f"{type(self).__name__} is not fitted yet: call fit first")
        return self.regressor_.predict(X)
