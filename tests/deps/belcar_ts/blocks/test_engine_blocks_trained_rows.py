"""What a forecaster block keeps of the rows it was trained on, and how a second fit is compared
with it: a block pickled by the version before (c8940826, whose record kept digests) goes on as
the block loaded from its save; a fit that fails leaves the block as it was; a block saved by
that version goes on through a daily job that reads its history back through CSV, JSON or
float32; the record stays small with many columns; values are the same relative to their
column's scale; columns whose labels collide as texts (0 and "0") stay two columns; a row trained
on while missing may hold a value now. The cases are drawn by seeded generators."""

import copy
import io
import os
import pickle
import shutil
import sys

import numpy as np
import pandas as pd
import pytest
import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
if HERE not in sys.path:
    sys.path.insert(0, HERE)

from test_engine_blocks_frame_time_roads import (  # noqa: E402
    CASES,
    FIT,
    FORECASTERS,
    IDS,
    MORE,
    NEW,
    SAVES,
    _answers,
    _assert_same,
    _class,
    _frame,
    _in_other_zone,
    _layout,
    _old_cases,
    _other_series,
    _outcome,
    _quiet,
    _seed,
)

from quilta_ts_libs.deps.belcar_ts.blocks.forecasting import trained_rows  # noqa: E402

FC_IDS = IDS[:len(FORECASTERS)]
OLD = os.path.join(SAVES, "c8940826")


def _through(road, values):
    """The frame of floats `values` read back through `road` (its index kept)."""
    if road == "CSV":
        back = pd.read_csv(io.StringIO(values.to_csv(index=False)))
    elif road == "JSON":
        back = pd.read_json(io.StringIO(values.to_json(orient="records")), orient="records")
    elif road == "float32":
        back = values.astype("float32")
    else:
        raise AssertionError(road)
    return back.set_axis(values.index).astype("float64")


# ---------------------------------------------------------------- pickles of the version before

def test_a_block_pickled_by_the_version_before_goes_on_as_the_block_loaded_from_its_save(tmp_path):
    """The forecasters c8940826 pickled (frame.pkl beside its saves, made by make_saves.py
    --pickles) unpickle into a block whose seeded second fits (the same rows, later rows, rows
    overlapping the trained ones and going on, read back through CSV or not, other values with
    and without later rows) answer or refuse as those of the block loaded from its save, and
    whose save loads and goes on alike."""
    made = _old_cases()
    rng = np.random.default_rng(_seed("old pickles"))
    for case in made.PICKLED["c8940826"]:
        cls = _class(made.CASES[case][0])
        frame = made.frame(case)
        with open(os.path.join(OLD, case, "frame.pkl"), "rb") as handle:
            pickled = handle.read()
        loaded = cls.load(os.path.join(OLD, case, "frame"))
        _assert_same(_quiet(_answers, pickle.loads(pickled), frame.iloc[made.FIT:], False),
                     _quiet(_answers, loaded, frame.iloc[made.FIT:], False), case)
        for k in range(4):
            start = int(rng.integers(0, made.FIT - 4))
            end = made.FIT + [0, 2, int(rng.integers(3, made.NEW - 2)), 1][k]
            rows = frame.iloc[start:end]
            if k == 1:
                rows = rows.assign(v=_through("CSV", rows[["v"]])["v"])
            if k == 3:
                rows = rows.assign(v=rows["v"] * 2.0)
            what = "%s, rows %d:%d, fit %d" % (case, start, end, k)
            block, twin = pickle.loads(pickled), copy.deepcopy(loaded)
            got, want = _outcome(lambda: block.fit(rows)), _outcome(lambda: twin.fit(rows))
            assert isinstance(got, str) == isinstance(want, str), (what, got, want)
            rest = frame.iloc[max(end, made.FIT):]
            _assert_same(_quiet(_answers, block, rest, False), _quiet(_answers, twin, rest, False), what)
            folder = os.fspath(tmp_path / ("%s-%d" % (case, k)))
            block.save(folder)
            again, twin_again = cls.load(folder), copy.deepcopy(twin)
            more = pd.concat([rows, frame.iloc[max(end, made.FIT):max(end, made.FIT) + 2]])
            got, want = _outcome(lambda: again.fit(more)), _outcome(lambda: twin_again.fit(more))
            assert isinstance(got, str) == isinstance(want, str), (what, got, want)
            rest = frame.iloc[max(end, made.FIT) + 2:]
            _assert_same(_quiet(_answers, again, rest, False), _quiet(_answers, twin_again, rest, False),
                         what + ": saved, loaded")


