"""Helpers of the statistical engine's forecasters: accuracy measures, ordered train/test
splits, season search and the initial-sample sizes of the engine's models."""

import importlib
import logging
import math
import os

import numpy as np
from sklearn.metrics import mean_absolute_error, mean_squared_error, r2_score
from sklearn.model_selection import TimeSeriesSplit, train_test_split

logger = logging.getLogger(__name__)
logger.setLevel("WARNING")

_R2_EXACT_TOLERANCE = 1e-12
_SMAPE_MIN_DENOMINATOR = 1e-12

_ENGINE_PACKAGE = "quilta_ts_libs.deps.pavi"
_BATS_BASE_SAMPLES = 1000
_BATS_UP_BASE_LIMIT = 2200
_BATS_MAX_CAP = 300000
_BATS_FLOOR = 8
_ARIMA_CAP = 300000
_ARIMA_LAST_TRIAL = 4


def _import_engine():
    """Import the engine package with lazy start-up requested; None when that fails twice."""
    for attempt in range(2):
        try:
            os.environ["PAVI_LAZY_JVM"] = "true"
            package = importlib.import_module(_ENGINE_PACKAGE)
        except Exception:
            print("Exception importing pavi twice" if attempt else "Exception importing pavi")
            continue
        try:
            # The forecasting factories live in a submodule that the package does not load itself.
            importlib.import_module(_ENGINE_PACKAGE + ".forecasters")
        except ImportError:
            pass
        return package
    return None


# ---- sizing rules and model ids shared with the forecast-based anomaly detectors -------------
# TessMarUtils and TessMarADUtils (anomaly_detection.estimators.utils.forecast_detector_helpers)
# offer the same rules; where their documented behaviour differs the difference is a keyword
# of the one implementation below, named at each call.


def season_search(picker, X, sub_season_percent_delta, max_num_seasons, no_season):
    """(longest season, season lengths sorted in place) from ``picker(delta)``; ``no_season`` when
    none is found or the search fails (the failure logged as "Cannot find seasons")."""
    period = no_season
    seasons = None
    try:
        seasons = picker(sub_season_percent_delta).get_multi_season_length(max_num_seasons, X)
        if seasons:
            seasons.sort()
            period = seasons[-1]
        elif no_season == -1:
            # The forecasting helpers report an empty answer as a failed search.
            raise LookupError("no season")
    except Exception:  # noqa: BLE001 - a series without readable seasons keeps the no-season period
        logger.warning("Cannot find seasons")
    return period, seasons


def bats_init_samples(num_data_samples, all_seasson_lens, *, sort_in_place, empty_allowance):
    """The BATS initial sample count from the number of observations and the season lengths.

    ``sort_in_place``: sort the caller's list (else a sorted copy). ``empty_allowance``: the
    season allowance of an empty season list (None: no seasonal limit)."""
    n = num_data_samples
    if all_seasson_lens is None:
        return n if n <= _BATS_BASE_SAMPLES else _BATS_BASE_SAMPLES
    if sort_in_place:
        all_seasson_lens.sort()
        seasons = all_seasson_lens
    else:
        seasons = sorted(all_seasson_lens)
    base = _BATS_UP_BASE_LIMIT if len(seasons) < 2 else _BATS_BASE_SAMPLES
    if n <= base:
        return n
    length_allowance = base + int(n / math.log(n))
    count = length_allowance if length_allowance < n else n
    if seasons:
        longest = seasons[-1]
        allowance = int(2 * longest) if int(2 * longest) < n else longest
    else:
        allowance = empty_allowance
    if allowance is not None and allowance < count:
        count = allowance
    if base > count:
        count = base
    if len(seasons) > 1 and n > _BATS_UP_BASE_LIMIT and count > _BATS_UP_BASE_LIMIT:
        count = _BATS_UP_BASE_LIMIT
    return _BATS_MAX_CAP if count > _BATS_MAX_CAP else count


def init_samples(owner, X, tm_context, init_perc, upper_limit, lower_limit):
    """(samples, half, BATS samples, period) through ``owner``'s own season search and BATS rule."""
    length = len(X)
    period, seasons = owner.get_regular_season_periodicity(X=X, tm_context=tm_context)
    bats = owner.get_bats_init_samples(length, seasons)
    if bats < _BATS_FLOOR:
        bats = _BATS_FLOOR
    if period != -1:
        samples = max(2 * int(period), lower_limit)
    else:
        samples = int(length * init_perc)
        if lower_limit > samples:
            samples = lower_limit
        if samples > upper_limit:
            samples = upper_limit
    return samples, int(samples / 2), bats, period


