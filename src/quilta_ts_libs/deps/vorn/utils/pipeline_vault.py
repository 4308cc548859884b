"""Saving a searched pipeline as one zip archive, and restoring it.

`save_pipeline` pickles a `ModelSearch` whole when it can (mode "pipeline"). When it cannot,
its best estimator and best estimators are written apart as pipeline files whose Keras steps
are stored as ".h5" model files beside them, and the search is pickled without them (mode
"path"). A metadata record inside the archive says which mode was used and names the members;
`load_pipeline` puts the pieces back together.

Archives are trusted input: restoring one unpickles its members, and unpickling can run any
code. Load only archives that you or a party you trust wrote.

TensorFlow is imported on the first restore of a model file (or the first read of
`load_model`), not when this module loads, so saving and restoring pipelines without networks
works where TensorFlow is not installed.
"""

import copy
import os
import pickle
import shutil
import tempfile
import zipfile

from sklearn.pipeline import Pipeline

from quilta_ts_libs.deps.belcar_core.toolkit import atomic_paths
from quilta_ts_libs.deps.vorn.utils.deep_clone import _is_keras_network, deeper_copy

__all__ = [
    "load_pipeline",
    "load_pipeline_from_blobstore",
    "save_pipeline",
    "sklearn_pipeline_save",
]

_WRAPPER_FRAGMENT = "keras.wrappers"
_METADATA = "metadata.pkl"
_MODEL_SEARCH = "model_search.pkl"


def _load_model_function():
    # `load_model` of TensorFlow's Keras, bound into this module on first use.
    function = globals().get("load_model")
    if function is None:
        from tensorflow.keras.models import load_model as function

        globals()["load_model"] = function
    return function


def __getattr__(name):
    if name == "load_model":
        return _load_model_function()
    raise AttributeError("module {!r} has no attribute {!r}".format(__name__, name))


def _pickle_to(obj, path):
    with open(path, "wb") as handle:
        pickle.dump(obj, handle)


def _unpickle_from(path):
    with open(path, "rb") as handle:
        return pickle.load(handle)


# --- Pipeline files with neural steps ---------------------------------------------------------


def _neural_step(step):
    """(network to save, kind) of a pipeline step: kind "wrapper" for a scikit-learn wrapper
    around a network, "network" for a bare network; (None, None) for any other step."""
    if _WRAPPER_FRAGMENT in str(type(step)):
        # scikeras keeps the fitted network under `model_` (`model` is its build function);
        # the wrappers of older Keras kept it under `model`.
        network = getattr(step, "model_", None)
        if network is not None:
            return network, "wrapper"
        legacy = getattr(step, "model", None)
        if legacy is not None and _is_keras_network(legacy):
            return legacy, "legacy-wrapper"
    if _is_keras_network(step):
        return step, "network"
    return None, None


def _wrapper_shell(wrapper, kind):
    """The wrapper without its network, to stand in the pipeline file in its place, so that a
    restored pipeline predicts through the wrapper again; None when even that cannot be
    pickled (the restore then puts the bare network in the step)."""
    shell = copy.copy(wrapper)
    if kind == "wrapper":
        shell.model_ = None
    else:
        shell.model = None
    try:
        pickle.dumps(shell)
        return shell
    except Exception:
        pass
    # The build function (a local function, say) may be what cannot be pickled: the shell
    # still predicts once its network is back, it only cannot be fitted anew.
    for name in ("model", "build_fn"):
        if hasattr(shell, name):
            setattr(shell, name, None)
    try:
        pickle.dumps(shell)
        return shell
    except Exception:
        return None


