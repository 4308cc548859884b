"""Family base of the forecaster blocks.

`ForecasterBase` comes first among the bases of a forecaster block. It declares that a data-model
series reaches the forecaster as one series, and lets the class-level `train` name the horizon
`pred_win` for a forecaster whose constructor calls it `prediction_win`. `predict` without data
asks the forecaster for its forecast from the end of the training data.

A forecaster whose constructor collects keyword options (`**kwargs`, as the statistical engine
forecaster does for `samples_per_season`, `p_max` and the like) takes those options in its
constructor, not in `fit`: `train` hands every keyword that the forecaster's `fit` does not name
to the constructor, so `HWAdditive.train(x, samples_per_season=24)` builds the block as
`HWAdditive(samples_per_season=24)` does and fits it on x.

The statistical engine forecaster (its time column parameter is `ts_icol_loc`) takes its time
column as a list holding one position, such as [0], and reads -1 in a column parameter as no
column named. On a data-model series its blocks hand it the series' time column in that list
form; a column parameter left at -1 stays -1 and is not looked for among the series' columns, so
with the defaults every value column of the series is a target, and columns named by label
reach it as positions. `EngineColumnsMixin` holds that rule; the family base of the
forecast-interval detector blocks, whose detector is built on the same forecaster, takes it too.

Time, for those blocks: rows without a time column follow the rows fitted on, as an array's rows
do, whatever the index of the frame or series that holds them (a series without a time column
reaches the forecaster without one, not with its rows numbered from 0). A pandas frame or series
given as it is takes its time from a DatetimeIndex (or PeriodIndex), or from its one column of
time stamps; a column of time stamps is never a value. A frame with time stamps in more than one
place (two such columns, or one beside a DatetimeIndex), and a data-model series with time stamps
among its value columns, are refused naming the columns, with the call that names the time column.
Time stamps on a pandas calendar reach the engine as the positions of their rows in the calendar
fitted on (kept through save and load); stamps that do not increase from row to row are refused,
naming the row; see `engine_time`.

Values, for those blocks: a value column is one of numbers (booleans count as the numbers 0 and 1,
as in the array of the frame's values), also in dtype object where its values are numbers or
missing (floats, ints, decimals, booleans, None: read as float64, NaN where missing); a column of
texts, categories or anything else that the engine reads as a value (every value column when no
target column is named, else those the column parameters name: `_value_columns_read` decides) is
refused naming it, with the columns to pass instead. Columns and stamps in pandas' Arrow dtypes,
and columns in its masked dtypes (Int64, Float64, boolean, pd.NA where missing), are read as the
same values in NumPy dtypes (float64 with NaN where values are missing).

A fit on a fitted forecaster continues its training (the forecaster's `fit` does so): the rows
of that fit are numbered in the calendar already fitted on, as the rows of a prediction are, its
value columns are read by their labels in the fitted order, and the rows that are not later than
the last row trained on are skipped as at prediction (the block logs how many): the forecaster
is handed the later rows alone, so a missing value among the rows trained on (which the first fit
took) does not make a later fit fail, while one among the later rows in a column the forecaster
reads (every value column when no target column is named, else the targets and supporting features
named) is refused naming its row and column; the value columns it does not read (a remark, a site
code) reach it as zeros where they hold a missing value or anything but numbers (texts, "",
labels), at a continuing fit and at a prediction, so that whatever they hold is no concern of the
forecaster.
So a fit on rows that overlap those trained on (the same frame again, the whole history after
`set_params`, the growing folds of a time-series split) trains on its later rows alone, and a fit
on rows all trained on leaves the fit as it was. A fit whose rows at time stamps trained on hold
other values than those trained on there (another series on the same dates, a revised value) is
refused, also when later rows follow, with the ways to start afresh: the block keeps the time and
the values of its last rows and of rows spread over the earlier ones (`trained_rows`), in the
value columns the engine reads, matched with those of the fit as the block's layout matches
them (by label, or by text where the texts tell them apart: the columns 0 and 1 of a frame are
the columns "0" and "1" of its CSV read back; columns it does not read may change). Values are the
same as numbers within a millionth of their column's scale (`trained_rows.same_columns`), so the
same rows read back through pandas' CSV or JSON, parquet or float32, or with their columns in
another order, are the same rows; a row trained on while missing may hold a value now. A fit
that fails leaves the block as it was: the record it keeps after the fit is made before the
engine trains. A save of an earlier version, whose record kept digests, refuses other values only
at a fit with no later rows, as that version did; the rows of its record that a fit's frame holds
again are kept as numbers from then on, as a new block keeps them. A fit with
another count of those columns meets the engine's refusal of the count. A block fitted on rows
without time stamps (an array, a frame with a RangeIndex) reads the rows of a later frame as
following them, as an array's rows do, whatever the frame's index: a continuing fit or a
prediction on a frame with time stamps numbers its rows on from those trained on.

A block serves one caller at a time: a call hands the wrapped estimator its column parameters for
the call's duration, so calls that overlap on one block see each other's.
"""

