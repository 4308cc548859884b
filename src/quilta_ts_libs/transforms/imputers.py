"""Catalogue of named imputers: short lower-case classes with fixed settings over the library's
imputers, their display names and the default candidate list of the pipeline search.

Each named class only binds constructor arguments (the catalogue's common names `ts_icol_loc`
and `missing_val_identifier`, fixed methods and defaults) and hands them to its base; fitting
and transforming are the base's. `previous`, `fill` and `next` fill through the engine's
interpolators (`TessMarInterpolator`). A default that is an object is created once, when the
module loads, and every construction that takes the default receives that same object.
"""

from typing import List
import copy

import numpy as np
from sklearn.ensemble import RandomForestRegressor
from sklearn.impute import KNNImputer

from quilta_ts_libs.vorn.imputers.learned_gap_filler import LearnedGapFiller
from quilta_ts_libs.vorn.imputers.interpolators import PreMLImputer
from quilta_ts_libs.tessmar.tessmar_interpolator import TessMarInterpolator
from quilta_ts_libs.vorn.imputers.low_rank_fillers import (  # noqa: F401  (NMFImputer: bound only)
    PCAImputer,
    KernelPCAImputer,
    TruncatedSVDImputer,
    NMFImputer,
    IncrementalPCAImputer,
)
from quilta_ts_libs.vorn.imputers.lag_window_fillers import (
    UnrolledStepwiseImputer,
    FlattenKNNImputer,
)
from quilta_ts_libs.vorn.imputers.interpolators import (  # noqa: F811
    PolynomialImputer,
    SplineImputer,
    CubicImputer,
    QuadraticImputer,
    AkimaImputer,
    LinearImputer,
    BaryCentricImputer,
    PreMLImputer,
)
from quilta_ts_libs.vorn.imputers.round_robin_filler import RoundRobinFiller

IMPUTER_DISPLAY_NAMES = {
    "previous": "Previous",
    "fill": "Fill",
    "next": "Next",
    "unrolled_stepwise": "UnrolledStepwise",
    "cubic": "Cubic",
    "linear": "Linear",
    "kernel_pca": "KernelPCA",
    "pca": "PCA",
    "truncated_svd": "TruncatedSVD",
    "incremental_pca": "IncrementalPCA",
    "flatten_knn": "FlattenKNN",
    "akima": "Akima",
    "barycentric": "Barycentric",
    "polynomial": "Polynomial",
    "predictive": "Predictive",
    "quadratic": "Quadratic",
    "spline": "Spline",
}


def _class_name(obj):
    return type(obj).__name__


class QuiltaTSImputer:
    """The catalogue's lists of named imputers and their display names.

    All members are static: ``get_default_imputer_list(**parameters)`` builds the default
    candidates, ``filtered_imputer_list`` keeps those named, ``get_display_name`` and
    ``get_imputer_name`` name one.
    """
    @staticmethod
    def get_default_imputer_list(**parameters):
        """Seventeen new imputers, the engine-interpolator ones first, built from the keywords.

        `fill` alone takes the fill options (as deep copies); the model and interpolation
        imputers take neither those nor `ts_ocol_loc` and `default_value`.
        """
        parameters = dict(parameters)
        fill_parameters = copy.deepcopy(parameters)
        for key in ("imputer_fill_type", "imputer_fill_value"):
            if key in parameters:
                del parameters[key]
        tessmar_imputers = [
            previous(**parameters),
            fill(**fill_parameters),
            next(**parameters),
        ]
        for key in ("ts_ocol_loc", "default_value"):
            if key in parameters:
                del parameters[key]
        vorn_imputers = [
            pca(**parameters),
            kernel_pca(**parameters),
            truncated_svd(**parameters),
            incremental_pca(**parameters),
            unrolled_stepwise(**parameters),
            flatten_knn(**parameters),
            predictive(**parameters),
            polynomial(**parameters),
            spline(**parameters),
            cubic(**parameters),
            akima(**parameters),
            linear(**parameters),
            barycentric(**parameters),
            quadratic(**parameters),
        ]
        return tessmar_imputers + vorn_imputers

    @staticmethod
    def filtered_imputer_list(available_imputers: List, valid_imputers: List[str]) -> List:
        """The imputers whose class name is among `valid_imputers`, in their own order."""
        return [imp for imp in available_imputers if _class_name(imp) in valid_imputers]

    @staticmethod
    def get_display_name(imputer):
        return IMPUTER_DISPLAY_NAMES[_class_name(imputer)]

    @staticmethod
    def get_imputer_name(imputer):
        return _class_name(imputer) + "_imputer"


