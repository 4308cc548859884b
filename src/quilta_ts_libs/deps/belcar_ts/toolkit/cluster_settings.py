"""Defines function(s) for obtaining a spark configurations customized for use with belcar_ts."""

from typing import Union

import os
import pathlib
import socket

from .package_probe import HAVE_DWEN, HAVE_PYSPARK

WE_HAVE_PYSPARK = HAVE_PYSPARK
WE_HAVE_DWEN = HAVE_DWEN

if WE_HAVE_PYSPARK:
    from pyspark import SparkConf

# The in-cluster Kubernetes API service, in Spark's form for a Kubernetes master.
DEFAULT_K8S_MASTER = "k8s://https://kubernetes.default.svc:443"

# The Istio annotation that switches sidecar injection on or off for a pod.
_ISTIO_INJECT_ANNOTATION = "sidecar.istio.io/inject"


def _check_text(**arguments):
    """Text parameters take exactly a `str` (no subclass) or None; the first offender is named."""
    for name, value in arguments.items():
        if value is not None and type(value) is not str:  # pylint: disable=unidiomatic-typecheck
            raise TypeError(
                "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)" % (name, "str", type(value).__name__)
            )


def cluster_settings_local(
    master: str = "local[2]",
    executor_memory: str = "2g",
    driver_memory: str = "2g",
    app_name: str = "unnamed",
    **kwargs,
):
    """A Spark configuration for a session on this machine.

    Built through `cluster_settings_k8s` with placeholder namespace and images; further keyword
    arguments go on to it (parameters of it bind, anything else becomes a Spark setting set last).
    Returns an empty dict when PySpark is not installed.
    """
    _check_text(master=master, executor_memory=executor_memory, driver_memory=driver_memory, app_name=app_name)
    if not WE_HAVE_PYSPARK:
        return {}
    if master.find("local[") != 0:
        raise ValueError("master for local session must be in form 'local[N]' where N is either an integer or *")
    return globals()["cluster_settings_k8s"](
        master=master,
        executor_memory=executor_memory,
        driver_memory=driver_memory,
        app_name=app_name,
        namespace="foo",
        driver_image="foo",
        executor_image="foo",
        **kwargs,
    )


def cluster_settings_k8s(
    app_name: str,
    namespace: str,
    executor_image: str,
    driver_image: str,
    master: str = DEFAULT_K8S_MASTER,
    num_executors: str = "2",
    executor_memory: str = "1g",
    executor_cores: str = "2",
    driver_memory: str = "1g",
    driver_cores: str = "2",
    pvc_mount_path: Union[str, None] = None,
    pvc_claim_name: Union[str, None] = None,
    python_path: Union[str, None] = None,
    k8s_service_account: Union[str, None] = None,
    **kwargs,
):
    """A Spark configuration for a session whose executors run on Kubernetes (any master whose
    upper-cased text holds "K8S"); other masters get the common settings only. Further keyword
    arguments are Spark settings, set last so that they win. Returns an empty dict when PySpark
    is not installed."""
    _check_text(
        app_name=app_name,
        namespace=namespace,
        executor_image=executor_image,
        driver_image=driver_image,
        master=master,
        num_executors=num_executors,
        executor_memory=executor_memory,
        executor_cores=executor_cores,
        driver_memory=driver_memory,
        driver_cores=driver_cores,
    )
    if not WE_HAVE_PYSPARK:
        return {}
    conf = SparkConf().setAppName(str(app_name) + ".dwen." + str(namespace)).setMaster(master)
    conf.set("spark.sql.execution.arrow.pyspark.enabled", "true")
    conf.set("spark.driver.memory", driver_memory)
    conf.set("spark.executor.memory", executor_memory)
    conf.set("spark.executor.cores", executor_cores)
    conf.set("spark.driver.cores", driver_cores)
    conf.set("spark.executor.instances", num_executors)
    conf.set("spark.sql.session.timeZone", "UTC")
    if WE_HAVE_DWEN:
        from quilta_ts_libs._platform import dwen_jars

        try:
            jar_dir = os.path.join(os.path.dirname(dwen_jars.__file__), "jars")
        except TypeError as exc:
            raise Exception("Please make sure dwen_jars is properly installed.") from exc  # pylint: disable=broad-exception-raised
        conf.set("spark.jars", ",".join(p.as_posix() for p in pathlib.Path(jar_dir).glob("*.jar")))
    if "K8S" in master.upper():
        if python_path:
            conf.setExecutorEnv("PYTHONPATH", python_path)
        conf.set("spark.kubernetes.namespace", namespace)
        conf.set("spark.kubernetes.executor.container.image", executor_image)
        conf.set("spark.kubernetes.driver.container.image", driver_image)
        conf.set("spark.kubernetes.driver.annotation." + _ISTIO_INJECT_ANNOTATION, "false")
        conf.set("spark.kubernetes.executor.annotation." + _ISTIO_INJECT_ANNOTATION, "false")
        conf.set("spark.driver.host", socket.gethostbyname(socket.gethostname()))
        conf.set("spark.driver.port", "37371")
        conf.set("spark.blockManager.port", "6060")
        conf.set("spark.serializer", "org.apache.spark.serializer.KryoSerializer")
        volume = "spark.kubernetes.executor.volumes.persistentVolumeClaim." + str(pvc_claim_name)
        if pvc_mount_path:
            conf.set(volume + ".mount.path", pvc_mount_path)
            conf.set(volume + ".mount.readOnly", "false")
        if pvc_claim_name:
            conf.set(volume + ".options.claimName", pvc_claim_name)
        if k8s_service_account:
            conf.set("spark.kubernetes.authenticate.driver.serviceAccountName", k8s_service_account)
        conf.set("spark.kubernetes.container.image.pullPolicy", "Always")
    for key, value in kwargs.items():
        conf.set(key, value)
    return conf
