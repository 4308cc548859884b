"""Breakdown warning pipeline: configuration, stages, tables, labelled table, search, refit and
prediction, and an end-to-end run on a synthetic fleet whose sensors drift before failures."""

import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator
from sklearn.dummy import DummyClassifier
from sklearn.ensemble import RandomForestClassifier
from sklearn.model_selection import GroupKFold
from sklearn.pipeline import FeatureUnion

from quilta_ts_libs.deps.vorn.pipeline.breakdown_warning import BreakdownWarningPipeline

TIME_FORMAT = "%Y-%m-%d %H:%M:%S"
ARGS = dict(
    asset_id_column="unit",
    sensor_feature_columns=["s1", "s2"],
    failure_type_column="kind",
    sensor_datetime_column="ts",
    failure_datetime_column="failed_at",
    failure_detection_window="4D",
    sensor_datetime_format=TIME_FORMAT,
    failure_datetime_format=TIME_FORMAT,
    prediction_interval="1D",
)


class RollingMean(BaseEstimator):
    """Rolling means of the sensor columns over `hours`, at each asset's daily prediction
    times (its first reading, then every `every`)."""

    def __init__(self, hours=24, every="1D", asset_id_column=None, sensor_feature_columns=None,
                 sensor_datetime_column=None, sensor_datetime_format=None):
        self.hours = hours
        self.every = every
        self.asset_id_column = asset_id_column
        self.sensor_feature_columns = sensor_feature_columns
        self.sensor_datetime_column = sensor_datetime_column
        self.sensor_datetime_format = sensor_datetime_format

    def _update_param(self, name, value):
        setattr(self, name, value)

    def fit(self, X, y=None):
        self.fitted_rows_ = len(X)
        return self

    def transform(self, X):
        table = X.sort_values([self.asset_id_column, self.sensor_datetime_column])
        grouped = table.groupby(self.asset_id_column)[self.sensor_feature_columns]
        means = grouped.rolling(self.hours, min_periods=1).mean().reset_index(level=0, drop=True)
        times = table[self.sensor_datetime_column]
        first = times.groupby(table[self.asset_id_column]).transform("min")
        keep = ((times - first) % pd.Timedelta(self.every)) == pd.Timedelta(0)
        out = pd.DataFrame({"asset_id": table[self.asset_id_column], "datetime": times})
        out = pd.concat([out, means.loc[table.index].add_suffix("_mean")], axis=1)
        return out[keep.to_numpy()]

    def fit_transform(self, X, y=None):
        return self.fit(X, y).transform(X)

    def get_feature_names(self):
        return ["asset_id", "datetime"] + [c + "_mean" for c in self.sensor_feature_columns]


class FixedScore(BaseEstimator):
    """A model whose every fold scores `value`."""

    def __init__(self, value=0.5):
        self.value = value

    def fit(self, X, y):
        self.classes_ = np.unique(y)
        return self

    def predict(self, X):
        return np.full(len(X), self.classes_[0])

    def score(self, X, y):
        return self.value


def fleet(n_assets=12, days=60, seed=0, failures_per_asset=3):
    """Hourly readings; before each failure both sensors drift up over four days."""
    rng = np.random.default_rng(seed)
    start = pd.Timestamp("2024-01-01")
    hours = days * 24
    sensor_parts, failure_rows = [], []
    for unit in range(n_assets):
        times = start + pd.to_timedelta(np.arange(hours), unit="h")
        drift = np.zeros(hours)
        fail_hours = np.sort(rng.choice(np.arange(6 * 24, hours - 24, 24 * 9),
                                        failures_per_asset, replace=False))
        fail_hours = fail_hours + rng.integers(0, 24, failures_per_asset)
        for f in fail_hours:
            ramp = np.arange(max(0, f - 96), f)
            drift[ramp] = (ramp - (f - 96)) / 96.0 * 3.0
            failure_rows.append((unit, (start + pd.Timedelta(hours=int(f))).strftime(TIME_FORMAT),
                                 "bearing" if f % 2 else "motor"))
        sensor_parts.append(pd.DataFrame({
            "unit": unit, "ts": times.strftime(TIME_FORMAT),
            "s1": rng.normal(0, 0.3, hours) + drift, "s2": rng.normal(5, 0.3, hours) + drift,
        }))
    sensors = pd.concat(sensor_parts, ignore_index=True)
    failures = pd.DataFrame(failure_rows, columns=["unit", "failed_at", "kind"])
    return sensors, failures


