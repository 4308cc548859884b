"""The contagion estimator, its input adapter and the time labels of its charts."""

import collections
import re

import numpy as np
import pandas as pd
import pytest

from quilta_ts_libs.deps.pavi.ml.causal_modeling.algorithms import contagion, contagionlib
from quilta_ts_libs.deps.pavi.ml.causal_modeling.algorithms.contagion import (
    Contagion,
    ContagionInputDatatypeAdapter as Adapter,
    ContagionNh,
)
from quilta_ts_libs.deps.pavi.ml.causal_modeling.algorithms.contagionutils import (
    rounded_time_label,
    rounded_time_label_second,
)
from quilta_ts_libs.deps.pavi.ml.causal_modeling.algorithms.input_matrices import tes
from quilta_ts_libs.deps.pavi.time_series import time_series

# ---------------------------------------------------------------- adapter

Pair = collections.namedtuple("Pair", "ts ev")
_ARR = np.array([[0, 1], [2, 0], [5, 1]], dtype=np.int64)


def _tes(n):
    x = tes()
    x.set_ts(np.arange(n, dtype=np.int64).reshape(n, 1) * 2)
    x.set_eid(np.arange(n).reshape(n, 1) % 2)
    return x


@pytest.mark.parametrize("data, ts_col, val_col, ts, ev", [
    (pd.DataFrame({"timestamp": [3, 1, 2], "value": ["b", "a", "b"]}), "timestamp", "value",
     [3.0, 1.0, 2.0], ["b", "a", "b"]),
    (_ARR, 0, 1, [0.0, 2.0, 5.0], [1, 0, 1]),
    (_ARR, "0", "1", [0.0, 2.0, 5.0], [1, 0, 1]),
    (_ARR, 0.0, 1.0, [0.0, 2.0, 5.0], [1, 0, 1]),
    (_ARR, -2, -1, [0.0, 2.0, 5.0], [1, 0, 1]),
    (_ARR, 1, 1, [1.0, 0.0, 1.0], [1, 0, 1]),
    (([1, 2], ["x", "y"]), 0, 1, [1.0, 2.0], ["x", "y"]),
    (Pair([1, 2], [7, 8]), -2, -1, [1.0, 2.0], [7, 8]),
    (_tes(3), None, None, [0.0, 2.0, 4.0], [0, 1, 0]),
])
def test_adapter_reads_each_kind_in_input_order(data, ts_col, val_col, ts, ev):
    got_ts, got_ev = Adapter.from_data(data, ts_col, val_col)
    assert got_ts.dtype == np.float64
    np.testing.assert_array_equal(got_ts, ts)
    np.testing.assert_array_equal(got_ev, ev)
    if isinstance(data, np.ndarray):
        assert got_ev.dtype == data.dtype


def test_adapter_edge_kinds():
    ts, ev = Adapter.from_data(_tes(1), "a", "b")
    assert ts.ndim == 0 and ev.ndim == 0
    series = time_series(np.array([[0.0, 4.0], [1.0, 5.0]]))
    ts, ev = Adapter.from_data(series, "ignored", "ignored")
    np.testing.assert_array_equal(ts, series.to_df()["time_tick"].to_numpy(dtype=float))
    np.testing.assert_array_equal(ev, series.to_df()["value"].to_numpy())
    assert Adapter.from_multitimeseries(1, 2, 3) is None
    for bad in ([[1, 2], ["x", "y"]], {"timestamp": [1]}, 3.0,
                pd.DataFrame({"timestamp": [1.0]})["timestamp"]):
        with pytest.raises(TypeError):
            Adapter.from_data(bad, 0, 1)
    with pytest.raises(IndexError):
        Adapter.from_data(np.arange(3.0), 0, 1)
    with pytest.raises(KeyError):
        Adapter.from_data(pd.DataFrame({"t": [1.0], "value": [1]}), "timestamp", "value")


# ---------------------------------------------------------------- estimator

