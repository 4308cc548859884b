"""Most logic interacting with remotely uploaded models.  Can load, upload, download, etc.

Trust boundary: loading a saved module runs the loading code of its registered class, and
serializers that pickle run code while they read. A module fetched by name comes from the
artifact server that the catalogs list; that server, and whoever holds its credentials, is
trusted exactly as far as a local module directory is. Load only from servers you trust.
"""

from io import BytesIO
import json
import os
import pickle
import tempfile
import urllib.parse
import zipfile
import zlib
from typing import Union

import yaml

from quilta_ts_libs.deps import belcar_core
from quilta_ts_libs.deps.belcar_core.toolkit import atomic_paths, chanlog, web

from .toolkit.errors import fault_reporter
from .toolkit.errors.kinds import also_of_kind
from .toolkit.yaml_io import load_yaml
from . import module
from .module import ModuleBase
from .module_homes import MODULE_HOMES, import_module_home

log = chanlog.use_channel("MDLMNG")
error = fault_reporter.get(log)

__all__ = ["BLOCK_REGISTRY", "WORKFLOW_REGISTRY", "RESOURCE_REGISTRY", "MODULE_REGISTRY",
           "get_valid_module_ids", "LoadCoordinator"]

class UnknownModuleIdError(KeyError):
    """`MODULE_REGISTRY[module_id]` for an id that no class of this library declares and none
    registered in this process: a `KeyError` whose message names the id and the known ones."""

    def __init__(self, module_id, known):
        super().__init__(module_id)
        self.module_id = module_id
        self.known = list(known)

    def __str__(self):
        return (
            "No module class is registered under the id {!r}. The known ids are those of this library's blocks "
            "and workflows (each found on first use) and those registered in this process: {}. A saved module "
            "names its id in its config.yml; load it with quilta_ts_libs.deps.belcar_core.load(path)".format(
                self.module_id, ", ".join(self.known)))


class _ModuleRegistry(dict):
    """The registry's dictionary: what registration entered, in registration order, as a plain
    dictionary holds it (iteration, `get`, `in` and `len` see only those classes). Looking an id up
    by subscription also finds a class of this library that its module, not yet imported in
    this process, declares (`MODULE_HOMES`, the table `load` uses): that module is imported, which
    registers the class. Any other id is refused with `UnknownModuleIdError`."""

    def __missing__(self, module_id):
        module_class = _registered_class(module_id, self)
        if module_class is None:
            known = list(self) + [known for known in MODULE_HOMES if known not in self]
            raise UnknownModuleIdError(module_id, known)
        return module_class


BLOCK_REGISTRY = {}
WORKFLOW_REGISTRY = {}
RESOURCE_REGISTRY = {}
# Module identifier (the `block_id`, `workflow_id` or `resource_id` of a saved module's
# "config.yml") to the class whose `load` reads it; filled by class registration, and by a
# lookup (`MODULE_REGISTRY[id]`) of an id of this library's own classes (see `_ModuleRegistry`).
MODULE_REGISTRY = _ModuleRegistry()


def get_valid_module_ids():
    """Each registered module id mapped to its class's own name, in registration order."""
    return {module_id: cls.__name__ for module_id, cls in MODULE_REGISTRY.items()}


def _is_zip(data):
    """True when `data` (a path or a seekable byte stream) ends in a zip end-of-central-directory
    record; a stream is rewound to its start."""
    if isinstance(data, str):
        if not os.path.isfile(data):
            return False
        try:
            return zipfile.is_zipfile(data)
        except OSError:
            return False
    try:
        return zipfile.is_zipfile(data)
    finally:
        data.seek(0)


# What reading a damaged zip archive raises: cut short, overwritten, failing its checksums.
_DAMAGED_ZIP = (zipfile.BadZipFile, zlib.error, EOFError)

# What a module's loading raises where a file of the saved module is there but its content
# cannot be read back (a garbage pickle or JSON text, a compressed artifact failing its checks).
_UNREADABLE_CONTENT = (pickle.UnpicklingError, EOFError, zlib.error, zipfile.BadZipFile, UnicodeDecodeError,
                       json.JSONDecodeError)


def _archive_label(archive):
    """How messages name an archive: its path, or its size when it is given in memory."""
    if isinstance(archive, str):
        return "`{}`".format(archive)
    return "given in memory ({} bytes)".format(archive.getbuffer().nbytes)


