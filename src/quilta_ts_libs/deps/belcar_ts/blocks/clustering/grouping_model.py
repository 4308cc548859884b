"""Abstract base of the time-series clustering models."""

import abc

import numpy as np

from quilta_ts_libs.deps.belcar_core.toolkit import chanlog
from quilta_ts_libs.deps.belcar_core.toolkit.errors import fault_reporter
from quilta_ts_libs.deps.belcar_ts.base import PredictorBase

log = chanlog.use_channel("BelcarCore Clustering Base Mixin")
error = fault_reporter.get(log)


class GroupingModel(PredictorBase, metaclass=abc.ABCMeta):
    """Base class for Time-Series Clustering Models"""

    @property
    @abc.abstractmethod
    def cluster_centers_(self):
        """The cluster centres."""

    @property
    @abc.abstractmethod
    def labels_(self) -> np.ndarray:
        """The cluster label of each clustered item."""

    @property
    @abc.abstractmethod
    def n_iter_(self):
        """The number of iterations the fit took."""

    @property
    @abc.abstractmethod
    def intra_cluster_distances(self) -> np.ndarray:
        """The distances within the clusters."""

    @property
    @abc.abstractmethod
    def inter_cluster_distances(self) -> np.ndarray:
        """The distances between the clusters."""

    @property
    @abc.abstractmethod
    def silhouette_coefficients(self) -> np.ndarray:
        """The silhouette coefficients of the model."""
