"""How many cores this process may use."""

import os


def usable_cpu_count():
    """Cores this process may run on: its CPU affinity where the platform keeps one (a
    container's cpuset, `taskset`), else every core of the machine; at least one.

    Defaults that size worker pools by the cores count these, so a process confined to two
    cores of a large machine starts two workers, not one per core of the machine.
    """
    try:
        return len(os.sched_getaffinity(0)) or 1
    except (AttributeError, OSError):
        return os.cpu_count() or 1
