"""Mixin base classes for native scikit-learn estimators as blocks.

`SKLearnEstimatorBlockWrapper` saves a wrapped-estimator block as a module directory ("config.yml"
recording the model file's path, relative to the directory, under `_MODEL_BIN_KEY`; the file
`_MODEL_FILE` in `_ARTIFACTS_DIR`) and loads it back. The block mixins combine it with the role's
base mixin of the wrapper foundation and the block framework's role base.

A block fitted on a data-model series also records the value columns it was fitted on, in the
fitted order, under `value_labels` in "config.yml", and which of them it counted as columns of
numbers, and gets them back when loaded (a family base records more of what its blocks were
fitted on the same way). A later call counts those columns so whatever they hold, and refuses one
that comes back holding values that are no numbers (one "ERR" reading makes pandas read a CSV's
column as texts) naming the column and the value, rather than read it as the codes of its texts.

A module directory is trusted input: the wrapped estimator is read back by its class's
`load_model` or by unpickling, which runs code. `load` reads only the model file inside the
directory it is given; a recorded path that is absolute or leads out of the directory is refused.
"""

import contextlib
import numbers
import os
import re
import threading
from typing import Union

import numpy as np
import pandas as pd

from quilta_ts_libs.deps.belcar_core.blocks import BlockSaver
from quilta_ts_libs.deps.belcar_core.module import ModuleConfig
from quilta_ts_libs.deps.belcar_core.toolkit import atomic_paths, chanlog
from quilta_ts_libs.deps.belcar_core.toolkit.errors import fault_reporter
from quilta_ts_libs.deps.belcar_ts.blocks.base import EstimatorBlockBase, PredictorBlockBase, TransformerBlockBase
from quilta_ts_libs.deps.belcar_ts.config import lib_config
from quilta_ts_libs.deps.belcar_ts.data_model import MultiTimeSeries
from quilta_ts_libs.deps.belcar_ts.data_model.conversions import TIMESTAMP_SOURCE_ARG, VALUE_SOURCE_ARG
from quilta_ts_libs.deps.belcar_ts.toolkit.column_forms import counts_as_numbers, holds_number_values, no_number_values
from quilta_ts_libs.deps.belcar_ts.wrapper_foundation import (
    series_fits,
    value_label_key,
    SKLearnEstimatorBaseMixin,
    SKLearnPredictorBaseMixin,
    SKLearnTransformerBaseMixin,
)

log = chanlog.use_channel("SKLWRAPBLOCK")
error = fault_reporter.get(log)


def _check_model_path(model_path):
    """`model_path` as text: a str or None unchanged, another path-like object (`pathlib.Path`)
    by `os.fspath`; anything else is refused."""
    if isinstance(model_path, os.PathLike) and isinstance(os.fspath(model_path), str):
        return os.fspath(model_path)
    if model_path is not None and type(model_path) is not str:  # pylint: disable=unidiomatic-typecheck
        raise TypeError(
            "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)"
            % ("model_path", str.__name__, type(model_path).__name__)
        )
    return model_path


def _inside_directory(relative_path):
    """Whether `relative_path` stays inside the directory it is joined to (lexically)."""
    if os.path.isabs(relative_path) or os.path.splitdrive(relative_path)[0]:
        return False
    normalised = os.path.normpath(relative_path)
    return normalised != os.pardir and not normalised.startswith(os.pardir + os.sep)


def _read_inside(model_path, relative_path):
    """The bytes of the file `relative_path` inside the module directory `model_path`; None where
    the path leads out of it or names no readable file."""
    if not isinstance(relative_path, str) or not _inside_directory(relative_path):
        return None
    try:
        with open(os.path.join(model_path, relative_path), "rb") as handle:
            return handle.read()
    except OSError:
        return None


_VALUE_LABELS_KEY = "value_labels"
# The labels of the value columns where their texts collide: texts and whole numbers as they are.
_VALUE_KEYS_KEY = "value_label_keys"


