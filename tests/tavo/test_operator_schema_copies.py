"""Wrappers whose schemas are built from the same pieces must not share any part of them."""

import importlib
import itertools

import pytest

MODULES = [
    "unrolled_blender", "localized_unrolled_blender", "difference_unrolled_blender",
    "tessmar_forecaster", "leader_blend", "next", "previous", "fill", "cubic",
    "unrolled_stepwise", "window_local_scaler_mts", "window_local_scaler_uts", "local_scaler",
]


def containers(value, found):
    """Every dict and list inside `value`, by identity."""
    if isinstance(value, (dict, list)):
        found[id(value)] = value
        for item in value.values() if isinstance(value, dict) else value:
            containers(item, found)
    return found


@pytest.mark.parametrize("one, other", list(itertools.combinations(MODULES, 2)))
def test_no_schema_part_is_shared(one, other):
    first = importlib.import_module(f"quilta_ts_libs.tavo.{one}")._combined_schemas
    second = importlib.import_module(f"quilta_ts_libs.tavo.{other}")._combined_schemas
    assert not set(containers(first, {})) & set(containers(second, {}))

