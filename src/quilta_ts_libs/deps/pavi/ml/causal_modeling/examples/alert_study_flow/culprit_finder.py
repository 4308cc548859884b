"""This class implements the Incident-Alert search pipeline following the Potential Outcome framework.

`CulpritFinder` keeps two views of a cloud's alert history (one JSON file of alert records): a
database of encoded alert windows, one partition per staggered filter, and the query alerts that
satisfy the user's field constraints, sorted by time. Run as a program, the module builds the
database of an alert file once and saves it as a cache file for later searches::

    python -m quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow.culprit_finder \\
        -i alerts.json -o alerts.cache -config pkg/config.json -filters 'datacenter:dc1,datacenter:dc2'

The paths in "config.json" are relative: run it from the directory that holds the package.

Loading the module neither extends the module search path nor changes the process's warning
filters: the pipeline's sibling modules are reached by their bare names through the package.
Run as a program, it reads and checks its options before the embedders (and with them
TensorFlow) load, so "-h" and option errors are answered at once, and TensorFlow's own log
lines are left out (a TF_CPP_MIN_LOG_LEVEL set in the environment is kept).
"""

from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow import _program_start

if __name__ == "__main__":
    # The program loads the embedders once its options are read (``_load_embedders``); without
    # the network packages it fails here all the same.
    _program_start.require_network_stack()
else:
    from sliding_embedder import SlidingEmbedder
    from pointwise_embedder import PointwiseEmbedder
from window_extractor import filter_alerts
import inspect

try:
    from quilta_ts_libs._platform import mmd
except Exception as _exc:  # noqa: BLE001 - any failure of the load means the support is missing
    raise RuntimeError(
        "MMD Support code needs to be installed. Follow these steps:\n"
        "* fetch the source repository of the mmd package\n"
        "* install the compiler tool that builds its native extensions (cython)\n"
        "* if your compiler lacks OpenMP, remove every occurrence of the flag -fopenmpi from its setup.py\n"
        "* install the package (pip install .)"
    ) from _exc

import argparse
import copy
import json
import numbers
import pickle
import sys

import numpy as np
from sklearn.decomposition import PCA

from quilta_ts_libs._kernels import search as _search_kernels
from quilta_ts_libs.deps.pavi.ml.causal_modeling import _restricted_pickle
from quilta_ts_libs.utils.cores import usable_cpu_count

EXP_ONE_HOT_ENCODINGS = 1
EXP_STATIC_EMBEDDINGS = 2

# Threads asked of the distance kernel: the cores this process may use (the kernel caps the
# count anyway).
_MMD_JOBS = usable_cpu_count()

_KNOWN_MODES = (None, EXP_ONE_HOT_ENCODINGS, EXP_STATIC_EMBEDDINGS)

# What a cache file may hold besides builtin and numpy data: the fitted projection.
_CACHE_CLASSES = (PCA,)

# Database windows scored against the drop queries per distance call.
_SCORE_BLOCK = 512


