import socket

import pytest

import optional_stacks

optional_stacks.need("test", "pyspark")

from quilta_ts_libs._platform import dwen_jars  # noqa: E402
from quilta_ts_libs.deps.belcar_ts.toolkit import cluster_settings as cs  # noqa: E402

LOCAL_DEFAULTS = {
    "spark.app.name": "unnamed.dwen.foo",
    "spark.master": "local[2]",
    "spark.sql.execution.arrow.pyspark.enabled": "true",
    "spark.driver.memory": "2g",
    "spark.executor.memory": "2g",
    "spark.executor.cores": "2",
    "spark.driver.cores": "2",
    "spark.executor.instances": "2",
    "spark.sql.session.timeZone": "UTC",
    "spark.jars": "",  # the shipped jar folder is empty
}


@pytest.fixture(autouse=True)
def conf_without_jvm_defaults(monkeypatch):
    """A running session in the same process would seed new configurations with its own settings."""
    import pyspark

    monkeypatch.setattr(cs, "SparkConf", lambda: pyspark.SparkConf(loadDefaults=False, _jvm=None))


def settings(conf):
    return dict(conf.getAll())


def test_local_defaults():
    got = settings(cs.cluster_settings_local())
    assert {k: got.get(k) for k in LOCAL_DEFAULTS} == LOCAL_DEFAULTS
    assert not [k for k in got if "kubernetes" in k]


class _Text(str):
    pass


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda: cs.cluster_settings_local(executor_memory=2), TypeError, "'executor_memory' has incorrect type (expected str, got int)"),
        (lambda: cs.cluster_settings_local(app_name=_Text("x")), TypeError, "'app_name' has incorrect type (expected str, got _Text)"),
        (lambda: cs.cluster_settings_k8s("a", "n", "e", "d", num_executors=3), TypeError, "'num_executors'"),
        (lambda: cs.cluster_settings_local(namespace="x"), TypeError, "namespace"),
        (lambda: cs.cluster_settings_local("local"), ValueError, "must be in form 'local[N]'"),
        (lambda: cs.cluster_settings_local(" local[2]"), ValueError, "must be in form 'local[N]'"),
        (lambda: cs.cluster_settings_local("spark://host:7077"), ValueError, "must be in form 'local[N]'"),
        (lambda: cs.cluster_settings_local(None), AttributeError, ""),
    ],
    ids=["int", "text-subclass", "k8s-int", "duplicate-keyword", "bare-local", "leading-blank", "standalone", "none"],
)
def test_argument_errors(call, error, text):
    with pytest.raises(error) as info:
        call()
    assert text in str(info.value)


def test_masters_keywords_and_passthrough_order():
    assert settings(cs.cluster_settings_local("local[*]"))["spark.master"] == "local[*]"
    got = settings(cs.cluster_settings_local("local[8]", num_executors="5", **{"spark.executor.memory": "7g", "spark.x": "y"}))
    assert (got["spark.executor.instances"], got["spark.executor.memory"], got["spark.x"]) == ("5", "7g", "y")


def test_without_pyspark_an_empty_dict_even_for_a_bad_master(monkeypatch):
    monkeypatch.setattr(cs, "WE_HAVE_PYSPARK", False)
    assert cs.cluster_settings_local("bad") == {}
    assert cs.cluster_settings_k8s("a", "n", "e", "d") == {}
    with pytest.raises(TypeError):
        cs.cluster_settings_local(executor_memory=1)


def test_kubernetes_branch(monkeypatch):
    monkeypatch.setattr(socket, "gethostbyname", lambda name: "10.1.2.3")
    got = settings(cs.cluster_settings_k8s(
        "app", "ns", "exec:1", "drv:1", python_path="/p", pvc_mount_path="/mnt", pvc_claim_name="claim",
        k8s_service_account="sa", **{"spark.driver.port": "1"},
    ))
    v = "spark.kubernetes.executor.volumes.persistentVolumeClaim.claim"
    expected = {
        "spark.app.name": "app.dwen.ns",
        "spark.master": cs.DEFAULT_K8S_MASTER,
        "spark.executorEnv.PYTHONPATH": "/p",
        "spark.kubernetes.namespace": "ns",
        "spark.kubernetes.executor.container.image": "exec:1",
        "spark.kubernetes.driver.container.image": "drv:1",
        "spark.kubernetes.driver.annotation.sidecar.istio.io/inject": "false",
        "spark.kubernetes.executor.annotation.sidecar.istio.io/inject": "false",
        "spark.driver.host": "10.1.2.3",
        "spark.driver.port": "1",  # passthrough wins
        "spark.blockManager.port": "6060",
        "spark.serializer": "org.apache.spark.serializer.KryoSerializer",
        v + ".mount.path": "/mnt",
        v + ".mount.readOnly": "false",
        v + ".options.claimName": "claim",
        "spark.kubernetes.authenticate.driver.serviceAccountName": "sa",
        "spark.kubernetes.container.image.pullPolicy": "Always",
        "spark.executor.memory": "1g",
    }
    assert {k: got.get(k) for k in expected} == expected
    assert cs.DEFAULT_K8S_MASTER.startswith("k8s://https://") and cs.DEFAULT_K8S_MASTER.endswith(":443")

    got = settings(cs.cluster_settings_k8s("a", "n", "e", "d", master="k8s://https://x:1", python_path="", k8s_service_account="sa"))
    assert "spark.kubernetes.namespace" in got and "spark.executorEnv.PYTHONPATH" not in got
    assert not [k for k in got if "volumes" in k]
    assert "spark.kubernetes.namespace" not in settings(cs.cluster_settings_k8s("a", "n", "e", "d", master="local[2]"))


def test_jar_list(tmp_path, monkeypatch):
    (tmp_path / "jars" / "sub").mkdir(parents=True)
    for name in ("a.jar", "b.jar", "notes.txt", "sub/c.jar"):
        (tmp_path / "jars" / name).write_text("")
    monkeypatch.setattr(dwen_jars, "__file__", str(tmp_path / "__init__.py"))
    jars = settings(cs.cluster_settings_local())["spark.jars"].split(",")
    assert sorted(jars) == [(tmp_path / "jars" / "a.jar").as_posix(), (tmp_path / "jars" / "b.jar").as_posix()]

    monkeypatch.setattr(dwen_jars, "__file__", None)
    with pytest.raises(Exception, match="Please make sure dwen_jars is properly installed."):
        cs.cluster_settings_local()
    monkeypatch.setattr(cs, "WE_HAVE_DWEN", False)
    assert "spark.jars" not in settings(cs.cluster_settings_local())
