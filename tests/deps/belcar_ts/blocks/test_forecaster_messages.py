"""What the BATS block tells about a series in which it finds no season: a warning through the
logging of the season search, nothing on standard output."""

import logging

import numpy as np
import pytest

from quilta_ts_libs.deps.belcar_ts.blocks.forecasting.bats import BATS


@pytest.mark.parametrize("seed", range(2))
def test_bats_reports_a_seasonless_series_through_logging(seed, capfd, caplog):
    series = np.random.default_rng(seed).normal(size=(48, 1))
    with caplog.at_level(logging.WARNING):
        block = BATS().fit(series)
        forecast = block.predict(series[-4:])
    assert np.isfinite(np.asarray(forecast, dtype=float)).all()
    out, _ = capfd.readouterr()
    assert "season" not in out.lower(), out
    warned = [r for r in caplog.records if r.getMessage() == "Cannot find seasons"]
    assert warned and all(r.levelno == logging.WARNING for r in warned)
