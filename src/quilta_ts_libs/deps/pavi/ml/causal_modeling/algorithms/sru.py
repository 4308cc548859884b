"""SRU algorithm implementation and interface classes"""

import logging
import time

import numpy as np
import pandas as pd
import os

try:
    import torch
except ImportError as exc:  # pragma: no cover - depends on the installation
    raise ImportError(
        "the SRU estimator needs PyTorch: install the extra 'quilta_ts_libs[torch]'"
    ) from exc

import quilta_ts_libs.deps.pavi
from quilta_ts_libs.deps.pavi.multi_time_series import multi_time_series  # noqa: F401
from quilta_ts_libs.deps.pavi.time_series import time_series  # noqa: F401
from quilta_ts_libs.deps.pavi.ml.causal_modeling.algorithms.input_matrices import tes  # noqa: F401
from quilta_ts_libs.deps.pavi.ml.causal_modeling.algorithms.estimators import CausalityEstimator
from quilta_ts_libs.deps.pavi.ml.causal_modeling.algorithms._input_checks import (
    check_finite,
    plain_label,
)
from quilta_ts_libs.deps.pavi.ml.causal_modeling.models import multiscale_recurrence
from quilta_ts_libs.deps.pavi.ml.causal_modeling.models.multiscale_recurrence import (  # noqa: F401
    MultiscaleRecurrence,
    train_MultiscaleRecurrence,
)

_logger = logging.getLogger(__name__)

_LEVEL_NAMES = ["nodes", "features"]
_HIDDEN_STATE_STRATEGIES = ("keep", "zero", "model")
_LABEL_KINDS = ("product", "tuples", "arrays", "single_feature", "sizes")


class SRUInputDatatypeAdapter:
    @staticmethod
    def from_array(data, labels, labels_kind):
        if labels is None and labels_kind is None:
            # No description: every column is a node of one feature, named by its position.
            T, n = data.shape
            return SRUInputDatatypeAdapter.from_array(data, list(range(n)), "single_feature")
        if labels_kind not in _LABEL_KINDS:
            raise ValueError(
                "labels_kind must be one of %s (or both labels and labels_kind None, which "
                "names each column's node by its position), got %r"
                % (", ".join(repr(k) for k in _LABEL_KINDS), labels_kind)
            )
        if labels_kind == "product":
            assert len(labels) == 2
            num_nodes = len(labels[0])
            num_features = len(labels[1])
            T, n = data.shape
            assert n == num_nodes * num_features
            columns = pd.MultiIndex.from_product(labels, names=_LEVEL_NAMES)
            df = pd.DataFrame(data, index=list(range(T)), columns=columns)
        elif labels_kind == "tuples":
            assert all(len(pair) == 2 for pair in labels)
            columns = pd.MultiIndex.from_tuples(labels, names=_LEVEL_NAMES)
            T, n = data.shape
            assert len(labels) == n
            df = pd.DataFrame(data, index=list(range(T)), columns=columns)
        elif labels_kind == "arrays":
            assert len(labels) == 2 and len(labels[0]) == len(labels[1])
            columns = pd.MultiIndex.from_arrays(labels, names=_LEVEL_NAMES)
            T, n = data.shape
            df = pd.DataFrame(data, index=list(range(T)), columns=columns)
        elif labels_kind == "single_feature":
            T, n = data.shape
            assert len(labels) == n
            columns = pd.MultiIndex.from_product([labels, ["feature_1"]], names=_LEVEL_NAMES)
            df = pd.DataFrame(data, index=list(range(T)), columns=columns)
        elif labels_kind == "sizes":
            T, n = data.shape
            assert sum(labels) == n
            pairs = []
            for i, k in enumerate(labels, start=1):
                for j in range(1, k + 1):
                    pairs.append(("node_" + str(i), "feature_" + str(j)))
            return SRUInputDatatypeAdapter.from_array(data, pairs, labels_kind="tuples")
        return df

    @staticmethod
    def from_dataframe(data, labels=None, labels_kind=None):
        if isinstance(data.columns, pd.MultiIndex):
            df = data.copy()
            df.columns.set_names(_LEVEL_NAMES, inplace=True)
            return df
        nodes = data.columns.to_numpy().tolist()
        columns = pd.MultiIndex.from_product([nodes, ["feature_1"]], names=_LEVEL_NAMES)
        df = data.copy()
        df.columns = columns
        return df

    @staticmethod
    def from_data(data, labels, labels_kind):
        if isinstance(data, pd.DataFrame):
            df = SRUInputDatatypeAdapter.from_dataframe(data)
        elif isinstance(data, np.ndarray):
            df = SRUInputDatatypeAdapter.from_array(data, labels, labels_kind)
        else:
            raise TypeError(
                "the series must be a pandas DataFrame (columns named by node or by (node, "
                "feature) pairs) or a two-dimensional numpy ndarray (with labels and "
                "labels_kind, or without both: columns named by position), not %s"
                % type(data).__name__
            )
        return df


