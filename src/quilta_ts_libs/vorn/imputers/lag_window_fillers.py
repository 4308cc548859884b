"""Lag-window fillers: a model imputer fills the gaps of the lag-window matrix of a series."""

import numpy as np
from sklearn.impute import KNNImputer

from quilta_ts_libs.vorn.imputers.base import FlattenImputer, TSImputer  # noqa: F401
from quilta_ts_libs.vorn.imputers.interpolators import PreMLImputer
from quilta_ts_libs.vorn.imputers.round_robin_filler import RoundRobinFiller


class UnrolledStepwiseImputer(FlattenImputer):
    """Lag-window filler whose default model imputer is the iterative ``RoundRobinFiller``."""

    _default_base_imputer = PreMLImputer()
    _default_model_imputer = RoundRobinFiller(random_state=1)

    def __init__(
        self, time_column=-1, missing_values=np.nan, enable_fillna=True, order=-1,
        base_imputer=_default_base_imputer, model_imputer=_default_model_imputer,
    ):
        super().__init__(
            time_column=time_column, missing_values=missing_values, enable_fillna=enable_fillna, order=order,
            base_imputer=base_imputer, model_imputer=model_imputer,
        )


class FlattenKNNImputer(FlattenImputer):
    """Lag-window filler whose default model imputer is scikit-learn's ``KNNImputer``."""

    _default_base_imputer = PreMLImputer()
    _default_model_imputer = KNNImputer()

    def __init__(
        self, time_column=-1, missing_values=np.nan, enable_fillna=True, order=-1,
        base_imputer=_default_base_imputer, model_imputer=_default_model_imputer,
    ):
        super().__init__(
            time_column=time_column, missing_values=missing_values, enable_fillna=enable_fillna, order=order,
            base_imputer=base_imputer, model_imputer=model_imputer,
        )
