"""
Cmdline runnable Incident-Alert pipeline, includes search and ranking.
User provides the embedding model (trained separately).
"""

# Usage (from the directory that holds the model package, as its config's paths are relative):
#
#   python -m quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow.outage_triage \
#       -taskfn tasks.txt -outdir out -incfn incidents.xlsx -alertfn alerts.json -cachefn db.pkl \
#       -packdir pkg -alert_winlen 2
#
# Choices of this runner beyond the plain reading of its options:
# - "Outage Start" calendar fields are read as UTC (less the spreadsheet's fixed five-hour
#   offset), like "Opened Date": results do not depend on the machine's time zone.
# - Window weights 1 - |distance| are clipped at 0, so a far window never counts against the
#   score and scores stay in [0, 1]; when every weight is 0 the plain mean of the scores is taken.
# - A task whose incident id or data-centre name holds a path separator is skipped: its result
#   file would land outside the output directory.
# - The ground-truth file is read by a restricted unpickler (plain data only).
# - A data centre with a single alert is skipped like a task whose search found nothing.
# - A left-out alert whose drop could not be evaluated (no ranked windows) gets null in
#   "alert_scores" (the file is strict JSON), never a score a drop could measure, and its
#   identifier is listed under "unevaluated_alerts", a member written after "alertfn" only when
#   there is one.
# - Numbers and the distance library version are checked by the parser (a usage error, exit
#   status 2); a missing task, incident, alert, cache, package-configuration, ground-truth or
#   static-embedder file ends the run with one line naming it (exit status 1) before the
#   incident table, the cache or the networks load.
# - Run as the program, it reads and checks its options before the search object's module (and
#   with it TensorFlow) loads, so "-h" and option errors are answered at once; TensorFlow's own
#   log lines are left out (a TF_CPP_MIN_LOG_LEVEL set in the environment is kept).

import warnings

warnings.filterwarnings("ignore")

from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow import _program_start  # noqa: E402

if __name__ == "__main__":
    # main() binds the search object's names when the run first needs them; without the
    # network packages the program fails here all the same.
    _program_start.require_network_stack()
else:
    from culprit_finder import CulpritFinder, EXP_ONE_HOT_ENCODINGS, EXP_STATIC_EMBEDDINGS  # noqa: E402

import argparse  # noqa: E402
import calendar  # noqa: E402
import cProfile  # noqa: E402
import functools  # noqa: E402
import json  # noqa: E402
import os  # noqa: E402
import pickle  # noqa: E402,F401  (the ground truth is a pickle; it is read restricted)
import pstats  # noqa: E402,F401  (the profile file is in its format)
import re  # noqa: E402
import time  # noqa: E402,F401

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

try:
    import nltk  # noqa: E402,F401
    from nltk.stem import PorterStemmer, WordNetLemmatizer  # noqa: E402,F401
    from nltk.translate.bleu_score import sentence_bleu  # noqa: E402
except ImportError as _exc:  # pragma: no cover - the extra is part of the runner's install
    raise ImportError("the incident runner needs NLTK: install the extra 'quilta_ts_libs[causal]'") from _exc

from quilta_ts_libs.deps.pavi.ml.causal_modeling import _restricted_pickle  # noqa: E402
from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow.alert_encoder import (  # noqa: E402
    word_tokenize,
)

INCIDENT_COLUMNS = ["Outage Start", "Opened Date", "Configuration Item (CI)", "Incident Tribe", "Incident Status",
                    "Incident Short Description", "Incident Number"]
_DC_CODE = re.compile("[a-zA-Z]{3}[0-9]{2}")
# The spreadsheet's "Outage Start" times are five hours ahead of the alert times.
_OUTAGE_OFFSET_SECS = 18000
MMD_IMPLEMENTATION = "C++"