class Recorder:
    """Stands in for the learner: records its call and answers a fixed record."""

    def __call__(self, ts, ev, nh, **kw):
        self.args, self.kw = (ts, ev, nh), kw
        names = np.unique(ev)
        K = len(names)
        A_eps = np.arange(K * K, dtype=float).reshape(K, K) / 10
        return {"event_list": list(names),
                "learned_params": {"mu": np.arange(K) + 1.0, "beta": np.arange(K) + 10.0,
                                   "A": np.where(A_eps > 0.25, A_eps, 0.0), "A_epsilon": A_eps,
                                   "qself": np.linspace(0, 1, len(ts)),
                                   "qhist": np.arange(len(ts) * 2.0).reshape(len(ts), 2)},
                "training_data": {"timestamps": ts, "event_types": ev}}


@pytest.fixture()
def recorder(monkeypatch):
    rec = Recorder()
    monkeypatch.setattr(contagionlib, "ContagionNh", rec)
    return rec


def test_fit_hands_the_learner_scaled_times_and_the_history_length(recorder):
    est = ContagionNh()
    est.fit(pd.DataFrame({"timestamp": np.arange(101) * 10, "value": np.arange(101) % 3}))
    assert recorder.args[2] == 100 and est.effective_Nh == 100
    assert list(recorder.kw) == list(ContagionNh._SETTINGS)
    est.set_params(prior="gauss", Nh=5).fit((np.array([0, 1000, 2500]), [2, 0, 1]), 0, 1,
                                            scaling_factor=1000)
    np.testing.assert_array_equal(recorder.args[0], [0.0, 1.0, 2.5])
    assert recorder.args[2] == 5 and recorder.kw["prior"] == "gauss"


def test_accessors_name_rows_and_columns_by_the_learners_order(recorder):
    est = ContagionNh().fit((np.arange(6.0), [2, 0, 1, 2, 0, 1]), 0, 1)
    assert est.variable_names == ["0", "1", "2"]
    assert est.weighted_causal_array is est.result["learned_params"]["A"]
    causes = est.get_weighted_causes()
    assert list(causes) == ["0", "1", "2"]
    assert causes["1"] == {"0": 0.3, "1": 0.4, "2": 0.5}
    assert causes["0"]["1"] == 0.0
    assert est.get_weighted_causes("0", sparse=False) == {"0": {"0": 0.0, "1": 0.1, "2": 0.2}}
    assert est.get_base_intensities() == {"0": 1.0, "1": 2.0, "2": 3.0}
    assert list(est.get_decay_parameters().values()) == [10.0, 11.0, 12.0]
    np.testing.assert_array_equal(est.get_instance_triggering_probabilities(1), [2.0, 3.0])
    assert est.get_instance_self_triggering_probability(5) == 1.0
    with pytest.raises(ValueError):
        est.get_weighted_causes(1)
    with pytest.raises(IndexError):
        est.get_instance_self_triggering_probability(6)


def test_real_fit_names_match_the_learner_and_alias():
    rng = np.random.default_rng(0)
    t = np.cumsum(rng.exponential(1.0, 80))
    ev = rng.choice(["z", "a", "m"], 80)
    est = Contagion(Nh=5, decayfunc="exp", itr_max=5).fit(pd.DataFrame({"timestamp": t, "value": ev}))
    assert Contagion is ContagionNh and isinstance(est, ContagionNh)
    assert est.variable_names == [str(v) for v in est.result["event_list"]] == ["a", "m", "z"]
    assert est.raw_weighted_causal_array is est.result["learned_params"]["A_epsilon"]
    assert est.get_params()["Nh"] == 5 and len(est.valid_keys) == 16
    with pytest.raises(ValueError, match="non-decreasing"):
        est.fit(pd.DataFrame({"timestamp": t[::-1], "value": ev}))


# ---------------------------------------------------------------- time labels

@pytest.mark.parametrize("dt, value, unit", [
    (45, 45, "s"), (59.4, 59, "s"), (59.5, 60, "s"), (60, 1, "m"), (90, 2, "m"), (150, 2, "m"),
    (210, 4, "m"), (3599, 60, "m"), (3600, 1, "h"), (5400, 2, "h"), (86399, 24, "h"),
    (86400, 1, "D"), (1e6, 12, "D"), (-30, -30, "s"), (0, 0, "s"), (0.5, 0, "s"),
    (365 * 86400, 365, "D"),
])
def test_rounded_time_label_second(dt, value, unit):
    got = rounded_time_label_second(dt)
    assert got == (value, unit) and type(got[0]) is int


