import math
import pickle

import numpy as np
import pandas as pd
import pytest
from scipy.interpolate import lagrange
from sklearn.base import clone

from quilta_ts_libs.deps.pavi._engine.keyed import fillna_columns
from quilta_ts_libs.deps.pavi.functions import interpolators as I
from quilta_ts_libs.tessmar.tessmar_interpolator import TessMarInterpolator
from quilta_ts_libs.utils.messages.messages import Messages


def _gapped(seed, n=80, k=3, gap_rate=0.3):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(n, k)).cumsum(axis=0)
    x[rng.random((n, k)) < gap_rate] = np.nan
    return x


def _cubic_reference(col, fill_value):
    out = col.copy()
    known = np.flatnonzero(~np.isnan(col))
    for i in np.flatnonzero(np.isnan(col)):
        before, after = known[known < i][-2:], known[known > i][:2]
        if len(before) == 0 or len(after) == 0:
            out[i] = fill_value
        else:
            pts = np.concatenate([before, after])
            out[i] = lagrange(pts - i, col[pts])(0.0)
    return out


def _by_column(fn):
    return lambda x: np.column_stack([fn(pd.Series(x[:, j])) for j in range(x.shape[1])])


REFERENCES = [
    ({"interpolator_type": "linear"}, _by_column(lambda s: s.interpolate(limit_direction="both").to_numpy())),
    ({"interpolator_type": "prev", "default_value": -1.0}, _by_column(lambda s: s.ffill().fillna(-1.0).to_numpy())),
    ({"interpolator_type": "next", "default_value": -2.0}, _by_column(lambda s: s.bfill().fillna(-2.0).to_numpy())),
    (
        {"interpolator_type": "nearest"},
        _by_column(lambda s: s.interpolate(method="nearest").ffill().bfill().to_numpy()),
    ),
    (
        {"interpolator_type": "cubic", "default_value": -7.0},
        _by_column(lambda s: _cubic_reference(s.to_numpy(), -7.0)),
    ),
    (
        {"interpolator_type": "fill", "imputer_fill_type": "value", "imputer_fill_value": 3.5},
        _by_column(lambda s: s.fillna(3.5).to_numpy()),
    ),
    (
        {"interpolator_type": "fill", "imputer_fill_type": "mean"},
        _by_column(lambda s: s.fillna(s.mean()).to_numpy()),
    ),
    (
        {"interpolator_type": "fill", "imputer_fill_type": "median"},
        _by_column(lambda s: s.fillna(s.median()).to_numpy()),
    ),
]


@pytest.mark.parametrize("seed", [0, 1])
@pytest.mark.parametrize("settings, reference", REFERENCES, ids=lambda v: str(v) if isinstance(v, dict) else "")
def test_each_type_fills_like_the_reference(seed, settings, reference):
    x = _gapped(seed)
    got = TessMarInterpolator(**settings).fit_transform(x)
    np.testing.assert_allclose(got, reference(x), rtol=0, atol=1e-9)


@pytest.mark.parametrize(
    "settings, interp",
    [
        ({"interpolator_type": "linear"}, I.linear),
        ({"interpolator_type": "Cubic", "default_value": 2}, lambda: I.cubic(fill_value=2.0)),
        ({"interpolator_type": "nearest"}, I.nearest),
        ({"interpolator_type": "prev", "default_value": 4}, lambda: I.prev(default_value=4)),
        ({"interpolator_type": "next"}, lambda: I.next(default_value=0.0)),
        ({"interpolator_type": "fill", "imputer_fill_type": "value", "imputer_fill_value": 9}, lambda: I.fill(9)),
    ],
)
def test_transform_agrees_with_the_batch_column_kernel(settings, interp):
    x = _gapped(7, n=120, k=4)
    got = TessMarInterpolator(**settings).transform(x)
    np.testing.assert_allclose(got, fillna_columns(np.arange(len(x)), x, interp()), rtol=0, atol=1e-12)


@pytest.mark.parametrize(
    "kwargs, fill_type, fill_value, default_value",
    [
        ({}, "value", 0.0, 0.0),
        ({"missing_val_identifier": -999, "default_value": -999}, "value", 0.0, 0.0),
        ({"default_value": None}, "value", 0.0, 0.0),
        ({"interpolator_type": "fill", "imputer_fill_type": "median", "imputer_fill_value": 5.0}, "median", None, 0.0),
        ({"interpolator_type": "fill", "imputer_fill_type": "value", "imputer_fill_value": 3}, "value", 3, 0.0),
        ({"interpolator_type": "fill", "imputer_fill_type": "value"}, "value", 0.0, 0.0),
        ({"interpolator_type": "fill", "imputer_fill_value": 5.0}, "value", 0.0, 0.0),
        ({"interpolator_type": "FILL"}, "value", 0.0, 0.0),
    ],
)
def test_settings(kwargs, fill_type, fill_value, default_value):
    t = TessMarInterpolator(**kwargs)
    assert (t.imputer_fill_type, t.imputer_fill_value, t.default_value) == (fill_type, fill_value, default_value)
    assert type(t.imputer_fill_value) is type(fill_value)
    assert t.all_args["interpolator_type"] == kwargs.get("interpolator_type", "nearest")
    assert t.all_args["append_transform"] is False