def arima_init_size(trial_ind, data_len, *, capped_step):
    """The ARIMA training size of a trial: the (capped) length less a quarter per trial, -1 at the
    last. ``capped_step``: the quarter of the capped length (else of the whole length)."""
    capped = _ARIMA_CAP if data_len > _ARIMA_CAP else data_len
    if trial_ind == _ARIMA_LAST_TRIAL:
        return -1
    step_base = capped if capped_step else data_len
    return int(capped - int(trial_ind * step_base / _ARIMA_LAST_TRIAL))


def last_updated(models, timestamps, exogenous):
    """Time of the last observation absorbed; -1 if none. Exogenous models keep their own
    time list (``timestamps``); otherwise the last initialised model of ``models`` tells."""
    result = -1
    if exogenous:
        if timestamps is not None and len(timestamps) > 0:
            result = timestamps[-1]
        return result
    for m in models:
        if m.is_initialized():
            result = m.last_time_updated
    return result


def train_interval(models, timestamps, exogenous):
    """Spacing of the observations; -1 when it cannot be told. Exogenous models: the last gap of
    ``timestamps``; otherwise the average interval of the last initialised model."""
    result = -1
    if exogenous:
        if timestamps is not None and len(timestamps) >= 2:
            result = timestamps[-1] - timestamps[-2]
        return result
    for m in models:
        if m.is_initialized():
            result = m.average_interval
    return result


def model_id(algorithm_name, params, *, loose_equality):
    """ "st_" and one digit per matching rule of the algorithm's settings. ``loose_equality``:
    settings match by value (0 matches False), else True and False by identity."""

    def same(value, wanted):
        if loose_equality:
            return value is wanted if value is None or wanted is None else value == wanted
        if isinstance(wanted, bool):
            return value is wanted
        return value is not None and value == wanted

    result = "st_"
    name = algorithm_name.lower()
    get = params.get
    if name == "hw":
        kind = get("algorithm_type").lower()
        if kind == "additive" and same(get("compute_seasonality"), False) and same(get("use_full_error_history"), False):
            result += "1"
        if kind == "multiplicative" and same(get("compute_seasonality"), False) and get("use_full_error_history") is None:
            result += "2"
        if kind == "additive" and same(get("is_season_length"), False) and get("number_of_samples") is not None:
            result += "6"
        if kind == "multiplicative" and same(get("is_season_length"), False) and get("number_of_samples") is not None:
            result += "7"
    if name == "bats" and same(get("box_cox_transform"), False):
        result += "3"
    if (name == "arima" and same(get("use_full_error_history"), True) and same(get("force_model"), True)
            and same(get("min_training_data"), -1)):
        result += "4"
    if name == "autoforecaster":
        result += "5"
    return result


