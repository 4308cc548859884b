"""Helpers of the block-framework tests: the coded lines a channel wrote, checks switched off."""

import logging

import pytest

from quilta_ts_libs.deps.belcar_core.toolkit.errors import fault_reporter


@pytest.fixture
def coded_lines(caplog):
    """`coded_lines()`: (code, text) of every error-level line written since the test began."""
    caplog.set_level(logging.DEBUG, logger="quilta_ts_libs.belcar")

    def lines():
        out = []
        for record in caplog.records:
            if record.levelno == logging.ERROR and record.name.startswith("quilta_ts_libs.belcar."):
                code, _, text = record.getMessage().partition(" ")
                out.append((code, text))
        return out

    return lines


@pytest.fixture
def checks_off(monkeypatch):
    monkeypatch.setattr(fault_reporter, "ENABLE_ERROR_CHECKS", False)
