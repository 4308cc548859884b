"""Loading saved modules from directories, archives and bytes, with the singleton cache."""

import io
import json
import os
import tempfile
import zipfile

import pytest

from quilta_ts_libs.deps import belcar_core
from quilta_ts_libs.deps.belcar_core import load_coordinator
from quilta_ts_libs.deps.belcar_core.load_coordinator import LoadCoordinator, get_valid_module_ids
from quilta_ts_libs.deps.belcar_core.module import ModuleBase, ModuleLoader, ModuleSaver
from quilta_ts_libs.deps.belcar_core.toolkit.serializers import JSONSerializer

NO_CONFIG = "Module load path `{}` does not contain a `config.yml` file."


class Counter(ModuleBase):
    """A saved block holding one value; counts the calls of its `load`."""

    loads = []

    def __init__(self, value):
        self.value = value

    def save(self, model_path, unique_hash=None):
        with ModuleSaver(model_path, "counter", "1.0") as saver:
            rel, _ = saver.save_object({"value": self.value}, "state.json", JSONSerializer(), "artifacts")
            config = {"block_id": "counter_block", "state": rel}
            if unique_hash is not None:
                config["unique_hash"] = unique_hash
            saver.update_config(config)

    @classmethod
    def load(cls, model_path, *args, **kwargs):
        loader = ModuleLoader(model_path)
        with open(os.path.join(loader.model_path, loader.load_arg("state"))) as f:
            obj = cls(json.load(f)["value"])
        obj.extra = (args, kwargs)
        cls.loads.append(model_path)
        return obj


class NotAModule:
    @classmethod
    def load(cls, model_path):
        return cls()


@pytest.fixture
def registry(monkeypatch):
    monkeypatch.setattr(load_coordinator, "MODULE_REGISTRY", {"counter_block": Counter, "plain": NotAModule})
    monkeypatch.setattr(Counter, "loads", [])
    monkeypatch.setitem(belcar_core.lib_config, "load_path", None)
    return load_coordinator.MODULE_REGISTRY


@pytest.fixture
def lc(registry):
    return LoadCoordinator("https://artifacts.example", None, None, None)