def _failing_fits(frame, as_column, rng, cls):
    """name -> a fit that fails on a block fitted on frame.iloc[:FIT]."""
    def keeping_fails(block):
        original = trained_rows.TrainedRows.added

        def broken(self, *args, **kwargs):
            raise RuntimeError("the record could not be kept")

        trained_rows.TrainedRows.added = broken
        try:
            block.fit(_layout(frame.iloc[FIT - 3:FIT + 5], as_column))
        finally:
            trained_rows.TrainedRows.added = original

    other = _other_series(frame, rng)
    return {
        "other values at the stamps trained on": lambda block: block.fit(_layout(other.iloc[:FIT], as_column)),
        "other values, later rows after them": lambda block: block.fit(_layout(other.iloc[:FIT + 4], as_column)),
        "the record of the rows cannot be kept": keeping_fails,
    }


@pytest.mark.parametrize("path", FORECASTERS, ids=FC_IDS)
def test_a_fit_that_fails_leaves_the_block_as_it_was(path, tmp_path):
    """Over generated calendars x zones x units, on the block or on the block saved and loaded: a
    second fit that fails (other values refused, with or without later rows; the record of the
    rows trained on failing to be kept) leaves the block answering as before, at the same last
    row trained on, with the same record, and a later fit goes on as the array's."""
    cls = _class(path)
    for k, (calendar, zone, unit, seed) in enumerate(CASES[FORECASTERS.index(path) + 1::11][:3]):
        frame, as_column, rng = _frame(calendar, zone, unit, seed)
        what = "%s, %s, unit %s, seed %d" % (calendar, zone, unit, seed)
        v = frame["v"].to_numpy()[:, None]
        block = _quiet(cls(prediction_horizon=3).fit, _layout(frame.iloc[:FIT], as_column))
        if k % 2:
            block.save(os.fspath(tmp_path / str(k)))
            block = cls.load(os.fspath(tmp_path / str(k)))
        by_array = cls(prediction_horizon=3).fit(v[:FIT])
        new = _layout(frame.iloc[FIT:FIT + NEW], as_column)
        last, record = block._wrapped_model.get_last_updated(), block._trained_rows.to_config()
        for name, fit in _failing_fits(frame, as_column, rng, cls).items():
            with pytest.raises((ValueError, RuntimeError)):
                _quiet(fit, block)
            assert block._wrapped_model.get_last_updated() == last, (what, name)
            assert block._trained_rows.to_config() == record, (what, name)
            _assert_same(_quiet(_answers, block, new, False), _answers(by_array, v[FIT:FIT + NEW], False),
                         what + ": " + name)
        _quiet(block.fit, _layout(frame.iloc[FIT - 5:FIT + 4], as_column))
        by_array.fit(v[FIT:FIT + 4])
        _assert_same(_quiet(_answers, block, _layout(frame.iloc[FIT + 4:FIT + 4 + NEW], as_column), False),
                     _answers(by_array, v[FIT + 4:FIT + 4 + NEW], False), what + ": a later fit")


# ---------------------------------------------------------------- saves of the version before

