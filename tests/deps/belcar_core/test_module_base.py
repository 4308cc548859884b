"""Module base: coded stubs, label hooks, batch runs, stream runs, timed runs, archive bytes,
quality evaluation."""

import io
import types
import os
import tempfile
import zipfile

import pytest

from quilta_ts_libs.deps.belcar_core import module as module_mod
from quilta_ts_libs.deps.belcar_core.data_model import LazyFeed
from quilta_ts_libs.deps.belcar_core.module import ModuleBase, ModuleSaver
from quilta_ts_libs.deps.belcar_core.toolkit.accuracy_report import EvalTypes, QualityEvaluator
from quilta_ts_libs.deps.belcar_core.toolkit.serializers import JSONSerializer

NA = "This is not available in this module."


class Echo(ModuleBase):
    """Overrides only `run` and `save`."""

    def __init__(self):
        self.calls = []

    def run(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        if args and args[0] == "boom":
            raise KeyError("boom")
        return (args, kwargs)

    def save(self, model_path, *args, **kwargs):
        with ModuleSaver(model_path, "echo", "1.0") as saver:
            saver.save_object({"args": list(args), "kwargs": kwargs}, "state.json", JSONSerializer(), "artifacts")
            saver.update_config({"block_id": "echo"})


@pytest.mark.parametrize("call, code", [
    (lambda: ModuleBase.bootstrap(), "<COR92634438E>"),
    (lambda: ModuleBase.load("/some/path"), "<COR92634437E>"),
    (lambda: Echo.load("/some/path"), "<COR92634437E>"),
    (lambda: ModuleBase._load(None), "<COR88356566E>"),
    (lambda: ModuleBase().run(1), "<COR80640037E>"),
    (lambda: ModuleBase().save("/x"), "<COR58632237E>"),
    (lambda: Echo.train([1]), "<COR44977721E>"),
    (lambda: ModuleBase().validate_loaded_model(1, 2), "<COR56275627E>"),
    (lambda: ModuleBase.validate_training_data("file.txt"), "<COR56285627E>"),
    (lambda: ModuleBase().run_batch(["a"]), "<COR80640037E>"),
    (lambda: ModuleBase().timed_run(num_iterations=1), "<COR80640037E>"),
    (lambda: list(ModuleBase().stream(LazyFeed.from_iterable([1]))), "<COR80640037E>"),
    (lambda: ModuleBase().as_bytes(), "<COR58632237E>"),
])
def test_stubs_report_their_codes(coded_lines, call, code):
    with pytest.raises(NotImplementedError, match=f"^{NA}$"):
        call()
    assert [c for c, _ in coded_lines()] == [code]


def test_construction_hooks_and_argument_rules(coded_lines):
    obj = ModuleBase(1, 2, key=3)
    assert not hasattr(obj, "__dict__") or vars(obj) == {}
    assert ModuleBase.evaluation_type is None and ModuleBase.evaluator is None
    for hook in (ModuleBase.find_label_func, ModuleBase().find_label_data_func):
        with pytest.raises(NotImplementedError, match="^Func not implemented$"):
            hook(("tok", "X"))
    assert coded_lines() == []
    for call in (lambda: ModuleBase.validate_training_data(), lambda: ModuleBase.validate_training_data("a", 1, 2),
                 lambda: ModuleBase.validate_training_data("a", other=1), lambda: ModuleBase().validate_loaded_model(k=1)):
        with pytest.raises(TypeError):
            call()
    assert coded_lines() == []


def test_logged_life_cycle_methods_write_debug_lines(caplog):
    caplog.set_level(1, logger="quilta_ts_libs.belcar.MODULE")
    Echo().run_batch(["a"])
    assert any("run_batch" in m for m in caplog.messages)


BATCH = [
    # (args, kwargs, expected run calls)
    ((["a", "b", "c"],), {}, [(("a",), {}), (("b",), {}), (("c",), {})]),
    ((["a", "b"], 7), {"mode": "x", "tags": ("p", "q")},
     [(("a", 7), {"mode": "x", "tags": "p"}), (("b", 7), {"mode": "x", "tags": "q"})]),
    (("abc", ["x"]), {}, [(("abc", "x"), {})]),
    (("x",), {"items": ["a", "b"]}, [(("x",), {"items": "a"}), (("x",), {"items": "b"})]),
    ((), {"items": ["a", "b"]}, [((), {"items": "a"}), ((), {"items": "b"})]),
    (([],), {}, []),
    ((5, []), {}, []),
    (([], 5), {}, []),
    (([], []), {}, []),
    ((type("Strs", (list,), {})(["s"]), [None]), {}, [(("s", [None]), {})]),
]


@pytest.mark.parametrize("args, kwargs, calls", BATCH)
def test_run_batch_spreads_expandable_arguments(args, kwargs, calls):
    echo = Echo()
    results = echo.run_batch(*args, **kwargs)
    assert echo.calls == calls and results == tuple(calls)


def test_run_batch_shares_fixed_arguments():
    echo = Echo()
    options = {"k": 1}
    echo.run_batch(["a", "b"], options)
    assert echo.calls[0][0][1] is options and echo.calls[1][0][1] is options


@pytest.mark.parametrize("args, kwargs, code", [
    (([1, 2],), {}, "<COR36507545E>"),
    ((["a", "b"], ["c"]), {}, "<COR98338604E>"),
    ((["a"], (x for x in "a")), {}, "<COR28071103E>"),
    ((["a"],), {"g": (x for x in "a")}, "<COR28071103E>"),
    ((["a"], LazyFeed.from_iterable(["a"])), {}, "<COR75305604E>"),
])
def test_run_batch_refuses_before_any_run(coded_lines, args, kwargs, code):
    echo = Echo()
    with pytest.raises(ValueError):
        echo.run_batch(*args, **kwargs)
    assert echo.calls == [] and [c for c, _ in coded_lines()] == [code]


def test_run_batch_stops_at_a_failing_element():
    echo = Echo()
    with pytest.raises(KeyError):
        echo.run_batch(["a", "boom", "c"])
    assert len(echo.calls) == 2


def test_batch_builders(coded_lines):
    build_args = ModuleBase._build_args_for_default_run_with_batch
    assert build_args({0: "a", 2: "c"}, {1: ["x", "y"]}, 1) == ["a", "y", "c"]
    with pytest.raises(ValueError, match="^idx 5 exceeds extracted batch size$"):
        build_args({0: "a", 2: "c"}, {1: ["x", "y"]}, 5)
    with pytest.raises(ValueError, match=r"^arg number \[1\] is missing from run_batch call$"):
        build_args({0: "a"}, {2: ["x"]}, 0)
    fixed = {"a": 1}
    assert ModuleBase._build_kwargs_for_default_run_with_batch(fixed, {"b": ["x", "y"]}, 1) == {"a": 1, "b": "y"}
    assert fixed == {"a": 1}
    with pytest.raises(ValueError, match="^idx 2 exceeds extracted batch size$"):
        ModuleBase._build_kwargs_for_default_run_with_batch({}, {"b": ["x"]}, 2)
    assert [c for c, _ in coded_lines()] == ["<COR94219537E>", "<COR68021708E>", "<COR51120124E>"]


def test_stream_runs_lazily_on_every_pass():
    echo = Echo()
    feed = LazyFeed.from_iterable(["a", "b", "c"])
    stream = echo.stream(feed, 5, mode="x")
    assert echo.calls == []
    assert [r for r in stream] == [(("a", 5), {"mode": "x"}), (("b", 5), {"mode": "x"}), (("c", 5), {"mode": "x"})]
    assert [r for r in stream] and len(echo.calls) == 6
    assert [r for r in feed | echo] == [r for r in echo.stream(lazy_feed=feed)]
    assert [r for r in echo.stream(LazyFeed.from_iterable([]))] == []
    failing = echo.stream(LazyFeed.from_iterable(["a", "boom", "c"]))
    got = []
    with pytest.raises(KeyError):
        for r in failing:
            got.append(r)
    assert len(got) == 1 and next(iter(failing)) == (("a",), {})


@pytest.mark.parametrize("call, exc, code", [
    (lambda e: e.stream(None), TypeError, "<COR98214589E>"),
    (lambda e: e.stream(["a"]), TypeError, "<COR98214589E>"),
    (lambda e: e.stream(x for x in "a"), TypeError, "<COR98214589E>"),
    (lambda e: e.stream(LazyFeed.from_iterable([1]), LazyFeed.from_iterable([2])), ValueError, "<COR28828273E>"),
    (lambda e: e.stream(LazyFeed.from_iterable([1]), other=LazyFeed.from_iterable([2])), ValueError, "<COR28828273E>"),
])
def test_stream_checks(coded_lines, call, exc, code):
    echo = Echo()
    with pytest.raises(exc):
        call(echo)
    assert echo.calls == [] and [c for c, _ in coded_lines()] == [code]


class FakeClock:
    def __init__(self, step):
        self.now, self.step = 1000.0, step

    def __call__(self):
        self.now += self.step
        return self.now


@pytest.mark.parametrize("kwargs, calls", [
    ({}, 120), ({"num_seconds": 0, "num_iterations": 0}, 120), ({"num_iterations": 3}, 3),
    ({"num_seconds": 5, "num_iterations": 3}, 5), ({"num_iterations": -1}, 0), ({"num_seconds": -1}, 0),
])
def test_timed_run_on_a_fake_clock(monkeypatch, kwargs, calls):
    monkeypatch.setattr(module_mod, "_clock", FakeClock(1.0))
    echo = Echo()
    elapsed, count, last = echo.timed_run("x", key=1, **kwargs)
    assert count == calls == len(echo.calls)
    assert last == ((("x",), {"key": 1}) if calls else None)
    assert elapsed == calls + 1  # one clock step per call, one before the first


def test_timed_run_propagates_a_failing_run():
    with pytest.raises(KeyError):
        Echo().timed_run("boom", num_iterations=3)


def test_as_bytes_packs_the_saved_directory_and_leaves_nothing(monkeypatch, tmp_path):
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))
    echo = Echo()
    data = echo.as_bytes(1, flag=True)
    assert os.listdir(tmp_path) == []
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        names = sorted(archive.namelist())
        assert names == ["artifacts/", "artifacts/state.json", "config.yml"]
        assert archive.getinfo("config.yml").compress_type == zipfile.ZIP_DEFLATED
        archive.extractall(tmp_path / "out")
    assert (tmp_path / "out" / "artifacts" / "state.json").read_text() == '{"args": [1], "kwargs": {"flag": true}}'
    stream = echo.as_file_like_object(1, flag=True)  # a new save: only "created" differs
    assert stream.tell() == 0
    with zipfile.ZipFile(stream) as archive:
        assert sorted(archive.namelist()) == names
    assert os.listdir(tmp_path) == ["out"]


