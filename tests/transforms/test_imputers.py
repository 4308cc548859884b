"""Imputer catalogue: the keywords each named class hands its base, shared defaults, filling
through the engine, and the catalogue queries."""

import copy
import pickle

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone

import quilta_ts_libs.tessmar.tessmar_interpolator as tessmar_module
from quilta_ts_libs.tessmar.tessmar_interpolator import TessMarInterpolator
from quilta_ts_libs.transforms import imputers as cat
from quilta_ts_libs.utils.messages.messages import Messages

NAN = np.nan


class Recorder:
    """Replaces a base constructor: records the positional and keyword arguments, then runs it."""

    def __init__(self, monkeypatch, base):
        self.calls = []
        original = base.__init__

        def spy(obj, *args, **kwargs):
            self.calls.append((args, dict(kwargs)))
            original(obj, *args, **kwargs)

        monkeypatch.setattr(base, "__init__", spy)

    def only(self):
        assert len(self.calls) == 1
        args, kwargs = self.calls[0]
        assert args == ()
        return kwargs


def same(a, b):
    """Equality that takes NaN as equal to NaN."""
    if isinstance(a, float) and isinstance(b, float) and np.isnan(a) and np.isnan(b):
        return True
    return type(a) is type(b) and a == b


ENGINE_BASE = dict(
    append_tranform=False, ts_icol_loc=-1, ts_ocol_loc=-1, missing_val_identifier=NAN,
    default_value=0.0,
)


@pytest.mark.parametrize(
    "cls,args,kwargs,want",
    [
        (cat.previous, (), {}, dict(interpolator_type="prev", **ENGINE_BASE)),
        (cat.next, (), {}, dict(interpolator_type="next", **ENGINE_BASE)),
        (cat.fill, (), {}, dict(interpolator_type="fill", **ENGINE_BASE, imputer_fill_type="value",
                                imputer_fill_value=0.0)),
        (cat.previous, (True, [0], [1], -1.0, 7.0), {},
         dict(interpolator_type="prev", append_tranform=True, ts_icol_loc=[0], ts_ocol_loc=[1],
              missing_val_identifier=-1.0, default_value=7.0)),
        (cat.fill, (), dict(imputer_fill_type="median", imputer_fill_value=3.0, default_value=5.0),
         dict(interpolator_type="fill", **dict(ENGINE_BASE, default_value=5.0),
              imputer_fill_type="median", imputer_fill_value=3.0)),
    ],
)
def test_engine_classes_hand_their_base_exact_keywords(monkeypatch, cls, args, kwargs, want):
    recorder = Recorder(monkeypatch, TessMarInterpolator)
    cls(*args, **kwargs)
    got = recorder.only()
    assert list(got) == list(want)
    assert all(same(got[k], want[k]) for k in want)


def test_engine_classes_pass_values_themselves():
    marker_list = [0]
    obj = cat.previous(ts_icol_loc=marker_list)
    assert obj.ts_icol_loc is marker_list
    assert cat.previous().missing_val_identifier is cat.next().missing_val_identifier
    assert cat.fill().missing_val_identifier is cat.previous().missing_val_identifier


@pytest.mark.parametrize(
    "build",
    [
        lambda: cat.previous(enable_fillna=True),
        lambda: cat.previous(1, 2, 3, 4, 5, 6),
        lambda: cat.next(interpolator_type="prev"),
        lambda: cat.fill(1, 2, 3, 4, 5, 6, 7, 8),
        lambda: cat.fill(False, append_tranform=True),
    ],
)
def test_argument_errors(build):
    with pytest.raises(TypeError):
        build()


def test_fill_type_checks_are_the_bases():
    with pytest.raises(Exception) as info:
        cat.fill(imputer_fill_type="mode")
    assert str(info.value) == Messages.get_message(message_id="QUILTATSLIBS0062E")
    with pytest.raises(Exception) as info:
        cat.fill(imputer_fill_value="1.0")
    assert str(info.value) == Messages.get_message(message_id="QUILTATSLIBS0066E")


GAPPY = np.array(
    [[NAN, 1.0, 4.0], [2.0, NAN, NAN], [NAN, 3.0, 6.0], [5.0, NAN, 1.0], [NAN, NAN, NAN]]
)


