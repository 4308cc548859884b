"""The reducer and transformer catalogues call exactly the engine factory and arguments listed
for each function, fetch the context on every call and refuse calls that do not fit."""

import inspect

import pytest

from quilta_ts_libs.deps.pavi.exceptions import TSErrorWithMessage
from quilta_ts_libs.deps.pavi.functions import reducers, transformers

NAN = object()  # the fake engine's NaN marker


class Wrapper:
    def __init__(self, kind, function):
        self.kind, self.function = kind, function

    def __eq__(self, other):
        return isinstance(other, Wrapper) and (self.kind, self.function) == (other.kind, other.function)


class Node:
    """One step of a path walk; calling it records the path and the arguments."""

    def __init__(self, ctx, path):
        self._ctx, self._path = ctx, path

    def __getattr__(self, name):
        if name == "NaN" and self._path.endswith("java.lang.Double"):
            return NAN
        return Node(self._ctx, f"{self._path}.{name}")

    def __call__(self, *args):
        self._ctx.calls.append((self._path, args))
        return ("engine object", self._path)


class Implementations:
    def __init__(self, ctx):
        self._ctx = ctx

    def __getattr__(self, kind):
        def build(function):
            self._ctx.wrapped.append(kind)
            return Wrapper(kind, function)

        return build


class FakeContext:
    def __init__(self):
        self.calls, self.wrapped = [], []
        self.packages = Node(self, "packages")
        self.java_bridge = type("Bridge", (), {})()
        self.java_bridge.java_implementations = Implementations(self)
        self.java_bridge.cast_to_j_if_necessary = lambda value: value


@pytest.fixture
def fake(monkeypatch):
    ctx = FakeContext()
    fetched = []

    def get():
        fetched.append(1)
        return ctx

    monkeypatch.setattr(reducers, "_get_context", get)
    monkeypatch.setattr(transformers, "_get_context", get)
    ctx.fetched = fetched
    return ctx


R = "packages.time_series.transforms.reducers."
C = "packages.time_series.core.core_transforms."
T = "packages.time_series.transforms.transformers."


def fn(x):
    return x


class Model:
    _j_fm = "engine model"


