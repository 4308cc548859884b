"""The two steps of the low-rank fillers on a matrix whose missing cells hold provisional values."""

import numpy as np
from sklearn.base import clone


def _change_score(new_imputed, imputed, X_nan):
    """Variance-scaled squared change of the matrix from `imputed`, per missing cell."""
    variance = np.var(new_imputed, axis=0)
    total = np.sum((new_imputed - imputed) ** 2 / (1e-6 + variance))
    return total / (1e-6 + np.count_nonzero(X_nan))


def _fit_decomposition(estimator, imputed, new_imputed, X_nan, max_iter, tol):
    """Fits a copy of `estimator` to `new_imputed` again and again, each time writing its
    reconstruction into the cells of `X_nan`, at most `max_iter` times, until two successive
    change scores differ by less than `tol`. Returns the fitted copy; `new_imputed` holds the
    filled matrix."""
    gammas = []
    fitted = clone(estimator)
    for _ in range(max_iter):
        fitted.fit(new_imputed)
        reconstruction = fitted.inverse_transform(fitted.transform(new_imputed))
        new_imputed[X_nan] = np.asarray(reconstruction)[X_nan]
        gammas.append(_change_score(new_imputed, imputed, X_nan))
        if len(gammas) >= 2 and abs(gammas[-1] - gammas[-2]) < tol:
            break
    return fitted


def _transform_decomposition(estimator, scaler, X, X_nan):
    """Writes the reconstruction of `X` by the fitted `estimator` into its cells of `X_nan` and
    returns `X`. With a `scaler`, `X` is taken as scaled: it comes back wholly in the scaler's
    original units, the known cells through its ``inverse_transform`` as well."""
    reconstruction = np.asarray(estimator.inverse_transform(estimator.transform(X)))
    if scaler:
        reconstruction = np.asarray(scaler.inverse_transform(reconstruction))
        X[...] = np.asarray(scaler.inverse_transform(X))
    X[X_nan] = reconstruction[X_nan]
    return X