@pytest.mark.parametrize("road", ["CSV", "JSON", "float32"])
def test_a_daily_job_on_a_block_saved_by_the_version_before_goes_on_every_day(road, tmp_path):
    """The forecasters c8940826 saved (record of digests): a job that each day loads the block,
    fits it on its history read back through `road` with the new day's row after it, and saves
    it, trains every day on the new row alone, as the array's twin fitted on that row; the
    digests of rows whose last bits the road moved are no refusal where later rows follow."""
    made = _old_cases()
    for case in made.PICKLED["c8940826"]:
        cls = _class(made.CASES[case][0])
        frame, values = made.frame(case), made.values(case)[:, None]
        folder = os.fspath(tmp_path / case)
        shutil.copytree(os.path.join(OLD, case, "frame"), folder)
        by_array = cls.load(os.path.join(OLD, case, "array"))
        for day in range(made.FIT, made.FIT + made.NEW - 2):
            history = _through(road, frame.iloc[:day])
            block = cls.load(folder)
            _quiet(block.fit, pd.concat([history, frame.iloc[day:day + 1]]))
            block.save(folder)
            by_array.fit(values[day:day + 1])
            _assert_same(_quiet(_answers, cls.load(folder), frame.iloc[day + 1:], False),
                         _answers(by_array, values[day + 1:], False), "%s, %s, day %d" % (case, road, day))
        with pytest.raises(ValueError, match="holds other values"):
            _quiet(cls.load(folder).fit, frame.iloc[:made.FIT + made.NEW - 2].assign(v=lambda f: f["v"] + 1.0))


# ---------------------------------------------------------------- the cost of the record

@pytest.mark.parametrize("width", [1, 7, 60, 300])
def test_the_record_stays_small_with_many_columns(width, tmp_path):
    """A block fitted in parts over a history longer than the rows kept, on `width` columns: the
    record keeps at most about BUDGET values (fewer rows the more columns, never fewer than a few
    of each kind); its saved config.yml holds no values (a few kB, whatever the columns beyond
    their labels), the values go to one binary file of 8 bytes a value in the module's folder,
    and read back bit for bit; the loaded block takes the same rows in float32 as a no-op and
    refuses a revised value."""
    cls = _class(FORECASTERS[2])  # HWAdditive: the record is the same for every forecaster
    rng = np.random.default_rng(_seed("record cost", str(width)))
    n = 400
    frame = pd.DataFrame(10 + rng.standard_normal((n, width)), columns=["c%d" % i for i in range(width)],
                         index=pd.date_range("2020-01-01", periods=n, freq="h"))
    block = cls(prediction_horizon=2)
    for part in np.array_split(np.arange(n), 3):
        _quiet(block.fit, frame.iloc[part])
    folder = os.fspath(tmp_path / "saved")
    block.save(folder)
    size = os.path.getsize(os.path.join(folder, "config.yml"))
    assert size <= 8000 + 12 * width, size
    kept = block._trained_rows
    assert kept.count == n and kept.labels == list(frame.columns)
    assert len(kept.times) * width <= max(trained_rows.BUDGET, 3 * trained_rows.LEAST * width), len(kept.times)
    assert len(kept.times) >= 3 * trained_rows.LEAST
    entry = yaml.safe_load(open(os.path.join(folder, "config.yml")))["time_trained_rows"]
    values = os.path.join(folder, entry["values"]["file"])
    assert os.path.getsize(values) == 8 * len(kept.times) * width
    loaded = cls.load(folder)
    back = loaded._trained_rows
    assert back.labels == kept.labels and np.array_equal(back.times, kept.times)
    assert all(np.array_equal(a, b) for a, b in zip(back.rows, kept.rows))
    before = np.asarray(loaded.predict(), dtype=float)
    _quiet(loaded.fit, frame.iloc[n - 30:].astype("float32"))
    np.testing.assert_array_equal(np.asarray(loaded.predict(), dtype=float), before)
    revised = frame.iloc[n - 30:].copy()
    revised.iloc[-1, int(rng.integers(width))] += 0.5
    with pytest.raises(ValueError, match="holds other values"):
        _quiet(loaded.fit, revised)


