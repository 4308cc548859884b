"""Base classes of blocks that wrap an estimator of the scikit-learn protocol.

A block class names what it wraps by class constants alone: the estimator class
(`_WRAPPED_CLASS`), the form in which the estimator wants its series (`_INTERNAL_TIMESERIES_IMPL`:
"numpy", "pandas" or "spark"), the shape of series it accepts (`_INTERNAL_TIMESERIES_TYPE`, a
`TimeSeriesType`) and the estimator's parameters that hold the timestamp, value and key columns
(`_TS_COL_PARAM`, `_VAL_COLS_PARAM`, `_KEY_COLS_PARAM`). `SKLearnEstimatorWrapper` builds the
estimator (or takes a ready one as `model`), forwards `get_params`/`set_params` to it, writes it to
a file and reads it back. Around every wrapped call, `_convert_to_internal_timeseries_type` hands
the estimator a data-model `MultiTimeSeries` in its own form and points its column parameters at
the converted columns (positions for an array, names for a table) for the duration of the call;
any other series passes through untouched.

The mixins `SKLearnEstimatorBaseMixin`, `SKLearnPredictorBaseMixin` and
`SKLearnTransformerBaseMixin` add `train`/`fit`, `run`/`predict` and `run`/`transform`.

A block fitted on a data-model series keeps the value columns of that series, in the order the
estimator saw them, and hands the estimator those columns, by name and in that order, on every
later call (a fit that continues the training of the fit the block holds among them): a series
with further value columns, or with its value columns in another order, answers as the series
fitted on does, and one that lacks one of them is refused naming it. A data-model series hands
the estimator its `value_columns` alone (with its key and time columns), in that order, whatever
further columns the frame it was built on holds. Value columns whose labels read as the same
text (0 and "0") are told apart by their labels (`value_label_key`, kept in a save where the texts
collide); a block that kept their texts alone (a save of an earlier version) reads them in the
order fitted on, and refuses them in another order, naming them.

Every operation of a block that hands its estimator a series (`fit`, `predict`, `transform`, and
the blocks' own `decision_function`, `anomaly_score` and the like) converts a pandas frame or series
into the data-model form first (`_series_call`), so that each reads it alike: by label, in the
fitted order.

A block serves one caller at a time: during a wrapped call its estimator's column parameters hold
call-time values.
"""

import contextlib
import functools
import inspect
import numbers
import pickle
import threading
from typing import Any, Dict, Tuple

import numpy as np
import pandas as pd
from pandas.core.dtypes.dtypes import BaseMaskedDtype

from quilta_ts_libs.deps.belcar_core import ModuleBase
from quilta_ts_libs.deps.belcar_core.toolkit import chanlog
from quilta_ts_libs.deps.belcar_core.toolkit.errors import fault_reporter
from quilta_ts_libs.deps.belcar_ts.base import EstimatorBase, PredictorBase, TransformerBase
from quilta_ts_libs.deps.belcar_ts.data_model import AnyTimeSeriesType, MultiTimeSeries
from quilta_ts_libs.deps.belcar_ts.data_model.conversions import (
    KEY_SOURCE_ARG,
    TIMESTAMP_SOURCE_ARG,
    VALUE_SOURCE_ARG,
    TimeSeriesType,
)
from quilta_ts_libs.deps.belcar_ts.data_model.decorators import dm_arg
from quilta_ts_libs.deps.belcar_ts.toolkit.column_forms import has_numpy_form, numpy_form
from quilta_ts_libs.deps.belcar_ts.toolkit.package_probe import HAVE_PANDAS, HAVE_PYSPARK, pyspark

log = chanlog.use_channel("SKLWRAP")
error = fault_reporter.get(log)

_IMPLS = ("numpy", "pandas", "spark")
_RESERVED_KEY = "BELCAR_TS_RESERVED"
_DEFAULT_TIMESTAMP = "timestamp"
_MESSAGE_BREAK = "\n" + " " * 20


def _check_model_path(model_path):
    """`model_path` must be exactly a string (or None)."""
    if model_path is not None and type(model_path) is not str:  # pylint: disable=unidiomatic-typecheck
        raise TypeError(
            "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)"
            % ("model_path", str.__name__, type(model_path).__name__)
        )


def _as_name_list(names):
    """A parameter-name constant as a list: one text is one name."""
    return [names] if isinstance(names, str) else names


def _key_and_time_labels(dm_id_labels, dm_timestamp_label):
    """Text labels of the key and time columns that a table converted from a data-model series
    may hold; its other columns are value columns."""
    labels = {_RESERVED_KEY, str(dm_timestamp_label) if dm_timestamp_label else _DEFAULT_TIMESTAMP}
    labels.update(str(label) for label in dm_id_labels or ())
    return labels