# ---------------------------------------------------------------------- task file and table helpers
def read_task_file(fn):
    """The (incident id, data-centre name) pairs of the task file, in file order."""
    tasks = []
    with open(fn, "rt") as handle:
        for number, line in enumerate(handle, start=1):
            fields = line.split()
            if not fields:
                continue
            if len(fields) != 2:
                raise RuntimeError("ERROR: expecting 2 entries on line %d of file %s (but found %d)"
                                   % (number, fn, len(fields)))
            tasks.append([fields[0], fields[1]])
    print("INFO: Read %d tasks from file %s" % (len(tasks), fn))
    return tasks


def sub_select(string, dataseries):
    """Positions of the values of `dataseries` whose text form is not "NaT" (a missing time)."""
    return [p for p, value in enumerate(dataseries.tolist()) if str(value) != "NaT"]


def obtain_datacenter(incident_index_of_interest, df_select, verbose=True):
    """Data-centre codes (three letters, two digits) in the last labels of the incident's host names."""
    hostnames = df_select["hostnames"].tolist()[incident_index_of_interest]
    print(list(hostnames))
    labels = []
    for name in hostnames:
        pieces = name.split(".")
        if len(pieces) >= 2 and pieces[-1] not in labels:
            labels.append(pieces[-1])
    codes = []
    for label in labels:
        match = _DC_CODE.search(label)
        if match:
            codes.append(match.group(0))
    if verbose == True:  # noqa: E712 - equality with True, not truth
        print(codes)
    return codes


def _outage_seconds(outage_start_pd_series):
    """Seconds of every outage start: calendar fields read as UTC, fraction dropped, less the
    spreadsheet's offset. Computed from the values at every call, so a column changed in place
    is read as it is now."""
    if pd.api.types.is_datetime64_dtype(outage_start_pd_series.dtype):
        if outage_start_pd_series.isna().any():
            raise ValueError("ERROR: an outage start time is missing (NaT)")
        whole = outage_start_pd_series.to_numpy().astype("datetime64[s]").astype(np.int64)
    else:
        whole = np.array([calendar.timegm(value.timetuple()) for value in outage_start_pd_series.tolist()],
                         dtype=np.int64)
    return whole.astype(np.float64) - _OUTAGE_OFFSET_SECS


def find_incident_indices(outage_start_pd_series, interval_start, interval_end):
    """Positions of the incidents whose outage start lies in [interval_start, interval_end]."""
    secs = _outage_seconds(outage_start_pd_series)
    return np.flatnonzero((secs >= interval_start) & (secs <= interval_end)).tolist()


# ---------------------------------------------------------------------- dropped-alert score
def return_similarity_scores(index_of_interest, list_end_times, interval_before, interval_after,
                             outage_start_pd_series, hostname_series, description_series, verbose=True):
    """For every time, the BLEU similarity of the incident to the other incidents whose outage
    started within [t - interval_before, t + interval_after]."""
    hostname_list = list(hostname_series)
    desc_list = list(description_series)
    scores = []
    for t in list_end_times:
        indx_list = find_incident_indices(outage_start_pd_series, t - interval_before, t + interval_after)
        indx_list = [i for i in indx_list if i != index_of_interest]
        s = incident_descandhostnames_pairwise_bleu(indx_list, index_of_interest, desc_list, hostname_list, verbose)
        if verbose == True:  # noqa: E712
            print(s)
        scores.append(s)
    return scores


def compute_dropped_score(r, incident_index_of_interest, interval_before, interval_after, df_select, verbose=True):
    """Mean text similarity near the ranked windows `r`, each weighted by its closeness
    max(0, 1 - |distance|); the plain mean when no window is close."""
    list_endtimes = [entry[2] for entry in r]
    similarities = [max(0.0, 1 - abs(entry[0])) for entry in r]
    scores = return_similarity_scores(incident_index_of_interest, list_endtimes, interval_before, interval_after,
                                      df_select["Outage Start"], df_select["hostnames"],
                                      df_select["Description w/o hostnames"], verbose)
    n = len(similarities)
    if n == 0:
        raise ValueError("ERROR: no ranked windows to score")
    weighted = 0
    for i in range(n):
        weighted += similarities[i] * scores[i]
    total = sum(similarities)
    if total == 0:
        weighted_score = sum(scores) / n
    else:
        weighted_score = weighted / total
    if verbose == True:  # noqa: E712
        print("Scores of various intervals")
        print(scores)
        print("Distances of corresponding intervals in the embedding space")
        print(similarities)
        print("Weighted Similarity score after dropping")
        print(weighted_score)
    return weighted_score


