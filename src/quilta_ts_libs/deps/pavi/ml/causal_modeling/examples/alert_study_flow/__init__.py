"""The alert-study pipeline: alert encoding, windows and embedders.

The pipeline's modules import one another by their bare names (``import recurrent_bottleneck``).
Loading this package registers those names: a bare-name import of a pipeline module yields the
very module object of its package path (loading it there first when needed), so no module is
ever loaded twice under two names, and the pipeline's directory need not be on ``sys.path``.
"""

import importlib
import importlib.abc
import importlib.util
import os
import sys

#: The pipeline modules reachable by their bare names: the public modules of this package.
PIPELINE_MODULES = frozenset(
    name[:-3] for name in os.listdir(os.path.dirname(os.path.abspath(__file__)))
    if name.endswith(".py") and not name.startswith("_")
)


class _BareNameLoader(importlib.abc.Loader):
    def __init__(self, full_name):
        self._full_name = full_name
        self._own_spec = None

    def create_module(self, spec):
        module = importlib.import_module(self._full_name)
        self._own_spec = module.__spec__
        return module

    def exec_module(self, module):
        # The module ran under its package path already; the bare name is an alias of it, and
        # the module keeps the import metadata (``__spec__``) of its package path.
        module.__spec__ = self._own_spec


class _BareNameFinder(importlib.abc.MetaPathFinder):
    def find_spec(self, fullname, path=None, target=None):
        if path is not None or fullname not in PIPELINE_MODULES:
            return None
        return importlib.util.spec_from_loader(fullname, _BareNameLoader(__name__ + "." + fullname))


def _install():
    if not any(isinstance(finder, _BareNameFinder) for finder in sys.meta_path):
        sys.meta_path.insert(0, _BareNameFinder())


_install()
