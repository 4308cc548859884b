"""What the forecast-based anomaly detectors share: labels and votes, the engine model factory,
training-size and season rules, per-target model generation, model copies, interval scores and
time stamp conversion.

Every operation is called on `TessMarADUtils` itself; the ones that take ``caller_self`` read and
write the attributes of the calling detector.
"""

import logging
import math
import pickle
import time
from datetime import datetime

import numpy as np
from scipy.special import ndtri
from sklearn.preprocessing import MinMaxScaler

import quilta_ts_libs.deps.pavi.forecasters  # noqa: F401 - binds pavi.forecasters
from quilta_ts_libs.deps import pavi
from quilta_ts_libs.tessmar import tessmar_utils as _rules

logger = logging.getLogger(__name__)
logger.setLevel("WARNING")

EXOGENOUS_MODELS = frozenset({"arimax", "arimax_palr", "arimax_rsar", "arimax_rar", "arimax_dmlr"})

_TS_FORMAT = "%Y-%m-%d %H:%M:%S"
_HW_PATH_B_KEYS = (
    "samples_per_season", "initial_training_seasons", "algorithm_type", "compute_seasonality",
    "error_history_length", "use_full_error_history",
)
_ARIMA_KEYS = (
    "error_horizon_length", "use_full_error_history", "force_model", "min_training_data", "p_min", "p_max", "d",
    "q_min", "q_max",
)
_ARMA_KEYS = ("min_training_data", "p_min", "p_max", "q_min", "q_max")


def _fraction_count(v, total):
    """``v`` of ``total`` samples as a count: the product rounded to 14 decimals, then truncated."""
    return int(round(v * total, 14))


