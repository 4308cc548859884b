"""Search space for choosing the imputer of a time series: one stage of seven interpolating
imputers, in the stage-list form the pipeline search takes."""

__all__ = ["get_timeseries_imputers_dag"]


def get_timeseries_imputers_dag():
    """A new stage list of one stage: seven (key, imputer) pairs, each imputer new and built
    with its defaults."""
    from quilta_ts_libs.deps.vorn.imputation.interpolators import (
        AkimaImputer,
        BaryCentricImputer,
        CubicImputer,
        LinearImputer,
        PolynomialImputer,
        QuadraticImputer,
        SplineImputer,
    )

    stage = [
        ("akimaimputer", AkimaImputer()),
        ("barycentricimputer", BaryCentricImputer()),
        ("cubicimputer", CubicImputer()),
        ("quadraticimputer", QuadraticImputer()),
        ("linearimputer", LinearImputer()),
        ("polynomialimputer", PolynomialImputer()),
        ("splineImputer", SplineImputer()),
    ]
    return [stage]
