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
# Installs byte-compile what they install: a module compiled at its first import instead would
# print its compile warnings (SyntaxWarnings of old peers such as tflearn) into the output of
# whatever program imported it first.
PIP_INSTALL := $(PIP) install -q
# default-jre-headless: the local Spark master of the pipeline search runs on it.
# graphviz: its `dot` program draws the stage-graph pictures.
# libfuse2: the FUSE pass-through (fusepy) that tests of saves beside loads mount.
APT_PACKAGES := libeigen3-dev libboost-dev libre2-dev libgtest-dev ninja-build cmake g++ default-jre-headless graphviz libfuse2
# clang and libFuzzer: only the fuzz target needs them.
FUZZ_APT_PACKAGES := clang-14 libfuzzer-14-dev
# Seconds each fuzzer runs in `make fuzz` (four fuzzers), and the caps a run fails on.
FUZZ_SECONDS ?= 15
FUZZ_FLAGS ?= -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=10 -print_final_stats=1
FUZZERS := fuzz_model_state fuzz_series_state fuzz_list_text fuzz_expression
# Fuzzers run side by side (each on one core): as many as the cores, at most all four.
FUZZ_JOBS ?= $(shell n=$$(nproc); echo $$(( n < 4 ? n : 4 )))
JOBS ?= $(shell nproc)
# pytest workers (half the cores, and two on a machine of two or three cores, where one worker
# leaves a core idle while its tests wait on child interpreters and local clusters): each test
# file runs whole on one worker, so a file's module fixtures (trained networks, local Spark and
# Ray clusters) are made once.
PYTEST_WORKERS ?= $(shell n=$$(nproc); echo $$(( n > 3 ? n / 2 : (n > 1 ? 2 : 1) )))
# Quick benchmark scripts run side by side (half the cores, two on two or three cores: some
# scripts use two, most are one import and a short run on one).
BENCH_JOBS ?= $(shell n=$$(nproc); echo $$(( n > 3 ? n / 2 : (n > 1 ? 2 : 1) )))
# Threads of the numerical libraries in each pytest worker and quick benchmark (OpenBLAS, OpenMP:
# scikit-learn, LightGBM, PyTorch): the cores shared out among the processes that run side by
# side. Each library would otherwise start a thread per core in every process, and their idle
# threads spin on cores that the other processes need (one statsmodels test took twice the CPU
# time with OpenBLAS's two threads on two cores). A value set in the environment wins.
threads_per = $(shell n=$$(nproc); t=$$(( n / $(1) )); echo $$(( t > 0 ? t : 1 )))
LIBRARY_THREADS = OMP_NUM_THREADS=$${OMP_NUM_THREADS:-$(1)} OPENBLAS_NUM_THREADS=$${OPENBLAS_NUM_THREADS:-$(1)} \
  MKL_NUM_THREADS=$${MKL_NUM_THREADS:-$(1)}
# The local Spark masters of the tests and quick benchmarks run short jobs in a JVM each: its
# first-tier compiler alone and the one-thread collector start one in about two thirds of the
# CPU time (spark-submit passes SPARK_SUBMIT_OPTS to the driver's JVM). A value set in the
# environment wins.
SHORT_JVM = SPARK_SUBMIT_OPTS="$${SPARK_SUBMIT_OPTS:--XX:TieredStopAtLevel=1 -XX:+UseSerialGC}"
export CMAKE_BUILD_PARALLEL_LEVEL := $(JOBS)

# What the extension is built from: a change to any of these rebuilds it.
NATIVE_SOURCES := CMakeLists.txt $(shell find cpp -type f 2>/dev/null)
EDITABLE := --no-build-isolation -Cbuild-dir=build/editable

# Extras of each command's set-up. The demo needs the package alone; the tests need the test
# tools, the deep-learning stack (TensorFlow; PyTorch for the causal tensors) and the peers their
# reference comparisons import.
EXTRAS_demo :=
EXTRAS_test := [test,dl,incident,reference,torch,causal]
EXTRAS_bench := [test,bench,dl,incident,torch,causal]

.PHONY: isotree-wheel setup setup-demo setup-test setup-bench system-deps fuzz-deps apt-install venv demo test cpp-tree cpp-test py-test bench bench-quick native dev fuzz fuzz-tree fuzz-build clean

system-deps:
	@$(MAKE) --no-print-directory apt-install PACKAGES="$(APT_PACKAGES)"

