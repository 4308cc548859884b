"""Saved module directories: configuration, saver, loader and the package-level load."""

import os
import re

import pytest
import yaml

from quilta_ts_libs.deps import belcar_core
from quilta_ts_libs.deps.belcar_core import load_coordinator
from quilta_ts_libs.deps.belcar_core.module import ModuleBase, ModuleConfig, ModuleLoader, ModuleSaver
from quilta_ts_libs.deps.belcar_core.toolkit.serializers import JSONSerializer

RESERVED = "Do not add `{}` as top-level key in `config.yml`. This is for internal use only."


@pytest.mark.parametrize("config, exc, code, text", [
    ({"Model_Path": 1, "block_id": "b"}, KeyError, "<COR80419305E>", RESERVED.format("model_path")),
    ({"MODULE_ID": 1, "model_path": 2}, KeyError, "<COR80419305E>", RESERVED.format("module_id")),
    ({"block_id": 5, "workflow_id": "w"}, TypeError, "<COR80419079E>", "`5` is invalid for `block_id`, must be a string."),
    ({"workflow_id": 1.5}, TypeError, "<COR80419125E>", "`1.5` is invalid for `workflow_id`, must be a string."),
    ({"resource_id": 7}, ValueError, "<COR77356413E>", "`7` is invalid for `resource_id`, must be a string."),
    ({"other": 1}, KeyError, "<COR80418932E>", "Please specify `block_id` or `workflow_id` or `resource_id` in model config."),
])
def test_config_refusals(coded_lines, config, exc, code, text):
    with pytest.raises(exc) as info:
        ModuleConfig(config)
    assert info.value.args[0] == text and [c for c, _ in coded_lines()] == [code]


@pytest.mark.parametrize("config, module_id", [
    ({"block_id": "b", "workflow_id": "w"}, "b"),
    ({"block_id": None, "workflow_id": "w"}, "w"),
    ({"resource_id": ""}, ""),
    ({"block_id": "b", "nested": {"model_path": 1}}, "b"),
])
def test_config_identifier(config, module_id):
    cfg = ModuleConfig(config)
    assert cfg.module_id == module_id == cfg["module_id"] and cfg.absent_key is None


def test_config_load_and_save_round_trip(tmp_path, coded_lines):
    folder = tmp_path / "m"
    ModuleConfig({"block_id": "b", "path": "./x"}).save(str(tmp_path / "m" / "deep" / ".."))
    cfg = ModuleConfig.load(str(folder) + "/")
    assert cfg["model_path"] == str(folder) + "/" and cfg.module_id == "b" and cfg.path == "./x"
    cfg.save(str(folder))
    written = yaml.safe_load((folder / "config.yml").read_text())
    assert written == {"block_id": "b", "path": "./x"}
    assert ModuleConfig.load(str(folder))["model_path"] == str(folder)
    with pytest.raises(TypeError):
        ModuleConfig.load(5)
    assert [c for c, _ in coded_lines()] == ["<COR71170339E>"]


def test_config_load_refusals(tmp_path, coded_lines):
    empty = tmp_path / "empty"
    (empty / "config.yml").mkdir(parents=True)
    for path in (str(empty), str(tmp_path / "missing")):
        with pytest.raises(FileNotFoundError) as info:
            ModuleConfig.load(path)
        assert str(info.value) == f"Module path `{path}` is not a directory with a `config.yml` file."
    assert coded_lines() == []


def test_config_yaml_is_read_safely(tmp_path):
    (tmp_path / "config.yml").write_text("block_id: b\nevil: !!python/object/apply:os.system ['echo hacked']\n")
    with pytest.raises(yaml.YAMLError):
        ModuleConfig.load(str(tmp_path))


