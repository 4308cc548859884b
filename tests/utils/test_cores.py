"""Worker-pool defaults count the cores the process may run on, not the machine's."""

import os

import pytest

from quilta_ts_libs.deps.vorn.pipeline import model_search
from quilta_ts_libs.utils.cores import usable_cpu_count


@pytest.mark.skipif(not hasattr(os, "sched_setaffinity"), reason="no CPU affinity on this platform")
def test_count_follows_the_affinity_of_the_process():
    allowed = os.sched_getaffinity(0)
    assert usable_cpu_count() == len(allowed) <= (os.cpu_count() or 1)
    one = min(allowed)
    os.sched_setaffinity(0, {one})
    try:
        assert usable_cpu_count() == 1
        # the search's worker count for "every core"
        assert model_search._cpu_count() == 1
    finally:
        os.sched_setaffinity(0, allowed)
    assert usable_cpu_count() == len(allowed)


def test_count_falls_back_to_the_machine_without_affinity(monkeypatch):
    monkeypatch.delattr(os, "sched_getaffinity", raising=False)
    monkeypatch.setattr(os, "cpu_count", lambda: None)
    assert usable_cpu_count() == 1
    monkeypatch.setattr(os, "cpu_count", lambda: 6)
    assert usable_cpu_count() == 6
