"""The module base of blocks and workflows, and saved module directories.

`ModuleBase` fixes the life cycle of every block and workflow (`bootstrap`, `load`, `train`,
`run`, `save`, validation hooks) as coded stubs, and builds generic operations on `run` and
`save`: batch runs, stream runs, timed runs and archive bytes. `ModuleSaver` writes a module
directory with its "config.yml" (`ModuleConfig`); `ModuleLoader` reads one back.

Loading a module directory runs the loading code of the module class that its "config.yml"
names, and serializers that pickle run code while they read: treat module directories and
archives as trusted input and load only those from sources you trust.
"""

import contextlib
import datetime
import errno
import io
import os
import shutil
import stat
import tempfile
import threading
import time
from collections.abc import Iterable
from types import GeneratorType
from typing import List, Union

from quilta_ts_libs.deps import belcar_core
from quilta_ts_libs.deps.belcar_core.data_model import LazyFeed
from quilta_ts_libs.deps.belcar_core.data_model.base import DataBase
from quilta_ts_libs.deps.belcar_core.toolkit import (ObjectSerializer, atomic_paths, chanlog, confobj, fileio,
                                                     load_yaml, save_yaml)
from quilta_ts_libs.deps.belcar_core.toolkit.errors import DataValidationError, fault_reporter

__all__ = ["ModuleBase", "ModuleConfig", "ModuleLoader", "ModuleSaver"]

log = chanlog.use_channel("MODULE")
error = fault_reporter.get(log)

_NOT_AVAILABLE = "This is not available in this module."

# Elapsed times come from a monotonic clock: a step of the wall clock cannot make them wrong.
_clock = time.perf_counter


def _normalise(path):
    """Lexical normalisation: on the text alone, "" becomes "."."""
    return os.path.normpath(path)


def _path_text(path, name):
    """`path` as text: a str unchanged, any other path-like object (`pathlib.Path`) by
    `os.fspath`; anything else is refused with a TypeError naming `name`."""
    if isinstance(path, str):
        return path
    if isinstance(path, os.PathLike):
        text = os.fspath(path)
        if isinstance(text, str):
            return text
    raise TypeError("{} must be a str or an os.PathLike path, not {}".format(name, type(path).__name__))


def _working_directory_below(path):
    """The working directory of this process relative to the directory `path` when it is that
    directory or lies below it, else None."""
    try:
        cwd, real = os.path.realpath(os.getcwd()), os.path.realpath(path)
    except OSError:
        return None
    if cwd == real:
        return "."
    if cwd.startswith(real.rstrip(os.sep) + os.sep):
        return os.path.relpath(cwd, real)
    return None


def _enter_nearest(root, relative):
    """Moves the process into `root`/`relative`, or its nearest existing parent up to `root`."""
    candidate = os.path.normpath(os.path.join(root, relative))
    while not os.path.isdir(candidate) and candidate != root:
        candidate = os.path.dirname(candidate)
    os.chdir(candidate)
    log.debug("The working directory is now {}, the new content of the saved module".format(candidate))


def _link_or_copy(source, destination):
    try:
        os.link(source, destination)
    except OSError:
        shutil.copy2(source, destination)


def _carry_over(old, new, kept=atomic_paths.is_entry_name):
    """Puts into the directory `new` every entry of the directory `old` that `new` lacks (hard
    links where the file system allows, copies elsewhere); directories present in both are
    merged the same way. Only the old module's own entries are carried (`kept` tells them by
    name and path): no temporary or control file of saves and loads, nor a name that the file system
    gives a file removed while still open. An entry that goes away before it is carried is not
    carried."""
    try:
        names = os.listdir(old)
    except (FileNotFoundError, NotADirectoryError):
        return
    for name in names:
        source, destination = os.path.join(old, name), os.path.join(new, name)
        if not kept(name, source):
            continue
        try:
            if not os.path.lexists(destination):
                _carry_entry(source, destination)
            elif os.path.isdir(source) and not os.path.islink(source) \
                    and os.path.isdir(destination) and not os.path.islink(destination):
                _carry_over(source, destination)
        except FileNotFoundError:
            if os.path.lexists(source):
                raise