def reference(kind, X, default=0.0, fill_type="value", fill_value=0.0):
    frame = pd.DataFrame(X)
    if kind == "previous":
        return frame.ffill().fillna(default).to_numpy()
    if kind == "next":
        return frame.bfill().fillna(default).to_numpy()
    if fill_type == "mean":
        return frame.fillna(frame.mean()).to_numpy()
    if fill_type == "median":
        return frame.fillna(frame.median()).to_numpy()
    return frame.fillna(fill_value).to_numpy()


@pytest.mark.parametrize(
    "kind,kwargs,ref",
    [
        ("previous", {}, {}),
        ("previous", dict(default_value=9.0), dict(default=9.0)),
        ("next", {}, {}),
        ("next", dict(default_value=-2.0), dict(default=-2.0)),
        ("fill", {}, {}),
        ("fill", dict(imputer_fill_value=2.5, default_value=5.0), dict(fill_value=2.5)),
        ("fill", dict(imputer_fill_type="mean"), dict(fill_type="mean")),
        ("fill", dict(imputer_fill_type="median", imputer_fill_value=3.0), dict(fill_type="median")),
    ],
)
def test_gaps_filled_through_the_engine(monkeypatch, kind, kwargs, ref):
    series_made = []
    real = tessmar_module.pavi.time_series

    def counting(values, *args, **kw):
        series_made.append(len(values))
        return real(values, *args, **kw)

    monkeypatch.setattr(tessmar_module.pavi, "time_series", counting)
    got = getattr(cat, kind)(**kwargs).fit(GAPPY).transform(GAPPY)
    np.testing.assert_allclose(got, reference(kind, GAPPY, **ref))
    assert series_made == [5, 5, 5]


def test_own_marker_survives_clone_and_pickle():
    X = np.where(np.isnan(GAPPY), -1.0, GAPPY)
    X[0, 0] = NAN  # NaN stays a gap as well
    want = reference("previous", GAPPY)
    obj = cat.previous(missing_val_identifier=-1.0)
    assert obj.input_missing_val_identifier == -1.0
    for copy_of in (obj, clone(obj), pickle.loads(pickle.dumps(obj))):
        assert type(copy_of) is cat.previous and copy_of.interpolator_type == "prev"
        np.testing.assert_array_equal(copy_of.transform(X), want)


def test_set_params_keeps_the_fixed_interpolator():
    obj = cat.next().set_params(default_value=4.0)
    assert obj.interpolator_type == "next" and obj.default_value == 4.0
    np.testing.assert_array_equal(obj.transform(np.array([[1.0], [NAN]])), [[1.0], [4.0]])
    f = cat.fill().set_params(imputer_fill_value=6.0)
    np.testing.assert_array_equal(f.transform(np.array([[NAN], [1.0]])), [[6.0], [1.0]])


# ----------------------------------------------------------------------- catalogue queries


def test_display_names_table():
    assert list(cat.IMPUTER_DISPLAY_NAMES) == [
        "previous", "fill", "next", "unrolled_stepwise", "cubic", "linear", "kernel_pca", "pca",
        "truncated_svd", "incremental_pca", "flatten_knn", "akima", "barycentric", "polynomial",
        "predictive", "quadratic", "spline",
    ]
    assert cat.IMPUTER_DISPLAY_NAMES["unrolled_stepwise"] == "UnrolledStepwise"
    assert cat.IMPUTER_DISPLAY_NAMES["kernel_pca"] == "KernelPCA"


def test_names_of_engine_imputers_and_foreign_objects():
    class previous_plus(cat.previous):
        pass

    Q = cat.QuiltaTSImputer
    assert [Q.get_display_name(c()) for c in (cat.previous, cat.fill, cat.next)] == [
        "Previous", "Fill", "Next",
    ]
    assert Q.get_imputer_name(cat.previous()) == "previous_imputer"
    assert Q.get_imputer_name(object()) == "object_imputer"
    with pytest.raises(KeyError, match="previous_plus"):
        Q.get_display_name(previous_plus())


