"""Command-line tool that generates feature files for the autoencoder trainer.
Input: alert data source in JSON (or pickled alert lists), named by a file of files.
Output: HDF5 feature file with various partitions (train, dev, test).

    python -m quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow.window_extractor \\
        -i alerts.fof -o features.h5 -t 60 -win 20 -v v2

Loading the module defines the key table of the feature-set file, ``filter_alerts`` and
``partition_features`` and runs nothing; the extraction runs only as the main program.

Choices where the plain procedure would misbehave:

- Pickled alert files are read by a restricted unpickler (builtin containers, scalars and
  inert numpy/pandas data only), so a shared alert file cannot run code.
- "v1" time texts without a zone are read as UTC (the default pattern ends in "Z"), and the
  grid takes its times from the same parsed values, so "v1" runs end to end and give the
  same result on every machine.
- The parser checks the kind of every value (-v one of v1 ... v4, numbers for -t, -win, -owin
  and -r): a wrong one is a usage error (exit status 2) before anything is read. A missing
  file of files, or a listed alert file that is not there, ends the run with one line naming
  it (exit status 1) before any alert file is read.
- Partition blocks are laid out from the end: test last, dev just before it, train every
  window before dev. An empty dev or test block therefore loses no window; negative
  fractions and fractions adding up to more than 1 are refused with an "ERROR: " text.
"""

import argparse
import copy
import json
import math
import os
import pickle
from collections import Counter
from datetime import datetime, timezone

import numpy as np

from quilta_ts_libs.deps.pavi.ml.causal_modeling import _restricted_pickle
from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow import _program_start
from quilta_ts_libs.deps.pavi.ml.causal_modeling.algorithms.stream_shaping import (
    timeEquidistantToWindowed,
    timeStampedToTimeEquidistant,
)
from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow.alert_encoder import alertEncoder

# Keys of the feature-set file.
TRAINSET_X_KEY = "X_train"
TRAINSET_Y_KEY = "Y_train"
TRAINSET_Y_ORIG_KEY = "Y_train_original"
TRAINSET_FILENAMES = "trainset_filenames"
TRAINSET_DESCR_KEY = "X_train_descr"
TRAINSET_SIMID = "trainset_simid"
TRAINSET_UNQID = "trainset_info"
DEVSET_X_KEY = "X_dev"
DEVSET_Y_KEY = "Y_dev"
DEVSET_Y_ORIG_KEY = "Y_dev_original"
DEVSET_FILENAMES = "devset_filenames"
DEVSET_SIMID = "devset_simid"
DEVSET_UNQID = "devset_info"
METASET_X_KEY = "X_meta"
METASET_Y_KEY = "Y_meta"
METASET_Y_ORIG_KEY = "Y_meta_original"
METASET_FILENAMES = "metaset_filenames"
METASET_SIMID = "metaset_simid"
METASET_UNQID = "metaset_info"
TESTSET_X_KEY = "X_test"
TESTSET_Y_KEY = "Y_test"
TESTSET_Y_ORIG_KEY = "Y_test_original"
TESTSET_FILENAMES = "testset_filenames"
TESTSET_SIMID = "testset_simid"
TESTSET_UNQID = "testset_info"
X_STDSCALER = "x_stdscalerobj"
INP_STDSCALER = "inp_stdscalerobj"
INP_STDDIMS = "inp_stddims"

PADDING_INDEX_MARKER = timeEquidistantToWindowed.PADDING_INDEX_MARKER
_MAX_LISTED_VALUES = 1000


# ---------------------------------------------------------------------------------------------
# Filtering and ordering