def test_saver_paths(tmp_path):
    root = str(tmp_path / "model")
    saver = ModuleSaver(root + "/sub/..", "lib", "1.0")
    assert saver.model_path == root
    assert list(saver.config) == ["lib_version", "created"] and saver.config["lib_version"] == "1.0"
    assert re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{6})?", saver.config["created"])
    assert saver.add_dir("word_embeddings") == ("./word_embeddings", root + "/./word_embeddings")
    assert saver.add_dir("word_embeddings", "model_data") == ("model_data/word_embeddings",
                                                               root + "/model_data/word_embeddings")
    assert saver.add_dir("a/../b")[0] == "./b"
    source = tmp_path / "vocab.txt"
    source.write_text("words")
    assert saver.copy_file(str(source)) == ("././vocab.txt", root + "/././vocab.txt")
    assert saver.copy_file(str(source), "artifacts")[0] == "./artifacts/vocab.txt"
    assert saver.save_object([1], "w.json", JSONSerializer()) == ("w.json", root + "/w.json")
    assert saver.save_object([1], "w.json", JSONSerializer(), "artifacts") == ("artifacts/w.json", root + "/artifacts/w.json")
    assert (tmp_path / "model" / "artifacts" / "vocab.txt").read_text() == "words"
    saver.update_config({"created": "then"})
    assert saver.config["created"] == "then"


def test_saver_refusals(tmp_path, coded_lines):
    saver = ModuleSaver(str(tmp_path / "model"), "lib", "1.0")
    for path in (tmp_path / "missing.txt", tmp_path):
        with pytest.raises(FileNotFoundError, match="^Attempted to add `.*` but is not a regular file.$"):
            saver.copy_file(str(path), "artifacts")
    with pytest.raises(TypeError, match="^`dict` does not extend `ObjectSerializer`$"):
        saver.save_object([1], "w.json", {})
    assert not (tmp_path / "model").exists()
    assert [c for c, _ in coded_lines()] == ["<COR80954473E>", "<COR80954473E>", "<COR85655282E>"]


def test_saver_context(tmp_path):
    root = tmp_path / "model"
    with ModuleSaver(str(root), "lib", "1.0") as saver:
        saver.update_config({"block_id": "blk"})
    assert yaml.safe_load((root / "config.yml").read_text())["block_id"] == "blk"
    with pytest.raises(KeyError):  # no identifier: the directory stays, without config.yml
        with ModuleSaver(str(tmp_path / "noid"), "lib", "1.0") as saver:
            saver.add_dir("x")
    assert os.listdir(tmp_path / "noid") == ["x"]


def test_failed_save_removes_only_what_it_added(tmp_path):
    fresh = tmp_path / "fresh"
    with pytest.raises(RuntimeError):
        with ModuleSaver(str(fresh), "lib", "1.0") as saver:
            saver.add_dir("artifacts")
            raise RuntimeError("training data gone")
    assert not fresh.exists()
    user = tmp_path / "user"
    user.mkdir()
    (user / "notes.txt").write_text("mine")
    with pytest.raises(RuntimeError):
        with ModuleSaver(str(user), "lib", "1.0") as saver:
            saver.add_dir("artifacts")
            saver.save_object([1], "w.json", JSONSerializer())
            raise RuntimeError("save failed")
    assert os.listdir(user) == ["notes.txt"]


class Stored(ModuleBase):
    def __init__(self, value):
        self.value = value

    def save(self, model_path):
        with ModuleSaver(model_path, "stored", "2.0") as saver:
            rel, _ = saver.save_object({"value": self.value}, "state.json", JSONSerializer(), "artifacts")
            saver.update_config({"block_id": "stored_block", "state": rel})

    @classmethod
    def load(cls, model_path):
        import json
        loader = ModuleLoader(model_path)
        with open(os.path.join(loader.model_path, loader.load_arg("state"))) as f:
            return cls(json.load(f)["value"])


def test_loader_and_package_load(tmp_path, monkeypatch, coded_lines):
    path = str(tmp_path / "saved")
    Stored(42).save(path)
    loader = ModuleLoader(path + "/")
    assert loader.model_path == path and loader.config["model_path"] == path + "/"
    assert loader.load_args("module_id", "missing", "stored_version") == ("stored_block", None, "2.0")
    assert loader.load_arg("model_path") == path + "/"
    monkeypatch.setitem(load_coordinator.MODULE_REGISTRY, "stored_block", Stored)
    assert belcar_core.load(path).value == 42
    seconds, module = ModuleBase.timed_load(path)
    assert module.value == 42 and seconds >= 0
    monkeypatch.delitem(load_coordinator.MODULE_REGISTRY, "stored_block")
    with pytest.raises(ValueError, match="could not find class with MODULE_ID of `stored_block`"):
        belcar_core.load(path)
    with pytest.raises(FileNotFoundError):
        ModuleLoader(str(tmp_path / "missing"))
    (tmp_path / "file").write_text("x")
    with pytest.raises(NotADirectoryError):
        ModuleLoader(str(tmp_path / "file"))
    with pytest.raises(FileNotFoundError, match="is not a directory with a `config.yml` file"):
        ModuleLoader(str(tmp_path))
    assert [c for c, _ in coded_lines()] == ["<COR50207494E>", "<COR43014802E>", "<COR43014802E>"]


