# Causal input adapters: raw records to encoded vectors, encoded vectors to embeddings.
import abc
import pickle  # noqa: F401  (the parameter file is a pickle; it is read back restricted)
import sys  # noqa: F401
from copy import deepcopy  # noqa: F401
from math import floor

import numpy as np
from sklearn.decomposition import PCA
from sklearn.preprocessing import StandardScaler

import quilta_ts_libs.deps.pavi  # noqa: F401
from quilta_ts_libs.deps.pavi.data_structures.time_series.TimeSeries import TimeSeries as _TimeSeries
from quilta_ts_libs.deps.pavi.ml.causal_modeling import _grid_kernels, _restricted_pickle
from quilta_ts_libs.deps.pavi.ml.causal_modeling import util
from quilta_ts_libs.deps.pavi.time_series import time_series as _time_series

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


class timeStampedToTimeEquidistant:  # noqa: N801  (the public name)
    """Input: array of events at arbitrary time stamps. Output: a time-equidistant array of
    events. Aligns the events' time stamps with an equidistant time grid and reconciles
    collisions.

    The built-in bucket strategies and the default reconciliation run in C++ over whole
    arrays; a caller's own strategy is called from Python per event (bucket assignment, given
    the grid as a list of [time, candidate set] pairs) or per contested grid point
    (reconciliation, candidates in input order). Padding runs are counted, never allocated
    beyond the rows returned, and at most ``MAX_GRID_ROWS`` rows are produced. The trailing cut
    removes padding points only, never a real event equal to the padding object, and
    ``drop_n_consecutive_paddings`` must be at least 1.
    """

    def __init__(self, time_resolution, padding_object, reconciliation_func=None, bucket_assignment_func=None,
                 verbose=True):
        self.verbose = verbose
        self.verbose_prefix = type(self).__name__
        self.time_resolution = time_resolution
        self.reconciliation_func = (
            timeStampedToTimeEquidistant._default_reconciliation_function if reconciliation_func is None
            else reconciliation_func
        )
        self._default_bucket_assignment_function = timeStampedToTimeEquidistant._causal_bucket_assignment_function
        self._bucket_assignment_func = (
            self._default_bucket_assignment_function if bucket_assignment_func is None else bucket_assignment_func
        )
        self.padding_object = padding_object
        if isinstance(padding_object, list):
            self.padding_object = np.asarray(padding_object)

    def transform(self, events, timestamp_list, drop_n_consecutive_paddings=None):
        """(aligned events, grid times, original indexes with -1 for padding) of events given in
        ascending time order; for an engine series the pair (aligned series, indexes)."""
        if isinstance(events, _TimeSeries):
            return self._transform_ts(events, drop_n_consecutive_paddings=drop_n_consecutive_paddings)
        return self._align_with_reconciliation_func(
            events, timestamp_list, drop_n_consecutive_paddings=drop_n_consecutive_paddings
        )

    def _transform_ts(self, event_ts, drop_n_consecutive_paddings=None):
        assert isinstance(event_ts, _TimeSeries)
        aux = event_ts.to_df(convert_dates=False).to_numpy()
        timestamps = aux[:, 0]
        events = aux[:, 1:]
        aligned_events, aligned_timestamps, back_idx = self._align_with_reconciliation_func(
            events, timestamps, drop_n_consecutive_paddings=drop_n_consecutive_paddings
        )
        auxdf = util.numpy_to_dataframe(aligned_events, aligned_timestamps, time_column_name=PAVI_TIMESTAMP_COLNAME)
        return _time_series(auxdf, ts_column=PAVI_TIMESTAMP_COLNAME), back_idx

    @staticmethod
    def _default_reconciliation_function(target_timestamp, candidates, timestamps):
        """Position of the candidate nearest in time to the grid point (first of equals)."""
        assert isinstance(timestamps, np.ndarray)
        assert len(candidates) > 0 and len(candidates) == len(timestamps)
        return np.argmin(np.abs(target_timestamp - timestamps))

    @staticmethod
    def _min_distance_bucket_assignment_function(grid, timestamp):
        """Index of the nearest grid point (an exact half goes to the even index)."""
        t0 = grid[0][0]
        if timestamp < t0:
            return 0
        if timestamp >= grid[-1][0]:
            return len(grid) - 1
        return int(np.round((timestamp - t0) / (grid[1][0] - t0)))

    @staticmethod
    def _causal_bucket_assignment_function(grid, timestamp):
        """Index of the nearest grid point at or before the time stamp."""
        t0 = grid[0][0]
        if timestamp < t0:
            return 0
        if timestamp >= grid[-1][0]:
            return len(grid) - 1
        return int(floor((timestamp - t0) / (grid[1][0] - t0)))

    @staticmethod
    def _sort_events_by_time(event_list, timestamp_list):
        """(events, time stamps, input positions) in ascending time order (stable)."""
        assert isinstance(event_list, np.ndarray)
        assert isinstance(timestamp_list, np.ndarray)
        assert len(event_list) == len(timestamp_list)
        idx_srt = np.argsort(timestamp_list, kind="stable")
        return event_list[idx_srt], timestamp_list[idx_srt], [int(i) for i in idx_srt]

    @staticmethod
    def _is_sorted_ascending(x):
        for i in range(len(x) - 1):
            if x[i + 1] < x[i]:
                return False
        return True

    def _buckets(self, timestamp_list, num_grid_points):
        t0, res = timestamp_list[0], self.time_resolution
        cls = timeStampedToTimeEquidistant
        if self._bucket_assignment_func is cls._min_distance_bucket_assignment_function:
            return _grid_kernels.assign_buckets(timestamp_list, t0, res, num_grid_points, causal=False)
        if self._bucket_assignment_func is cls._causal_bucket_assignment_function:
            return _grid_kernels.assign_buckets(timestamp_list, t0, res, num_grid_points, causal=True)
        if num_grid_points > _grid_kernels.MAX_GRID_ROWS:
            raise ValueError(
                f"{self.verbose_prefix} (ERROR): the grid would hold {num_grid_points} points, more than "
                f"{_grid_kernels.MAX_GRID_ROWS}; check the time stamps and the resolution"
            )
        grid = [[t0 + i * res, set()] for i in range(num_grid_points)]
        out = np.empty(len(timestamp_list), dtype=np.int64)
        for index in range(len(timestamp_list)):
            out[index] = self._bucket_assignment_func(grid, timestamp_list[index])
            grid[out[index]][1].add(index)
        return out

    def _winners(self, buckets, event_list, timestamp_list, num_grid_points):
        t0, res = timestamp_list[0], self.time_resolution
        if self.reconciliation_func is timeStampedToTimeEquidistant._default_reconciliation_function:
            return _grid_kernels.nearest_winners(buckets, timestamp_list, t0, res, num_grid_points)
        order = np.argsort(buckets, kind="stable")
        occupied, starts, counts = np.unique(buckets[order], return_index=True, return_counts=True)
        winners = order[starts].astype(np.int64)
        for j in np.flatnonzero(counts > 1):
            set_idxs = order[starts[j]:starts[j] + counts[j]]
            winner = self.reconciliation_func(
                t0 + int(occupied[j]) * res, np.asarray(event_list[set_idxs]), np.asarray(timestamp_list[set_idxs])
            )
            winners[j] = set_idxs[winner]
        return occupied, winners, int(np.sum(counts - 1))

    def _align_with_reconciliation_func(self, event_list, timestamp_list, drop_n_consecutive_paddings=None):
        """(aligned events, grid times, original indexes): one entry per kept grid point."""
        if isinstance(event_list, list):
            event_list = np.asarray(event_list)
        if isinstance(timestamp_list, list):
            timestamp_list = np.asarray(timestamp_list)
        assert isinstance(event_list, np.ndarray) and isinstance(timestamp_list, np.ndarray)
        assert len(event_list) == len(timestamp_list)
        if np.isscalar(self.padding_object) and event_list.ndim == 2 and event_list.shape[1] == 1:
            self.padding_object = np.asarray([self.padding_object])
        if event_list.ndim > 1:
            assert event_list[0].shape == np.shape(self.padding_object)
        else:
            assert not isinstance(self.padding_object, (list, np.ndarray))
        drop_run = 0
        if drop_n_consecutive_paddings is not None:
            drop_run = int(drop_n_consecutive_paddings)
            if drop_run < 1:
                raise ValueError(
                    f"{self.verbose_prefix} (ERROR): drop_n_consecutive_paddings must be at least 1, "
                    f"got {drop_n_consecutive_paddings}"
                )

        num_grid_points = int(np.ceil((timestamp_list[-1] - timestamp_list[0]) / self.time_resolution)) + 1
        assert num_grid_points > 0
        buckets = self._buckets(timestamp_list, num_grid_points)
        occupied, winners, ndropped = self._winners(buckets, event_list, timestamp_list, num_grid_points)
        orig_indexes, grid_pos, nzeropad, skipped = _grid_kernels.emit_grid_rows(
            occupied, winners, num_grid_points, drop_run
        )

        aligned_times = timestamp_list[0] + grid_pos * self.time_resolution
        extended = np.concatenate([event_list, np.asarray(self.padding_object)[None, ...]])
        aligned_events = extended[np.where(orig_indexes == PADDING_INDEX_MARKER, len(event_list), orig_indexes)]
        assert len(aligned_events) == len(aligned_times) == len(orig_indexes)
        if self.verbose:
            n = len(event_list)
            if skipped > 0:
                print(
                    f"{self.verbose_prefix} (INFO): Skipped total {skipped} frames due to consecutive padding "
                    f"(length={drop_run})"
                )
            print(
                f"{self.verbose_prefix} (INFO): Aligned {n} original objects onto {len(aligned_events)} grid points "
                f"(resolution {int(self.time_resolution)})\n Padded {nzeropad} (pads/obj = {nzeropad / n:.4f})\n"
                f" Dropped {ndropped} (drops/obj = {ndropped / n:.4f})"
            )
        return aligned_events, aligned_times, orig_indexes


