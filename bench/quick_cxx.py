#!/usr/bin/env python3
"""Compiler front for the quick benchmarks' build of isotree (`make isotree-wheel
ISOTREE_BUILD=quick`): isotree's build script always asks for -O3 and link-time optimisation,
and Python's flags add debug information; together four times the core time of a plain -O0
build of its one large source. A smoke run needs the reference's answers, not its speed (its
extended forest of 100 trees on 2 000 rows still fits and scores in under a second), so this
front drops -flto* and -g and compiles at -O0, then runs the C++ compiler (QUICK_CXX_COMPILER,
default g++)."""

import os
import re
import sys


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("-flto") and a not in ("-g", "-g1", "-g2", "-g3")]
    args = ["-O0" if re.fullmatch(r"-O[1-3s]|-Ofast", a) else a for a in args]
    compiler = os.environ.get("QUICK_CXX_COMPILER", "g++")
    os.execvp(compiler, [compiler, *args])


if __name__ == "__main__":
    main()
