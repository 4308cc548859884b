"""Steps for the classification search tests, importable in the search's worker processes
(the tests put this folder on the import path the workers get).

Every fit appends a line to a log file under a lock and learns its number from it, so a test
can make the n-th fit of the whole search spend the budget or hang, whatever worker runs it.
"""

import fcntl
import os
import time as _time

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin

# How far the search's clock jumps once the budget is declared spent: past any budget.
JUMP_SECONDS = 10 * 24 * 3600.0


class FlagClock:
    """Wall clock that reads `JUMP_SECONDS` late once the file `flag` exists."""

    def __init__(self, flag):
        self.flag = flag

    def __call__(self):
        return _time.time() + (JUMP_SECONDS if os.path.exists(self.flag) else 0.0)


def read_log(log):
    """[(fit number, budget already spent when it began, tag, event)] in logging order."""
    if not os.path.exists(log):
        return []
    with open(log) as handle:
        rows = [line.split() for line in handle if line.strip()]
    return [(int(n), late == "1", tag, event) for n, late, tag, event in rows]


def _log(log, flag, tag, event):
    with open(log, "a+") as handle:
        fcntl.flock(handle, fcntl.LOCK_EX)
        handle.seek(0)
        number = sum(1 for line in handle if line.split()[-1] == "begin") + (
            event == "begin")
        late = os.path.exists(flag) if flag else False
        handle.write(f"{number} {int(late)} {tag} {event}\n")
        handle.flush()
        fcntl.flock(handle, fcntl.LOCK_UN)
    return number


class LoggedMajority(ClassifierMixin, BaseEstimator):
    """Predicts the majority class. Its fit is logged; the fit numbered `hang_at` of the whole
    search sleeps `hang_seconds`, the one numbered `spend_at` creates `flag`; `allocate_mib`
    allocates (and touches) that many MiB."""

    def __init__(self, tag="-", log=None, flag=None, hang_at=None, spend_at=None,
                 hang_seconds=120.0, allocate_mib=0):
        self.tag = tag
        self.log = log
        self.flag = flag
        self.hang_at = hang_at
        self.spend_at = spend_at
        self.hang_seconds = hang_seconds
        self.allocate_mib = allocate_mib

    def fit(self, X, y):
        number = _log(self.log, self.flag, self.tag, "begin") if self.log else 0
        if self.allocate_mib:
            block = np.ones(int(self.allocate_mib) * 1024 * 1024 // 8)
            del block
        if number == self.spend_at:
            open(self.flag, "w").close()
        if number == self.hang_at:
            _time.sleep(self.hang_seconds)
        values, counts = np.unique(y, return_counts=True)
        self.classes_ = values
        self.majority_ = values[np.argmax(counts)]
        if self.log:
            _log(self.log, self.flag, self.tag, "end")
        return self

    def predict(self, X):
        return np.full(len(X), self.majority_)


class ExitingMajority(LoggedMajority):
    """A `LoggedMajority` whose fit ends its whole process at once with `exit_code` (as a
    crash in native code would), before it logs or returns anything."""

    def __init__(self, tag="-", log=None, exit_code=3):
        super().__init__(tag=tag, log=log)
        self.exit_code = exit_code

    def fit(self, X, y):
        os._exit(int(self.exit_code))
