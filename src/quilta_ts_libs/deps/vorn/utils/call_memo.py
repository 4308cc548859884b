"""Utilities for function cacheing"""

import datetime
import functools
import json
import logging

LOGGER = logging.getLogger(__name__)

_RESET = "__call_memo_reset"
_ONE_HOUR = datetime.timedelta(hours=1)


def _now():
    return datetime.datetime.now()


class CallMemo(object):
    """Wraps a function call with an in-memory cache"""

    def __init__(self, maxage=_ONE_HOUR):
        """`maxage`: the duration beyond which the cache expires and is reset."""
        self._createdon = _now()
        self._maxage = maxage

    def set_maxage(self, maxage):
        """Set `maxage`, the duration beyond which the cache expires and is reset."""
        self._maxage = maxage

    def cache_vararg_kwarg(self, function):
        """Decorate `function`: results are kept under the positional arguments and the JSON
        text of the keyword arguments; `__call_memo_reset=True` recomputes one entry."""
        memo = {}

        @functools.wraps(function)
        def wrapper(*args, **kwargs):
            if _now() - self._createdon > self._maxage:
                LOGGER.info("max age exceeded, clearing all cached entries")
                memo.clear()
                self._createdon = _now()
            reset = False
            if _RESET in kwargs:
                reset = kwargs.pop(_RESET)
            key = (args, json.dumps(kwargs))
            if reset and key in memo:
                if "filename" in kwargs:
                    LOGGER.info("Cache reset for model: %s", kwargs["filename"])
                else:
                    LOGGER.info("Cache reset.")
                del memo[key]
            if key in memo:
                return memo[key]
            result = function(*args, **kwargs)
            memo[key] = result
            return result

        return wrapper