CASES = [
    # Single-series reducers without parameters.
    (reducers.sum, (), {}, R + "math.MathReducers.sum", ()),
    (reducers.average, (), {}, R + "math.MathReducers.average", ()),
    (reducers.auto_correlation, (), {}, R + "math.HostMathReducers.autoCorrelation", ()),
    (reducers.fft, (), {}, R + "math.MathReducers.fft", ()),
    (reducers.standard_deviation, (), {}, R + "math.MathReducers.standardDeviation", ()),
    (reducers.skewness, (), {}, R + "math.MathReducers.skewness", ()),
    (reducers.kurtosis, (), {}, R + "math.MathReducers.kurtosis", ()),
    (reducers.min, (), {}, R + "math.HostMathReducers.min", ()),
    (reducers.max, (), {}, R + "math.HostMathReducers.max", ()),
    (reducers.describe, (), {}, R + "math.MathReducers.describeNumeric", ()),
    (reducers.entropy, (), {}, R + "math.MathReducers.entropy", ()),
    (reducers.count_by_value, (), {}, C + "general.GeneralReducers.countByValue", ()),
    (reducers.median, (), {}, R + "math.MathReducers.median", ()),
    (reducers.integral, (), {}, R + "math.MathReducers.integral", ()),
    (reducers.abs_energy, (), {}, R + "math.MathReducers.absEnergy", ()),
    (reducers.abs_sum_of_changes, (), {}, R + "math.MathReducers.absSumOfChanges", ()),
    (reducers.count, (), {}, C + "general.GeneralReducers.count", ()),
    # Parameterised and two-series reducers.
    (reducers.correlation, (), {}, R + "math.MathReducers.correlation", ()),
    (reducers.cross_correlation, (), {}, R + "math.HostMathReducers.crossCorrelation", ()),
    (reducers.convolve, (), {}, R + "math.MathReducers.convolve", ()),
    (reducers.distance_variance, (), {}, R + "math.MathReducers.distanceVariance", ()),
    (reducers.distance_covariance, (), {}, R + "math.MathReducers.distanceCovariance", ()),
    (reducers.distance_correlation, (), {}, R + "math.MathReducers.distanceCorrelation", ()),
    (reducers.mutual_information, (), {}, R + "math.MathReducers.mutualInformation", ()),
    (reducers.percentile, (50,), {}, R + "math.MathReducers.percentile", (50,)),
    (reducers.adf, (), {}, R + "stats.StatReducers.adf", (-3.45,)),
    (reducers.adf, (None, 0.05), {}, R + "stats.StatReducers.adf", (0.05,)),
    (reducers.adf, (0,), {}, R + "stats.StatReducers.adf", (0, -3.45)),
    (reducers.adf, (), {"lag": 0}, R + "stats.StatReducers.adf", (0, -3.45)),
    (reducers.adf, (), {"p_value": -2.9}, R + "stats.StatReducers.adf", (-2.9,)),
    (reducers.granger, (3,), {}, R + "stats.StatReducers.granger", (3,)),
    (reducers.histogram, (0.0, 1.0, 10), {}, R + "math.MathReducers.histogram", (0.0, 1.0, 10, False)),
    (reducers.histogram, (0.0, 1.0, 10, True), {}, R + "math.MathReducers.histogram", (0.0, 1.0, 10, True)),
    (reducers.cdf, (0.0, 1.0, 4), {}, R + "math.MathReducers.cdf", (0.0, 1.0, 4)),
    (reducers.c3, (2,), {}, R + "math.MathReducers.c3", (2,)),
    (reducers.energy_ratio, (4.0,), {}, R + "math.MathReducers.energyRatio", (4.0,)),
    (reducers.regression, (), {}, R + "math.MathReducers.regression", (True,)),
    (reducers.has_duplicate, (), {}, C + "duplicate.DuplicateReducers.hasDuplicate", (None,)),
    # Distance reducers without a host function.
    (reducers.dl, (), {}, R + "distance.DistanceReducers.dl", ()),
    (reducers.dl, (None,), {}, R + "distance.DistanceReducers.dl", ()),
    (reducers.dl, (fn,), {}, R + "distance.DistanceReducers.dl", (Wrapper("IMatcher", fn),)),
    (reducers.dl, (0,), {}, R + "distance.DistanceReducers.dl", (Wrapper("IMatcher", 0),)),  # falsy, not null
    (reducers.manhattan, (fn,), {}, R + "distance.DistanceReducers.nonTimewarpedDtw",
     (Wrapper("IObjectDistanceCalculator", fn),)),
    (reducers.sbd, (), {}, R + "distance.DistanceReducers.sbd", ()),
    (reducers.jaro_winkler, (), {}, R + "distance.DistanceReducers.jaroWinkler", ()),
    # Transformers.
    (transformers.z_score, (), {}, T + "math.MathTransformers.zscore", ()),
    (transformers.z_score, (None, None), {}, T + "math.MathTransformers.zscore", ()),
    (transformers.z_score, (0, 1), {}, T + "math.MathTransformers.zscore", (0, 1)),
    (transformers.z_score_with_annotation, (), {}, T + "math.MathTransformers.zscoreWithAnnotation", ()),
    (transformers.difference, (), {}, T + "math.MathTransformers.difference", ()),
    (transformers.detect_anomalies, (Model(), 0.9), {}, T + "math.MathTransformers.detectAnomalies",
     ("engine model", 0.9, False)),
    (transformers.detect_anomalies, (Model(), 0.9, True, 1), {}, T + "math.MathTransformers.detectAnomaliesWithInfo",
     ("engine model", 0.9, True)),
    (transformers.detect_anomalies, (Model(), 0.9), {"info": None}, T + "math.MathTransformers.detectAnomalies",
     ("engine model", 0.9, False)),
    (transformers.awgn, (), {}, T + "math.MathTransformers.awgn", ()),
    (transformers.awgn, (), {"sd": 2.0}, T + "math.MathTransformers.awgn", (NAN, 2.0)),
    (transformers.awgn, (0.0,), {}, T + "math.MathTransformers.awgn", (0.0, NAN)),
    (transformers.awgn, (1.0, 0.5), {}, T + "math.MathTransformers.awgn", (1.0, 0.5)),
    (transformers.mwgn, (), {}, T + "math.MathTransformers.mwgn", ()),
    (transformers.mwgn, (0.5,), {}, T + "math.MathTransformers.mwgn", (0.5,)),
    (transformers.mwgn, (), {"mean": 0.5}, T + "math.MathTransformers.mwgn", (0.5,)),
    (transformers.ljung_box, (20, 5, 3, 1), {}, T + "stats.StatTransformers.ljungBox", (20, 5, 3, 1)),
    (transformers.remove_consecutive_duplicate_values, (), {},
     C + "duplicate.DuplicateTransformers.removeConsecutiveDuplicateValues", ()),
    (transformers.combine_duplicate_time_ticks, (fn,), {}, C + "duplicate.DuplicateTransformers.combineDuplicateTimeTicks",
     (Wrapper("UnaryMapFunction", fn),)),
    (transformers.combine_duplicate_time_ticks, (7,), {}, C + "duplicate.DuplicateTransformers.combineDuplicateTimeTicks",
     (7,)),
    (transformers.paa, (4,), {}, T + "math.MathTransformers.paa", (4,)),
    (transformers.sax, (0.0, 1.0, 4), {}, T + "math.MathTransformers.sax", (0.0, 1.0, 4)),
    (transformers.ema, (0.3,), {}, T + "math.MathTransformers.ema", (0.3,)),
    (transformers.decompose, (12, False), {}, T + "math.HostMathTransformers.decompose", (12, False)),
    (transformers.discrete_cosine, (), {}, T + "math.MathTransformers.discreteCosine", ()),
    (transformers.fit_regression, (24,), {}, T + "math.MathTransformers.fitRegression", (24,)),
    (transformers.min_max_scaler, (), {}, T + "math.MathTransformers.minMaxScaler", (1, 0)),
    (transformers.min_max_scaler, (0, 10), {}, T + "math.MathTransformers.minMaxScaler", (0, 10)),
    (transformers.min_max_scaler_with_annotation, (), {}, T + "math.MathTransformers.minMaxScalerWithAnnotation", ()),
]