def _parse_constraints(text):
    """The -C text "field:substring,..." as an ordered mapping (a repeated field keeps its first
    place and its last substring)."""
    constraints = {}
    for piece in text.split(","):
        parts = piece.strip().split(":")
        if len(parts) < 2:
            raise ValueError("ERROR: constraint %r has no ':' (expected fieldname:substring)" % piece)
        if len(parts) > 2:
            raise ValueError("ERROR: constraint %r has more than one ':' (expected fieldname:substring)" % piece)
        field, substring = parts
        if not field or not substring:
            raise AssertionError("ERROR: constraint %r needs a field name and a substring" % piece)
        constraints[field.strip()] = substring.strip()
    return constraints


def filter_alerts(alerts, constraints, verbose=True):
    """The alerts whose every constrained field contains its substring, in input order.

    A text field contains the substring anywhere (case counts); a list field must have an
    element equal to it, an object field a key equal to it. ``constraints`` None returns a deep
    copy of ``alerts``; otherwise the retained records are the input's own objects.
    """
    if constraints is None:
        return copy.deepcopy(alerts)
    kept = []
    for alert in alerts:
        # Every entry is tested, so a missing field is reported even after a failed one.
        matches = [substring in alert[field] for field, substring in constraints.items()]
        if all(matches):
            kept.append(alert)
    if verbose:
        print("INFO: Filtered alerts using constraints=%s\n --> got %d out of %d" % (constraints, len(kept), len(alerts)))
        for field in constraints:
            counts = Counter(alert[field] for alert in kept)
            values = [value for value, _ in counts.most_common(_MAX_LISTED_VALUES)]
            print("INFO: --> after filtering the field %s has unique values %s. Check if that is ok."
                  % (field, ", ".join(values)))
    return kept


def _time_key_function(format_version, timefield, timeparsestr):
    """The per-alert time key of a format version: stored "epoch_time" for v2 to v4, seconds
    since the epoch of the parsed text for v1 (UTC unless the pattern reads a zone)."""
    if format_version == "v1":
        def key(alert):
            parsed = datetime.strptime(alert[timefield], timeparsestr)
            if parsed.tzinfo is None:
                parsed = parsed.replace(tzinfo=timezone.utc)
            return parsed.timestamp()
        return key
    if format_version in ("v2", "v3", "v4"):
        return lambda alert: alert[timefield]["epoch_time"]
    raise ValueError("ERROR: unknown input format...")


def _order_alerts(alerts, format_version, timefield, timeparsestr, verbose):
    if verbose:
        print("INFO: Sorting alerts by timestamp...")
    key = _time_key_function(format_version, timefield, timeparsestr)
    keys = [key(alert) for alert in alerts]
    order = sorted(range(len(alerts)), key=keys.__getitem__)
    return [alerts[i] for i in order]


# ---------------------------------------------------------------------------------------------
# Partitioning


def _check_fractions(rd, rt):
    if not (math.isfinite(rd) and math.isfinite(rt) and rd >= 0 and rt >= 0 and rd + rt <= 1.0 + 1e-12):
        raise ValueError(
            "ERROR: dev and test fractions must be at least 0 and add up to at most 1 (got dev=%s, test=%s)" % (rd, rt)
        )


def partition_features(F, rd, rt, verbose=True):
    """Splits the windows ``F`` (first axis in time order) into contiguous train, dev and test
    blocks: test the last truncate(rt * N) windows, dev the truncate(rd * N) before them, train
    every window before dev. Returns the nine X, Y and window-number entries."""
    _check_fractions(rd, rt)
    n = len(F)
    devsize = int(rd * n)
    testsize = int(rt * n)
    if devsize + testsize > n:
        raise ValueError("ERROR: %d dev and %d test windows do not fit in %d windows" % (devsize, testsize, n))
    test_start = n - testsize
    dev_start = test_start - devsize
    train_idx = np.arange(0, dev_start, dtype=np.int64)
    dev_idx = np.arange(dev_start, test_start, dtype=np.int64)
    test_idx = np.arange(test_start, n, dtype=np.int64)
    F = np.asarray(F)
    D = {}
    for x_key, y_key, idx in ((TRAINSET_X_KEY, TRAINSET_Y_KEY, train_idx), (DEVSET_X_KEY, DEVSET_Y_KEY, dev_idx),
                              (TESTSET_X_KEY, TESTSET_Y_KEY, test_idx)):
        D[x_key] = F[idx].copy()
        D[y_key] = F[idx].copy()
    if verbose:
        print("INFO: Partitions: |train| = %d, |dev| = %d, |test| = %d samples." % (len(train_idx), len(dev_idx), len(test_idx)))
    D[TRAINSET_SIMID] = train_idx
    D[DEVSET_SIMID] = dev_idx
    D[TESTSET_SIMID] = test_idx
    return D


