import importlib.machinery
import logging
import subprocess
import sys
import textwrap

import pytest

from quilta_ts_libs.deps.belcar_ts.toolkit import package_probe as probe


def test_probes_find_installed_modules_without_importing_them():
    assert probe.have_module("numpy") is True
    assert probe.have_module("no_such_module_anywhere_xyz") is False
    assert "no_such_module_anywhere_xyz" not in sys.modules
    with pytest.raises(ModuleNotFoundError):
        probe.have_module("no_such_parent_xyz.child")
    with pytest.raises(TypeError, match=r"Argument 'name' has incorrect type \(expected str, got int\)"):
        probe.have_module(3)


class _Finder:
    """A meta-path finder answering for one name with a given loader."""

    def __init__(self, name, loader):
        self.name, self.loader = name, loader

    def find_spec(self, fullname, path=None, target=None):
        if fullname == self.name:
            return importlib.machinery.ModuleSpec(fullname, self.loader)
        return None


# A loader class as the import tracker would define it (its module lies in the tracker's package).
_TrackerLoader = type("TrackerLoader", (), {"__module__": "module_census.hooks"})
_OtherLoader = type("OtherLoader", (), {"__module__": "some_package.hooks"})


@pytest.mark.parametrize(
    "loader, expected",
    [(None, False), (_TrackerLoader(), False), (_OtherLoader(), True)],
    ids=["no-loader", "tracker-loader", "ordinary-loader"],
)
def test_probe_judges_the_loader(loader, expected):
    finder = _Finder("probe_target_xyz", loader)
    sys.meta_path.insert(0, finder)
    try:
        assert probe.have_module("probe_target_xyz") is expected
    finally:
        sys.meta_path.remove(finder)


def test_lazy_module_imports_on_first_read_and_retries_after_a_failure(caplog):
    caplog.set_level(1, logger="quilta_ts_libs.belcar.OPTDEP")
    lazy = probe.LazyModule("json")
    assert caplog.records == []
    assert lazy.__class__ is probe.LazyModule and lazy._LazyModule__wrapped_module is None
    import json

    assert lazy.dumps is json.dumps and lazy.__name__ == "json"
    lazy.loads  # noqa: B018  (a second read imports and logs nothing)
    assert [r.getMessage() for r in caplog.records] == ["Triggering lazy import for None.json"]

    caplog.clear()
    missing = probe.LazyModule("no_such_module_anywhere_xyz")
    for _ in range(2):
        with pytest.raises(ModuleNotFoundError):
            missing.anything
    assert len(caplog.records) == 2 and missing._LazyModule__wrapped_module is None
    with pytest.raises(TypeError):
        probe.LazyModule(7)


def test_outside_frameworks_reach_our_layers_and_loading_imports_nothing_heavy():
    code = textwrap.dedent(
        """
        import sys
        import quilta_ts_libs.deps.belcar_ts.data_model
        from quilta_ts_libs.deps.belcar_ts.toolkit import constants, package_probe as p
        heavy = ("pandas", "pyspark", "quilta_ts_libs.deps.pavi", "quilta_ts_libs._platform.dwen", "pavi", "dwen")
        assert not [m for m in heavy if m in sys.modules], [m for m in heavy if m in sys.modules]
        assert p.HAVE_PAVI and p.HAVE_DWEN and p.HAVE_NUMPY and p.HAVE_PANDAS
        assert constants.ANOMALY == -1 and constants.NON_ANOMALY == 1
        assert p.pavi.__name__ == "quilta_ts_libs.deps.pavi" and callable(p.pavi.multi_time_series)
        assert p.dwen.__name__ == "quilta_ts_libs._platform.dwen"
        assert "pavi" not in sys.modules and "dwen" not in sys.modules
        print("ok")
        """
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "ok"