# ------------------------------------------------------------------ a class loads only its own folders

def _saved_config(tmp_path, **ids):
    path = tmp_path / "saved"
    with ModuleSaver(str(path), "t", "1") as saver:
        saver.update_config(ids)
    return str(path)


class _Own:
    MODULE_ID = "own-id"


class _Anonymous:
    pass


@pytest.mark.parametrize("ids, module_class, refused", [
    ({"block_id": "own-id"}, _Own, False),
    ({"workflow_id": "own-id"}, _Own, False),
    ({"resource_id": "own-id"}, _Own, False),
    ({"block_id": "other-id"}, _Own, True),
    ({"workflow_id": "Own-Id"}, _Own, True),
    ({"resource_id": ""}, _Own, True),
    ({"block_id": "anything"}, _Anonymous, False),   # a class without an id takes any folder
])
def test_config_for_a_class_checks_the_module_id(tmp_path, coded_lines, ids, module_class, refused):
    path = _saved_config(tmp_path, **ids)
    if not refused:
        assert ModuleConfig.load_for(module_class, path).model_path == path
        return
    with pytest.raises(ValueError) as info:
        ModuleConfig.load_for(module_class, path)
    found = next(iter(ids.values()))
    assert str(info.value) == ("Module directory `{}` holds a saved module with id `{}`, not one of class `{}` "
                               "(id `own-id`).".format(path, found, module_class.__name__))
    assert [c for c, _ in coded_lines()] == ["<COR47131903E>"]


def _fitted(name):
    import numpy as np
    rng = np.random.default_rng(0)
    series = (10.0 + np.sin(np.arange(60) / 2.0) + 0.05 * rng.standard_normal(60)).reshape(-1, 1)
    if name == "ARIMA":
        from quilta_ts_libs.deps.belcar_ts.blocks.forecasting.arima import ARIMA
        return ARIMA(prediction_horizon=2).fit(series)
    if name == "ExtendedIsolationForest":
        from quilta_ts_libs.deps.belcar_ts.blocks.anomaly_detection.oblique_cut_trees import ExtendedIsolationForest
        return ExtendedIsolationForest().fit(rng.standard_normal((40, 2)))
    if name == "Regression":  # a block written for the block framework itself
        from quilta_ts_libs.deps.belcar_ts.blocks.transformers.engine_partitioners import Regression
        return Regression(max_error=0.05, skip=3, timestamp_source="ts", value_source=["v"])
    from sklearn.linear_model import LinearRegression
    from quilta_ts_libs.deps.belcar_ts.blocks.transformers.lag_window import Flatten
    from quilta_ts_libs.deps.belcar_ts.workflows.anomaly_detection.vorn_residual_detector import ResidualDetector
    data = np.column_stack([series[:, 0], series[:, 0] ** 2])
    return ResidualDetector(steps=[("Flatten", Flatten()), ("model", LinearRegression())], lookback_win=3,
                            feature_columns=[1], target_columns=[1]).fit(data)


@pytest.mark.parametrize("saved, loader", [
    ("ARIMA", "ExtendedIsolationForest"),
    ("ExtendedIsolationForest", "ARIMA"),
    ("ARIMA", "ResidualDetector"),          # a workflow class and a block's folder
    ("ResidualDetector", "ARIMA"),
    ("Regression", "ARIMA"),
    ("ARIMA", "Regression"),
])
def test_a_block_class_refuses_another_class_folder(tmp_path, coded_lines, saved, loader):
    block = _fitted(saved)
    block.save(str(tmp_path / "m"))
    other = type(_fitted(loader)) if loader != saved else None
    coded_lines()  # only the lines of the load below count
    with pytest.raises(ValueError, match="holds a saved module with id `{}`, not one of class `{}`".format(
            re.escape(block.MODULE_ID), loader)):
        other.load(str(tmp_path / "m"))
    assert "<COR47131903E>" in [c for c, _ in coded_lines()]
    assert type(type(block).load(str(tmp_path / "m"))) is type(block)