def pipeline(**changes):
    return BreakdownWarningPipeline(**{**ARGS, **changes})


def staged(models, groups=None):
    pipe = pipeline()
    pipe.set_stages(groups or [[("roll", RollingMean())]], models)
    return pipe


@pytest.fixture(scope="module")
def small_fleet():
    return fleet(n_assets=6, days=30, seed=1, failures_per_asset=2)


# --- Configuration -------------------------------------------------------------------------

def test_constructor_state_and_arguments():
    pipe = BreakdownWarningPipeline(*ARGS.values())
    by_name = BreakdownWarningPipeline(**dict(reversed(list(ARGS.items()))))
    for name, value in ARGS.items():
        assert getattr(pipe, name) == value == getattr(by_name, name)
    assert pipe.cv is None and pipe.feature_generators is None and pipe.model_builders is None
    assert pipe._X_names is None and not hasattr(pipe, "cv_fold")
    assert pipe.best_estimator is None and pipe.best_score is None
    with pytest.raises(TypeError):
        BreakdownWarningPipeline(*list(ARGS.values())[:8])
    with pytest.raises(TypeError):
        BreakdownWarningPipeline(**ARGS, extra=1)


@pytest.mark.parametrize("args, kwargs, expected", [
    ((), {}, ("asset", 5)),
    (("iid",), {}, ("iid", 5)),
    ((), {"cv_fold": 3}, ("asset", 3)),
    (("group", 2), {}, ("group", 2)),
])
def test_set_cross_validation(args, kwargs, expected):
    pipe = pipeline()
    pipe.set_cross_validation(*args, **kwargs)
    assert (pipe.cv, pipe.cv_fold) == expected


@pytest.mark.parametrize("generators, builders, message", [
    (None, None, "Feature Generators are not set"),
    ([("g", RollingMean())], None, "Models Builders are not set"),
    (None, [], "Feature Generators are not set"),
    ([], [], None),
])
def test_stage_check_and_graph_refusal(generators, builders, message, recwarn):
    pipe = pipeline()
    pipe.feature_generators, pipe.model_builders = generators, builders
    if message is None:
        assert pipe._check_pipeline_stages() is None
        return
    with pytest.raises(Exception, match=message):
        pipe.create_graph()
    assert not [w for w in recwarn if issubclass(w.category, DeprecationWarning)]


def test_create_graph_warns_each_call():
    pipe = staged([("dummy", DummyClassifier())])
    for _ in range(2):
        with pytest.warns(DeprecationWarning, match="create_graph"):
            assert str(pipe.create_graph()).endswith(".png")


# --- Stages ------------------------------------------------------------------------------

def test_stage_layers_unions_and_copies():
    a, b, c, d = (RollingMean(hours=h) for h in (1, 2, 3, 4))
    models = [("m1", DummyClassifier()), ("m2", FixedScore())]
    pipe = pipeline()
    pipe.set_stages([[("a", a), ("b", b), ("c", c)], [("d", d)]], models)
    first, second = pipe.feature_generators
    assert first[0] == "a+b+c" and isinstance(first[1], FeatureUnion)
    assert [n for n, _ in first[1].transformer_list] == ["a", "b", "c"]
    assert [g.hours for _, g in first[1].transformer_list] == [1, 2, 3]
    assert second[0] == "d" and isinstance(second[1], RollingMean) and second[1] is not d
    assert pipe.model_builders is models
    assert [[step[0] for step in path] for path in pipe.paths] == [
        ["a+b+c", "m1"], ["a+b+c", "m2"], ["d", "m1"], ["d", "m2"]]
    assert a.asset_id_column is None and a.sensor_feature_columns is None
    pipe.set_stages([[("d", d)]], models[:1])
    assert [[step[0] for step in path] for path in pipe.paths] == [["d", "m1"]]