def value_label_key(label):
    """A column label as a block keeps it beside its text: a text or a whole number as it is (so
    that the columns 0 and "0" stay two labels, also once saved), any other label as its text."""
    if isinstance(label, str):
        return label
    if isinstance(label, numbers.Integral) and not isinstance(label, (bool, np.bool_)):
        return int(label)
    return str(label)


def _series_columns(table, value_labels, other_labels):
    """The columns of the table (pandas or Spark) of a data-model series that belong to the
    series: its key and time columns (`other_labels`) in their places, and its value columns
    `value_labels`, in that order, in the places of the table's value columns; a column of the
    frame it was built on that is none of them is left out."""
    if value_labels is None:
        return table
    columns = list(table.columns)
    # Each value label takes the column of that label, else the first column left of its text:
    # labels whose texts collide (0 and "0") stay two columns.
    free = [column for column in columns if str(column) not in other_labels]
    if [str(column) for column in free] == [str(label) for label in value_labels]:
        return table
    chosen = []
    for label in value_labels:
        found = next((c for c in free if type(c) is type(label) and c == label), None)
        if found is None:
            found = next((c for c in free if str(c) == str(label)), None)
        if found is not None:
            free.remove(found)
            chosen.append(found)
    labels = chosen
    values = iter(chosen)
    kept, placed = [], 0
    for column in columns:
        if str(column) in other_labels:
            kept.append(column)
        elif placed < len(labels):
            kept.append(next(values))
            placed += 1
    if kept == columns:
        return table
    if isinstance(table, pd.DataFrame):
        return table[kept]
    return table.select(*("`{}`".format(str(column).replace("`", "``")) for column in kept))


def _numeric_frame(frame):
    """`frame` with every non-numeric column made numeric, so that its array is numeric: columns in
    pandas' Arrow and masked dtypes as the same values in NumPy dtypes (`numpy_form`: float64 with
    NaN where values are missing), time stamps and time spans as int64 nanoseconds (periods as
    ordinals), texts and other labels as integer codes in order of appearance (missing labels -1)."""
    if any(has_numpy_form(dtype) for dtype in frame.dtypes):
        frame = frame.copy(deep=False)
        for position in range(frame.shape[1]):
            frame.isetitem(position, numpy_form(frame.iloc[:, position]))
    dtypes = list(frame.dtypes)
    if all(dtype.kind in "biufc" for dtype in dtypes):
        return frame
    frame = frame.copy(deep=False)
    for position, dtype in enumerate(dtypes):
        if dtype.kind in "biufc":
            continue
        column = frame.iloc[:, position]
        values = getattr(column.array, "asi8", None)
        if values is None:
            try:
                values = pd.to_numeric(column).to_numpy()
            except (TypeError, ValueError):
                values = pd.factorize(column)[0]
        frame.isetitem(position, np.asarray(values))
    return frame


def numeric_array(frame):
    """The array of `frame`'s values as numbers (`_numeric_frame`), in the dtype NumPy gives
    its columns together: booleans beside numbers as 0 and 1 (pandas would make such an array one
    of objects)."""
    dtypes = [dtype.numpy_dtype if isinstance(dtype, BaseMaskedDtype) else dtype for dtype in frame.dtypes]
    if (dtypes and any(isinstance(dtype, BaseMaskedDtype) for dtype in frame.dtypes)
            and all(isinstance(dtype, np.dtype) and dtype.kind in "biuf" for dtype in dtypes)
            and np.result_type(*dtypes).kind == "f"):
        # (numbers in NumPy's and pandas' masked dtypes beside floats: the same array at once,
        # NaN where values are missing, without a Series made of every column)
        return frame.to_numpy(dtype=np.result_type(*dtypes), na_value=np.nan)
    frame = _numeric_frame(frame)
    dtypes = list(frame.dtypes)
    if len(set(dtypes)) > 1:
        return frame.to_numpy(dtype=np.result_type(*dtypes))
    return frame.to_numpy()


