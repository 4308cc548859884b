"""The interpolating time-series imputers, under the imputation package's path."""

from quilta_ts_libs.vorn.imputers.interpolators import (
    AkimaImputer,
    BaryCentricImputer,
    CubicImputer,
    LinearImputer,
    PolynomialImputer,
    QuadraticImputer,
    SplineImputer,
)

__all__ = [
    "AkimaImputer",
    "BaryCentricImputer",
    "CubicImputer",
    "QuadraticImputer",
    "LinearImputer",
    "PolynomialImputer",
    "SplineImputer",
]
