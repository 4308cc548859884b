"""The interpolating time-series imputers, under the imputation package's path.

The imputers live in the library's imputer package, a layer above this one: they are imported
when first asked for.
"""

__all__ = [
    "AkimaImputer",
    "BaryCentricImputer",
    "CubicImputer",
    "QuadraticImputer",
    "LinearImputer",
    "PolynomialImputer",
    "SplineImputer",
]


def __getattr__(name):
    if name in __all__:
        from quilta_ts_libs.vorn.imputers import interpolators

        return getattr(interpolators, name)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__():
    return sorted(set(globals()) | set(__all__))