import contextlib
import inspect
import logging
import numbers
import threading

import numpy as np
import pandas as pd

from quilta_ts_libs.deps.belcar_ts.blocks.forecasting.engine_time import (
    GAPS_AS_MISSING_ROWS,
    GAPS_CLOSED,
    FrameCalendar,
    check_increasing,
    has_numpy_form,
    in_nanoseconds,
    numpy_form,
    warn_uneven_gaps,
)
from quilta_ts_libs.deps.belcar_ts.blocks.forecasting.trained_rows import VALUES_FILE, TrainedRows, label_key
from quilta_ts_libs.deps.belcar_ts.data_model.conversions import TIMESTAMP_SOURCE_ARG, VALUE_SOURCE_ARG, TimeSeriesType
from quilta_ts_libs.deps.belcar_ts.toolkit.column_forms import dtype_holds_numbers as _dtype_holds_numbers
from quilta_ts_libs.deps.belcar_ts.toolkit.column_forms import holds_numbers as _holds_numbers
from quilta_ts_libs.deps.belcar_ts.wrapper_foundation import build_and_fit
from quilta_ts_libs.utils.messages.messages import Messages

_log = logging.getLogger(__name__)


def _fit_keywords_beside_constructor_options(wrapped):
    """For a class whose constructor collects keyword options and whose `fit` does not: the
    names `fit` takes by keyword (besides the series) and the constructor's named parameters.
    None for any other class."""
    init_params = inspect.signature(wrapped.__init__).parameters
    fit_params = inspect.signature(wrapped.fit).parameters
    if not any(p.kind is inspect.Parameter.VAR_KEYWORD for p in init_params.values()):
        return None
    if any(p.kind is inspect.Parameter.VAR_KEYWORD for p in fit_params.values()):
        return None
    keyword_kinds = (inspect.Parameter.POSITIONAL_OR_KEYWORD, inspect.Parameter.KEYWORD_ONLY)
    fit_names = [name for name, p in list(fit_params.items())[2:] if p.kind in keyword_kinds]
    init_names = [name for name, p in list(init_params.items())[1:] if p.kind in keyword_kinds]
    return fit_names, init_names


# The time column parameter of the statistical engine forecaster.
_ENGINE_TIME_PARAM = "ts_icol_loc"
# The target column parameter of the statistical engine forecaster: naming none, it forecasts
# every value column.
_ENGINE_TARGET_PARAM = "target_column_indices"
# The configuration entry of the calendar of the time stamps a block was fitted on.
_CALENDAR_KEY = "time_calendar"
# The configuration entry written when a block was fitted on rows without time stamps.
_STAMPS_KEY = "time_stamps_fitted"
# The configuration entry of what a forecaster block keeps of the rows it was trained on.
_TRAINED_ROWS_KEY = "time_trained_rows"
# The binary file of the values of the rows kept (in the module's folder, beside the model's file).
_TRAINED_ROWS_FILE = VALUES_FILE
# What the frame of the call under way tells of its time beyond its stamps (where they are, the
# index's freq), from the reading of the frame to the engine's time, kept per thread and block so
# that a prediction writes nothing on the block. It does not make one block safe for callers that
# overlap: a block serves one caller at a time (each call sets the wrapped estimator's column
# parameters for its duration).
_FRAME_TIME = threading.local()
# A fit that starts its forecaster afresh although it holds a fit (`_reset_model`), per thread
# and block, from the block's `fit` to the start of the fitting call.
_FIT_AFRESH = threading.local()