# ---------------------------------------------------------------------------------------------
# Feature-set file


def _complete_partitions(D, descr, window_ids):
    """Adds the description and, per partition with window numbers, the alert ids of its
    windows (train always; dev, meta, test where their window numbers are present)."""
    D[TRAINSET_DESCR_KEY] = descr
    D[TRAINSET_UNQID] = window_ids[np.asarray(D[TRAINSET_SIMID], dtype=np.int64)]
    for simid_key, info_key in ((DEVSET_SIMID, DEVSET_UNQID), (METASET_SIMID, METASET_UNQID),
                                (TESTSET_SIMID, TESTSET_UNQID)):
        if simid_key in D:
            D[info_key] = window_ids[np.asarray(D[simid_key], dtype=np.int64)]
    return D


def _import_h5py():
    try:
        import h5py
    except ImportError as exc:
        raise ImportError("feature-set files need h5py: install the extra 'quilta_ts_libs[incident]'") from exc
    return h5py


def write_feature_set(path, D, verbose=True):
    """Writes ``D`` to the HDF5 file ``path`` (replaced), the storage form chosen by key text:
    "descr" keys as JSON text, "info" keys as pickled bytes (uint8), other keys as arrays,
    skipping None and empty values."""
    h5py = _import_h5py()
    with h5py.File(path, "w") as f:
        print("INFO: Saving...")
        for key, value in D.items():
            if "descr" in key:
                f.create_dataset(key, data=json.dumps(value), dtype=h5py.string_dtype("utf-8"))
            elif "info" in key:
                f.create_dataset(key, data=np.frombuffer(pickle.dumps(value), dtype=np.uint8))
            elif value is None or len(value) == 0:
                continue
            else:
                data = np.asarray(value)
                if data.dtype.kind in "iu" and not isinstance(value, np.ndarray):
                    data = data.astype(np.int64)  # window numbers given as a sequence
                f.create_dataset(key, data=data)
    if verbose:
        print("INFO: New data saved in %s (keys=%s)" % (path, ",".join(D)))


# ---------------------------------------------------------------------------------------------
# The program


#: The input formats (-v) the alert encoder and the time keys know.
FORMAT_VERSIONS = ("v1", "v2", "v3", "v4")