def test_as_bytes_permission_errors(monkeypatch, coded_lines):
    class Denied(Echo):
        def save(self, model_path, *args, **kwargs):
            raise PermissionError("save denied")

    with pytest.raises(PermissionError, match="save denied"):
        Denied().as_bytes()

    def no_archive(*args, **kwargs):
        raise PermissionError("disk")

    monkeypatch.setattr(module_mod.shutil, "make_archive", no_archive)
    with pytest.raises(PermissionError, match="^Unable to create archive to be loaded into memory.$"):
        Echo().as_bytes()
    assert [c for c, _ in coded_lines()] == ["<COR80051233E>"]


class Tagger(ModuleBase):
    """Labels a token by its first letter; evaluated single-label against the gold set."""

    evaluator = QualityEvaluator
    evaluation_type = EvalTypes.SINGLELABEL_MULTICLASS

    def run(self, token):
        return token[0]

    def _extract_gold_set(self, dataset):
        return [row["label"] for row in dataset]

    def _extract_pred_set(self, dataset, preprocess_func=None, *args, **kwargs):
        return [self.run(row["text"]) for row in dataset]


def test_evaluate_quality_end_to_end(tmp_path):
    path = tmp_path / "gold.json"
    path.write_text('[{"text": "apple", "label": "a"}, {"text": "bean", "label": "b"}, {"text": "axe", "label": "b"}]')
    report = Tagger().evaluate_quality(str(path))
    assert report["micro_f1"] == pytest.approx(2 / 3)
    assert report["per_class_confusion_matrix"]["b"]["false_negative"] == 1