class previous(TessMarInterpolator):
    """Fills each gap with the previous known value, through the engine's "prev" interpolator.

    Parameters
    ----------
    append_tranform : bool, default False
        Put the filled columns after the input's own columns instead of returning them alone.
    ts_icol_loc : int, default -1
        Position of the time column in the input, -1 for none.
    ts_ocol_loc : int or list, default -1
        Where the row timestamps go in the output (a list: inserted there), -1 for nowhere.
    missing_val_identifier : number, default NaN
        Marker of a missing cell.
    default_value : float, default 0.0
        Value given where the interpolator has nothing to fill from (such as before the first
        value).
    """

    def __init__(
        self,
        append_tranform=False,
        ts_icol_loc=-1,
        ts_ocol_loc=-1,
        missing_val_identifier=np.nan,
        default_value=0.0,
    ):
        super().__init__(
            interpolator_type="prev",
            append_tranform=append_tranform,
            ts_icol_loc=ts_icol_loc,
            ts_ocol_loc=ts_ocol_loc,
            missing_val_identifier=missing_val_identifier,
            default_value=default_value,
        )


class fill(TessMarInterpolator):
    """Fills each gap with a constant, through the engine's "fill" interpolator.

    Parameters
    ----------
    append_tranform : bool, default False
        Put the filled columns after the input's own columns instead of returning them alone.
    ts_icol_loc : int, default -1
        Position of the time column in the input, -1 for none.
    ts_ocol_loc : int or list, default -1
        Where the row timestamps go in the output (a list: inserted there), -1 for nowhere.
    missing_val_identifier : number, default NaN
        Marker of a missing cell.
    default_value : float, default 0.0
        Value given where the interpolator has nothing to fill from (such as before the first
        value).
    imputer_fill_type : {"value", "mean", "median"}, default "value"
        The constant: `imputer_fill_value`, or the column's mean or median.
    imputer_fill_value : float, default 0.0
        The constant of "value".

    Raises
    ------
    Exception
        When `imputer_fill_type` is not one of the three (coded message).
    """

    def __init__(
        self,
        append_tranform=False,
        ts_icol_loc=-1,
        ts_ocol_loc=-1,
        missing_val_identifier=np.nan,
        default_value=0.0,
        imputer_fill_type="value",
        imputer_fill_value=0.0,
    ):
        super().__init__(
            interpolator_type="fill",
            append_tranform=append_tranform,
            ts_icol_loc=ts_icol_loc,
            ts_ocol_loc=ts_ocol_loc,
            missing_val_identifier=missing_val_identifier,
            default_value=default_value,
            imputer_fill_type=imputer_fill_type,
            imputer_fill_value=imputer_fill_value,
        )


class next(TessMarInterpolator):  # noqa: A001 - the catalogue name of next-value filling
    """Fills each gap with the next known value, through the engine's "next" interpolator.

    Parameters
    ----------
    append_tranform : bool, default False
        Put the filled columns after the input's own columns instead of returning them alone.
    ts_icol_loc : int, default -1
        Position of the time column in the input, -1 for none.
    ts_ocol_loc : int or list, default -1
        Where the row timestamps go in the output (a list: inserted there), -1 for nowhere.
    missing_val_identifier : number, default NaN
        Marker of a missing cell.
    default_value : float, default 0.0
        Value given where the interpolator has nothing to fill from (such as before the first
        value).
    """

    def __init__(
        self,
        append_tranform=False,
        ts_icol_loc=-1,
        ts_ocol_loc=-1,
        missing_val_identifier=np.nan,
        default_value=0.0,
    ):
        super().__init__(
            interpolator_type="next",
            append_tranform=append_tranform,
            ts_icol_loc=ts_icol_loc,
            ts_ocol_loc=ts_ocol_loc,
            missing_val_identifier=missing_val_identifier,
            default_value=default_value,
        )


class pca(PCAImputer):
    def __init__(
        self,
        ts_icol_loc=-1,
        missing_val_identifier=np.nan,
        enable_fillna=True,
        order=5,
        base_imputer=PreMLImputer(),
        scaler=None,
        max_iter=10,
        tol=0.001,
        n_components=3,
        whiten=False,
        svd_solver="auto",
        random_state=42,
    ):
        super().__init__(
            time_column=ts_icol_loc,
            missing_values=missing_val_identifier,
            enable_fillna=enable_fillna,
            order=order,
            base_imputer=base_imputer,
            scaler=scaler,
            max_iter=max_iter,
            tol=tol,
            n_components=n_components,
            whiten=whiten,
            svd_solver=svd_solver,
            random_state=random_state,
        )
        self.ts_icol_loc = ts_icol_loc
        self.missing_val_identifier = missing_val_identifier