class TessMarADUtils:
    """Constants and operations shared by the forecast-based anomaly detectors."""

    debug = False
    ANOMALY = -1
    NON_ANOMALY = 1
    UNKNOWN_ANOMALY = 0
    MAX_ANOMALY_SCORE = 10000000000
    SCORE_NOISE = 1e-07
    MAX_CAP = 300000
    MAX_BATS = 2200
    INIT_SAMPLES_PER_MULTIPLIER = 4

    # ------------------------------------------------------------------ labels
    @classmethod
    def get_anomaly_label(cls, flag):
        return cls.ANOMALY if flag else cls.NON_ANOMALY

    # ------------------------------------------------------------------ engine model factory
    @classmethod
    def create_model(cls, caller_self, **kw_args):
        """A new engine forecasting model for one target, named by ``kw_args["algorithm"]``."""
        algorithm = kw_args["algorithm"]
        pavi_interpolator = pavi.forecasters.interpolators.linear(pre_cursors=2, post_cursors=2)
        difference_all_data = kw_args.get("difference_all_data", False)
        disable_difference = kw_args.get("disable_difference", False)
        diff_eta = kw_args.get("diff_eta", False)
        name = algorithm.lower()
        total = caller_self._totalsamples
        alg_args = {}

        if name in ("arimax", "arimax_palr", "arimax_rsar", "arimax_rar", "arimax_dmlr"):
            factory = getattr(pavi.forecasters, name)
            return factory(
                disable_difference=disable_difference, difference_all_data=difference_all_data, diff_eta=diff_eta
            )

        def record(factory):
            caller_self.model_id = cls.get_model_id(algorithm, **alg_args)
            caller_self.model_description = caller_self.algorithm + "_" + str(alg_args)
            alg_args["interpolator"] = pavi_interpolator
            return factory(**alg_args)

        if name == "hw":
            if "min_training_data" in kw_args:
                v = kw_args["min_training_data"]
                if v >= 1:
                    n = v
                elif v >= 0.99:
                    n = total
                else:
                    n = int(v * total)
                n = min(n, 1000000)
                alg_args["algorithm_type"] = kw_args.get("algorithm_type", "additive")
                alg_args["number_of_samples"] = n
                alg_args["min_training_data"] = v
                alg_args["is_season_length"] = False
                cls._append_hw_type(caller_self, alg_args["algorithm_type"])
                caller_self.model_id = cls.get_model_id(algorithm, **alg_args)
                caller_self.model_description = caller_self.algorithm + "_" + str(alg_args)
                return pavi.forecasters.hws(
                    is_season_length=False, number_of_samples=int(n), algorithm_type=alg_args["algorithm_type"],
                    interpolator=pavi_interpolator,
                )
            for key in _HW_PATH_B_KEYS:
                value = kw_args.get(key)
                if value is None:
                    continue
                if key in ("samples_per_season", "error_history_length") and value < 1 and total is not None:
                    count = _fraction_count(min(value, 0.5), total)
                    alg_args[key] = count if count > 0 else 2
                else:
                    alg_args[key] = value
            if "samples_per_season" not in alg_args:
                alg_args["samples_per_season"] = int(total * 0.25) if total is not None else 2
                caller_self.all_args["samples_per_season"] = alg_args["samples_per_season"]
            if "initial_training_seasons" not in alg_args:
                season = alg_args["samples_per_season"]
                if total is not None and season is not None:
                    alg_args["initial_training_seasons"] = int(total / int(season))
                else:
                    alg_args["initial_training_seasons"] = 2
                caller_self.all_args["initial_training_seasons"] = alg_args["initial_training_seasons"]
            alg_args["algorithm_type"] = caller_self.algorithm_type
            cls._append_hw_type(caller_self, alg_args["algorithm_type"])
            return record(pavi.forecasters.hws)

        if name == "arima" or name == "arma":
            if "min_training_data" not in kw_args:
                kw_args["min_training_data"] = 0.999999
            keys = _ARIMA_KEYS if name == "arima" else _ARMA_KEYS
            for key in keys:
                value = kw_args.get(key)
                if value is None:
                    continue
                if key in ("error_horizon_length", "min_training_data") and value < 1 and total is not None:
                    count = _fraction_count(value, total)
                    if count <= 0:
                        count = -1 if key == "min_training_data" else 2
                    alg_args[key] = count
                else:
                    alg_args[key] = value
            return record(pavi.forecasters.arima if name == "arima" else pavi.forecasters.arma)

        if name == "bats":
            if "training_sample_size" not in kw_args:
                kw_args["training_sample_size"] = 0.999999
            for key in ("training_sample_size", "box_cox_transform"):
                value = kw_args.get(key)
                if value is None:
                    continue
                if key == "training_sample_size" and value < 1 and total is not None:
                    alg_args[key] = _fraction_count(value, total)
                else:
                    alg_args[key] = value
            if "training_sample_size" not in alg_args:
                alg_args["training_sample_size"] = total if total is not None else 8
            return record(pavi.forecasters.bats)

        if name == "autoforecaster":
            if "min_training_data" not in kw_args:
                kw_args["min_training_data"] = 0.999999
            for key in ("min_training_data", "error_history_length"):
                value = kw_args.get(key)
                if value is None:
                    continue
                if value < 1 and total is not None:
                    count = _fraction_count(value, total)
                    alg_args[key] = count if count > 0 else 2
                else:
                    alg_args[key] = value
            if "min_training_data" not in alg_args:
                alg_args["min_training_data"] = total
                caller_self.all_args["min_training_data"] = total
            elif alg_args["min_training_data"] < 8:
                alg_args["min_training_data"] = 8
            return record(pavi.forecasters.auto)

        raise ValueError("Unknown Algorithm")

    @staticmethod
    def _append_hw_type(caller_self, algorithm_type):
        # The type is appended once: a detector creating one model per target keeps one suffix.
        if "_" in caller_self.algorithm and "_" in caller_self.model_name:
            return
        suffix = "_" + str(algorithm_type)
        if not caller_self.model_name.endswith(suffix):
            caller_self.model_name = caller_self.model_name + suffix

    # ------------------------------------------------------------------ model state
    @staticmethod
    def _exogenous(caller_self):
        return caller_self.model_name in EXOGENOUS_MODELS or not hasattr(caller_self, "model")

    @staticmethod
    def get_last_updated(caller_self, inmodle_array=None):
        exogenous = TessMarADUtils._exogenous(caller_self)
        models = () if exogenous else (inmodle_array if inmodle_array is not None else caller_self.model)
        return _rules.last_updated(models, caller_self._timestamps, exogenous)

    @staticmethod
    def get_train_interval(caller_self):
        exogenous = TessMarADUtils._exogenous(caller_self)
        return _rules.train_interval(() if exogenous else caller_self.model, caller_self._timestamps, exogenous)

    @classmethod
    def get_anomaly_fill_val(cls, vals, labels):
        """Mean of the values whose label is not ANOMALY; only the first len(labels) values
        count. ZeroDivisionError when every label marks an anomaly (or there are none)."""
        flags = np.asarray(labels)
        n = flags.shape[0] if flags.ndim else 0
        values = np.asarray(vals, dtype=np.float64).reshape(-1)
        if values.shape[0] < n:
            raise IndexError(f"{n} labels for {values.shape[0]} values")
        kept = values[:n][flags.reshape(-1) != cls.ANOMALY] if n else values[:0]
        if kept.size == 0:
            raise ZeroDivisionError("no value outside the anomalies to average")
        mean = kept.mean()
        logger.debug("fill value %r: the mean of %d values outside the anomalies", mean, kept.size)
        return mean

    @staticmethod
    def _select_columns(caller_self, X, ts_col, vals_df_array, labels, per_column=None):
        targets = caller_self.target_column_indices
        for i in range(X.shape[1]):
            if not ((i != ts_col and targets == -1) or (targets != -1 and i in targets)):
                continue
            # A copy: replacing labelled anomalies must not write into the caller's table.
            values = np.array(X[:, i], dtype=float, copy=True)
            if not caller_self.update_with_anomaly and labels is not None and len(labels) > 0:
                column_labels = labels[:, i]
                anomalous = column_labels == TessMarADUtils.ANOMALY
                if np.any(anomalous):
                    caller_self.anomalies_replaced = True
                    # The mean skips the anomalous positions, so one fill value serves them all.
                    values[np.flatnonzero(anomalous)] = TessMarADUtils.get_anomaly_fill_val(values, column_labels)
            vals_df_array.append(values)
            if per_column is not None:
                per_column(values)

    @staticmethod
    def generate_ad_models(caller_self, X, ts_col, vals_df_array, labels=None):
        """One value series per target column into ``vals_df_array`` and one engine model per
        target into the detector's ``model``, each sized from its own column's seasons."""
        cls = TessMarADUtils

        def make_model(values):
            args = caller_self.all_args
            if caller_self.algorithm.lower() in ("autoforecaster", "bats"):
                _, half, _, _ = cls.get_init_samples(values.tolist(), upper_limit=200, lower_limit=8)
                args["samples_per_season"] = half
                args["initial_training_seasons"] = int(len(caller_self._timestamps) / half)
            if "error_history_length" not in args:
                args["error_history_length"] = 2
            if "error_horizon_length" not in args:
                args["error_horizon_length"] = 2
            try:
                period, _ = cls.get_regular_season_periodicity(values)
                if period != 1:
                    size = int(cls.INIT_SAMPLES_PER_MULTIPLIER * period)
                    if size > len(values):
                        size = len(values)
                else:
                    size = len(values) if len(values) <= cls.MAX_BATS else cls.MAX_BATS
                args["min_training_data"] = size
                args["training_sample_size"] = size
                caller_self.model.append(cls.create_model(caller_self=caller_self, **args))
                if hasattr(caller_self, "scalers"):
                    caller_self.scalers.append(MinMaxScaler())
            except Exception as e:  # noqa: BLE001 - reported as the documented plain Exception
                raise Exception(str(e)) from e

        cls._select_columns(caller_self, X, ts_col, vals_df_array, labels, make_model)

    @staticmethod
    def populate_data(caller_self, X, ts_col, vals_df_array, labels=None):
        TessMarADUtils._select_columns(caller_self, X, ts_col, vals_df_array, labels)

    # ------------------------------------------------------------------ votes
    @classmethod
    def majority_vote(cls, anomaly_labels):
        if anomaly_labels is None or len(anomaly_labels) == 0:
            return None
        counts = {cls.ANOMALY: 0, cls.NON_ANOMALY: 0, cls.UNKNOWN_ANOMALY: 0}
        best = 0
        winner = cls.ANOMALY
        for label in anomaly_labels:
            if label == cls.ANOMALY:
                counts[cls.ANOMALY] += 1
                if best <= counts[cls.ANOMALY]:
                    best, winner = counts[cls.ANOMALY], cls.ANOMALY
            elif label == cls.NON_ANOMALY:
                counts[cls.NON_ANOMALY] += 1
                if best < counts[cls.NON_ANOMALY]:
                    best, winner = counts[cls.NON_ANOMALY], cls.NON_ANOMALY
            elif label == cls.UNKNOWN_ANOMALY:
                counts[cls.UNKNOWN_ANOMALY] += 1
                if best < counts[cls.UNKNOWN_ANOMALY]:
                    best, winner = counts[cls.UNKNOWN_ANOMALY], cls.UNKNOWN_ANOMALY
            else:
                raise ValueError("Unknown label label=" + str(label) + " in the input array")
        return [winner]

    @classmethod
    def get_exogenous_modelnames(cls):
        return EXOGENOUS_MODELS

    # ------------------------------------------------------------------ sizes
    @classmethod
    def get_arima_init_size(cls, trial_ind, data_len):
        # Unlike TessMarUtils, the quarter taken off per trial is of the whole length, not the capped one.
        return _rules.arima_init_size(trial_ind, data_len, capped_step=False)

    @classmethod
    def get_model_id(cls, algorithm_name, **params):
        # Settings match by value here (0 matches False); TessMarForecaster matches True and False by identity.
        return _rules.model_id(algorithm_name, params, loose_equality=True)

    @classmethod
    def get_init_samples(cls, X, tm_context=None, init_perc=0.25, upper_limit=300, lower_limit=10):
        return _rules.init_samples(cls, X, tm_context, init_perc, upper_limit, lower_limit)

    @classmethod
    def get_regular_season_periodicity(cls, X, tm_context=None, sub_season_percent_delta=0.0, max_num_seasons=2):
        # Unlike TessMarUtils, no season gives the period 1 (not -1), and an empty answer is no
        # failure; the engine context is not used.
        return _rules.season_search(pavi.forecasters.period_picker, X, sub_season_percent_delta, max_num_seasons, 1)

    @classmethod
    def get_bats_init_samples(cls, num_data_samples, all_seasson_lens):
        # Unlike TessMarUtils, the caller's list is sorted in place and an empty list allows two
        # samples of season span (so the base count stands).
        return _rules.bats_init_samples(num_data_samples, all_seasson_lens, sort_in_place=True, empty_allowance=2)

    # ------------------------------------------------------------------ time stamps and scores
    @classmethod
    def get_unixtimestamp(cls, datetime_timestamp):
        try:
            return int(datetime_timestamp)
        except Exception:  # noqa: BLE001 - not a whole number: try the date-time text below
            pass
        try:
            parsed = datetime.strptime(datetime_timestamp, _TS_FORMAT)
            return int(time.mktime(parsed.timetuple()))
        except Exception as e:  # noqa: BLE001
            raise TypeError("Data format conversion not supported") from e

    @classmethod
    def get_vectorize_unixts(cls):
        """A function converting an array of time stamps, whole, to an integer array of the same shape."""
        return _UnixTimestampConverter(cls)

    @classmethod
    def compute_PI_multiplier(self, conf_interval=0.95):
        return ndtri((1 + conf_interval) / 2)

    @classmethod
    def average_listoflists(cls, listoflist):
        if len(listoflist) == 0:
            return []
        return [sum(column) / len(listoflist) for column in zip(*listoflist)]

    @classmethod
    def compute_score_from_interval(cls, prediction_interval, ground_truth, conf_interval=0.95):
        if np.any(np.isinf(np.asarray(prediction_interval, dtype=float))):
            return 0
        if not isinstance(prediction_interval, np.ndarray):
            prediction_interval = np.array(prediction_interval)
        if len(prediction_interval) != 2:
            raise ValueError(
                "Prediction Interval array should be lenght 2, provided prediction_interval=" + str(prediction_interval)
            )
        centre = np.mean(prediction_interval)
        if np.isnan(centre):
            centre = 0
        spread = abs(prediction_interval[-1] - centre) / cls.compute_PI_multiplier(conf_interval)
        deviation = abs(centre - ground_truth)
        if spread == 0 and deviation != 0:
            return cls.MAX_ANOMALY_SCORE
        if spread == 0 and deviation == 0:
            return 0
        if np.isnan(spread):
            return 0
        return deviation / spread

    @classmethod
    def get_models_copy(cls, model, verbose=False):
        if model is None:
            logger.error("No model defined")
            return None
        if isinstance(model, list):
            return [pickle.loads(pickle.dumps(m)) for m in model]
        try:
            return pickle.loads(pickle.dumps(model))
        except Exception:  # noqa: BLE001 - a failed copy is reported and gives None
            logger.error("Model Copy failed")
            return None


class _UnixTimestampConverter:
    """Array form of `TessMarADUtils.get_unixtimestamp`: numeric arrays are truncated as a whole,
    texts parsed as a whole; date-time texts are read as local time, each distinct one once."""

    def __init__(self, owner):
        self._owner = owner

    def __call__(self, values):
        arr = np.asarray(values)
        if arr.size == 0:
            raise ValueError("cannot convert an empty array of time stamps")
        if arr.dtype.kind in "iub":
            return arr.astype(np.int64)
        if arr.dtype.kind == "f":
            if not np.all(np.isfinite(arr)):
                bad = arr[~np.isfinite(arr)].flat[0]
                raise TypeError(f"Data format conversion not supported: {bad}")
            return np.trunc(arr).astype(np.int64)
        flat = arr.ravel()
        if arr.dtype.kind in "US":
            uniques, inverse = np.unique(flat, return_inverse=True)
            converted = np.array([self._owner.get_unixtimestamp(str(u)) for u in uniques], dtype=np.int64)
            return converted[inverse].reshape(arr.shape)
        converted = np.array([self._owner.get_unixtimestamp(v) for v in flat], dtype=np.int64)
        return converted.reshape(arr.shape)