@pytest.mark.parametrize("path", FORECASTERS[:2], ids=FC_IDS[:2])
def test_a_record_that_kept_its_values_in_config_yml_loads_and_compares_as_numbers(path, tmp_path):
    """A save whose record holds its values as lists of numbers in config.yml (under "rows", no
    binary file), over seeded frames: it loads as the record saved now, takes the same rows in
    float32 as a no-op, refuses a revised value, and its next save writes the binary file."""
    cls = _class(path)
    rng = np.random.default_rng(_seed("values in config", path))
    for k in range(3):
        n = int(rng.integers(FIT, FIT + MORE))
        frame = pd.DataFrame(10 + rng.standard_normal((n, 2)), columns=["v", "w"],
                             index=pd.date_range("2023-01-01", periods=n, freq="D"))
        block = _quiet(cls(prediction_horizon=2).fit, frame)
        folder = os.fspath(tmp_path / str(k))
        block.save(folder)
        config = yaml.safe_load(open(os.path.join(folder, "config.yml")))
        entry = config["time_trained_rows"]
        os.remove(os.path.join(folder, entry.pop("values")["file"]))
        entry["rows"] = [[float(x) for x in row] for row in block._trained_rows.rows]
        with open(os.path.join(folder, "config.yml"), "w") as handle:
            yaml.safe_dump(config, handle)
        loaded = cls.load(folder)
        assert all(np.array_equal(a, b) for a, b in zip(loaded._trained_rows.rows, block._trained_rows.rows))
        before = np.asarray(loaded.predict(), dtype=float)
        _quiet(loaded.fit, frame.astype("float32"))
        np.testing.assert_array_equal(np.asarray(loaded.predict(), dtype=float), before)
        revised = frame.copy()
        revised.iloc[int(rng.integers(n - 20, n)), int(rng.integers(2))] += 0.01
        with pytest.raises(ValueError, match="holds other values"):
            _quiet(loaded.fit, revised)
        loaded.save(folder)
        assert "rows" not in yaml.safe_load(open(os.path.join(folder, "config.yml")))["time_trained_rows"]
        assert all(np.array_equal(a, b) for a, b in zip(cls.load(folder)._trained_rows.rows, block._trained_rows.rows))


# ---------------------------------------------------------------- what counts as the same values

LEVELS = [1e-12, 1e-7, 1e-2, 1.0, 1e4, 1e9]