@pytest.mark.parametrize("given, expected", [
    (dict(asset_id_column="own"), dict(asset_id_column="own", sensor_feature_columns=["s1", "s2"])),
    (dict(sensor_feature_columns=[]), dict(sensor_feature_columns=["s1", "s2"])),
    (dict(sensor_datetime_column=0), dict(sensor_datetime_column="ts")),
    (dict(sensor_datetime_format="%d"), dict(sensor_datetime_format="%d", asset_id_column="unit")),
])
def test_generator_settings_filled(given, expected):
    generator = RollingMean(**given)
    filled = pipeline()._auto_set_param_for_feature_extractor([[("g", generator)]])
    for name, value in expected.items():
        assert getattr(filled[0][0][1], name) == value
    assert RollingMean(**given).get_params() == generator.get_params()


def test_generator_setting_none_still_pushed():
    pipe = pipeline(sensor_datetime_format=None)
    calls = []
    generator = RollingMean()
    generator._update_param = lambda name, value: calls.append((name, value))
    pipe._auto_set_param_for_feature_extractor([[("g", generator)]])
    assert ("sensor_datetime_format", None) in calls and len(calls) == 4


# --- Sensor and failure tables ---------------------------------------------------------------

@pytest.mark.parametrize("sensor_drop, failure_drop, args", [
    (["s1", "s2"], [], ("Sensor table is missing a column name - ", "s1")),
    (["ts"], [], ("Sensor table is missing a column name - ", "ts")),
    (["unit"], [], ("Sensor table is missing a column name - ", "unit")),
    ([], ["failed_at"], ("Failure table is missing a column name - ", "failed_at")),
    ([], ["kind"], None),
])
def test_column_check(small_fleet, sensor_drop, failure_drop, args):
    sensors, failures = small_fleet
    pipe = pipeline()
    call = lambda: pipe._check_column_names(sensors.drop(columns=sensor_drop),  # noqa: E731
                                            failures.drop(columns=failure_drop))
    if args is None:
        assert call() is None
        return
    with pytest.raises(Exception) as caught:
        call()
    assert caught.value.args == args


@pytest.mark.parametrize("value", [np.zeros((2, 2)), [[1, 2]], pd.Series([1.0])])
def test_not_a_table(value):
    with pytest.raises(Exception, match="Input Data is not a pandas dataframe"):
        pipeline()._check_dataframe_instance(value)


def test_table_cleaning_on_raw_time_text():
    sensors = pd.DataFrame({
        "unit": [1, 1, 1, 2], "s1": [1.0, 2.0, np.nan, 4.0], "s2": [0.0] * 4,
        "ts": ["2024-01-01 00:00:00", "2024-01-01 00:00:00", "2024-01-01 0:00:00",
               "2024-01-01 00:00:00"]})
    failures = pd.DataFrame({"unit": [1, 1, 2], "failed_at": ["2024-01-02 00:00:00"] * 3,
                             "kind": ["a", "b", None]})
    before = (sensors.copy(), failures.copy())
    pipe = pipeline(sensor_datetime_format=None)
    cleaned = pipe._preprocess_sensor_table(sensors)
    assert list(cleaned.index) == [0, 2, 3] and cleaned["s1"].isna().sum() == 1
    assert cleaned["ts"].nunique() == 1 and cleaned["ts"].dtype.kind == "M"
    failed = pipe._preprocess_failure_table(failures)
    assert list(failed["kind"]) == ["a"]
    pd.testing.assert_frame_equal(sensors, before[0])
    pd.testing.assert_frame_equal(failures, before[1])


# --- Labelled table ----------------------------------------------------------------------------

class Table(BaseEstimator):
    """Hands back a fixed output table under fixed feature names."""

    def __init__(self, names=None, values=None):
        self.names = names
        self.values = values

    def fit(self, X, y=None):
        return self

    def transform(self, X):
        return self.values

    def fit_transform(self, X, y=None):
        return self.values

    def get_feature_names(self):
        return list(self.names)


def targets(n=4, label=("no_failure", "x")):
    return pd.DataFrame({
        "asset_id": [1] * n,
        "datetime": pd.date_range("2024-01-01", periods=n, freq="D"),
        "failure_target_label": [label[i % 2] for i in range(n)]})


