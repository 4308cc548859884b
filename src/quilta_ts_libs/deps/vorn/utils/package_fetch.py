"""Download of one package archive with the package installer."""

import logging
import os
import subprocess
import sys
import tempfile

from quilta_ts_libs.deps.vorn.utils.path_helpers import possibly_unsafe_join

LOGGER = logging.getLogger(__name__)

_MASK = "********"


def _masked(text, secret):
    if not secret:
        return text
    if isinstance(text, bytes):
        return text.replace(secret.encode(), _MASK.encode())
    return text.replace(secret, _MASK)


def download_archive(package_name, version_filter, extra_index_url, pip_access_key, source_only):
    """download a pip archive

    Runs `pip download` of this interpreter for `package_name` + `version_filter` alone (no
    dependencies) into a new private directory and returns (exit status, archive path). With
    both `extra_index_url` and `pip_access_key`, "<extra_index_url>/<pip_access_key>" is
    searched beside the configured index. The key reaches pip through its environment, never
    its command line, and is masked in the log line and in the error of a failed run.
    """
    directory = tempfile.mkdtemp()
    requirement = "{}{}".format(package_name, version_filter)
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
    args += [requirement, "--no-deps"]
    shown += [requirement, "--no-deps"]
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
