"""The prediction-mode enumeration: exact texts, plain members, two of them."""

import pytest

from quilta_ts_libs.anomaly_detection.estimators.utils.forecast_modes import ForecastModes


def test_members_in_order_with_their_texts():
    assert [(m.name, m.value) for m in ForecastModes] == [("Sliding", "sliding"), ("Batch", "batch")]


def test_a_member_is_not_its_text():
    assert ForecastModes.Sliding != "sliding"
    assert ForecastModes("sliding") is ForecastModes.Sliding


@pytest.mark.parametrize("text", ["training", "recent", "Sliding", "BATCH"])
def test_other_prediction_types_are_not_members(text):
    with pytest.raises(ValueError):
        ForecastModes(text)
