# Commands of the README: setup, demo, test, bench.
# Each command installs what it needs into .venv (an editable install whose extension is built
# in build/editable) and rebuilds the extension when a C++ source changed: importing the
# package never runs the build.
# `make dev` builds the extension in place for work against an existing environment:
#   make dev PY=/path/to/python   then   PYTHONPATH=src python -m pytest
# JOBS caps the parallel compile jobs of every build (default: all cores).
SHELL := /bin/bash
VENV ?= .venv
PY ?= $(VENV)/bin/python
PIP := $(VENV)/bin/pip
# default-jre-headless: the local Spark master of the pipeline search runs on it.
# graphviz: its `dot` program draws the stage-graph pictures.
APT_PACKAGES := libeigen3-dev libboost-dev libre2-dev libgtest-dev ninja-build cmake g++ default-jre-headless graphviz
JOBS ?= $(shell nproc)
export CMAKE_BUILD_PARALLEL_LEVEL := $(JOBS)

# What the extension is built from: a change to any of these rebuilds it.
NATIVE_SOURCES := CMakeLists.txt $(shell find cpp -type f 2>/dev/null)
EDITABLE := --no-build-isolation -Cbuild-dir=build/editable

# Extras of each command's set-up. The demo needs the package alone; the tests need the test
# tools, the deep-learning stack and the peers their reference comparisons import.
EXTRAS_demo :=
EXTRAS_test := [test,dl,reference]
EXTRAS_bench := [test,bench]

.PHONY: setup setup-demo setup-test setup-bench system-deps venv demo test cpp-test py-test bench bench-quick native dev clean

system-deps:
	@missing=""; for p in $(APT_PACKAGES); do \
	  dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing Debian packages:$$missing"; \
	  SUDO=""; [ "$$(id -u)" = 0 ] || SUDO=sudo; \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi

# The interpreter and the build tools of the editable install.
$(VENV)/.tools:
	@test -x $(VENV)/bin/python || python3 -m venv $(VENV)
	$(PIP) install -q --upgrade pip
	# wheel and a current setuptools build the source-only packages (pyspark) without build isolation.
	$(PIP) install -q "scikit-build-core>=0.10" "nanobind>=2.4" ninja wheel "setuptools>=70.1"
	@touch $@

# The package and the dependencies of one command (demo, test, bench). The install builds the
# extension too, so the extension's stamp is renewed with it.
$(VENV)/.deps-demo $(VENV)/.deps-test: $(VENV)/.deps-%: pyproject.toml | $(VENV)/.tools
	$(PIP) install -q $(EDITABLE) -e ".$(EXTRAS_$*)"
	@touch $@ $(VENV)/.native

# isotree has no wheel: it builds from source without build isolation and needs Cython and
# numpy in the environment first.
$(VENV)/.deps-bench: pyproject.toml | $(VENV)/.tools
	$(PIP) install -q "Cython>=3" "numpy>=2.1,<2.5"
	$(PIP) install -q $(EDITABLE) -e ".$(EXTRAS_bench)"
	@touch $@ $(VENV)/.native

# Rebuilds the extension (incrementally, in build/editable) when a C++ source changed.
$(VENV)/.native: $(NATIVE_SOURCES) pyproject.toml | $(VENV)/.tools
	$(PIP) install -q --no-deps $(EDITABLE) -e .
	@touch $@

# The set-up of one command: its dependencies, then the extension brought up to date (in a
# second make, so that it follows the install even under -j).
setup-demo setup-test setup-bench: setup-%: system-deps $(VENV)/.deps-%
	@$(MAKE) --no-print-directory $(VENV)/.native

native: system-deps
	@$(MAKE) --no-print-directory $(VENV)/.native

setup venv: setup-test

demo: setup-demo
	$(PY) examples/demo.py

cpp-test: system-deps
	cmake -S . -B build/cpp -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILTA_BUILD_TESTS=ON >/dev/null
	cmake --build build/cpp -j $(JOBS)
	ctest --test-dir build/cpp --output-on-failure -j $(JOBS)

py-test: setup
	$(PY) -m pytest

test: cpp-test py-test

bench: setup-bench
	$(PY) bench/run_all.py

# Every benchmark at its smallest size: a few minutes, run by CI after the tests.
bench-quick: setup-bench
	$(PY) bench/run_all.py --quick

# In-place build of the extension into src/quilta_ts_libs for an environment that has the
# dependencies but not this package installed.
dev: system-deps
	cmake -S . -B build/dev -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE=$(PY) >/dev/null
	cmake --build build/dev -j $(JOBS)
	cp build/dev/_native*.so src/quilta_ts_libs/

clean:
	rm -rf build $(VENV) src/quilta_ts_libs/_native*.so
