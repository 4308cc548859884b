"""Gap filling of every value column of a series array through the engine's interpolators."""

import logging
import os

import numpy as np
from sklearn.base import BaseEstimator, TransformerMixin
from sklearn.utils import check_array

from quilta_ts_libs.utils.messages.messages import Messages

logger = logging.getLogger(__name__)
logger.setLevel("WARNING")

try:
    os.environ["PAVI_LAZY_JVM"] = "true"
    import quilta_ts_libs.deps.pavi as pavi
    from quilta_ts_libs.deps.pavi.functions import interpolators as pavi_interpolators
except Exception as first_error:  # noqa: BLE001 - the module must load without the engine
    logger.warning("Exception importing pavi")
    logger.warning(first_error)
    try:
        os.environ["PAVI_LAZY_JVM"] = "true"
        import quilta_ts_libs.deps.pavi as pavi
        from quilta_ts_libs.deps.pavi.functions import interpolators as pavi_interpolators
    except Exception as second_error:  # noqa: BLE001
        logger.warning("Exception importing pavi twice")
        logger.warning(second_error)

# The null value handed to the engine; the caller's own marker is turned into it first.
_ENGINE_NULL = np.nan
_INTERPOLATOR_TYPES = ["linear", "cubic", "prev", "next", "nearest", "fill"]
_FILL_TYPES = ("mean", "median", "value")
# Keys of the argument record that mirror named settings rather than extra keyword arguments.
_MIRRORED_KEYS = ("interpolator_type", "append_transform")
# Engine handles: rebuilt or re-bound, never pickled.
_ENGINE_HANDLES = ("_timeseries", "model", "pavi_interpolators")


def _coded_error(code):
    return Exception(Messages.get_message(message_id=code))


