"""Input containers of the causal algorithms.

``Inputdata`` holds a data dictionary with the data matrix "dm"; ``mts`` (a multivariate
series at regular steps) adds nothing; ``tes`` (a timestamped event sequence) adds one-column
arrays of timestamps "ts" and event identifiers "eid". The containers keep the objects they
are given, without copies, and getters return the stored objects themselves.
"""

import numpy as np


class Inputdata:
    """Base container: a data dictionary holding the data matrix "dm" (None until set)."""

    def __init__(self):
        self._datadict = {"dm": None}

    def get_datadict(self):
        """The live data dictionary."""
        return self._datadict

    def create_dm(self, nsamples, nvariables, nfeatures=1, dtype=np.float64):
        """Zero matrix of shape (nsamples, nvariables * nfeatures) as "dm"."""
        self._datadict["dm"] = np.zeros((nsamples, nvariables * nfeatures), dtype=dtype)

    def create_dm3d(self, nsamples, nvariables, nfeatures=1, dtype=np.float64):
        """Zero array of shape (nsamples, nvariables, nfeatures) as "dm"."""
        self._datadict["dm"] = np.zeros((nsamples, nvariables, nfeatures), dtype=dtype)

    def set_dm(self, mat):
        """Stores ``mat`` itself as "dm" (no check, no copy)."""
        self._datadict["dm"] = mat

    def get_dm(self):
        return self._datadict["dm"]


def _as_column(arr):
    # Exactly a list is converted; anything else must offer numpy's reshape (a tuple does not
    # and fails with AttributeError). The reshape is a view whenever numpy can make one.
    if type(arr) is list:
        arr = np.array(arr)
    return arr.reshape(-1, 1)


class tes(Inputdata):  # noqa: N801  (the public name)
    """Timestamped event sequence: "dm", one-column timestamps "ts" and event ids "eid".

    "eid" is absent until ``create_eid`` or ``set_eid``; ``get_eid`` before that raises
    ``KeyError('eid')``.
    """

    def __init__(self):
        super().__init__()
        self._datadict["ts"] = None

    def create_ts(self, nsamples, dtype=np.float64):
        """Zero column of shape (nsamples, 1) as "ts"."""
        self._datadict["ts"] = np.zeros((nsamples, 1), dtype=dtype)

    def set_ts(self, ts_arr):
        """Stores ``ts_arr`` as one column (a list is converted to an array first)."""
        self._datadict["ts"] = _as_column(ts_arr)

    def get_ts(self):
        return self._datadict["ts"]

    def create_eid(self, nsamples, dtype=np.int64):
        """Zero column of shape (nsamples, 1) as "eid"."""
        self._datadict["eid"] = np.zeros((nsamples, 1), dtype=dtype)

    def set_eid(self, eid_arr):
        """Stores ``eid_arr`` as one column (a list is converted to an array first)."""
        self._datadict["eid"] = _as_column(eid_arr)

    def get_eid(self):
        return self._datadict["eid"]


class mts(Inputdata):  # noqa: N801  (the public name)
    """Multivariate series at regular steps: the data matrix only."""