def _not_a_zip_reason(data):
    """Why the leading bytes `data` of an input that failed the zip test are no archive."""
    if not data:
        return "it is empty"
    if data.startswith(b"PK\x03\x04"):
        return "it begins as a zip archive but has no end-of-central-directory record (cut short)"
    return "it is not a zip archive (no zip signature)"


def _extract_all(archive, target):
    """Extracts every member below `target`. The zip reader drops a leading drive or root and
    empty, "." and ".." segments of member names, so nothing lands outside `target`. A damaged
    archive fails with a coded `BadZipFile` naming it, and the member that fails its checks
    where one does."""
    member = None
    try:
        with zipfile.ZipFile(archive, "r") as zf:
            for info in zf.infolist():
                member = info.filename
                zf.extract(info, target)
    except _DAMAGED_ZIP as exc:
        where = "its member `{}` cannot be read".format(member) if member is not None else "it cannot be opened"
        error("<COR84410082E>", _caused_by(zipfile.BadZipFile("Archive {} is damaged: {} ({}: {}).".format(
            _archive_label(archive), where, type(exc).__name__, exc)), exc))


def _has_config(folder):
    return isinstance(folder, str) and os.path.isfile(os.path.join(folder, "config.yml"))


def _nested_module_dirs(folder):
    """The directories directly in `folder` whose names do not begin with "__"."""
    return [os.path.join(folder, name) for name in os.listdir(folder)
            if not name.startswith("__") and os.path.isdir(os.path.join(folder, name))]


def _module_root(folder):
    """The saved module held by the unpacked archive `folder`: `folder` itself when it holds
    "config.yml", else its one directory (names beginning with "__" and plain files do not
    count) that holds it; `folder` unchanged in every other case."""
    if not isinstance(folder, str) or not os.path.isdir(folder) or _has_config(folder):
        return folder
    dirs = _nested_module_dirs(folder)
    if len(dirs) == 1 and _has_config(dirs[0]):
        return dirs[0]
    return folder


def _missing_name(exc, root):
    """The file a `FileNotFoundError` names, relative to `root` when it lies below it."""
    name = exc.filename if isinstance(exc.filename, str) else None
    if name is None:
        return str(exc)
    try:
        relative = os.path.relpath(name, root)
    except ValueError:
        return name
    return name if relative.startswith(os.pardir) else relative


def _missing_file_error(shown_path, root, exc):
    """The coded error of a saved module whose "config.yml" is there but whose loading did not
    find another of its files."""
    return _caused_by(FileNotFoundError(
        "Saved module `{}` lacks the file `{}` that its loading needs.".format(shown_path, _missing_name(exc, root))),
        exc)


class _UnreadableFile(Exception):
    """A file of a saved module that is there but cannot be read back: `what` says which and
    how, relative to the module's directory; `cause` is the reader's own error."""

    def __init__(self, what, cause):
        super().__init__(what)
        self.what = what
        self.cause = cause


def _file_being_read(exc, root):
    """The path relative to `root` of the file of `root` that the innermost frame of `exc`'s
    traceback held (as a path or an open file) when it failed; None when none did."""
    root = os.path.join(os.path.abspath(root), "")
    frames = []
    trace = exc.__traceback__
    while trace is not None:
        frames.append(trace.tb_frame)
        trace = trace.tb_next
    for frame in reversed(frames):
        for value in list(frame.f_locals.values()):
            try:
                name = value if isinstance(value, str) else getattr(value, "name", None)
                if isinstance(name, str) and os.path.abspath(name).startswith(root) and os.path.isfile(name):
                    return os.path.relpath(os.path.abspath(name), root)
            except Exception:  # noqa: BLE001 - an object whose `name` cannot be read names no file
                continue
    return None


class _UnreadableModuleError(ValueError):
    """A saved module with a file that is there but cannot be read back; `detail` says which
    file and how, without naming the module (for callers that name it their own way)."""

    def __init__(self, message, detail):
        super().__init__(message)
        self.detail = detail


