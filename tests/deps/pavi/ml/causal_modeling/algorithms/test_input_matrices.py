"""Causal input containers: entries, shapes, sharing and failures."""

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi.ml.causal_modeling.algorithms.input_matrices import Inputdata, mts, tes


@pytest.mark.parametrize("cls, keys", [(Inputdata, ["dm"]), (mts, ["dm"]), (tes, ["dm", "ts"])])
def test_new_container(cls, keys):
    c = cls()
    assert list(c.get_datadict()) == keys and all(v is None for v in c.get_datadict().values())
    assert c.get_dm() is None
    c.get_datadict()["extra"] = 1
    assert c.get_datadict()["extra"] == 1


def test_new_tes_has_no_eid():
    with pytest.raises(KeyError, match="eid"):
        tes().get_eid()


@pytest.mark.parametrize(
    "method, nfeatures, shape",
    [("create_dm", 1, (4, 3)), ("create_dm", 2, (4, 6)), ("create_dm3d", 1, (4, 3, 1)), ("create_dm3d", 2, (4, 3, 2))],
)
def test_create_dm(method, nfeatures, shape):
    c = mts()
    c.set_dm("replaced")
    getattr(c, method)(4, 3, nfeatures)
    dm = c.get_dm()
    assert dm.shape == shape and dm.dtype == np.float64 and not dm.any()
    getattr(c, method)(nsamples=2, nvariables=1, dtype=np.int32)
    assert c.get_dm().dtype == np.int32


def test_create_ts_and_eid():
    c = tes()
    c.create_ts(5)
    c.create_eid(5)
    assert c.get_ts().shape == (5, 1) and c.get_ts().dtype == np.float64
    assert c.get_eid().shape == (5, 1) and c.get_eid().dtype == np.int64
    c.create_ts(0)
    assert c.get_ts().shape == (0, 1)


@pytest.mark.parametrize(
    "given, column, dtype",
    [
        ([3, 1, 2], [3, 1, 2], np.int_),
        ([], [], np.float64),
        (np.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]), [1, 2, 3, 4, 5, 6], np.float64),
        (np.array([["a"], ["b"]]), ["a", "b"], np.dtype("<U1")),
    ],
)
@pytest.mark.parametrize("setter, getter", [("set_ts", "get_ts"), ("set_eid", "get_eid")])
def test_set_as_column(given, column, dtype, setter, getter):
    c = tes()
    getattr(c, setter)(given)
    stored = getattr(c, getter)()
    assert stored.shape == (len(column), 1) and stored.dtype == dtype
    assert stored[:, 0].tolist() == column


def test_set_ts_shares_the_callers_array_and_refuses_tuples():
    arr = np.arange(6.0).reshape(2, 3)
    c = tes()
    c.set_ts(arr)
    arr[1, 0] = 42.0
    assert c.get_ts()[3, 0] == 42.0
    with pytest.raises(AttributeError):
        c.set_ts((1.0, 2.0))
    assert c.get_ts()[3, 0] == 42.0


def test_set_dm_stores_the_object_itself():
    c = Inputdata()
    obj = object()
    c.set_dm(obj)
    assert c.get_dm() is obj
    c.create_dm(1, 1)
    assert c.get_dm() is not obj
    c.set_dm(None)
    assert c.get_dm() is None
