"""Window feature transformers: batched feature matrices against the per-window Python
definition, pandas aggregations against pandas, job-count independence, the random-window and
random-feature transformers, and persistence."""

import io
import pickle
import random

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone

from quilta_ts_libs.deps.vorn.feature_engineering.timeseries import feature_lookup as table
from quilta_ts_libs.vorn.transformers.feature_engineering.timeseries import feature_lookup
from quilta_ts_libs.vorn.transformers.preprocessing import window_shapers as ws
from quilta_ts_libs.utils.cores import usable_cpu_count

AGGREGATIONS = ["mean", "max", "min", "median", "sum", "std", "var", "count", "skew", "kurt"]


def reference_row(window, func_list, pd_func_list):
    """One window summarised as the definition says: per column, each looked-up function
    (arrays expanded with _k), then pandas' aggregations of the column."""
    values, names = [], []
    for c in range(window.shape[1]):
        column, prefix = window[:, c], f"c{c}_"
        for name in func_list or []:
            result = feature_lookup.mapper(name)(column.copy())
            if isinstance(result, (list, np.ndarray)):
                names += [f"{prefix}{name}_{k}" for k in range(len(result))]
                values += list(result)
            else:
                names.append(prefix + name)
                values.append(result)
        if pd_func_list:
            names += [prefix + a for a in pd_func_list]
            values += pd.Series(column).agg(pd_func_list).tolist()
    return np.array(values, dtype=np.float64), names


@pytest.fixture(scope="module")
def series():
    rng = np.random.default_rng(7)
    x = rng.standard_normal((70, 4)).cumsum(axis=0)
    x[:, 2] = np.round(x[:, 2])  # ties and repeated values
    return x


BUNDLES = [
    (ws.SummaryStatistics, None, "PD_FUNC_LIST_SS"),
    (ws.AdvancedSummaryStatistics, "FUNC_LIST_ASS", None),
    (ws.HigherOrderStatistics, "FUNC_LIST_HOF", "PD_FUNC_LIST_HOF"),
    (ws.FFTFeatures, "FUNC_LIST_FFT", None),
    (ws.BandStatistics, "FUNC_LIST_WT", None),
    (ws.TimeSeriesFeatureUnion, "FUNC_LIST_UNION", "PD_FUNC_LIST_UNION"),
]


@pytest.mark.parametrize("cls, func_attr, pd_attr", BUNDLES, ids=[b[0].__name__ for b in BUNDLES])
def test_bundle_matrix_equals_per_window_definition(series, cls, func_attr, pd_attr):
    func_list = getattr(ws, func_attr) if func_attr else None
    pd_func_list = getattr(ws, pd_attr) if pd_attr else None
    t = cls([0, 2, 3], [1], lookback_win=16, n_jobs=1).fit(series)
    features, targets = t.transform(series)

    windows = t.n_transform(series)[0]
    reference = np.array([reference_row(w, func_list, pd_func_list)[0] for w in windows])
    np.testing.assert_allclose(features, reference, rtol=1e-10, atol=1e-12)
    np.testing.assert_array_equal(targets, series[16:, [1]])
    assert t.output_data_dim == (None, features.shape[1] * 3)

    row = t._apply_transformer_func(pd.DataFrame(windows[0]), func_list=func_list,
                                    pd_func_list=pd_func_list)
    names = reference_row(windows[0], func_list, pd_func_list)[1]
    if cls is ws.TimeSeriesFeatureUnion:  # its second sum of each column is renamed
        names = [n + ".1" if n.endswith("_sum") and n in names[:i] else n
                 for i, n in enumerate(names)]
    assert list(row.columns) == names
    np.testing.assert_allclose(row.to_numpy()[0], features[0], rtol=1e-15)


def test_union_and_wavelet_layout(series):
    t = ws.TimeSeriesFeatureUnion([0], [1], lookback_win=16, n_jobs=1).fit(series)
    window = t.n_transform(series)[0][0]
    names = t._apply_transformer_func(pd.DataFrame(window), func_list=ws.FUNC_LIST_UNION,
                                      pd_func_list=ws.PD_FUNC_LIST_UNION).columns
    haar = table.MAPPING["band_statistics"](window[:, 0])  # 5 Haar bands of 16 values, 12 each
    assert len(haar) == 60
    assert list(names[13:16]) == [f"c0_wavelet_feature_haar_{k}" for k in range(3)]
    assert names[13 + 60] == "c0_fft_coefficient_real_0"  # 16 rows: 9 coefficients
    assert list(names[-10:]) == [
        "c0_mean", "c0_max", "c0_min", "c0_median", "c0_sum", "c0_std", "c0_var",
        "c0_sum.1", "c0_skew", "c0_kurt",
    ]
    assert len(names) == 13 + 60 + 9 + 3 + 10
    row = t.transform(series)[0][0]
    np.testing.assert_allclose(row[13:73], haar, rtol=1e-12)
    assert row[-10 + 4] == row[-10 + 7] == window[:, 0].sum()  # "sum" twice