def _carry_entry(source, destination):
    """Carries the entry `source` over as `destination`, which is not there: a directory whole
    (without the names that the file system gives files removed while still open)."""
    status = os.lstat(source)
    if stat.S_ISLNK(status.st_mode):
        os.symlink(os.readlink(source), destination)
    elif stat.S_ISDIR(status.st_mode):
        os.mkdir(destination)
        try:
            _carry_over(source, destination, kept=lambda name, path: not atomic_paths.is_removed_while_open(name, path))
            shutil.copystat(source, destination, follow_symlinks=False)
        except FileNotFoundError:
            if os.path.lexists(source):
                raise
            atomic_paths.remove_path(destination)  # (gone meanwhile: not carried)
            raise
    else:
        _link_or_copy(source, destination)


def _holds_a_mount(path, mounts):
    return any(m == path or m.startswith(path.rstrip(os.sep) + os.sep) for m in mounts)


def _merge_shared_directories(old, new, mounts=()):
    """`_carry_over` for the directories that both `old` and `new` hold (entries of `old` that
    `new` lacks at its top level stay where they are). A directory of `old` that is one of
    `mounts` or holds one is never copied: it stays, the new entries go into it, and only the
    directories it shares with `new` are merged the same way."""
    for name in os.listdir(new):
        source, destination = os.path.join(old, name), os.path.join(new, name)
        if os.path.isdir(source) and not os.path.islink(source) \
                and os.path.isdir(destination) and not os.path.islink(destination):
            if _holds_a_mount(source, mounts):
                _merge_shared_directories(source, destination, mounts)
            else:
                _carry_over(source, destination)


def _mounted(target):
    """Why the directory `target` must receive a save entry by entry because of mounts (it is
    one, or one lies below it), or None."""
    mounts = atomic_paths.mounts_at_or_below(target)
    if not mounts:
        return None
    if target in mounts:
        return "it is a mount point, which cannot be replaced"
    return "{} {} mounted below it, and a save never moves or empties a mount".format(
        ", ".join(sorted(mounts)), "is" if len(mounts) == 1 else "are")


# Directories whose saves this process warned go entry by entry (each is warned about once).
_warned_inside = set()
_warned_guard = threading.Lock()
if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=lambda: globals().update(_warned_guard=threading.Lock()))


def _warn_inside(shown, target, reason):
    """Warns that saves of `target` (`shown` as the caller named it) go inside the directory
    itself, once per directory and process."""
    key = os.path.normcase(os.path.abspath(target))
    with _warned_guard:
        if key in _warned_inside:
            return
        _warned_inside.add(key)
    log.warning("Saving {} inside the directory itself, entry by entry with config.yml last: {}".format(
        shown, reason))


