"""Low-rank fillers: gaps filled by the reconstruction of a scikit-learn matrix decomposition."""

import numpy as np
from sklearn.decomposition import NMF, PCA, IncrementalPCA, KernelPCA, TruncatedSVD
from sklearn.impute import SimpleImputer

from quilta_ts_libs.vorn.imputers.base import DecompositionImputer


class PCAImputer(DecompositionImputer):
    """Principal component reconstruction (``PCA``)."""

    _default_base_imputer = SimpleImputer()

    def __init__(
        self, time_column=-1, missing_values=np.nan, enable_fillna=True, order=-1,
        base_imputer=_default_base_imputer, scaler=None, max_iter=10, tol=0.001,
        n_components=None, whiten=False, svd_solver="auto", random_state=42,
    ):
        self.n_components = n_components
        self.whiten = whiten
        self.svd_solver = svd_solver
        self.random_state = random_state
        decomposer = PCA(n_components=n_components, whiten=whiten, svd_solver=svd_solver, random_state=random_state)
        super().__init__(
            time_column=time_column, missing_values=missing_values, enable_fillna=enable_fillna, order=order,
            base_imputer=base_imputer, scaler=scaler, decomposer=decomposer, max_iter=max_iter, tol=tol,
        )


class KernelPCAImputer(DecompositionImputer):
    """Kernel principal component reconstruction (``KernelPCA`` with a learned inverse)."""

    _default_base_imputer = SimpleImputer()

    def __init__(
        self, time_column=-1, missing_values=np.nan, enable_fillna=True, order=-1,
        base_imputer=_default_base_imputer, scaler=None, max_iter=10, tol=0.001,
        n_components=None, kernel="linear", random_state=42,
    ):
        self.n_components = n_components
        self.kernel = kernel
        self.random_state = random_state
        decomposer = KernelPCA(
            n_components=n_components, kernel=kernel, random_state=random_state, fit_inverse_transform=True
        )
        super().__init__(
            time_column=time_column, missing_values=missing_values, enable_fillna=enable_fillna, order=order,
            base_imputer=base_imputer, scaler=scaler, decomposer=decomposer, max_iter=max_iter, tol=tol,
        )


class TruncatedSVDImputer(DecompositionImputer):
    """Truncated singular value reconstruction (``TruncatedSVD``)."""

    _default_base_imputer = SimpleImputer()

    def __init__(
        self, time_column=-1, missing_values=np.nan, enable_fillna=True, order=-1,
        base_imputer=_default_base_imputer, scaler=None, max_iter=10, tol=0.001,
        n_components=None, algorithm="randomized",
    ):
        self.n_components = n_components
        self.algorithm = algorithm
        decomposer = TruncatedSVD(n_components=n_components, algorithm=algorithm)
        super().__init__(
            time_column=time_column, missing_values=missing_values, enable_fillna=enable_fillna, order=order,
            base_imputer=base_imputer, scaler=scaler, decomposer=decomposer, max_iter=max_iter, tol=tol,
        )


class NMFImputer(DecompositionImputer):
    """Non-negative matrix factorisation reconstruction (``NMF``)."""

    _default_base_imputer = SimpleImputer()

    def __init__(
        self, time_column=-1, missing_values=np.nan, enable_fillna=True, order=-1,
        base_imputer=_default_base_imputer, scaler=None, max_iter=10, tol=0.001,
        n_components=None, l1_ratio=0.2,
    ):
        self.n_components = n_components
        self.l1_ratio = l1_ratio
        decomposer = NMF(n_components=n_components, l1_ratio=l1_ratio)
        super().__init__(
            time_column=time_column, missing_values=missing_values, enable_fillna=enable_fillna, order=order,
            base_imputer=base_imputer, scaler=scaler, decomposer=decomposer, max_iter=max_iter, tol=tol,
        )


class IncrementalPCAImputer(DecompositionImputer):
    """Incremental principal component reconstruction (``IncrementalPCA``)."""

    _default_base_imputer = SimpleImputer()

    def __init__(
        self, time_column=-1, missing_values=np.nan, enable_fillna=True, order=-1,
        base_imputer=_default_base_imputer, scaler=None, max_iter=10, tol=0.001,
        n_components=None, whiten=False, batch_size=None,
    ):
        self.n_components = n_components
        self.whiten = whiten
        self.batch_size = batch_size
        decomposer = IncrementalPCA(n_components=n_components, whiten=whiten, batch_size=batch_size)
        super().__init__(
            time_column=time_column, missing_values=missing_values, enable_fillna=enable_fillna, order=order,
            base_imputer=base_imputer, scaler=scaler, decomposer=decomposer, max_iter=max_iter, tol=tol,
        )
