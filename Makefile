# Commands of the README: setup, demo, test, bench.
# `make dev` builds the extension in place for work against an existing environment:
#   make dev PY=/path/to/python   then   PYTHONPATH=src python -m pytest
SHELL := /bin/bash
VENV ?= .venv
PY ?= $(VENV)/bin/python
# default-jre-headless: the local Spark master of the pipeline search runs on it.
# graphviz: its `dot` program draws the stage-graph pictures.
APT_PACKAGES := libeigen3-dev libboost-dev libre2-dev libgtest-dev ninja-build cmake g++ default-jre-headless graphviz
# clang and libFuzzer: only the fuzz target needs them.
FUZZ_APT_PACKAGES := clang-14 libfuzzer-14-dev
# Seconds each fuzzer runs in `make fuzz` (four fuzzers), and the caps a run fails on.
FUZZ_SECONDS ?= 15
FUZZ_FLAGS ?= -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=10 -print_final_stats=1
FUZZERS := fuzz_model_state fuzz_series_state fuzz_list_text fuzz_expression
JOBS ?= $(shell nproc)

.PHONY: setup system-deps fuzz-deps apt-install venv demo test cpp-test py-test bench dev fuzz clean

system-deps:
	@$(MAKE) --no-print-directory apt-install PACKAGES="$(APT_PACKAGES)"

fuzz-deps:
	@$(MAKE) --no-print-directory apt-install PACKAGES="$(APT_PACKAGES) $(FUZZ_APT_PACKAGES)"

apt-install:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing Debian packages:$$missing"; \
	  SUDO=""; [ "$$(id -u)" = 0 ] || SUDO=sudo; \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi

$(VENV)/.installed: pyproject.toml CMakeLists.txt
	@test -x $(VENV)/bin/python || python3 -m venv $(VENV)
	$(VENV)/bin/pip install -q --upgrade pip
	# wheel and a current setuptools build the source-only packages (pyspark) without build isolation.
	$(VENV)/bin/pip install -q "scikit-build-core>=0.10" "nanobind>=2.4" ninja wheel "setuptools>=70.1"
	$(VENV)/bin/pip install -q --no-build-isolation -Ceditable.rebuild=true -Cbuild-dir=build/editable -e ".[test,dl]"
	@touch $@

venv: system-deps $(VENV)/.installed

setup: venv

demo: setup
	$(VENV)/bin/python examples/demo.py

cpp-test: system-deps
	cmake -S . -B build/cpp -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILTA_BUILD_TESTS=ON >/dev/null
	cmake --build build/cpp -j $(JOBS)
	ctest --test-dir build/cpp --output-on-failure -j $(JOBS)

py-test: setup
	$(VENV)/bin/python -m pytest

test: cpp-test py-test

bench: setup
	$(VENV)/bin/pip install -q --no-build-isolation -Ceditable.rebuild=true -Cbuild-dir=build/editable -e ".[test,bench]"
	$(VENV)/bin/python bench/run_all.py

# In-place build of the extension into src/quilta_ts_libs for an environment that has the
# dependencies but not this package installed.
dev: system-deps
	cmake -S . -B build/dev -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE=$(PY) >/dev/null
	cmake --build build/dev -j $(JOBS)
	cp build/dev/_native*.so src/quilta_ts_libs/

# Coverage-guided fuzzing of the engine's readers of untrusted text (state texts of every kind,
# list texts, expressions) under ASan/UBSan, seeded with the states the tests build; fails on a
# crash, a hang, a leak or an allocation over the caps.
fuzz: fuzz-deps
	CC=clang-14 CXX=clang++-14 cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DQUILTA_BUILD_FUZZERS=ON -DQUILTA_BUILD_MODULE=OFF >/dev/null
	cmake --build build/fuzz -j $(JOBS) --target quilta_fuzzers
	rm -rf build/fuzz/seeds && build/fuzz/quilta_fuzz_seeds build/fuzz/seeds
	@set -e; for f in $(FUZZERS); do \
	  mkdir -p build/fuzz/corpus/$$f; \
	  echo "== $$f ($(FUZZ_SECONDS) s)"; \
	  build/fuzz/$$f -max_total_time=$(FUZZ_SECONDS) $(FUZZ_FLAGS) -artifact_prefix=build/fuzz/$$f- \
	    build/fuzz/corpus/$$f build/fuzz/seeds/$$f 2>&1 | tail -n 25; \
	  test $${PIPESTATUS[0]} -eq 0; \
	done

clean:
	rm -rf build $(VENV) src/quilta_ts_libs/_native*.so