def build_parser():
    p = argparse.ArgumentParser(description="Extract windowed features from Pellar json file list.")
    p.add_argument("-i", "--inFile", dest="infof", metavar="<fof>", required=True,
                   help="list of json files (file of files)")
    p.add_argument("-o", "--outFile", dest="outfn", metavar="<outfn>", required=True,
                   help="h5 file with preprocessed features, sequenced by time")
    p.add_argument("-t", "--timeRes", dest="timeres", metavar="<int>", required=True, type=_program_start.real_number,
                   help="Time resolution in seconds. If not activated, no event padding will be done.")
    p.add_argument("-tpstr", "--tpstr", dest="timeparsestr", metavar="<str>", default="%Y-%m-%dT%H:%M:%SZ",
                   help="Time parsing string.")
    p.add_argument("-tfield", "--tfield", dest="timefield", metavar="<str>", default="lastReceiveTime",
                   help="Key within alert carrying timestamp")
    p.add_argument("-r", "--ratioDevTest", dest="rdevtest", metavar="<float,float>", default="0.1,0.1",
                   type=_program_start.real_numbers,
                   help='comma-separated: fractions of data to be used for dev and test, e.g., "0.2,0.2"')
    p.add_argument("-C", "--C", dest="constraints", metavar="<str,str,...>", default=None,
                   help='Comma-separated list of fieldname:substring pairs, e.g., "datacenter:dc01"'
                        "to be used to filter alerts. Multiple fields are AND-connected.")
    p.add_argument("-win", "--win", dest="winlen", metavar="<int>", required=True, type=_program_start.whole_number,
                   help="Window length.")
    p.add_argument("-owin", "--owin", dest="outwinlen", metavar="<int>", default=None,
                   type=_program_start.whole_number,
                   help="Output window length, if different from -win")
    p.add_argument("-dropz", "--dropz", dest="dropzeros", action="store_true", default=False,
                   help="Drop windows with all-zeros vectors.")
    # The format is a version word, not a number.
    p.add_argument("-v", "--v", dest="format_version", metavar="<v1|v2|v3|v4>", required=True,
                   choices=FORMAT_VERSIONS,
                   help="Input data format: 'v1'=REST-API, 'v2'=dbdump, 'v3'=dbdump-simplified, "
                        "'v4'=dbdump (event, severity and resource only)")
    p.add_argument("-LD", "--loadDicts", dest="readdicts", metavar="<fn>", default=None,
                   help="Will attempt to read dictionaries from <fn> file (pkl).")
    p.add_argument("-s", "--silent", dest="silent", action="store_true", default=False, help="Shh, silent.")
    return p


def read_file_of_files(path):
    """The names listed in ``path``, one a line (LF, CR LF or CR); nothing but the line ends is
    removed, and a line end after the last line adds no entry."""
    with open(path) as f:
        text = f.read()
    if not text:
        return []
    names = text.split("\n")
    if text.endswith("\n"):
        names.pop()
    return names


def read_alert_files(names):
    """One pool of the records of every listed ".pkl" or ".json" file, in list order."""
    alerts = []
    for name in names:
        if name.endswith(".pkl"):
            with open(name, "rb") as f:
                records = _restricted_pickle.load(f)
        elif name.endswith(".json"):
            with open(name, "rb") as f:
                records = json.load(f)
        else:
            raise ValueError("ERROR: donno how to handle this file type: %s" % name)
        print("INFO: Read %d alerts from %s" % (len(records), name))
        alerts.extend(records)
    print("INFO: Total alerts: %d" % len(alerts))
    return alerts


def parse_fractions(text, verbose):
    values = [float(piece) for piece in text.split(",")]
    if len(values) != 2:
        raise ValueError("ERROR: -r needs two comma-separated fractions (dev,test), got %r" % text)
    rd, rt = values
    _check_fractions(rd, rt)
    if verbose:
        print("INFO: Ratio dev=%f / test=%f" % (rd, rt))
    return rd, rt


def alert_times(alerts, format_version, timefield, timeparsestr):
    key = _time_key_function(format_version, timefield, timeparsestr)
    return [float(key(alert)) for alert in alerts]


def ids_behind_windows(window_steps, grid_positions, alert_ids):
    """Alert id behind every window step: window step -> grid step -> pool position -> id, the
    marker -1 passing through (it is redirected to an extra last element holding -1)."""
    aux = np.where(window_steps == PADDING_INDEX_MARKER, len(grid_positions), window_steps)
    orig_idx = np.append(grid_positions, PADDING_INDEX_MARKER)[aux]
    aux2 = np.where(orig_idx == PADDING_INDEX_MARKER, len(alert_ids), orig_idx)
    return orig_idx, np.concatenate([alert_ids, np.asarray([PADDING_INDEX_MARKER])])[aux2]


