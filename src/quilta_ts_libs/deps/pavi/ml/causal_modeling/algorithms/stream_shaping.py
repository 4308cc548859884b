# Causal input adapters: raw records to encoded vectors, encoded vectors to embeddings.
import abc
import pickle  # noqa: F401  (the parameter file is a pickle; it is read back restricted)
import sys  # noqa: F401
from copy import deepcopy  # noqa: F401
from math import floor  # noqa: F401

import numpy as np
from sklearn.decomposition import PCA
from sklearn.preprocessing import StandardScaler

import quilta_ts_libs.deps.pavi  # noqa: F401
from quilta_ts_libs.deps.pavi.ml.causal_modeling import _restricted_pickle
from quilta_ts_libs.deps.pavi.ml.causal_modeling import util  # noqa: F401

ABC = getattr(abc, "ABC", None) or abc.ABCMeta("ABC", (), {})

PADDING_INDEX_MARKER = -1
PAVI_TIMESTAMP_COLNAME = "timestamps"


class InputAdapterRawToEncoded(ABC):
    """Main user-application adapter template for extracting/transforming raw data (e.g. json)
    to an encoded format (e.g., one-hot)"""

    def __init__(self, *argv, **kwargs):
        """"""

    @abc.abstractmethod
    def fit(self, *argv, **kwargs):
        """Perform fitting of any internal encoder parameters (e.g. dictionaries), if needed"""
        raise NotImplementedError()

    @abc.abstractmethod
    def encode(self, *argv, **kwargs):
        """Perform encoding, return encoded data"""
        raise NotImplementedError()

    @abc.abstractmethod
    def save(self, *argv, **kwargs):
        """Method to save encoder parameters"""
        raise NotImplementedError()

    @abc.abstractmethod
    def load(self, *argv, **kwargs):
        """Method to load encoder parameters"""
        raise NotImplementedError()


class embedder(ABC):  # noqa: N801  (the public name)
    """adapter abstraction for transforming encoded data to vectors in an embedding space. These may include
    static embeddings (single encoded vector --> single embedded vector), or contextualized
    embeddings (multiple encoded vectors --> single embedded vector)"""

    def __init__(self, *argv, **kwargs):
        """"""

    @abc.abstractmethod
    def fit(self, *argv, **kwargs):
        """Perform fitting of internal parameters"""
        raise NotImplementedError()

    @abc.abstractmethod
    def transform(self, *argv, **kwargs):
        """Perform embedding, return transformed data"""
        raise NotImplementedError()

    @abc.abstractmethod
    def save(self, *argv, **kwargs):
        """Method to save parameters"""
        raise NotImplementedError()

    @abc.abstractmethod
    def load(self, *argv, **kwargs):
        """Method to loadparameters"""
        raise NotImplementedError()


def _has(obj, name):
    try:
        getattr(obj, name)
    except Exception:
        return False
    return True


class staticPCAEmbedder(embedder):  # noqa: N801  (the public name)
    """Static embedding: optional per-feature standardisation, then a PCA projection of every
    vector (the last axis) to ``proj_dim`` components.

    The parameter file is a pickle of {"pcaobj", "stdscaler", "proj_dim", "orig_dim"}; it is
    read back by a restricted unpickler that admits only these scikit-learn classes and
    numpy data, so a foreign file cannot run code.
    """

    def __init__(self, orig_dim, proj_dim, standardize=True, verbose=True):
        self.orig_dim = orig_dim
        self.proj_dim = proj_dim
        self.pcaobj = None
        self.stdscaler = StandardScaler() if standardize else None
        self.verbose = verbose
        self.verbose_prefix = type(self).__name__

    def _flatten_fit_transform(self, X, do_fit):
        assert isinstance(X, (np.ndarray, list))
        if isinstance(X, list):
            X = np.asarray(X)
        assert X.ndim >= 2
        orig_shape = X.shape
        flat_x = np.reshape(X, (-1, orig_shape[-1]))
        if do_fit and self.stdscaler is not None:
            if self.verbose:
                print("%s (INFO): Generating standardization object." % self.verbose_prefix)
            flat_xs = self.stdscaler.fit_transform(flat_x)
        elif self.stdscaler is not None:
            flat_xs = self.stdscaler.transform(flat_x)
        else:
            flat_xs = flat_x
        if do_fit:
            self.pcaobj = PCA(n_components=self.proj_dim)
            flat_xst = self.pcaobj.fit_transform(flat_xs)
        else:
            flat_xst = self.pcaobj.transform(flat_xs)
        return np.reshape(flat_xst, list(orig_shape[:-1]) + [self.proj_dim])

    def fit(self, X):
        """Fits the standardiser (if any) and a new PCA on ``X``; returns the projected ``X``."""
        return self._flatten_fit_transform(X=X, do_fit=True)

    def transform(self, X):
        assert self.pcaobj is not None
        return self._flatten_fit_transform(X=X, do_fit=False)

    def _dump_params(self, f):
        params = {"pcaobj": self.pcaobj, "stdscaler": self.stdscaler, "proj_dim": self.proj_dim, "orig_dim": self.orig_dim}
        pickle.dump(params, f)

    def _load_params(self, f):
        params = _restricted_pickle.load(f, extra=[PCA, StandardScaler])
        self.pcaobj = params["pcaobj"]
        self.orig_dim = params["orig_dim"]
        self.stdscaler = params["stdscaler"]
        self.proj_dim = params["proj_dim"]

    def _unsupported(self, f):
        return ValueError(self.verbose_prefix + " (ERROR): unsupported handle type " + str(type(f)))

    def save(self, f):
        if self.pcaobj is None:
            raise RuntimeError("%s (ERROR): Need to call fit() before save()" % self.verbose_prefix)
        if _has(f, "write"):
            self._dump_params(f)
        elif isinstance(f, str):
            with open(f, "wb") as handle:
                self._dump_params(handle)
        else:
            raise self._unsupported(f)

    def load(self, f):
        if _has(f, "read"):
            self._load_params(f)
        elif isinstance(f, str):
            with open(f, "rb") as handle:
                self._load_params(handle)
        else:
            raise self._unsupported(f)
