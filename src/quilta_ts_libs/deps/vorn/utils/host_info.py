"""Host facts, each worked out once per process: the operating-system family, the user name
and the user's temporary directory; and `memoize`, which keeps every result of a function."""

import functools
import os
import sys

from quilta_ts_libs.deps.vorn.utils.path_helpers import gettempdir, possibly_unsafe_join


def memoize(function):
    """Keep every result of `function` under its positional arguments, for good."""
    memo = {}

    @functools.wraps(function)
    def wrapper(*args):
        if args in memo:
            return memo[args]
        result = function(*args)
        memo[args] = result
        return result

    return wrapper


def is_windows():
    """Return true if process is running under win32 or win64"""
    return sys.platform.startswith("win")


def get_username():
    """`USER`, else `USERNAME`, else `NB_USER`, else "UNKNOWN_USER" (an empty value counts)."""
    for name in ("USER", "USERNAME", "NB_USER"):
        if name in os.environ:
            return os.environ[name]
    return "UNKNOWN_USER"


def get_user_tempdir():
    """The user's directory under the system temporary directory (not created here).

    The user name comes from the environment, so it must be one path component: a name such
    as "../x" or "a/b" raises `ValueError` instead of naming a directory elsewhere.
    """
    username = get_username()
    separators = [os.sep] + ([os.altsep] if os.altsep else [])
    if username == ".." or any(sep in username for sep in separators):
        raise ValueError("user name {!r} is not a single path component".format(username))
    return possibly_unsafe_join(gettempdir(), username)


is_windows = memoize(is_windows)
get_username = memoize(get_username)
get_user_tempdir = memoize(get_user_tempdir)
