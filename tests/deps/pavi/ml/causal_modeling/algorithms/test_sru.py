import inspect
import os

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone

import optional_stacks

torch = optional_stacks.need("torch", "torch")

from sklearn.metrics import roc_auc_score  # noqa: E402

from quilta_ts_libs.deps.pavi.ml.causal_modeling.algorithms import sru  # noqa: E402
from quilta_ts_libs.deps.pavi.ml.causal_modeling.algorithms.sru import (  # noqa: E402
    SRU,
    SRUInputDatatypeAdapter as Adapter,
)

AX = [("A", "x"), ("A", "y"), ("B", "x"), ("B", "y")]


@pytest.mark.parametrize(
    "labels, kind, n, expected",
    [
        ([["A", "B"], ["x", "y"]], "product", 4, AX),
        (AX, "tuples", 4, AX),
        ([["A", "A", "B", "B"], ["x", "y", "x", "y"]], "arrays", 4, AX),
        (["A", "B"], "single_feature", 2, [("A", "feature_1"), ("B", "feature_1")]),
        ([2, 0, 1], "sizes", 3,
         [("node_1", "feature_1"), ("node_1", "feature_2"), ("node_3", "feature_1")]),
        ([1, 3], "sizes", 4,
         [("node_1", "feature_1")] + [("node_2", f"feature_{j}") for j in (1, 2, 3)]),
    ],
)
def test_adapter_label_kinds(labels, kind, n, expected):
    data = np.arange(3.0 * n).reshape(3, n)
    table = Adapter.from_data(data, labels, kind)
    assert table.columns.tolist() == expected
    assert list(table.columns.names) == ["nodes", "features"]
    assert table.index.tolist() == [0, 1, 2]
    np.testing.assert_array_equal(table.to_numpy(), data)


@pytest.mark.parametrize(
    "data, labels, kind, error",
    [
        (np.zeros((2, 4)), [["A", "B"], ["x", "y"]], "Product", ValueError),
        (np.zeros((2, 4)), ["A", "B", "C", "D"], None, ValueError),
        ([[1.0, 2.0]], ["A", "B"], "single_feature", TypeError),
        ((np.zeros((2, 2)),), None, None, TypeError),
        (np.zeros((2, 3)), [["A", "B"], ["x", "y"]], "product", AssertionError),
        (np.zeros((2, 3)), [("A", "x", 1)], "tuples", AssertionError),
        (np.zeros((2, 3)), [2, 2], "sizes", AssertionError),
        (np.zeros(4), [4], "sizes", ValueError),
    ],
)
def test_adapter_rejects(data, labels, kind, error):
    with pytest.raises(error):
        Adapter.from_data(data, labels, kind)


def test_adapter_names_unlabelled_array_columns_by_position():
    data = np.arange(6.0).reshape(2, 3)
    table = Adapter.from_data(data, None, None)
    assert table.columns.tolist() == [(0, "feature_1"), (1, "feature_1"), (2, "feature_1")]
    assert list(table.columns.names) == ["nodes", "features"]
    np.testing.assert_array_equal(table.to_numpy(), data)
    with pytest.raises(ValueError):
        Adapter.from_data(np.zeros(3), None, None)


def test_adapter_frames_keep_caller_frame():
    plain = pd.DataFrame({"A": [1.0, 2.0, 3.0], 7: [4.0, 5.0, 6.0]}, index=[10, 11, 12])
    table = Adapter.from_data(plain, ["ignored"], "product")
    assert table.columns.tolist() == [("A", "feature_1"), (7, "feature_1")]
    assert table.index.tolist() == [10, 11, 12]
    multi = pd.DataFrame(np.zeros((2, 2)), columns=pd.MultiIndex.from_tuples(AX[:2], names=["P", "Q"]))
    out = Adapter.from_dataframe(multi)
    assert list(out.columns.names) == ["nodes", "features"] and list(multi.columns.names) == ["P", "Q"]


