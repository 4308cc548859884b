"""Download of one package archive with the package installer."""

import logging
import os
import subprocess
import sys
import tempfile

from packaging.requirements import InvalidRequirement, Requirement

from quilta_ts_libs.deps.vorn.utils.path_helpers import possibly_unsafe_join

LOGGER = logging.getLogger(__name__)

_MASK = "********"


def _masked(text, secret):
    if not secret:
        return text
    if isinstance(text, bytes):
        return text.replace(secret.encode(), _MASK.encode())
    return text.replace(secret, _MASK)


def _checked_requirement(package_name, version_filter):
    """The requirement text `package_name` + `version_filter`, refused with ValueError unless
    `package_name` is a bare project name and the whole text is one requirement without a URL:
    a name that pip would read as an option ("-r file", "--index-url=...") or a direct
    reference to a file or address never reaches the installer."""
    if not isinstance(package_name, str) or not isinstance(version_filter, str):
        raise ValueError("package name and version filter must be text, got {!r} and {!r}".format(
            package_name, version_filter))
    try:
        name = Requirement(package_name)
    except InvalidRequirement:
        name = None
    if name is None or name.name != package_name or name.extras or name.specifier or name.marker or name.url:
        raise ValueError("{!r} is not a package name".format(package_name))
    requirement = "{}{}".format(package_name, version_filter)
    try:
        parsed = Requirement(requirement)
    except InvalidRequirement as exc:
        raise ValueError("{!r} is not a valid requirement: {}".format(requirement, exc)) from None
    if parsed.url is not None or parsed.name != package_name:
        raise ValueError("{!r} is not a version condition of {!r}".format(version_filter, package_name))
    return requirement


def download_archive(package_name, version_filter, extra_index_url, pip_access_key, source_only):
    """download a pip archive

    Runs `pip download` of this interpreter for `package_name` + `version_filter` alone (no
    dependencies) into a new private directory and returns (exit status, archive path). With
    both `extra_index_url` and `pip_access_key`, "<extra_index_url>/<pip_access_key>" is
    searched beside the configured index. The key reaches pip through its environment, never
    its command line, and is masked in the log line and in the error of a failed run.

    `package_name` must be a bare package name and `version_filter` a version condition
    (ValueError otherwise, before anything is created or run); the requirement follows "--" in
    pip's arguments, so it is never read as an option.
    """
    requirement = _checked_requirement(package_name, version_filter)
    directory = tempfile.mkdtemp()
    args = ["pip", "download", "-d", directory, "--timeout", "60"]
    if source_only:
        args += ["--no-binary", ":all:"]
    env = None
    shown = list(args)
    if pip_access_key and extra_index_url:
        extra_index = "{}/{}".format(extra_index_url, pip_access_key)
        shown += ["--extra-index-url", "{}/{}".format(extra_index_url, _MASK)]
        configured = os.environ.get("PIP_EXTRA_INDEX_URL", "").strip()
        env = dict(os.environ, PIP_EXTRA_INDEX_URL=(configured + " " + extra_index).strip())
    args += ["--no-deps", "--", requirement]
    shown += ["--no-deps", "--", requirement]
    LOGGER.info("calling pip main with args %s", " ".join(shown))
    done = subprocess.run(
        [sys.executable, "-m"] + args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE
    )
    if done.returncode != 0:
        raise subprocess.CalledProcessError(
            done.returncode,
            shown,
            output=_masked(done.stdout, pip_access_key),
            stderr=_masked(done.stderr, pip_access_key),
        )
    return_code = done.returncode
    archives = [possibly_unsafe_join(directory, name) for name in os.listdir(directory)]
    if len(archives) != 1:
        raise Exception("unexpected number ({}) of archives downloaded".format(len(archives)))
    print("pip downloaded {} with return_code {}".format(archives[0], return_code))
    return return_code, archives[0]