def _check_finite(table):
    check_finite(table.to_numpy(), table.index, table.columns,
                 "a single one would make every weight, and so the whole causal graph, NaN")


# The training keeps its loss record in single precision: beyond these magnitudes a block's
# squared prediction errors overflow it (or vanish below its smallest normal number).
_LARGEST_MAGNITUDE = 1e16
_SMALLEST_MAGNITUDE = 1e-16


def _check_scale(table):
    values = table.to_numpy()
    if values.dtype.kind not in "fc" or values.size == 0:
        return
    peak = np.max(np.abs(values), axis=0)
    for j, m in enumerate(peak):
        if m > _LARGEST_MAGNITUDE or 0 < m < _SMALLEST_MAGNITUDE:
            raise ValueError(
                "column %r reaches magnitude %.3g, outside [%g, %g] where the training's "
                "squared errors can be recorded: standardize the series (e.g. subtract each "
                "column's mean and divide by its standard deviation) before fitting"
                % (plain_label(table.columns[j]), m, _SMALLEST_MAGNITUDE, _LARGEST_MAGNITUDE))


class _SizeMismatch(ValueError, AssertionError):
    """The table does not have the nodes and features the estimator was built for. It is a
    ValueError; it is also an AssertionError, the class this check has always raised."""


_DEFAULT_A = [0.0, 0.01, 0.05, 0.1, 0.99]


