"""Feature-calculator catalogue, parameter grids and chunked extraction."""

import subprocess
import sys
import textwrap

import pandas as pd
import pytest

from quilta_ts_libs.deps.vorn.feature_engineering.timeseries import functions
from quilta_ts_libs.deps.vorn.utils import extractor_batching as eb


@pytest.mark.parametrize("settings, pieces", [
    ({}, []),
    ({"a": None, "b": [{"x": 1}, {"x": 2}]}, [{"a": None}, {"b": [{"x": 1}]}, {"b": [{"x": 2}]}]),
    ({"c": [], "d": ({"q": 1}, {"q": 2})}, [{"d": ({"q": 1}, {"q": 2})}]),   # tuples stay whole
])
def test_breakdown(settings, pieces):
    assert eb.breakdown_tsfresh_params(settings) == pieces


def test_mapper_reads_the_second_line_of_every_name():
    mapper = eb.get_feature_calc_mapper()
    assert list(mapper) == sorted(dir(functions))
    assert mapper["mean"] == "    Computes the arithmetic mean of the series."
    assert mapper["_fft_aggregated"] == "" and mapper["stattools"] == ""   # no line break / no text
    assert mapper["_roll"].startswith("    Internal method")
    own = {n: f for n, f in eb.FEATURE_CALC_MAPPER.items() if f.__module__.startswith("quilta_ts_libs")}
    assert len(own) > 140
    for name, fn in own.items():
        assert fn.__doc__.startswith("\n    ") and fn.__doc__.split("\n")[1].strip(), name
    assert not set(eb.AVOID_FUNC) & set(eb.FEATURE_CALC_MAPPER)
    assert [n for n, _ in eb.extractors_list] == sorted(n for n, _ in eb.extractors_list)


def test_param_grid_loads_its_provider_and_keeps_its_order():
    code = textwrap.dedent("""
        from quilta_ts_libs.deps.vorn.utils import extractor_batching as eb
        print(list(eb.generate_param_grid(["quantile", "mean", "mean", "no_such_feature"])))
        print(eb.generate_param_grid(set()))
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.split("\n")[:2] == ["['mean', 'quantile']", "{}"]


class Extractor:
    def __init__(self, tmp_path, fc_params, intermediate=True):
        self.intermediate_feature_extraction = intermediate
        self.fc_params = fc_params
        self.result_file_name = str(tmp_path / "features.csv")
        self.time_file_name = str(tmp_path / "times.csv")
        self.calls = []

    @eb.split_params_and_execute
    def extract(self, data, fc_params=None):
        self.calls.append(fc_params)
        (name,) = fc_params
        if name == "broken":
            raise ValueError("no such feature")
        return pd.DataFrame({"f": [1.0, 2.0]}, index=data)


def test_pieces_run_one_by_one_and_a_failure_is_skipped(tmp_path):
    ext = Extractor(tmp_path, {"a": None, "broken": None, "b": [{"k": 1}]})
    out = ext.extract([0, 1], fc_params="ignored")
    assert ext.calls == [{"a": None}, {"broken": None}, {"b": [{"k": 1}]}]
    assert list(out.columns) == ["f", "f"]        # same names side by side
    times = pd.read_csv(ext.time_file_name, index_col=0)
    assert list(times.columns) == ["param", "time", "num_features_added"]
    assert times["time"][1] == -1 and list(times["num_features_added"]) == [1, 0, 1]
    assert pd.read_csv(ext.result_file_name, index_col=0).shape == (2, 2)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["features.csv", "times.csv"]


def test_failed_first_piece_and_empty_breakdown(tmp_path):
    ext = Extractor(tmp_path, {"broken": None, "a": None})
    assert list(ext.extract([0, 1], fc_params=None).columns) == ["f"]
    assert len(pd.read_csv(ext.time_file_name, index_col=0)) == 2
    empty = Extractor(tmp_path / "none", {"c": []})
    assert empty.extract([0], fc_params=None) is None and not (tmp_path / "none").exists()
    plain = Extractor(tmp_path, {"a": None}, intermediate=False)
    plain.extract([5, 6], fc_params="ignored")
    assert plain.calls == [{"a": None}]