class ModuleBase:
    """Abstract base class from which all Blocks and Workflows should inherit."""

    evaluation_type = None
    evaluator = None

    @staticmethod
    def find_label_func(*args, **kwargs):
        raise NotImplementedError("Func not implemented")

    @staticmethod
    def find_label_data_func(*args, **kwargs):
        raise NotImplementedError("Func not implemented")

    def __init__(self, *args, **kwargs):
        pass

    @classmethod
    @chanlog.logged_function(log.debug)
    def bootstrap(cls, *args, **kwargs):
        error("<COR92634438E>", NotImplementedError(_NOT_AVAILABLE))

    @classmethod
    @chanlog.logged_function(log.debug)
    def load(cls, *args, **kwargs):
        error("<COR92634437E>", NotImplementedError(_NOT_AVAILABLE))

    @classmethod
    def _load(cls, module_loader, *args, **kwargs):
        error("<COR88356566E>", NotImplementedError(_NOT_AVAILABLE))

    @chanlog.logged_function(log.debug)
    def run(self, *args, **kwargs):
        error("<COR80640037E>", NotImplementedError(_NOT_AVAILABLE))

    # ------------------------------------------------------------------------ batch runs

    @chanlog.logged_function(log.debug)
    def run_batch(self, *args, **kwargs):
        """`run` once per element of the list or tuple arguments (of strings or data-model
        objects); every other argument goes unchanged to every call. Returns a tuple."""
        batch_size = self._validate_and_extract_batch_size(*args, **kwargs)
        fixed_args, expanded_args, fixed_kwargs, expanded_kwargs = {}, {}, {}, {}
        for position, arg in enumerate(args):
            (expanded_args if self._is_expandable_iterable(arg) else fixed_args)[position] = arg
        for name, value in kwargs.items():
            (expanded_kwargs if self._is_expandable_iterable(value) else fixed_kwargs)[name] = value
        results = []
        for idx in range(batch_size):
            call_args = self._build_args_for_default_run_with_batch(fixed_args, expanded_args, idx)
            call_kwargs = self._build_kwargs_for_default_run_with_batch(fixed_kwargs, expanded_kwargs, idx)
            results.append(self.run(*call_args, **call_kwargs))
        return tuple(results)

    @staticmethod
    def _is_expandable_iterable(arg):
        if isinstance(arg, GeneratorType):
            error("<COR28071103E>", ValueError("Generator types are incompatible with .run_batch"))
        if isinstance(arg, LazyFeed):
            error("<COR75305604E>", ValueError("Data streams are incompatible with .run_batch"))
        if not isinstance(arg, (tuple, list)):
            return False
        return all(isinstance(element, (str, DataBase)) for element in arg)

    def _validate_and_extract_batch_size(self, *args, **kwargs):
        batch_size = None
        for value in list(args) + list(kwargs.values()):
            batch_size = self._validate_arg_and_verify_batch_size(value, batch_size)
        if batch_size is None:
            error("<COR36507545E>", ValueError("No iterable passed to batch predict"))
        return batch_size

    def _validate_arg_and_verify_batch_size(self, val, current_batch_size):
        if not self._is_expandable_iterable(val):
            # A fixed value keeps the size found so far, an empty batch's 0 included.
            return current_batch_size
        n = len(val)
        if current_batch_size is None:
            return n
        if current_batch_size != n:
            error("<COR98338604E>", ValueError("Iterables of varying length may not be passed to default batch predict."))
        return current_batch_size

    @staticmethod
    def _build_args_for_default_run_with_batch(fixed_args, expanded_args, idx):
        positions = list(fixed_args) + list(expanded_args)
        if not positions:
            return []  # a batch call with keyword arguments only
        args = []
        for position in range(max(positions) + 1):
            if position in fixed_args:
                args.append(fixed_args[position])
            elif position in expanded_args:
                try:
                    args.append(expanded_args[position][idx])
                except IndexError:
                    error("<COR94219537E>", ValueError("idx {} exceeds extracted batch size".format(idx)))
            else:
                error("<COR68021708E>", ValueError("arg number [{}] is missing from run_batch call".format(position)))
        return args

    @staticmethod
    def _build_kwargs_for_default_run_with_batch(fixed_kwargs, expanded_kwargs, idx):
        kwargs = dict(fixed_kwargs)
        for name, values in expanded_kwargs.items():
            try:
                kwargs[name] = values[idx]
            except IndexError:
                error("<COR51120124E>", ValueError("idx {} exceeds extracted batch size".format(idx)))
        return kwargs

    # ----------------------------------------------------------------------- stream runs

    def stream(self, lazy_feed, *args, **kwargs):
        """A new `LazyFeed` of `run(item, *args, **kwargs)` for every item of `lazy_feed`,
        computed as the consumer iterates, again on every pass."""
        error.type_check("<COR98214589E>", LazyFeed, lazy_feed=lazy_feed)
        if any(isinstance(value, LazyFeed) for value in list(args) + list(kwargs.values())):
            error("<COR28828273E>", ValueError("Only one LazyFeed may be passed when invoking module stream()"))
        module = self

        def generator_func():
            for item in lazy_feed:
                yield module.run(item, *args, **kwargs)

        return LazyFeed(generator_func)

    # --------------------------------------------------------------------- saving, bytes

    @chanlog.logged_function(log.debug)
    def save(self, model_path, *args, **kwargs):
        error("<COR58632237E>", NotImplementedError(_NOT_AVAILABLE))

    @chanlog.logged_function(log.debug)
    def as_file_like_object(self, *args, **kwargs):
        """The archive of `as_bytes` as an in-memory binary stream positioned at its start."""
        return io.BytesIO(self.as_bytes(*args, **kwargs))

    @chanlog.logged_function(log.debug)
    def as_bytes(self, *args, **kwargs):
        """The zip archive (bytes) of the module directory that `save` writes; nothing stays
        on disk."""
        with tempfile.TemporaryDirectory() as folder:
            model_dir = os.path.join(folder, ".model")
            archive_base = os.path.join(folder, ".archive")
            self.save(model_dir, *args, **kwargs)
            try:
                archive = shutil.make_archive(archive_base, "zip", root_dir=model_dir)
                with open(archive, "rb") as f:
                    return f.read()
            except PermissionError:
                error("<COR80051233E>", PermissionError("Unable to create archive to be loaded into memory."))

    @classmethod
    @chanlog.logged_function(log.debug)
    def train(cls, *args, **kwargs):
        error("<COR44977721E>", NotImplementedError(_NOT_AVAILABLE))

    # ------------------------------------------------------------------ quality evaluation

    def _extract_gold_set(self, dataset):
        error("<COR01455940E>", NotImplementedError(_NOT_AVAILABLE))

    def _extract_pred_set(self, dataset, preprocess_func=None, *args, **kwargs):
        error("<COR95693719E>", NotImplementedError(_NOT_AVAILABLE))

    @staticmethod
    def load_evaluation_dataset(dataset_path):
        """The parsed content of the JSON gold-set file `dataset_path`."""
        if isinstance(dataset_path, os.PathLike):
            dataset_path = _path_text(dataset_path, "dataset_path")
        error.type_check("<COR33285197E>", str, dataset_path=dataset_path)
        if dataset_path.endswith(".json"):
            return fileio.load_json(dataset_path)
        error("<COR81451234E>", ValueError("Unsure of how to load: {0}".format(dataset_path)))

    def evaluate_quality(self, dataset_path, preprocess_func=None, detailed_metrics=False, labels=None,
                         partial_match_metrics=False, max_hierarchy_levels=3, *args, **kwargs):
        """Scores the module against the gold-set file `dataset_path` with its `evaluator` and
        `evaluation_type`; returns the report."""
        dataset = self.load_evaluation_dataset(dataset_path)
        error.type_check("<COR14030040E>", Iterable, dataset=dataset)
        gold_set = self._extract_gold_set(dataset)
        gold_annos = self._extract_gold_annotations(gold_set)
        pred_set = self._extract_pred_set(dataset, *args, preprocess_func=preprocess_func, **kwargs)
        pred_annos = self._extract_pred_annotations(pred_set)
        evaluator = self.evaluator(gold_annos, pred_annos)
        results = evaluator.run(self.evaluation_type, self.find_label_func, self.find_label_data_func,
                                detailed_metrics, labels, partial_match_metrics, max_hierarchy_levels)
        return self._generate_report(results, gold_set)

    @staticmethod
    def _extract_gold_annotations(gold_set):
        return gold_set

    @staticmethod
    def _extract_pred_annotations(pred_set):
        return pred_set

    @staticmethod
    def _generate_report(report, gold_set):
        return report

    # ----------------------------------------------------------------------------- timing

    @classmethod
    def timed_load(cls, *args, **kwargs):
        """(elapsed seconds, module) of the package-level `belcar_core.load`."""
        start = _clock()
        module = belcar_core.load(*args, **kwargs)
        return _clock() - start, module

    def timed_run(self, *args, num_seconds=None, num_iterations=None, **kwargs):
        """Calls `run` repeatedly for `num_seconds` (default 120) or `num_iterations` times;
        returns (elapsed seconds, number of calls, last result)."""
        if not num_seconds and not num_iterations:
            num_seconds = 120
        start = _clock()
        count = 0
        passed = _clock() - start

        if num_seconds:
            def go_on(passed, count):
                return passed <= num_seconds
        else:
            def go_on(passed, count):
                return count < num_iterations

        result = None
        while go_on(passed, count):
            result = self.run(*args, **kwargs)
            passed = _clock() - start
            count += 1
        return passed, count, result

    # ------------------------------------------------------------------------- validation

    def validate_loaded_model(self, *args):
        error("<COR56275627E>", NotImplementedError(_NOT_AVAILABLE))

    @classmethod
    def validate_training_data(cls, training_data: Union[str, LazyFeed], limit: int = -1) -> List[DataValidationError]:
        error("<COR56285627E>", NotImplementedError(_NOT_AVAILABLE))