def _unreadable_error(shown, exc):
    """The coded error of a saved module (`shown`: how it is named) with a file that cannot be
    read back (`exc`: an `_UnreadableFile`): a `ValueError` that is also of the reader's own
    class (`yaml.YAMLError`, `pickle.UnpicklingError`, ...), so that code catching the reader's
    error around a load still catches it."""
    detail = "{} ({}: {}). It is damaged or was not written by a save of this library: save the module again, " \
             "or load a sound copy.".format(exc.what, type(exc.cause).__name__, exc.cause)
    return _caused_by(also_of_kind(
        _UnreadableModuleError("Saved module {} cannot be loaded: {}".format(shown, detail), detail), exc.cause),
        exc.cause)


def _relative_marks(exc, root):
    """The YAML error `exc` with the file it names made relative to `root` (a temporary folder
    is gone when the message is read)."""
    for mark in (getattr(exc, "problem_mark", None), getattr(exc, "context_mark", None)):
        if mark is not None and isinstance(mark.name, str):
            with_root = os.path.join(os.path.abspath(root), "")
            if os.path.abspath(mark.name).startswith(with_root):
                mark.name = os.path.relpath(os.path.abspath(mark.name), with_root)
    return exc


def _config_is_mapping(folder):
    """Whether the "config.yml" of `folder` holds a mapping (or nothing)."""
    try:
        return isinstance(load_yaml(os.path.join(folder, "config.yml")), (dict, type(None)))
    except (OSError, yaml.YAMLError, UnicodeDecodeError):
        return True  # not this failure: the original error stands


def _plain_file_note(path):
    """For a load path that is a regular file: a sentence on why it is not a zip archive."""
    if not (isinstance(path, str) and os.path.isfile(path)):
        return ""
    try:
        with open(path, "rb") as f:
            head = f.read(4)
    except OSError:
        return ""
    return " It is a file of {} bytes, not a saved module directory, and {}.".format(
        os.path.getsize(path), _not_a_zip_reason(head))


def _registered_class(module_id, registry=None):
    """The class registered under `module_id` (in `registry`, the module's `MODULE_REGISTRY` by
    default). An id of one of the library's own classes that is not registered yet (its module
    was not imported in this process) is looked up in `MODULE_HOMES`, whose module is imported;
    nothing else is ever imported."""
    if registry is None:
        registry = MODULE_REGISTRY
    module_class = dict.get(registry, module_id)
    if module_class is not None or not import_module_home(module_id):
        return module_class
    module_class = dict.get(registry, module_id)
    if module_class is None:
        # The module was imported earlier and the registry emptied since: its class is still there.
        import sys

        home = sys.modules.get("quilta_ts_libs." + MODULE_HOMES[module_id])
        for value in vars(home).values() if home is not None else ():
            if isinstance(value, type) and value.__dict__.get("MODULE_ID") == module_id \
                    and value.__module__ == home.__name__:
                return value
    return module_class


class _ModuleDownloadError(Exception):
    """A download of a catalog's module that failed, named by the module and the address; it is
    also of the class of the HTTP client's error (`also_of_kind`)."""


def _shown_url(url):
    """`url` as messages show it: without a user name or password, and without its query (which
    may carry a signed token)."""
    parts = urllib.parse.urlsplit(url)
    netloc = parts.netloc.rpartition("@")[2]
    return urllib.parse.urlunsplit((parts.scheme, netloc, parts.path, "..." if parts.query else "", ""))


def _same_origin(url, base):
    a, b = urllib.parse.urlsplit(url), urllib.parse.urlsplit(base)
    return (a.scheme.lower(), a.hostname, a.port) == (b.scheme.lower(), b.hostname, b.port)


def _caused_by(exception, cause):
    """`exception` with `cause` attached as its cause (only `exception` is logged)."""
    exception.__cause__ = cause
    return exception


def _env_fallback(value, variable):
    return value if value else os.environ.get(variable)


def _absolute_parent(parent_dir):
    return os.path.abspath(atomic_paths.walked_path(parent_dir)) if parent_dir else os.path.abspath(os.getcwd())


