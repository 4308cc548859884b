"""The L0-sparse Hawkes learner behind the contagion estimator.

``ContagionNh`` fits a multivariate Hawkes process to one stream of timestamped events by
minorise-maximise iterations in the native core: each event's intensity is its type's base
rate plus the decaying excitation of its ``Nh`` preceding events, the impact matrix is
regularised by an L2 term and an epsilon-smoothed count of its non-zero entries, weighted by
tau = ln(sparse_level / (1 - sparse_level)), and the base rates and decays by their priors.

One iteration is an accelerated step (two plain minorise-maximise updates, an extrapolation
along them kept only where it does not lower the objective, and one more update), so the
objective never falls. The fit stops after ``itr_max`` iterations or once the log-likelihood
and the objective have changed by less than ``err_threshold`` (relative to their size) over
the last two iterations.
"""

import logging
import math

import numpy as np

from quilta_ts_libs._kernels import causal as _kernel

logger = logging.getLogger(__name__)

_PRIORS = ("gauss", "gamma", "gg")


def _decay_kind(decayfunc):
    kind = str(decayfunc)[:3].lower()
    if kind not in ("pow", "exp"):
        raise ValueError(f"decayfunc must start with 'pow' or 'exp', got {decayfunc!r}")
    return kind


def ContagionNh(timestamps, event_types, Nh, *, sparse_level=0.75, decayfunc="power", prior="gg",  # noqa: N802
                itr_max=50, err_threshold=1e-4, reporting_interval=10, nu_mu=0.1, nu_beta=0.1,
                nu_A=0.1, epsilon=0.01, a_mu=1.001, b_mu=0.01, a_beta=1.01, b_beta=0.01, eta=2):
    """Fits the model to events 0 ... N (event 0 opens the window) and returns its record.

    Event types are indexed in sorted order of their distinct values (``event_list``).
    Timestamps must be finite and in non-decreasing order: they are checked, never sorted,
    since the per-event arrays of the record follow the input order.

    With ``reporting_interval`` = k > 0, every k-th iteration logs (INFO, this module's
    logger) a line "iteration i: residual ..., log-likelihood ..." while the fit runs.
    """
    kind = _decay_kind(decayfunc)
    if prior not in _PRIORS:
        raise ValueError(f"prior must be one of {_PRIORS}, got {prior!r}")
    times = np.asarray(timestamps, dtype=np.float64).reshape(-1)
    types = np.asarray(event_types).reshape(-1)
    if times.shape != types.shape:
        raise ValueError("timestamps and event types differ in length")
    if times.size and not np.all(np.isfinite(times)):
        raise ValueError("timestamps must be finite")
    if times.size > 1 and np.any(np.diff(times) < 0):
        raise ValueError("timestamps must be in non-decreasing order")
    event_list, type_idx = np.unique(types, return_inverse=True)
    step = int(reporting_interval) if reporting_interval else 0

    def report(iteration, loglik, objective, residual):
        logger.info("iteration %d: residual %.3e, log-likelihood %.6g", iteration, residual,
                    loglik)

    out = _kernel.fit_sparse_hawkes(
        times, type_idx, len(event_list), Nh, sparse_level=sparse_level, power=kind == "pow",
        prior=prior, itr_max=itr_max, err_threshold=err_threshold, nu_mu=nu_mu, nu_beta=nu_beta,
        nu_A=nu_A, epsilon=epsilon, a_mu=a_mu, b_mu=b_mu, a_beta=a_beta, b_beta=b_beta, eta=eta,
        report_every=max(step, 0), progress=report if step > 0 else None)
    residual = out["residual"]
    l0l2sol = {
        "objective": out["objective"],
        "residual": residual,
        "iterations": len(residual),
        "converged": bool(out["converged"]),
    }
    learned = {
        "mu": out["mu"],
        "beta": out["beta"],
        "A": out["A"],
        "A_epsilon": out["A_epsilon"],
        "l0norm": int(out["l0norm"]),
        "qself": out["qself"],
        "qhist": out["qhist"],
        "l0l2sol": l0l2sol,
        "loglik": list(out["loglik"]),
    }
    regularizer = {
        "decayfunc": decayfunc, "prior": prior, "nu_A": nu_A, "sparse_level": sparse_level,
        "epsilon": epsilon, "nu_mu": nu_mu, "nu_beta": nu_beta, "a_mu": a_mu, "b_mu": b_mu,
        "a_beta": a_beta, "b_beta": b_beta,
        "tau": math.log(sparse_level / (1.0 - sparse_level)),
    }
    return {
        "event_list": list(event_list),
        "learned_params": learned,
        "regularizer_params": regularizer,
        "training_data": {"timestamps": timestamps, "event_types": event_types,
                          "event_types_idx": type_idx},
    }
