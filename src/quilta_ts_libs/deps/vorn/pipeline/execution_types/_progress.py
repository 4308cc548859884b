"""Progress of a search over paths: a `tqdm` bar on the error stream when that is a terminal.

A bar counts ended paths. It is shown only by a search that runs in the caller's own process
and reports nowhere else: a search in a child process or a path job in a worker shows none,
and neither does any search whose error stream is a file, a pipe or a notebook cell.
"""

from tqdm import tqdm


def path_bar(total, enabled=True, what="Pipeline search"):
    """A bar over `total` paths; silent unless `enabled` and the error stream is a terminal.

    The bar is a context manager; `update(n)` counts `n` more ended paths.
    """
    return tqdm(
        total=int(total),
        desc=what,
        unit="path",
        disable=None if enabled else True,  # None: shown on a terminal only
        dynamic_ncols=True,
    )