def sklearn_pipeline_save(sk_pipeline, save_dir=None, artifact_name=None, artifact_id=0):
    """Pickles or stores a scikit-learn pipeline on the local disk and returns the storage
    metadata.

    Writes one pipeline file, a pickle of a copy of the pipeline without its Keras networks,
    and one ".h5" model file per Keras step (a bare network, or the network that a
    scikit-learn wrapper holds). Returns the record {"pipeline_save_path": path of the
    pipeline file, "model_pathlist": per step the path of its model file, or 0}.
    """
    if save_dir is None:
        save_dir = os.getcwd()
    file_name = "sklearn_pipeline_{}.pkl".format(artifact_id)
    if artifact_name is not None:
        file_name = artifact_name + "_" + file_name
    pipeline_path = os.path.join(save_dir, file_name)
    model_paths = []
    steps = []
    for index, pair in enumerate(sk_pipeline.steps):
        model_path = os.path.join(save_dir, "keras_model_p{}s{}.h5".format(artifact_id, index))
        name, step = pair
        network, kind = _neural_step(step)
        if network is None:
            model_paths.append(0)
            steps.append(pair)
            continue
        network.save(model_path)
        shell = _wrapper_shell(step, kind) if kind != "network" else None
        steps.append((name, shell))
        model_paths.append(model_path)
    try:
        _pickle_to(deeper_copy(Pipeline(steps)), pipeline_path)
    except OSError:
        raise  # the disk's failure (full, read-only), not the model's
    except Exception:
        raise Exception("Model cannot be pickled!")
    return {"pipeline_save_path": pipeline_path, "model_pathlist": model_paths}


def _member_path(directory, entry):
    # Record entries come from the archive: only plain member names are accepted, so that a
    # restore never reads a file outside the archive's own directory.
    if (
        not isinstance(entry, str)
        or entry in ("", ".", "..")
        or os.path.basename(entry) != entry
        or os.path.isabs(entry)
        or (os.altsep is not None and os.altsep in entry)
    ):
        raise Exception("archive record names {!r}, which is not a member name".format(entry))
    return os.path.join(directory, entry)


def _restore_pipeline(directory, record):
    pipeline = _unpickle_from(_member_path(directory, record["pipeline_save_path"]))
    for index, entry in enumerate(record["model_pathlist"]):
        if entry == 0 or not isinstance(entry, str) or "keras" not in entry:
            continue
        network = _load_model_function()(_member_path(directory, entry))
        name, step = pipeline.steps[index]
        if step is None:
            pipeline.steps[index] = (name, network)
        elif hasattr(step, "model_"):
            step.model_ = network
        else:
            step.model = network
    return pipeline


# --- Search-pipeline archive ------------------------------------------------------------------


def _to_member_names(record, archive):
    record["pipeline_save_path"] = _add_member(archive, record["pipeline_save_path"])
    record["model_pathlist"] = [
        entry if entry == 0 else _add_member(archive, entry) for entry in record["model_pathlist"]
    ]


def _add_member(archive, path):
    name = os.path.basename(path)
    archive.write(path, arcname=name, compress_type=zipfile.ZIP_DEFLATED)
    return name


def save_pipeline(pipeline, save_path):
    """Saves the vorn pipeline to the local disc to the specified path.

    The archive is written beside `save_path` under a temporary name and moved there once
    complete, so a failed save never leaves a cut archive in place of a good one. Its members
    are written in a work folder beside `save_path` too, and the leftovers of saves killed in
    that folder are removed first. A failure of the disk (a full disk, a read-only folder)
    raises its own `OSError`. `save_path` is a str or any path-like object; where it is a
    symbolic link, the file it names is replaced and the link stays. A path that names a device,
    a FIFO or a socket (or a link to one) is refused with a ValueError before anything is
    written, and a ".." after a link is taken from where the link leads, as the system takes it.
    """
    from quilta_ts_libs.deps.vorn.pipeline.model_search import ModelSearch

    if not isinstance(pipeline, ModelSearch):
        raise Exception("Pipeline is not an VORN Pipeline")
    save_path = atomic_paths.link_target(save_path)
    atomic_paths.remove_leftovers(os.path.dirname(save_path))
    metadata = {}
    with atomic_paths.Claim(save_path, "dir") as claim:
        workdir = claim.path
        os.mkdir(workdir, 0o700)
        _save_members(pipeline, workdir, metadata)
        _write_archive(save_path, workdir, metadata, claim.sibling("tmp"))