class ModuleConfig(confobj.Config):
    """The top level of a module directory's "config.yml", with attribute access; `module_id`
    is the first present of `block_id`, `workflow_id`, `resource_id`."""

    reserved_keys = ("module_id", "model_path")

    def __init__(self, config_dict):
        super().__init__(config_dict, override_env_vars=False)
        keys = {str(key).lower() for key in self.keys()}
        for reserved in self.reserved_keys:
            if reserved.lower() in keys:
                error("<COR80419305E>", KeyError(
                    "Do not add `{}` as top-level key in `config.yml`. This is for internal use only.".format(reserved)))
        for key, code, exc_type in (("block_id", "<COR80419079E>", TypeError),
                                    ("workflow_id", "<COR80419125E>", TypeError),
                                    ("resource_id", "<COR77356413E>", ValueError)):
            value = getattr(self, key)
            if value is None:
                continue
            if not isinstance(value, str):
                error(code, exc_type("`{}` is invalid for `{}`, must be a string.".format(value, key)))
            self.module_id = value
            return
        error("<COR80418932E>", KeyError("Please specify `block_id` or `workflow_id` or `resource_id` in model config."))

    @classmethod
    def load(cls, model_path):
        """The configuration in `model_path`/config.yml (read with a safe YAML loader), with
        the item "model_path" set to `model_path` as given."""
        if isinstance(model_path, os.PathLike):
            model_path = _path_text(model_path, "model_path")
        error.type_check("<COR71170339E>", str, model_path=model_path)
        with atomic_paths.reading(model_path) as readable:
            config_path = os.path.join(readable, "config.yml")
            if not os.path.isfile(config_path):
                raise FileNotFoundError("Module path `{}` is not a directory with a `config.yml` file.".format(
                    model_path))
            config = cls(load_yaml(config_path))
        if config.model_path is not None:
            error("<COR80166142E>", KeyError(
                "Do not add `model_path` as top-level key in `config.yml`. This is for internal use only."))
        config["model_path"] = model_path
        return config

    @classmethod
    def load_for(cls, module_class, model_path):
        """`load` of `model_path`, refused with a coded ValueError when the saved module is not
        one of `module_class`: its module id (`block_id`, `workflow_id` or `resource_id`) is
        not the class's `MODULE_ID`. A class without a `MODULE_ID` takes any saved module."""
        config = cls.load(model_path)
        expected = getattr(module_class, "MODULE_ID", None)
        if expected is not None and config.module_id != expected:
            error("<COR47131903E>", ValueError(
                "Module directory `{}` holds a saved module with id `{}`, not one of class `{}` (id `{}`).".format(
                    model_path, config.module_id, module_class.__name__, expected)))
        return config

    def save(self, model_path):
        """Writes the configuration, without the reserved keys, to `model_path`/config.yml."""
        model_path = _normalise(_path_text(model_path, "model_path"))
        os.makedirs(model_path, exist_ok=True)
        config_path = os.path.join(model_path, "config.yml")
        data = dict(self)
        for reserved in self.reserved_keys:
            data.pop(reserved, None)
        save_yaml(data, config_path)