@pytest.mark.parametrize(
    "func_list, pd_func_list, want",
    [
        (None, ws.PD_FUNC_LIST_UNION, ["sum", "sum.1"]),
        (["abs_energy", "abs_energy", "abs_energy"], None,
         ["abs_energy", "abs_energy.1", "abs_energy.2"]),
        (["abs_energy"], ["sum", "sum", "mean"], ["sum", "sum.1"]),
    ],
)
def test_repeated_feature_names_are_made_unique_as_pandas_reads_them_back(
    series, func_list, pd_func_list, want
):
    window = pd.DataFrame(series[:8, :2])
    t = ws.TimeSeriesFeatureUnion([0, 1], [2], lookback_win=8, n_jobs=1)
    row = t._apply_transformer_func(window, func_list=func_list, pd_func_list=pd_func_list)
    assert row.columns.is_unique
    for c in (0, 1):
        assert [n for n in row.columns if n.startswith(f"c{c}_{want[0]}")] == [
            f"c{c}_{w}" for w in want
        ]
    # pandas gives a table with repeated labels the same names when it reads it back
    written = row.to_csv(index=False, header=[n.split(".")[0] for n in row.columns])
    assert list(pd.read_csv(io.StringIO(written)).columns) == list(row.columns)


def test_every_table_function_batched_equals_its_python_function():
    """A random feature set may draw any entry of the table: each one, batched, gives the values
    of its Python function on every window column (arrays expanded)."""
    rng = np.random.default_rng(3)
    tensor = rng.standard_normal((6, 24, 2)) * 3 + 10
    tensor[:, :, 1] = np.round(tensor[:, :, 1])  # ties
    mismatched = []
    for name, function in table.MAPPING.items():
        if isinstance(function, str):
            continue
        matrix, _ = ws._window_features(tensor, [name], None)
        reference = np.array([
            np.concatenate([np.ravel(np.asarray(function(w[:, c].copy()), dtype=np.float64))
                            for c in range(2)])
            for w in tensor
        ])
        if reference.shape != matrix.shape or not np.allclose(
            matrix, reference, rtol=1e-10, atol=1e-12, equal_nan=True
        ):
            mismatched.append(name)
    assert mismatched == []


def _gapped_tensor(kind):
    """(windows, length, columns) tensors whose gaps exercise the missing-value rules: scattered
    NaN leaving 1 to 24 values, whole window columns missing (window 0 included), and
    infinities beside the gaps."""
    rng = np.random.default_rng(5)
    tensor = rng.standard_normal((7, 24, 2)) * 3 + 10
    tensor[:, :, 1] = np.round(tensor[:, :, 1])
    for w, kept in enumerate([24, 23, 12, 5, 3, 2, 1]):
        gone = rng.choice(24, size=24 - kept, replace=False)
        tensor[w, gone, w % 2] = np.nan
    if kind in ("empty_columns", "infinities"):
        tensor[0, :, 1] = np.nan  # the layout comes from window 0: no values there
        tensor[4, :, 0] = np.nan
    if kind == "infinities":
        tensor[2, 3, 1] = np.inf
        tensor[5, 0, 1] = -np.inf
    return tensor


def _python_rows(function, tensor):
    return np.array([
        np.concatenate([np.ravel(np.asarray(function(w[:, c].copy()), dtype=np.float64))
                        for c in range(tensor.shape[2])])
        for w in tensor
    ])


@pytest.mark.filterwarnings("ignore::RuntimeWarning")
@pytest.mark.parametrize("kind", ["gaps", "empty_columns", "infinities"])
def test_windows_with_missing_values_batched_equal_the_python_functions(kind):
    """Windows holding NaN stay in the kernels, which leave the missing entries out as the
    Python functions do (or read them, for the features that count them) and take the
    function's own result on a window column without values; every entry of the table gives
    the values of its Python function, or fails alike."""
    tensor = _gapped_tensor(kind)
    mismatched = []
    for name, function in table.MAPPING.items():
        if isinstance(function, str):
            continue
        try:
            reference = _python_rows(function, tensor)
        except (ValueError, IndexError) as expected:
            with pytest.raises(type(expected)):
                ws._window_features(tensor, [name], None)
            continue
        matrix, _ = ws._window_features(tensor, [name], None)
        if reference.shape != matrix.shape or not np.allclose(
            matrix, reference, rtol=1e-10, atol=1e-12, equal_nan=True
        ):
            mismatched.append(name)
    assert mismatched == []


