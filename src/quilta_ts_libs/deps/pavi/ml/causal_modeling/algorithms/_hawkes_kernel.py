"""Boundary to the sparse Hawkes learner of ``_native.causal``.

Timestamps cross as a C-contiguous float64 array, event types as int64 indices 0 ... K-1.
Bad settings, unsorted or non-finite timestamps and a history table too large to allocate
arrive as ``ValueError``.
"""

import numpy as np

from quilta_ts_libs._native import causal as _causal


def fit_sparse_hawkes(times, type_idx, n_types, nh, *, sparse_level, power, prior, itr_max,
                      err_threshold, nu_mu, nu_beta, nu_A, epsilon, a_mu, b_mu, a_beta, b_beta,
                      eta):
    t = np.ascontiguousarray(times, dtype=np.float64).reshape(-1)
    k = np.ascontiguousarray(type_idx, dtype=np.int64).reshape(-1)
    return _causal.fit_sparse_hawkes(
        t, k, int(n_types), int(nh), float(sparse_level), bool(power), str(prior), int(itr_max),
        float(err_threshold), float(nu_mu), float(nu_beta), float(nu_A), float(epsilon),
        float(a_mu), float(b_mu), float(a_beta), float(b_beta), float(eta))