# ---------------------------------------------------------------------- text similarity
@functools.lru_cache(maxsize=8192)
def _words(text):
    return tuple(word_tokenize(text))


def _description_tokens(text, stemmer):
    return [stemmer.stem(token.lower()) for token in _words(text) if token.isalpha()]


def listify_hostname(index, hostnames_list):
    """Tokens of the incident's host names: per dot-separated piece, the first data-centre code
    split into letters and digits, else a four-character piece split in halves."""
    tokens = []
    for name in hostnames_list[index]:
        for piece in name.split("."):
            if not piece:
                continue
            match = _DC_CODE.search(piece)
            if match:
                code = match.group(0)
                tokens += [code[:3], code[3:]]
            elif len(piece) == 4:
                tokens += [piece[:2], piece[2:]]
    return tokens


def _bleu(references, candidate):
    return sentence_bleu(references, candidate, weights=(1, 0, 0, 0))


def incident_descandhostnames_pairwise_bleu(index1_list, index2, list_description, hostnames_list, verbose=True):
    """Unigram BLEU of incident `index2` against the incidents of `index1_list`, over stemmed
    description tokens followed by host tokens; 0 without references."""
    stemmer = PorterStemmer()
    references = [_description_tokens(list_description[p], stemmer) + listify_hostname(p, hostnames_list)
                  for p in index1_list]
    candidate = _description_tokens(list_description[index2], stemmer) + listify_hostname(index2, hostnames_list)
    if verbose == True:  # noqa: E712
        print(references)
        print(candidate)
    if not references:
        return 0
    return _bleu(references, candidate)


def incident_desconly_pairwise_bleu(index1_list, index2, list_description):
    """Unigram BLEU of incident `index2` against the incidents of `index1_list`, descriptions only."""
    stemmer = PorterStemmer()
    references = [_description_tokens(list_description[p], stemmer) for p in index1_list]
    candidate = _description_tokens(list_description[index2], stemmer)
    if not references:
        raise ValueError("ERROR: no reference incidents to compare with")
    print(references[-1])
    print(candidate)
    return _bleu(references, candidate)


def distance_hostnames(index_1, index_2, hostnames_list):
    """Intersection over union of the host-token sets of two incidents."""
    first = listify_hostname(index_1, hostnames_list)
    second = listify_hostname(index_2, hostnames_list)
    print(first)
    print(second)
    a, b = set(first), set(second)
    union = len(a | b)
    if union == 0:
        raise ZeroDivisionError("float division")
    return len(a & b) / float(union)


# ---------------------------------------------------------------------- incident table
def _split_hostnames(text):
    """(host-name tokens, the rest joined by blanks) of a short description."""
    tokens = text.split(" ")
    hosts = [t for t in tokens if len(t.split(".")) in (2, 3)]
    rest = [t for t in tokens if len(t.split(".")) not in (2, 3)]
    return hosts, " ".join(rest)