def test_windows_with_missing_values_call_each_function_once_at_most(monkeypatch):
    """With gaps, the kernels answer every window: a feature's Python function is called once,
    for the window without values, not once per window and column."""
    from quilta_ts_libs.vorn.transformers.preprocessing import _window_feature_engine as engine

    tensor = _gapped_tensor("empty_columns")
    calls = []
    real = table.MAPPING["abs_energy"]

    def counted(x):
        calls.append(len(x))
        return real(x)

    plan = engine._FeaturePlan(["abs_energy"], None)
    plan.functions = [(counted, plan.functions[0][1])]
    matrix, _ = plan.compute(np.ascontiguousarray(tensor))
    assert calls == [24]
    np.testing.assert_allclose(matrix, _python_rows(real, tensor), rtol=1e-12, equal_nan=True)


@pytest.mark.filterwarnings("ignore:Mean of empty slice")  # pandas' own median of no values
def test_aggregations_match_pandas_with_gaps_short_and_constant_columns():
    rng = np.random.default_rng(11)
    for length in (1, 2, 3, 4, 7, 40, 300):
        window = rng.standard_normal((length, 5)) * 10
        window[:, 1] = 2.5  # constant
        window[rng.random(length) < 0.3, 2] = np.nan  # gaps
        window[:, 3] = np.nan  # nothing left
        window[:, 4] = np.round(window[:, 4])
        df = pd.DataFrame(window)
        t = ws.TimeTensorTransformer([0], [0])
        row = t._apply_transformer_func(df, pd_func_list=AGGREGATIONS)
        expected = np.concatenate([df[c].agg(AGGREGATIONS).to_numpy(dtype=float) for c in df])
        np.testing.assert_allclose(row.to_numpy()[0], expected, rtol=1e-12, atol=1e-13,
                                   err_msg=f"length {length}")
        assert list(row.columns) == [f"c{c}_{a}" for c in range(5) for a in AGGREGATIONS]


def test_per_window_edge_cases():
    t = ws.TimeTensorTransformer([0], [0])
    df = pd.DataFrame({0: [1.0, 4.0, 2.0, 8.0, 5.0], 1: [3.0, np.nan, 1.0, 2.0, 7.0]})
    assert t._apply_transformer_func(df) is None
    assert t._apply_transformer_func(pd.DataFrame(), func_list=["mean"]) is None
    assert t._apply_custom_transformer_func([], df[0]).shape == (1, 0)

    row = t._apply_transformer_func(df, func_list=["rate_of_change", "fft_coefficient_real"],
                                    pd_func_list=["mean", "max"])
    assert list(row.columns[:6]) == ["c0_rate_of_change"] + [
        f"c0_fft_coefficient_real_{k}" for k in range(3)] + ["c0_mean", "c0_max"]
    # The NaN of column 1 is dropped by the functions (4 values: 3 coefficients) and skipped
    # by the aggregations.
    expected, names = reference_row(df.to_numpy(), ["rate_of_change", "fft_coefficient_real"],
                                    ["mean", "max"])
    assert list(row.columns) == names
    np.testing.assert_allclose(row.to_numpy()[0], expected)

    named = t._apply_custom_transformer_func(["identity", "abs_energy"], df[0], col_prefix="x_")
    assert list(named.columns) == [f"x_identity_{k}" for k in range(5)] + ["x_abs_energy"]

    with pytest.raises(KeyError, match="no_such_feature"):
        t._apply_transformer_func(df, func_list=["abs_energy", "no_such_feature"])
    with pytest.raises(TypeError, match="pd_func_list"):
        t._apply_transformer_func(df, func_list=["mean"])
    with pytest.raises(ValueError, match="pd_func_list is empty"):
        t._apply_transformer_func(df, pd_func_list=[])
    # Names pandas knows but C++ does not go to pandas.
    row = t._apply_transformer_func(df, pd_func_list=["prod", "sem"])
    np.testing.assert_allclose(row.to_numpy()[0], [df[0].prod(), df[0].sem(), df[1].prod(),
                                                   df[1].sem()])


def test_array_results_of_changing_length_are_refused_clearly():
    x = np.array([[1.0, 2, 3, 4, 5, 6, 0, 8, 9, 10, 11, 12]]).T
    t = ws.customTimeSeriesFeatures([0], [0], ["remove_zero_single_dimensional_array"], None,
                                    lookback_win=4, n_jobs=1).fit(x)
    with pytest.raises(ValueError, match="'remove_zero_single_dimensional_array' gives 3 values"):
        t.transform(x)