@pytest.mark.parametrize("function,args,kwargs,path,engine_args", CASES)
def test_each_factory_calls_its_engine_method_with_the_listed_arguments(fake, function, args, kwargs, path, engine_args):
    result = function(*args, **kwargs)
    assert fake.calls == [(path, engine_args)]
    assert result == ("engine object", path)
    assert len(fake.fetched) == 1
    # Integers stay integers, nothing is converted on the way.
    for got, want in zip(fake.calls[0][1], engine_args):
        assert type(got) is type(want)


@pytest.mark.parametrize(
    "function,args,path",
    [
        (reducers.dtw, (fn,), R + "distance.DistanceReducers.nonConstraintDtw"),
        (reducers.sakoe_chiba_dtw, (fn, 3), R + "distance.DistanceReducers.sakoeChibaDtw"),
        (reducers.itakura_parralelogram_dtw, (fn, 2.0, 10), R + "distance.DistanceReducers.itakuraParallelogramDtw"),
    ],
)
def test_warped_distances_hand_an_observation_adapter(fake, function, args, path):
    seen = []

    def distance(a, b):
        seen.append((a.time_tick, a.value, b.time_tick, b.value))
        return 1.5

    function(distance, *args[1:])
    (called_path, engine_args), = fake.calls
    assert called_path == path and engine_args[1:] == args[1:]
    assert [type(a) for a in engine_args[1:]] == [type(a) for a in args[1:]]
    calculator = engine_args[0]
    assert calculator.kind == "IObjectDistanceCalculator"

    class EngineObservation:
        def __init__(self, t, v):
            self.t, self.v = t, v

        def getTimeTick(self):  # noqa: N802
            return self.t

        def getValue(self):  # noqa: N802
            return self.v

    assert calculator.function(EngineObservation(5, 1.0), EngineObservation(7, 2.5)) == 1.5
    assert seen == [(5, 1.0, 7, 2.5)]
    # Each record built its engine twin through the captured context.
    assert [p for p, _ in fake.calls[1:]] == ["packages.time_series.core.observation.Observation"] * 2