def feature_values(n=4, extra=None):
    times = pd.date_range("2024-01-01", periods=n, freq="D")
    columns = [np.ones(n, dtype=int), times.strftime(TIME_FORMAT), np.arange(n, dtype=float)]
    if extra is not None:
        columns.append(extra)
    return np.array(columns, dtype=object).T


@pytest.mark.parametrize("names, headers", [
    (["Summary__asset_id", "Summary__datetime", "Summary__x1_mean"],
     ["unit", "ts", "Summary__x1_mean"]),
    (["asset_id", "datetime", "x", "Summary__datetime_gap"], ["unit", "ts", "x"]),
])
def test_feature_headers(names, headers):
    extra = None if len(names) == 3 else np.arange(4.0)
    values = feature_values(extra=extra)
    if len(names) == 4:
        values = np.column_stack([values[:, :3], np.arange(4.0)])
        values[:, 2] = np.arange(4.0)
    table, fitted = pipeline()._specialdatatransforms(Table(names, values), None, targets())
    assert list(table.columns) == ["unit", "ts", "kind"] + headers[2:]
    assert len(table) == 4 and table["ts"].dtype.kind == "M"
    assert isinstance(fitted, Table)


def test_union_of_generators_keeps_first_keys():
    first = Table(["asset_id", "datetime", "m"], feature_values())
    second = Table(["asset_id", "datetime", "m"], feature_values())
    union = FeatureUnion([("a", first), ("b", second)])
    table, fitted = pipeline()._specialdatatransforms(union, None, targets())
    assert list(table.columns) == ["unit", "ts", "kind", "a__m", "b__m"]
    assert fitted is union and table["a__m"].dtype.kind == "f"


@pytest.mark.parametrize("bad", [np.nan, np.inf, -np.inf])
def test_incomplete_rows_dropped_and_unmatched_keys(bad, capsys):
    values = feature_values(5)
    values[1, 2] = bad
    keys = targets(4)
    table, _ = pipeline()._specialdatatransforms(Table(["asset_id", "datetime", "x"], values),
                                                 None, keys)
    assert list(table.index) == [0, 2, 3]
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("complete, notice", [(59, True), (60, False)])
def test_size_notice(complete, notice, capsys):
    values = feature_values(100)
    values[complete:, 2] = np.nan
    pipeline()._specialdatatransforms(Table(["asset_id", "datetime", "x"], values), None,
                                      targets(100))
    assert ("size is reduced significantly" in capsys.readouterr().out) is notice


def test_only_keys_and_label_are_renamed():
    keys = targets().assign(window_datetime=1.0)
    table, _ = pipeline()._specialdatatransforms(
        Table(["asset_id", "datetime", "asset_id_count"], feature_values()), None, keys)
    assert list(table.columns) == ["unit", "ts", "kind", "window_datetime", "asset_id_count"]
    clash = Table(["asset_id", "datetime", "ts"], feature_values())
    with pytest.raises(ValueError, match="collides"):
        pipeline()._specialdatatransforms(clash, None, targets())


@pytest.mark.parametrize("include, columns", [(False, ["x"]), (True, ["unit", "ts", "x"])])
def test_get_X_y(include, columns):
    table = pd.DataFrame({"unit": [1], "ts": [0], "kind": ["a"], "x": [2.0]}, index=[7])
    X, y = pipeline()._get_X_y(table, include)
    assert list(X.columns) == columns and list(y) == ["a"] and list(y.index) == [7]


# --- Search ------------------------------------------------------------------------------------

def test_grouped_folds_and_cv_types(small_fleet):
    sensors, failures = small_fleet
    pipe = staged([("m", FixedScore())])
    pipe.execute(sensors, failures)
    assert (pipe.cv, pipe.cv_fold) == ("asset", 5)
    table = pipe._specialdatatransforms(pipe.feature_generators[0][1], pipe.sensorDb,
                                        pipe.labelDb)[0]
    X, y = pipe._get_X_y(table)
    folds = pipe._prepare_cross_validator(table, X, y)
    expected = GroupKFold(5).split(X, y, table["unit"])
    assert isinstance(folds, list) and len(folds) == 5
    for (train, test), (e_train, e_test) in zip(folds, expected):
        np.testing.assert_array_equal(test, e_test)
        assert not set(table["unit"].iloc[train]) & set(table["unit"].iloc[test])
    pipe.set_cross_validation("iid", 3)
    assert pipe._prepare_cross_validator(table, X, y) == 3