def _note_frame_time(block, note):
    _FRAME_TIME.note = (id(block), note)


def _take_frame_time(block):
    owner, note = getattr(_FRAME_TIME, "note", (None, None))
    _FRAME_TIME.note = (None, None)
    return note if owner == id(block) else None


def _take_fit_afresh(block):
    owner = getattr(_FIT_AFRESH, "owner", None)
    _FIT_AFRESH.owner = None
    return owner == id(block)


class EngineColumnsMixin:
    """The column parameters of the statistical engine forecaster, for the blocks that wrap it
    or a detector built on it (the forecast-interval detectors): a base ahead of the wrapper
    foundation. Another estimator's columns are left to the foundation."""

    def _wraps_engine_forecaster(self):
        return type(self)._TS_COL_PARAM == _ENGINE_TIME_PARAM

    def _names_no_column(self, value):
        """-1 names no column for the engine forecaster."""
        if self._wraps_engine_forecaster():
            return isinstance(value, numbers.Integral) and not isinstance(value, bool) and value == -1
        return super()._names_no_column(value)

    def _judges_value_columns(self):
        """The engine forecaster is handed every value column and judges each (a column of texts
        it reads is refused naming it, one it does not read reaches it as zeros)."""
        return self._wraps_engine_forecaster() or super()._judges_value_columns()

    def _time_column_for_call(self, column):
        """The engine forecaster takes its time column as a list holding its position."""
        if self._wraps_engine_forecaster():
            return [column]
        return super()._time_column_for_call(column)

    def _reads_time_column(self, time_param, dm_timestamp_label):
        """A series without a time column reaches the engine forecaster without one when its
        time parameter names none: the forecaster numbers the rows on from those fitted on."""
        if self._wraps_engine_forecaster() and not dm_timestamp_label and self._names_no_column(time_param):
            return False
        if self._wraps_engine_forecaster() and self._numbers_rows_on() and self._names_no_column(time_param):
            return False
        return super()._reads_time_column(time_param, dm_timestamp_label)

    def _numbers_rows_on(self):
        """Whether the rows of this call follow the rows trained on whatever their time stamps:
        the block was fitted on rows without time stamps, and the call is no fit that starts
        afresh."""
        if getattr(self, "_fitted_time_stamps", True):
            return False
        record = getattr(self, "_fit_record", None)
        return record is None or record.get("continues", False)

    def _fit_continues_training(self):
        """Whether the fit under way continues the training of the fit the block holds (the
        forecaster blocks), rather than starting afresh (the alarms refit)."""
        return False

    def _keeps_trained_rows(self):
        """Whether the block keeps what it needs of the rows trained on to refuse a later fit of
        other values at the same time stamps (the blocks whose fit continues training)."""
        return False

    def _gaps_reading(self):
        """What the block does with the gaps of time stamps without a calendar (for the warning)."""
        return GAPS_AS_MISSING_ROWS

    def _series_argument(self, X, kwargs):
        """A pandas frame or series for the engine forecaster, with its time column named: its
        DatetimeIndex (or PeriodIndex) as a column, or its one column of time stamps. Anything
        else, and a call that names its time column itself, as given."""
        if not self._wraps_engine_forecaster():
            return super()._series_argument(X, kwargs)
        # What the frame tells of its time beyond its stamps, for this call's conversion.
        _note_frame_time(self, None)
        if kwargs.get(TIMESTAMP_SOURCE_ARG) is not None:
            return super()._series_argument(X, kwargs)
        of_series = isinstance(X, pd.Series)
        if of_series:
            X = X.to_frame(name=X.name if X.name is not None else "value")
        if not isinstance(X, pd.DataFrame):
            return super()._series_argument(X, kwargs)
        values = kwargs.get(VALUE_SOURCE_ARG)
        candidates = list(X.columns) if values is None else [c for c in X.columns if c in set(_as_list(values))]
        stamped = [c for c in candidates if _holds_time_stamps(X[c].dtype)]
        indexed = _holds_time_stamps(X.index.dtype)
        if len(stamped) + int(indexed) > 1:
            raise ValueError(_several_time_columns_message(type(self).__name__, stamped, indexed))
        if stamped:
            kwargs[TIMESTAMP_SOURCE_ARG] = stamped[0]
            _note_frame_time(self, {"place": "the column {!r}".format(stamped[0]), "freq": None})
        elif indexed:
            _note_frame_time(self, {
                "place": "the {}'s index".format("series" if of_series else "frame"),
                "freq": getattr(X.index, "freq", None) if isinstance(X.index, pd.DatetimeIndex) else None,
            })
            name = _free_label(X.index.name if X.index.name is not None else "timestamp", X.columns)
            X = X.reset_index(names=name)
            kwargs[TIMESTAMP_SOURCE_ARG] = name
        return X, kwargs

    @contextlib.contextmanager
    def _fitting_call(self):
        """A fitting call also keeps, when it ends normally, the calendar of the time stamps
        fitted on (none after a fit on other input) and whether it read time stamps; a fit that
        continues training keeps those of the fit it continues."""
        continues = self._fit_continues_training()
        with super()._fitting_call():
            self._fit_record["continues"] = continues
            yield
            if not continues:
                self._fitted_time_calendar = self._fit_record.get("time_calendar")
                self._fitted_time_stamps = self._fit_record.get("stamped", False)
            if self._keeps_trained_rows():
                # Made before the engine trained (`_note_trained_rows`): nothing here can fail.
                self._trained_rows = self._fit_record.get(
                    "trained_rows", getattr(self, "_trained_rows", None) if continues else None)

    def _engine_time(self, table, column):
        """`table` with its time column `column` as the engine is to read it: time stamps that
        do not increase refused; on a calendar, the positions of the rows in the calendar fitted
        on; otherwise as they are, in nanoseconds (see `engine_time`). The rows of a fit that
        continues training are numbered in the calendar of the fit it continues; the forecaster
        skips those not later than the last row trained on, as at prediction."""
        note = _take_frame_time(self) or {}
        place = note.get("place") or "the series' time column {!r}".format(column)
        owner = type(self).__name__
        stamps = table[column]
        check_increasing(stamps, place, owner)
        stamps = in_nanoseconds(stamps)
        record = getattr(self, "_fit_record", None)
        if record is not None and not record.get("continues"):
            calendar, times = FrameCalendar.fitted_on(stamps, note.get("freq"))
            record["time_calendar"] = calendar
            record["stamped"] = True
            if calendar is None:
                warn_uneven_gaps(stamps, place, owner, self._gaps_reading(), note.get("freq"))
                times = stamps
        else:
            calendar = getattr(self, "_fitted_time_calendar", None)
            times = stamps if calendar is None else calendar.positions(stamps, place, owner)
        later = None
        if record is not None and self._keeps_trained_rows():
            later = self._note_trained_rows(record, table, column, times, place)
        if not (times is stamps and stamps.dtype == table[column].dtype):
            table = table.copy(deep=False)
            table.isetitem(list(table.columns).index(column),
                           np.asarray(times) if calendar is not None else stamps.array)
        if later is not None and not later.all():
            # The forecaster is handed the rows it trains on alone: a missing value among rows
            # trained on long ago (which the first fit took) is not one of this fit's.
            table = table.iloc[np.flatnonzero(later)]
        return table

    def _unread_columns_as_zeros(self, table, other_labels):
        """`table` with the value columns that the forecaster does not read (a remark, a site
        code, beside the target columns named; see `_value_columns_read`) and that hold a missing
        value or anything but numbers (texts, "", labels) as zeros: the rows of a continuing fit
        and of a prediction reach the forecaster through its prediction, which refuses a missing
        value in any column, and those columns hold nothing it learns. The other columns stay as
        they are, and the table is built in one step however many columns change."""
        values = [c for c in table.columns if str(c) not in other_labels]
        read = set(self._value_columns_read(values))
        unread = [k for k, c in enumerate(table.columns) if str(c) not in other_labels and c not in read]
        if not unread:
            return table
        columns = table.iloc[:, unread]
        # A column of texts or labels reads as numbers only where pandas parses it so: "" (what
        # `fillna("")` writes, what a CSV read with `keep_default_na=False` gives) parses as a
        # missing value, so every such column is zeroed, whatever it holds.
        numbers = {dtype: _dtype_holds_numbers(dtype) for dtype in set(columns.dtypes)}
        gaps = columns.isna().to_numpy().any(axis=0) | ~np.array([numbers[d] for d in columns.dtypes], dtype=bool)
        zeroed = [unread[k] for k in np.flatnonzero(gaps)]
        if not zeroed:
            return table
        kept = np.setdiff1d(np.arange(table.shape[1]), zeroed)
        order = np.empty(table.shape[1], dtype=np.intp)
        order[kept] = np.arange(kept.size)
        order[zeroed] = kept.size + np.arange(len(zeroed))
        # (Side by side on positions, so that an index with repeated labels is no concern.)
        zeros = pd.DataFrame(np.zeros((len(table), len(zeroed))))
        rebuilt = pd.concat([table.iloc[:, kept].reset_index(drop=True), zeros], axis=1).iloc[:, order]
        rebuilt.index, rebuilt.columns = table.index, table.columns
        return rebuilt

    def _note_trained_rows(self, record, table, column, times, place):
        """For the fit under way: the rows the engine is to train on (those later than the last
        row trained on), noted for the block to keep when the fit ends, with their values in the
        columns the engine reads (`_value_columns_read`), matched with the columns kept as the
        layout matched them (`TrainedRows`: by label, or by text where the texts tell them
        apart); a continuing fit whose rows at time stamps trained on hold other values in those
        columns (as numbers, see `trained_rows`) is refused (ValueError), the block left as it
        was, whether later rows follow or not. A fit that reads another count of columns than
        those kept meets the engine's own refusal of its columns. Rows an earlier version kept as
        digests are compared by their digests (of the columns the engine reads where it counted
        them, else of every numeric column) where that version compared them, at a fit with no
        later rows; a fit with later rows trains on those; either way the rows of such a record
        that the fit's frame holds are kept as numbers from then on. The record the block keeps
        after the fit is made here, before the engine trains, so that a fit that fails leaves the
        block as it was.

        Returns, for a continuing fit, which rows are later than the last one trained on (the
        rows the forecaster is handed; the others are skipped, logged with their count, and a
        missing value among them is no concern of this fit), else None. A missing value among the
        later rows in a column the engine reads is refused (the engine's refusal, naming the row
        and the column) where the forecaster learns them through its prediction (not an exogenous
        algorithm's, which takes them as they are); the columns it does not read are not looked at."""
        ints = np.asarray(times.array.asi8 if isinstance(times, pd.Series) else times, dtype=np.int64)
        continues = bool(record.get("continues"))
        kept = getattr(self, "_trained_rows", None) if continues else None
        read = self._value_columns_read([c for c in table.columns if c != column])
        keys = [label_key(c) for c in read]
        values = table[read].to_numpy(dtype=np.float64, na_value=np.nan)
        shown = pd.Series(table[column]).reset_index(drop=True)
        later = np.ones(len(ints), dtype=bool)
        if continues:
            last = self._wrapped_model.get_last_updated()
            later = ints > last
            if kept is not None and not later.all():
                digested = None
                if later.any():
                    pass  # digests were compared only at a fit with no later rows
                elif kept.has_digests and kept.columns is None:
                    numeric = [c for c in table.columns if c != column and _dtype_holds_numbers(table[c].dtype)]
                    digested = table[numeric].to_numpy(dtype=np.float64, na_value=np.nan)
                elif kept.has_digests and kept.columns == len(read):
                    digested = values
                past = ~later
                row = kept.first_other_row(ints[past], values[past], keys,
                                           None if digested is None else digested[past])
                if row is not None:
                    row = int(np.flatnonzero(past)[row])
                    raise ValueError(_other_values_message(type(self).__name__, place, kept, shown, row))
                if kept.has_digests:
                    read_again = kept.read_again(ints[past], values[past], keys)
                    if read_again is not kept:
                        kept = record["trained_rows"] = read_again
            if not later.all():
                _log.warning(
                    "%s continues its training: skipping %d row(s) of %s at or before the last time stamp it was "
                    "trained on (%s); training on the %d later row(s)", type(self).__name__, int((~later).sum()),
                    place, kept.last_shown if kept is not None else shown.iloc[int(np.flatnonzero(~later)[-1])],
                    int(later.sum()))
            if not getattr(self._wrapped_model, "is_exogenous_pipeline_", False):
                # The rows the forecaster learns through its prediction, which refuses missing values.
                _refuse_missing_values(type(self).__name__, read, len(read) == len(table.columns) - 1, values,
                                       later, place, shown, kept.last_shown if kept is not None else None)
        if later.any():
            record["trained_rows"] = (kept or TrainedRows()).added(
                ints[later], values[later], str(shown.iloc[-1]), keys)
        return later if continues else None

    def _value_columns_read(self, columns):
        """Of the value columns `columns`, those the engine reads: every one when the block names
        no target column (the engine forecasts each), else those its column parameters name."""
        params = _as_list(type(self)._VAL_COLS_PARAM or [])
        named = set()
        for param in params:
            given = getattr(self._wrapped_model, param, -1)
            if self._names_no_column(given):
                if param == _ENGINE_TARGET_PARAM:
                    return list(columns)
                continue
            # (As the conversion found them: by label, or by position where no label is a whole number.)
            given = self._value_columns_named(param, given, [str(c) for c in columns])
            named.update(str(c) for c in (given if isinstance(given, (list, tuple)) else [given]))
        if not named:
            return list(columns)
        return [c for c in columns if str(c) in named]

    def _value_columns_handed_on(self, labels):
        """Of the value columns `labels`, those whose values reach what the block answers (the
        columns refused where they come back holding texts, see
        `ColumnsByLabelMixin._refuse_texts_fitted_as_numbers`): the engine forecaster's answers
        come of the value columns it reads (`_value_columns_read`), one it does not read reaches
        it as zeros; another estimator's, of those its column parameters name
        (`_value_columns_named_by_parameters`)."""
        if self._wraps_engine_forecaster():
            return self._value_columns_read(labels)
        return self._value_columns_named_by_parameters(labels)

    def _value_columns_read_at_fit(self):
        """The labels (texts) of the value columns the engine forecaster read at the fit, as
        the rows it keeps of them name them; None where it keeps none."""
        labels = getattr(getattr(self, "_trained_rows", None), "labels", None)
        if not self._wraps_engine_forecaster() or labels is None:
            return None
        return [str(label) for label in labels]

    def _fitted_config(self):
        entries = super()._fitted_config()
        calendar = getattr(self, "_fitted_time_calendar", None)
        if calendar is not None:
            entries[_CALENDAR_KEY] = calendar.to_config(type(self).__name__)
        if getattr(self, "_fitted_time_stamps", True) is False:
            entries[_STAMPS_KEY] = False
        trained = getattr(self, "_trained_rows", None)
        if trained is not None:
            entries[_TRAINED_ROWS_KEY] = trained.to_config(self._fitted_file_path(_TRAINED_ROWS_FILE))
        return entries

    def _fitted_files(self):
        files = super()._fitted_files()
        trained = getattr(self, "_trained_rows", None)
        if trained is not None and trained.labels is not None:
            files[self._fitted_file_path(_TRAINED_ROWS_FILE)] = trained.values_bytes()
        return files

    def _restore_fitted_config(self, config, read_file=None):
        super()._restore_fitted_config(config, read_file)
        entry = config.get(_CALENDAR_KEY)
        if entry is not None:
            self._fitted_time_calendar = FrameCalendar.from_config(dict(entry))
        if config.get(_STAMPS_KEY) is False:
            self._fitted_time_stamps = False
        entry = config.get(_TRAINED_ROWS_KEY)
        if entry is not None:
            self._trained_rows = TrainedRows.from_config(
                entry, "The entry {!r} of {}'s config.yml".format(_TRAINED_ROWS_KEY, type(self).__name__), read_file)

    def _fitted_value_layout(self, table, other_labels):
        """For the engine forecaster: columns in pandas' Arrow dtypes as the same values in NumPy
        dtypes; a data-model series whose value columns hold time stamps is refused, as the
        forecaster would forecast them as values, and so is one whose value columns read as
        values hold anything but numbers (booleans count as 0 and 1)."""
        if self._wraps_engine_forecaster() and isinstance(table, pd.DataFrame):
            if any(has_numpy_form(dtype) for dtype in table.dtypes):
                table = table.copy(deep=False)
                for position in range(table.shape[1]):
                    table.isetitem(position, numpy_form(table.iloc[:, position]))
            stamped = [
                c for c, dtype in zip(table.columns, table.dtypes)
                if str(c) not in other_labels and _holds_time_stamps(dtype)
            ]
            if stamped:
                raise ValueError(
                    "{} reads the value columns of a series as values, and the value column(s) {} hold "
                    "time stamps: name the time column as the series' time column, e.g. MultiTimeSeries(frame, "
                    "timestamp_column={!r}), or drop the column from the frame".format(
                        type(self).__name__, stamped, stamped[0]
                    )
                )
        table = super()._fitted_value_layout(table, other_labels)
        if self._wraps_engine_forecaster() and isinstance(table, pd.DataFrame):
            self._refuse_values_that_are_no_numbers(table, other_labels)
            stamped = [c for c in table.columns if str(c) in other_labels and _holds_time_stamps(table[c].dtype)]
            if len(stamped) == 1:
                table = self._engine_time(table, stamped[0])
            record = getattr(self, "_fit_record", None)
            if self._keeps_trained_rows() and (record is None or record.get("continues")):
                # (A continuing fit, or a prediction: both reach the forecaster through its
                # prediction, with time stamps or without.)
                table = self._unread_columns_as_zeros(table, other_labels)
        return table

    def _refuse_values_that_are_no_numbers(self, table, other_labels):
        """Refuse a value column that the forecaster reads as values (`_value_columns_read`: every
        one when it names no target column, else those its column parameters name) and that holds
        no numbers (ValueError naming it)."""
        read = self._value_columns_read([c for c in table.columns if str(c) not in other_labels])
        others = [c for c in read if not _holds_numbers(table[c])]
        if others:
            raise ValueError(_no_numbers_message(type(self).__name__, others, table))