class kernel_pca(KernelPCAImputer):
    def __init__(
        self,
        ts_icol_loc=-1,
        missing_val_identifier=np.nan,
        enable_fillna=True,
        order=5,
        base_imputer=PreMLImputer(),
        scaler=None,
        max_iter=10,
        tol=0.001,
        n_components=3,
        kernel="linear",
        random_state=42,
    ):
        super().__init__(
            time_column=ts_icol_loc,
            missing_values=missing_val_identifier,
            enable_fillna=enable_fillna,
            order=order,
            base_imputer=base_imputer,
            scaler=scaler,
            max_iter=max_iter,
            tol=tol,
            n_components=n_components,
            kernel=kernel,
            random_state=random_state,
        )
        self.ts_icol_loc = ts_icol_loc
        self.missing_val_identifier = missing_val_identifier


class truncated_svd(TruncatedSVDImputer):
    def __init__(
        self,
        ts_icol_loc=-1,
        missing_val_identifier=np.nan,
        enable_fillna=True,
        order=5,
        base_imputer=PreMLImputer(),
        scaler=None,
        max_iter=10,
        tol=0.001,
        n_components=3,
        algorithm="randomized",
    ):
        super().__init__(
            time_column=ts_icol_loc,
            missing_values=missing_val_identifier,
            enable_fillna=enable_fillna,
            order=order,
            base_imputer=base_imputer,
            scaler=scaler,
            max_iter=max_iter,
            tol=tol,
            n_components=n_components,
            algorithm=algorithm,
        )
        self.ts_icol_loc = ts_icol_loc
        self.missing_val_identifier = missing_val_identifier


class incremental_pca(IncrementalPCAImputer):
    def __init__(
        self,
        ts_icol_loc=-1,
        missing_val_identifier=np.nan,
        enable_fillna=True,
        order=5,
        base_imputer=PreMLImputer(),
        scaler=None,
        max_iter=10,
        tol=0.001,
        n_components=3,
        whiten=False,
        batch_size=None,
    ):
        super().__init__(
            time_column=ts_icol_loc,
            missing_values=missing_val_identifier,
            enable_fillna=enable_fillna,
            order=order,
            base_imputer=base_imputer,
            scaler=scaler,
            max_iter=max_iter,
            tol=tol,
            n_components=n_components,
            whiten=whiten,
            batch_size=batch_size,
        )
        self.ts_icol_loc = ts_icol_loc
        self.missing_val_identifier = missing_val_identifier


class unrolled_stepwise(UnrolledStepwiseImputer):
    def __init__(
        self,
        ts_icol_loc=-1,
        missing_val_identifier=np.nan,
        enable_fillna=True,
        order=5,
        base_imputer=PreMLImputer(),
        model_imputer=RoundRobinFiller(random_state=1),
    ):
        super().__init__(
            time_column=ts_icol_loc,
            missing_values=missing_val_identifier,
            enable_fillna=enable_fillna,
            order=order,
            base_imputer=base_imputer,
            model_imputer=model_imputer,
        )
        self.ts_icol_loc = ts_icol_loc
        self.missing_val_identifier = missing_val_identifier


class flatten_knn(FlattenKNNImputer):
    def __init__(
        self,
        ts_icol_loc=-1,
        missing_val_identifier=np.nan,
        enable_fillna=True,
        order=5,
        base_imputer=PreMLImputer(),
        model_imputer=KNNImputer(),
    ):
        super().__init__(
            time_column=ts_icol_loc,
            missing_values=missing_val_identifier,
            enable_fillna=enable_fillna,
            order=order,
            base_imputer=base_imputer,
            model_imputer=model_imputer,
        )
        self.ts_icol_loc = ts_icol_loc
        self.missing_val_identifier = missing_val_identifier


class predictive(LearnedGapFiller):
    def __init__(
        self,
        ts_icol_loc=-1,
        missing_val_identifier=np.nan,
        enable_fillna=True,
        order=5,
        max_iter=10,
        tol=0.001,
        base_imputer=PreMLImputer(),
        base_model=RandomForestRegressor(n_estimators=10, n_jobs=-1, random_state=33),
    ):
        super().__init__(
            time_column=ts_icol_loc,
            missing_values=missing_val_identifier,
            enable_fillna=enable_fillna,
            order=order,
            max_iter=max_iter,
            tol=tol,
            base_imputer=base_imputer,
            base_model=base_model,
        )
        self.ts_icol_loc = ts_icol_loc
        self.missing_val_identifier = missing_val_identifier


