#!/usr/bin/env python3
"""Compiler front for the quick benchmarks' build of isotree (`make isotree-wheel
ISOTREE_BUILD=quick`): isotree's build script always asks for -O3 and link-time optimisation,
which take more than twice the core time of a plain -O1 build of its one large source. A smoke
run needs the reference's answers, not its best speed, so this front drops -flto* and lowers
-O2/-O3 to -O1, then runs the C++ compiler (QUICK_CXX_COMPILER, default g++)."""

import os
import sys


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("-flto")]
    args = ["-O1" if a in ("-O2", "-O3") else a for a in args]
    compiler = os.environ.get("QUICK_CXX_COMPILER", "g++")
    os.execvp(compiler, [compiler, *args])


if __name__ == "__main__":
    main()
