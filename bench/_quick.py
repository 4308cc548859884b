"""The quick switch shared by the benchmark scripts.

`--quick` on a script's command line, or QUILTA_BENCH_QUICK=1 in its environment (set by
`run_all.py --quick`), runs the script at its smallest size: a smoke run that shows every
comparison still works, not a measurement. Sizes given on the command line still win.
"""

import os
import sys

ENV = "QUILTA_BENCH_QUICK"


def requested(argv=None):
    """True when the quick run is asked for on the command line or in the environment."""
    argv = sys.argv[1:] if argv is None else argv
    return "--quick" in argv or os.environ.get(ENV, "").strip().lower() in ("1", "true", "yes")


def interpret_numba(argv=None):
    """In a quick run, numba's JIT is switched off (NUMBA_DISABLE_JIT) so that the numba
    functions of the peers run as plain Python: at the quick sizes that is shorter than
    compiling them, and their results are the same. Call it before anything imports numba."""
    if requested(argv):
        os.environ.setdefault("NUMBA_DISABLE_JIT", "1")


def parse_args(parser, argv=None, **small):
    """Parses `argv` (the command line by default) with `parser`, which gains a `--quick`
    flag; a quick run takes `small` (argument destinations to values) as its defaults.
    The returned namespace has `quick` set either way."""
    if "--quick" not in parser._option_string_actions:
        parser.add_argument("--quick", action="store_true", help="smallest sizes only (a smoke run)")
    known = {action.dest for action in parser._actions}
    unknown = sorted(set(small) - known)
    if unknown:
        raise ValueError(f"quick sizes for unknown arguments: {unknown}")
    quick = requested(argv)
    if quick:
        parser.set_defaults(**small)
    args = parser.parse_args(argv)
    args.quick = quick
    return args
