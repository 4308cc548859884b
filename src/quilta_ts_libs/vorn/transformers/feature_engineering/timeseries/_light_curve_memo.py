"""Memo of the periodogram peak and the harmonic fit of the light curves seen last.

The period features, the folded-curve indices and the 24 harmonic features each need the
periodogram of the same series (the harmonic features three periodograms and twelve fits).
Their results are a handful of numbers, so a few recent series are kept. Keys are digests of
the array contents, never their identity: an array changed in place gets a new key.
"""

import hashlib
import threading
from collections import OrderedDict

import numpy as np

__all__ = ["content_key", "Memo"]


def content_key(tag, *arrays):
    """A digest of `tag` and the float64 contents (length and bytes) of `arrays`."""
    digest = hashlib.blake2b(repr(tag).encode(), digest_size=20)
    for a in arrays:
        a = np.ascontiguousarray(a, dtype=np.float64)
        digest.update(len(a).to_bytes(8, "little"))
        digest.update(a.data)
    return digest.digest()


class Memo:
    """A small least-recently-used table of computed results, safe to share across threads.

    The lock guards only the table; a result is computed outside it, so two threads asking
    for the same new key may both compute it. Errors are never stored.
    """

    def __init__(self, size):
        self._size = size
        self._table = OrderedDict()
        self._lock = threading.Lock()

    def get(self, key, compute):
        """The stored result of `key`, or ``compute()`` stored under it."""
        with self._lock:
            if key in self._table:
                self._table.move_to_end(key)
                return self._table[key]
        value = compute()
        with self._lock:
            self._table[key] = value
            self._table.move_to_end(key)
            while len(self._table) > self._size:
                self._table.popitem(last=False)
        return value

    def clear(self):
        """Forget every stored result."""
        with self._lock:
            self._table.clear()
