"""Pools several feature-set files into one HDF5 pool file; loading this module runs it.

    python -m quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow.set_combiner \\
        -i features.fof -o pool.h5

The train, dev and test rows (X and Y) of every input that holds all six sets are appended,
input after input; the per-window alert ids ("trainset_info", "devset_info", "testset_info")
are pooled in the same order; every other key comes from the first accepted input alone.

The pooled ids stay row-aligned with the pooled sets: an accepted input that lacks an info
key contributes rows of the padding marker -1 (no known alert) for that key. The info
datasets are read by a restricted unpickler that admits numpy arrays and plain values only,
so a shared feature file cannot run code. A run that accepts no input ends with an error.
"""

import argparse
import io
import pickle

import numpy as np

from quilta_ts_libs.deps.pavi.ml.causal_modeling import _restricted_pickle
from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow import _program_start

try:
    import h5py
except ImportError as exc:  # pragma: no cover - depends on the installed extras
    raise ImportError("set_combiner needs h5py: install the extra 'quilta_ts_libs[incident]'") from exc

PADDING_INDEX_MARKER = -1
append_keys = ["X_train", "X_dev", "X_test", "Y_train", "Y_dev", "Y_test"]
collateral_keys = ["trainset_info", "devset_info", "testset_info"]
# The set whose rows each info key describes.
_ROWS_OF = {"trainset_info": "X_train", "devset_info": "X_dev", "testset_info": "X_test"}
# Numpy arrays and the builtin values inside them; no pandas, no other class.
_INFO_CLASSES = frozenset(
    name for name in _restricted_pickle.DATA_CLASSES if name[0].split(".")[0] in ("numpy", "builtins", "_codecs")
)


class _MissingInfo:
    """Stands for the info rows of an accepted input that lacks the key."""

    def __init__(self, rows, width):
        self.rows = rows
        self.width = width


def _unpickle_info(dataset):
    data = io.BytesIO(np.asarray(dataset[()], dtype=np.uint8).tobytes())
    return _restricted_pickle.RestrictedUnpickler(data, allowed=_INFO_CLASSES).load()


def _marker_rows(stand_in, dtype):
    shape = (stand_in.rows, stand_in.width)
    if dtype.kind in "US":
        chars = dtype.itemsize // (4 if dtype.kind == "U" else 1)
        dtype = np.dtype("%s%d" % (dtype.kind, max(chars, 2)))
        return np.full(shape, str(PADDING_INDEX_MARKER), dtype=dtype)
    return np.full(shape, PADDING_INDEX_MARKER, dtype=dtype)


def _pooled(objects):
    """One array of the collected info objects, stand-ins filled with the marker."""
    real = [np.asarray(o) for o in objects if not isinstance(o, _MissingInfo)]
    dtype = np.result_type(*[a.dtype for a in real])
    parts = [_marker_rows(o, dtype) if isinstance(o, _MissingInfo) else np.asarray(o) for o in objects]
    return np.concatenate(parts, axis=0)


def _append(pool_ds, rows, path, key):
    if rows.shape[1:] != pool_ds.shape[1:]:
        raise ValueError(
            "ERROR: %s of %s has rows of shape %s, the pool's have %s" % (key, path, rows.shape[1:], pool_ds.shape[1:])
        )
    n, m = rows.shape[0], pool_ds.shape[0]
    if n == 0:
        return
    pool_ds.resize(m + n, axis=0)
    pool_ds[m:m + n] = rows


def combine(argv=None):
    parser = argparse.ArgumentParser(description="Merge multiple fea files")
    parser.add_argument("-i", "--inFof", dest="foffn", metavar="<fof>", required=True,
                        help="List of files (fof) to be merged")
    parser.add_argument("-o", "--o", dest="outfn", metavar="<outfn>", required=True,
                        help="Output file in hdf5 format.")
    args = parser.parse_args(argv)

    # Every input is looked for before the pool file is made.
    _program_start.require_input_files(parser, ("-i", args.foffn))
    with open(args.foffn) as f:
        paths = [line.strip() for line in f.readlines()]
    _program_start.require_input_files(parser, *[("a feature file listed in %s" % args.foffn, path) for path in paths])

    first = True
    D_collateral = {key: [] for key in collateral_keys}
    with h5py.File(args.outfn, "w") as pool:
        for path in paths:
            with h5py.File(path, "r") as inp:
                missing = next((key for key in append_keys if key not in inp), None)
                if missing is not None:
                    print("WARN: Skipping " + path + " due to missing key " + missing)
                    continue
                print("INFO: Processing input file %s" % path)
                for key in collateral_keys:
                    if key in inp:
                        D_collateral[key].append(_unpickle_info(inp[key]))
                    else:
                        rows_ds = inp[_ROWS_OF[key]]
                        width = rows_ds.shape[1] if len(rows_ds.shape) > 1 else 1
                        D_collateral[key].append(_MissingInfo(rows_ds.shape[0], width))
                        print("WARN: %s has no %s; its rows get the padding marker %d as ids"
                              % (path, key, PADDING_INDEX_MARKER))
                if first:
                    for key in inp:
                        if key in append_keys:
                            data = inp[key][()]
                            pool.create_dataset(key, data=data, maxshape=(None,) + data.shape[1:], chunks=True)
                        elif key not in collateral_keys:
                            inp.copy(inp[key], pool, name=key)
                    first = False
                else:
                    for key in append_keys:
                        _append(pool[key], inp[key][()], path, key)

        for key in collateral_keys:
            objects = D_collateral[key]
            if all(isinstance(o, _MissingInfo) for o in objects):
                print("WARN: Could not find any content for collateral info key=%s SKIPPING (check the source files)"
                      % key)
                break
            blob = np.frombuffer(pickle.dumps(_pooled(objects)), dtype=np.uint8)
            pool.create_dataset(key, data=blob)

        if first:
            raise RuntimeError(
                "ERROR: no input of %s holds all of %s: the pool file %s is empty" % (args.foffn, ", ".join(append_keys),
                                                                                     args.outfn)
            )
        print("INFO: Created a pool file with X_train shape=%s" % (pool["X_train"].shape,))


combine()
