"""Fixtures of the time-series data-model tests: one local Spark session for these tests."""

import os
import sys

import pytest

import quilta_ts_libs

import optional_stacks


# Stopped after the last test of this folder, so that later tests do not find it active.
@pytest.fixture(scope="package")
def spark():
    """A Spark session on a local master (`local[2]`) built from the library's local settings;
    its Python workers run this interpreter and find this package."""
    optional_stacks.need_spark()
    from pyspark.sql import SparkSession

    from quilta_ts_libs.deps.belcar_ts.toolkit.cluster_settings import cluster_settings_local

    root = os.path.dirname(os.path.dirname(os.path.abspath(quilta_ts_libs.__file__)))
    python_path = os.pathsep.join(p for p in (root, os.environ.get("PYTHONPATH")) if p)
    conf = cluster_settings_local(**{"spark.ui.enabled": "false", "spark.sql.shuffle.partitions": "2",
                                     "spark.pyspark.python": sys.executable,
                                     "spark.executorEnv.PYTHONPATH": python_path})
    session = SparkSession.builder.config(conf=conf).getOrCreate()
    # PySpark reads the worker interpreter when the context starts, not from the settings.
    session.sparkContext.pythonExec = sys.executable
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
