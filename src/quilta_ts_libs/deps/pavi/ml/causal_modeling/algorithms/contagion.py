"""Hawkes-process causal discovery: which event types excite which others.

``ContagionNh`` (alias ``Contagion``) fits the L0-sparse Hawkes learner of ``contagionlib`` to
one stream of timestamped events and reports weighted causes, base intensities, decays and
per-event triggering probabilities; ``ContagionInputDatatypeAdapter`` turns tables, arrays,
tuples, pavi series and event sequences into the (timestamps, event types) pair it reads.
"""

import numpy as np
import pandas as pd

import quilta_ts_libs.deps.pavi  # noqa: F401
from quilta_ts_libs.deps.pavi.multi_time_series import multi_time_series  # noqa: F401
from quilta_ts_libs.deps.pavi.time_series import time_series  # noqa: F401
from quilta_ts_libs.deps.pavi.ml.causal_modeling.algorithms.input_matrices import tes
from quilta_ts_libs.deps.pavi.ml.causal_modeling.algorithms.estimators import CausalityEstimator
from quilta_ts_libs.deps.pavi.ml.causal_modeling.algorithms import contagionlib
from quilta_ts_libs.deps.pavi.ml.causal_modeling.algorithms import contagionutils
from quilta_ts_libs.deps.pavi.data_structures.time_series.TimeSeries import TimeSeries


class _MissingColumns(ValueError, KeyError):
    """A table without the time or event column asked for. A ValueError; also the KeyError
    that a plain column lookup raises, for callers that catch that."""

    def __str__(self):
        return str(self.args[0]) if self.args else ""


def _positions(ts_column, value_column, form, parts):
    """The two column arguments as integer positions. One that does not convert is refused
    with the conversion's own error class (ValueError for text, TypeError for other objects),
    saying that positions are wanted: the table defaults "timestamp" and "value" name no
    position of an array, and a target y passed after the data lands in ts_column."""
    out = []
    for name, value in (("ts_column", ts_column), ("value_column", value_column)):
        try:
            out.append(int(value))
        except (TypeError, ValueError) as exc:
            shown = repr(value) if np.ndim(value) == 0 else "an array of shape %s" % (np.shape(value),)
            raise type(exc)(
                "%s must be the position of the %s among the %s of %s (an integer such as "
                "ts_column=0, value_column=1), got %s; event data takes no target y"
                % (name, "timestamps" if name == "ts_column" else "event types", parts, form,
                   shown)) from exc
    return out[0], out[1]


class ContagionInputDatatypeAdapter:
    """Class-level converters of event data into (float64 timestamps, event types).

    Rows keep the input's order: nothing is sorted, filtered or validated here.
    """

    @classmethod
    def from_data(cls, data, ts_column, value_column):
        if isinstance(data, pd.DataFrame):
            conv = cls.from_dataframe
        elif isinstance(data, np.ndarray):
            conv = cls.from_array
        elif isinstance(data, tuple):
            conv = cls.from_tuple
        elif isinstance(data, TimeSeries):
            conv = cls.from_timeseries
        elif isinstance(data, tes):
            conv = cls.from_tes
        else:
            raise TypeError(
                "event data must be a DataFrame, a 2-d ndarray, a tuple of two sequences, "
                f"a TimeSeries or a tes, not {type(data).__name__}")
        ts, ev = conv(data, ts_column, value_column)
        return ts, ev

    @classmethod
    def from_dataframe(cls, data, ts_column, value_column):
        missing = [c for c in (ts_column, value_column) if c not in data.columns]
        if missing:
            raise _MissingColumns(
                "the event table needs a time column %r and an event-type column %r, but has no "
                "%s among its columns %s: name them with ts_column= and value_column="
                % (ts_column, value_column, " or ".join(repr(c) for c in missing),
                   [c for c in data.columns][:20]))
        ts = data[ts_column]
        ev = data[value_column]
        return np.asarray(ts.to_numpy(), dtype=np.float64), ev.to_numpy()

    @classmethod
    def from_array(cls, data, ts_column, value_column):
        i, j = _positions(ts_column, value_column, "a 2-d array", "columns")
        return data[:, i].astype(np.float64), data[:, j]

    @classmethod
    def from_tuple(cls, data, ts_column, value_column):
        i, j = _positions(ts_column, value_column, "a tuple", "elements")
        return np.asarray(data[i]).astype(np.float64), np.asarray(data[j])

    @classmethod
    def from_tes(cls, data, ts_column, value_column):
        ts = np.squeeze(np.asarray(data.get_ts()).astype(np.float64))
        ev = np.squeeze(np.asarray(data.get_eid()))
        return ts, ev

    @classmethod
    def from_timeseries(cls, data, ts_column, value_column):
        # The series frame names its time column "time_tick".
        return cls.from_dataframe(data.to_df(), ts_column="time_tick", value_column="value")

    @classmethod
    def from_multitimeseries(cls, data, ts_column, value_column):
        return None

    @classmethod
    def show_multivariate_points(cls, data, ts_column, value_column, **kwargs):
        ts, ev = cls.from_data(data, ts_column, value_column)
        return contagionutils.show_multivariate_points(ts, ev, **kwargs)