def _no_numbers_message(block_name, others, table):
    shown = ", ".join("{!r} ({})".format(c, table[c].dtype) for c in others)
    return (
        "{} forecasts every value column it reads as numbers, and the column(s) {} hold no numbers: "
        "nothing can be forecast for them. Pass the frame without them, e.g. frame.drop(columns={!r}), "
        "or name the value columns the block forecasts (target_column_indices=[...]); a column of "
        "numbers stored as texts reads as numbers by pd.to_numeric(frame[{!r}])".format(
            block_name, shown, list(others), others[0]
        )
    )


def _refuse_missing_values(block_name, read, every_one, values, later, place, shown, last_shown):
    """The engine's refusal (Exception, "QUILTATSLIBS0067E") of a continuing fit whose rows later
    than the last one trained on hold a missing value in a column the forecaster reads (`read`,
    every value column when `every_one`; `values` are theirs, as numbers), naming the first such
    row and its column. A column it does not read is no concern of the fit. The advice names only
    fills that never change a value once trained on."""
    rows = np.flatnonzero(later)
    if not rows.size:
        return
    missing = np.isnan(values[rows])
    if not missing.any():
        return
    at, col = (int(k[0]) for k in np.nonzero(missing))
    row = int(rows[at])
    named = ""
    if every_one:
        drop, fill = "frame.dropna()", 'frame.interpolate(limit_area="inside")'
    else:
        columns = repr(list(read)) if len(read) <= _COLUMNS_SHOWN else "columns"
        drop = "frame.dropna(subset={})".format(columns)
        fill = 'frame[{0}] = frame[{0}].interpolate(limit_area="inside")'.format(columns)
        if columns == "columns":
            named = ", columns being the list of the {} columns it reads".format(len(read))
    raise Exception(
        "{} Row {} of {} (time stamp {}) holds a missing value in the column {!r}: {} continues its training on "
        "the rows after the last time stamp it was trained on{}, and those rows must be complete in the columns it "
        "reads. Drop the rows that are not ({}), filling first, if you wish, only the gaps between known values "
        "({}){}, so that a missing last value waits for a later day: a value once trained on must not change. "
        "Missing values among the rows trained on, and in the columns it does not read, do not matter".format(
            Messages.get_message(message_id="QUILTATSLIBS0067E"), row, place, shown.iloc[row], read[col],
            block_name, "" if last_shown is None else " ({})".format(last_shown), drop, fill, named))