def test_constructor_defaults_and_shared_rates():
    defaults = [p.default for p in list(inspect.signature(SRU).parameters.values())[2:]]
    assert defaults[:1] + defaults[2:] == [
        20, None, None, None, None, 0.0, 0.0, 50, 20, 1000, 0.001, 0.99, 4, 1, 1e-5, 0
    ]
    a, b = SRU(3, 2), SRU(1, 1, dim_stats=7, dim_final_stats=0)
    assert a.A is b.A is defaults[1] and a.A == [0.0, 0.01, 0.05, 0.1, 0.99]
    assert (a.n_inp_channels, a.n_out_channels, a.dim_iid_stats, a.nodename_list) == (6, 2, 20, None)
    assert (b.dim_rec_stats, b.dim_final_stats, b.dim_rec_stats_feedback) == (7, 0, 7)
    with pytest.raises(NotImplementedError):
        a.get_weighted_causes()


def _frame(columns, T=120, seed=0):
    rng = np.random.default_rng(seed)
    return pd.DataFrame(rng.standard_normal((T, len(columns))), columns=pd.MultiIndex.from_tuples(columns))


@pytest.mark.parametrize(
    "columns, nodes, features, error",
    [
        ([("a", "f1"), ("b", "f1"), ("a", "f2")], 2, 2, AssertionError),  # split node
        ([("a", "f1"), ("a", "f2"), ("b", "f2"), ("b", "f1")], 2, 2, AssertionError),  # order
        ([("a", "f1"), ("b", "f1")], 3, 1, AssertionError),  # sizes differ from the constructor
    ],
)
def test_fit_rejects_column_layouts(columns, nodes, features, error):
    est = SRU(nodes, features, max_iters=1)
    with pytest.raises(error):
        est.fit(_frame(columns))
    assert not hasattr(est, "weight_dict")


def test_set_params_resizes_the_networks(monkeypatch):
    monkeypatch.setattr(sru.multiscale_recurrence, "train_MultiscaleRecurrence",
                        lambda *args: pytest.fail("the layout check comes first"))
    est = SRU(3, 1).set_params(num_nodes=2, num_features=2)
    assert (est.n_inp_channels, est.n_out_channels) == (4, 2)
    assert (clone(est).n_inp_channels, clone(est).n_out_channels) == (4, 2)
    cols = [("a", "f1"), ("a", "f2"), ("b", "f1"), ("b", "f2")]
    monkeypatch.undo()
    est.set_params(max_iters=1).fit(_frame(cols, T=60))
    assert est.weight_dict["a"].shape[1] == 4  # one weight column per input channel


def test_fit_calls_training_per_node(monkeypatch):
    calls = []
    real = sru.multiscale_recurrence.train_MultiscaleRecurrence

    def spy(*args):
        calls.append((args[3], args[6], args[7], args[1].shape))
        return real(*args)

    monkeypatch.setattr(sru.multiscale_recurrence, "train_MultiscaleRecurrence", spy)
    cols = [("a", "f1"), ("a", "f2"), ("b", "f1"), ("b", "f2")]
    est = SRU(2, 2, dim_stats=3, max_iters=2)
    assert est.fit(_frame(cols, T=120)) is est
    assert calls == [(2, 0, 2, (4, 120)), (2, 1, 2, (4, 120))]
    assert est.nodename_list == ["a", "b"]
    for d in (est.weight_dict, est.loss_pairs_dict, est.model_state_dict_dict, est.hidden_state_dict):
        assert list(d) == ["a", "b"]
    w = est.weight_dict["a"]
    assert w.shape == (3, 4)
    w[:] = 0  # a host copy: the stored parameters do not change
    assert torch.count_nonzero(est.model_state_dict_dict["a"]["lin_xr2phi.weight"][:, :4]) == 12
    assert est.hidden_state_dict["a"].shape == (1, 15)


@pytest.mark.parametrize("T, block_size", [(49, 20), (120, 1), (120, 60)])
def test_fit_rejects_batches_that_cannot_train(T, block_size):
    with pytest.raises(ValueError):
        SRU(1, 1, dim_stats=2, block_size=block_size, max_iters=1).fit(_frame([("a", "f")], T=T))


def _graph_of(weights, features=1):
    est = SRU(len(weights), features)
    est.nodename_list = list(weights)
    est.weight_dict = {k: np.asarray(v, dtype=float) for k, v in weights.items()}
    return est