def _save_members(pipeline, workdir, metadata):
    """Writes the search object (whole, or without its best pipelines, which go as members of
    their own) into `workdir`; records the mode and members in `metadata`."""
    search_path = os.path.join(workdir, _MODEL_SEARCH)
    try:
        metadata["mode"] = "pipeline"
        _pickle_to(pipeline, search_path)
    except OSError:
        raise  # the disk's failure (full, read-only): saving step by step would not help
    except Exception:
        metadata["mode"] = "path"
        if pipeline.best_estimator is not None:
            metadata["best_estimator"] = sklearn_pipeline_save(
                pipeline.best_estimator, save_dir=workdir, artifact_id="best_est"
            )
        if pipeline.best_estimators is not None:
            metadata["best_estimators"] = []
            for index, estimator in enumerate(pipeline.best_estimators):
                metadata["best_estimators"].append(
                    sklearn_pipeline_save(estimator, save_dir=workdir, artifact_id=index)
                )
        best_estimators, best_estimator = pipeline.best_estimators, pipeline.best_estimator
        pipeline.best_estimators = None
        pipeline.best_estimator = None
        try:
            _pickle_to(pipeline, search_path)
        finally:
            pipeline.best_estimators = best_estimators
            pipeline.best_estimator = best_estimator


def _write_archive(save_path, workdir, metadata, partial):
    """Writes the archive to `partial` (a claimed temporary, removed by its claim on failure)
    and moves it onto `save_path`."""
    with zipfile.ZipFile(partial, "x", compression=zipfile.ZIP_DEFLATED) as archive:
        if "best_estimator" in metadata:
            _to_member_names(metadata["best_estimator"], archive)
        for record in metadata.get("best_estimators", ()):
            _to_member_names(record, archive)
        metadata_path = os.path.join(workdir, _METADATA)
        _pickle_to(metadata, metadata_path)
        _add_member(archive, metadata_path)
        _add_member(archive, os.path.join(workdir, _MODEL_SEARCH))
    atomic_paths.replace_file(partial, save_path)


def load_pipeline(load_path):
    """Function to load vorn pipeline from the local disc.

    The archive is trusted input: its members are unpickled, which can run any code.
    """
    load_path = os.fspath(load_path)
    kind = atomic_paths.node_kind(load_path) if isinstance(load_path, (str, bytes)) else None
    if kind is not None:
        # (A FIFO would block the load until a writer came, a device would be read as an archive.)
        raise ValueError("load_pipeline reads a pipeline archive, and {!r} names {}: give the path of the archive "
                         "file".format(os.fsdecode(load_path), kind))
    workdir = tempfile.mkdtemp()
    try:
        with zipfile.ZipFile(load_path, "r") as archive:
            # Member names are made relative to `workdir` (absolute parts and ".." dropped).
            archive.extractall(workdir)
        metadata = _unpickle_from(os.path.join(workdir, _METADATA))
        search = _unpickle_from(os.path.join(workdir, _MODEL_SEARCH))
        if metadata["mode"] == "path":
            if "best_estimator" in metadata:
                search.best_estimator = _restore_pipeline(workdir, metadata["best_estimator"])
            if "best_estimators" in metadata:
                search.best_estimators = []
                for record in metadata["best_estimators"]:
                    search.best_estimators.append(_restore_pipeline(workdir, record))
        return search
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def load_pipeline_from_blobstore(blobstore_client, bucket_name, filename):
    """Load a pipeline archive from a bucket of the cloud object storage.

    Parameters:
        blobstore_client: a client of the object store (only its `get_object` is called)
        bucket_name: the bucket that holds the archive
        filename: the key of the archive object

    Returns:
        the pipeline that `load_pipeline` restores from the archive, a trusted input (see
        `load_pipeline`). The downloaded archive and its directory are removed also when the
        restore fails.
    """
    workdir = tempfile.mkdtemp()
    try:
        download_path = os.path.join(workdir, "tmp_pipeline_blobstore_download.zip")
        response = blobstore_client.get_object(Bucket=bucket_name, Key=filename)
        with open(download_path, "wb") as handle:
            handle.write(response.get("Body").read())
        return load_pipeline(download_path)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