class SRU(CausalityEstimator):
    """Nonlinear Granger causality from one statistical recurrent unit network per node.

    For node i the network keeps, at every time point t:

    - r(t), a feedback vector computed from the previous summary statistics;
    - phi(t), the recurrent statistics vector built from x(t), the event vectors of all
      nodes at t, and r(t); the weights from x(t) to phi, W[in], carry the causal information;
    - u(t), multiscale summary statistics: moving averages of phi, one block per rate of ``A``;
    - o(t), nonlinear causal features computed from u(t);
    - the prediction of node i's event vector at t + 1 from o(t).

    Training is proximal: after each Adam step every weight and bias except W[in] is
    soft-thresholded element-wise (strength ``mu1``) and W[in] is soft-thresholded block-wise,
    one block per cause node (strength ``mu2``), so a node's block can become exactly zero.
    The causal graph is read from the sizes of these blocks (``compute_weighted_graph``).

    Based on the statistical recurrent unit (Oliva, Poczos and Schneider, 2017), its economy
    variant for inferring nonlinear Granger causality (Khanna and Tan, 2020) and proximal
    algorithms (Parikh and Boyd, 2014).

    Parameters
    ----------
    num_nodes, num_features : int
        Number of nodes and number of values in one node's event vector.
    dim_stats : int
        Size of each of the four statistics vectors whose own size is not given.
    A : list of float
        Rates of the time scales of the summary statistics.
    dim_iid_stats, dim_rec_stats, dim_final_stats, dim_rec_stats_feedback : int or None
        Sizes of phi, of one scale block of u, of o and of r (``None``: ``dim_stats``).
    mu1, mu2 : float
        Element-wise L1 and group (per cause node) shrinkage strengths.
    batch_size, block_size : int
        Time points per batch and per training block (2 <= block_size <= batch_size).
    max_iters : int
        Most training iterations per node.
    learning_rate, learning_rate_gamma, learning_rate_update_gap :
        Adam's rate, its decay factor and the iterations between decays.
    staggering_train_window : int
        0: blocks start at their batch's start; otherwise at a random offset.
    stopping_threshold : float
        A node's training ends after 10 consecutive iterations whose squared parameter change
        is below it.
    train_verbosity_level : int
        Above 0, training prints progress lines.

    Progress is logged (INFO, this module's logger and the training's) as each node's
    training starts and ends, and every 100 iterations of it, whatever
    ``train_verbosity_level``; ``logging.basicConfig(level=logging.INFO)`` shows it.

    Fitted fields: ``nodename_list``, ``device``, ``weight_dict`` (W[in] per node),
    ``loss_pairs_dict``, ``model_state_dict_dict``, ``hidden_state_dict``; ``load_models``
    adds ``model_dict``.

    Input: a DataFrame, or a two-dimensional ndarray with ``labels`` and ``labels_kind``; an
    ndarray without both makes each column a node of one feature named by its position
    (0, 1, ...). Missing or infinite values, and columns whose magnitude exceeds 1e16 (or
    stays below 1e-16 without being zero), are refused with ValueError; so is a table whose
    nodes and features are not ``num_nodes`` and ``num_features``.

    Repeatable fits: training draws from two process-wide generators, PyTorch's (the initial
    weights of every network) and numpy's legacy global generator (the random block offsets
    when ``staggering_train_window`` is not 0). Seed both before each fit, e.g.
    ``torch.manual_seed(0); np.random.seed(0)``, and two fits of the same data on the CPU
    give the same weights; a fit that seeds neither differs from run to run. On a CUDA
    device also call ``torch.use_deterministic_algorithms(True)``.
    """

    def __init__(
        self,
        num_nodes,
        num_features,
        dim_stats=20,
        A=_DEFAULT_A,
        dim_iid_stats=None,
        dim_rec_stats=None,
        dim_final_stats=None,
        dim_rec_stats_feedback=None,
        mu1=0.0,
        mu2=0.0,
        batch_size=50,
        block_size=20,
        max_iters=1000,
        learning_rate=0.001,
        learning_rate_gamma=0.99,
        learning_rate_update_gap=4,
        staggering_train_window=1,
        stopping_threshold=1e-5,
        train_verbosity_level=0,
    ):
        self.num_nodes = num_nodes
        self.num_features = num_features
        self.n_inp_channels = num_nodes * num_features
        self.n_out_channels = num_features
        self.dim_stats = dim_stats
        self.A = A
        self.dim_iid_stats = dim_stats if dim_iid_stats == None else dim_iid_stats  # noqa: E711
        self.dim_rec_stats = dim_stats if dim_rec_stats == None else dim_rec_stats  # noqa: E711
        self.dim_final_stats = (
            dim_stats if dim_final_stats == None else dim_final_stats  # noqa: E711
        )
        self.dim_rec_stats_feedback = (
            dim_stats if dim_rec_stats_feedback == None else dim_rec_stats_feedback  # noqa: E711
        )
        self.mu1 = mu1
        self.mu2 = mu2
        self.batch_size = batch_size
        self.block_size = block_size
        self.max_iters = max_iters
        self.learning_rate = learning_rate
        self.learning_rate_gamma = learning_rate_gamma
        self.learning_rate_update_gap = learning_rate_update_gap
        self.staggering_train_window = staggering_train_window
        self.stopping_threshold = stopping_threshold
        self.train_verbosity_level = train_verbosity_level
        self.nodename_list = None

    def set_params(self, **params):
        """Sets parameters as scikit-learn does; the network's input and output sizes, made of
        the node and feature counts, follow them (a grid over `num_nodes` would otherwise train
        networks of the old size)."""
        super().set_params(**params)
        self.n_inp_channels = self.num_nodes * self.num_features
        self.n_out_channels = self.num_features
        return self

    def fit(self, data, labels=None, labels_kind=None):
        """Trains one network per node on ``data`` (rows are time points); returns self.

        Seed ``torch`` and ``np.random`` first for a repeatable fit (see the class docstring).
        """
        data = SRUInputDatatypeAdapter.from_data(data, labels, labels_kind)
        _check_finite(data)
        _check_scale(data)

        columns = data.columns.tolist()
        nodename_list = []
        prev_node = object()
        runs = 0
        for node, _feature in columns:
            if node != prev_node:
                prev_node = node
                runs += 1
            if node not in nodename_list:
                nodename_list.append(node)
        assert runs == len(nodename_list)

        feature_map = {node: [] for node in nodename_list}
        for node, feature in columns:
            feature_map[node].append(feature)
        assert len({tuple(features) for features in feature_map.values()}) == 1

        self.nodename_list = nodename_list
        training = torch.from_numpy(data.to_numpy()).T

        lr = self.learning_rate
        lr_gamma = self.learning_rate_gamma
        lr_update_gap = self.learning_rate_update_gap
        stagger = self.staggering_train_window
        stopping = self.stopping_threshold
        verbose = self.train_verbosity_level
        batch_size = self.batch_size
        block_size = self.block_size
        max_iters = self.max_iters
        mu1 = self.mu1
        mu2 = self.mu2

        device = torch.device("cuda" if torch.cuda.is_available() else "cpu")

        N = len(nodename_list)
        F_ = len(feature_map[nodename_list[0]])
        if self.n_inp_channels != N * F_ or self.n_out_channels != F_:
            raise _SizeMismatch(
                "SRU was built with num_nodes=%r and num_features=%r (%r columns), but the table "
                "has %d columns: %d node(s) of %d feature(s); build SRU(num_nodes=%d, "
                "num_features=%d) for it"
                % (self.num_nodes, self.num_features, self.n_inp_channels, len(columns), N, F_,
                   N, F_))

        T = training.shape[1]
        numBatches = int(T / batch_size)
        # A block needs a step to learn from, and every block must lie inside the series.
        if not 2 <= block_size <= batch_size:
            raise ValueError(
                "block_size must lie between 2 and batch_size (%d), got %r"
                % (batch_size, block_size)
            )
        if numBatches < 1:
            raise ValueError(
                "the series has %d time points, fewer than one batch of %d" % (T, batch_size)
            )
        training = training.to(device)

        weights, losses, states, hidden = {}, {}, {}, {}
        started = time.monotonic()
        for p, node in enumerate(nodename_list):
            _logger.info("SRU: training the network of node %r (%d of %d), at most %d "
                         "iterations", node, p + 1, N, max_iters)
            net = multiscale_recurrence.MultiscaleRecurrence(
                self.n_inp_channels,
                self.n_out_channels,
                self.dim_iid_stats,
                self.dim_rec_stats,
                self.dim_rec_stats_feedback,
                self.dim_final_stats,
                self.A,
                device,
            )
            net = net.to(device)
            net, loss_rec = multiscale_recurrence.train_MultiscaleRecurrence(
                net,
                training,
                device,
                numBatches,
                batch_size,
                block_size,
                p,
                self.n_out_channels,
                max_iters,
                mu1,
                mu2,
                lr,
                lr_gamma,
                lr_update_gap,
                stagger,
                stopping,
                verbose,
            )
            block = net.lin_xr2phi.weight[:, : self.n_inp_channels]
            weights[node] = block.detach().cpu().clone().numpy()
            losses[node] = loss_rec
            states[node] = net.state_dict()
            hidden[node] = net.u_t_prev.clone()
            _logger.info("SRU: node %r trained (%d of %d), %.1f s so far", node, p + 1, N,
                         time.monotonic() - started)

        self.device = device
        self.weight_dict = weights
        self.loss_pairs_dict = losses
        self.model_state_dict_dict = states
        self.hidden_state_dict = hidden
        return self

    @staticmethod
    def _model_path(trained_model_dir, nodename):
        filename = "model_{}.pickle".format(nodename)
        # The node name is part of a file name; it must not lead out of the directory.
        separators = [sep for sep in (os.sep, os.altsep, "/", "\0") if sep]
        if any(sep in filename for sep in separators):
            raise ValueError("node name %r cannot be used in a model file name" % (nodename,))
        return os.path.join(trained_model_dir, filename)

    def save_models(self, trained_model_dir):
        """Writes one model file per node (parameters and final recurrent state)."""
        if not os.path.exists(trained_model_dir):
            os.makedirs(trained_model_dir)
        for nodename in self.nodename_list:
            path = self._model_path(trained_model_dir, nodename)
            record = {}
            record["state_dict"] = self.model_state_dict_dict[nodename]
            record["hidden_state"] = self.hidden_state_dict[nodename]
            torch.save(record, path)

    def load_models(self, trained_model_dir):
        """Rebuilds one live network per node from the model files of ``trained_model_dir``."""
        models, hidden = {}, {}
        for nodename in self.nodename_list:
            path = self._model_path(trained_model_dir, nodename)
            net = MultiscaleRecurrence(
                self.n_inp_channels,
                self.n_out_channels,
                self.dim_iid_stats,
                self.dim_rec_stats,
                self.dim_rec_stats_feedback,
                self.dim_final_stats,
                self.A,
                self.device,
            )
            # Only tensors are read back (no code runs), placed on this estimator's device.
            record = torch.load(path, weights_only=True, map_location=self.device)
            net.load_state_dict(record["state_dict"])
            net = net.to(self.device)
            net.eval()
            models[nodename] = net
            hidden[nodename] = record["hidden_state"]
        self.model_dict = models
        self.hidden_state_dict = hidden

    def compute_prediction_deviations(self, X_test, concurrent_lists=None, hidden_state="keep"):
        """Mean one-step prediction error over the selected nodes, per time point of X_test."""
        if hidden_state not in _HIDDEN_STATE_STRATEGIES:
            raise ValueError(
                "hidden_state must be one of %s, got %r" % (_HIDDEN_STATE_STRATEGIES, hidden_state)
            )
        position = {name: i for i, name in enumerate(self.nodename_list)}
        F_ = self.n_out_channels
        all_nodes = self.nodename_list
        result = []
        for t in range(X_test.shape[0] - 1):
            distances = []
            active = all_nodes if concurrent_lists is None else concurrent_lists[t]
            for name in active:
                start = position[name] * F_
                actual = X_test[t + 1, start : start + F_].numpy()
                net = self.model_dict[name]
                stored = self.hidden_state_dict[name]
                if hidden_state == "model":
                    net.u_t_prev = stored.clone()
                elif hidden_state == "zero":
                    net.u_t_prev = torch.zeros_like(stored)
                net.eval()
                pred = net.forward(X_test[t]).detach().clone().numpy().ravel()
                distances.append(np.linalg.norm(actual - pred))
            result.append(np.mean(distances))
        return result

    def compute_weighted_graph(self):
        """Causal influence matrix: entry (i, j) is the size of node j's input group in node
        i's network, divided by the largest such size."""
        n_nodes = len(self.nodename_list)
        n_features = self.n_out_channels
        wt_graph = np.zeros((n_nodes, n_nodes))
        for i, nodename in enumerate(self.nodename_list):
            assertstr = (
                "Node:"
                + str(nodename)  # node names from positions or integer labels are numbers
                + ", expected weight matrix shape: "
                + str(int(n_features))
                + " x "
                + str(int(n_nodes * n_features))
            )
            assert self.weight_dict[nodename].shape[1] == n_nodes * n_features, assertstr
            for j in range(n_nodes):
                block = self.weight_dict[nodename][:, j * n_features : (j + 1) * n_features]
                wt_graph[i, j] = np.linalg.norm(block)
        largest = np.max(wt_graph)
        if largest == 0:
            # Every group was shrunk away: no influence anywhere, rather than 0/0.
            _logger.warning("every input-weight group is zero; the causal graph is empty")
            return wt_graph
        return wt_graph / largest
