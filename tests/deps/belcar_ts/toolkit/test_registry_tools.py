import types

import pytest

from quilta_ts_libs.deps import belcar_core
from quilta_ts_libs.deps.belcar_core.module import ModuleBase
from quilta_ts_libs.deps.belcar_ts.toolkit import extras, registry_filters
from quilta_ts_libs.deps.belcar_ts.toolkit.extras import get_extras_modules
from quilta_ts_libs.deps.belcar_ts.toolkit.lift_block_classes import lift_block_classes
from quilta_ts_libs.deps.belcar_ts.toolkit.registry_filters import (
    EXCLUDE_PREFIX,
    EXCLUDE_TASK,
    get_excluded_modules,
)


def registered(module_id, block=None, workflow=None, module="quilta_ts_libs.deps.belcar_ts.blocks.x"):
    attrs = {"MODULE_ID": module_id, "MODULE_NAME": "name " + module_id, "__module__": module}
    if block is not None:
        attrs["BLOCK_CLASS"] = block
    if workflow is not None:
        attrs["WORKFLOW_CLASS"] = workflow
    return type("M" + module_id, (), attrs)


ENTRIES = [
    registered("flatten", "belcar_ts.blocks.transformers.lag_window.Flatten"),
    registered("vorn", "belcar_ts.blocks.anomaly_detection.vorn_density_scorer.DensityScorer"),
    registered("interval", "belcar_ts.blocks.anomaly_detection.forecast_interval.Interval"),
    registered("dwen", "belcar_ts.blocks.forecasting.dwen_forecaster.Forecaster"),
    registered("kmeans", "belcar_ts.blocks.clustering.kmeans.KMeans"),
    registered("jitter", "belcar_ts.blocks.augmentors.jitter.Jitter"),
    registered("core", "belcar_core.blocks.thing.Thing", module="quilta_ts_libs.deps.belcar_core.blocks"),
    registered("pipeline", "other.blocks.x.Y", "belcar_ts.workflows.forecasting.dwen_pipeline.DWENPipeline"),
    registered("outside", "belcar_ts.blocks.transformers.mine.Mine", module="elsewhere.blocks"),
]


@pytest.fixture
def registry(monkeypatch):
    entries = {"key-" + cls.MODULE_ID: cls for cls in ENTRIES}
    monkeypatch.setattr(belcar_core.load_coordinator, "MODULE_REGISTRY", entries, raising=False)
    monkeypatch.setattr(extras, "MODULE_REGISTRY", entries)
    monkeypatch.setattr(belcar_core, "MODULE_REGISTRY", entries, raising=False)
    return entries


ALL_TS = ["flatten", "vorn", "interval", "dwen", "kmeans", "jitter", "pipeline", "outside"]


@pytest.mark.parametrize(
    "kwargs, want",
    [
        ({}, []),
        ({"complement": True}, ALL_TS),
        ({"exclude_task": EXCLUDE_TASK}, ["kmeans", "jitter"]),
        ({"exclude_prefix": EXCLUDE_PREFIX}, ["flatten", "vorn", "dwen", "pipeline"]),
        ({"exclude_id": ["kmeans", "core"], "exclude_task": ["clustering"]}, ["kmeans"]),
        ({"exclude_prefix": [], "exclude_id": []}, []),
        ({"exclude_task": EXCLUDE_TASK, "complement": True},
         ["flatten", "vorn", "interval", "dwen", "pipeline", "outside"]),
    ],
)
def test_excluded_modules(registry, kwargs, want):
    assert get_excluded_modules(**kwargs) == want


def test_excluded_detail_records(registry):
    records = get_excluded_modules(["pipeline"], None, ["clustering"], False, True)
    assert records == [
        ("kmeans", "clustering", "belcar_ts.blocks.clustering.kmeans.KMeans", "name kmeans"),
        ("pipeline", "forecasting", "belcar_ts.workflows.forecasting.dwen_pipeline.DWENPipeline", "name pipeline"),
    ]
    rest = get_excluded_modules(exclude_task=["clustering"], complement=True, return_detail=True)
    assert [r[0] for r in rest] == [m for m in ALL_TS if m != "kmeans"]


def test_extras_modules(registry):
    assert get_extras_modules() == {
        "quilta_ts_libs.deps.belcar_ts.blocks.x",
        "quilta_ts_libs.deps.belcar_core.blocks",
        "belcar_ts.blocks.transformers.engine_step_core",
        "belcar_ts.workflows.forecasting.bts_dwen_extension",
    }
    registry.clear()
    assert get_extras_modules() == {
        "belcar_ts.blocks.transformers.engine_step_core",
        "belcar_ts.workflows.forecasting.bts_dwen_extension",
    }
    assert get_excluded_modules(complement=True) == []


def test_lift_block_classes():
    class Wrapped:  # an estimator a block wraps: not lifted
        pass

    class Block(ModuleBase):
        pass

    class Other(ModuleBase):
        pass

    class Deep(ModuleBase):
        pass

    inner = types.ModuleType("inner")
    inner.Deep = Deep
    first = types.ModuleType("first")
    first.__dict__.update(ModuleBase=ModuleBase, Block=Block, Wrapped=Wrapped, inner=inner, f=len, n=3)
    second = types.ModuleType("second")
    second.Block = Other  # a later submodule binding the same name wins
    namespace = {"first": first, "second": second, "Block": int, "const": 1}
    assert lift_block_classes(namespace) is None
    assert namespace == {"first": first, "second": second, "Block": Other, "const": 1, "ModuleBase": ModuleBase}

    plain = {"a": 1, "b": Block}
    lift_block_classes(plain)
    assert plain == {"a": 1, "b": Block}
    with pytest.raises(TypeError):
        lift_block_classes([first])