class SKLearnEstimatorWrapper:
    """Common construction semantics for all modules that wrap a scikit-learn estimator.

    Not used directly: blocks derive from the mixins, which add the role's operations.
    """

    _ARTIFACTS_DIR = "artifacts"
    _MODEL_FILE = "model.pkl"
    _MODEL_BIN_KEY = "model_binary"
    _INTERNAL_TIMESERIES_IMPL = "numpy"
    _WRAPPED_CLASS = None
    _TS_COL_PARAM = None
    _VAL_COLS_PARAM = None
    _KEY_COLS_PARAM = None
    _INTERNAL_TIMESERIES_TYPE = None

    def __init__(self, *args, **kwargs):
        """Build the wrapped estimator of `_WRAPPED_CLASS` from the arguments, or take the ready
        estimator given as `model` (the other arguments are then ignored)."""
        cls = self.__class__
        error.value_check(
            "<BTS59233452E>",
            isinstance(cls._WRAPPED_CLASS, type),
            "Programming Error: cls._WRAPPED_CLASS must be a type: [{}]",
            cls._WRAPPED_CLASS,
        )
        error.value_check(
            "<BTS59233451E>",
            cls._INTERNAL_TIMESERIES_IMPL in _IMPLS,
            "Programming Error: Invalid internal timeseries type ['{}']",
            cls._INTERNAL_TIMESERIES_IMPL,
        )
        model = kwargs.pop("model", None)
        if model is not None:
            log.debug("Constructing with pre-constructed wrapped model")
            self._wrapped_model = model
        else:
            log.debug("Constructing with wrapper model arguments")
            self._wrapped_model = cls._WRAPPED_CLASS(*args, **kwargs)
        self._has_col_params = cls._TS_COL_PARAM is not None or cls._VAL_COLS_PARAM is not None

    def get_params(self, *args, **kwargs) -> Dict[str, Any]:
        """The wrapped estimator's parameters."""
        return self._wrapped_model.get_params(*args, **kwargs)

    def set_params(self, *args, **kwargs):
        """Sets the wrapped estimator's parameters; returns what its `set_params` returns."""
        return self._wrapped_model.set_params(*args, **kwargs)

    def _save_artifacts(self, model_path: str):
        """Write the wrapped estimator to the file `model_path`: by its own `save_model` when it
        has one, else as a pickle."""
        _check_model_path(model_path)
        # An identity test, not a truth test: estimators that define `__len__` (ensembles) are
        # false when empty and raise when unfitted.
        if self._wrapped_model is not None and hasattr(self._wrapped_model, "save_model"):
            self._wrapped_model.save_model(model_path)
            return
        with open(model_path, "wb") as handle:
            pickle.dump(self._wrapped_model, handle)

    @classmethod
    def _load_artifacts(cls, model_path: str) -> dict:
        """Read the estimator from the file `model_path` (by the class's `load_model` when it has
        one, else by unpickling: the file must come from a trusted source). Returns the
        constructor keywords {"model": estimator}."""
        _check_model_path(model_path)
        if cls._WRAPPED_CLASS is not None and hasattr(cls._WRAPPED_CLASS, "load_model"):
            model = cls._WRAPPED_CLASS.load_model(model_path)
        else:
            with open(model_path, "rb") as handle:
                model = pickle.load(handle)
        return {"model": model}

    @classmethod
    def _unwrap_object(cls, obj):
        """The estimator wrapped inside an estimator block, or `obj` unchanged."""
        if isinstance(obj, ModuleBase) and isinstance(obj, EstimatorBase) and hasattr(obj, "_wrapped_model"):
            return obj._wrapped_model  # pylint: disable=protected-access
        return obj

    def _is_type_to_ignore(self, arg_val) -> bool:
        """Whether `arg_val` already is the table form that the wrapped estimator takes."""
        if isinstance(arg_val, pd.DataFrame) and self._INTERNAL_TIMESERIES_IMPL == "pandas":
            return True
        if isinstance(arg_val, pyspark.sql.DataFrame):
            return self._INTERNAL_TIMESERIES_IMPL == "spark"
        return False

    def _takes_as_is(self, arg_val) -> bool:
        """`_is_type_to_ignore` without importing Spark for values that are no Spark objects."""
        if isinstance(arg_val, pd.DataFrame):
            return self._INTERNAL_TIMESERIES_IMPL == "pandas"
        if type(arg_val).__module__.startswith("pyspark."):
            return self._is_type_to_ignore(arg_val)
        return False

    # ------------------------------------------------------------------ value columns of a fit

    @contextlib.contextmanager
    def _fitting_call(self):
        """Marks the conversions inside as those of a fitting call: when the call ends normally,
        the block keeps the value columns of the data-model series it was fitted on (none after a
        fit on other input), and, of those, the ones it counted as columns of numbers and those
        of them missing in every row (a family base that reads what the columns hold notes them
        as "numbers" and "empty" in the record; a fit that continues training keeps those of the
        fit it continues)."""
        self._fit_record = {"labels": None}
        try:
            yield
            if not self._fit_record.get("continues"):
                # How the fit counted the value columns (a block fitted, loaded or unpickled
                # without it was fitted counting those of a NumPy numeric dtype alone).
                self._value_counting = "numbers"
            if not (self._fit_record.get("continues") and getattr(self, "_fitted_value_labels", None) is not None):
                labels, held = self._fit_record["labels"], self._fit_record.get("numbers")
                empty = self._fit_record.get("empty", ())
                # (None: not known, as for a block fitted, saved or pickled before fits noted it)
                known = labels is not None and held is not None
                self._fitted_number_labels = [label for label in labels if label in held] if known else None
                self._fitted_empty_labels = [label for label in labels if label in empty] if known else None
            self._fitted_value_labels = self._fit_record["labels"]
            self._fitted_value_keys = self._fit_record.get("keys")
        finally:
            self._fit_record = None

    def _fitted_value_layout(self, table, other_labels):
        """The converted `table` (pandas or Spark) as the wrapped estimator is to see it: inside a
        fitting call that starts afresh as it is, its value columns (the columns not named in
        `other_labels`) noted for the block to keep; otherwise (a later call, or a fit that
        continues the training of the fit the block holds) with the value columns the block was
        fitted on, in the fitted order, in the places of the table's own value columns, further
        value columns left out. A table lacking one of them is refused naming it; a continuing fit
        on fewer value columns than those fitted on is left to the estimator's refusal of their
        count."""
        columns = list(table.columns)
        present = [str(column) for column in columns if str(column) not in other_labels]
        record = getattr(self, "_fit_record", None)
        fitted = getattr(self, "_fitted_value_labels", None)
        keys = [value_label_key(column) for column in columns if str(column) not in other_labels]
        fitted_keys = getattr(self, "_fitted_value_keys", None)
        if record is not None and not (record.get("continues") and fitted is not None):
            record["labels"], record["keys"] = present, keys
            return table
        if record is not None:
            record["labels"], record["keys"] = list(fitted), fitted_keys
        if fitted is None:
            return table
        if len(set(present)) != len(present) or len(set(fitted)) != len(fitted):
            return self._value_columns_by_key(table, other_labels, keys, fitted_keys)
        if present == fitted:
            return table
        missing = [label for label in fitted if label not in present]
        if missing and record is not None and len(present) < len(fitted):
            return table
        if missing:
            afresh = (
                "start afresh on this series (sklearn.base.clone(block).fit(frame), or "
                "block.fit(frame, _reset_model=True))" if record is not None else "fit the block on this series"
            )
            raise ValueError(
                "{} was fitted on a series with the value columns {}; this series lacks {} (its value "
                "columns are {}): pass a series that holds every one of them (their order does not "
                "matter, further value columns are left out), or {}".format(
                    type(self).__name__, fitted, ", ".join(repr(label) for label in missing), present, afresh
                )
            )
        by_label = {str(column): column for column in columns if str(column) not in other_labels}
        wanted = set(fitted)
        in_fitted_order = iter(by_label[label] for label in fitted)
        layout = []
        for column in columns:
            if str(column) in other_labels:
                layout.append(column)
            elif str(column) in wanted:
                layout.append(next(in_fitted_order))
        if isinstance(table, pd.DataFrame):
            return table[layout]
        # Spark reads a name as a path (a dot leads into a nested field) unless it is quoted.
        return table.select(*("`{}`".format(str(column).replace("`", "``")) for column in layout))

    def _value_columns_by_key(self, table, other_labels, keys, fitted_keys):
        """`_fitted_value_layout` for value columns whose labels read as the same text (0 and "0"):
        told apart by their labels (`value_label_key`) where the block kept them; where it kept
        their texts alone (an earlier save), read in the order fitted on when the texts come in
        that order. Otherwise refused naming them (ValueError)."""
        columns = list(table.columns)
        values = [column for column in columns if str(column) not in other_labels]
        fitted = getattr(self, "_fitted_value_labels", None)
        if fitted_keys is None and [str(column) for column in values] == fitted:
            return table
        if fitted_keys is not None and keys == fitted_keys:
            return table
        if fitted_keys is not None and len(set(keys)) == len(keys) and set(fitted_keys) <= set(keys):
            # The places of the value columns fitted on, taken by them in the fitted order; further
            # value columns left out.
            by_key, wanted = dict(zip(keys, values)), set(fitted_keys)
            in_fitted_order = iter(by_key[key] for key in fitted_keys)
            layout = [column if str(column) in other_labels else next(in_fitted_order) for column in columns
                      if str(column) in other_labels or value_label_key(column) in wanted]
            if isinstance(table, pd.DataFrame):
                return table[layout]
            return table.select(*("`{}`".format(str(column).replace("`", "``")) for column in layout))
        shown = [str(column) for column in values]
        same = sorted({label for label in shown + list(fitted) if (shown + list(fitted)).count(label) > 1})
        raise ValueError(
            "{} reads the value columns of a series by their labels, and the labels {} of the value columns "
            "fitted on ({}) or of this series ({}) read as the same text, which it cannot tell apart here{}: "
            "pass the value columns fitted on in the order fitted on, or give the columns labels that differ "
            "as texts".format(
                type(self).__name__, ", ".join(repr(label) for label in same),
                fitted if fitted_keys is None else fitted_keys, values,
                " (it keeps them as texts, as saved by an earlier version)" if fitted_keys is None else ""
            )
        )

    def _value_columns_named(self, param, value, dm_value_labels):
        """The value of the value-column parameter `param` as the columns of a data-model series
        whose value columns are labelled `dm_value_labels` (texts) are to be found for a call:
        the value itself here, each column found by its text; a family base that reads a setting
        by the labels of the frame the series was built on gives those labels."""
        return value

    def _value_labels_read(self, dm_value_labels):
        """The value columns of a data-model series (labels, texts) that the estimator is handed,
        in their order: every one here; a family base that leaves some out says which."""
        return dm_value_labels

    def _noting_value_columns(self, data_model):
        """Context around a conversion of the series `data_model`: nothing here; a family base
        that reads value columns by what they hold (`_value_labels_read`) notes it."""
        del data_model
        return contextlib.nullcontext()

    def _judges_value_columns(self) -> bool:
        """Whether the estimator is handed every value column of a series, whatever it holds, and
        judges them itself (so that no family base leaves one out): not here."""
        return False

    def _value_column_place(self, pdf_columns, column, map_to_index):
        """Where the wrapped estimator finds the value column `column` (a label of the series, as
        `_value_columns_named` gives it) among the converted table's `pdf_columns`: its text, or
        its position when `map_to_index` is true (`_get_val_or_loc`)."""
        return self._get_val_or_loc(pdf_columns, column, map_to_index)

    def _value_columns_advice(self, dm_value_labels) -> str:
        """What the refusal of value columns that a series lacks adds after its lists: nothing
        here; a family base that reads its settings by label says how."""
        return ""

    def _names_no_column(self, value) -> bool:
        """Whether the value of a column parameter names no column, so that a data-model series
        need not hold it and the estimator keeps it for the call. No value does here; a family
        base whose estimators mark "no column" by a value of their own says so."""
        return False

    def _time_column_for_call(self, column):
        """The value of the estimator's timestamp parameter for a call, from the time column
        mapped (a position or a name): the column itself here; a family base whose estimators
        take another form of it gives that."""
        return column

    def _reads_time_column(self, time_param, dm_timestamp_label) -> bool:
        """Whether a data-model series reaches the estimator with a time column, given the
        estimator's timestamp parameter `time_param` (not None) and the series' time column
        label (empty when it holds none): always here, a column "timestamp" numbering the rows
        from 0 standing in for a missing one; a family base whose estimators number rows
        without a time column of their own says when not."""
        return True

    def _series_argument(self, X, kwargs):
        """(X, keyword arguments) with which a delegated operation converts its series argument
        into the data-model form: as given here; a family base that reads more of a pandas
        frame (its index) gives the frame and column sources to convert instead."""
        return X, kwargs

    # ------------------------------------------------------------------ column mapping

    def _block_single_param(self, user_col_param, instance_col_param):
        """The column named by the estimator's parameter `instance_col_param` (the first of a
        list), or None when the caller gives its own column or the parameter is not named."""
        if user_col_param is not None or instance_col_param is None:
            return None
        value = getattr(self._wrapped_model, instance_col_param)
        return value[0] if isinstance(value, list) else value

    def _block_multi_param(self, user_col_param, instance_col_param):
        """The distinct columns named by the estimator's parameters `instance_col_param` (in no
        defined order), or None when the caller gives its own columns or none are named."""
        if user_col_param is not None or instance_col_param is None:
            return None
        names = set()
        for param in instance_col_param:
            value = getattr(self._wrapped_model, param)
            if isinstance(value, (list, tuple)):
                names.update(value)
            else:
                names.add(value)
        return list(names)

    def block_ts_col_name(self, user_ts_col_param):
        """The wrapped estimator's timestamp column, unless the caller names one."""
        return self._block_single_param(user_ts_col_param, self._TS_COL_PARAM)

    def block_key_col_name(self, user_key_col_param):
        """The wrapped estimator's key column, unless the caller names one."""
        return self._block_single_param(user_key_col_param, self._KEY_COLS_PARAM)

    def block_value_col_name(self, user_value_col_param):
        """The wrapped estimator's value columns, unless the caller names them."""
        return self._block_multi_param(user_value_col_param, _as_name_list(self._VAL_COLS_PARAM))

    def _get_val_or_loc(self, pdf_columns, column, map_to_index):
        """`column` as text, or its position in `pdf_columns` when `map_to_index` is true."""
        name = str(column)
        if map_to_index:
            return pdf_columns.get_loc(name)
        return name

    def _get_dm_kwargs(
        self,
        kwarg_key_cols_val_initial,
        kwarg_ts_col_val_initial,
        kwarg_val_cols_val_initial,
        dm_id_label,
        dm_timestamp_label,
        dm_value_labels,
        is_multi,
        include_timestamps,
        pdf_columns=None,
        map_to_index=False,
    ):
        """(key, timestamp, values) for the wrapped call, then (key, timestamp, values) to
        restore after it; the value entries are dictionaries by value-column parameter name."""
        cls = self.__class__
        wrapped = self._wrapped_model

        def mapped(column):
            return self._get_val_or_loc(pdf_columns, column, map_to_index)

        if not is_multi:
            kwarg_key_cols_val, remap_key_cols_val = kwarg_key_cols_val_initial, None
        else:
            keys = getattr(wrapped, cls._KEY_COLS_PARAM)
            remap_key_cols_val = keys
            if dm_id_label is not None:
                if isinstance(keys, (list, tuple)):
                    kwarg_key_cols_val = [mapped(column) for column in keys]
                else:
                    kwarg_key_cols_val = mapped(keys)
            elif isinstance(keys, (list, tuple)):
                kwarg_key_cols_val = [mapped(_RESERVED_KEY)]
            else:
                kwarg_key_cols_val = mapped(_RESERVED_KEY)

        if not include_timestamps:
            kwarg_ts_col_val, remap_ts_col_val = kwarg_ts_col_val_initial, None
        else:
            remap_ts_col_val = getattr(wrapped, cls._TS_COL_PARAM)
            kwarg_ts_col_val = self._time_column_for_call(
                mapped(dm_timestamp_label if dm_timestamp_label else _DEFAULT_TIMESTAMP)
            )

        if dm_value_labels is None:
            kwarg_val_cols_val, remap_val_cols_val = kwarg_val_cols_val_initial, None
        else:
            kwarg_val_cols_val, remap_val_cols_val = {}, {}
            def placed(column):
                return self._value_column_place(pdf_columns, column, map_to_index)

            for param in _as_name_list(cls._VAL_COLS_PARAM):
                values = getattr(wrapped, param)
                remap_val_cols_val[param] = values
                values = self._value_columns_named(param, values, dm_value_labels)
                if self._names_no_column(values):
                    kwarg_val_cols_val[param] = values
                elif isinstance(values, (list, tuple)):
                    kwarg_val_cols_val[param] = [placed(column) for column in values]
                else:
                    kwarg_val_cols_val[param] = placed(values)

        return (
            kwarg_key_cols_val,
            kwarg_ts_col_val,
            kwarg_val_cols_val,
            remap_key_cols_val,
            remap_ts_col_val,
            remap_val_cols_val,
        )

    # ------------------------------------------------------------------ series conversion

    @contextlib.contextmanager
    def _convert_to_internal_timeseries_type(self, data_model: AnyTimeSeriesType, **kwargs) -> Tuple[Any, dict]:
        """Context yielding (series in the estimator's form, keyword arguments without the column
        sources). For a `MultiTimeSeries` the estimator's column parameters point at the
        converted columns inside the context; they get their previous values back when the
        context ends, also when it ends by an error."""
        kwargs = dict(kwargs)
        kwarg_key_cols_val = kwargs.pop(KEY_SOURCE_ARG, None)
        kwarg_ts_col_val = kwargs.pop(TIMESTAMP_SOURCE_ARG, None)
        kwarg_val_cols_val = kwargs.pop(VALUE_SOURCE_ARG, None)
        if not isinstance(data_model, MultiTimeSeries):
            yield data_model, kwargs
            return

        cls = self.__class__
        wrapped = self._wrapped_model
        first = data_model.timeseries[0]
        dm_timestamp_label = first.timestamp_label
        dm_value_labels = self._value_labels_read(first.value_labels)
        dm_id_labels = data_model.id_labels if len(data_model.id_labels) > 0 else None
        internal_timeseries = cls._INTERNAL_TIMESERIES_TYPE

        if not internal_timeseries:
            raise ValueError("internal timeseries must be set by the block extending sklearn mixins")
        if not isinstance(internal_timeseries, TimeSeriesType):
            raise ValueError("internal timeseries must be a TimeSeriesType")
        if internal_timeseries == TimeSeriesType.SINGLE and dm_id_labels:
            raise ValueError("cannot provide a multi-time-series to a block that requires a single time-series")

        all_value_columns, named_columns = [], []
        for param in _as_name_list(cls._VAL_COLS_PARAM):
            value = getattr(wrapped, param)
            named = self._value_columns_named(param, value, dm_value_labels)
            if self._names_no_column(named):
                continue
            all_value_columns.extend(value if isinstance(value, (list, tuple)) else [value])
            named_columns.extend(named if isinstance(named, (list, tuple)) else [named])
        if not set(named_columns).issubset(dm_value_labels):
            raise ValueError(
                _MESSAGE_BREAK
                + "the specified value columns in the data model do not contain all columns required by the "
                "underlying block:"
                + _MESSAGE_BREAK
                + "data model args - "
                + str(first.value_labels)
                + _MESSAGE_BREAK
                + "block args - "
                + str(all_value_columns)
                + _MESSAGE_BREAK
                + self._value_columns_advice(first.value_labels)
            )

        if internal_timeseries == TimeSeriesType.SINGLE:
            is_multi = False
        elif internal_timeseries == TimeSeriesType.MULTI:
            is_multi = True
        else:
            is_multi = None
        include_timestamps = None
        if (
            cls._TS_COL_PARAM is not None
            and getattr(wrapped, cls._TS_COL_PARAM) is not None
            and self._reads_time_column(getattr(wrapped, cls._TS_COL_PARAM), dm_timestamp_label)
        ):
            include_timestamps = True

        impl = cls._INTERNAL_TIMESERIES_IMPL
        other_labels = _key_and_time_labels(dm_id_labels, dm_timestamp_label)
        if impl == "numpy":
            log.debug2("Converting from %s to numpy array", type(data_model))
            # An estimator without a timestamp column gets none; the columns left are made
            # numeric so that the array is (time stamps and key labels would make it object).
            pandas_timeseries = _numeric_frame(
                self._fitted_value_layout(
                    _series_columns(
                        data_model.as_pandas(
                            is_multi=is_multi, include_timestamps=include_timestamps if include_timestamps else False
                        ),
                        dm_value_labels,
                        other_labels,
                    ),
                    other_labels,
                )
            )
            timeseries = numeric_array(pandas_timeseries)
            pdf_columns, map_to_index = pandas_timeseries.columns, True
        elif impl == "pandas":
            if not HAVE_PANDAS:
                raise ImportError("Cannot use {} without pandas installed".format(cls))
            log.debug2("Converting from %s to pandas DataFrame", type(data_model))
            timeseries = self._fitted_value_layout(
                _series_columns(
                    data_model.as_pandas(is_multi=is_multi, include_timestamps=include_timestamps),
                    dm_value_labels,
                    other_labels,
                ),
                other_labels,
            )
            pdf_columns, map_to_index = None, False
        else:
            if not HAVE_PYSPARK:
                raise ImportError("Cannot use {} without pyspark installed".format(cls))
            import pyspark as _pyspark  # noqa: F401  pylint: disable=import-outside-toplevel,unused-import

            log.debug2("Converting from %s to pyspark.sql.DataFrame", type(data_model))
            timeseries = self._fitted_value_layout(
                _series_columns(
                    data_model.as_spark(is_multi=is_multi, include_timestamps=include_timestamps),
                    dm_value_labels,
                    other_labels,
                ),
                other_labels,
            )
            pdf_columns, map_to_index = None, False

        (
            kwarg_key_cols_val,
            kwarg_ts_col_val,
            kwarg_val_cols_val,
            _remap_key_cols_val,
            _remap_ts_col_val,
            _remap_val_cols_val,
        ) = self._get_dm_kwargs(
            kwarg_key_cols_val,
            kwarg_ts_col_val,
            kwarg_val_cols_val,
            dm_id_labels,
            dm_timestamp_label,
            dm_value_labels,
            is_multi,
            include_timestamps,
            pdf_columns=pdf_columns,
            map_to_index=map_to_index,
        )

        updated_params = {}
        if cls._TS_COL_PARAM is not None and kwarg_ts_col_val is not None:
            updated_params[cls._TS_COL_PARAM] = kwarg_ts_col_val
        if cls._VAL_COLS_PARAM is not None and kwarg_val_cols_val is not None:
            if isinstance(kwarg_val_cols_val, dict):
                for param in _as_name_list(cls._VAL_COLS_PARAM):
                    updated_params[param] = kwarg_val_cols_val[param]
        if cls._KEY_COLS_PARAM is not None and kwarg_key_cols_val is not None:
            updated_params[cls._KEY_COLS_PARAM] = kwarg_key_cols_val

        # Every parameter changed for the call gets its value from before the call back, after
        # the caller's block, however that block ends.
        reset_params = {name: getattr(wrapped, name) for name in updated_params}
        completed = False
        try:
            if updated_params:
                log.debug3("Updating internal params: %s", updated_params)
                self.set_params(**updated_params)
            yield timeseries, kwargs
            completed = True
        finally:
            if reset_params:
                if completed:
                    self.set_params(**reset_params)
                else:
                    try:
                        self.set_params(**reset_params)
                    except Exception:  # pylint: disable=broad-except
                        # The caller's error is the one to report.
                        log.debug("Could not restore the column parameters %s after an error", reset_params)


