"""Module saves to a path where another user planted a link: followed only where the kernel's rule
for links in sticky world-writable folders (fs.protected_symlinks) would follow it, whatever the
system's setting; refused otherwise with an error naming the link, nothing written."""

import os
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
if HERE not in sys.path:
    sys.path.insert(0, HERE)

import entry_saves  # noqa: E402
from shared_folders import link_cases, need_root, open_folder, plant, refused, unchanged  # noqa: E402
from quilta_ts_libs.deps.belcar_core.toolkit import atomic_paths  # noqa: E402
from quilta_ts_libs.utils.score import Score  # noqa: E402


@pytest.mark.parametrize("kind,folder_owner,link_owner,way", link_cases())
def test_the_path_a_module_save_writes_follows_a_link_only_where_the_kernels_rule_would(
        kind, folder_owner, link_owner, way):
    need_root()
    with open_folder() as top:
        path, real = plant(top, kind, folder_owner, link_owner, way)
        if refused(kind, folder_owner, link_owner):
            with pytest.raises(ValueError, match="will not follow the link '.*(m.qtse|hop)'.*sticky world-writable"):
                atomic_paths.link_target(path)
        else:
            assert atomic_paths.link_target(path) == real
        # A link further up the path (a folder reached through it) is held to the same rule.
        below = os.path.join(os.path.dirname(path), "up")
        os.symlink(os.path.dirname(real), below)
        os.lchown(below, *os.lstat(path)[4:6])
        if refused(kind, folder_owner, link_owner):
            with pytest.raises(ValueError, match="will not follow the link '.*up'"):
                atomic_paths.link_target(os.path.join(below, "x", "..", "m.qtse"))
        else:
            assert atomic_paths.link_target(os.path.join(below, "m.qtse")) == os.path.join(below, "m.qtse")


@pytest.mark.parametrize("kind,folder_owner,link_owner", [
    ("sticky world-writable", "root", "planter"), ("sticky world-writable", "owner", "owner"),
    ("world-writable", "root", "planter")])
def test_module_and_pipeline_saves_through_a_planted_link(kind, folder_owner, link_owner):
    # End to end: a module save (directories swapped into place) and a pipeline file save, each
    # to a link at its path; refused ones leave root's file and the link as they were.
    need_root()
    with open_folder() as top:
        path, real = plant(top, kind, folder_owner, link_owner, "absolute", name="block")
        if refused(kind, folder_owner, link_owner):
            with pytest.raises(ValueError, match="will not follow the link"):
                entry_saves.save(path, "A")
            assert not Score.save({"a": 1}, path)
            assert unchanged(path, real, "absolute")
        else:
            os.remove(real)
            entry_saves.save(path, "A")
            assert os.path.islink(path) and os.path.isdir(real) and entry_saves.load(path) == ("A", True)