class LoadCoordinator:
    """Manage the models or resources for library."""

    def __init__(self, artifact_path, model_catalog, resource_catalog, workflow_catalog):
        self.artifact_path = artifact_path
        self.model_catalog = model_catalog
        self.resource_catalog = resource_catalog
        self.workflow_catalog = workflow_catalog
        self.singleton_module_cache = {}

    # ------------------------------------------------------------------------- loading

    def load(self, module_path, load_singleton=False, *args, **kwargs):
        """Loads a saved module from a directory, a zip archive path, a `BytesIO` holding an
        archive or the archive's bytes; further arguments go to the class's own `load`. A path
        is read where a save of it writes: a ".." after a link is taken from where the link
        leads, as the kernel takes it (`atomic_paths.walked_path`); other paths are normalised
        lexically."""
        if isinstance(module_path, os.PathLike):
            module_path = module._path_text(module_path, "module_path")
        load_path = belcar_core.lib_config.load_path
        if load_path is not None and isinstance(module_path, str) and not os.path.exists(module_path):
            module_path = os.path.join(load_path, module_path)
        error.type_check("<COR98255419E>", str, BytesIO, bytes, module_path=module_path)
        given = type(module_path).__name__
        if isinstance(module_path, str):
            # Lexically normalised, but a ".." after a link taken from where the link leads, as a
            # save of the path takes it (cut from the text, it would name another folder).
            module_path = atomic_paths.walked_path(module_path, normalise=True)
        elif isinstance(module_path, bytes):
            module_path = BytesIO(module_path)
        if _is_zip(module_path):
            return self._load_from_zipfile(module_path, load_singleton, *args, **kwargs)
        if not isinstance(module_path, str):
            # Archive bytes that fail the zip test: said so, not taken for a directory path.
            error("<COR71170339E>", TypeError(
                "Archive given in memory as {} ({} bytes) cannot be loaded: {}. `module_path` takes a saved module "
                "directory, the path of its zip archive, or the archive as bytes or BytesIO.".format(
                    given, module_path.getbuffer().nbytes, _not_a_zip_reason(module_path.getvalue()[:4]))))
        try:
            return self._load_from_dir(module_path, load_singleton, *args, **kwargs)
        except FileNotFoundError as exc:
            # The original error stays attached as the cause. A directory that holds
            # "config.yml" lacks another file, which the message names; a plain file is said
            # to be no archive, and why.
            if _has_config(module_path):
                error("<COR80419786E>", _missing_file_error(module_path, module_path, exc))
            error("<COR80419785E>", _caused_by(FileNotFoundError(
                "Module load path `{}` does not contain a `config.yml` file.{}".format(
                    module_path, _plain_file_note(module_path))), exc))

    def _load_from_dir(self, module_path, load_singleton, *args, **kwargs):
        return self._load_named(module_path, "`{}`".format(module_path), load_singleton, args, kwargs)

    def _load_named(self, module_path, shown, load_singleton, args, kwargs):
        """`_load_from_dir` of `module_path`; a file of it that cannot be read back fails with a
        coded ValueError that names the module as `shown` (its directory, or the archive it
        was unpacked from) and the file."""
        # The whole load sees one save: no save moves entries into the directory meanwhile.
        with atomic_paths.reading(module_path) as readable:
            try:
                return self._load_from_readable(readable, load_singleton, *args, **kwargs)
            except _UnreadableFile as exc:
                error("<COR84410083E>", _unreadable_error(shown, exc))

    def _load_from_readable(self, module_path, load_singleton, *args, **kwargs):
        try:
            config = module.ModuleConfig.load(module_path)
        except yaml.YAMLError as exc:
            raise _UnreadableFile("its `config.yml` is not valid YAML", _relative_marks(exc, module_path)) from None
        except UnicodeDecodeError as exc:
            raise _UnreadableFile("its `config.yml` is not UTF-8 text", exc) from None
        except ValueError as exc:
            if _config_is_mapping(module_path):
                raise
            raise _UnreadableFile("its `config.yml` holds no mapping of settings", exc) from None
        key = config.unique_hash
        if load_singleton and key is not None and key in self.singleton_module_cache:
            return self.singleton_module_cache[key]
        module_id = config["module_id"]
        module_class = _registered_class(module_id)
        if module_class is None:
            error("<COR50207494E>", ValueError("could not find class with MODULE_ID of `{}`".format(module_id)))
        if not (isinstance(module_class, type) and issubclass(module_class, module.ModuleBase)):
            name = getattr(module_class, "__name__", type(module_class).__name__)
            error("<COR18830919E>", TypeError("class `{}` is not a valid module for module load".format(name)))
        try:
            loaded = module_class.load(module_path, *args, **kwargs)
        except _UNREADABLE_CONTENT as exc:
            name = _file_being_read(exc, module_path)
            what = "its file `{}` cannot be read back".format(name) if name else "a file it holds cannot be read back"
            raise _UnreadableFile(what, exc) from None
        if load_singleton and key is not None:
            self.singleton_module_cache[key] = loaded
        return loaded

    def _load_from_zipfile(self, module_path, load_singleton, *args, **kwargs):
        shown = module_path if isinstance(module_path, str) else "<archive in memory>"
        with tempfile.TemporaryDirectory() as folder:
            _extract_all(module_path, folder)
            root = folder
            if not _has_config(folder):
                dirs = _nested_module_dirs(folder)
                if len(dirs) != 1:
                    error("<COR06761097E>", FileNotFoundError("Unable to locate archive config due to nested dirs"))
                root = dirs[0]
            try:
                # Named by the archive: the temporary folder is gone when the error is read.
                return self._load_named(root, "archive " + _archive_label(module_path), load_singleton, args,
                                        kwargs)
            except FileNotFoundError as exc:
                if _has_config(root):
                    # The configuration is there: another file of the saved module is not.
                    error("<COR80419786E>", _missing_file_error(shown, folder, exc))
                error("<COR84410081E>", _caused_by(
                    FileNotFoundError("Unable to locate archive config within top two levels"), exc))

    # ------------------------------------------------------------------------ fetching

    def fetch(self, module_name, username=None, password=None, parent_dir=None, show_progress_bar=False):
        """Downloads the zip archive that the catalogs list under `module_name` into
        `parent_dir` (the working directory by default) as `<module_name>.zip`; returns its
        path. The credentials go only to the artifact server that the catalog names."""
        username = _env_fallback(username, "ARTIFACTORY_USERNAME")
        password = _env_fallback(password, "ARTIFACTORY_API_KEY")
        if username is None or password is None:
            error("<COR30723302E>", ValueError(
                "Please either pass in username/password as arguments or set the environment variables: "
                "`ARTIFACTORY_USERNAME` and `ARTIFACTORY_API_KEY` to download models."))
        self._check_artifact_path()
        parent_dir = _absolute_parent(parent_dir)
        self._check_module_name(module_name)
        module_path = os.path.join(parent_dir, module_name)
        extension = "zip"
        module_zip_path = module_path + "." + extension
        full_url_path = None
        catalog_of_url = None
        for catalog, getter in ((self.model_catalog, "get_models"), (self.workflow_catalog, "get_workflows"),
                                (self.resource_catalog, "get_resources")):
            listed = getattr(catalog, getter)(username, password)
            if module_name in listed:
                full_url_path = listed.get(module_name)
                catalog_of_url = listed
        if full_url_path is None:
            error("<COR22599008E>", ValueError("Invalid module name: `{}`".format(module_name)))
        base = getattr(catalog_of_url, "artifact_path", None)
        if isinstance(base, str) and "://" in base and not _same_origin(full_url_path, base):
            error("<COR22599009E>", ValueError(
                "Archive URL of `{}` is not on the artifact server; credentials are not sent there.".format(
                    module_name)))
        try:
            return web.WebClient.request_chunks(full_url_path, username, password, module_zip_path,
                                                show_progress_bar=show_progress_bar)
        except Exception as exc:
            # Named by the module and the address, as the client's own error (an HTTP 404, a
            # connection cut short) names neither; of that error's class too.
            error("<COR22599010E>", also_of_kind(_ModuleDownloadError(
                "Download of module `{}` from {} failed: {}: {}".format(
                    module_name, _shown_url(full_url_path), type(exc).__name__, exc)), exc), exc)

    def extract(self, zip_path, model_path, force_overwrite=False):
        """Unpacks the archive `zip_path` into `model_path` unless something is already there
        (or `force_overwrite`); returns the absolute `model_path`. The archive is unpacked
        beside the target first and moved into place only when complete, so a failed
        extraction never leaves a directory that counts as extracted. A ".." after a link in
        `model_path` is taken from where the link leads, as a load of it takes it."""
        model_path = os.path.abspath(atomic_paths.walked_path(model_path))
        if not force_overwrite and os.path.exists(model_path):
            log.info("INFO: Skipped extraction. Archive already extracted in directory: %s", model_path)
            return model_path
        atomic_paths.remove_leftovers(os.path.dirname(model_path))
        with atomic_paths.held_temporary(model_path, "dir") as staging:
            _extract_all(zip_path, staging)
            if not os.path.isdir(model_path):
                os.replace(staging, model_path)
            else:
                _merge_into(staging, model_path)
        return model_path

    def download(self, model_name, username=None, password=None, parent_dir=None, force_overwrite=False,
                 show_progress_bar=False):
        """Makes sure the module `model_name` is unpacked under `parent_dir`; returns its
        absolute directory. An existing directory counts as downloaded (no server call)."""
        username = _env_fallback(username, "ARTIFACTORY_USERNAME")
        password = _env_fallback(password, "ARTIFACTORY_API_KEY")
        parent_dir = _absolute_parent(parent_dir)
        self._check_module_name(model_name)
        model_path = os.path.abspath(os.path.join(parent_dir, model_name))
        if not os.path.exists(parent_dir):
            error("<COR17079245E>", FileNotFoundError("Directory '{}' does not exist.".format(parent_dir)))
        if not force_overwrite and os.path.exists(model_path):
            log.info("INFO: Skipped download. Model already downloaded in directory: %s", parent_dir)
            return model_path
        download_path = self.fetch(model_name, username, password, parent_dir, show_progress_bar=show_progress_bar)
        model_path = self.extract(download_path, model_path, force_overwrite)
        os.remove(download_path)
        return model_path

    def download_and_load(self, model_name, username=None, password=None, parent_dir=None, force_overwrite=False,
                          show_progress_bar=False, *args, **kwargs):
        """`download`, then `load` of the module directory with the further arguments."""
        model_path = self.download(model_name, username, password, parent_dir, force_overwrite,
                                   show_progress_bar=show_progress_bar)
        # An archive that holds its module in one top directory unpacks to a directory that
        # holds it one level down: the same rule as loading the archive itself.
        return self.load(_module_root(model_path), *args, **kwargs)

    def resolve_and_load(self, path_or_name_or_model_reference: Union[str, ModuleBase], **kwargs):
        """A loaded module unchanged, a module directory loaded, or a catalog name downloaded
        and loaded."""
        value = path_or_name_or_model_reference
        if isinstance(value, os.PathLike):
            value = module._path_text(value, "path_or_name_or_model_reference")
        error.type_check("<COR50266694E>", str, ModuleBase, path_or_name_or_model_reference=value)
        if isinstance(value, ModuleBase):
            log.debug("Returning model %s directly", value)
            return value
        if os.path.isdir(value):
            log.debug("Attempting to load model from path %s", value)
            return self.load(_module_root(value), **kwargs)
        log.debug("Attempting to find model with name %s", value)
        return self.download_and_load(value, **kwargs)

    def _check_artifact_path(self):
        """Refuses to list a catalog that has no artifact path to list."""
        catalogs = (self.model_catalog, self.workflow_catalog, self.resource_catalog)
        if any(hasattr(c, "artifact_path") and c.artifact_path is None for c in catalogs):
            from .config.catalog.base import NO_ARTIFACT_PATH

            error("<COR47131902E>", ValueError(NO_ARTIFACT_PATH))

    @staticmethod
    def _check_module_name(name):
        # A catalog name is one path segment: anything else would place files outside the
        # parent directory (or take an unrelated existing path as already downloaded).
        if (not isinstance(name, str) or not name or name in (".", "..") or "/" in name
                or os.sep in name or (os.altsep and os.altsep in name) or os.path.isabs(name)):
            error("<COR22599008E>", ValueError("Invalid module name: `{}`".format(name)))

    # ------------------------------------------------------------------ singleton cache

    def get_singleton_model_cache_info(self):
        return {key: type(value) for key, value in self.singleton_module_cache.items()}

    def clear_singleton_cache(self):
        self.singleton_module_cache = {}


def _merge_into(source, target):
    """Moves every file of the tree `source` into `target`, replacing files of the same name;
    other content of `target` stays."""
    for root, dirs, files in os.walk(source):
        relative = os.path.relpath(root, source)
        destination = os.path.normpath(os.path.join(target, relative))
        os.makedirs(destination, exist_ok=True)
        for name in files:
            os.replace(os.path.join(root, name), os.path.join(destination, name))
