"""A numpy recomputation of one recurrent-unit step, shared by the network and estimator tests."""

import numpy as np
import pytest


def _elu(z):
    return np.where(z > 0, z, np.expm1(np.minimum(z, 0)))


def numpy_sru_step(params, rates, u_prev, x):
    """One step from the parameters (name -> numpy array): returns (y, u, phi)."""
    d = params["lin_xr2phi.weight"].shape[0]
    mask = np.repeat(np.asarray(rates, dtype=np.float32).astype(np.float64), d)
    u_prev = np.ravel(u_prev)
    r = _elu(params["lin_r.weight"] @ u_prev + params["lin_r.bias"])
    phi = _elu(params["lin_xr2phi.weight"] @ np.concatenate([x, r]) + params["lin_xr2phi.bias"])
    u = mask * u_prev + (1 - mask) * np.tile(phi, len(rates))
    o = _elu(params["lin_o.weight"] @ u + params["lin_o.bias"])
    y = params["lin_y.weight"] @ o + params["lin_y.bias"]
    return y, u, phi


@pytest.fixture
def sru_step():
    return numpy_sru_step
