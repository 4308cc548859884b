"""Counts the README states about the code are the code's counts."""

import re
from pathlib import Path

import pytest

README = (Path(__file__).resolve().parent.parent / "README.md").read_text()

WORDS = {"one": 1, "two": 2, "three": 3, "four": 4, "five": 5, "six": 6, "seven": 7, "eight": 8,
         "nine": 9, "ten": 10, "eleven": 11, "twelve": 12, "thirteen": 13, "fourteen": 14,
         "fifteen": 15, "sixteen": 16, "seventeen": 17, "eighteen": 18, "nineteen": 19,
         "twenty": 20, "thirty": 30}


def _number(text):
    if text.isdigit():
        return int(text)
    return sum(WORDS[part] for part in text.split("-"))


def _feature_functions():
    from quilta_ts_libs.deps.vorn.feature_engineering.timeseries import functions

    return len(functions._FUNCTION_ORDER)


def _named_imputers():
    from quilta_ts_libs.transforms import imputers

    return len(imputers.IMPUTER_DISPLAY_NAMES)


def _presets():
    from quilta_ts_libs.tessmar.tessmar_forecasters import TessMarForecaster

    return len(TessMarForecaster.get_estimators())


def _detector_blocks():
    from quilta_ts_libs.deps.belcar_core.module_homes import MODULE_HOMES

    return sum(home.rsplit(".", 1)[0] == "deps.belcar_ts.blocks.anomaly_detection"
               for home in MODULE_HOMES.values())


@pytest.mark.parametrize("phrase, count", [
    (r"([0-9]+) single-series features", _feature_functions),
    (r"([a-z-]+) named imputers", _named_imputers),
    (r"([a-z-]+) presets from `get_estimators\(\)`", _presets),
    (r"([a-z-]+) detector blocks under", _detector_blocks),
], ids=["features", "imputers", "presets", "detector-blocks"])
def test_the_readme_counts_what_the_code_has(phrase, count):
    found = re.findall(phrase, README)
    assert len(found) == 1, f"{phrase!r} should stand once in the README: {found}"
    assert _number(found[0]) == count()