def test_defaults_and_argument_record():
    t = TessMarInterpolator(append_transform=True, lookback_win=5)
    assert (t.interpolator_type, t.append_tranform, t.ts_icol_loc, t.ts_ocol_loc, t.debug) == (
        "nearest", False, -1, -1, False,
    )
    assert math.isnan(t.missing_val_identifier) and math.isnan(t.input_missing_val_identifier)
    assert t.all_args == {"interpolator_type": "nearest", "append_transform": False, "lookback_win": 5}
    assert t.get_model_params() is t.all_args
    assert TessMarInterpolator.get_param_dist(size=10) == {
        "interpolator_type": ["linear", "cubic", "prev", "next", "nearest", "fill"]
    }
    assert TessMarInterpolator.get_param_ranges() == (
        {"transform_name": ["linear", "cubic", "prev", "next", "nearest", "fill"]},
        {"transform_name": (0, 5, 0)},
    )
    assert TessMarInterpolator(interpolator_type="spline")._getTransform({"interpolator_type": "spline"}) is None


@pytest.mark.parametrize(
    "kwargs, code",
    [
        ({"interpolator_type": "fill", "imputer_fill_type": "Mean"}, "QUILTATSLIBS0062E"),
        ({"interpolator_type": "fill", "imputer_fill_type": "mode"}, "QUILTATSLIBS0062E"),
        ({"interpolator_type": "linear", "imputer_fill_type": "mean"}, "QUILTATSLIBS0064E"),
        ({"interpolator_type": "prev", "imputer_fill_value": 1.0}, "QUILTATSLIBS0064E"),
        ({"interpolator_type": "Fill", "imputer_fill_type": "value"}, "QUILTATSLIBS0064E"),
        ({"interpolator_type": "fill", "imputer_fill_type": "value", "imputer_fill_value": "3"}, "QUILTATSLIBS0066E"),
    ],
)
def test_bad_fill_settings_raise_their_code(kwargs, code):
    with pytest.raises(Exception) as info:
        TessMarInterpolator(**kwargs)
    assert str(info.value) == Messages.get_message(message_id=code)


# Four columns, the time stamps in column 1; c: input value columns, f: filled columns.
_C0, _C2, _C3 = [1.0, np.nan, 3.0], [5.0, 6.0, 7.0], [np.nan, 2.0, np.nan]
_F0, _F2, _F3 = [1.0, 2.0, 3.0], [5.0, 6.0, 7.0], [2.0, 2.0, 2.0]
_TS = [10.0, 11.0, 12.0]


@pytest.mark.parametrize("gappy", [True, False], ids=["gappy", "complete"])
@pytest.mark.parametrize(
    "append, ts_ocol_loc, layout, warned",
    [
        (False, -1, ["f0", "f2", "f3"], False),
        (False, [0], ["ts", "f0", "f2", "f3"], False),
        (False, [3], ["f0", "f2", "f3", "ts"], False),
        (False, [4], ["ts", "f0", "f2", "f3"], True),
        (False, [-1], ["ts", "f0", "f2", "f3"], True),
        (True, -1, ["c0", "c2", "c3", "f0", "f2", "f3"], False),
        (True, [1], ["c0", "ts", "c2", "c3", "f0", "f2", "f3"], False),
        (True, [7], ["ts", "c0", "c2", "c3", "f0", "f2", "f3"], True),
    ],
)
def test_column_layouts(gappy, append, ts_ocol_loc, layout, warned, capsys):
    c0, c3 = (_C0, _C3) if gappy else (_F0, _F3)
    x = np.column_stack([c0, [10.9, 11.2, 12.0], _C2, c3])
    cols = {"c0": c0, "c2": _C2, "c3": c3, "f0": _F0, "f2": _F2, "f3": _F3, "ts": _TS}
    t = TessMarInterpolator("linear", append_tranform=append, ts_icol_loc=[1], ts_ocol_loc=ts_ocol_loc)
    got = t.transform(x)
    assert got.dtype == np.float64
    np.testing.assert_array_equal(got, np.column_stack([cols[name] for name in layout]))
    assert t._timestamps == [10, 11, 12] and t.n_features_ == 4
    assert ("outside range ts_ocol_loc" in capsys.readouterr().out) == warned