def test_filtering_by_class_name():
    Q = cat.QuiltaTSImputer
    a, b, c, d = cat.previous(), cat.fill(), cat.next(), cat.previous()
    assert Q.filtered_imputer_list([a, b, c, d], ["next", "Previous", "previous"]) == [a, c, d]
    assert Q.filtered_imputer_list([], None) == []
    kept = Q.filtered_imputer_list((x for x in [a, b]), ["fill"])
    assert kept == [b] and kept[0] is b


# ------------------------------------------------------------------- interpolation classes

FIXED = dict(time_column=-1, missing_values=NAN, enable_fillna=True)

INTERPOLATION_TABLE = [
    ("polynomial", "PolynomialImputer", (), dict(FIXED, order=5)),
    ("spline", "SplineImputer", (), dict(FIXED, order=3)),
    ("polynomial", "PolynomialImputer", (0, -999.0, False, 2),
     dict(time_column=0, missing_values=-999.0, enable_fillna=False, order=2)),
    ("spline", "SplineImputer", ([0], NAN, True, 1),
     dict(time_column=[0], missing_values=NAN, enable_fillna=True, order=1)),
] + [
    (name, base, (), dict(FIXED))
    for name, base in [("cubic", "CubicImputer"), ("quadratic", "QuadraticImputer"),
                       ("akima", "AkimaImputer"), ("linear", "LinearImputer"),
                       ("barycentric", "BaryCentricImputer")]
]


@pytest.mark.parametrize("name,base_name,args,want", INTERPOLATION_TABLE)
def test_interpolation_classes_hand_their_base_exact_keywords(
    monkeypatch, name, base_name, args, want
):
    cls, base = getattr(cat, name), getattr(cat, base_name)
    assert cls.__bases__ == (base,)
    recorder = Recorder(monkeypatch, base)
    obj = cls(*args)
    got = recorder.only()
    assert list(got) == list(want)
    assert all(same(got[k], want[k]) for k in want)
    assert obj.ts_icol_loc is got["time_column"]
    assert obj.missing_val_identifier is got["missing_values"]
    names = ["ts_icol_loc", "missing_val_identifier", "enable_fillna", "order"]
    params = obj.get_params()
    assert sorted(params) == sorted(names[: len(params)])
    assert all(params[n] is a for n, a in zip(names, args))


@pytest.mark.parametrize(
    "build",
    [
        lambda: cat.linear(order=2),
        lambda: cat.cubic(1, 2, 3, 4),
        lambda: cat.polynomial(1, 2, 3, 4, 5),
        lambda: cat.spline(ts_icol_loc=-1, time_column=-1),
    ],
)
def test_interpolation_argument_errors(build):
    with pytest.raises(TypeError):
        build()


@pytest.mark.filterwarnings("ignore::UserWarning")
@pytest.mark.parametrize(
    "name,pandas_kwargs",
    [
        ("linear", {}), ("cubic", {}), ("quadratic", {}), ("akima", {}),
        ("barycentric", {}), ("polynomial", dict(order=5)), ("spline", dict(order=3)),
    ],
)
def test_interpolation_matches_pandas(name, pandas_kwargs):
    t = np.arange(30.0)
    X = np.column_stack([np.sin(t / 4), t**2 / 50])
    X[[0, 3, 7, 8, 15, 22], 0] = NAN
    X[[5, 6, 20, 29], 1] = NAN
    got = getattr(cat, name)().fit(X).transform(X)
    frame = pd.DataFrame(X).interpolate(method=name, **pandas_kwargs)
    want = frame.ffill().bfill().fillna(0.0).to_numpy()
    # barycentric weights over 26 points are ill-conditioned: two evaluation orders differ
    rtol = 1e-6 if name == "barycentric" else 1e-9
    np.testing.assert_allclose(got, want, rtol=rtol, atol=1e-9)


# ------------------------------------------------------------------------- model classes

MODEL_BASE = dict(time_column=-1, missing_values=NAN, enable_fillna=True, order=5)
DECOMPOSITION = dict(scaler=None, max_iter=10, tol=0.001, n_components=3)