@pytest.mark.parametrize("cv, error, message", [
    ("time", NotImplementedError, "Need More time"),
    ("group", Exception, "Wrong selection"),
    (4, Exception, "Wrong selection"),
])
def test_refused_cv_types(small_fleet, cv, error, message):
    sensors, failures = small_fleet
    pipe = staged([("m", FixedScore())])
    pipe.set_cross_validation(cv)
    with pytest.raises(error, match=message):
        pipe.execute(sensors, failures)
    empty = pipeline()
    empty.set_stages([], [])
    empty.set_cross_validation(cv)
    assert empty.execute(sensors, failures) == (None, None)
    assert empty.number_of_combinations == 0 and empty.best_scores == []


def test_winner_choice_and_rerun(small_fleet):
    sensors, failures = small_fleet
    values = [0.7, np.nan, 0.9, 0.9]
    pipe = staged([("m%d" % i, FixedScore(v)) for i, v in enumerate(values)])
    best, score = pipe.execute(sensors, failures)
    assert pipe.number_of_combinations == 4 and score == pipe.best_scores[2] == 0.9
    assert best[1][0] == "m2" and best[1][1] is not pipe.best_estimators[2][1][1]
    assert hasattr(best[1][1], "classes_")  # refitted: predicts right away
    assert not hasattr(pipe.best_estimators[2][1][1], "classes_")
    best[1][1].value = -1
    assert pipe.best_estimators[2][1][1].value == 0.9
    pipe.set_stages([[("roll", RollingMean())]], [("nan", FixedScore(np.nan))])
    assert pipe.execute(sensors, failures) == (best, score)
    assert pipe.best_scores[0] != pipe.best_scores[0]


class Automated:
    """A model builder of the automating kind."""

    def automate(self, X, y):
        self.seen_cv = self.cv
        return DummyClassifier().fit(X, y), 0.25


class Smart:
    def fit(self, X, y):
        self.seen_cv = self.cv
        return self

    def get_best_score(self):
        return 0.5


def test_model_builder_kinds(small_fleet):
    sensors, failures = small_fleet
    automated, smart = Automated(), Smart()
    pipe = staged([("auto", automated), ("smart", smart), ("plain", object())])
    pipe.set_cross_validation("iid", 3)
    with pytest.raises(Exception, match="Unknwon model for execution"):
        pipe.execute(sensors, failures)
    assert pipe.best_scores == [0.25, 0.5]
    assert isinstance(pipe.best_estimators[0][1][1], DummyClassifier)
    assert pipe.best_estimators[1][1][1].seen_cv == 3


# --- Refit and prediction ----------------------------------------------------------------------

def test_refit_predict_and_feature_table(small_fleet):
    sensors, failures = small_fleet
    pipe = staged([("forest", RandomForestClassifier(n_estimators=20, random_state=0))])
    with pytest.raises(Exception, match="Execute the pipeline"):
        pipe.fit(sensors, failures)
    assert pipe._X_names is None
    pipe.execute(sensors, failures)
    predicted = pipe.predict(sensors)  # the winner is fitted by the search
    features = pipe.get_feature_engineered_table(sensors)
    assert len(predicted) == len(features) == len(pipe.baseDb)
    model_pair = pipe.best_estimator[1]
    result = pipe.fit(sensors, failures)
    assert result is pipe.best_estimator and result[1] is model_pair and len(result) == 2
    assert result[0][0] == "roll" and isinstance(result[0], tuple)
    X, y = pipe.get_feature_engineered_table(sensors, failures)
    assert set(y) <= {"no_failure", "bearing", "motor"} and list(X.columns) == [
        "s1_mean", "s2_mean"]
    grouped = pipe.get_feature_engineered_table(sensors, include_groups=True)
    assert list(grouped.columns) == ["unit", "ts", "s1_mean", "s2_mean"]
    as_array = pipe.get_feature_engineered_table(sensors.to_numpy())
    pd.testing.assert_frame_equal(as_array.astype(float), features.astype(float))
    np.testing.assert_allclose(pipe.predict_proba(sensors).sum(axis=1), 1.0)
    with pytest.raises(ValueError, match="Data Dimension does not match"):
        pipe.get_feature_engineered_table(np.zeros((3, sensors.shape[1] + 1)))
    with pytest.raises(Exception, match="check input data"):
        pipe.get_feature_engineered_table(sensors, failures.to_numpy())
    with pytest.raises(Exception, match="Input Data is not a pandas dataframe"):
        pipe.fit(sensors, failures.to_numpy())


