"""Divergences between two Gaussian models (a reference A and a compared B) and related scores.

Every function is stateless, leaves its arguments untouched and returns a new value. Square
matrices are p x p float arrays; "covariance" and "precision" are a model's covariance matrix and
its inverse.
"""

import math

import numpy as np
from scipy import linalg as sp_linalg
from scipy.linalg import eigvalsh
from sklearn.covariance import empirical_covariance

from quilta_ts_libs.deps.vorn.utils import _divergence_native as _div_kernels

__all__ = [
    "compute_KL_divergence",
    "compute_stochstic_closest_points",
    "compute_KL_divergence_between_distribution",
    "compute_error_norm",
    "compute_score",
    "log_likelihood",
    "compute_mahalanobis",
    "is_invertible",
    "compute_kullback_distance",
    "compute_sym_kullback_distance",
    "compute_euclidean_distance",
    "compute_riemannian_distance",
    "compute_logdet_distance",
]


def compute_KL_divergence(train_covariance, train_precision, test_covariance, test_precision,
                          feature_index):
    """Larger of the two directed divergences between the conditionals of column
    ``feature_index`` given the other columns under the train (A) and test (B) models.

    Reads row ``feature_index`` of each precision and that row and the block of the other
    columns of each covariance; the size comes from the train covariance. IEEE results: a zero
    diagonal precision gives an infinity or NaN, a negative diagonal ratio NaN."""
    return _div_kernels.conditional_kl_divergence(train_covariance, train_precision, test_covariance,
                                             test_precision, feature_index)


def compute_stochstic_closest_points(train_covariance, train_precision, test_covariance,
                                     test_precision, feature_index, train_sample_cov,
                                     test_sample_cov, threshold=0.0001):
    """Stochastic neighbourhood score of column ``feature_index``: how the sample covariances
    with the neighbours that each precision matrix links to the column (entries of magnitude at
    least ``threshold``) differ. The two covariances are not read."""
    return _div_kernels.stochastic_closest_point(train_precision, test_precision, train_sample_cov,
                                            test_sample_cov, feature_index, threshold)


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
    from sklearn.utils.extmath import fast_logdet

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


# -- distances between two covariance matrices ------------------------------------------------
# Determinants enter only through their logarithms (numpy's slogdet): for a few hundred
# variables a determinant on its own under- or overflows, while its logarithm stays exact. Where
# the determinants themselves are finite, the results are those of the determinant forms,
# including their IEEE values for zero or negative determinants.
def _log_det(a):
    """ln det(a): -inf for a zero determinant, NaN for a negative one."""
    sign, logdet = np.linalg.slogdet(a)
    if sign > 0:
        return float(logdet)
    return -np.inf if sign == 0 else np.nan


def _log_det_ratio(num, den):
    """ln(det(num) / det(den)) with the IEEE values of the quotient's logarithm."""
    sign_n, logdet_n = np.linalg.slogdet(num)
    sign_d, logdet_d = np.linalg.slogdet(den)
    if sign_d == 0:
        return np.inf if sign_n > 0 else np.nan   # ln(+inf), ln(-inf), ln(0/0)
    if sign_n == 0:
        return -np.inf
    return float(logdet_n - logdet_d) if sign_n * sign_d > 0 else np.nan


def _log_det_product(a, b):
    """ln(det(a) * det(b)) with the IEEE values of the product's logarithm."""
    sign_a, logdet_a = np.linalg.slogdet(a)
    sign_b, logdet_b = np.linalg.slogdet(b)
    if sign_a == 0 or sign_b == 0:
        return -np.inf
    return float(logdet_a + logdet_b) if sign_a * sign_b > 0 else np.nan


def is_invertible(a):
    """True when ``a`` is square and of full rank (numpy's matrix_rank)."""
    return a.shape[0] == a.shape[1] and np.linalg.matrix_rank(a) == a.shape[0]


def compute_kullback_distance(train_covariance, test_covariance):
    """KL(N(0, A) || N(0, B)) = (tr(B^-1 A) - n + ln(det B / det A)) / 2 for A the train and B
    the test covariance."""
    A, B = train_covariance, test_covariance
    n = A.shape[0]
    kl = np.trace(np.dot(np.linalg.inv(B), A)) - n + _log_det_ratio(B, A)
    return np.float64(0.5 * kl)


def compute_sym_kullback_distance(train_covariance, test_covariance):
    """KL(A || B) + KL(B || A) of the two zero-mean Gaussians."""
    return (compute_kullback_distance(train_covariance, test_covariance)
            + compute_kullback_distance(test_covariance, train_covariance))


def compute_euclidean_distance(train_covariance, test_covariance):
    """Frobenius norm of A - B."""
    return np.linalg.norm(train_covariance - test_covariance, ord="fro")


def compute_riemannian_distance(train_covariance, test_covariance):
    """Affine-invariant distance sqrt(sum ln(lambda_i)^2) over the eigenvalues of the generalised
    symmetric-definite problem A v = lambda B v."""
    eigenvalues = eigvalsh(train_covariance, test_covariance)
    return np.sqrt(np.sum(np.log(eigenvalues) ** 2))


def compute_logdet_distance(train_covariance, test_covariance):
    """Square root of the Jensen-Bregman log-determinant divergence
    ln det((A + B) / 2) - ln(det A det B) / 2 (not clamped: a tiny negative value gives NaN)."""
    A, B = train_covariance, test_covariance
    first = _log_det((A + B) / 2.0)
    second = 0.5 * _log_det_product(A, B)
    with np.errstate(invalid="ignore"):
        return np.sqrt(np.float64(first - second))
