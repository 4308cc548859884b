"""Cross-validation of an anomaly pipeline on folds with synthetic anomalies."""

from quilta_ts_libs.deps.vorn.anomaly_detection.fold_results import (  # noqa: F401 (offered by name)
    cross_validate_anomaly,
    cross_validate_score_anomaly,
)

__all__ = ["synthetic_repeated_validation"]


def synthetic_repeated_validation(estimator, X, scoring, cv, n_jobs=None, return_prediction=True):
    """The anomaly cross-validation of `estimator` under `cv`, results unchanged.

    Parameters
    ----------
    estimator : anomaly pipeline
        Cloned and fitted once per fold.
    X : (train, holdout) pair or series array
        What the folds are made from.
    scoring : scorer, name, list or dict of them
        As `cross_validate_anomaly` takes it (a scorer of `get_scorer_`, for instance).
    cv : cross-validation object
        A synthetic-anomaly generator of `recommend_cv`, for instance.
    n_jobs : int or None, default None
        Parallel folds.
    return_prediction : bool, default True
        Add each fold's holdout predictions.

    Returns
    -------
    dict
        What `cross_validate_anomaly` returns.
    """
    return cross_validate_anomaly(
        estimator=estimator,
        X=X,
        scoring=scoring,
        cv=cv,
        n_jobs=n_jobs,
        return_prediction=return_prediction,
    )