@pytest.mark.parametrize("path", FORECASTERS[:3], ids=FC_IDS[:3])
def test_values_are_the_same_within_a_millionth_of_their_column_scale(path):
    """Over seeded series at levels from 1e-12 to 1e9: another series at the same level, and a
    value revised by a ten-thousandth of the column's scale, are refused as other values (with and
    without later rows); the same rows in float32, and an ordinary series holding values near
    zero read back through pandas' JSON (ten decimals) or CSV, are the same rows: a no-op, and
    later rows train as the array's. `same_columns` agrees with numpy's isclose at an absolute
    tolerance of 1e-6 of each column's scale."""
    cls = _class(path)
    rng = np.random.default_rng(_seed("scale", path))
    index = pd.date_range("2021-01-01", periods=FIT + MORE, freq="D")
    for level in LEVELS:
        t = np.arange(FIT + MORE)
        v = level * (10 + np.sin(t / 2.0 + rng.uniform(0, 6)) + 0.1 * rng.standard_normal(FIT + MORE))
        frame = pd.DataFrame({"v": v}, index=index)
        block = _quiet(cls(prediction_horizon=2).fit, frame.iloc[:FIT])
        w = level * (rng.uniform(20, 60) + np.cos(t / 3.0) + 0.1 * rng.standard_normal(FIT + MORE))
        revised = v.copy()
        revised[int(rng.integers(FIT - 20, FIT))] += 1e-4 * np.abs(v[:FIT]).max() * rng.choice([-1, 1])
        for other in (w, revised):
            for later in (0, 3):
                with pytest.raises(ValueError, match="holds other values"):
                    _quiet(block.fit, pd.DataFrame({"v": other[:FIT + later]}, index=index[:FIT + later]))
        before = np.asarray(block.predict(), dtype=float)
        _quiet(block.fit, frame.iloc[:FIT].astype("float32"))
        np.testing.assert_array_equal(np.asarray(block.predict(), dtype=float), before, err_msg=str(level))
    near_zero = 10 + np.sin(np.arange(FIT + MORE) / 2.0)
    spots = rng.choice(FIT, 12, replace=False)
    near_zero[spots] = rng.choice([-1, 1], 12) * 10.0 ** rng.uniform(-14, -9, 12)
    frame = pd.DataFrame({"v": near_zero}, index=index)
    for road in ("JSON", "CSV"):
        block = _quiet(cls(prediction_horizon=2).fit, frame.iloc[:FIT])
        by_array = cls(prediction_horizon=2).fit(near_zero[:FIT, None])
        _quiet(block.fit, _through(road, frame.iloc[:FIT + 5]))
        by_array.fit(_through(road, frame.iloc[FIT:FIT + 5]).to_numpy())
        _assert_same(_quiet(_answers, block, frame.iloc[FIT + 5:], False),
                     _answers(by_array, near_zero[FIT + 5:, None], False), road + " of values near zero")
    for _ in range(200):
        shape = (int(rng.integers(1, 6)), int(rng.integers(1, 4)))
        kept = rng.standard_normal(shape) * 10.0 ** rng.uniform(-12, 9, shape[1])
        given = kept * (1 + rng.choice([0, 1e-9, 1e-7, 1e-5], shape)) + rng.choice([0, 1e-13], shape)
        scale = np.abs(np.r_[kept, given]).max(axis=0)
        want = np.isclose(given, kept, rtol=0, atol=1e-6 * scale).all(axis=1)
        np.testing.assert_array_equal(trained_rows.same_columns(kept, given), want)


# ---------------------------------------------------------------- labels that collide as texts

LABELS = [[0, "0"], ["1", 1], [0, "0", "x"], [2, 1, "1"]]