def test_marker_fills_value_columns_and_leaves_time_stamps_alone():
    x = np.array([[0.0, 1.0, 0.0], [1.0, 0.0, 2.0], [2.0, 3.0, 0.0], [3.0, 4.0, 4.0]])
    t = TessMarInterpolator("linear", ts_icol_loc=[0], ts_ocol_loc=[0], missing_val_identifier=0)
    np.testing.assert_array_equal(t.transform(x), [[0, 1, 2], [1, 2, 2], [2, 3, 3], [3, 4, 4]])
    assert TessMarInterpolator("prev", missing_val_identifier=-999).transform([[1], [-999]]).tolist() == [[1], [1]]


@pytest.mark.parametrize("loc", [[5], [-1]])
def test_time_column_out_of_range(loc):
    with pytest.raises(AssertionError, match="index " + str(loc[0]) + " "):
        TessMarInterpolator(ts_icol_loc=loc).transform(np.ones((3, 5)))


def test_gap_in_time_column_is_an_error():
    with pytest.raises(ValueError):
        TessMarInterpolator(ts_icol_loc=[0]).transform([[np.nan, 1.0], [1.0, np.nan]])


def test_none_passes_through():
    assert TessMarInterpolator().transform(None) is None


def test_clone_keeps_marker_and_fill_settings():
    t = TessMarInterpolator("fill", missing_val_identifier=-999, imputer_fill_type="value", imputer_fill_value=7.0)
    copy = clone(t)
    assert copy.input_missing_val_identifier == -999
    assert (copy.imputer_fill_type, copy.imputer_fill_value) == ("value", 7.0)
    x = [[1.0], [-999.0], [3.0]]
    assert copy.transform(x).tolist() == t.transform(x).tolist() == [[1.0], [7.0], [3.0]]


def test_set_params_changes_only_what_is_given():
    x = np.array([[1.0], [np.nan], [3.0], [np.nan]])
    t = TessMarInterpolator("prev", default_value=-1.0)
    t.set_params(default_value=5.0)
    assert t.all_args["interpolator_type"] == "prev"
    assert t.transform(x).ravel().tolist() == [1.0, 1.0, 3.0, 3.0]
    t.set_params(interpolator_type="linear")
    assert t.interpolator_type == t.all_args["interpolator_type"] == "linear"
    assert t.get_params()["interpolator_type"] == "linear"
    assert t.transform(x).ravel().tolist() == [1.0, 2.0, 3.0, 3.0]
    with pytest.raises(Exception, match="QUILTATSLIBS0064E"):
        t.set_params(imputer_fill_type="mean")
    assert t.interpolator_type == "linear" and "imputer_fill_type" not in t.all_args
    t.set_params(interpolator_type="fill", imputer_fill_type="mean")
    assert t.transform(x).ravel().tolist() == [1.0, 2.0, 3.0, 2.0]


def test_pickle_round_trip():
    t = TessMarInterpolator("next", ts_icol_loc=[0], missing_val_identifier=-1.0, lookback_win=3)
    x = np.array([[0.0, -1.0], [1.0, 2.0]])
    fresh = pickle.loads(pickle.dumps(TessMarInterpolator("next")))
    assert fresh.model is None and fresh.all_args == TessMarInterpolator("next").all_args
    expected = t.transform(x)
    restored = pickle.loads(pickle.dumps(t))
    assert restored.model is None and restored._timeseries is None
    assert restored.pavi_interpolators is I
    assert restored.all_args == t.all_args and restored._timestamps == [0, 1] and restored.n_features_ == 2
    np.testing.assert_array_equal(restored.transform(x), expected)


def test_module_loads_without_the_engine(monkeypatch, caplog):
    import importlib.util
    import sys

    import quilta_ts_libs.tessmar.tessmar_interpolator as module

    # A None entry in the module table makes every import of the engine fail.
    monkeypatch.setitem(sys.modules, "quilta_ts_libs.deps.pavi", None)
    monkeypatch.delenv("PAVI_LAZY_JVM", raising=False)
    spec = importlib.util.spec_from_file_location("_interpolator_without_engine", module.__file__)
    fresh = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(fresh)
    messages = [r.getMessage() for r in caplog.records if r.name == "_interpolator_without_engine"]
    assert messages[0] == "Exception importing pavi" and messages[2] == "Exception importing pavi twice"
    assert len(messages) == 4 and fresh.os.environ["PAVI_LAZY_JVM"] == "true"
    assert not hasattr(fresh, "pavi_interpolators")
    with pytest.raises(NameError):
        fresh.TessMarInterpolator()