# What a call in progress is, kept beside the block (a call sets no attribute on it).
_CALL_STATE = threading.local()


def series_fits(block):
    """Whether the series argument of a fit of `block` is being read (see `_series_call`)."""
    return id(block) in _CALL_STATE.__dict__.get("fitting", ())


def _series_call(func=None, *, none_passes=False, fits=False):
    """Wrap a delegated operation: `X` reaches the body as the data-model form (an array passes
    unconverted, as does a table already in the estimator's own form, and with `none_passes`
    None). Every operation of a block that hands the estimator its series is wrapped so, so that
    each reads a pandas frame or series alike: by label, in the fitted order. `fits` marks a fit,
    whose `_series_argument` sees `series_fits` true."""
    if func is None:
        return functools.partial(_series_call, none_passes=none_passes, fits=fits)
    converting = dm_arg(arg_name="X", inverse_conversion=False, ignore_types=[np.ndarray])(func)

    @functools.wraps(func)
    def call(self, *args, **kwargs):
        by_position = bool(args)
        series = args[0] if by_position else kwargs.get("X")
        if (none_passes and series is None) or self._takes_as_is(series):  # pylint: disable=protected-access
            return func(self, *args, **kwargs)
        if by_position or "X" in kwargs:
            fitting = _CALL_STATE.__dict__.setdefault("fitting", set())
            marked = fits and id(self) not in fitting
            if marked:
                fitting.add(id(self))
            try:
                series, kwargs = self._series_argument(series, dict(kwargs))  # pylint: disable=protected-access
            finally:
                if marked:
                    fitting.discard(id(self))
            if by_position:
                args = (series,) + tuple(args[1:])
            else:
                kwargs["X"] = series
        return converting(self, *args, **kwargs)

    return call