def zip_tree(root, members):
    """Zip archive bytes of `members`: archive name -> file on disk (None: a directory entry)."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as zf:
        for name, source in members.items():
            if source is None:
                zf.writestr(name if name.endswith("/") else name + "/", "")
            else:
                zf.write(source, name)
    return buf.getvalue()


def saved(tmp_path, name="saved", value=7, unique_hash=None):
    path = tmp_path / name
    Counter(value).save(str(path), unique_hash)
    return path


def module_members(path, prefix=""):
    return {prefix + "config.yml": path / "config.yml", prefix + "artifacts/state.json": path / "artifacts" / "state.json"}


def test_registry_ids(monkeypatch):
    monkeypatch.setattr(load_coordinator, "MODULE_REGISTRY", {})
    assert get_valid_module_ids() == {}
    load_coordinator.MODULE_REGISTRY.update({"z": Counter, "a": NotAModule})
    assert list(get_valid_module_ids().items()) == [("z", "Counter"), ("a", "NotAModule")]


def test_directory_forms_and_load_path(lc, tmp_path, monkeypatch, coded_lines):
    store = tmp_path / "store"
    saved(store)
    assert lc.load(str(store / "saved")).value == 7
    assert lc.load(str(store) + "//./saved/").value == 7
    cwd = tmp_path / "cwd"
    cwd.mkdir()
    monkeypatch.chdir(cwd)
    belcar_core.lib_config.load_path = str(store)
    assert lc.load("saved").value == 7          # found under `load_path`
    saved(cwd, value=99)
    assert lc.load("saved").value == 99         # the working directory comes first
    missing = str(tmp_path / "nowhere") + "/x/../"
    with pytest.raises(FileNotFoundError) as info:
        lc.load(missing)
    assert str(info.value) == NO_CONFIG.format(str(tmp_path / "nowhere"))
    belcar_core.lib_config.load_path = None
    with pytest.raises(FileNotFoundError):
        lc.load("./sub/../missing")
    assert [c for c, _ in coded_lines()] == ["<COR80419785E>", "<COR80419785E>"]


def test_archive_forms_load_equal_modules(lc, tmp_path):
    path = saved(tmp_path, value=3)
    data = zip_tree(tmp_path, module_members(path))
    archive = tmp_path / "m.zip"
    archive.write_bytes(data)
    values = [lc.load(form).value for form in (str(archive), io.BytesIO(data), data)]
    assert values == [3, 3, 3]


@pytest.mark.parametrize("layout, outcome", [
    ("top+subdirs", 7),          # config at the top wins over sub-directories
    ("one+dunder+file", 7),      # "__" directories and plain files do not count
    ("two dirs", "<COR06761097E>"),
    ("files only", "<COR06761097E>"),
    ("nested too deep", "<COR84410081E>"),
])
def test_archive_layouts(lc, tmp_path, coded_lines, monkeypatch, layout, outcome):
    # a private temp root, so that other processes' temp files cannot show up here
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(scratch))
    path = saved(tmp_path)
    other = saved(tmp_path, "other", value=8)
    members = {
        "top+subdirs": {**module_members(path), **module_members(other, "sub/")},
        "one+dunder+file": {**module_members(path, "m/"), **module_members(other, "__MACOSX/"),
                            "readme.txt": path / "config.yml"},
        "two dirs": {**module_members(path, "a/"), **module_members(other, "b/")},
        "files only": {"readme.txt": path / "artifacts" / "state.json"},
        "nested too deep": module_members(path, "a/b/"),
    }[layout]
    data = zip_tree(tmp_path, members)
    before = set(os.listdir(tempfile.gettempdir()))
    if isinstance(outcome, int):
        assert lc.load(data).value == outcome
    else:
        with pytest.raises(FileNotFoundError):
            lc.load(data)
        assert [c for c, _ in coded_lines()] == [outcome]
    assert set(os.listdir(tempfile.gettempdir())) - before == set()


def test_member_names_stay_inside(lc, tmp_path):
    path = saved(tmp_path)
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as zf:
        zf.write(path / "config.yml", "config.yml")
        zf.write(path / "artifacts" / "state.json", "artifacts/state.json")
        zf.writestr("../../escaped.txt", "x")
        zf.writestr("/abs_escaped.txt", "x")
    assert lc.load(buf.getvalue()).value == 7
    assert not (tmp_path / "escaped.txt").exists() and not os.path.exists("/abs_escaped.txt")


@pytest.mark.parametrize("value, exc, code", [
    (b"not a zip archive", TypeError, "<COR71170339E>"),
    (io.BytesIO(b"PK\x03\x04 nope"), TypeError, "<COR71170339E>"),
    (42, TypeError, "<COR98255419E>"),
    (["a"], TypeError, "<COR98255419E>"),
])
def test_refused_inputs(lc, coded_lines, value, exc, code):
    with pytest.raises(exc) as info:
        lc.load(value)
    assert [c for c, _ in coded_lines()] == [code]
    if code == "<COR98255419E>":
        assert "variable `module_path`" in str(info.value)


def test_no_config_cases_and_the_cause(lc, tmp_path, coded_lines):
    (tmp_path / "empty").mkdir()
    (tmp_path / "plain.txt").write_text("hello")
    for target in (tmp_path / "empty", tmp_path / "missing", tmp_path / "plain.txt"):
        with pytest.raises(FileNotFoundError, match="does not contain a `config.yml` file"):
            lc.load(str(target))
    assert {c for c, _ in coded_lines()} == {"<COR80419785E>"}


@pytest.mark.parametrize("form", ["directory", "archive", "archive in one folder", "bytes"])
def test_a_missing_model_file_is_named(lc, tmp_path, coded_lines, form):
    # "config.yml" is there: the error names the file the class's own `load` did not find,
    # keeps that error as its cause, and does not claim the configuration is missing
    path = saved(tmp_path)
    os.remove(path / "artifacts" / "state.json")
    only_config = {"config.yml": path / "config.yml"}
    archive = tmp_path / "m.zip"
    target = {
        "directory": lambda: str(path),
        "archive": lambda: (archive.write_bytes(zip_tree(tmp_path, only_config)), str(archive))[1],
        "archive in one folder": lambda: zip_tree(tmp_path, {"m/config.yml": path / "config.yml"}),
        "bytes": lambda: zip_tree(tmp_path, only_config),
    }[form]()
    with pytest.raises(FileNotFoundError) as info:
        lc.load(target)
    message = str(info.value)
    assert "config.yml" not in message and os.path.join("artifacts", "state.json") in message
    assert "state.json" in str(info.value.__cause__)
    assert [c for c, _ in coded_lines()] == ["<COR80419786E>"]


def test_registry_refusals(lc, registry, tmp_path, coded_lines):
    path = saved(tmp_path)
    (path / "config.yml").write_text((path / "config.yml").read_text().replace("counter_block", "unknown_id"))
    with pytest.raises(ValueError, match="could not find class with MODULE_ID of `unknown_id`"):
        lc.load(str(path))
    registry["unknown_id"] = NotAModule
    with pytest.raises(TypeError, match="class `NotAModule` is not a valid module for module load"):
        lc.load(str(path))
    assert [c for c, _ in coded_lines()] == ["<COR50207494E>", "<COR18830919E>"]


def test_singleton_cache(lc, tmp_path):
    first = saved(tmp_path, "first", 1, unique_hash="h1")
    second = saved(tmp_path, "second", 2, unique_hash="h1")
    archive = zip_tree(tmp_path, module_members(second, "inner/"))
    a = lc.load(str(first), True, "pos", key="word")
    assert a.extra == (("pos",), {"key": "word"})
    assert lc.load(str(second), True) is a and lc.load(archive, load_singleton=True) is a
    assert len(Counter.loads) == 1
    assert lc.get_singleton_model_cache_info() == {"h1": Counter}
    old = lc.singleton_module_cache
    lc.clear_singleton_cache()
    assert lc.get_singleton_model_cache_info() == {} and old == {"h1": a}
    b = lc.load(str(second), True)
    assert b is not a and b.value == 2 and len(Counter.loads) == 2
    # without the flag the cache is neither read nor written; without a hash nothing is cached
    assert lc.load(str(second)) is not b
    plain = saved(tmp_path, "plain", 5)
    assert lc.load(str(plain), True) is not lc.load(str(plain), True)
    assert list(lc.singleton_module_cache) == ["h1"]


def test_package_load_goes_through_the_coordinator(registry, tmp_path):
    path = saved(tmp_path, value=11)
    data = zip_tree(tmp_path, module_members(path))
    assert belcar_core.load(data).value == 11
    assert belcar_core.load(str(path)).value == 11