class ModuleSaver:
    """Context that writes a module directory: artifacts inside the context, "config.yml" when
    it ends normally.

    Inside the context everything is written into a work directory beside `model_path`
    (`work_path`, a temporary of `atomic_paths` held by this saver), which replaces
    `model_path` in one step when the context ends normally: a reader of `model_path` finds the
    module saved before or the new one, never a mix, and a save that is killed or fails (a full
    disk) leaves the one saved before in place. Entries of an existing directory that the new
    save does not write stay. A context left by an exception removes the work directory and
    leaves `model_path` as it was. Entering the context also clears the leftovers of killed
    saves beside `model_path` (and inside it). Saves of one path by several writers at once
    need no coordination: the last to move its directory into place wins, and a save whose
    directory another writer's save replaced right after is still a save that succeeded. A
    save raises OSError only when its own work never reached `model_path`: its work directory
    was removed by someone else before the move.

    A process whose working directory is `model_path` (or below it) is moved into the new
    directory at the same path once the move is done. A directory that cannot be replaced (a
    mount point, a directory of an overlay's lower layer such as a model shipped in a
    container image, a directory with a volume mounted below it) or whose folder cannot be
    written to receives the new module inside itself: the work directory is made inside it and
    its entries are moved into place one by one, "config.yml" last (the old one stays until
    then), with a warning naming the path. That move holds the directory's lock: a second
    writer waits for it and then moves its own save in whole, and a load waits for it too, so
    that it finds the old module or the new one. A kill meanwhile is undone by the next save
    into that directory or the next load of it, which puts the old entries back (where the file
    system gives no file locks, a save that meets a running save's move there fails naming it,
    and a killed save of this host is settled by the next save or load: see `atomic_paths`).
    A save that swaps the directory holds the same lock from its first read of the old module
    to the swap, so a load finds the old module or the new one whole there too, and a save
    that waits for loads gets its turn before loads that come after it. Where the file system
    cannot swap two directories in one step (NFS, sshfs and other FUSE file systems), the old
    module is moved aside before the new one moves in; a save killed in between is settled by
    the next save or the next load of `model_path`, which puts the old module back (a load that
    cannot write there reads it where it was moved aside).
    A mount below the directory is never moved, removed or emptied: the new
    module's entries under its path go into it one by one and its other entries stay; a module
    that has a file where such a mount is refuses to save (OSError naming the mount) and
    leaves everything as it was."""

    def __init__(self, model_path, library_name, library_version):
        given = _path_text(model_path, "model_path")
        self.model_path = _normalise(given)
        # (The path as given is what the save resolves: a ".." after a link is taken from where
        # the link leads, as the kernel takes it, not cut from the text.)
        self._given = given
        self.library_name = library_name
        self.library_version = library_version
        self.config = {library_name + "_version": library_version, "created": str(datetime.datetime.now())}
        self.work_path = None
        self._claim = None
        self._written = None
        self._target = None

    def _root(self):
        return self.work_path if self.work_path is not None else self.model_path

    def _shown(self):
        """The path as the caller named it, normalised as a load of it reads it (a ".." after a
        link taken from where the link leads)."""
        return atomic_paths.walked_path(self._given, normalise=True)

    def __enter__(self):
        # A link to a directory: the directory it names is replaced, the link stays.
        self._target = atomic_paths.link_target(self._given)
        parent = os.path.dirname(self._target)
        os.makedirs(parent, exist_ok=True)
        atomic_paths.remove_leftovers(parent)
        if os.path.isdir(self._target):
            atomic_paths.remove_leftovers_inside(self._target)  # of saves made inside it
        if os.path.ismount(self._target):
            return self._enter_inside("it is a mount point, which cannot be replaced")
        mounted = _mounted(self._target) if os.path.isdir(self._target) else None
        if mounted is not None:
            return self._enter_inside(mounted)
        try:
            claim = atomic_paths.Claim(self._target, "dir")
        except PermissionError:
            if not (os.path.isdir(self._target) and os.access(self._target, os.W_OK)):
                raise
            return self._enter_inside("its folder cannot be written to")
        return self._hold(claim)

    def _hold(self, claim):
        """Makes the claimed work directory, with the token that tells it apart, and holds it
        (the claim is released when the directory or its token cannot be made)."""
        try:
            os.mkdir(claim.path)
        except BaseException:
            claim.release()
            raise
        try:
            written = claim.made(claim.path)
        except BaseException:
            atomic_paths.remove_path(claim.path)
            claim.release()
            raise
        self._claim, self.work_path, self._written = claim, claim.path, written
        return self

    def _enter_inside(self, reason):
        _warn_inside(self._shown(), self._target, reason)
        os.makedirs(self._target, exist_ok=True)
        claim = atomic_paths.Claim(self._target, "dir", inside=True, last="config.yml")
        return self._hold(claim)

    def __exit__(self, exc_type, exc_val, exc_tb):
        staged, claim, self.work_path, self._claim = self.work_path, self._claim, None, None
        if claim is None:
            return None  # not entered
        try:
            if exc_type is not None:
                return None
            try:
                config = ModuleConfig(self.config)
            except BaseException:
                # Nothing loadable was saved. A new directory still receives what was written
                # (without "config.yml"); a module saved there before stays.
                if not claim.inside and not os.path.lexists(self._target):
                    atomic_paths.unmark_work_directory(staged, self._written)
                    with contextlib.suppress(OSError):
                        os.rename(staged, self._target)
                raise
            config.save(staged)
            self._move_into_place(staged, claim)
            return None
        finally:
            try:
                claim.remove_temporaries()
            finally:
                claim.release()

    def _move_into_place(self, staged, claim):
        target = self._target
        below = _working_directory_below(target)

        def settle_working_directory():
            if below is not None:
                _enter_nearest(target, below)

        if claim.inside:
            atomic_paths.check_work_directory(staged, self._written, target)
            # What stays of the old module is taken while no other save moves entries in.
            with atomic_paths.moving_into(target):
                _merge_shared_directories(target, staged, atomic_paths.mounts_at_or_below(target))
                atomic_paths.replace_entries(staged, target, claim, "config.yml", settle_working_directory)
            return
        # What the save reads of the old module, and the swap or the move that follows, happen
        # under the directory's lock: no other save moves into it meanwhile, and no load reads
        # the old module while it goes.
        with atomic_paths.dirlock.holding(target) if os.path.isdir(target) else contextlib.nullcontext():
            # A mount at or below the target since the save began: never moved with it, nor copied.
            reason = _mounted(target) if os.path.isdir(target) else None
            if reason is None:
                if os.path.isdir(target):
                    _carry_over(target, staged)
                    with contextlib.suppress(OSError):
                        shutil.copymode(target, staged)
                try:
                    atomic_paths.replace_directory(staged, target, claim=claim, written=self._written,
                                                   before_removal=settle_working_directory)
                    return
                except OSError as exc:
                    if exc.errno not in (errno.EBUSY, errno.EXDEV) or not os.path.isdir(target):
                        raise
                    reason = "it cannot be replaced ({})".format(exc.strerror)
            _warn_inside(self._shown(), target, reason)
            with atomic_paths.Claim(target, "dir", inside=True, last="config.yml") as inner:
                shutil.copytree(staged, inner.path, symlinks=True)
                atomic_paths.remove_path(staged)
                with atomic_paths.moving_into(target):
                    _merge_shared_directories(target, inner.path, atomic_paths.mounts_at_or_below(target))
                    atomic_paths.replace_entries(inner.path, target, inner, "config.yml", settle_working_directory)

    def add_dir(self, relative_path, base_relative_path=""):
        """Creates `base_relative_path`/`relative_path` below the module directory; returns
        (relative path, absolute path)."""
        relative = os.path.join(_normalise(base_relative_path), _normalise(relative_path))
        absolute = os.path.join(self._root(), relative)
        os.makedirs(absolute, exist_ok=True)
        return relative, absolute

    def copy_file(self, file_path, relative_path=""):
        """Copies the file's content into `relative_path` below the module directory; returns
        (relative file path, absolute file path)."""
        file_path = _normalise(file_path)
        if not os.path.isfile(file_path):
            error("<COR80954473E>", FileNotFoundError("Attempted to add `{}` but is not a regular file.".format(file_path)))
        name = os.path.basename(_normalise(file_path))
        relative_dir, absolute_dir = self.add_dir(relative_path)
        relative, absolute = os.path.join(relative_dir, name), os.path.join(absolute_dir, name)
        shutil.copyfile(file_path, absolute)
        return relative, absolute

    def save_object(self, obj, filename, serializer, relative_path=""):
        """Writes `obj` with `serializer` (an `ObjectSerializer`) as `filename` in
        `relative_path` below the module directory; returns (relative, absolute) file paths."""
        if not isinstance(serializer, ObjectSerializer):
            error("<COR85655282E>", TypeError("`{}` does not extend `ObjectSerializer`".format(type(serializer).__name__)))
        relative_dir, absolute_dir = self.add_dir(relative_path)
        relative = _normalise(os.path.join(relative_dir, filename))
        absolute = _normalise(os.path.join(absolute_dir, filename))
        serializer.serialize(obj, absolute)
        return relative, absolute

    def update_config(self, additional_config):
        self.config.update(additional_config)


class ModuleLoader:
    """Opens a saved module directory and hands out its configuration values by name.

    A module directory is trusted input: the artifacts it names are read by the module's own
    loading code, which may unpickle them."""

    def __init__(self, model_path):
        if isinstance(model_path, os.PathLike):
            model_path = _path_text(model_path, "model_path")
        # (A ".." after a link is taken from where the link leads, where a save of the path writes.)
        self.model_path = atomic_paths.walked_path(model_path, normalise=True)
        error.dir_check("<COR43014802E>", model_path)
        self.config = ModuleConfig.load(model_path)

    def load_arg(self, arg):
        return getattr(self.config, arg)

    def load_args(self, *args):
        return tuple(self.load_arg(arg) for arg in args)