def _prepare_incident_table(incidents_fn):
    """(df, index_list_1, hostnames, descriptions, df_select) of the incident spreadsheet."""
    print("INFO: Reading incident file %s" % incidents_fn)
    df = pd.read_excel(incidents_fn, engine="openpyxl")
    df_select = df[INCIDENT_COLUMNS]
    opened = df_select["Opened Date"]
    if len(opened) and opened.isna().all() and not pd.api.types.is_datetime64_any_dtype(opened.dtype):
        # A column without a single date reads as numbers: its cells are missing times all the same.
        opened = pd.to_datetime(opened)
    index_list_1 = sorted(set(sub_select("NaT", opened)))
    df_select = df_select.iloc[index_list_1].copy()
    hostnames, descriptions = [], []
    for text in df_select["Incident Short Description"].tolist():
        if not isinstance(text, str):
            # An empty cell is an empty description; any other value is taken as its text.
            text = "" if pd.isna(text) else str(text)
        hosts, rest = _split_hostnames(text)
        hostnames.append(hosts)
        descriptions.append(rest)
    print(len(hostnames))
    print(len(descriptions))
    df_select["Description w/o hostnames"] = pd.Series(descriptions, index=df_select.index, dtype=object)
    df_select["hostnames"] = pd.Series(hostnames, index=df_select.index, dtype=object)
    return df, index_list_1, hostnames, descriptions, df_select


# ---------------------------------------------------------------------- the program
def build_parser():
    parser = argparse.ArgumentParser(description="Runner of Incident-Ticket Search'n'Rank (SPEEDY version).")
    parser.add_argument("-taskfn", "--taskfn", dest="taskfn", required=True, metavar="<fn>", default=None,
                        help="Task file. Format: <incid> <datacenter>\\n")
    parser.add_argument("-outdir", "--outdir", dest="outdir", required=True, metavar="<dir>", default=None,
                        help="Results will be dumped in this dir.")
    parser.add_argument("-incfn", "--incfn", dest="incfn", required=True, metavar="<fn>", default=None,
                        help="xlsx file with incidents")
    parser.add_argument("-alertfn", "--alertfn", dest="alertfn", required=True, metavar="<fn>", default=None,
                        help="JSON modified alert file (json after unrolling)")
    parser.add_argument("-cachefn", "--cachefn", dest="cachefn", required=True, metavar="<fn>", default=None,
                        help="full name of the cachefile")
    parser.add_argument("-packdir", "--packdir", dest="packdir", required=True, metavar="<dir>", default=None,
                        help="package directory. ")
    parser.add_argument("-alert_winlen", "--alert-winlen", dest="awinlen", required=True, metavar="<float>",
                        default=None, type=_program_start.real_number, help="Length of search window for alerts (in hours)")
    parser.add_argument("-gt_file", "--gt_file", dest="gt_fn", required=False, metavar="<fn>", default=None,
                        help="Load ground truth and activate early bail-out mechanism:i.e., if no alerts within "
                             "window are a hit, do not rank anything.")
    parser.add_argument("-incident_hr_before", "--incident-hr-before", dest="ihrbefore", required=False,
                        metavar="<float>", default=1.0, type=_program_start.real_number,
                        help="Number of hours before to look at in the incidents database.")
    parser.add_argument("-subsample_search", "--subsample-search", dest="subsample_search", required=False,
                        metavar="<int>", default=1, type=_program_start.whole_number,
                        help="Speed up by looking at every nth window in the db (1 = no subsampling).")
    parser.add_argument("-pca_dim", "--pca_dim", dest="pca_dim", required=False, metavar="<int>", default=None,
                        type=_program_start.whole_number,
                        help="None or an integer. Latter will activate PCA projection of the embeddings. ")
    parser.add_argument("-incident_hr_after", "--incident-hr-after", dest="ihrafter", required=False,
                        metavar="<float>", default=8.0, type=_program_start.real_number,
                        help="Number of hours after to look at in the incidents database.")
    parser.add_argument("-profile", "--profile", dest="profilefn", required=False, metavar="<fn>", default=None,
                        help="Will activate performance profiling and dump stats in <fn> (cProfile, pstats)")
    parser.add_argument("-mmdlibv", "--mmdlibv", dest="mmdlibv", required=False, metavar="<str>", default="v2",
                        choices=("v1", "v2"),
                        help='Which library version for mmd calculation: currently supporting only "v2" (%s)'
                             % MMD_IMPLEMENTATION)
    parser.add_argument("-experimental_baseline_mode", "--experimental_baseline_mode",
                        dest="experimental_baseline_mode", required=False, default=None,
                        type=_program_start.whole_number,
                        help="Experimental: 1=One-hot Encodings, 2=Static Embeddings")
    parser.add_argument("-experimental_static_emb_config", "--experimental_static_emb_config",
                        dest="experimental_static_emb_config", required=False, default=None,
                        help="When using experimental_baseline_mode==2, this option allows you to specify"
                             "the config to instantiate the static embeddings server")
    parser.add_argument("-mmd_alphas", "--mmd_alphas", dest="mmd_alphas", required=False, metavar="<str>",
                        default="0.1,0.5", type=_program_start.real_numbers,
                        help="Comma-separated alpha values for the MMD")
    return parser