class polynomial(PolynomialImputer):
    def __init__(self, ts_icol_loc=-1, missing_val_identifier=np.nan, enable_fillna=True, order=5):
        super().__init__(
            time_column=ts_icol_loc,
            missing_values=missing_val_identifier,
            enable_fillna=enable_fillna,
            order=order,
        )
        self.ts_icol_loc = ts_icol_loc
        self.missing_val_identifier = missing_val_identifier


class spline(SplineImputer):
    def __init__(self, ts_icol_loc=-1, missing_val_identifier=np.nan, enable_fillna=True, order=3):
        super().__init__(
            time_column=ts_icol_loc,
            missing_values=missing_val_identifier,
            enable_fillna=enable_fillna,
            order=order,
        )
        self.ts_icol_loc = ts_icol_loc
        self.missing_val_identifier = missing_val_identifier


class cubic(CubicImputer):
    """Fills the gaps of each column with a cubic interpolation of pandas.

    `CubicImputer` under the catalogue's parameter names.

    Parameters
    ----------
    ts_icol_loc : int, default -1
        Position of the time column, -1 for none.
    missing_val_identifier : number, default NaN
        Marker of a missing cell.
    enable_fillna : bool, default True
        Fill what interpolation leaves forward, backward, then with 0.
    """

    def __init__(self, ts_icol_loc=-1, missing_val_identifier=np.nan, enable_fillna=True):
        super().__init__(
            time_column=ts_icol_loc,
            missing_values=missing_val_identifier,
            enable_fillna=enable_fillna,
        )
        self.ts_icol_loc = ts_icol_loc
        self.missing_val_identifier = missing_val_identifier


class quadratic(QuadraticImputer):
    """Fills the gaps of each column with a quadratic interpolation of pandas.

    `QuadraticImputer` under the catalogue's parameter names.

    Parameters
    ----------
    ts_icol_loc : int, default -1
        Position of the time column, -1 for none.
    missing_val_identifier : number, default NaN
        Marker of a missing cell.
    enable_fillna : bool, default True
        Fill what interpolation leaves forward, backward, then with 0.
    """

    def __init__(self, ts_icol_loc=-1, missing_val_identifier=np.nan, enable_fillna=True):
        super().__init__(
            time_column=ts_icol_loc,
            missing_values=missing_val_identifier,
            enable_fillna=enable_fillna,
        )
        self.ts_icol_loc = ts_icol_loc
        self.missing_val_identifier = missing_val_identifier


class akima(AkimaImputer):
    """Fills the gaps of each column with Akima's interpolation of pandas.

    `AkimaImputer` under the catalogue's parameter names.

    Parameters
    ----------
    ts_icol_loc : int, default -1
        Position of the time column, -1 for none.
    missing_val_identifier : number, default NaN
        Marker of a missing cell.
    enable_fillna : bool, default True
        Fill what interpolation leaves forward, backward, then with 0.
    """

    def __init__(self, ts_icol_loc=-1, missing_val_identifier=np.nan, enable_fillna=True):
        super().__init__(
            time_column=ts_icol_loc,
            missing_values=missing_val_identifier,
            enable_fillna=enable_fillna,
        )
        self.ts_icol_loc = ts_icol_loc
        self.missing_val_identifier = missing_val_identifier


class linear(LinearImputer):
    """Fills the gaps of each column with a linear interpolation of pandas.

    `LinearImputer` under the catalogue's parameter names.

    Parameters
    ----------
    ts_icol_loc : int, default -1
        Position of the time column, -1 for none.
    missing_val_identifier : number, default NaN
        Marker of a missing cell.
    enable_fillna : bool, default True
        Fill what interpolation leaves forward, backward, then with 0.
    """

    def __init__(self, ts_icol_loc=-1, missing_val_identifier=np.nan, enable_fillna=True):
        super().__init__(
            time_column=ts_icol_loc,
            missing_values=missing_val_identifier,
            enable_fillna=enable_fillna,
        )
        self.ts_icol_loc = ts_icol_loc
        self.missing_val_identifier = missing_val_identifier


class barycentric(BaryCentricImputer):
    """Fills the gaps of each column with a barycentric interpolation of pandas.

    `BaryCentricImputer` under the catalogue's parameter names.

    Parameters
    ----------
    ts_icol_loc : int, default -1
        Position of the time column, -1 for none.
    missing_val_identifier : number, default NaN
        Marker of a missing cell.
    enable_fillna : bool, default True
        Fill what interpolation leaves forward, backward, then with 0.
    """

    def __init__(self, ts_icol_loc=-1, missing_val_identifier=np.nan, enable_fillna=True):
        super().__init__(
            time_column=ts_icol_loc,
            missing_values=missing_val_identifier,
            enable_fillna=enable_fillna,
        )
        self.ts_icol_loc = ts_icol_loc
        self.missing_val_identifier = missing_val_identifier