@pytest.mark.parametrize("dt, unit, label", [
    (62.3, "s", "1m"), (12.5, "", "12"), (13.5, "", "14"), (-2.5, "", "-2"),
    (999.4, "ns", "999ns"), (999.6, "ns", "1000ns"), (1000, "ns", "1us"), (1500, "ns", "2us"),
    (2500, "ns", "2us"), (999999, "ns", "1000us"), (1.9e9, "ns", "1s"), (3e10, "ns", "30s"),
    (5.99e10, "ns", "59s"), (6e10, "ns", "1m"), (9e10, "ns", "2m"), (-5, "ns", "-5ns"),
    (1e6, "us", "1s"), (3.6e9, "us", "1h"), (1999, "ms", "1s"), (5e6, "ms", "1h"),
    (8.64e7, "ms", "1D"), (1.9, "s", "2s"), (-90, "s", "-90s"), (-0.4, "s", "0s"),
    (59.5, "m", "60m"), (90, "m", "2h"), (1440, "m", "1D"), (2160, "m", "2D"), (-90, "m", "-90m"),
    (23.5, "h", "24h"), (24, "h", "1D"), (8759, "h", "365D"), (8760, "h", "1y"),
    (729, "D", "729D"), (729.5, "D", "730D"), (730, "D", "2y"), (1000, "D", "3y"),
])
def test_rounded_time_label(dt, unit, label):
    assert rounded_time_label(dt, unit) == label


@pytest.mark.parametrize("dt, unit", [(5, "S"), (5, "d"), (5, "x"), (5, None), (np.nan, "s"),
                                      (np.nan, ""), (np.nan, "ns"), (np.inf, "D"), (-np.inf, "ms"),
                                      (np.inf, "ns"), (np.inf, "s")])
def test_rounded_time_label_refuses(dt, unit):
    with pytest.raises(ValueError):
        rounded_time_label(dt, unit)


# ---------------------------------------------------------------- event-point display

@pytest.fixture()
def agg():
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    yield plt
    plt.close("all")


@pytest.mark.parametrize("ev, rows", [(["b", "a", "b"], {"a": [1.0], "b": [3.0, 2.0]}),
                                      ([10, 2, 10], {2: [1.0], 10: [3.0, 2.0]}),
                                      (["x", "x", "x"], {"x": [3.0, 1.0, 2.0]})])
def test_show_multivariate_points_draws_one_strip_per_sorted_type(agg, ev, rows):
    data = pd.DataFrame({"timestamp": [3.0, 1.0, 2.0], "value": ev})
    event_list, plt, fig, axes = Adapter.show_multivariate_points(data, "timestamp", "value")
    assert plt is agg and list(event_list) == list(rows)
    assert len(axes) == len(rows) and (len(rows) > 1 or isinstance(axes, list))
    assert tuple(fig.get_size_inches()) == (12, 2)
    for ax, want in zip(axes, rows.values()):
        (coll,) = ax.collections
        np.testing.assert_array_equal(coll.get_offsets(), np.c_[want, np.zeros(len(want))])
        np.testing.assert_array_equal(coll.get_facecolor()[:, :3], [[0, 0, 0]])
        assert coll.get_alpha() == 0.5 and list(coll.get_sizes()) == [100]
        assert not ax.xaxis.get_visible() and not len(ax.get_yticks())
        assert not any(spine.get_visible() for spine in ax.spines.values())
    assert len(axes) == 1 or axes[0].get_shared_x_axes().joined(axes[0], axes[-1])
    _, _, fig2, _ = Adapter.show_multivariate_points(data, "timestamp", "value", figsize=(4, 3))
    assert fig2 is not fig and tuple(fig2.get_size_inches()) == (4, 3)