def test_job_count_does_not_change_the_matrix(series):
    big = np.vstack([series] * 3)
    for cls in (ws.TimeSeriesFeatureUnion, ws.SummaryStatistics):  # processes / threads
        one = cls([0, 1, 2, 3], [1], lookback_win=12, n_jobs=1).fit(big).transform(big)
        many = cls([0, 1, 2, 3], [1], lookback_win=12, n_jobs=5).fit(big).transform(big)
        np.testing.assert_array_equal(one[0], many[0])
        np.testing.assert_array_equal(one[1], many[1])


def test_worked_example_targets_and_window_checks():
    x = np.arange(80, dtype=float).reshape(20, 4) ** 1.5
    t = ws.SummaryStatistics([0, 2], [1], lookback_win=5, pred_win=1).fit(x)
    features, targets = t.transform(x)
    assert features.shape == (15, 14) and targets.shape == (15, 1)
    assert t.output_data_dim == (None, 28)
    np.testing.assert_array_equal(targets[:, 0], x[5:, 1])

    for pred_win, target_cols, shape in [(1, [1, 3], (15, 2)), (3, [1], (13, 3)),
                                         (3, [1, 3], (13, 6))]:
        t = ws.SummaryStatistics([0, 2], target_cols, lookback_win=5, pred_win=pred_win)
        targets = t.fit(x).transform(x)[1]
        assert targets.shape == shape
    np.testing.assert_array_equal(targets[0], x[5:8][:, [1, 3]].ravel())  # step after step

    t = ws.SummaryStatistics([0], [1], lookback_win=3)
    with pytest.raises(Exception, match="QUILTATSLIBS0030E"):
        t.fit(x)
    with pytest.raises(Exception, match="QUILTATSLIBS0031E"):
        ws.SummaryStatistics([0], [1], lookback_win=4, pred_win=0).fit(x)
    with pytest.raises(ValueError, match="both None"):
        ws.customTimeSeriesFeatures([0], [1], None, None, lookback_win=4).fit(x).transform(x)


def test_module_lists_and_constructor_defaults(monkeypatch, series):
    assert len(ws.FUNC_LIST_UNION) == 18
    assert ws.PD_FUNC_LIST_UNION[4] == ws.PD_FUNC_LIST_UNION[7] == "sum"
    for cls in (ws.SummaryStatistics, ws.RandomTimeSeriesFeatures):
        assert cls([0], [1]).n_jobs == max(1, usable_cpu_count() - 1)
        assert cls([0], [1], n_jobs=-1).n_jobs == 1
    with pytest.raises(TypeError):
        ws.customTimeSeriesFeatures([0], [1])

    monkeypatch.setattr(ws, "PD_FUNC_LIST_SS", ["max"])
    haar = len(table.MAPPING["band_statistics"](series[:8, 0]))
    for cls, width in [(ws.SummaryStatistics, 1),
                       (ws.TimeSeriesFeatureUnion, 13 + haar + 5 + 3 + 10)]:
        features = cls([0], [1], lookback_win=8).fit(series).transform(series)[0]
        assert features.shape[1] == width  # the union keeps its own lists

    assert feature_lookup.mapper("wavelet_feature_haar") is table.MAPPING["band_statistics"]
    assert feature_lookup.mapper(name="mean") == "mean"
    with pytest.raises(KeyError):
        feature_lookup.mapper("wavelet_feature_db4")


# ------------------------------------------------------------------ random windows and features


def test_random_windows_follow_the_drawing_rule(series):
    x = np.vstack([series] * 2)[:100]  # 100 rows
    t = ws.RandomTimeTensorTransformer([0, 2], [1], lookback_win=10, pred_win=1, random_state=0)
    windows, targets = t.fit(x).transform(x)
    ends = np.sort(np.random.RandomState(0).randint(10, 100, 10))
    np.testing.assert_array_equal(windows, np.stack([x[e - 10:e][:, [0, 2]] for e in ends]))
    np.testing.assert_array_equal(targets, x[ends][:, [1]])
    np.testing.assert_array_equal(t.transform(pd.DataFrame(x))[0], windows)  # same seed

    t.set_params(pred_win=3, n_intervals=0.25)
    windows, targets = t.transform(x)
    ends = np.sort(np.random.RandomState(0).randint(10, 98, 25))
    np.testing.assert_array_equal(targets, np.stack([x[e:e + 3][:, [1]] for e in ends]))
    assert len(t.predict_transform(x)) == 3

    for n_intervals, count in [("log", 4), (0.005, 1), (1.0, 100)]:
        assert len(t.set_params(pred_win=1, n_intervals=n_intervals).transform(x)[0]) == count
    for n_intervals in (5, 0.0, 1.5, "Sqrt"):
        with pytest.raises(ValueError, match="QUILTATSLIBS0034E"):
            t.set_params(n_intervals=n_intervals).transform(x)
    with pytest.raises(Exception, match="QUILTATSLIBS0033E"):
        t.set_params(lookback_win=0).transform(x)


