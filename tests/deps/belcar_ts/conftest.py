"""Fixtures of the time-series data-model tests: one local Spark session for the whole run."""

import pytest


@pytest.fixture(scope="session")
def spark():
    """A Spark session on a local master (`local[2]`) built from the library's local settings."""
    pytest.importorskip("pyspark")
    pytest.importorskip("pyarrow")
    from pyspark.sql import SparkSession

    from quilta_ts_libs.deps.belcar_ts.toolkit.cluster_settings import cluster_settings_local

    conf = cluster_settings_local(**{"spark.ui.enabled": "false", "spark.sql.shuffle.partitions": "2"})
    session = SparkSession.builder.config(conf=conf).getOrCreate()
    yield session
    session.stop()


@pytest.fixture
def coded_lines(caplog):
    """`coded_lines()`: (code, text) of every error-level coded line of the block framework so far."""
    import logging

    caplog.set_level(logging.DEBUG, logger="quilta_ts_libs.belcar")

    def lines():
        out = []
        for record in caplog.records:
            if record.levelno >= logging.INFO and record.name.startswith("quilta_ts_libs.belcar."):
                code, _, text = record.getMessage().partition(" ")
                if code.startswith("<"):
                    out.append((code, text))
        return out

    return lines