class TessMarUtils:
    """Stateless helpers of the engine forecasters; every operation is a class method."""

    debug = False

    @classmethod
    def ts_train_test_split(cls, X, y, ts_icol_loc=-1, test_size=0.2, random_state=None):
        """One ordered (unshuffled) train/test split of ``X``.

        Parameters
        ----------
        X : array-like of shape (n_rows, n_columns)
            The series table; split into training and test rows.
        y : any
            Not read: the targets are taken from ``X``.
        ts_icol_loc : list of int or -1, default -1
            Position of the time column, e.g. [0]; -1: none.
        test_size : float or int, default 0.2
            Share (0 to 1) or number of rows in the test part, as in scikit-learn's
            ``train_test_split``.
        random_state : int, optional
            Handed to ``train_test_split`` (no effect without shuffling).

        Returns
        -------
        X_train, X_test, y_train, y_test
            Training rows twice (``X_train`` and ``y_train``); ``X_test`` lists one time point per
            test row (``[[t], ...]``: the row positions after the training rows, or the time
            column's values); ``y_test`` the test rows without their time column.
        """
        X_train, X_test, y_train, y_test = train_test_split(
            X, X, test_size=test_size, random_state=random_state, shuffle=False
        )
        if ts_icol_loc == -1:
            n = len(X_train)
            X_test = [[n + i] for i in range(len(X_test))]
        else:
            ts_loc = ts_icol_loc[0]
            X_test = [[v] for v in np.asarray(X_test)[:, ts_loc]]
            y_test = np.delete(y_test, ts_loc, axis=1)
        return X_train, X_test, y_train, y_test

    @classmethod
    def mean_absolute_percentage_error(cls, y_true, y_pred):
        """Mean absolute percentage error, in percent.

        Parameters
        ----------
        y_true, y_pred : array-like
            True and predicted values; shapes broadcast as numpy arrays.

        Returns
        -------
        float or None
            ``100 * mean(|(y_true - y_pred) / y_true|)``; a zero truth follows floating-point
            rules (inf or NaN). None when the inputs cannot be combined.
        """
        try:
            y_true, y_pred = np.array(y_true), np.array(y_pred)
            return np.mean(np.abs((y_true - y_pred) / y_true)) * 100
        except Exception:
            logger.debug("== Error in computing mean_absolute_percentage_error")
            return None

    @classmethod
    def adjusted_smape(cls, y_true, y_pred):
        """SMAPE in percent, robust to zero denominators and missing values.

        Points where |truth| + |prediction| is below 1e-12 score 0; points where either value is
        NaN are left out of the mean.

        Parameters
        ----------
        y_true, y_pred : array-like
            True and predicted values; flattened.

        Returns
        -------
        float or None
            SMAPE from 0 to 200. None (with two error lines on the module logger) when the
            flattened inputs differ in length.
        """
        y_true = np.asarray(y_true).ravel()
        y_pred = np.asarray(y_pred).ravel()
        if y_true.shape[0] != y_pred.shape[0]:
            logger.error("adjusted_smape computation error")
            logger.error("Size of Ground Truth and Predicted Values do not match!, returning None.")
            return None
        pred_diff = 2.0 * np.abs(y_true - y_pred)
        divide = np.abs(y_true) + np.abs(y_pred)
        divide = np.where(divide < _SMAPE_MIN_DENOMINATOR, 1.0, divide)
        scores = np.asarray(pred_diff / divide, dtype=np.float64)
        return 100.0 * np.nanmean(scores)

    @classmethod
    def smape(cls, y_true, y_pred):
        """Symmetric mean absolute percentage error, in percent (0 to 200).

        Parameters
        ----------
        y_true, y_pred : array-like
            True and predicted values; flattened.

        Returns
        -------
        float or None
            ``200 * mean(|y_true - y_pred| / (|y_true| + |y_pred|))``; a pair of zeros makes it
            NaN (see ``adjusted_smape``). None when the inputs cannot be combined.
        """
        try:
            y_true = np.array(y_true).ravel()
            y_pred = np.array(y_pred).ravel()
            return np.mean(np.abs(y_true - y_pred) / (np.abs(y_true) + np.abs(y_pred))) * 2 * 100
        except Exception:
            logger.debug("== Error in computing smape")
            return None

    @classmethod
    def ts_train_test_splits(cls, X, y=None, ts_icol_loc=-1, n_splits=2):
        """One ordered train/test split per fold of scikit-learn's ``TimeSeriesSplit``.

        Parameters
        ----------
        X : numpy.ndarray of shape (n_rows, n_columns)
            The series table.
        y : numpy.ndarray, optional
            Targets, row-aligned with ``X``; None: ``X``.
        ts_icol_loc : list of int or -1, default -1
            Position of the time column, e.g. [0]; -1: none.
        n_splits : int, default 2
            Number of folds.

        Returns
        -------
        X_train_ary, X_test_ary, y_train_ary, y_test_ary : list
            One entry per fold: training rows of ``X`` and ``y``; ``[[t], ...]`` time points of
            the test rows (row positions, or the time column's values); the test rows of ``y``
            (without the time column, as lists, when there is one).
        """
        if y is None:
            y = X
        X_train_ary, y_train_ary, X_test_ary, y_test_ary = [], [], [], []
        for train_index, test_index in TimeSeriesSplit(n_splits=n_splits).split(X):
            if cls.debug:
                line = " ".join(
                    ["TRAIN:", str(np.ravel(train_index)), "TEST:", str(np.ravel(test_index))]
                )
                print(line)
                logger.debug(line)
            tr = slice(train_index[0], train_index[-1] + 1)
            te = slice(test_index[0], test_index[-1] + 1)
            X_train, X_test, y_train, y_test = X[tr], X[te], y[tr], y[te]
            if ts_icol_loc == -1:
                X_test = [[i] for i in test_index]
                y_test_ary.append(y_test)
            else:
                ts_loc = ts_icol_loc[0]
                X_test = [[v] for v in np.asarray(X_test)[:, ts_loc]]
                y_test_ary.append(np.delete(y_test, ts_loc, axis=1).tolist())
            X_train_ary.append(X_train)
            y_train_ary.append(y_train)
            X_test_ary.append(X_test)
        return X_train_ary, X_test_ary, y_train_ary, y_test_ary

    @classmethod
    def compute_metrics(cls, y_true, y_pred, verbose=False):
        """Return mae, mse, r2, smape of the predictions against the truth.

        Pairs where either value is NaN are left out.

        Parameters
        ----------
        y_true, y_pred : array-like
            True and predicted values; flattened.
        verbose : bool, default False
            Print the four metrics.

        Returns
        -------
        mae, mse, r2, smape : float or None
            Mean absolute error, mean squared error, R squared (1.0 when every error is below
            1e-12) and ``adjusted_smape`` in percent. Four None when an input is None, when the
            flattened lengths differ, or when the metrics cannot be computed (for instance
            when no pair is left).
        """
        failed = (None, None, None, None)
        if y_true is None or y_pred is None:
            logger.warning("== Error in computing metrics, y_pred or y_true is None")
            return failed
        y_true = np.asarray(y_true).ravel()
        y_pred = np.asarray(y_pred).ravel()
        if y_true.shape != y_pred.shape:
            logger.warning(
                "== Error in computing metrics, y_pred and y_true are not in the same dimension"
            )
            return failed
        keep = ~np.isnan(y_true)
        y_true, y_pred = y_true[keep], y_pred[keep]
        keep = ~np.isnan(y_pred)
        y_true, y_pred = y_true[keep], y_pred[keep]
        try:
            mae = mean_absolute_error(y_true, y_pred)
            mse = mean_squared_error(y_true, y_pred)
            r2 = r2_score(y_true, y_pred)
            if np.max(np.abs(y_pred - y_true)) < _R2_EXACT_TOLERANCE:
                r2 = 1.0
            # Called on this class by name so that a subclass cannot change the reported SMAPE.
            smape = TessMarUtils.adjusted_smape(y_true, y_pred)
        except Exception as exc:
            print("== Error in computing metrics: ", exc)
            return failed
        if verbose:
            print("\n=== Evaluation metrics:")
            for label, value in (("MAE", mae), ("MSE", mse), ("R2", r2), ("SMAPE", smape)):
                print(" " + format(label, "20") + " : " + format(value, "10.2f"))
        return mae, mse, r2, smape

    @classmethod
    def get_bats_init_samples(cls, num_data_samples, all_seasson_lens):
        """Number of values (rows) BATS trains on for a series of this length and seasons.

        Parameters
        ----------
        num_data_samples : int
            Length of the series (rows).
        all_seasson_lens : list of int or None
            Season lengths found (rows); the caller's list stays as it was. An empty list: no
            seasonal span limits the count; None: at most 1000.

        Returns
        -------
        int
            The training size, at most 300 000.
        """
        return bats_init_samples(num_data_samples, all_seasson_lens, sort_in_place=False, empty_allowance=None)

    @classmethod
    def get_init_samples(cls, X, tm_context=None, init_perc=0.25, upper_limit=300, lower_limit=10):
        """Initial training sizes of the engine models for the series ``X``.

        Parameters
        ----------
        X : array-like of float
            One series.
        tm_context : module, optional
            The engine package; None: imported.
        init_perc : float, default 0.25
            Share of the series used when no season is found.
        upper_limit, lower_limit : int, default 300, 10
            Bounds (rows) of that share; the lower one also bounds the seasonal size.

        Returns
        -------
        samples, n_samples, bats_samps, per : int
            Training rows (two seasons' worth of observations when a season is found,
            otherwise the bounded share), half of them, the BATS training size (at least 8)
            and the longest season (-1: none).
        """
        return init_samples(cls, X, tm_context, init_perc, upper_limit, lower_limit)

    @classmethod
    def get_regular_season_periodicity(
        cls, X, tm_context=None, sub_season_percent_delta=0.0, max_num_seasons=2
    ):
        """Season lengths of ``X`` from the engine's periodogram-based season selector.

        Parameters
        ----------
        X : array-like of float
            One series.
        tm_context : module, optional
            The engine package; None: imported.
        sub_season_percent_delta : float, default 0.0
            Percentage within which near season lengths are merged.
        max_num_seasons : int, default 2
            Most season lengths returned.

        Returns
        -------
        period : int
            The longest season (rows); -1 when none can be found (with a logged warning).
        seasons : list of int or None
            The season lengths, sorted.
        """
        if tm_context is None:
            tm_context = _import_engine()
        if tm_context is None:
            logger.warning("Cannot find seasons")
            return -1, None
        return season_search(tm_context.forecasters.period_picker, X, sub_season_percent_delta, max_num_seasons, -1)

    @classmethod
    def get_arima_init_size(cls, trial_ind, data_len):
        """Initial ARIMA training size of a trial.

        Parameters
        ----------
        trial_ind : int
            The trial, 0 to 4.
        data_len : int
            Length of the series (rows).

        Returns
        -------
        int
            The length capped at 300 000, less a quarter of the capped length per trial; -1
            (the model's own default) at trial 4.
        """
        return arima_init_size(trial_ind, data_len, capped_step=True)