# How many of the columns a block reads its refusal of a missing value shows in its advice.
_COLUMNS_SHOWN = 6


def _other_values_message(block_name, place, kept, shown, row):
    return (
        "{} continues its training at a second fit, and row {} of {} (time stamp {}) is at or before the last "
        "time stamp it was trained on ({}), while it holds other values than those it was trained on at that "
        "time stamp: the fit would skip it, and the block would go on answering for the series it was trained "
        "on. To fit it on this series, start afresh: fit a fresh block (sklearn.base.clone(block).fit(frame)), "
        "or call block.fit(frame, _reset_model=True); to go on training it, pass the rows after {} (the rows "
        "trained on may come again, with the values they had)".format(
            block_name, row, place, shown.iloc[row], kept.last_shown, kept.last_shown
        )
    )


def _as_list(names):
    return [names] if isinstance(names, str) else list(names)


def _holds_time_stamps(dtype):
    """Whether values of `dtype` are time stamps (dates and times, with or without a zone, or
    periods)."""
    return pd.api.types.is_datetime64_any_dtype(dtype) or isinstance(dtype, pd.PeriodDtype)


def _free_label(label, columns):
    """`label`, or `label` with "_" appended until no column of `columns` has it."""
    taken = {str(c) for c in columns}
    label = str(label)
    while label in taken:
        label += "_"
    return label