def test_prediction_uses_trained_features_and_reports_dropped_rows(small_fleet):
    sensors, failures = small_fleet
    pipe = staged([("forest", RandomForestClassifier(n_estimators=10, random_state=0))])
    pipe.execute(sensors, failures)
    rows = pipe.best_estimator[0][1].fitted_rows_
    gappy = sensors.copy()
    gappy.loc[gappy["unit"] == 0, "s1"] = np.nan
    with pytest.warns(UserWarning, match="left out"):
        features = pipe.get_feature_engineered_table(gappy.head(500), include_groups=True)
    assert pipe.best_estimator[0][1].fitted_rows_ == rows
    assert 0 not in set(features["unit"])


# --- End to end ------------------------------------------------------------------------------

def test_fleet_warns_before_held_out_failures():
    sensors, failures = fleet(n_assets=16, days=60, seed=3)
    held_out = {12, 13, 14, 15}
    train_s = sensors[~sensors["unit"].isin(held_out)]
    train_f = failures[~failures["unit"].isin(held_out)]
    pipe = pipeline()
    pipe.set_stages(
        [[("day", RollingMean(hours=24))], [("day", RollingMean(hours=24)),
                                             ("week", RollingMean(hours=168))]],
        [("constant", DummyClassifier(strategy="most_frequent")),
         ("forest", RandomForestClassifier(n_estimators=50, random_state=0))])
    best, score = pipe.execute(train_s, train_f)
    assert best[1][0] == "forest"
    constant = [s for (f, m), s in zip(pipe.best_estimators, pipe.best_scores)
                if m[0] == "constant"]
    assert score > max(constant)
    test_s = sensors[sensors["unit"].isin(held_out)]
    test_f = failures[failures["unit"].isin(held_out)]
    X, y = pipe.get_feature_engineered_table(test_s, test_f, include_groups=True)
    predicted = best[1][1].predict(X.drop(columns=["unit", "ts"]))
    warned = 0
    for unit, failed_at in zip(test_f["unit"], pd.to_datetime(test_f["failed_at"])):
        before = (X["unit"] == unit) & (X["ts"] < failed_at) & (
            X["ts"] >= failed_at - pd.Timedelta("4D"))
        warned += bool((predicted[before.to_numpy()] != "no_failure").any())
    assert warned / len(test_f) > 0.5
    truth = (y != "no_failure").to_numpy()
    flagged = predicted != "no_failure"
    assert (flagged == truth).mean() > (truth == False).mean()  # noqa: E712


def test_search_model_builder_gets_folds_and_winner_predicts(small_fleet):
    from quilta_ts_libs.deps.vorn.pipeline.model_search import ModelSearch

    sensors, failures = small_fleet
    inner = ModelSearch()
    inner.set_stages([[("forest", RandomForestClassifier(n_estimators=10, random_state=0))]])
    pipe = staged([("search", inner)])
    best, score = pipe.execute(sensors, failures)
    searched = pipe.paths[0][1][1]  # the stage graph holds its own copy of the builder
    assert isinstance(searched.cv, list) and len(searched.cv) == 5
    assert best[1][0] == "search" and not isinstance(best[1][1], ModelSearch)
    assert score == searched.best_score
    assert len(pipe.predict(sensors)) == len(pipe.baseDb)