def build_and_fit(cls, X, init_kwargs, fit_kwargs):
    """A new `cls` built with `init_kwargs` and fitted on `X` with `fit_kwargs`."""
    log.debug3("Init Kwargs: %s", init_kwargs)
    log.debug3("Fit Kwargs: %s", fit_kwargs)
    log.debug("Constructing instance of %s", cls.__name__)
    instance = cls(**init_kwargs)
    log.debug("Fitting %s", cls.__name__)
    return instance.fit(X, **fit_kwargs)


class SKLearnEstimatorBaseMixin(SKLearnEstimatorWrapper, EstimatorBase):
    """Default implementation of train and fit for mixin wrapper classes."""

    @classmethod
    def train(cls, X: AnyTimeSeriesType, **kwargs) -> "SKLearnEstimatorMixin":
        """A new block built from the keyword arguments that the wrapped constructor takes and
        fitted on `X` with the others."""
        try:
            init_names = cls._get_valid_init_args()
        except AttributeError:
            init_names = list(inspect.signature(cls._WRAPPED_CLASS.__init__).parameters)
        init_kwargs = {name: value for name, value in kwargs.items() if name in init_names}
        fit_kwargs = {name: value for name, value in kwargs.items() if name not in init_names}
        return build_and_fit(cls, X, init_kwargs, fit_kwargs)

    @_series_call(fits=True)
    def fit(self, X: AnyTimeSeriesType, *args, **kwargs) -> "SKLearnEstimatorMixin":
        """Fit the wrapped estimator on `X`; returns the block."""
        with self._fitting_call():
            with self._convert_to_internal_timeseries_type(X, **dict(kwargs)) as (series, call_kwargs):
                self._wrapped_model = self._wrapped_model.fit(series, *args, **call_kwargs)
        return self