# After system-deps, so that the two never run apt at once under `make -j`.
fuzz-deps: system-deps
	@$(MAKE) --no-print-directory apt-install PACKAGES="$(FUZZ_APT_PACKAGES)"

apt-install:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing Debian packages:$$missing"; \
	  SUDO=""; [ "$$(id -u)" = 0 ] || SUDO=sudo; \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi

# The interpreter and the build tools of the editable install; after the Debian packages, which
# the extension's build needs (also under `make -j`).
$(VENV)/.tools: | system-deps
	@test -x $(VENV)/bin/python || python3 -m venv $(VENV)
	$(PIP_INSTALL) --upgrade pip
	# wheel and a current setuptools build the source-only packages (pyspark) without build isolation.
	$(PIP_INSTALL) "scikit-build-core>=0.10" "nanobind>=2.4" ninja wheel "setuptools>=70.1"
	@touch $@

# The package and the dependencies of one command (demo, test, bench). The install builds the
# extension too, so the extension's stamp is renewed with it.
$(VENV)/.deps-demo $(VENV)/.deps-test: $(VENV)/.deps-%: pyproject.toml | $(VENV)/.tools
	$(PIP_INSTALL) $(EDITABLE) -e ".$(EXTRAS_$*)"
	@touch $@ $(VENV)/.native

# isotree, a reference of the benchmarks, has no wheel on PyPI and compiles from source for several
# core-minutes: its wheel is built once into build/wheels (in pip's build isolation, with the
# compiler flags of its own build), and the benchmarks' set-up installs it from there. CI builds it
# in the background at the lowest priority while the tests run. The requirement is the bench extra's.
# ISOTREE_BUILD=quick (CI's quick benchmarks) compiles it at -O0 without link-time optimisation or
# debug information (bench/quick_cxx.py), a quarter of the core time; its answers are the same,
# its speed is not the release build's, so `make bench` timings want the default build.
WHEELS := build/wheels
ISOTREE := isotree>=0.6,<0.7
ISOTREE_BUILD ?= release
QUICK_CXX := $(CURDIR)/bench/quick_cxx.py
ISOTREE_ENV_quick := CC=$(QUICK_CXX) CXX=$(QUICK_CXX) LDSHARED="$(QUICK_CXX) -shared -pthread"
$(WHEELS)/.isotree:
	$(ISOTREE_ENV_$(ISOTREE_BUILD)) python3 -m pip wheel -q --no-deps -w $(WHEELS) "$(ISOTREE)"
	@touch $@

isotree-wheel: $(WHEELS)/.isotree

$(VENV)/.deps-bench: pyproject.toml | $(VENV)/.tools $(WHEELS)/.isotree
	$(PIP_INSTALL) --find-links $(WHEELS) $(EDITABLE) -e ".$(EXTRAS_bench)"
	@touch $@ $(VENV)/.native

# Rebuilds the extension (incrementally, in build/editable) when a C++ source changed.
$(VENV)/.native: $(NATIVE_SOURCES) pyproject.toml | $(VENV)/.tools
	$(PIP_INSTALL) --no-deps $(EDITABLE) -e .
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

# The C++ tests in two trees, each compiling a source once: build/cpp links the core library that
# the extension's build compiled (same flags) into the GoogleTest suite; the instrumented clang tree
# build/fuzz compiles the engine once under ASan/UBSan with coverage hooks and links both its
# GoogleTest suite and the fuzzers of `make fuzz` from those objects.
CORE_LIBRARY := $(CURDIR)/build/editable/libquilta_core.a
# The instrumented tree needs only the Debian packages, so `make test` compiles it beside the Python
# set-up, at a lower priority: it takes the cores that the set-up's downloads and installs leave
# idle, and all of them once the set-up is done.
FUZZ_NICE ?= 10

cpp-tree: setup
	cmake -S . -B build/cpp -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILTA_BUILD_TESTS=ON \
	  -DQUILTA_CORE_LIBRARY=$(CORE_LIBRARY) >/dev/null
	cmake --build build/cpp -j $(JOBS)

# The whole instrumented tree (fuzzers, their seed writer, the sanitized engine tests). Its compiler
# output goes to build/fuzz/build.log, shown when the build fails.
fuzz-build: fuzz-tree
	@echo "compiling the instrumented tree (log: build/fuzz/build.log)"
	@nice -n $(FUZZ_NICE) cmake --build build/fuzz -j $(JOBS) > build/fuzz/build.log 2>&1 || \
	  { tail -n 80 build/fuzz/build.log; exit 1; }
	@echo "instrumented tree compiled"

