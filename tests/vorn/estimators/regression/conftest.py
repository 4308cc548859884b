import json
import os
import subprocess
import sys
import warnings

import numpy as np
import pytest
from sklearn.base import BaseEstimator, RegressorMixin


class WarningRegressor(RegressorMixin, BaseEstimator):
    """Predicts the training mean and warns in fit and predict, as a deprecated model would."""

    def fit(self, X, y):
        warnings.warn("fit is deprecated", FutureWarning)
        self.mean_ = float(np.mean(y))
        return self

    def predict(self, X):
        warnings.warn("predict is deprecated", DeprecationWarning)
        return np.full(len(X), self.mean_)


@pytest.fixture
def warning_regressor():
    return WarningRegressor


@pytest.fixture
def blanket_ignores_added_by_import():
    """Names of the warning categories that importing a module ignores as a whole, read in a
    fresh interpreter (libraries imported on the way may add narrower filters of their own)."""
    import quilta_ts_libs

    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(quilta_ts_libs.__file__)))

    def added(module):
        script = (
            "import json, warnings\n"
            "before = list(warnings.filters)\n"
            f"import {module}\n"
            "print(json.dumps(sorted(f[2].__name__ for f in warnings.filters\n"
            "                        if f not in before and f[0] == 'ignore' and f[1] is None)))\n"
        )
        done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                              check=True, env=env)
        return json.loads(done.stdout)

    return added
