"""Search space for choosing the imputer of a time series: one stage of seven interpolating
imputers, in the stage-list form the pipeline search takes.

Loading the module binds the seven imputer classes under their own names; every call builds
new imputers from the classes bound here.
"""

from quilta_ts_libs.deps.vorn.imputation.interpolators import (
    AkimaImputer,
    BaryCentricImputer,
    CubicImputer,
    QuadraticImputer,
    LinearImputer,
    PolynomialImputer,
    SplineImputer,
)

__all__ = ["get_timeseries_imputers_dag"]

# (option key, name of the imputer class bound in this module), in the stage's order.
_OPTIONS = (
    ("akimaimputer", "AkimaImputer"),
    ("barycentricimputer", "BaryCentricImputer"),
    ("cubicimputer", "CubicImputer"),
    ("quadraticimputer", "QuadraticImputer"),
    ("linearimputer", "LinearImputer"),
    ("polynomialimputer", "PolynomialImputer"),
    ("splineImputer", "SplineImputer"),
)


def get_timeseries_imputers_dag():
    """A new stage list of one stage: seven (key, imputer) pairs, each imputer new and built
    with its defaults."""
    namespace = globals()
    stage = [(key, namespace[name]()) for key, name in _OPTIONS]
    return [stage]
