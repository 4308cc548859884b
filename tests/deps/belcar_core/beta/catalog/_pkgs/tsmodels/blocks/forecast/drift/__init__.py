"""Drift forecaster: the last value plus the mean step, saved as a block."""

import json
import os

from quilta_ts_libs.deps.belcar_core.module import ModuleBase, ModuleLoader, ModuleSaver
from quilta_ts_libs.deps.belcar_core.toolkit.serializers import JSONSerializer


class DriftForecaster(ModuleBase):
    MODULE_ID = "tsmodels-drift-forecaster"

    def __init__(self, last=0.0, step=0.0):
        self.last = last
        self.step = step

    @classmethod
    def fit(cls, series):
        series = [float(v) for v in series]
        return cls(series[-1], (series[-1] - series[0]) / (len(series) - 1))

    def run(self, horizon):
        return [self.last + self.step * (h + 1) for h in range(horizon)]

    def save(self, model_path, *args, **kwargs):
        with ModuleSaver(model_path, "drift", "1.0") as saver:
            rel, _ = saver.save_object({"last": self.last, "step": self.step}, "state.json", JSONSerializer(),
                                       "artifacts")
            saver.update_config({"block_id": self.MODULE_ID, "state": rel})

    @classmethod
    def load(cls, model_path, *args, **kwargs):
        loader = ModuleLoader(model_path)
        with open(os.path.join(loader.model_path, loader.load_arg("state"))) as f:
            state = json.load(f)
        return cls(state["last"], state["step"])