@pytest.mark.parametrize(
    "peaks,constant",
    [("PEAK_AND_TROUGH", "PEAK_AND_TROUGH"), ("peak", "PEAK"), ("PeAk", "PEAK"), ("TROUGH", "TROUGH"),
     ("", "PEAK_AND_TROUGH"), ("valley", "PEAK_AND_TROUGH")],
)
def test_moving_avg_peak_trough_chooses_the_constant_by_lower_cased_word(fake, peaks, constant):
    transformers.moving_avg_peak_trough(10, 3.0, 0.5, peaks)
    (path, args), = fake.calls
    assert path == T + "math.MathTransformers.movingAvgPeakTrough"
    assert args[:3] == (10, 3.0, 0.5)
    assert args[3]._path == T + "math.utils.Peaks." + constant


@pytest.mark.parametrize(
    "function,args,message",
    [
        (transformers.z_score, (3.5,), "mean and sd must either both be none or both be specified"),
        (transformers.z_score, (None, 2.0), "mean and sd must either both be none or both be specified"),
        (transformers.min_max_scaler, (None, 3), "min_value and max_value must either both be none or both be specified"),
    ],
)
def test_half_given_pairs_are_refused_after_the_context_is_fetched(fake, function, args, message):
    with pytest.raises(TSErrorWithMessage) as err:
        function(*args)
    assert str(err.value) == message
    assert fake.calls == [] and len(fake.fetched) == 1


@pytest.mark.parametrize(
    "call",
    [
        lambda: reducers.sum(1),
        lambda: reducers.sum(x=1),
        lambda: reducers.correlation(1),
        lambda: reducers.cdf(0.0, 1.0),
        lambda: reducers.granger(),
        lambda: reducers.sakoe_chiba_dtw(fn),
        lambda: reducers.itakura_parralelogram_dtw(fn, 2.0),
        lambda: reducers.manhattan(),
        lambda: transformers.mwgn(sd=0.5),
        lambda: transformers.ljung_box(1, 2, 3),
        lambda: transformers.z_score(mean=1, sd=2, extra=3),
    ],
)
def test_calls_that_do_not_fit_are_refused_before_the_context(fake, call):
    with pytest.raises(TypeError):
        call()
    assert fake.fetched == []


def test_every_call_fetches_the_context_again(monkeypatch):
    first, second = FakeContext(), FakeContext()
    contexts = iter([first, second])
    monkeypatch.setattr(reducers, "_get_context", lambda: next(contexts))
    reducers.sum()
    reducers.sum()
    assert len(first.calls) == 1 and len(second.calls) == 1


def test_a_half_given_pair_without_a_context_fails_with_the_contexts_error(monkeypatch):
    def broken():
        raise RuntimeError("no engine")

    monkeypatch.setattr(transformers, "_get_context", broken)
    with pytest.raises(RuntimeError, match="no engine"):
        transformers.z_score(1.0)


REDUCERS = (
    "sum average correlation cross_correlation auto_correlation convolve fft standard_deviation skewness "
    "kurtosis min max percentile describe adf granger dl jaro_winkler sbd dtw sakoe_chiba_dtw "
    "itakura_parralelogram_dtw manhattan entropy distance_variance distance_covariance distance_correlation "
    "mutual_information histogram count_by_value median integral cdf abs_energy abs_sum_of_changes c3 "
    "energy_ratio regression has_duplicate count"
).split()
TRANSFORMERS = (
    "z_score z_score_with_annotation difference detect_anomalies awgn mwgn ljung_box "
    "remove_consecutive_duplicate_values combine_duplicate_time_ticks paa sax ema decompose discrete_cosine "
    "fit_regression min_max_scaler min_max_scaler_with_annotation moving_avg_peak_trough"
).split()


@pytest.mark.parametrize("module,names", [(reducers, REDUCERS), (transformers, TRANSFORMERS)])
def test_modules_define_their_functions_in_table_order(module, names):
    public = [
        n for n, v in vars(module).items()
        if inspect.isfunction(v) and v.__module__ == module.__name__ and not n.startswith("_")
    ]
    assert public == names
    assert "_get_context" in vars(module)


def test_defaults():
    assert reducers.adf.__defaults__ == (None, -3.45)
    assert reducers.dl.__defaults__ == (None,)
    assert reducers.histogram.__defaults__ == (False,)
    assert reducers.regression.__defaults__ == (True,)
    assert reducers.has_duplicate.__defaults__ == (None,)
    assert transformers.detect_anomalies.__defaults__ == (False, False)
    assert transformers.moving_avg_peak_trough.__defaults__ == ("PEAK_AND_TROUGH",)
