"""A saved module of several entries (directories and files, each holding the tag of its save),
for the tests of saves that go entry by entry: a mix of two saves, or an old entry beside a new
one, shows as entries whose tags differ. Registered with the library's loader, so that
`belcar_core.load` reads it as a user's load would. Imported by the tests and by their child
processes."""

import os

from quilta_ts_libs.deps import belcar_core
from quilta_ts_libs.deps.belcar_core import load_coordinator, module

ENTRIES = ("artifacts/model.bin", "e0/part", "e1/part", "e1/more", "notes")
PAYLOAD = bytes(range(256)) * 16


def _content(tag):
    return os.fsencode(tag) + b"\n" + PAYLOAD


class Tagged(module.ModuleBase):
    MODULE_ID = "tagged-entries"

    def __init__(self, tag, parts=None):
        self.tag, self.parts = tag, parts

    def save(self, model_path):
        with module.ModuleSaver(model_path, "quilta", "1") as saver:
            for relative in ENTRIES:
                _, folder = saver.add_dir(os.path.dirname(relative) or ".")
                with open(os.path.join(folder, os.path.basename(relative)), "wb") as f:
                    f.write(_content(self.tag))
            saver.update_config({"block_id": self.MODULE_ID, "tag": self.tag})

    @classmethod
    def load(cls, model_path):
        config = module.ModuleConfig.load(model_path)
        parts = {}
        for relative in ENTRIES:
            with open(os.path.join(model_path, relative), "rb") as f:
                parts[relative] = f.read()
        return cls(config.tag, parts)

    @property
    def whole(self):
        """Every entry is of the save that its config.yml is of."""
        return all(part == _content(self.tag) for part in self.parts.values())


load_coordinator.MODULE_REGISTRY.setdefault(Tagged.MODULE_ID, Tagged)


def save(target, tag):
    Tagged(tag).save(str(target))


def load(target):
    """(tag, whole) of the module at `target`, read through the library's loader."""
    loaded = belcar_core.load(str(target))
    return loaded.tag, loaded.whole