def main(argv=None):
    parser = build_parser()
    args = parser.parse_args(argv)

    verbose = not args.silent
    timeres = float(args.timeres)
    winlen = int(args.winlen)
    if args.outwinlen is not None:
        owinlen = int(args.outwinlen)
        if owinlen < winlen:
            raise AssertionError("ERROR: the output window length %d is below the window length %d" % (owinlen, winlen))
        if owinlen != winlen:
            print("INFO: Setting the output window length to %d" % owinlen)
    if not (math.isfinite(timeres) and timeres > 0):
        raise ValueError("ERROR: the time resolution must be a positive number of seconds, got %s" % args.timeres)
    if winlen < 1:
        raise ValueError("ERROR: the window length must be at least 1, got %d" % winlen)

    _program_start.require_input_files(parser, ("-i", args.infof))
    fof = read_file_of_files(args.infof)
    if verbose:
        print("INFO: Got %d input files to read from." % len(fof))

    load_dicts = args.readdicts
    alerts_ofn = args.outfn
    dicts_ofn = alerts_ofn + ".dicts.json"
    if load_dicts is not None and not os.path.exists(load_dicts):
        raise ValueError("ERROR: loading dicts requested but file %s does not exist." % load_dicts)

    _program_start.require_input_files(
        parser, *[("an alert file listed in %s" % args.infof, name) for name in fof if name.endswith((".pkl", ".json"))])
    alerts = read_alert_files(fof)

    if args.constraints is not None:
        constraints = _parse_constraints(args.constraints)
        print("INFO: User-supplied constraints: %s" % constraints)
        print("INFO: Now filtering alerts...")
        alerts = filter_alerts(alerts, constraints)
    alerts = _order_alerts(alerts, args.format_version, args.timefield, args.timeparsestr, verbose)

    rd, rt = parse_fractions(args.rdevtest, verbose)

    if verbose:
        print("INFO: Encoding features...")
    if not alerts:
        raise ValueError("ERROR: no alerts to encode (none read, or none passed the constraints)")
    fe = alertEncoder(feature_version=args.format_version, verbose=verbose)
    if load_dicts is not None:
        fe.load(load_dicts)
    else:
        fe.fit(alerts)
        fe.save(dicts_ofn)
    alert_feavecs, alert_ids, alert_encoding_descr = fe.encode(alerts)
    alert_feavecs = np.asarray(alert_feavecs, dtype=np.int64)

    alert_timestamps = alert_times(alerts, args.format_version, args.timefield, args.timeparsestr)
    zero_pad_code = [size for _, size in alert_encoding_descr]
    new_alert_encoding_descr = [(kind, size + 1) for kind, size in alert_encoding_descr]
    ts2te = timeStampedToTimeEquidistant(
        time_resolution=timeres,
        padding_object=zero_pad_code,
        bucket_assignment_func=timeStampedToTimeEquidistant._min_distance_bucket_assignment_function,
        reconciliation_func=timeStampedToTimeEquidistant._default_reconciliation_function,
        verbose=verbose,
    )
    feavecs, _feavecs_timestamps, feavecs_origidx = ts2te.transform(
        events=alert_feavecs, timestamp_list=alert_timestamps, drop_n_consecutive_paddings=2 * winlen
    )

    if verbose:
        print("INFO: Windowing features...")
    te2win = timeEquidistantToWindowed(
        wlen=winlen, padding_mode=timeEquidistantToWindowed.PADDING_MODE_TAILPADDING, verbose=verbose
    )
    winfeavecs = te2win.fit(feavecs, zeroobj=zero_pad_code, dropz=bool(args.dropzeros))
    winfeavecs_indexes = te2win.getOriginalIndexes()
    _winfeavecs_orig_idx, winfeavecs_orig_ids = ids_behind_windows(winfeavecs_indexes, feavecs_origidx, alert_ids)

    if verbose:
        print("INFO: Partitioning...")
    D = partition_features(winfeavecs, rd, rt)
    _complete_partitions(D, new_alert_encoding_descr, winfeavecs_orig_ids)
    write_feature_set(alerts_ofn, D, verbose=verbose)


if __name__ == "__main__":
    main()
