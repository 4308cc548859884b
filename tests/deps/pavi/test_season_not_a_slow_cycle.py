"""A longer season is taken over a shorter one it is a multiple of only where every stretch of the values shows it.

The upward season search (a season gives way to one twice or three times it whose profile explains the values
clearly better and whose added shape comes again) compared the two halves of the values alone: on the monthly
sea temperatures of statsmodels' el Nino, years of warm and cold sea that happened to agree between the halves
made 24 (or 36) pass, and Holt-Winters with its season detected forecast the next year worse (MASE 0.907 at 12
against 1.017; statsmodels' ExponentialSmoothing given 12/24/36: 0.896/0.936/0.939). What the longer profile
adds is now required to agree between every two of three disjoint stretches.
"""

import re
import warnings

import numpy as np
import pytest

from quilta_ts_libs.deps.pavi import forecasters


def _season(model):
    found = re.findall(r"season[s]?=\[?(-?\d+)", str(model))
    return int(found[-1]) if found else None


@pytest.fixture(scope="module")
def elnino():
    datasets = pytest.importorskip("statsmodels.datasets")
    data = datasets.elnino.load_pandas().data.drop(columns=["YEAR"])
    return data.to_numpy(dtype=float).ravel()


@pytest.mark.parametrize("n", list(range(240, 709, 24)))
def test_elnino_cut_in_calls_of_50_keeps_the_year(elnino, n):
    y = elnino[:n]
    model = forecasters.hws(samples_per_season=-1, initial_training_seasons=2)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for s in range(0, n, 50):
            model.update_model(list(range(s, min(n, s + 50))), y[s:s + 50].tolist())
    assert _season(model) == 12, (n, str(model))
