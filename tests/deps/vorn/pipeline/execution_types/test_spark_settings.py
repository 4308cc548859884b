"""Settings of the local Spark sessions the searches start: Java logging at warnings, and a
heartbeat that a busy machine does not lose. No cluster is started: the session builder and
the context are stand-ins."""

import pytest

from quilta_ts_libs.deps.vorn.pipeline.execution_types import _spark_context
from quilta_ts_libs.vorn.joint_optimizers.auto import random_pipeline_search


def _seconds(text):
    assert text.endswith("s") and text[:-1].isdigit(), text
    return int(text[:-1])


class _Context:
    def __init__(self, master="local[*]"):
        self.master = master
        self.levels = []
        self.pythonExec = None

    def setLogLevel(self, level):
        self.levels.append(level)

    def getConf(self):
        return {}


class _Builder:
    def __init__(self, record):
        self.record = record

    def appName(self, name):
        return self

    def config(self, key, value):
        self.record[key] = value
        return self

    def getOrCreate(self):
        return _Session()


class _Session:
    def __init__(self):
        self.sparkContext = _Context()


@pytest.mark.parametrize("settings", ["model search", "pipeline search"])
def test_sessions_start_with_a_heartbeat_that_survives_a_busy_machine(settings, monkeypatch):
    if settings == "model search":
        conf = _spark_context.default_settings()
    else:
        pyspark_sql = pytest.importorskip("pyspark.sql")
        import pyspark

        conf = {}

        class FakeSession:
            builder = _Builder(conf)

            @staticmethod
            def getActiveSession():
                return None

        monkeypatch.setattr(pyspark_sql, "SparkSession", FakeSession)
        monkeypatch.setattr(pyspark.SparkContext, "_active_spark_context", None, raising=False)
        monkeypatch.setattr(random_pipeline_search, "_java_available", lambda: True)
        session, created, reason = random_pipeline_search.spark_session()
        assert created and reason is None
        # the Java log of the new session stays at warnings
        assert session.sparkContext.levels == ["WARN"]
    heartbeat = _seconds(conf["spark.executor.heartbeatInterval"])
    timeout = _seconds(conf["spark.network.timeout"])
    # Spark's defaults (10 s, 120 s) lost the executor on a loaded machine
    assert heartbeat >= 30 and timeout >= 300 and timeout >= 5 * heartbeat
    assert conf["spark.ui.showConsoleProgress"] == "false"


@pytest.mark.parametrize("master, levels", [("local[*]", ["WARN"]), ("local[2]", ["WARN"]),
                                            ("spark://cluster:7077", [])])
def test_prepared_local_contexts_log_at_warnings(master, levels):
    context = _Context(master)
    assert _spark_context.prepare_context(context) is context
    assert context.levels == levels