KEYWORD_TABLE = [
    ("pca", "PCAImputer", {}, dict(MODEL_BASE, base_imputer="default", **DECOMPOSITION,
                                   whiten=False, svd_solver="auto", random_state=42)),
    ("kernel_pca", "KernelPCAImputer", {}, dict(MODEL_BASE, base_imputer="default",
                                                **DECOMPOSITION, kernel="linear", random_state=42)),
    ("truncated_svd", "TruncatedSVDImputer", {}, dict(MODEL_BASE, base_imputer="default",
                                                      **DECOMPOSITION, algorithm="randomized")),
    ("incremental_pca", "IncrementalPCAImputer", {}, dict(MODEL_BASE, base_imputer="default",
                                                          **DECOMPOSITION, whiten=False,
                                                          batch_size=None)),
    ("unrolled_stepwise", "UnrolledStepwiseImputer", {},
     dict(MODEL_BASE, base_imputer="default", model_imputer="default")),
    ("flatten_knn", "FlattenKNNImputer", {},
     dict(MODEL_BASE, base_imputer="default", model_imputer="default")),
    ("predictive", "LearnedGapFiller", {},
     dict(MODEL_BASE, max_iter=10, tol=0.001, base_imputer="default", base_model="default")),
    ("predictive", "LearnedGapFiller", dict(args=(-1, 0.0, True, 5, 3)),
     dict(MODEL_BASE, missing_values=0.0, max_iter=3, tol=0.001, base_imputer="default",
          base_model="default")),
    ("pca", "PCAImputer", dict(args=(-1, 0.0, True, 5, None)),
     dict(MODEL_BASE, missing_values=0.0, base_imputer=None, **DECOMPOSITION, whiten=False,
          svd_solver="auto", random_state=42)),
    ("flatten_knn", "FlattenKNNImputer", dict(kwargs=dict(base_imputer=None)),
     dict(MODEL_BASE, base_imputer=None, model_imputer="default")),
    ("predictive", "LearnedGapFiller", dict(kwargs=dict(missing_val_identifier=-999)),
     dict(MODEL_BASE, missing_values=-999, max_iter=10, tol=0.001, base_imputer="default",
          base_model="default")),
    ("pca", "PCAImputer", dict(kwargs=dict(ts_icol_loc=[0])),
     dict(MODEL_BASE, time_column=[0], base_imputer="default", **DECOMPOSITION, whiten=False,
          svd_solver="auto", random_state=42)),
]


def defaults_of(cls):
    import inspect

    return {
        name: p.default for name, p in inspect.signature(cls.__init__).parameters.items()
        if p.default is not inspect.Parameter.empty
    }


@pytest.mark.parametrize("name,base_name,call,want", KEYWORD_TABLE)
def test_model_classes_hand_their_base_exact_keywords(monkeypatch, name, base_name, call, want):
    cls = getattr(cat, name)
    base = getattr(cat, base_name)
    assert cls.__bases__ == (base,)
    recorder = Recorder(monkeypatch, base)
    obj = cls(*call.get("args", ()), **call.get("kwargs", {}))
    got = recorder.only()
    defaults = defaults_of(cls)
    want = {k: (defaults[k] if v == "default" else v) for k, v in want.items()}
    assert list(got) == list(want)
    for key, value in want.items():
        if key in ("base_imputer", "model_imputer", "base_model"):
            assert got[key] is value
        else:
            assert same(got[key], value), key
    assert obj.ts_icol_loc is got["time_column"]
    assert obj.missing_val_identifier is got["missing_values"]


def test_default_objects_shared_within_a_class_only():
    defaults = {name: defaults_of(getattr(cat, name)) for name in (
        "pca", "kernel_pca", "truncated_svd", "incremental_pca", "unrolled_stepwise",
        "flatten_knn", "predictive")}
    firsts = [d["base_imputer"] for d in defaults.values()]
    assert len({id(o) for o in firsts}) == 7
    assert all(type(o) is cat.PreMLImputer for o in firsts)
    assert defaults["unrolled_stepwise"]["model_imputer"].random_state == 1
    assert type(defaults["flatten_knn"]["model_imputer"]) is cat.KNNImputer
    forest = defaults["predictive"]["base_model"]
    assert (forest.n_estimators, forest.n_jobs, forest.random_state) == (10, -1, 33)
    a, b = cat.predictive(), cat.predictive()
    assert a.base_imputer is b.base_imputer and a.base_model is b.base_model