@pytest.mark.parametrize(
    "weights, features, expected",
    [
        ({"a": [[5.0, 0.0]], "b": [[1.0, 2.0]]}, 1, [[1.0, 0.0], [0.2, 0.4]]),
        ({"a": [[3.0, 0.0, 1.0, 1.0], [0.0, 4.0, 1.0, 1.0]], "b": np.zeros((2, 4))}, 2,
         [[1.0, 0.4], [0.0, 0.0]]),
        ({"a": np.zeros((3, 2)), "b": np.zeros((3, 2))}, 1, [[0.0, 0.0], [0.0, 0.0]]),
    ],
)
def test_weighted_graph(weights, features, expected):
    graph = _graph_of(weights, features).compute_weighted_graph()
    np.testing.assert_allclose(graph, expected, rtol=0, atol=1e-15)


def test_weighted_graph_checks_columns():
    est = _graph_of({"cpu": [[1.0, 2.0]], "b": [[1.0]], "c": [[1.0]]})
    with pytest.raises(AssertionError, match="Node:cpu, expected weight matrix shape: 1 x 3"):
        est.compute_weighted_graph()


def _planted_series(T=400, seed=0):
    rng = np.random.default_rng(seed)
    parents = {0: [], 1: [0], 2: [1], 3: [0], 4: [3]}
    x = np.zeros((T, 5))
    for t in range(1, T):
        for j, ps in parents.items():
            x[t, j] = 0.3 * x[t - 1, j] + 0.9 * sum(np.sin(2 * x[t - 1, k]) for k in ps)
            x[t, j] += 0.3 * rng.standard_normal()
    truth = np.zeros((5, 5))
    for j, ps in parents.items():
        truth[j, ps] = 1
    return x, truth


def test_group_shrinkage_recovers_planted_parents():
    x, truth = _planted_series()
    np.random.seed(0)
    torch.manual_seed(0)
    est = SRU(5, 1, dim_stats=8, mu2=2.0, block_size=10, max_iters=80, learning_rate=0.02,
              learning_rate_update_gap=10, stopping_threshold=1e-12)
    graph = est.fit(x, list("abcde"), "single_feature").compute_weighted_graph()
    off = ~np.eye(5, dtype=bool)
    assert roc_auc_score(truth[off], graph[off]) >= 0.85
    # the group step drives whole non-parent groups to exactly zero
    assert (graph[off][truth[off] == 0] == 0).sum() >= 5


def _seeded_fit(x, seed, **kw):
    torch.manual_seed(seed)
    np.random.seed(seed)
    est = SRU(3, 1, dim_stats=4, batch_size=30, block_size=8, max_iters=15,
              learning_rate=0.05, **kw)
    return est.fit(x)


def test_unlabelled_array_fits_like_a_frame_and_seeded_fits_repeat():
    x = np.random.default_rng(4).standard_normal((90, 3))
    est = _seeded_fit(x, 7)
    assert est.nodename_list == [0, 1, 2]
    again = _seeded_fit(x, 7)
    framed = _seeded_fit(pd.DataFrame(x), 7)
    for other in (again, framed):
        for node in est.nodename_list:
            np.testing.assert_array_equal(est.weight_dict[node], other.weight_dict[node])
    np.testing.assert_array_equal(est.compute_weighted_graph(), again.compute_weighted_graph())
    # Another numpy seed moves the block offsets, another torch seed the initial weights.
    for torch_seed, numpy_seed in ((7, 8), (8, 7)):
        torch.manual_seed(torch_seed)
        np.random.seed(numpy_seed)
        other = SRU(3, 1, dim_stats=4, batch_size=30, block_size=8, max_iters=15,
                    learning_rate=0.05).fit(x)
        assert not np.array_equal(est.weight_dict[0], other.weight_dict[0])
    doc = SRU.__doc__
    assert "torch.manual_seed" in doc and "np.random.seed" in doc


@pytest.mark.parametrize("bad", [np.nan, np.inf])
def test_fit_refuses_missing_values_before_training(bad, monkeypatch):
    x = np.random.default_rng(5).standard_normal((60, 2))
    x[17, 1] = bad
    trained = []
    monkeypatch.setattr(sru.multiscale_recurrence, "train_MultiscaleRecurrence",
                        lambda *a: trained.append(a))
    est = SRU(2, 1, batch_size=30, block_size=5)
    with pytest.raises(ValueError, match="row 17"):
        est.fit(pd.DataFrame(x, columns=["a", "b"]))
    assert trained == [] and est.nodename_list is None