# How the fit counted the value columns in positions and the defaults: "numbers" (the columns
# holding numbers, of any dtype). A save without the entry counted the columns of a NumPy numeric
# dtype alone (an object column, even of numbers, not), and is read as it was fitted.
_COUNTING_KEY = "value_columns_counted"
_COUNTS_NUMBERS = "numbers"
_COUNTS_NUMERIC_DTYPES = "numeric dtypes"
# Of the value columns fitted on, those the fit counted as columns of numbers (a call counts them
# so whatever they hold, and refuses one that comes back holding values that are no numbers
# rather than read it as their codes), and of those the ones missing in every row (such a column,
# an empty remark, is not refused). A save without the entries is read as a block fitted before
# fits noted them (`ColumnsByLabelMixin._fitted_as_numbers`).
_NUMBERS_KEY = "value_columns_of_numbers"
_EMPTY_KEY = "value_columns_of_numbers_missing_throughout"


def value_labels_config(block):
    """The configuration entry of the value columns `block` was fitted on (empty when none)."""
    labels = getattr(block, "_fitted_value_labels", None)
    if labels is None:
        return {}
    entry = {_VALUE_LABELS_KEY: list(labels),
             _COUNTING_KEY: getattr(block, "_value_counting", None) or _COUNTS_NUMERIC_DTYPES}
    numbers = getattr(block, "_fitted_number_labels", None)
    if numbers is not None:
        entry[_NUMBERS_KEY] = [str(label) for label in numbers]
        entry[_EMPTY_KEY] = [str(label) for label in getattr(block, "_fitted_empty_labels", None) or ()]
    keys = getattr(block, "_fitted_value_keys", None)
    if keys is not None and len(set(labels)) != len(labels):
        # Labels that read as the same text (0 and "0"), kept apart.
        entry[_VALUE_KEYS_KEY] = list(keys)
    return entry


class SKLearnEstimatorBlockWrapper:
    """Base wrapper class that provides mechanism to save blocks"""

    def _fitted_config(self):
        """The configuration entries of what the block was fitted on: its value columns here; a
        family base adds its own."""
        return value_labels_config(self)

    def _fitted_files(self):
        """The small files a family base writes beside the model's file, with `_fitted_config`:
        {path in the module's folder (`_fitted_file_path`): bytes}."""
        return {}

    def _fitted_file_path(self, name):
        """The path in the module's folder of the file `name` of `_fitted_files`."""
        return os.path.join(self._ARTIFACTS_DIR, name)

    def _restore_fitted_config(self, config, read_file=None):
        """Take back what `_fitted_config` recorded, from the loaded configuration; `read_file`
        gives the bytes of a file of `_fitted_files` by its path in the module's folder (None
        where there is no such file)."""
        labels = config.get(_VALUE_LABELS_KEY)
        if labels is not None:
            self._fitted_value_labels = [str(label) for label in labels]
            counting = config.get(_COUNTING_KEY, _COUNTS_NUMERIC_DTYPES)
            self._value_counting = counting if counting in (_COUNTS_NUMBERS, _COUNTS_NUMERIC_DTYPES) else _COUNTS_NUMBERS
            numbers, empty = config.get(_NUMBERS_KEY), config.get(_EMPTY_KEY, [])
            if (isinstance(numbers, list) and isinstance(empty, list)
                    and {str(label) for label in numbers + empty} <= set(self._fitted_value_labels)):
                self._fitted_number_labels = [str(label) for label in numbers]
                self._fitted_empty_labels = [str(label) for label in empty]
            keys = config.get(_VALUE_KEYS_KEY)
            if isinstance(keys, list) and len(keys) == len(labels) and [str(k) for k in keys] == self._fitted_value_labels:
                self._fitted_value_keys = [value_label_key(key) for key in keys]

    def save(self, model_path: Union[str, os.PathLike]):
        """Write the block into the module directory `model_path`.

        The directory is written beside `model_path` and moved into place when complete: a save
        that fails or is killed leaves what was there before as it was."""
        model_path = _check_model_path(model_path)
        log.debug2("Saving model to %s", os.path.normpath(model_path))  # (the save resolves the path as given)
        # What the block was fitted on, before anything is written: an entry that cannot be
        # written is refused while the directory is as it was.
        fitted = self._fitted_config()
        files = self._fitted_files()
        block_saver = BlockSaver(
            self,
            model_path=model_path,
            library_name=lib_config.library_name,
            library_version=lib_config.library_version,
        )
        with block_saver:
            artifacts_rel_path, artifacts_abs_path = block_saver.add_dir(self._ARTIFACTS_DIR)
            model_path = os.path.join(artifacts_abs_path, self._MODEL_FILE)
            self._save_artifacts(model_path)
            for relative, content in files.items():
                _, folder = block_saver.add_dir(os.path.dirname(relative))
                with open(os.path.join(folder, os.path.basename(relative)), "wb") as handle:
                    handle.write(content)
            block_saver.update_config(
                {self._MODEL_BIN_KEY: os.path.join(artifacts_rel_path, self._MODEL_FILE), **fitted}
            )

    @classmethod
    def load(cls, model_path: Union[str, os.PathLike]) -> "SKLearnEstimatorBlockWrapper":
        """A new block of this class read from the module directory `model_path`."""
        model_path = _check_model_path(model_path)
        log.debug2("Loading model from %s", model_path)
        with atomic_paths.reading(model_path) as readable:  # no save moves entries in meanwhile
            model_path = readable
            config = ModuleConfig.load_for(cls, model_path)
            model_bin_rel_path = config.get(cls._MODEL_BIN_KEY)
            error.value_check(
                "<BTS60736558E>",
                model_bin_rel_path is not None,
                "Missing required '{}' key in model config",
                cls._MODEL_BIN_KEY,
            )
            error.value_check(
                "<BTS60736559E>",
                isinstance(model_bin_rel_path, str) and _inside_directory(model_bin_rel_path),
                "'{}' must be a path inside the module directory, got '{}'",
                cls._MODEL_BIN_KEY,
                model_bin_rel_path,
            )
            model_bin_path = os.path.join(model_path, model_bin_rel_path)
            kwargs = dict(**cls._load_artifacts(model_bin_path))
            block = cls(**kwargs)
            block._restore_fitted_config(config, lambda relative: _read_inside(model_path, relative))  # pylint: disable=protected-access
            return block