def _several_time_columns_message(block_name, stamped, indexed):
    places = ["the column {!r}".format(c) for c in stamped] + (["the frame's index"] if indexed else [])
    example = stamped[0] if stamped else "time"
    return (
        "{} reads one time column, and this frame holds time stamps in {}: name the time column, e.g. "
        "MultiTimeSeries(frame, timestamp_column={!r}, value_columns=[...]) or timestamp_source={!r}, "
        "with the value columns beside it (time stamps are never values)".format(
            block_name, " and ".join(places), example, example
        )
    )


class ForecasterBase(EngineColumnsMixin):
    """First base of the forecaster blocks."""

    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.SINGLE

    @classmethod
    def train(cls, X, **kwargs):
        """A new block built and fitted on `X` (see the estimator mixin's `train`); for a
        forecaster whose constructor collects keyword options, the keywords its `fit` does not
        name build the block and the others go to `fit`."""
        if "pred_win" in kwargs:
            params = inspect.signature(cls._WRAPPED_CLASS.__init__).parameters
            if "pred_win" not in params and "prediction_win" in params:
                kwargs["prediction_win"] = kwargs.pop("pred_win")
        names = None
        if not hasattr(cls, "_get_valid_init_args"):
            names = _fit_keywords_beside_constructor_options(cls._WRAPPED_CLASS)
        if names is None:
            return super().train(X, **kwargs)
        fit_names, init_names = names
        fit_kwargs = {k: v for k, v in kwargs.items() if k in fit_names and k not in init_names}
        init_kwargs = {k: v for k, v in kwargs.items() if k not in fit_kwargs}
        return build_and_fit(cls, X, init_kwargs, fit_kwargs)

    def fit(self, X, *args, **kwargs):
        """Fit the wrapped forecaster on `X`; on a fitted block this continues its training on
        the rows `X`, which follow those trained on (the forecaster's `fit` does so), unless
        `_reset_model` asks the forecaster to train afresh. Returns the block."""
        afresh = kwargs.get("_reset_model", args[1] if len(args) > 1 else False)
        _FIT_AFRESH.owner = id(self) if afresh else None
        try:
            return super().fit(X, *args, **kwargs)
        finally:
            _FIT_AFRESH.owner = None

    def _fit_continues_training(self):
        """A fit continues training when the forecaster holds fitted models and the call does
        not ask it to train afresh."""
        afresh = _take_fit_afresh(self)
        return bool(getattr(self._wrapped_model, "model", None)) and not afresh

    def _keeps_trained_rows(self):
        return True

    def __sklearn_is_fitted__(self):
        """The engine forecaster is fitted once it holds fitted models (it sets its attributes
        ending in "_" when built)."""
        if self._wraps_engine_forecaster():
            return bool(getattr(self._wrapped_model, "model", None))
        return super().__sklearn_is_fitted__()

    def _gaps_reading(self):
        return GAPS_CLOSED

    def predict(self, X=None, *args, **kwargs):
        """The wrapped forecaster's `predict` of `X`; without `X`, its forecast from the end of
        the data it was fitted on."""
        if X is None:
            return self._wrapped_model.predict(None, *args, **kwargs)
        return super().predict(X, *args, **kwargs)
