import numpy as np
import pytest

from quilta_ts_libs.deps import belcar_core
from quilta_ts_libs.deps.belcar_core import MODULE_REGISTRY, block
from quilta_ts_libs.deps.belcar_core.load_coordinator import BLOCK_REGISTRY


@pytest.fixture
def fresh_ids():
    ids = []
    yield ids
    for block_id in ids:
        MODULE_REGISTRY.pop(block_id, None)
        BLOCK_REGISTRY.pop(block_id, None)


def test_declaration_registers_the_class_itself(fresh_ids):
    fresh_ids.append("00000000-0000-0000-0000-000000000001")

    class Thing:
        def own(self):
            return 1

    declared = block(fresh_ids[0], "A thing", "0.0.1")(Thing)
    assert declared is Thing and declared().own() == 1
    assert MODULE_REGISTRY[fresh_ids[0]] is Thing is BLOCK_REGISTRY[fresh_ids[0]]
    assert (Thing.MODULE_ID, Thing.MODULE_NAME, Thing.BLOCK_CLASS) == (
        fresh_ids[0], "A thing", __name__.replace("quilta_ts_libs.deps.", "") + ".Thing")
    # The same class path declared again (a module loaded anew) replaces the entry ...
    again = type("Thing", (), {"__module__": __name__})
    assert block(fresh_ids[0], "A thing", "0.0.1")(again) is again and MODULE_REGISTRY[fresh_ids[0]] is again
    # ... another class under a taken id is refused.
    other = type("Other", (), {"__module__": __name__})
    with pytest.raises(ValueError, match="already declared"):
        block(fresh_ids[0], "Other", "0.0.1")(other)
    with pytest.raises(ValueError, match="must be a string"):
        block(1, "x", "0.0.1")


def test_saved_block_loads_through_the_registry(tmp_path):
    from quilta_ts_libs.deps.belcar_ts.blocks.transformers import TSMinMaxScaler

    X = np.array([[1.0, 4.0], [3.0, 2.0], [2.0, 8.0]])
    saved = TSMinMaxScaler(feature_columns=[0], target_columns=[1]).fit(X)
    saved.save(str(tmp_path / "m"))
    loaded = belcar_core.load(str(tmp_path / "m"))
    assert type(loaded) is TSMinMaxScaler
    np.testing.assert_array_equal(loaded.transform(X), saved.transform(X))