def test_show_multivariate_points_without_matplotlib_says_how_to_install(monkeypatch, capsys):
    import sys

    from quilta_ts_libs.deps.pavi.ml.causal_modeling.algorithms import contagionutils

    monkeypatch.setitem(sys.modules, "matplotlib.pyplot", None)
    with pytest.raises(ImportError):
        contagionutils.show_multivariate_points(np.arange(2.0), np.array(["a", "b"]))
    out = capsys.readouterr().out
    assert out.count("\n") == 2 and out.endswith(". Install by running:\npip install matplotlib\n")


# ---------------------------------------------------------------- model display

def _record(names, n_loglik=11, last=-3.25):
    D = len(names)
    return {"event_list": np.array(names, dtype=object),
            "learned_params": {"mu": np.arange(D) + 1.0, "beta": np.arange(D) + 10.0,
                               "A": np.arange(D * D, dtype=float).reshape(D, D),
                               "loglik": list(np.linspace(-9, last, n_loglik))}}


@pytest.mark.parametrize("n_loglik, last, note, title, points", [
    (11, -3.25, "", "log-likelihood (maximum=-3.25)", [(11, -3.25)]),
    (10, -1234.56789, " run", "log-likelihood (maximum=-1234.568) run", []),
    (12, 5e-5, "", "log-likelihood (maximum=5e-05)", [(11, None), (12, 5e-5)]),
])
def test_show_model_loglik_curve(agg, n_loglik, last, note, title, points):
    out = contagion.contagionutils.show_model(_record(["a", "b"], n_loglik, last), note=note)
    ax = out["loglik"]["ax"]
    assert ax.get_title() == title and out["A"]["ax"].get_title() == "A " + note
    xs = list(ax.lines[0].get_xdata()) if ax.lines else []
    assert xs == [p[0] for p in points]


def test_show_model_bars_heat_map_and_names(agg):
    rec = _record(["svc-db-timeout", "db", "x-"])
    A_before = rec["learned_params"]["A"].copy()
    out = contagion.contagionutils.show_model(rec, shorten_mode=1)
    left, right = out["beta_mu"]["ax"]
    assert [t.get_text() for t in left.get_yticklabels()] == ["", "db", "timeout"]
    assert [p.get_width() for p in left.patches] == [12.0, 11.0, 10.0]
    assert [p.get_width() for p in right.patches] == [3.0, 2.0, 1.0]
    shown = out["A"]["ax"].images[0].get_array()
    np.testing.assert_array_equal(shown, A_before - np.diag(np.diag(A_before)))
    np.testing.assert_array_equal(rec["learned_params"]["A"], A_before)
    full = contagion.contagionutils.show_model(rec, show_diagonal=True)["A"]["ax"].images[0]
    np.testing.assert_array_equal(full.get_array(), A_before)
    assert [t.get_text() for t in full.axes.get_yticklabels()] == list(rec["event_list"])


@pytest.mark.parametrize("rec, kw, text", [
    ({"learned_params": {}}, {"shorten_mode": 2}, "event_list or learned_params not found"),
    ({"event_list": ["a"]}, {}, "event_list or learned_params not found"),
    ({"event_list": ["a"], "learned_params": {"mu": 1, "beta": 1, "loglik": [1]}}, {},
     "mu/beta/loglik/A not found"),
    (_record(["a"]), {"shorten_mode": 2}, "shorten_mode"),
])
def test_show_model_refusals(agg, rec, kw, text):
    from quilta_ts_libs.deps.pavi.exceptions import TSError

    with pytest.raises(TSError, match=text):
        contagion.contagionutils.show_model(rec, **kw)
    assert agg.get_fignums() == []


def test_estimator_show_model_passes_its_record_and_options(agg, monkeypatch):
    est = ContagionNh()
    est.result = _record(["a", "b"])
    seen = {}
    monkeypatch.setattr(contagion.contagionutils, "show_model",
                        lambda result, **kw: seen.setdefault("call", (result, kw)))
    assert est.show_model(note="x") == (est.result, {"note": "x"})


# ---------------------------------------------------------------- causal-trigger display