class timeEquidistantToWindowed:  # noqa: N801  (the public name)
    """Sliding windows of ``wlen`` grid points, ``step`` apart, over an equidistant sequence,
    with ``wlen - 1`` padding slots before ("headpadding") or after ("tailnopadding") the data
    or none ("nopadding"). ``fit`` returns the windows and keeps, per window, the row of each
    slot in the input (-1 for padding) as ``fitted_index_array`` (also ``_fitted_index_array``).

    A drop step prints its line when it removed windows.
    """

    PADDING_MODE_NOPADDING = "nopadding"
    PADDING_MODE_HEADPADDING = "headpadding"
    PADDING_MODE_TAILPADDING = "tailnopadding"
    PADDING_INDEX_MARKER = -1

    def __init__(self, wlen, step=1, padding_mode=PADDING_MODE_NOPADDING, verbose=True):
        self.verbose = verbose
        self.verbose_prefix = type(self).__name__
        self.wlen = wlen
        self.wstep = step
        self.padding_mode = padding_mode

    @property
    def fitted_index_array(self):
        return self._fitted_index_array

    def fit(self, x, zeroobj=None, dropz=False, drop_non_head=False, drop_non_tail=False):
        if isinstance(x, _TimeSeries):
            x, _ = util.timeseries_to_numpy(x)
        assert isinstance(x, np.ndarray)
        if zeroobj is None:
            zeroobj = np.zeros(x.shape[1:])
        if isinstance(zeroobj, list):
            zeroobj = np.asarray(zeroobj)
        pad = self.wlen - 1
        head = pad if self.padding_mode == self.PADDING_MODE_HEADPADDING else 0
        tail = pad if self.padding_mode == self.PADDING_MODE_TAILPADDING else 0
        self._fitted_index_array = _grid_kernels.window_index_rows(len(x), self.wlen, self.wstep, head, tail)
        if not (dropz or drop_non_head or drop_non_tail):
            return self._grep_data_by_index(x, self._fitted_index_array, zeroobj=zeroobj)
        # The drop tests are decided on the index rows from per-sample facts, then only the kept
        # windows are gathered: the same windows as gathering all and testing each one.
        idx = self._fitted_index_array
        assert x.ndim == 2
        assert len(zeroobj) == x.shape[-1]
        marker = idx == self.PADDING_INDEX_MARKER
        rows = np.where(marker, 0, idx)
        pad_value = np.asarray(zeroobj)
        # The element type is decided by the windows before any drop, as a full gather would.
        dtype = np.result_type(x.dtype, pad_value.dtype) if marker.any() else x.dtype
        if dropz:
            sample_is_pad = np.all(x == pad_value, axis=1) if len(x) else np.zeros(0, dtype=bool)
            pad_slot_is_pad = bool(np.all(pad_value == pad_value))
            keep = ~np.all(np.where(marker, pad_slot_is_pad, sample_is_pad[rows] if len(x) else False), axis=1)
            self._narrow(keep)
            idx, marker, rows = self._fitted_index_array, marker[keep], rows[keep]
        for flag, n in ((drop_non_head, 0), (drop_non_tail, -1)):
            if flag:
                assert np.abs(n) < self.wlen
                first_differs = x[:, 0] != pad_value[0]
                slot_marker, slot_rows = marker[:, n], rows[:, n]
                keep = np.where(slot_marker, bool(pad_value[0] != pad_value[0]), first_differs[slot_rows] if len(x) else False)
                self._narrow(keep)
                idx, marker, rows = self._fitted_index_array, marker[keep], rows[keep]
        return self._grep_data_by_index(x, self._fitted_index_array, zeroobj=zeroobj).astype(dtype, copy=False)

    def _narrow(self, keep):
        before, kept = len(keep), int(np.count_nonzero(keep))
        if kept < before:
            self._fitted_index_array = self._fitted_index_array[keep]
        self._report_drop(before, kept)

    def getOriginalIndexes(self):  # noqa: N802  (the public name)
        return self._fitted_index_array

    def _grep_data_by_index(self, d, idx, zeroobj=None):
        if not np.any(idx == self.PADDING_INDEX_MARKER):
            return d[idx]
        if zeroobj is None:
            zeroobj = np.zeros(d.shape[1:])
        assert zeroobj.shape == d.shape[1:]
        if d.ndim >= 2:
            extended = np.vstack([d, zeroobj])
        else:
            extended = np.squeeze(np.vstack([np.expand_dims(d, -1), np.expand_dims(zeroobj, -1)]), axis=-1)
        return extended[np.where(idx == self.PADDING_INDEX_MARKER, len(extended) - 1, idx)]

    def _report_drop(self, before, kept):
        dropped = before - kept
        if self.verbose and dropped > 0:
            print(f"{self.verbose_prefix} (INFO): Dropped {dropped} ({100.0 * dropped / before:.1f}%) windows due to all-pad.")

    def _drop_full_pad_windows(self, d, zeroobj):
        assert isinstance(d, np.ndarray)
        assert d.ndim == 3
        assert len(zeroobj) == d.shape[-1]
        full = np.tile(np.expand_dims(zeroobj, -1), self.wlen).T
        if d.shape[1:] == full.shape:
            is_pad = np.all(d == full, axis=(1, 2))
        else:
            is_pad = np.zeros(len(d), dtype=bool)
        keepidx = [int(i) for i in np.flatnonzero(~is_pad)]
        kept = d[keepidx] if len(keepidx) < len(d) else d
        self._report_drop(len(d), len(keepidx))
        return kept, keepidx

    def _drop_nth_zero_windows_index_based(self, d, n, zeroobj):
        assert isinstance(d, np.ndarray)
        assert d.ndim == 3
        assert len(zeroobj) == d.shape[-1]
        assert np.abs(n) < d.shape[1]
        keepidx = np.arange(len(d))[d[:, n, 0] != zeroobj[0]]
        kept = d[keepidx] if len(keepidx) < len(d) else d
        self._report_drop(len(d), len(keepidx))
        return kept, keepidx

    def _drop_all_zero_windows(self, idx):
        assert isinstance(idx, np.ndarray)
        if not np.any(idx == self.PADDING_INDEX_MARKER):
            return idx
        return np.asarray([row for row in idx if not np.all(row == self.PADDING_INDEX_MARKER)])