@pytest.fixture
def fitted(tmp_path):
    torch.manual_seed(1)
    np.random.seed(1)
    x = np.random.default_rng(2).standard_normal((60, 4))
    est = SRU(2, 2, dim_stats=3, A=[0.0, 0.6], batch_size=30, block_size=5, max_iters=3)
    est.fit(x, [["cpu", "mem"], ["f1", "f2"]], "product")
    trained_states = {n: v.clone() for n, v in est.hidden_state_dict.items()}
    est.save_models(str(tmp_path / "deep" / "models"))
    est.load_models(str(tmp_path / "deep" / "models"))
    return est, torch.from_numpy(np.random.default_rng(3).standard_normal((6, 4))), trained_states


def test_model_files_round_trip(fitted, tmp_path):
    est, _, trained_states = fitted
    path = tmp_path / "deep" / "models" / "model_cpu.pickle"
    record = torch.load(path, weights_only=True)
    assert list(record) == ["state_dict", "hidden_state"]
    for node, net in est.model_dict.items():
        assert not net.training
        for k, v in net.state_dict().items():
            assert torch.equal(v, est.model_state_dict_dict[node][k])
        assert torch.equal(est.hidden_state_dict[node], trained_states[node])
    assert torch.equal(record["hidden_state"], trained_states["cpu"])
    est.nodename_list = ["../x"]
    with pytest.raises(ValueError):
        est.save_models(str(tmp_path / "deep" / "models"))
    assert not os.path.exists(tmp_path / "deep" / "x.pickle")


def _numpy_deviations(est, X, sru_step, start):
    F = est.n_out_channels
    states = {n: np.ravel(start(n)) for n in est.nodename_list}
    params = {n: {k: v.numpy() for k, v in est.model_state_dict_dict[n].items()} for n in est.nodename_list}
    out = []
    for t in range(X.shape[0] - 1):
        dists = []
        for p, n in enumerate(est.nodename_list):
            y, u, _ = sru_step(params[n], est.A, states[n], X[t].numpy())
            states[n] = u
            dists.append(np.linalg.norm(X[t + 1, p * F:(p + 1) * F].numpy() - y))
        out.append(np.mean(dists))
    return out


@pytest.mark.parametrize("strategy", ["keep", "zero", "model"])
def test_prediction_deviations_match_numpy(fitted, sru_step, strategy):
    est, X, _ = fitted
    stored = {n: v.clone() for n, v in est.hidden_state_dict.items()}
    got = est.compute_prediction_deviations(X, hidden_state=strategy)
    assert len(got) == 5
    if strategy == "keep":
        expected = _numpy_deviations(est, X, sru_step, lambda n: np.zeros(6))
    else:
        # every prediction is one step from the chosen state
        start = (lambda n: np.zeros(6)) if strategy == "zero" else (lambda n: stored[n].numpy())
        expected = [
            _numpy_deviations(est, X[t:t + 2], sru_step, start)[0] for t in range(5)
        ]
    np.testing.assert_allclose(got, expected, rtol=0, atol=1e-12)
    for n in stored:
        assert torch.equal(stored[n], est.hidden_state_dict[n])
    again = est.compute_prediction_deviations(X, hidden_state=strategy)
    assert (again == got) == (strategy != "keep")


def test_prediction_deviations_node_lists_and_strategy_names(fitted):
    est, X, _ = fitted
    with pytest.warns(RuntimeWarning):  # the mean of no distances
        got = est.compute_prediction_deviations(X[:3], [["mem"], []], hidden_state="zero")
    assert np.isfinite(got[0]) and np.isnan(got[1])
    both = est.compute_prediction_deviations(X[:2], hidden_state="zero")
    alone = est.compute_prediction_deviations(X[:2], [["cpu"]], hidden_state="zero")
    assert both[0] == pytest.approx((alone[0] + got[0]) / 2, abs=1e-12)
    with pytest.raises(ValueError):
        est.compute_prediction_deviations(X, hidden_state="Zero")
    with pytest.raises(KeyError):
        est.compute_prediction_deviations(X, [["disk"]] * 5)