@pytest.mark.parametrize("path", FORECASTERS, ids=FC_IDS)
def test_columns_whose_labels_collide_as_texts_are_two_columns(path, tmp_path):
    """Over seeded frames whose column labels are the same as texts (0 and "0"), on the block or
    on the block saved and loaded: the block fits and answers as the array of the values, the same
    rows again (in float32, or in another order of the columns) are a no-op and later rows (in
    another order) train each model on its own column, as the array's; other values in one of
    them are refused; the save keeps the labels apart. A save that kept their texts alone (as
    earlier versions wrote) reads them in the order fitted on and refuses another order, naming
    the labels."""
    cls = _class(path)
    rng = np.random.default_rng(_seed("labels", path))
    index = pd.date_range("2022-01-03", periods=FIT + MORE, freq="D")
    for k, labels in enumerate(LABELS):
        values = np.column_stack([rng.uniform(5, 50) + np.sin(np.arange(FIT + MORE) / rng.uniform(1, 3))
                                  + 0.1 * rng.standard_normal(FIT + MORE) for _ in labels])
        frame = pd.DataFrame(values, columns=pd.Index(labels, dtype=object), index=index)
        what = "labels %r" % (labels,)
        block = _quiet(cls(prediction_horizon=2).fit, frame.iloc[:FIT])
        by_array = cls(prediction_horizon=2).fit(values[:FIT])
        _assert_same(_quiet(_answers, block, frame.iloc[FIT:], False), _answers(by_array, values[FIT:], False), what)
        if k % 2:
            folder = os.fspath(tmp_path / str(k))
            block.save(folder)
            config = yaml.safe_load(open(os.path.join(folder, "config.yml")))
            assert config["time_trained_rows"]["labels"] == labels, (what, config["time_trained_rows"]["labels"])
            block = cls.load(folder)
            del config["value_label_keys"]
            with open(os.path.join(folder, "config.yml"), "w") as handle:
                yaml.safe_dump(config, handle)
            as_texts = cls.load(folder)
            if [str(label) for label in labels[::-1]] != [str(label) for label in labels]:
                with pytest.raises(ValueError, match="read as the same text"):
                    _quiet(as_texts.fit, frame.iloc[:FIT + 4, ::-1])
            _quiet(as_texts.fit, frame.iloc[FIT - 3:FIT + 4])
            _assert_same(_quiet(_answers, as_texts, frame.iloc[FIT + 4:], False),
                         _answers(copy.deepcopy(by_array).fit(values[FIT:FIT + 4]), values[FIT + 4:], False),
                         what + ": kept as texts")
        _quiet(block.fit, frame.iloc[:FIT].astype("float32"))
        _quiet(block.fit, frame.iloc[:FIT, ::-1])
        _quiet(block.fit, frame.iloc[FIT - 10:FIT + 4, ::-1])
        by_array.fit(values[FIT:FIT + 4])
        _assert_same(_quiet(_answers, block, frame.iloc[FIT + 4:], False), _answers(by_array, values[FIT + 4:], False),
                     what + ": second fits")
        other = frame.iloc[:FIT + 4].copy()
        other.iloc[FIT - 2, int(rng.integers(len(labels)))] += 1.0
        with pytest.raises(ValueError, match="holds other values"):
            _quiet(block.fit, other)


# ---------------------------------------------------------------- rows trained on while missing

@pytest.mark.parametrize("path", FORECASTERS, ids=FC_IDS)
def test_a_row_trained_on_while_missing_may_hold_a_value_now(path, tmp_path):
    """Over generated calendars x zones x units, on the block or on the block saved and loaded:
    rows trained on while missing (NaN), which hold values in the next fit (they came in late),
    are no other values: the fit skips them as it skips every row trained on and trains on its
    later rows, as the array's fit of those rows; a value trained on that is revised beside them
    is still refused."""
    cls = _class(path)
    for k, (calendar, zone, unit, seed) in enumerate(CASES[FORECASTERS.index(path) + 3::13][:3]):
        frame, as_column, rng = _frame(calendar, zone, unit, seed)
        what = "%s, %s, unit %s, seed %d" % (calendar, zone, unit, seed)
        first = frame.iloc[:FIT].copy()
        gaps = [FIT - 1] + list(rng.choice(np.arange(FIT - 20, FIT - 1), int(rng.integers(0, 3)), replace=False))
        first.iloc[gaps, 0] = np.nan
        block = _quiet(cls(prediction_horizon=3).fit, _layout(first, as_column))
        if k % 2:
            block.save(os.fspath(tmp_path / str(k)))
            block = cls.load(os.fspath(tmp_path / str(k)))
        by_array = cls(prediction_horizon=3).fit(first[["v"]].to_numpy())
        more = int(rng.integers(1, 6))
        revised = frame.iloc[:FIT + more].copy()
        revised.iloc[[g for g in range(FIT - 20, FIT) if g not in gaps][0], 0] += 1.0
        with pytest.raises(ValueError, match="holds other values"):
            _quiet(block.fit, _layout(revised, as_column))
        _quiet(block.fit, _layout(_in_other_zone(frame.iloc[FIT - 25:FIT + more], rng), as_column))
        by_array.fit(frame[["v"]].to_numpy()[FIT:FIT + more])
        new = _layout(frame.iloc[FIT + more:FIT + more + NEW], as_column)
        _assert_same(_quiet(_answers, block, new, False),
                     _answers(by_array, frame[["v"]].to_numpy()[FIT + more:FIT + more + NEW], False), what)