def test_random_features_bundle_and_modes(series):
    random.seed(5)
    t = ws.RandomTimeSeriesFeatures([0, 2], [1], lookback_win=8, n_intervals=0.3,
                                    random_state=1, n_jobs=1)
    t.fit(series)
    random.seed(5)
    pd_names, fn_names = table.get_random_featureset(3)
    assert t.pd_func_list == pd_names
    assert t.func_list == [n for n in (fn_names or []) if n != "identity"] + ["identity"]

    # Training windows are drawn by the rule of RandomTimeTensorTransformer, from the seed.
    train, train_y = t.fit_transform(series)
    windows, window_y = ws.RandomTimeTensorTransformer(
        [0, 2], [1], lookback_win=8, n_intervals=0.3, random_state=1).fit(series).transform(series)
    expected = ws._window_features(windows, t.func_list, t.pd_func_list)[0]
    np.testing.assert_allclose(train, expected)
    np.testing.assert_array_equal(train_y, window_y)
    np.testing.assert_array_equal(t.fit_transform(series)[0], train)

    # Prediction (transform, as a pipeline calls it, and predict_transform): every window.
    full, full_y = t.transform(series)
    assert full.shape[0] == len(series) - 8
    np.testing.assert_array_equal(full, t.predict_transform(series)[0])
    np.testing.assert_array_equal(full_y, series[8:, [1]])

    bundle = (t.func_list, t.pd_func_list)
    t.set_params(n_random_features=10).fit(series)
    assert (t.func_list, t.pd_func_list) == bundle  # a held bundle is kept

    with pytest.raises(Exception, match="Not Supported"):
        t._transform(series, mode="Train")
    with pytest.raises(Exception, match="QUILTATSLIBS0030E"):
        t.set_params(lookback_win=1).transform(series)


def test_random_features_baseline_and_array_valued_draws(series):
    t = ws.RandomTimeSeriesFeatures([0, 2], [1], lookback_win=6, n_random_features=0, n_jobs=1)
    features, _ = t.fit(series).predict_transform(series)
    assert t.func_list == ["identity"] and t.pd_func_list is None
    np.testing.assert_array_equal(features[0], series[:6][:, [0, 2]].T.ravel())

    # A bundle with array-valued entries copes: each value becomes a column (a held bundle is
    # used as it is).
    t = ws.RandomTimeSeriesFeatures([0], [1], lookback_win=6, n_jobs=1)
    t.func_list, t.pd_func_list = ["fft_coefficient_abs", "cumsum", "quantile"], ["kurt"]
    features, _ = t.fit(series).transform(series)
    assert features.shape == (len(series) - 6, 4 + 6 + 1 + 1)

    empty = ws.RandomTimeSeriesFeatures([0], [1], lookback_win=6, n_random_features=0,
                                        baseline_feature=None).fit(series)
    assert empty.func_list is None and empty.pd_func_list is None
    with pytest.raises(ValueError, match="both None"):
        empty.transform(series)


# ------------------------------------------------------------------ persistence


@pytest.mark.parametrize("make", [
    lambda: ws.BandStatistics([0, 1], [2], lookback_win=8, n_jobs=1),
    lambda: ws.TimeSeriesFeatureUnion([0, 1], [2], lookback_win=8, pred_win=2, n_jobs=1),
    lambda: ws.customTimeSeriesFeatures([0], [2], ["abs_energy"], ["skew"], lookback_win=5),
    lambda: ws.RandomTimeTensorTransformer([0], [2], lookback_win=5, random_state=3),
    lambda: ws.RandomTimeSeriesFeatures([0, 1], [2], lookback_win=5, random_state=3, n_jobs=1),
])
def test_pickle_and_clone(series, make):
    t = make()
    params = t.get_params()
    assert clone(t).get_params() == params
    t.fit(series)
    restored = pickle.loads(pickle.dumps(t))
    for got, expected in zip(restored.transform(series), t.transform(series)):
        np.testing.assert_array_equal(got, expected)
    if isinstance(t, ws.RandomTimeSeriesFeatures):
        assert restored.func_list == t.func_list
        assert clone(t).func_list is None  # a clone draws its own bundle