def test_evaluate_quality_passes_arguments_in_order(tmp_path):
    path = tmp_path / "gold.json"
    path.write_text("[]")
    seen = {}

    class Spy(ModuleBase):
        evaluation_type = "kind"

        @staticmethod
        def evaluator(gold, pred):
            seen["annos"] = (gold, pred)
            return types.SimpleNamespace(run=lambda *args: seen.setdefault("run", args) and {"r": 1})

        def _extract_gold_set(self, dataset):
            return ["g"]

        def _extract_pred_set(self, dataset, *args, preprocess_func=None, **kwargs):
            seen["pred"] = (dataset, args, preprocess_func, kwargs)
            return ["p"]

    report = Spy().evaluate_quality(str(path), None, False, None, False, 3, "extra", k=1)
    assert seen["pred"] == ([], ("extra",), None, {"k": 1}) and seen["annos"] == (["g"], ["p"])
    assert seen["run"] == ("kind", Spy.find_label_func, Spy.find_label_data_func, False, None, False, 3)
    assert report == {"r": 1}


@pytest.mark.parametrize("content, path_name, exc, code", [
    ("[]", "gold.JSON", ValueError, "<COR81451234E>"),
    ("[]", "gold.json.bak", ValueError, "<COR81451234E>"),
    ("5", "gold.json", TypeError, "<COR14030040E>"),
    ("[]", "gold.json", NotImplementedError, "<COR01455940E>"),
])
def test_evaluate_quality_failures(tmp_path, coded_lines, content, path_name, exc, code):
    path = tmp_path / path_name
    path.write_text(content)
    with pytest.raises(exc):
        ModuleBase().evaluate_quality(str(path))
    assert [c for c, _ in coded_lines()] == [code]
    with pytest.raises(TypeError):
        ModuleBase.load_evaluation_dataset([1])