# ---------------------------------------------------------------- values damaged inside their file

def _damaged_values(data, width, rng):
    """The bytes of a file of kept values (`width` float64 a row) with one seeded damage of the
    same length, and its name."""
    values = np.frombuffer(data, dtype="<f8").reshape(-1, width).copy()
    row, col = int(rng.integers(len(values))), int(rng.integers(width))
    damage = int(rng.integers(6))
    if damage == 0:
        raw = bytearray(data)
        at = int(rng.integers(len(raw)))
        raw[at] ^= 1 << int(rng.integers(8))
        return bytes(raw), "bit flipped at byte %d" % at
    if damage == 1:
        values[row, col] = np.nan
        name = "value %d,%d set missing" % (row, col)
    elif damage == 2:
        values[row, col] = 0.0
        name = "value %d,%d zeroed" % (row, col)
    elif damage == 3 and len(values) > 1:
        other = (row + 1 + int(rng.integers(len(values) - 1))) % len(values)
        values[[row, other]] = values[[other, row]]
        name = "rows %d and %d swapped" % (row, other)
    elif damage == 4:
        values[row, col] = values[row, col] * (1 + 1e-3)
        name = "value %d,%d moved by a thousandth" % (row, col)
    else:
        values[:] = 0.0
        name = "all zero"
    return values.tobytes(), name


@pytest.mark.parametrize("path", FORECASTERS[:3], ids=FC_IDS[:3])
def test_values_damaged_inside_their_file_are_refused_at_load_naming_the_record(path, tmp_path):
    """Over seeded damages of trained_rows.f8 that keep its length (a bit flipped, a value missing,
    zeroed or moved by a thousandth, rows swapped, all zero), in blocks of 1 to 3 columns: the load
    refuses the record with a ValueError naming 'time_trained_rows', its file and how to start
    afresh, rather than loading it and then refusing a fit of the very rows trained on as other
    values. The same save undamaged, and its record without a checksum (as an earlier version
    saved it), load and take those rows as a no-op."""
    cls = _class(path)
    rng = np.random.default_rng(_seed("damaged values", path))
    for k in range(8):
        width = 1 + k % 3
        n = int(rng.integers(FIT, FIT + MORE))
        frame = pd.DataFrame(10 + rng.standard_normal((n, width)), columns=["c%d" % i for i in range(width)],
                             index=pd.date_range("2022-01-01", periods=n, freq="D"))
        folder = os.fspath(tmp_path / str(k))
        _quiet(cls(prediction_horizon=2).fit, frame).save(folder)
        config_path = os.path.join(folder, "config.yml")
        entry = yaml.safe_load(open(config_path))["time_trained_rows"]
        values = os.path.join(folder, entry["values"]["file"])
        whole = open(values, "rb").read()
        for _ in range(4):
            damaged, name = _damaged_values(whole, width, rng)
            if damaged == whole:
                continue
            with open(values, "wb") as handle:
                handle.write(damaged)
            with pytest.raises(ValueError) as refused:
                cls.load(folder)
            said = str(refused.value)
            assert "'time_trained_rows'" in said and "does not match the checksum" in said, (name, said)
            assert entry["values"]["file"] in said and "save the block again" in said, (name, said)
        with open(values, "wb") as handle:
            handle.write(whole)
        for checksum in (True, False):
            if not checksum:
                config = yaml.safe_load(open(config_path))
                del config["time_trained_rows"]["values"]["checksum"]
                with open(config_path, "w") as handle:
                    yaml.safe_dump(config, handle)
            loaded = cls.load(folder)
            before = np.asarray(loaded.predict(), dtype=float)
            _quiet(loaded.fit, frame)
            np.testing.assert_array_equal(np.asarray(loaded.predict(), dtype=float), before)