def _trigger_inputs(N, Nh, seed=0):
    rng = np.random.default_rng(seed)
    w = rng.uniform(size=(N + 1, Nh + 1))
    qhist = np.zeros((N + 1, Nh))
    qself = np.zeros(N + 1)
    for m in range(1, N + 1):
        h = min(m, Nh)
        p = w[m, :h + 1] / w[m, :h + 1].sum()
        qhist[m, :h], qself[m] = p[:h], p[h]
    types = np.array([f"svc-{m % 3}-err" for m in range(N + 1)])
    return qself, qhist, np.arange(N + 1) * 60.0, types


@pytest.mark.parametrize("N, Nh, n, num_bars, notice, events", [
    (12, 3, 10, 25, "num_bars has been adjusted to Nh=3\n", [7, 8, 9, 10]),
    (120, 30, 100, 25, "", list(range(76, 101))),
    (5, 3, 1, 4, "", [0, 1]),
    (5, 0, 3, 25, "num_bars has been adjusted to Nh=0\n", [3]),
    (5, 3, 5, 1, "", [5]),
])
def test_trigger_chart_window(agg, capsys, N, Nh, n, num_bars, notice, events):
    qself, qhist, ts, types = _trigger_inputs(N, Nh)
    fig, ax = contagion.contagionutils.show_causal_triggers_of(n, qself, qhist, ts, types,
                                                               num_bars=num_bars)
    assert capsys.readouterr().out == notice
    heights = [p.get_height() for p in ax.patches]
    want = [qhist[n, e - max(0, n - Nh)] for e in events[:-1]] + [qself[n]]
    np.testing.assert_array_equal(heights, want)
    assert [t.get_text() for t in ax.get_xticklabels()] == list(types[events])
    colors = [p.get_facecolor()[:3] for p in ax.patches]
    assert colors[-1] == (1.0, 0.0, 0.0) and all(c == (0.0, 0.0, 0.0) for c in colors[:-1])
    assert ax.get_ylim() == pytest.approx((0, max(want) * 1.15))
    labelled = {round(a.xy[0]) for a in ax.texts}
    top = [i for i in np.argsort(-np.array(want), kind="stable")[:5] if i != len(want) - 1]
    assert labelled == {i for i in top if want[i] > 0.01}
    assert ax.get_title() == f"n={n} (type:{types[n]}) t[n]={ts[n]:.1f}"


def test_trigger_chart_labels_titles_and_refusals(agg, capsys):
    from quilta_ts_libs.deps.pavi.exceptions import TSError

    qself = np.array([1.0, 0.2, 0.2])
    qhist = np.array([[0.0, 0.0], [0.8, 0.0], [0.01, 0.79]])
    ts = np.array([18260.0, 18261.0, 18262.0])
    types = np.array(["a-b-c", "x", "y"])
    fig, ax = contagion.contagionutils.show_causal_triggers_of(
        2, qself, qhist, ts, types, time_unit="D", short_event_type=True, num_bars=3)
    assert ax.get_title() == "n=2 (type:y) t[n]=2020-01-01 00:00:00"
    assert [t.get_text() for t in ax.get_xticklabels()] == ["c", "x", "y"]
    assert types[0] == "a-b-c"
    # 0.01 equals the threshold: only the 1-day-old bar is labelled.
    assert [(a.get_text(), a.xy[0]) for a in ax.texts] == [("1D", 1.0)]
    for n, args, text in [(0, (qself, qhist, ts, types), "n=0 is invalid. Must be in [1,N]."),
                          (3, (qself, qhist, ts, types), "n=3 is invalid"),
                          (-1, (qself, qhist, ts, types), "n=-1 is invalid"),
                          (1, (qself[:2], qhist, ts, types), "size inconsistent"),
                          (1, (qself, qhist[:2], ts, types), "size inconsistent")]:
        with pytest.raises(TSError, match=re.escape(text)):
            contagion.contagionutils.show_causal_triggers_of(n, *args, num_bars=3)
    with pytest.raises(TSError, match="^5: invalid time_unit$"):
        contagion.contagionutils.show_causal_triggers_of(1, qself, qhist, ts, types, time_unit=5,
                                                         num_bars=3)


