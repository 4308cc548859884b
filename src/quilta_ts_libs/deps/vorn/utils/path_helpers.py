"""Path joins with and without a containment test, temporary files, the home, workspace and
temporary directories, gzip detection, and the build of a package from a code snippet.

`possibly_unsafe_join` only joins and normalises: a path with ".." parts or an absolute path
may name something outside the base directory. `safe_join` is the form to use for paths that
come from outside; it refuses any path whose resolved form leaves the base directory.
"""

import gzip
import os
import subprocess
import sys
import tempfile

# Default base directory of `_is_safe_path`: the current directory when this module loads.
_LOAD_DIR = os.getcwd()


def _lies_under(path, basedir):
    # Whole-component containment; `basedir` is used as passed (a trailing separator ignored).
    base = basedir.rstrip(os.sep)
    if os.altsep:
        base = base.rstrip(os.altsep)
    return path == base or path.startswith(base + os.sep)


def _is_safe_path(path, basedir=_LOAD_DIR, follow_symlinks=True):
    """(whether `path` lies under `basedir`, the path's resolved form).

    With `follow_symlinks` the path's symbolic links are resolved first; otherwise its
    absolute form alone decides. A relative `path` is taken from the current directory.
    """
    if follow_symlinks:
        form = os.path.realpath(path)
    else:
        form = os.path.abspath(path)
    return _lies_under(form, basedir), form


def safe_join(basedir, path, follow_symlinks=True):
    """`path` as a normalised path under `basedir`; `Exception` when it leaves `basedir`."""
    is_safe, form = _is_safe_path(path, basedir=basedir, follow_symlinks=follow_symlinks)
    if not is_safe:
        raise Exception("invalid access, basedir is {} yet asking for {}".format(basedir, path))
    return os.path.normpath(form)


def possibly_unsafe_join(basedir, path):
    """`basedir`, the separator and `path` joined and normalised, without any test: the result
    may lie outside `basedir`."""
    return os.path.normpath("{}{}{}".format(basedir, os.sep, path))


def get_home_dir():
    """The home directory: `HOMEPATH` on Windows, `HOME` elsewhere (KeyError when unset)."""
    if sys.platform.startswith("win"):
        return os.environ["HOMEPATH"]
    return os.environ["HOME"]


def gettempdir():
    """The system temporary directory, as the directory of a probe temporary file."""
    with tempfile.NamedTemporaryFile() as probe:
        return os.path.dirname(probe.name)


def get_workspace():
    """`VORN_INSTANCE_LOCATION` when set (even empty), else the system temporary directory."""
    if "VORN_INSTANCE_LOCATION" in os.environ:
        return os.environ["VORN_INSTANCE_LOCATION"]
    return tempfile.gettempdir()


def is_gzip(afile):
    """True when `afile` is a regular file that reads as a gzip stream."""
    if not os.path.isfile(afile):
        return False
    with gzip.open(afile, "rb") as stream:
        try:
            stream.peek(1)
        except OSError:
            return False
    return True


def _abs_file_paths(directory):
    """The absolute path of every file below `directory`, top directory first."""
    for root, _dirs, files in os.walk(directory):
        for name in files:
            yield os.path.abspath(possibly_unsafe_join(root, name))


def new_tempfile(prefix=None, suffix=None, dir=None):
    """Path of a new, empty, owner-only file; the caller deletes it."""
    handle, path = tempfile.mkstemp(suffix=suffix, prefix=prefix, dir=dir)
    os.close(handle)
    return path


_SETUP_TEMPLATE = "\n".join(
    [
        "from setuptools import setup, find_packages",
        "setup(name='{}',",
        "    version='0.0.1',",
        "    packages=find_packages('.')",
        "    )",
    ]
)


def _single_quoted_content(text):
    return (
        text.replace("\\", "\\\\").replace("'", "\\'").replace("\n", "\\n").replace("\r", "\\r")
    )


def python_package_from_snippet(module_name, code_snippet):
    """Build a zip source archive of a one-module package holding `code_snippet`.

    Returns {"return_code": ...} and, after a successful build, "module_path" (the package
    directory) and "package" (the archive). The temporary directory is left to the caller.
    The build runs this interpreter (`sys.executable`), whose setuptools it uses.
    """
    tmpdir = tempfile.mkdtemp()
    modulepath = possibly_unsafe_join(tmpdir, module_name)
    if not _lies_under(modulepath, tmpdir):
        raise Exception(
            "invalid access, basedir is {} yet asking for {}".format(tmpdir, module_name)
        )
    os.mkdir(modulepath)
    with open(possibly_unsafe_join(modulepath, "__init__.py"), "w"):
        pass
    with open(possibly_unsafe_join(modulepath, "{}.py".format(module_name)), "w") as handle:
        handle.write(code_snippet)
    setup_dot_py = _SETUP_TEMPLATE.format(_single_quoted_content(module_name))
    with open(possibly_unsafe_join(tmpdir, "setup.py"), "w") as handle:
        handle.write(setup_dot_py)
    completed_process = subprocess.run(
        [sys.executable, "setup.py", "sdist", "--formats=zip"],
        cwd=tmpdir,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )
    if completed_process.returncode != 0:
        print(completed_process.stdout)
        print(completed_process.stderr)
        return {"return_code": completed_process.returncode}
    packages = list(_abs_file_paths(possibly_unsafe_join(tmpdir, "dist")))
    return {
        "return_code": completed_process.returncode,
        "module_path": modulepath,
        "package": packages[0],
    }