class ContagionNh(CausalityEstimator):
    """L0-sparse Hawkes causal discovery on one stream of timestamped events.

    Event types are indexed in sorted order of their distinct values; ``variable_names`` holds
    their text forms in that order, the order of every array of ``result``.

    Cost of the history length: every iteration visits each event's ``Nh`` preceding events
    and keeps one probability per pair, so time and memory grow with N * Nh for N events. The
    default (``Nh`` unset, meaning N: every earlier event) therefore costs up to N / 50 times
    what ``Nh=50`` costs per iteration, and the factor grows in proportion to N (measured on
    5 000 events: about 60 times per iteration, about 100 times for the whole fit, which also
    took more iterations). It holds an (N + 1) x N table of 8-byte reals (200 MB on 5 000
    events); a table above 2**26 entries, about 8 000 events with the default, is refused. On
    longer streams give ``Nh``: a few times the number of events that fall within the decay's
    reach is enough.

    The default ``itr_max`` and ``err_threshold`` bring the fit to its optimum: iterations are
    accelerated, and the fit stops once the log-likelihood and the objective settle (see
    ``contagionlib``). ``reporting_interval=k`` logs every k-th iteration while fitting.
    """

    def __init__(self, Nh=None, sparse_level=0.75, decayfunc="power", prior="gg", itr_max=50,
                 err_threshold=1e-4, reporting_interval=10, nu_mu=0.1, nu_beta=0.1, nu_A=0.1,
                 epsilon=0.01, a_mu=1.001, b_mu=0.01, a_beta=1.01, b_beta=0.01, eta=2):
        super().__init__()
        self.Nh = Nh
        self.sparse_level = sparse_level
        self.decayfunc = decayfunc
        self.prior = prior
        self.itr_max = itr_max
        self.err_threshold = err_threshold
        self.reporting_interval = reporting_interval
        self.nu_mu = nu_mu
        self.nu_beta = nu_beta
        self.nu_A = nu_A
        self.epsilon = epsilon
        self.a_mu = a_mu
        self.b_mu = b_mu
        self.a_beta = a_beta
        self.b_beta = b_beta
        self.eta = eta
        self.valid_keys = ["Nh", "sparse_level", "decayfunc", "prior", "itr_max", "err_threshold",
                           "reporting_interval", "nu_mu", "nu_beta", "nu_A", "epsilon", "a_mu",
                           "b_mu", "a_beta", "b_beta", "eta"]
        self.variable_names = None
        self.weighted_causal_array = None
        self.result = None

    _SETTINGS = ("sparse_level", "decayfunc", "prior", "itr_max", "err_threshold",
                 "reporting_interval", "nu_mu", "nu_beta", "nu_A", "epsilon", "a_mu", "b_mu",
                 "a_beta", "b_beta", "eta")

    def fit(self, data, ts_column="timestamp", value_column="value", scaling_factor=1.0):
        learner = contagionlib.ContagionNh
        Nh = self.Nh
        if Nh is not None and (isinstance(Nh, (bool, np.bool_)) or not isinstance(Nh, (int, np.integer))
                               or Nh < 1):
            raise ValueError(
                "Nh (the number of preceding events in each event's history) must be a whole "
                "number of at least 1, or None for every earlier event; got %r" % (Nh,))
        ts, ev = ContagionInputDatatypeAdapter.from_data(data, ts_column, value_column)
        ts = ts / scaling_factor
        self.effective_Nh = len(ts) - 1 if self.Nh is None else self.Nh
        settings = {name: getattr(self, name) for name in self._SETTINGS}
        result = learner(ts, ev, self.effective_Nh, **settings)
        self.result = result
        # The learner indexes the types by its event_list (the sorted distinct values).
        event_types = result["training_data"]["event_types"]
        self.variable_names = [str(v) for v in np.unique(np.asarray(event_types))]
        self.weighted_causal_array = result["learned_params"]["A"]
        self.raw_weighted_causal_array = result["learned_params"]["A_epsilon"]
        return self

    def _get_single_variable_weighted_causes(self, variable_name, sparse=True):
        e = self.variable_names.index(variable_name)
        mat = self.weighted_causal_array if sparse else self.raw_weighted_causal_array
        row = mat[e]
        causes = {name: row[c] for c, name in enumerate(self.variable_names)}
        return {variable_name: causes}

    def get_weighted_causes(self, variable_name=None, sparse=True):
        if variable_name is not None:
            return self._get_single_variable_weighted_causes(variable_name, sparse)
        out = {}
        for name in self.variable_names:
            out.update(self._get_single_variable_weighted_causes(name, sparse))
        return out

    def _per_type(self, key):
        values = self.result["learned_params"][key]
        return {name: values[self.variable_names.index(name)] for name in self.variable_names}

    def get_decay_parameters(self):
        return self._per_type("beta")

    def get_base_intensities(self):
        return self._per_type("mu")

    def get_instance_triggering_probabilities(self, n):
        return self.result["learned_params"]["qhist"][n]

    def get_instance_self_triggering_probability(self, n):
        return self.result["learned_params"]["qself"][n]

    def show_causal_triggers_of(self, n, **kwargs):
        """Chart of the probable triggers of event instance ``n`` (1 ... N), see
        ``contagionutils.show_causal_triggers_of``."""
        lp, td = self.result["learned_params"], self.result["training_data"]
        return contagionutils.show_causal_triggers_of(n, lp["qself"], lp["qhist"], td["timestamps"],
                                                      td["event_types"], **kwargs)

    def show_model(self, **kwargs):
        """Figures of the fitted model (see ``contagionutils.show_model``)."""
        return contagionutils.show_model(self.result, **kwargs)


Contagion = ContagionNh