class CulpritFinder:
    """Incident-alert search and rank: window encodings of the alert history compared by MMD."""

    def __init__(self, embedding_mdl_config, alertfn, verbose=True, mmd_alphas=[0.1, 0.5], query_constraints=None,
                 win_len_tol=0.3, staggered_filters=None, emb_database_output_cache_file=None,
                 emb_database_input_cache_file=None, timefield="updateTime", pca_dim=None, encoder_version="v2",
                 mmd_lib_version="v2", experimental_operating_mode=None, experimental_static_emb_config=None):
        if emb_database_output_cache_file is not None and emb_database_input_cache_file is not None:
            raise ValueError("ERROR: only one of the cache file options can be set at a time (input or output)")
        # An unknown mode is refused whatever else is given, before anything is loaded; no mode
        # together with a static configuration is refused as well (the configuration would be unused).
        if experimental_operating_mode not in _KNOWN_MODES or (
                experimental_operating_mode is None and experimental_static_emb_config is not None):
            raise ValueError("ERROR: unknown experimental mode %s" % (experimental_operating_mode,))
        # Only window embeddings are projected: a projected one-hot or static database could never
        # be searched with its unprojected queries.
        if (pca_dim is not None and experimental_operating_mode is not None
                and emb_database_input_cache_file is None):
            raise ValueError("ERROR: pca_dim applies only to the default embedding route, not to experimental "
                             "mode %s" % (experimental_operating_mode,))
        self.verbose = verbose
        self.mmd_alphas = mmd_alphas
        if mmd_lib_version == "v1":
            self.mmd_distance_routine = self._mmd_v1
        else:
            self.mmd_distance_routine = self._mmd_v2

        self.embsrv = SlidingEmbedder(**self._filter_argdict(embedding_mdl_config, SlidingEmbedder),
                                      verbose=self.verbose)
        self.static_embsrv = None
        if experimental_static_emb_config is not None:
            self.static_embsrv = PointwiseEmbedder(
                **self._filter_argdict(experimental_static_emb_config, PointwiseEmbedder), verbose=self.verbose,
                timefield=timefield)

        self.alerts_mastercopy = self._load_alerts(alertfn, verbose=self.verbose)
        self.alerts_for_query = copy.deepcopy(self.alerts_mastercopy)
        self.alerts_for_db = copy.deepcopy(self.alerts_mastercopy)

        self.win_len_tol = win_len_tol
        self.emb_db = None
        self.db_time_array = []
        self.timefield = timefield
        self.db_alertid_array = []
        self.pca = None
        self.pca_dim = pca_dim
        self.info_db = None
        self.timeids_db = None
        self.encoder_version = encoder_version

        self._encoding_func = self._get_embeddings
        if experimental_operating_mode == EXP_ONE_HOT_ENCODINGS:
            self._encoding_func = self._get_oh_encodings
        elif experimental_operating_mode == EXP_STATIC_EMBEDDINGS:
            self._encoding_func = self._get_static_embeddings

        self.has_shown_warn = False

        assert len(self.alerts_for_query) >= 2
        assert self.timefield in self.alerts_for_query[0]
        assert "epoch_time" in self.alerts_for_query[0][self.timefield]

        self._setup_query_constraints(query_constraints)

        if emb_database_input_cache_file is None:
            self._init_database(staggered_filters)
            if emb_database_output_cache_file is not None:
                self._dump_emb_db(emb_database_output_cache_file)
        else:
            if staggered_filters is not None and self.verbose:
                print("WARN: Option staggered_filters is ignored when loading from cache!")
            self._load_emb_db_fom_cache_file(emb_database_input_cache_file)

    @staticmethod
    def _filter_argdict(dict_to_filter, func_with_kwargs):
        """The entries of `dict_to_filter` whose keys name positional-or-keyword parameters of
        `func_with_kwargs`, in the order of those parameters."""
        params = [p.name for p in inspect.signature(func_with_kwargs).parameters.values()
                  if p.kind == inspect.Parameter.POSITIONAL_OR_KEYWORD]
        return {name: dict_to_filter[name] for name in params if name in dict_to_filter}

    # ------------------------------------------------------------------ database
    def _init_database(self, staggered_filters):
        if self.verbose:
            print("INFO: Initializing embedding database")
        self.pca = None
        assert isinstance(self.alerts_for_db, list)
        assert len(self.alerts_for_db) >= 2
        assert self.timefield in self.alerts_for_db[0]
        assert "epoch_time" in self.alerts_for_db[0][self.timefield]
        if staggered_filters is not None:
            assert isinstance(staggered_filters, str)
            if self.verbose:
                print("INFO: Staggered filters processing (for embedding db)...")
        elif self.verbose:
            print("INFO: Generating embedding database")
        self.alerts_for_db = self._filter_stack_embed_alerts(staggered_filters, self.alerts_for_db)
        if self.pca_dim is not None:
            if not self.emb_db:
                raise ValueError("ERROR: every partition was skipped: no database vectors to project")
            width = next(iter(self.emb_db.values())).shape[-1]
            if self.verbose:
                print("INFO: setting up PCA projection %d --> %d" % (width, self.pca_dim))
            assert self.pca_dim <= width
            assert 0 < self.pca_dim < width
            # The leading pca_dim components only: the same columns a full decomposition puts
            # first, and the fit needs no more vectors than that.
            self.pca = PCA(n_components=self.pca_dim, svd_solver="full")
            self.pca.fit(np.vstack(list(self.emb_db.values())))
            for key in self.emb_db:
                self.emb_db[key] = self.pca.transform(self.emb_db[key])[:, :self.pca_dim]
        if self.verbose:
            print("INFO: Database ready.")

    def _setup_query_constraints(self, query_constraints):
        if self.verbose:
            print("INFO: Setting up query database:")
        assert self.alerts_mastercopy is not None
        self.alerts_for_query = copy.deepcopy(self.alerts_mastercopy)
        if query_constraints is not None:
            constraints = {}
            for token in query_constraints.split(","):
                field, value = token.strip().split(":")
                assert len(field) > 0 and len(value) > 0
                constraints[field.strip()] = value.strip()
            if self.verbose:
                print("INFO: User-supplied Query constraints: %s" % query_constraints)
                print("INFO: Now filtering alert pool for queries...")
            self.alerts_for_query = filter_alerts(self.alerts_for_query, constraints, verbose=self.verbose)
        if self.verbose:
            print("INFO: Sorting query alerts")
        self.alerts_for_query = sorted(self.alerts_for_query, key=lambda a: a[self.timefield]["epoch_time"])
        self.sorted_query_alert_times = np.array([a[self.timefield]["epoch_time"] for a in self.alerts_for_query])
        if len(self.alerts_for_query) == 0:
            raise ValueError("ERROR: no alerts left after filtering! Check constraints?")

    def _dump_emb_db(self, outfn):
        content = {
            "emb_db": self.emb_db,
            "pca": self.pca,
            "db_alertid_array": self.db_alertid_array,
            "db_time_array": self.db_time_array,
            "alerts_for_db": self.alerts_for_db,
            "info_db": self.info_db,
            "timeids_db": self.timeids_db,
            "pca_dim": self.pca_dim,
        }
        with open(outfn, "wb") as handle:
            pickle.dump(content, handle, protocol=4)
            if self.verbose:
                print("INFO: Saved database file in %s. This file can be used with next instantiation" % outfn)

    def _load_emb_db_fom_cache_file(self, cachefn):
        """Restores the database that `_dump_emb_db` wrote. The file is read by a restricted
        unpickler: builtin and numpy data and a fitted PCA only, so a foreign file cannot run code."""
        with open(cachefn, "rb") as handle:
            content = _restricted_pickle.load(handle, extra=_CACHE_CLASSES)
            assert "emb_db" in content
            assert "db_alertid_array" in content
            assert "db_time_array" in content
            self.emb_db = content["emb_db"]
            self.db_alertid_array = content["db_alertid_array"]
            self.db_time_array = content["db_time_array"]
            if "pca" in content:
                self.pca = content["pca"]
                self.pca_dim = content["pca_dim"]
            for name in ("alerts_for_db", "info_db", "timeids_db"):
                if name in content:
                    setattr(self, name, content[name])
            if self.verbose:
                print("INFO: Loaded database cache from %s" % cachefn)

    def _filter_stack_embed_alerts(self, staggered_filters, alerts):
        self.emb_db, self.db_time_array, self.db_alertid_array = {}, {}, {}
        result = {}
        filters = []
        if staggered_filters is not None:
            for token in staggered_filters.split(","):
                field, value = token.strip().split(":")
                assert len(field) > 0 and len(value) > 0
                filters.append({field: value})
        else:
            filters.append({"__ALL__": None})
        if self.verbose:
            print("INFO: User-supplied staggered filters: %s" % (staggered_filters,))
            print("INFO: Now filtering alerts...")
        for flt in filters:
            key = str(flt)
            if key in result:
                # The same partition again would be encoded twice and replace itself.
                if self.verbose:
                    print("WARN: -- --> Filter %s given more than once, encoded once" % key)
                continue
            if "__ALL__" not in flt:
                if self.verbose:
                    print("INFO: --> processing alerts with constraint %s" % key)
                partition = filter_alerts(alerts, flt, verbose=self.verbose)
            else:
                if self.verbose:
                    print("INFO: --> processing all alerts")
                partition = alerts
            if len(partition) <= 4:
                if self.verbose:
                    print("WARN: -- --> Partition size too small SKIPPING...")
                continue
            result[key] = partition
            if self.verbose:
                print("INFO: -- --> Generating embeddings for this partition (size = %d)" % len(partition))
            vectors, info, timeids = self._encoding_func(partition)
            self.emb_db[key] = vectors
            self.db_time_array[key] = np.asarray(timeids).astype(np.int64)
            self.db_alertid_array[key] = info
        if self.verbose:
            total = sum(int(np.shape(v)[0]) for v in self.emb_db.values())
            print("INFO: Processed %d partitions, %d total db vectors." % (len(self.emb_db), total))
        return result

    @staticmethod
    def _load_alerts(fn, verbose=False):
        with open(fn, "r") as handle:
            alerts = json.load(handle)
            if verbose:
                print("INFO: Loaded %d alerts from %s" % (len(alerts), fn))
        return alerts

    # ------------------------------------------------------------------ searches
    @staticmethod
    def _check_stride(subsample_search):
        if (isinstance(subsample_search, bool) or not isinstance(subsample_search, numbers.Integral)
                or subsample_search < 1):
            raise ValueError("ERROR: subsample_search must be a positive integer (got %r)" % (subsample_search,))
        return int(subsample_search)

    def _query_span(self, time_of_interest, window_len, tol, min_diff):
        """(tsi, tei) of the query window, or None after the notice of a refused or small window."""
        tsi, tei = self._find_window_from_scratch(self.sorted_query_alert_times, time_of_interest, window_len,
                                                  win_len_tol=tol)
        if tsi is None:
            return None
        if tei - tsi < min_diff:
            print("WARN: Insufficient number of alerts found within the requested window (%d)" % (tei - tsi))
            return None
        return tsi, tei

    def _adapted_length(self, ts, te):
        window_len = te - ts
        if self.verbose:
            print("INFO: Adjusting window_len to %.1f (%.2f hrs), to match query length found, per user option."
                  % (window_len, window_len / 3600.0))
        return window_len

    def _hit_test(self, window_ids, alert_hit_list):
        """False (after the bail-out line) when no window alert is a hit."""
        hits = sum(1 for alert_id in window_ids if alert_id in alert_hit_list)
        if hits == 0:
            print("WARNING: none of the window alerts are hits...BAILING OUT as per option.")
            return False
        if self.verbose:
            print("INFO: There are %d hits within the window of %d alerts. Proceeding." % (hits, len(window_ids)))
        return True

    def _row_times(self, key):
        """One time per database row of partition `key`, as the scan reads them.

        The one-hot route gives every row the grid times of all its window's positions (one
        column per position); such a row is placed at its window's last grid time, the time
        the default route gives its windows, so both routes scan the same database windows.
        A database whose rows carry a single time each is read as it is."""
        times = np.asarray(self.db_time_array[key])
        if times.ndim == 2:
            return times[:, -1]
        return times

    def _scan_windows(self, key, window_len, ts, te, stride_request, progress):
        """Rows (starts, ends) of the database windows of partition `key` to score, in scan order.

        The scan itself runs in the C++ core; here go its printed side: the progress display, the
        window finder's tolerance notice at its place in the scan, and the look-up failures."""
        times = self._row_times(key)
        n = len(times)
        stride = stride_request if n / stride_request >= 10 else 1
        res = _search_kernels.scan_partition(np.asarray(times, dtype=np.float64), window_len, ts, te, stride,
                                             self.win_len_tol)
        visits = len(range(0, n, stride))
        step = visits // 10
        shown = progress and bool(self.verbose) and step > 0
        last = visits - 1 if res["stop"] == 0 else res["stop_counter"]

        def show(lo, hi):  # progress lines of the visit counters lo..hi
            if not shown:
                return
            for counter in range(-(-lo // step) * step, hi + 1, step):
                sys.stdout.write("\r%d%%" % int(100 * counter / visits))
                sys.stdout.flush()

        done = 0
        if res["first_refusal"] >= 0:
            show(0, res["first_refusal"])
            done = res["first_refusal"] + 1
            self._tolerance_notice(self.win_len_tol, res["first_refusal_time"])
        show(done, last)
        if res["stop"] == 1:
            print("you got a problem")
            raise AssertionError()
        if res["stop"] == 2:
            raise RuntimeError("ERROR: Alert ordering seems off. time1=%f time0=%f" % (res["time1"], res["time0"]))
        return res["starts"], res["ends"]

    def _score_windows(self, queries, key, starts, ends):
        """Distances of every query to every window, shape (queries, windows), in blocks of windows
        per distance call (each entry equals that of a call for the one window)."""
        rows = np.ascontiguousarray(self.emb_db[key], dtype=np.float64)
        out = np.empty((len(queries), len(starts)))
        for b0 in range(0, len(starts), _SCORE_BLOCK):
            b1 = min(len(starts), b0 + _SCORE_BLOCK)
            windows = [rows[s:e + 1] for s, e in zip(starts[b0:b1].tolist(), ends[b0:b1].tolist())]
            out[:, b0:b1] = np.asarray(self._mmd_v2(queries, windows, self.mmd_alphas)).reshape(len(queries), b1 - b0)
        return out

    @staticmethod
    def _ranked(parts):
        """Ranked entries from (distances, key, start times, end times) per partition, ascending by
        distance; equal distances keep the scan order."""
        parts = [p for p in parts if len(p[0])]
        if not parts:
            return []
        dist = np.concatenate([p[0] for p in parts])
        entries = [(d, key, t1, t2) for d_part, key, s_times, e_times in parts
                   for d, t1, t2 in zip(d_part.tolist(), s_times, e_times)]
        return [entries[i] for i in np.argsort(dist, kind="stable").tolist()]

    def search(self, time_of_interest, window_len, which_alert_to_drop, topk=0, subsample_search=1,
               adapt_window_len=True, alert_hit_list=None):
        """Database windows ranked by MMD against the query window ending at `time_of_interest`
        (optionally without the alert at offset `which_alert_to_drop`): (entries, info)."""
        stride_request = self._check_stride(subsample_search)
        self.has_shown_warn = False
        info = {}
        span = self._query_span(time_of_interest, window_len, None if adapt_window_len else self.win_len_tol,
                                2 if which_alert_to_drop is None else 3)
        if span is None:
            return [], info
        tsi, tei = span
        ts, te = self.sorted_query_alert_times[tsi], self.sorted_query_alert_times[tei]
        if adapt_window_len:
            window_len = self._adapted_length(ts, te)
        if self.verbose and subsample_search != 1:
            print("WARN: running search with subsampling factor %d" % subsample_search)
        info["all_window_alerts"] = [a["id"] for a in self.alerts_for_query[tsi:tei + 1]]
        if alert_hit_list is not None and not self._hit_test(info["all_window_alerts"], alert_hit_list):
            return [], info
        rows = list(range(tsi, tei + 1))
        if which_alert_to_drop is None:
            info["dropped_alert"] = None
        else:
            if self.verbose:
                print("INFO: removing alert %d (index %d) from query" % (which_alert_to_drop,
                                                                         tsi + which_alert_to_drop))
            rows.remove(tsi + which_alert_to_drop)
            info["dropped_alert"] = self.alerts_for_query[tsi + which_alert_to_drop]["id"]
        query = self._encoding_func([self.alerts_for_query[i] for i in rows])[0]
        if self.verbose:
            print("INFO: Query created with size %s" % (np.shape(query),))
        if np.shape(query)[0] < 2:
            print("ERROR: Query window size insufficient (< 2 vectors). No search performed.")
            return [], info
        if self.verbose:
            print("INFO: Searching")
        parts = []
        for key in self.emb_db:
            if self.verbose:
                print("DEBUG: Searching partition %s ..." % (key,))
            starts, ends = self._scan_windows(key, window_len, ts, te, stride_request, progress=False)
            if len(starts) == 0:
                continue
            if self.mmd_distance_routine != self._mmd_v2:
                raise RuntimeError("ERROR: unknown mmd routine")
            dist = self._score_windows([query], key, starts, ends)[0]
            times = self._row_times(key)
            parts.append((dist, key, times[starts].tolist(), times[ends].tolist()))
        ranking = self._ranked(parts)
        if self.verbose:
            print("INFO: Done.")
        if topk > 0:
            return ranking[:topk], info
        return ranking, info

    def search_drop_each(self, time_of_interest, window_len, subsample_search=1, adapt_window_len=True,
                         alert_hit_list=None):
        """Leaves each alert of the query window out in turn and ranks the database windows
        against every such drop query by MMD; see the result layout in the class's module."""
        stride_request = self._check_stride(subsample_search)
        self.has_shown_warn = False
        result = {}
        span = self._query_span(time_of_interest, window_len, self.win_len_tol if adapt_window_len else None, 3)
        if span is None:
            return result
        tsi, tei = span
        ts, te = self.sorted_query_alert_times[tsi], self.sorted_query_alert_times[tei]
        if adapt_window_len:
            window_len = self._adapted_length(ts, te)
        if self.verbose and subsample_search != 1:
            print("WARN: running search with subsampling factor %d" % subsample_search)
        window = self.alerts_for_query[tsi:tei + 1]
        n = len(window)
        result["all_window_alerts"] = [a["id"] for a in window]
        if alert_hit_list is not None and not self._hit_test(result["all_window_alerts"], alert_hit_list):
            return result

        if self.verbose:
            print("INFO: Generating embedded queries for all drops...")
        records = []
        for i in range(n):
            if self.verbose:
                print("INFO: removing alert %d (index %d) of total %d from query" % (i + 1, tsi + i, n))
            drop_query = window[:i] + window[i + 1:]
            record = {"id": window[i]["id"]}
            result["dropped_alert_%d" % i] = record
            records.append(record)
            try:
                vectors, q_info, q_timeids = self._encoding_func(drop_query)
            except ValueError as exc:
                print(exc)
                vectors = None
            if vectors is None or np.shape(vectors)[0] < 2:
                print("ERROR: Query window size insufficient (< 2 vectors). Ignoring this drop.")
                record["query_embedding"] = None
                record["query_info"] = None
                record["query_timeids"] = None
                continue
            if self.verbose:
                print("INFO: Query created with size %s" % (np.shape(vectors),))
            record["query_embedding"] = vectors
            record["query_info"] = q_info
            record["query_timeids"] = q_timeids

        lists = [[] for _ in range(n)]
        queries, positions = [], []
        for i, record in enumerate(records):
            if record["query_embedding"] is not None:
                queries.append(np.ascontiguousarray(record["query_embedding"], dtype=np.float64))
                positions.append(i)
        if not queries:
            print("WARN: No queries found for this task - nothing to do!")
            return {}
        if not self.emb_db:
            raise RuntimeError("ERROR: the embedding database holds no partition (wrong cache?)")
        db_width = np.shape(next(iter(self.emb_db.values())))[-1]
        q_width = np.shape(queries[0])[-1]
        if q_width != db_width:
            raise RuntimeError("ERROR: Query vs. DB encoding dimensions (%d vs. %d) differ! (wrong cache?)"
                               % (q_width, db_width))

        if self.verbose:
            print("INFO: Searching")
        for key in self.emb_db:
            if self.verbose:
                print("DEBUG: Searching partition %s ..." % (key,))
            starts, ends = self._scan_windows(key, window_len, ts, te, stride_request, progress=True)
            if self.verbose:
                print("")
            if len(starts) == 0:
                continue
            if self.mmd_distance_routine != self._mmd_v2:
                raise RuntimeError("ERROR: Unknown mmd_distance_routine")
            dist = self._score_windows(queries, key, starts, ends)
            times = self._row_times(key)
            s_times, e_times = times[starts].tolist(), times[ends].tolist()
            for q, i in enumerate(positions):
                lists[i].append((dist[q], key, s_times, e_times))
        for i, record in enumerate(records):
            record["scores"] = self._ranked(lists[i])
        if self.verbose:
            print("INFO: Done.")
        return result

    # ------------------------------------------------------------------ distance and windows
    @staticmethod
    def _mmd_v2(x, y, alphas):
        """Sum over `alphas` of the squared RBF MMD of every set of `x` against every set of `y`."""
        assert isinstance(x, list) and isinstance(y, list)
        assert len(x) > 0 and isinstance(x[0], np.ndarray) and x[0].ndim == 2
        assert len(y) > 0 and isinstance(y[0], np.ndarray) and y[0].ndim == 2
        per_gamma = mmd.rbf_mmd(X=x, Y=y, gammas=alphas, squared=True, n_jobs=_MMD_JOBS, ret_X_diag=False)
        return np.sum(per_gamma, axis=0)

    def _find_window_from_scratch(self, timearray, end_time, win_len_secs, win_len_tol=0.3):
        """(start position, end position) of the window of `win_len_secs` ending nearest to
        `end_time` in the ascending `timearray`, or (None, None) when it is empty or its real length
        is off the requested one by more than the fraction `win_len_tol` (None: no check)."""
        assert isinstance(timearray, np.ndarray)
        if len(timearray) < 2:
            print("you got a problem")
            assert len(timearray) >= 2
        if timearray[1] < timearray[0] and timearray[1] > 0 and timearray[0] > 0:
            raise RuntimeError("ERROR: Alert ordering seems off. time1=%f time0=%f" % (timearray[1], timearray[0]))
        start_time = end_time - win_len_secs
        end_pos, start_pos = (int(p) for p in _search_kernels.nearest_positions(timearray, [end_time, start_time]))
        if start_pos >= end_pos:
            return None, None
        if win_len_tol is None:
            return start_pos, end_pos
        rel = (timearray[end_pos] - timearray[start_pos]) / win_len_secs
        if rel > 1 + win_len_tol or rel < 1 - win_len_tol:
            self._tolerance_notice(win_len_tol, end_time)
            return None, None
        return start_pos, end_pos

    def _tolerance_notice(self, win_len_tol, end_time):
        """The window finder's notice of a refused length, once per search and only when verbose."""
        if self.verbose and not self.has_shown_warn:
            self.has_shown_warn = True
            print("INFO: failed to find window within tolerance of %.1f%% ending at %d.. continuing (will not "
                  "show repeated warnings)." % (100 * win_len_tol, int(end_time)))

    # ------------------------------------------------------------------ encoding routes
    def _get_embeddings(self, query_alerts):
        vectors, info, timeids = self.embsrv.get_embeddings(query_alerts)
        if self.pca is not None:
            vectors = self.pca.transform(vectors)[:, :self.pca_dim]
        return vectors, info, timeids

    def _get_oh_encodings(self, query_alerts):
        return self.embsrv.get_oh_encodings(query_alerts)

    def _get_static_embeddings(self, query_alerts):
        return self.static_embsrv.get_embeddings(query_alerts)


def _parse_alphas(text):
    return [float(piece.strip()) for piece in text.split(",")]


def build_parser():
    parser = argparse.ArgumentParser(description="Generate an alert cache file for IA search & rank runtime.")
    parser.add_argument("-i", "--inFile", dest="alertfn", metavar="<json>", required=True, default=None,
                        help="json file with alerts")
    parser.add_argument("-o", "--outFile", dest="cachefn", metavar="<outfn>", required=True, default=None,
                        help="Cache file to be generated. Can be used with runtime for fast loading.")
    parser.add_argument("-config", "--config", dest="configfn", metavar="<json>", required=True, default=None,
                        help="Package config file. ")
    parser.add_argument("-filters", "--filters", dest="staggered_filters", metavar="<str>", required=True,
                        default=None,
                        help="Comma-separated filters to stagger alerts by partition (usually by datacenter). "
                             "Filter format: <key>:<value>. Ex.: 'datacenter:fra02,datacenter:ams03'. "
                             "The value can be '' (will do no filtering)")
    parser.add_argument("-tfield", "--tfield", dest="timefield", metavar="<str>", default="updateTime",
                        help="Key within an alert carrying timestamp")
    parser.add_argument("-mmd_alphas", "--mmd_alphas", dest="mmd_alphas", metavar="<str>", default="0.1,0.5",
                        type=_program_start.real_numbers,
                        help="Comma-separated alpha values for the MMD")
    parser.add_argument("-pca_dim", "--pca_dim", dest="pca_dim", metavar="<int>", default=None,
                        type=_program_start.whole_number,
                        help="Activates projection PCA.")
    parser.add_argument("-s", "--silent", dest="silent", action="store_true", default=False,
                        help="Turn off verbosity.")
    return parser


def _load_embedders():
    """Binds the embedder classes of a module run as the program (a loaded module has them)."""
    global SlidingEmbedder, PointwiseEmbedder
    if "SlidingEmbedder" in globals() and "PointwiseEmbedder" in globals():
        return
    with _program_start.loading_networks():
        from sliding_embedder import SlidingEmbedder
        from pointwise_embedder import PointwiseEmbedder


def main(argv=None):
    parser = build_parser()
    args = parser.parse_args(argv)
    verbose = not args.silent
    _program_start.require_input_files(parser, ("-config", args.configfn), ("-i", args.alertfn))
    with open(args.configfn, "r") as handle:
        config = json.load(handle)
    mmd_alphas = _parse_alphas(args.mmd_alphas)
    pca_dim = int(args.pca_dim) if args.pca_dim is not None else None
    _load_embedders()
    CulpritFinder(embedding_mdl_config=config, alertfn=args.alertfn, verbose=verbose, mmd_alphas=mmd_alphas,
                  staggered_filters=args.staggered_filters, emb_database_output_cache_file=args.cachefn,
                  pca_dim=pca_dim, timefield=args.timefield)
    if verbose:
        print("INFO: Completed.")


if __name__ == "__main__":
    main()