def _safe_name(text):
    """False when `text` would lead a result file out of the output directory."""
    separators = {"/", "\\", "\0", os.sep} | ({os.altsep} if os.altsep else set())
    return not any(sep in text for sep in separators)


def _opened_seconds(stamp):
    """Seconds since the epoch of an "Opened Date"; a time without a zone counts as UTC."""
    if getattr(stamp, "tzinfo", None) is None:
        return float(calendar.timegm(stamp.timetuple())) + stamp.microsecond / 1e6
    return float(stamp.timestamp())


def _load_search_module():
    """Binds the search object's class and mode numbers in a module run as the program (a loaded
    module has them from its load)."""
    global CulpritFinder, EXP_ONE_HOT_ENCODINGS, EXP_STATIC_EMBEDDINGS
    if all(name in globals() for name in ("CulpritFinder", "EXP_ONE_HOT_ENCODINGS", "EXP_STATIC_EMBEDDINGS")):
        return
    with _program_start.loading_networks():
        from culprit_finder import CulpritFinder, EXP_ONE_HOT_ENCODINGS, EXP_STATIC_EMBEDDINGS


def main(argv=None):
    """Run set-up, then the per-task loop. The run's state lives in module variables."""
    global parser, args, profiler, profiler_dumpfn, incidents_fn, packdir, packfn, cachefn, alertfn
    global alert_winlen_hours, incident_hours_before, incident_hours_after, tasks, subsample_search, outdir
    global gt_dict, gt_list, pca_dim, experimental_baseline_mode, mmd_alphas, df, index_list_1, hostnames
    global descriptions, df_select, alert_search_window_len, interval_before, interval_after
    global interval_before_alerts, config, secondary_config, S
    global taskid, incident_of_interest, datacenter_of_incident, incident_index_of_interest, outage_start_times
    global outage_time_secs, unique_datacenters_formatted, query_constraints, time_of_interest, results_dict
    global alert_hit_list, info, tot_win_alerts, j, info_key, r, weighted_score, R, resfn

    # 1. options
    parser = build_parser()
    args = parser.parse_args(argv)
    # 2. profiling
    profiler, profiler_dumpfn = None, None
    if args.profilefn is not None:
        profiler = cProfile.Profile()
        profiler_dumpfn = args.profilefn
        print("INFO: Profiling ACTIVE. Will dump stats in %s" % profiler_dumpfn)
    # 3. distance library
    if args.mmdlibv == "v2":
        print("INFO: Using speedy version of mmd (%s)..." % MMD_IMPLEMENTATION)
    elif args.mmdlibv == "v1":
        raise NotImplementedError("ERROR: torch-two-sample not supported in this version.")
    else:
        raise ValueError('Unknown mmd version requested. Use "-v2" (MMD).')
    # Every file the run reads must be there before the incident table, the cache or the
    # search object's networks are loaded.
    _program_start.require_input_files(
        parser, ("-taskfn", args.taskfn), ("-incfn", args.incfn), ("-alertfn", args.alertfn),
        ("-cachefn", args.cachefn), ("-packdir", args.packdir + "/" + "config.json"), ("-gt_file", args.gt_fn),
        ("-experimental_static_emb_config", args.experimental_static_emb_config))
    # 4. paths and hours
    incidents_fn = args.incfn
    packdir = args.packdir
    packfn = packdir + "/" + "config.json"
    cachefn = args.cachefn
    alertfn = args.alertfn
    alert_winlen_hours = float(args.awinlen)
    incident_hours_before = float(args.ihrbefore)
    incident_hours_after = float(args.ihrafter)
    # 5-6. tasks and stride
    tasks = read_task_file(args.taskfn)
    subsample_search = int(args.subsample_search)
    if subsample_search < 1:
        raise ValueError("ERROR: -subsample_search must be a positive integer (got %d)" % subsample_search)
    # 7. output directory
    outdir = args.outdir
    if not os.path.exists(outdir):
        print('INFO: Creating folder "%s"' % outdir)
        os.makedirs(outdir)
    print('INFO: All results will be dumped in directory "%s"' % outdir)
    # 8-10. projection and experimental mode
    gt_dict = None
    pca_dim = int(args.pca_dim) if args.pca_dim is not None else None
    experimental_baseline_mode = None
    if args.experimental_baseline_mode is not None:
        pca_dim = None
        print("INFO: Switching to experimental mode!")
        experimental_baseline_mode = int(args.experimental_baseline_mode)
        _load_search_module()  # the mode numbers
        if experimental_baseline_mode == EXP_ONE_HOT_ENCODINGS:
            print("INFO: --> Will use one-hot encodings.")
        elif experimental_baseline_mode == EXP_STATIC_EMBEDDINGS:
            print("INFO: --> Will use static embeddings.")
            assert args.experimental_static_emb_config is not None, \
                "Static embedder config must be provided via option."
    if pca_dim is not None:
        print("INFO: PCA dimension to project embeddings is %d" % pca_dim)
    # 11. ground truth
    if args.gt_fn is not None:
        with open(args.gt_fn, "rb") as handle:
            gt_list = _restricted_pickle.load(handle)
        print("INFO: Loaded %d entries from ground-truth file %s" % (len(gt_list), args.gt_fn))
        print("INFO: Early-stopping due to no hits ACTIVE!")
        gt_dict = {}
        for record in gt_list:
            gt_dict.setdefault(record[0], []).append(record[2])
    # 12. kernel parameters
    mmd_alphas = [float(piece.strip()) for piece in args.mmd_alphas.split(",")]
    print("INFO: Using MMD alphas = %s" % (mmd_alphas,))
    # 13. incident table
    df, index_list_1, hostnames, descriptions, df_select = _prepare_incident_table(incidents_fn)
    # 14. intervals in seconds
    alert_search_window_len = alert_winlen_hours * 3600
    interval_before = 3600 * incident_hours_before
    interval_after = 3600 * incident_hours_after
    interval_before_alerts = alert_search_window_len
    # 15. configurations
    secondary_config = None
    with open(packfn, "rt") as handle:
        config = json.loads(handle.read())
    if args.experimental_static_emb_config is not None:
        with open(args.experimental_static_emb_config, "rt") as handle:
            secondary_config = json.loads(handle.read())
    # 16. search object
    _load_search_module()
    S = CulpritFinder(embedding_mdl_config=config, alertfn=alertfn, verbose=True, mmd_alphas=mmd_alphas,
                      query_constraints=None, emb_database_input_cache_file=cachefn, pca_dim=pca_dim,
                      mmd_lib_version=args.mmdlibv, experimental_operating_mode=experimental_baseline_mode,
                      experimental_static_emb_config=secondary_config)

    numbers = df_select["Incident Number"].tolist()
    opened_dates = df_select["Opened Date"]
    for taskid, task in enumerate(tasks):
        incident_of_interest, datacenter_of_incident = task[0], task[1]
        print("INFO: ================================================")
        print("INFO: Task number %d: INCID=%s, DC=%s" % (taskid, incident_of_interest, datacenter_of_incident))
        if not (_safe_name(incident_of_interest) and _safe_name(datacenter_of_incident)):
            print("ERROR: incident id or data-centre name holds a path separator; its result file would leave "
                  "the output directory. Skipping this task.")
            continue
        matches = sum(1 for number in numbers if number == incident_of_interest)
        if matches == 0:
            raise RuntimeError("ERROR: Incident id  %s not found in %s." % (incident_of_interest, incidents_fn))
        incident_index_of_interest = next(p for p, number in enumerate(numbers) if number == incident_of_interest)
        outage_start_times = opened_dates.iloc[incident_index_of_interest]
        outage_time_secs = _opened_seconds(outage_start_times)
        unique_datacenters_formatted = obtain_datacenter(incident_index_of_interest, df_select, verbose=False)
        try:
            query_constraints = "datacenter:" + datacenter_of_incident
            S._setup_query_constraints(query_constraints)
            time_of_interest = outage_time_secs
            results_dict = {}
            alert_hit_list = None
            if gt_dict is not None and incident_of_interest in gt_dict:
                alert_hit_list = gt_dict[incident_of_interest]
            print("INFO: Incident %s time = %s (%.1fs)" % (incident_of_interest, outage_start_times.timetuple(),
                                                          time_of_interest))
            if len(S.alerts_for_query) < 2:
                # A single alert forms no window: the task is skipped below, like an empty search.
                info = {}
            else:
                if profiler is not None:
                    profiler.enable()
                info = S.search_drop_each(time_of_interest, window_len=interval_before_alerts,
                                          subsample_search=subsample_search, adapt_window_len=True,
                                          alert_hit_list=alert_hit_list)
                if profiler is not None:
                    profiler.disable()
        except ValueError as exc:
            print("Exception=%s" % exc)
            print("INFO: No alerts found for incident %s within a %d hrs window. Skipping this task."
                  % (incident_of_interest, int(alert_winlen_hours)))
            if profiler is not None:
                profiler.disable()
            continue
        if not info or "all_window_alerts" not in info or "dropped_alert_0" not in info:
            print("INFO: Problem finding alerts. Skipping this task...")
            continue
        tot_win_alerts = len(info["all_window_alerts"])
        unevaluated = {}  # identifiers whose score stored last is not evaluated, in first-met order
        for j in range(tot_win_alerts):
            info_key = "dropped_alert_%s" % j
            dropped = info[info_key]
            if dropped["scores"] is None or len(dropped["scores"]) == 0:
                print("WARN: ignoring alert drop (index %d)" % j)
                # Not evaluated: null, never a score a drop could measure, and listed apart.
                results_dict[dropped["id"]] = None
                unevaluated[dropped["id"]] = None
                continue
            unevaluated.pop(dropped["id"], None)
            r = dropped["scores"]
            if profiler is not None:
                profiler.enable()
            if len(r) >= 10:
                weighted_score = compute_dropped_score(r[:10], incident_index_of_interest, interval_before,
                                                       interval_after, df_select, verbose=False)
            else:
                print("Less than 10 entries")
                weighted_score = compute_dropped_score(r, incident_index_of_interest, interval_before,
                                                       interval_after, df_select, verbose=False)
            results_dict[dropped["id"]] = weighted_score
            if profiler is not None:
                profiler.disable()
        R = {"alert_scores": results_dict, "incident_id": incident_of_interest,
             "alert_window_hours": alert_winlen_hours, "inc_before_hours": incident_hours_before,
             "inc_after_hours": incident_hours_after, "time_of_incident": time_of_interest,
             "datacenter": datacenter_of_incident, "cachefile": cachefn, "configfn": packfn, "alertfn": alertfn}
        if unevaluated:
            R["unevaluated_alerts"] = list(unevaluated)
        resfn = outdir + "/results_" + incident_of_interest + "_" + datacenter_of_incident + ".json"
        print("INFO: Saving results in %s" % resfn)
        with open(resfn, "wt") as handle:
            json.dump(R, handle, indent=5)

    if profiler is not None:
        profiler.disable()
        profiler.dump_stats(profiler_dumpfn)
        print("INFO: Profile stats dumped in %s" % profiler_dumpfn)


if __name__ == "__main__":
    main()
