"""Divergences between two Gaussian models (a reference A and a compared B) and related scores.

Every function is stateless, leaves its arguments untouched and returns a new value. Square
matrices are p x p float arrays; "covariance" and "precision" are a model's covariance matrix and
its inverse.
"""

import math

import numpy as np
from scipy import linalg as sp_linalg
from sklearn.covariance import empirical_covariance
from sklearn.utils.extmath import fast_logdet

__all__ = [
    "compute_KL_divergence",
    "compute_stochstic_closest_points",
    "compute_KL_divergence_between_distribution",
    "compute_error_norm",
    "compute_score",
    "log_likelihood",
    "compute_mahalanobis",
]


def _conditional_divergence(w_a, l_a, lam_a, sig_a, W_a, l_b, lam_b):
    """Divergence of the conditional of one column under model B from that under model A."""
    return (
        w_a @ (l_b - l_a)
        + (l_b @ W_a @ l_b) / (2.0 * lam_b)
        - (l_a @ W_a @ l_a) / (2.0 * lam_a)
        + 0.5 * np.log(lam_a / lam_b)
        + 0.5 * sig_a * (lam_b - lam_a)
    )


def compute_KL_divergence(train_covariance, train_precision, test_covariance, test_precision,
                          feature_index):
    """Larger of the two directed divergences between the conditionals of column
    ``feature_index`` given the other columns under the train (A) and test (B) models."""
    cov_a = np.asarray(train_covariance, dtype=float)
    prec_a = np.asarray(train_precision, dtype=float)
    cov_b = np.asarray(test_covariance, dtype=float)
    prec_b = np.asarray(test_precision, dtype=float)
    p = cov_a.shape[0]
    i = int(feature_index)
    if not 0 <= i < p:
        raise IndexError(f"feature_index {feature_index} is out of range for {p} columns")
    idx = [k for k in range(p) if k != i]

    def parts(cov, prec):
        return (cov[i, idx], prec[i, idx], prec[i, i], cov[i, i], cov[np.ix_(idx, idx)])

    w_a, l_a, lam_a, sig_a, W_a = parts(cov_a, prec_a)
    w_b, l_b, lam_b, sig_b, W_b = parts(cov_b, prec_b)
    d_ab = _conditional_divergence(w_a, l_a, lam_a, sig_a, W_a, l_b, lam_b)
    d_ba = _conditional_divergence(w_b, l_b, lam_b, sig_b, W_b, l_a, lam_a)
    return float(np.maximum(d_ab, d_ba))


def compute_stochstic_closest_points(train_covariance, train_precision, test_covariance,
                                     test_precision, feature_index, train_sample_cov,
                                     test_sample_cov, threshold=0.0001):
    """Stochastic neighbourhood score of column ``feature_index``: how the sample covariances
    with the neighbours that each precision matrix links to the column differ."""
    i = int(feature_index)
    s_a = np.asarray(train_sample_cov, dtype=float)[:, i]
    s_b = np.asarray(test_sample_cov, dtype=float)[:, i]

    def indicator(prec):
        row = np.array(np.asarray(prec, dtype=float)[i, :], copy=True)
        return np.where(np.abs(row) < threshold, 0.0, 1.0)

    with np.errstate(divide="ignore", invalid="ignore"):
        out = []
        for ind in (indicator(train_precision), indicator(test_precision)):
            num = np.abs(ind @ (s_a - s_b))
            den = np.abs((1.0 + ind @ s_a) * (1.0 + ind @ s_b))
            out.append(np.float64(num) / np.float64(den))
    return float(np.maximum(out[0], out[1]))


def _determinant_ratio(num, den):
    """det(num) / det(den) from the log-determinants, so that two determinants that over- or
    underflow on their own still give their finite ratio."""
    sign_n, logdet_n = np.linalg.slogdet(num)
    sign_d, logdet_d = np.linalg.slogdet(den)
    if sign_d == 0:
        with np.errstate(divide="ignore", invalid="ignore"):
            return float(np.float64(sign_n) / np.float64(0.0))
    return float(sign_n * sign_d * np.exp(logdet_n - logdet_d))


def compute_KL_divergence_between_distribution(train_covariance, train_precision,
                                               test_covariance, test_precision, mean_train,
                                               mean_test):
    """Divergence between the whole train and test Gaussians (no factor one half); not-a-number
    when the logarithm's argument is not positive."""
    result = np.nan
    try:
        cov_a = np.asarray(train_covariance, dtype=float)
        prec_b = np.asarray(test_precision, dtype=float)
        k = cov_a.shape[0]
        d = np.asarray(mean_test, dtype=float) - np.asarray(mean_train, dtype=float)
        ratio = _determinant_ratio(np.asarray(test_covariance, dtype=float), cov_a)
        result = float(np.trace(prec_b @ cov_a) + d @ prec_b @ d - k
                       + math.log(ratio + 0.0001))
    except (IOError, ValueError):
        return np.nan
    return result


def compute_error_norm(comp_cov, train_covariance, norm="frobenius", scaling=True, squared=True):
    """Squared Frobenius norm or largest singular value of errorᵀ·error of the difference of two
    covariances, divided by p when ``scaling``; its square root unless ``squared``."""
    error = np.asarray(comp_cov, dtype=float) - np.asarray(train_covariance, dtype=float)
    if norm == "frobenius":
        s = float(np.sum(error ** 2))
    elif norm == "spectral":
        try:
            s = float(np.amax(sp_linalg.svdvals(error.T @ error)))
        except Exception:  # noqa: BLE001 - a failed decomposition gives not-a-number
            s = np.nan
    else:
        raise NotImplementedError("Only spectral and frobenius norms are implemented")
    if scaling:
        s = s / error.shape[0]
    return s if squared else float(np.sqrt(s))


def log_likelihood(emp_cov, precision):
    """Expected log-likelihood per sample of a Gaussian with ``precision`` under ``emp_cov``."""
    emp_cov = np.asarray(emp_cov, dtype=float)
    precision = np.asarray(precision, dtype=float)
    p = precision.shape[0]
    value = -np.sum(emp_cov * precision) + fast_logdet(precision) - p * np.log(2 * np.pi)
    return float(value / 2.0)


def compute_score(X_test, train_precision, location, y=None):
    """Log-likelihood per row of ``X_test`` minus ``location`` under ``train_precision``."""
    centred = np.asarray(X_test, dtype=float) - np.asarray(location, dtype=float)
    emp = empirical_covariance(centred, assume_centered=True)
    return log_likelihood(emp, train_precision)


def compute_mahalanobis(observations, precision, location):
    """Squared Mahalanobis distance of every row of ``observations`` from ``location``."""
    centred = np.asarray(observations, dtype=float) - np.asarray(location, dtype=float)
    centred = np.atleast_2d(centred)
    return np.sum((centred @ np.asarray(precision, dtype=float)) * centred, axis=1)