# The two suites run side by side: the sanitized one ends with two long tests, which would leave
# cores idle if the plain suite waited for it. Each suite's report goes to a log of its tree, printed
# when the suite is over (build/cpp/ctest.log, build/fuzz/ctest.log); either failing fails the target.
cpp-test: cpp-tree fuzz-build
	@ctest --test-dir build/cpp --output-on-failure -j $(JOBS) > build/cpp/ctest.log 2>&1 & plain=$$!; \
	ctest --test-dir build/fuzz --output-on-failure -j $(JOBS) > build/fuzz/ctest.log 2>&1; sanitized=$$?; \
	wait $$plain; plain=$$?; \
	echo "=== ctest, plain suite (build/cpp)"; cat build/cpp/ctest.log; \
	echo "=== ctest, sanitized engine suite (build/fuzz)"; cat build/fuzz/ctest.log; \
	[ $$plain = 0 ] && [ $$sanitized = 0 ]

py-test: setup
	$(call LIBRARY_THREADS,$(call threads_per,$(PYTEST_WORKERS))) $(SHORT_JVM) \
	  $(PY) -m pytest -n $(PYTEST_WORKERS) --dist loadfile --durations=20

# The two C++ trees compile side by side with the set-up; the test runs follow one another.
test:
	@$(MAKE) --no-print-directory -j2 cpp-tree fuzz-build
	@$(MAKE) --no-print-directory cpp-test
	@$(MAKE) --no-print-directory py-test

bench: setup-bench
	$(PY) bench/run_all.py

# Every benchmark at its smallest size, several at once: a smoke run of every comparison (a few
# minutes), run by CI after the tests. Its timings are disturbed by the neighbours.
bench-quick: setup-bench
	$(call LIBRARY_THREADS,$(call threads_per,$(BENCH_JOBS))) $(SHORT_JVM) \
	  $(PY) bench/run_all.py --quick --jobs $(BENCH_JOBS)

# In-place build of the extension into src/quilta_ts_libs for an environment that has the
# dependencies but not this package installed.
dev: system-deps
	cmake -S . -B build/dev -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE=$(PY) >/dev/null
	cmake --build build/dev -j $(JOBS)
	cp build/dev/_native*.so src/quilta_ts_libs/

# Coverage-guided fuzzing of the engine's readers of untrusted text (state texts of every kind,
# list texts, expressions) under ASan/UBSan, seeded with the states the tests build; fails on a
# crash, a hang, a leak or an allocation over the caps.
fuzz-tree: fuzz-deps
	CC=clang-14 CXX=clang++-14 cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DQUILTA_BUILD_FUZZERS=ON -DQUILTA_BUILD_MODULE=OFF >/dev/null

# Each fuzzer's output goes to build/fuzz/<fuzzer>.log; the last lines of each are printed, and
# the run fails when any fuzzer did.
fuzz: fuzz-tree
	cmake --build build/fuzz -j $(JOBS) --target quilta_fuzzers
	rm -rf build/fuzz/seeds && build/fuzz/quilta_fuzz_seeds build/fuzz/seeds
	@for f in $(FUZZERS); do mkdir -p build/fuzz/corpus/$$f; rm -f build/fuzz/$$f.rc; done
	@echo "$(words $(FUZZERS)) fuzzers, $(FUZZ_SECONDS) s each, $(FUZZ_JOBS) at a time"
	@printf '%s\n' $(FUZZERS) | xargs -P $(FUZZ_JOBS) -I{} sh -c \
	  'build/fuzz/{} -max_total_time=$(FUZZ_SECONDS) $(FUZZ_FLAGS) -artifact_prefix=build/fuzz/{}- \
	     build/fuzz/corpus/{} build/fuzz/seeds/{} > build/fuzz/{}.log 2>&1; echo $$? > build/fuzz/{}.rc'
	@failed=""; for f in $(FUZZERS); do \
	  echo "== $$f"; tail -n 25 build/fuzz/$$f.log; \
	  test "$$(cat build/fuzz/$$f.rc 2>/dev/null)" = 0 || failed="$$failed $$f"; \
	done; \
	if [ -n "$$failed" ]; then echo "fuzzers that failed:$$failed"; exit 1; fi

clean:
	rm -rf build $(VENV) src/quilta_ts_libs/_native*.so