@pytest.mark.parametrize(
    "build",
    [
        lambda: cat.truncated_svd(random_state=1),
        lambda: cat.incremental_pca(random_state=1),
        lambda: cat.pca(kernel="rbf"),
        lambda: cat.pca(*range(13)),
        lambda: cat.unrolled_stepwise(*range(7)),
        lambda: cat.predictive(*range(9)),
    ],
)
def test_model_class_argument_errors(build):
    with pytest.raises(TypeError):
        build()


def test_pca_accepts_twelve_positional_arguments():
    obj = cat.pca(-1, NAN, True, 5, None, None, 10, 0.001, 3, False, "auto", 42)
    assert obj.ts_icol_loc == -1


ORDER = [
    "previous", "fill", "next", "pca", "kernel_pca", "truncated_svd", "incremental_pca",
    "unrolled_stepwise", "flatten_knn", "predictive", "polynomial", "spline", "cubic", "akima",
    "linear", "barycentric", "quadratic",
]


def test_default_list_order_and_fresh_objects():
    first = cat.QuiltaTSImputer.get_default_imputer_list()
    second = cat.QuiltaTSImputer.get_default_imputer_list()
    assert [type(o).__name__ for o in first] == ORDER
    assert not {id(o) for o in first} & {id(o) for o in second}


def test_default_list_keyword_routing(monkeypatch):
    received = {}
    for name in ORDER:
        cls = getattr(cat, name)
        original = cls.__init__

        def spy(obj, _name=name, _original=original, **kwargs):
            received[_name] = kwargs
            _original(obj, **kwargs)

        monkeypatch.setattr(cls, "__init__", spy)
    columns = [0]
    given = dict(ts_icol_loc=columns, missing_val_identifier=-1.0, ts_ocol_loc=[1],
                 default_value=2.0, imputer_fill_type="median", imputer_fill_value=3.0)
    before = copy.deepcopy(given)
    cat.QuiltaTSImputer.get_default_imputer_list(**given)
    assert given == before
    engine_keys = ["ts_icol_loc", "missing_val_identifier", "ts_ocol_loc", "default_value"]
    assert list(received["previous"]) == engine_keys and list(received["next"]) == engine_keys
    assert received["fill"] == given and received["fill"]["ts_icol_loc"] is not columns
    assert received["previous"]["ts_icol_loc"] is columns
    for name in ORDER[3:]:
        assert list(received[name]) == ["ts_icol_loc", "missing_val_identifier"], name
        assert received[name]["ts_icol_loc"] is columns


@pytest.mark.parametrize("key,raiser", [("enable_fillna", "previous"), ("append_tranform", "pca")])
def test_default_list_refuses_keys_some_class_lacks(key, raiser):
    with pytest.raises(TypeError, match=raiser):
        cat.QuiltaTSImputer.get_default_imputer_list(**{key: True})


def test_filtering_the_default_list():
    Q = cat.QuiltaTSImputer
    full = Q.get_default_imputer_list()
    kept = Q.filtered_imputer_list(full, ["PCA", "pca", "spline", "nmf"])
    assert [type(o).__name__ for o in kept] == ["pca", "spline"]
    kept = Q.filtered_imputer_list(full, ["spline", "previous"])
    assert kept[0] is full[0] and kept[1] is full[11]
    assert [Q.get_display_name(o) for o in full] == [cat.IMPUTER_DISPLAY_NAMES[n] for n in ORDER]
    assert Q.get_imputer_name(full[3]) == "pca_imputer"


def test_fitting_leaves_the_shared_defaults_unfitted_and_short_input():
    from sklearn.exceptions import NotFittedError
    from sklearn.utils.validation import check_is_fitted

    rng = np.random.default_rng(2)
    X = rng.normal(size=(40, 3)).cumsum(axis=0)
    X[rng.random(X.shape) < 0.1] = NAN
    a, b = cat.predictive(), cat.predictive()
    a.fit(X)
    with pytest.raises(NotFittedError):
        check_is_fitted(b.base_model)
    assert b.base_imputer is a.base_imputer
    complete = np.ones((3, 3))
    np.testing.assert_array_equal(a.transform(complete), complete)
    gappy = complete.copy()
    gappy[1, 1] = NAN
    with pytest.raises(Exception) as info:
        a.transform(gappy)
    assert str(info.value) == Messages.get_message(message_id="QUILTATSLIBS0057E")