_WHOLE_NUMBER = re.compile(r"[+-]?[0-9]+")


def _is_whole_number(value):
    return isinstance(value, numbers.Integral) and not isinstance(value, (bool, np.bool_))


# The value columns that positions do not count, of the calls in progress: {id(block): labels}.
_UNCOUNTED = threading.local()
# The series each of those calls noted: {id(block): data-model series}.
_NOTED = threading.local()
# Of those value columns, the ones the call's series names itself (built with value_columns):
# {id(block): labels}; read (a text column as its codes) though positions and defaults skip them.
_NAMED_BY_SERIES = threading.local()


def _series_names_value_columns(data_model):
    """Whether the value columns of the data-model series `data_model` were named where it was
    built (`value_columns` of a MultiTimeSeries or TimeSeries), not taken as every other column."""
    backend = getattr(data_model, "_backend", None)
    if backend is None and data_model.timeseries:
        backend = getattr(data_model.timeseries[0], "_backend", None)
    return bool(getattr(backend, "value_columns_named", False))


def _holds_stamps(dtype):
    return pd.api.types.is_datetime64_any_dtype(dtype) or isinstance(dtype, pd.PeriodDtype)


def _as_names(names):
    return [names] if isinstance(names, str) else list(names or [])


def _reads_as_whole_number(label):
    return _WHOLE_NUMBER.fullmatch(str(label)) is not None


def _value_label(column, labels, order):
    """The label (a text) among the value labels `labels` of a series that the setting `column`
    names: the label it is, or whose text it is (the integer labels 0 and 1 of a frame are the
    labels "0" and "1" of its series); where no label reads as a whole number, a whole number is
    a position in `order`, the value columns as the estimator sees them, as in an array. None
    where it names none of them."""
    text = str(column)
    if text in labels:
        return text
    if _is_whole_number(column) and not any(_reads_as_whole_number(label) for label in labels):
        if 0 <= column < len(order):
            return order[column]
    return None