def test_estimator_trigger_chart_reads_the_same_row_as_its_accessors(agg):
    rng = np.random.default_rng(1)
    t = np.cumsum(rng.exponential(1.0, 40))
    est = ContagionNh(Nh=4, decayfunc="exp", itr_max=3).fit((t, rng.choice(["p", "q"], 40)), 0, 1)
    fig, ax = est.show_causal_triggers_of(7, num_bars=5)
    heights = [p.get_height() for p in ax.patches]
    np.testing.assert_array_equal(heights[:-1], est.get_instance_triggering_probabilities(7))
    assert heights[-1] == est.get_instance_self_triggering_probability(7)


def test_the_stated_cost_of_the_default_history_is_the_work_done():
    """The docstring's figures, counted: the pairs the fit keeps per iteration (its history
    table) and the iterations it ran, with the default history and with Nh=50; and the size of
    table it refuses."""
    doc = ContagionNh.__doc__
    assert "N / 50 times" in doc and "N * Nh" in doc and "2**26" in doc
    rng = np.random.default_rng(0)
    n = 600
    frame = pd.DataFrame({"timestamp": np.sort(rng.uniform(0, 1000, n)), "value": rng.integers(0, 3, n)})
    work = {}
    for Nh in (None, 50):
        learned = ContagionNh(Nh=Nh).fit(frame).result["learned_params"]
        pairs, iterations = learned["qhist"].size, len(learned["loglik"])
        assert learned["qhist"].shape == (n, n - 1 if Nh is None else Nh)  # N * Nh pairs
        work[Nh] = (pairs, pairs * iterations)
    # per iteration: N / 50 times the pairs (up to: the first events have fewer before them)
    assert work[None][0] / work[50][0] == pytest.approx((n - 1) / 50)
    # the whole fit costs at least that much more (the longer history never iterates less here)
    assert work[None][1] / work[50][1] >= (n - 1) / 50
    # a default history table over 2**26 entries (8 193 events: 8 194 x 8 193) is refused at once
    big = pd.DataFrame({"timestamp": np.arange(8193.0), "value": np.arange(8193) % 3})
    with pytest.raises(ValueError, match="larger than %d entries" % 2**26):
        ContagionNh().fit(big)


@pytest.mark.parametrize("frame, ts_column, value_column, missing", [
    (pd.DataFrame({"t": [1.0, 2.0], "v": [1, 2]}), "timestamp", "value", "'timestamp' or 'value'"),
    (pd.DataFrame({"timestamp": [1.0, 2.0], "kind": [1, 2]}), "timestamp", "value", "'value'"),
    (pd.DataFrame({"t": [1.0, 2.0], "value": [1, 2]}), "time", "value", "'time'"),
])
def test_table_without_the_columns_names_those_expected(recorder, frame, ts_column, value_column,
                                                        missing):
    est = ContagionNh()
    with pytest.raises(ValueError, match="needs a time column %r and an event-type column %r, "
                                         "but has no %s among its columns"
                                         % (ts_column, value_column, missing)) as err:
        est.fit(frame, ts_column=ts_column, value_column=value_column)
    assert isinstance(err.value, KeyError)  # a plain lookup's class, kept for its catchers
    assert not hasattr(recorder, "args") and est.result is None


@pytest.mark.parametrize("Nh", [0, -3, 2.5, "4", True])
def test_history_lengths_that_cannot_fit_are_refused(recorder, Nh):
    est = ContagionNh(Nh=Nh)
    with pytest.raises(ValueError, match="Nh .* must be a whole number of at least 1, or None"):
        est.fit(pd.DataFrame({"timestamp": np.arange(5.0), "value": [0, 1, 0, 1, 0]}))
    assert not hasattr(recorder, "args") and not hasattr(est, "effective_Nh")
    assert est.get_params()["Nh"] is Nh  # stored as given


@pytest.mark.parametrize("Nh", [1, np.int64(3), None])
def test_history_lengths_that_fit_reach_the_learner(recorder, Nh):
    ContagionNh(Nh=Nh).fit(pd.DataFrame({"timestamp": np.arange(5.0), "value": [0, 1, 0, 1, 0]}))
    assert recorder.args[2] == (4 if Nh is None else Nh)