@pytest.mark.parametrize("nodes, features, n_cols, said", [
    (3, 1, 4, r"num_nodes=3 and num_features=1 \(3 columns\), but the table has 4 columns: "
              r"4 node\(s\) of 1 feature\(s\); build SRU\(num_nodes=4, num_features=1\)"),
    (1, 2, 2, r"num_nodes=1 and num_features=2 \(2 columns\), but the table has 2 columns: "
              r"2 node\(s\) of 1 feature\(s\)"),
])
def test_sizes_other_than_the_constructor_refused_with_value_error(nodes, features, n_cols, said,
                                                                   monkeypatch):
    trained = []
    monkeypatch.setattr(sru.multiscale_recurrence, "train_MultiscaleRecurrence",
                        lambda *a: trained.append(a))
    x = np.random.default_rng(0).standard_normal((60, n_cols))
    est = SRU(num_nodes=nodes, num_features=features, batch_size=30, block_size=5)
    with pytest.raises(ValueError, match=said) as err:
        est.fit(x)
    assert isinstance(err.value, AssertionError)  # what callers caught so far still catches it
    assert trained == [] and not hasattr(est, "weight_dict")


@pytest.mark.parametrize("scale, col", [(1e300, 1), (1e-300, 0), (1e18, 2), (1e-18, 1)])
def test_magnitudes_the_training_cannot_hold_refused_naming_the_column(scale, col, monkeypatch):
    trained = []
    monkeypatch.setattr(sru.multiscale_recurrence, "train_MultiscaleRecurrence",
                        lambda *a: trained.append(a))
    x = np.random.default_rng(1).standard_normal((60, 3))
    x[:, col] *= scale
    with pytest.raises(ValueError, match=r"column \(%d, 'feature_1'\) reaches magnitude .*standardize"
                                         % col):
        SRU(3, 1, batch_size=30, block_size=5).fit(x)
    assert trained == []


def test_large_but_trainable_magnitudes_and_zero_columns_fit():
    x = np.random.default_rng(2).standard_normal((60, 3))
    x[:, 0] *= 1e12
    x[:, 1] *= 1e-12
    x[:, 2] = 0.0
    torch.manual_seed(0)
    est = SRU(3, 1, dim_stats=3, batch_size=30, block_size=5, max_iters=2).fit(x)
    assert list(est.weight_dict) == [0, 1, 2]


def test_training_progress_is_logged_every_hundred_iterations(caplog, capsys):
    import logging

    x = np.random.default_rng(3).standard_normal((60, 2))
    torch.manual_seed(0)
    np.random.seed(0)
    with caplog.at_level(logging.INFO, logger="quilta_ts_libs.deps.pavi.ml.causal_modeling"):
        SRU(2, 1, dim_stats=2, batch_size=30, block_size=4, max_iters=200,
            stopping_threshold=0.0).fit(pd.DataFrame(x, columns=["cpu", "mem"]))
    lines = [r.getMessage() for r in caplog.records]
    assert [m for m in lines if m.startswith("SRU: training")] == [
        "SRU: training the network of node 'cpu' (1 of 2), at most 200 iterations",
        "SRU: training the network of node 'mem' (2 of 2), at most 200 iterations"]
    iterations = [m for m in lines if ": iteration " in m]
    assert [m.split(",")[0] for m in iterations] == [
        "node 0: iteration 100 of 200", "node 0: iteration 200 of 200",
        "node 1: iteration 100 of 200", "node 1: iteration 200 of 200"]
    assert sum(m.startswith("SRU: node ") and " trained " in m for m in lines) == 2
    assert capsys.readouterr().out == ""  # verbosity 0 still prints nothing


def test_a_training_that_settles_says_when_it_stopped(caplog):
    import logging

    x = np.random.default_rng(3).standard_normal((60, 1))
    torch.manual_seed(0)
    with caplog.at_level(logging.INFO, logger="quilta_ts_libs.deps.pavi.ml.causal_modeling"):
        SRU(1, 1, dim_stats=2, batch_size=30, block_size=4, max_iters=50,
            stopping_threshold=1e9).fit(x)
    assert "node 0: parameters settled, training stopped after 10 iterations" in [
        r.getMessage() for r in caplog.records]