class TessMarInterpolator(TransformerMixin, BaseEstimator):
    """Fills the gaps of every value column of a series array, one column at a time, with one
    of the engine's interpolators: "linear", "cubic", "prev", "next", "nearest" or "fill".

    ``missing_val_identifier`` is the caller's marker of a missing value (NaN by default); the
    engine always receives NaN as its null value. Extra keyword arguments are kept in
    ``all_args``; "imputer_fill_type" ("mean", "median" or "value") and "imputer_fill_value"
    set the constant of the "fill" interpolator.

    Parameters
    ----------
    interpolator_type : str, default "nearest"
        "linear", "cubic", "prev", "next", "nearest" or "fill".
    append_tranform : bool, default False
        Return the input's value columns before the filled ones.
    ts_icol_loc : list of int or -1, default -1
        Position of the time column of the input, e.g. [0]; -1: none, rows are ticks 0, 1, ...
    ts_ocol_loc : list of int or -1, default -1
        Position at which the output gets the time column back; -1: left out.
    debug : bool, default False
        Print and log the input of ``transform``.
    missing_val_identifier : float, default NaN
        The value that marks a missing value in the value columns.
    default_value : float, default 0.0
        Value of "prev" and "next" where no neighbour exists, and of "cubic" where one side of a
        gap has no known value (0.0 when None or equal to ``missing_val_identifier``).
    **kwargs
        Kept in ``all_args``; "imputer_fill_type" and "imputer_fill_value" as above.

    Raises
    ------
    Exception
        "imputer_fill_type" is not "mean", "median" or "value", "imputer_fill_value" is not a
        number, or either is given to an interpolator other than "fill".
    """

    def __init__(
        self,
        interpolator_type="nearest",
        append_tranform=False,
        ts_icol_loc=-1,
        ts_ocol_loc=-1,
        debug=False,
        missing_val_identifier=np.nan,
        default_value=0.0,
        **kwargs,
    ):
        self._configure(
            interpolator_type, append_tranform, ts_icol_loc, ts_ocol_loc, debug,
            missing_val_identifier, default_value, kwargs,
        )
        self._timeseries = None
        self._timestamps = None

    def _configure(
        self, interpolator_type, append_tranform, ts_icol_loc, ts_ocol_loc, debug,
        missing_val_identifier, default_value, kwargs,
    ):
        # Checks first, so that a rejected setting leaves an existing object as it was.
        fill_type, fill_value = None, None
        if "imputer_fill_type" in kwargs and interpolator_type == "fill":
            fill_type = kwargs["imputer_fill_type"]
            if fill_type not in _FILL_TYPES:
                raise _coded_error("QUILTATSLIBS0062E")
            if fill_type == "value":
                if "imputer_fill_value" in kwargs:
                    fill_value = kwargs["imputer_fill_value"]
                    if not isinstance(fill_value, (int, float, np.integer, np.floating)):
                        raise _coded_error("QUILTATSLIBS0066E")
                else:
                    fill_value = 0.0
        elif ("imputer_fill_type" in kwargs or "imputer_fill_value" in kwargs) and interpolator_type != "fill":
            raise _coded_error("QUILTATSLIBS0064E")
        else:
            fill_type, fill_value = "value", 0.0

        self.interpolator_type = interpolator_type
        self.append_tranform = append_tranform
        self.ts_icol_loc = ts_icol_loc
        self.ts_ocol_loc = ts_ocol_loc
        # The caller's marker is kept as given so that the settings survive cloning; the engine's
        # own null value is always NaN.
        self.missing_val_identifier = missing_val_identifier
        self.input_missing_val_identifier = missing_val_identifier
        self.pavi_interpolators = pavi_interpolators
        self.debug = debug
        self.imputer_fill_type = fill_type
        self.imputer_fill_value = fill_value
        if default_value is None or default_value == missing_val_identifier:
            default_value = 0.0
        self.default_value = default_value
        self.all_args = kwargs
        self.all_args["interpolator_type"] = interpolator_type
        self.all_args["append_transform"] = append_tranform
        if debug:
            logger.debug("Interpolator called with " + str(self.all_args))

    def fit(self, X, y=None):
        """Learn the fill value of each value column for the "fill" interpolator with the fill
        type "mean" or "median" (numpy's ``nanmean``/``nanmedian`` of the training column);
        the other settings learn nothing. Returns the transformer.

        A training column without any present value has no mean or median: its gaps are filled
        with ``default_value``, and a warning says so.
        """
        if self._learns_fill_values() and X is not None:
            values = self._value_columns(check_array(
                X, accept_sparse=True, ensure_all_finite=False, dtype=np.float64))
            empty = np.isnan(values).all(axis=0)
            statistic = np.nanmean if self.imputer_fill_type == "mean" else np.nanmedian
            learnt = np.full(values.shape[1], float(self.default_value))
            if (~empty).any():
                learnt[~empty] = statistic(values[:, ~empty], axis=0)
            if empty.any():
                logger.warning(
                    "fill: value column(s) %s hold no value to take the %s of; their gaps are "
                    "filled with default_value=%r", np.flatnonzero(empty).tolist(),
                    self.imputer_fill_type, self.default_value)
            self.fill_values_ = (self.imputer_fill_type, learnt)
        return self

    def __sklearn_tags__(self):
        # transform works without fit: only "fill" with "mean" or "median" learns anything,
        # and before a fit it takes those statistics from the data it fills.
        tags = super().__sklearn_tags__()
        tags.requires_fit = False
        # Gaps (NaN, or the caller's marker) are what it fills; infinite values pass as values.
        tags.input_tags.allow_nan = True
        return tags

    def _learns_fill_values(self):
        return (str(self.all_args.get("interpolator_type", "")).lower() == "fill"
                and self.imputer_fill_type in ("mean", "median"))

    def _value_columns(self, X):
        """The value columns of the checked array X (the time column left out), with the
        caller's missing-value marker turned into NaN."""
        if hasattr(X, "toarray"):
            X = X.toarray()
        ts_col = -1 if self.ts_icol_loc == -1 else self.ts_icol_loc[0]
        values = X[:, [j for j in range(X.shape[1]) if j != ts_col]]
        marker = self.input_missing_val_identifier
        if marker is not None:
            values = np.where(values == marker, _ENGINE_NULL, values)
        return values

    def _column_fill_values(self, values):
        """Fill value of each value column of ``values`` for "mean" and "median": those learnt
        by ``fit``, or, before any fit, the statistics of ``values`` itself."""
        fitted = getattr(self, "fill_values_", None)
        if fitted is not None and fitted[0] == self.imputer_fill_type \
                and len(fitted[1]) == values.shape[1]:
            return fitted[1]
        statistic = np.nanmean if self.imputer_fill_type == "mean" else np.nanmedian
        return [statistic(c) if not np.isnan(c).all() else np.nan for c in values.T]

    def get_model_params(self):
        """The extra keyword arguments and the method settings (the dictionary itself)."""
        return self.all_args

    def get_params(self, deep=True):
        """The named settings and the extra keyword arguments (the fill settings among them)."""
        params = super().get_params(deep=deep)
        for key, value in getattr(self, "all_args", {}).items():
            if key not in _MIRRORED_KEYS and key not in params:
                params[key] = value
        return params

    def set_params(self, **params):
        """Changes the given settings and keeps all others; the fill settings are checked again."""
        if not params:
            return self
        merged = self.get_params(deep=False)
        merged.update(params)
        # A derived class that fixes a setting (it is not among its parameters) keeps its own.
        named = {
            name: merged.pop(name) if name in merged else getattr(self, name)
            for name in (
                "interpolator_type", "append_tranform", "ts_icol_loc", "ts_ocol_loc", "debug",
                "missing_val_identifier", "default_value",
            )
        }
        merged.pop("append_transform", None)
        self._configure(
            named["interpolator_type"], named["append_tranform"], named["ts_icol_loc"],
            named["ts_ocol_loc"], named["debug"], named["missing_val_identifier"],
            named["default_value"], merged,
        )
        return self

    @classmethod
    def get_param_dist(cls, size=None):
        """Candidate settings for a parameter search: every interpolator method (``size``
        is not used)."""
        return {"interpolator_type": list(_INTERPOLATOR_TYPES)}

    @classmethod
    def get_param_ranges(cls):
        """The methods by name, and the index range (0 to 5) of the method setting."""
        return {"transform_name": list(_INTERPOLATOR_TYPES)}, {"transform_name": (0, 5, 0)}

    def _getTransform(self, kwargs):
        kind = kwargs["interpolator_type"].lower()
        factories = self.pavi_interpolators
        if kind == "linear":
            return factories.linear()
        if kind == "cubic":
            return factories.cubic(fill_value=float(self.default_value))
        if kind == "nearest":
            return factories.nearest()
        if kind == "next":
            return factories.next(default_value=self.default_value)
        if kind == "prev":
            return factories.prev(default_value=self.default_value)
        if kind == "fill":
            return factories.fill(self.imputer_fill_value)
        return None

    def __getstate__(self):
        state = dict(self.__dict__)
        for key in _ENGINE_HANDLES:
            state[key] = None
        return state

    def __setstate__(self, state):
        self.__dict__.update(state)
        self.pavi_interpolators = pavi_interpolators

    def transform(self, X):
        """The filled value columns (after the input's own columns when ``append_tranform``),
        with the row timestamps inserted at ``ts_ocol_loc`` when that is a list.

        Parameters
        ----------
        X : array-like of shape (n_rows, n_columns) or None
            The table; None is returned as is.

        Returns
        -------
        numpy.ndarray of shape (n_rows, n_out)
            Float columns; a ``ts_ocol_loc`` out of range puts the time column first.

        Raises
        ------
        AssertionError
            ``ts_icol_loc`` lies outside `X`.
        ValueError, OverflowError
            A time stamp is NaN or infinite.
        """
        if X is None:
            return X
        X = check_array(X, accept_sparse=True, ensure_all_finite=False, dtype=np.float64)
        if hasattr(X, "toarray"):
            X = X.toarray()
        if self.debug:
            text = str(self.__class__) + " transform \n X==" + str(X)
            print(text)
            logger.debug(text)

        n_rows, n_cols = X.shape
        timestamps = []
        ts_col = -1
        if self.ts_icol_loc == -1:
            timestamps = list(range(n_rows))
        else:
            ts_col = self.ts_icol_loc[0]
            if ts_col < 0 or ts_col >= n_cols:
                self._timestamps = []
                raise AssertionError(Messages.get_message(str(ts_col), message_id="QUILTATS0029E"))
            # Truncation toward zero; a NaN or infinite time stamp fails here with a clear error.
            timestamps = [int(v) for v in X[:, ts_col]]

        # The caller's marker becomes a gap in the value columns only: the time column is kept.
        value_cols = [j for j in range(n_cols) if j != ts_col]
        values = X[:, value_cols]
        marker = self.input_missing_val_identifier
        if marker is not None:
            values = np.where(values == marker, _ENGINE_NULL, values)

        fill_values = self._column_fill_values(values) if self._learns_fill_values() else None
        filled = []
        for k in range(len(value_cols)):
            column = values[:, k]
            # The interpolator and the engine series belong to this call only, so callers
            # sharing one transformer never fill with each other's columns.
            if fill_values is not None:
                model = self.pavi_interpolators.fill(float(fill_values[k]))
            else:
                model = self._getTransform(self.all_args)
            series = pavi.time_series(column.tolist())
            trans_x = series.fillna(model, _ENGINE_NULL).to_df()
            out = np.asarray(trans_x["value"], dtype=np.float64).ravel()
            if out.shape[0] != n_rows:
                raise ValueError(
                    "the engine returned %d filled values for %d rows" % (out.shape[0], n_rows)
                )
            filled.append(out)

        # The time stamps and the column count of the latest call stay readable; they are
        # published only once this call's answer no longer depends on them.
        self._timestamps = timestamps
        self.n_features_ = n_cols
        columns = (list(values.T) if self.append_tranform else []) + filled
        if self.ts_ocol_loc != -1:
            ts_ocol = self.ts_ocol_loc[0]
            if ts_ocol < 0 or ts_ocol > len(columns):
                print("Timestamp output location is outside range ts_ocol_loc=" + str(ts_ocol))
                ts_ocol = 0
            columns.insert(ts_ocol, np.asarray(timestamps, dtype=np.float64))
        if not columns:
            return np.empty((n_rows, 0), dtype=np.float64)
        return np.column_stack(columns).astype(np.float64, copy=False)