class SKLearnPredictorBaseMixin(SKLearnEstimatorWrapper, PredictorBase):
    """Default implementation of run and predict for mixin wrapper classes."""

    def run(self, X: AnyTimeSeriesType, *args, **kwargs) -> AnyTimeSeriesType:
        """What `predict` gives."""
        return self.predict(X, *args, **kwargs)

    @_series_call
    def predict(self, X: AnyTimeSeriesType, *args, **kwargs) -> AnyTimeSeriesType:
        """The wrapped estimator's `predict` of `X`, unconverted."""
        with self._convert_to_internal_timeseries_type(X, **dict(kwargs)) as (series, call_kwargs):
            return self._wrapped_model.predict(series, *args, **call_kwargs)


class SKLearnTransformerBaseMixin(SKLearnEstimatorWrapper, TransformerBase):
    """Default implementation of run and transform for mixin wrapper classes."""

    def run(self, X: AnyTimeSeriesType, *args, **kwargs) -> AnyTimeSeriesType:
        """What `transform` gives."""
        return self.transform(X, *args, **kwargs)

    @_series_call
    def transform(self, X: AnyTimeSeriesType, *args, **kwargs) -> AnyTimeSeriesType:
        """The wrapped estimator's `transform` of `X`, unconverted."""
        with self._convert_to_internal_timeseries_type(X, **dict(kwargs)) as (series, call_kwargs):
            return self._wrapped_model.transform(series, *args, **call_kwargs)