class ColumnsByLabelMixin:
    """How a block reads the columns its settings name in a data-model series (and so in a pandas
    frame, which reaches it as one): by label, the integer labels 0 and 1 of a frame made from an
    array as 0 and 1 (also as the texts "0" and "1"); on a frame whose labels are no whole numbers
    (named columns), a whole number names the column at that position, as in an array, so that
    the defaults read a frame as they read its array; a setting of None names no column, and the
    estimator takes it as it does for an array (every column, or its default ones). A setting
    that names none of the series' value columns is refused naming the labels it holds."""

    # What a setting of None names, for an estimator whose series holds more than its value
    # columns (a key column): {parameter: "every" (every value column) or "first" (the first)}.
    _NONE_NAMES = {}
    # Whether a frame's one column of time stamps is its time column (None: for transformers).
    _FRAME_STAMPS_ARE_TIME = None
    # Whether the estimator hands on the value columns its column parameters do not name, as
    # they are (a scaler scales the columns named and keeps the others beside them): then every
    # value column reaches what the block answers (see `_value_columns_named_by_parameters`).
    _HANDS_ON_OTHER_COLUMNS = False

    def _names_no_column(self, value):
        return value is None or super()._names_no_column(value)

    def _estimator_value_order(self, dm_value_labels):
        """The value labels in the order the estimator sees them: the order fitted on, for a call
        that reads a series in it (see `_fitted_value_layout`), else the series' own."""
        fitted = getattr(self, "_fitted_value_labels", None)
        record = getattr(self, "_fit_record", None)
        afresh = record is not None and not (record.get("continues") and fitted is not None)
        if fitted is None or afresh or len(set(fitted)) != len(fitted) or not set(fitted) <= set(dm_value_labels):
            return list(dm_value_labels)
        return list(fitted)

    def _value_columns_named(self, param, value, dm_value_labels):
        if dm_value_labels is None:
            return super()._value_columns_named(param, value, dm_value_labels)
        labels = [str(label) for label in dm_value_labels]
        # Positions and the defaults count the numeric value columns alone, as in an array.
        uncounted = self._uncounted_labels()
        order = [label for label in self._estimator_value_order(labels) if label not in uncounted]
        if value is None and type(self)._NONE_NAMES.get(param) is not None and labels:
            if not order:
                raise ValueError(
                    "{} reads the numeric value columns of a series where `{}` is None, and this series holds "
                    "none: its value columns are {} ({} hold text or time stamps, or are the block's key or "
                    "time column). Name the columns to read, e.g. {}=[{!r}]".format(
                        type(self).__name__, param, labels, sorted(uncounted & set(labels)), param, labels[0]))
            return list(order) if type(self)._NONE_NAMES[param] == "every" else order[:1]
        if self._names_no_column(value):
            return super()._value_columns_named(param, value, dm_value_labels)

        def named(column):
            label = _value_label(column, labels, order)
            return column if label is None else label

        if isinstance(value, (list, tuple)):
            return [named(column) for column in value]
        return named(value)

    def _series_argument(self, X, kwargs):
        """A pandas frame for a transformer block (or a block that says so by
        `_FRAME_STAMPS_ARE_TIME`): its one column of time stamps is the series' time column,
        so that a frame with a time column reads as the array of its values (the estimator gets
        the time column only where its time parameter names one). A block reads a frame as it
        was fitted: where the value columns it was fitted on hold that column's label (fitted
        on it as a value, or on its text), or its value settings name it by label, the column
        stays a value column."""
        reads_time = type(self)._FRAME_STAMPS_ARE_TIME
        if reads_time is None:
            reads_time = isinstance(self, TransformerBlockBase)
        if (isinstance(X, pd.DataFrame) and reads_time
                and kwargs.get(TIMESTAMP_SOURCE_ARG) is None and kwargs.get(VALUE_SOURCE_ARG) is None):
            stamped = [c for c, dtype in zip(X.columns, X.dtypes) if _holds_stamps(dtype)]
            if len(stamped) == 1 and X.shape[1] > 1 and not self._reads_as_value(str(stamped[0])):
                kwargs = dict(kwargs)
                kwargs[TIMESTAMP_SOURCE_ARG] = stamped[0]
        return super()._series_argument(X, kwargs)

    def _reads_as_value(self, label):
        """Whether the column labelled `label` (a text) is read as a value column: fitted on as
        one (by a call that is no fit), or named by label by a value setting."""
        fitted = getattr(self, "_fitted_value_labels", None)
        if fitted is not None and not series_fits(self) and label in fitted:
            return True
        for param in _as_names(type(self)._VAL_COLS_PARAM):
            value = getattr(self._wrapped_model, param, None)
            named = value if isinstance(value, (list, tuple)) else [value]
            if any(isinstance(column, str) and column == label for column in named):
                return True
        return False

    def _value_labels_read(self, dm_value_labels):
        """For an estimator handed an array: the value columns of numbers alone, with those of
        text or time stamps (`_uncounted_labels`) that the series names itself (a MultiTimeSeries
        built with value_columns), that a column setting names by label, or, for a
        call that reads a series as fitted, that the block was fitted on; the others are left
        out, so that the estimator's defaults (every column, the first) and positions read the
        numeric columns, as in the array of those, and no column reaches it, nor what it passes
        on, as codes. A series none of whose value columns is left is refused naming them."""
        labels = super()._value_labels_read(dm_value_labels)
        others = _UNCOUNTED.__dict__.get(id(self), ())
        if (labels is None or not others or type(self)._INTERNAL_TIMESERIES_IMPL != "numpy"
                or self._judges_value_columns()):
            return labels
        texts = [str(label) for label in labels]
        named = _NAMED_BY_SERIES.__dict__.get(id(self), ())
        read = [label for label, text in zip(labels, texts)
                if text not in others or text in named or self._named_by_label(text, texts)]
        if labels and not read:
            raise ValueError(
                "{} reads the numeric value columns of a series, and this series holds none: its value columns {} "
                "hold text or time stamps. Pass the columns of numbers (a column of numbers stored as texts reads "
                "as numbers by pd.to_numeric(frame[{!r}]))".format(type(self).__name__, texts, texts[0]))
        return read

    def _named_by_label(self, label, labels):
        """Whether a column setting names the value column `label` (a text) among the value
        labels `labels` by its label (not by position), or the call reads the series as fitted
        and the block was fitted on that column."""
        fitted = getattr(self, "_fitted_value_labels", None)
        record = getattr(self, "_fit_record", None)
        afresh = record is not None and not (record.get("continues") and fitted is not None)
        if fitted is not None and not afresh and label in fitted:
            return True
        whole_numbers = any(_reads_as_whole_number(text) for text in labels)
        params = _as_names(type(self)._VAL_COLS_PARAM) + [
            param for param in (type(self)._KEY_COLS_PARAM, type(self)._TS_COL_PARAM) if isinstance(param, str)]
        for param in params:
            value = getattr(self._wrapped_model, param, None)
            for column in value if isinstance(value, (list, tuple)) else [value]:
                if isinstance(column, str) and column == label:
                    return True
                if _is_whole_number(column) and whole_numbers and str(column) == label:
                    return True
        return False

    def _uncounted_labels(self):
        """The labels (texts) of the value columns of the call's series that positions and the
        defaults do not count: columns of text or time stamps (anything not numeric), and the
        columns the block's key and time parameters name."""
        labels = set(_UNCOUNTED.__dict__.get(id(self), ()))
        for param in (type(self)._KEY_COLS_PARAM, type(self)._TS_COL_PARAM):
            value = getattr(self._wrapped_model, param, None) if isinstance(param, str) else None
            for column in value if isinstance(value, (list, tuple)) else [value]:
                if isinstance(column, str):
                    labels.add(column)
        return labels

    @contextlib.contextmanager
    def _convert_to_internal_timeseries_type(self, data_model, **kwargs):
        """The conversion of the foundation, noting for its duration which value columns of the
        series are not numeric (`_uncounted_labels`)."""
        with self._noting_value_columns(data_model):
            with super()._convert_to_internal_timeseries_type(data_model, **kwargs) as converted:
                yield converted

    def _counts_as_before(self):
        """Whether the call counts the value columns as a block saved without the entry
        `_COUNTING_KEY` was fitted (the columns of a NumPy numeric dtype, dtype.kind in "biufc":
        an object column of numbers not): a call of a block
        loaded from such a save, or unpickled from a block fitted before fits noted how they
        count, other than a fit that starts afresh."""
        counting = getattr(self, "_value_counting", None)
        if counting is None and getattr(self, "_fitted_value_labels", None) is not None:
            counting = _COUNTS_NUMERIC_DTYPES  # (a block pickled before fits recorded it)
        if counting != _COUNTS_NUMERIC_DTYPES:
            return False
        record = getattr(self, "_fit_record", None)
        fitted = getattr(self, "_fitted_value_labels", None)
        return record is None or bool(record.get("continues") and fitted is not None)

    @contextlib.contextmanager
    def _noting_value_columns(self, data_model):
        """Notes, for the duration of the context, which value columns of the series
        `data_model` hold no numbers (`_uncounted_labels`, `_value_labels_read`)."""
        calls, noted = _UNCOUNTED.__dict__, _NOTED.__dict__
        if noted.get(id(self)) is data_model and id(self) in calls:
            # (a call noting the series it is already noting: as noted)
            yield
            return
        uncounted, frame, places, by_dtype = set(), None, {}, False
        if (isinstance(data_model, MultiTimeSeries) and data_model.timeseries
                and type(self)._INTERNAL_TIMESERIES_IMPL != "spark"):  # (a Spark table is not collected here)
            frame = data_model.as_pandas(include_timestamps=False)
            by_dtype = self._counts_as_before()
            places = {}
            for position, column in enumerate(frame.columns):
                places.setdefault(str(column), position)
            dtypes, of_dtype = list(frame.dtypes), {}
            for label in data_model.timeseries[0].value_labels or ():
                place = places.get(str(label))
                if place is None:
                    continue
                dtype = dtypes[place]
                if by_dtype:
                    counted = dtype.kind in "biufc"
                elif dtype == object:  # (what an object column holds is read from its values)
                    counted = counts_as_numbers(frame.iloc[:, place])
                else:
                    if dtype not in of_dtype:
                        of_dtype[dtype] = counts_as_numbers(frame.iloc[:0, place])
                    counted = of_dtype[dtype]
                if not counted:
                    uncounted.add(str(label))
        named = set(uncounted) if uncounted and _series_names_value_columns(data_model) else set()
        record = getattr(self, "_fit_record", None)
        fitted = getattr(self, "_fitted_value_labels", None)
        afresh = record is not None and not (record.get("continues") and fitted is not None)
        if afresh and frame is not None:
            # The value columns counted as numbers, for the block to keep, and those of them
            # missing in every row (an empty remark read back from a CSV).
            # (column by column: no copy of the whole frame)
            record["numbers"] = {str(label) for label in data_model.timeseries[0].value_labels or ()
                                 if str(label) not in uncounted and str(label) in places}
            record["empty"] = {label for label in record["numbers"]
                               if not frame.iloc[:, places[label]].notna().any()}
        as_numbers, texts = [], {}
        if not afresh and fitted is not None and uncounted:
            # The columns fitted on as numbers that hold none now (texts): a call that reads the
            # series as fitted counts them as the fit did, so that positions and the defaults
            # name the columns they named then, and refuses those it reads that hold values
            # that are no numbers (not one that held no value at the fit, an empty remark).
            as_numbers = [label for label in fitted if label in uncounted and label in places
                          and self._fitted_as_numbers(label, named, frame.iloc[:, places[label]])]
            if getattr(self, "_fitted_number_labels", None) is None:
                as_numbers = self._as_numbers_as_read_at_fit(as_numbers, uncounted, fitted, places)
            empty = set(getattr(self, "_fitted_empty_labels", None) or ())
            texts = self._values_that_are_no_numbers(frame, places, [c for c in as_numbers if c not in empty])
        kept = _NAMED_BY_SERIES.__dict__
        previous = calls.get(id(self)), noted.get(id(self)), kept.get(id(self))
        # (a block that counts as it was fitted before fits counted by what the columns hold
        # counts the columns of a numeric dtype alone, as then)
        counted = set() if by_dtype else set(as_numbers)
        calls[id(self)], noted[id(self)], kept[id(self)] = uncounted - counted, data_model, named
        try:
            if texts:
                self._refuse_texts_fitted_as_numbers(texts)
            yield
        finally:
            if previous[0] is None:
                for table in (calls, noted, kept):
                    table.pop(id(self), None)
            else:
                calls[id(self)], noted[id(self)], kept[id(self)] = previous

    def _fitted_as_numbers(self, label, named, column):
        """Whether the value column `label` (a text) that the block was fitted on held numbers
        at the fit; `column` is what it holds now. A block fitted before fits noted it (a save
        without the entry, a pickle) is taken to have been fitted on numbers in a column that
        the call's series does not name itself (`named`) and that holds values that read as
        numbers beside those that do not (a reading "ERR" among numbers); a column of texts
        alone (a remark, a site code, read as its codes or not read) it reads as it did."""
        numbers = getattr(self, "_fitted_number_labels", None)
        if numbers is not None:
            return label in numbers
        return label not in named and holds_number_values(column)

    def _as_numbers_as_read_at_fit(self, guessed, uncounted, fitted, places):
        """For a block fitted before fits noted which value columns held numbers: of the value
        columns fitted on that hold texts now (`uncounted`), those the call counts as fitted as
        numbers. `guessed` are those `_fitted_as_numbers` takes so. Where the block keeps which
        columns its estimator read at the fit (`_value_columns_read_at_fit`, a family base's),
        those count as numbers whatever they hold, and the guess stands only where the columns
        the estimator then reads are those: otherwise (a text code column beside, some of its
        codes such as "12" reading as numbers) the other columns count by what they hold now,
        as the block counted them when it was fitted."""
        read_at_fit = getattr(self, "_value_columns_read_at_fit", None)
        read_at_fit = None if read_at_fit is None else read_at_fit()
        if read_at_fit is None:
            return guessed
        known = [label for label in fitted if label in uncounted and label in places and label in read_at_fit]
        with_guess = [label for label in fitted if label in guessed or label in known]
        if with_guess == known:
            return known
        calls = _UNCOUNTED.__dict__
        previous = calls.get(id(self))
        calls[id(self)] = uncounted - set(with_guess)
        try:
            read = [str(label) for label in self._value_columns_handed_on(list(fitted))]
        except (ValueError, IndexError, KeyError, TypeError):
            read = None  # (the positions name no column so)
        finally:
            if previous is None:
                calls.pop(id(self), None)
            else:
                calls[id(self)] = previous
        return with_guess if read is not None and set(read) == set(read_at_fit) else known

    @staticmethod
    def _values_that_are_no_numbers(frame, places, labels):
        """{label: (values that read as no number, dtype, rows, the label as the frame has it)} of the value columns `labels` of
        the call's series (`frame`, its columns' `places` by label) that hold such values
        ("ERR"), in the order of `labels`."""
        texts = {}
        for label in labels:
            values = no_number_values(frame.iloc[:, places[label]])
            if len(values):
                own = frame.columns[places[label]]  # (as the caller's frame has it: 2, not "2")
                texts[label] = (values, frame.iloc[:, places[label]].dtype, len(frame),
                                own.item() if isinstance(own, np.generic) else own)
        return texts

    def _value_columns_named_by_parameters(self, labels):
        """Of the value columns `labels` (texts, in the order the estimator sees them), those
        whose values reach what the block answers, for an estimator that reads the columns its
        column parameters name alone (the call's positions and defaults counting them as the
        conversion does): every one for a block without column parameters, one whose estimator
        hands on the others (`_HANDS_ON_OTHER_COLUMNS`) or one whose parameter leaves the
        columns to the estimator's own default."""
        params = _as_names(type(self)._VAL_COLS_PARAM)
        if not params or type(self)._HANDS_ON_OTHER_COLUMNS:
            return list(labels)
        texts, named = [str(label) for label in labels], set()
        for param in params:
            value = getattr(self._wrapped_model, param, None)
            if value is None and type(self)._NONE_NAMES.get(param) is None:
                return list(labels)
            if value is not None and self._names_no_column(value):
                continue
            try:
                given = self._value_columns_named(param, value, texts)
            except (ValueError, IndexError, KeyError, TypeError):
                return list(labels)  # (refused by the conversion as well)
            named.update(str(column) for column in (given if isinstance(given, (list, tuple)) else [given]))
        return [label for label in labels if str(label) in named] if named else list(labels)

    def _refuse_texts_fitted_as_numbers(self, texts):
        """Refuse (ValueError) a call whose series holds values that are no numbers in value
        columns the block was fitted on as numbers (`texts`, from `_values_that_are_no_numbers`),
        naming each such column it reads and its first such value: read as numbers, the column
        would reach the estimator as the codes of its values."""
        fitted = list(getattr(self, "_fitted_value_labels", None) or ())
        # Of those, the ones whose values reach what the block answers: every one (the estimator
        # reads it, or hands it on as it is, as a transformer does the columns it does not
        # scale), unless a family base whose estimator reads some alone says which
        # (`_value_columns_handed_on`). It is defined by such a base alone, none here, so that it
        # is the base's wherever the base stands among a block's bases.
        handed_on = getattr(self, "_value_columns_handed_on", None)
        read = set(self._value_columns_named_by_parameters(fitted) if handed_on is None else handed_on(fitted))
        refused = [label for label in texts if label in read]
        if not refused:
            return
        shown = "; ".join(
            "{!r} ({}) holds {!r}{}".format(
                label, texts[label][1], texts[label][0][0],
                "" if len(texts[label][0]) == 1 else " and {} more of its {} values that are no numbers".format(
                    len(texts[label][0]) - 1, texts[label][2]))
            for label in refused)
        raise ValueError(
            "{} was fitted on the value column(s) {} as numbers, and this series gives them values that are no "
            "numbers: {}. It reads them as numbers (not as codes of their texts): mend those values, or pass the "
            "columns as numbers, e.g. frame[{!r}] = pd.to_numeric(frame[{!r}], errors=\"coerce\"), which reads "
            "what is no number as a missing value".format(
                type(self).__name__, refused, shown, texts[refused[0]][3], texts[refused[0]][3]))

    def _get_dm_kwargs(self, kwarg_key_cols_val_initial, kwarg_ts_col_val_initial, kwarg_val_cols_val_initial,
                       dm_id_label, dm_timestamp_label, dm_value_labels, is_multi, include_timestamps, *args,
                       **kwargs):
        """The column mapping of the foundation; a keyed series given to an estimator whose key
        parameter names no column (None, its default) has its key column named by the series' own
        key labels for the call (so that the defaults take a keyed series)."""
        param = type(self)._KEY_COLS_PARAM
        unnamed = (is_multi and dm_id_label is not None and len(dm_id_label) > 0 and param is not None
                   and getattr(self._wrapped_model, param, "") is None)
        if unnamed:
            setattr(self._wrapped_model, param, dm_id_label[0] if len(dm_id_label) == 1 else list(dm_id_label))
        try:
            result = super()._get_dm_kwargs(
                kwarg_key_cols_val_initial, kwarg_ts_col_val_initial, kwarg_val_cols_val_initial, dm_id_label,
                dm_timestamp_label, dm_value_labels, is_multi, include_timestamps, *args, **kwargs)
        finally:
            if unnamed:
                setattr(self._wrapped_model, param, None)
        if unnamed:
            result = result[:3] + (None,) + result[4:]
        return result

    def _value_column_place(self, pdf_columns, column, map_to_index):
        if map_to_index and pdf_columns is not None and str(column) not in pdf_columns:
            # A frame's integer labels stay integers in the converted table.
            text = str(column)
            places = [position for position, label in enumerate(pdf_columns) if str(label) == text]
            if places:
                return places[0]
        return super()._value_column_place(pdf_columns, column, map_to_index)

    def _value_columns_advice(self, dm_value_labels):
        params = [name for name in ([type(self)._VAL_COLS_PARAM] if isinstance(type(self)._VAL_COLS_PARAM, str)
                                    else list(type(self)._VAL_COLS_PARAM or []))]
        labels = [str(label) for label in dm_value_labels]
        example = labels[0] if labels else "name"
        return (
            "{} reads the columns that {} name by their labels: this series' value columns are labelled {} "
            "(a frame's integer labels 0, 1, ... as the texts '0', '1', ...). A whole number names the column "
            "of that label, or, where no label is a whole number, the column at that position among the numeric "
            "value columns, as in an array (columns of text or time stamps and the block's key and time columns "
            "are not counted). "
            "Name columns the series holds, e.g. {}=[{!r}], or pass the frame's array".format(
                type(self).__name__, " and ".join("`{}`".format(p) for p in params), labels,
                params[0] if params else "feature_columns", example))


class SKLearnEstimatorMixin(ColumnsByLabelMixin, SKLearnEstimatorBaseMixin, SKLearnEstimatorBlockWrapper,
                            EstimatorBlockBase):
    """Default implementation of train and fit for mixin wrapper classes for blocks."""


class SKLearnPredictorMixin(SKLearnPredictorBaseMixin, SKLearnEstimatorBlockWrapper, PredictorBlockBase):
    """Default implementation of run and predict for mixin wrapper classes for blocks."""


class SKLearnTransformerMixin(SKLearnTransformerBaseMixin, SKLearnEstimatorBlockWrapper, TransformerBlockBase):
    """Default implementation of run and transform for mixin wrapper classes for blocks."""
