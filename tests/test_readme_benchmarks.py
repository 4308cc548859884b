"""The README's benchmark figures each name the bench/ script that prints them."""

import fnmatch
import re
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
README = (ROOT / "README.md").read_text()
BENCH = ROOT / "bench"


def _section(title):
    start = README.index(f"\n## {title}\n")
    end = README.find("\n## ", start + 1)
    return README[start:end if end != -1 else None]


def _bullets(section):
    """The bullets of a section, each joined onto one line."""
    bullets = []
    for line in section.splitlines():
        if line.startswith("- "):
            bullets.append(line[2:].strip())
        elif line.startswith("  ") and bullets:
            bullets[-1] += " " + line.strip()
        elif line.strip():
            # A paragraph after the list ends the last bullet.
            bullets.append(None)
    return [b for b in bullets if b]


def _runner_pattern():
    """The file pattern bench/run_all.py collects its scripts with."""
    source = (BENCH / "run_all.py").read_text()
    found = re.findall(r'BENCH\.glob\("([^"]+)"\)', source)
    assert len(found) == 1, f"bench/run_all.py should collect its scripts with one BENCH.glob: {found}"
    return found[0]


BULLETS = _bullets(_section("Benchmarks"))


def test_the_benchmarks_section_lists_figures():
    assert len(BULLETS) >= 10


@pytest.mark.parametrize("bullet", BULLETS, ids=[b[:40] for b in BULLETS])
def test_every_figure_names_a_script_the_runner_runs(bullet):
    named = re.findall(r"`(bench/[^`]*)`", bullet)
    assert named, f"no bench/ script is named beside the figures of: {bullet!r}"
    pattern = _runner_pattern()
    for name in named:
        path = ROOT / name
        assert path.parent == BENCH, f"{name} is not directly under bench/, where the runner looks"
        assert fnmatch.fnmatch(path.name, pattern), f"bench/run_all.py does not run {name} ({pattern})"
        assert path.is_file(), f"{name} does not exist"


def test_the_quick_run_gives_its_measured_time_and_cores():
    start = README.index("`make bench-quick` runs")
    paragraph = README[start:README.index("\n\n", start)]
    assert "a few minutes" not in paragraph
    assert re.search(r"about \d+(-\d+)? minutes[^.]*on \d+ cores", paragraph.replace("\n", " ")), paragraph
