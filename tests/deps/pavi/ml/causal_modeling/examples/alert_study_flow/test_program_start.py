"""Start-up of the programs that load the networks (trainer, cache builder, incident runner): help
and option errors are answered before TensorFlow loads, checked in child interpreters that report
whether TensorFlow was imported; TensorFlow's own load-time log lines stay out of their output."""

import importlib.util
import json
import logging
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

from quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow import _program_start

import optional_stacks

PACKAGE = "quilta_ts_libs.deps.pavi.ml.causal_modeling.examples.alert_study_flow."
SRC = str(Path(__file__).resolve().parents[7] / "src")
NETWORK_STACK = ("tensorflow", "tf_keras", "tflearn")

needs_networks = optional_stacks.needs("incident", *NETWORK_STACK)


def child_env(**changes):
    env = dict(os.environ, PYTHONPATH=SRC + os.pathsep + os.environ.get("PYTHONPATH", ""), CUDA_VISIBLE_DEVICES="")
    env.pop("TF_CPP_MIN_LOG_LEVEL", None)
    env.update(changes)
    return env


# Runs one program's command lines in turn as the main program and reports, per command line,
# how it ended, what it printed and whether TensorFlow (or tflearn) was loaded by then.
RUNNER = r"""
import contextlib, io, json, runpy, sys
program, cases = sys.argv[1], json.loads(sys.argv[2])
report = []
for argv in cases:
    sys.argv = [program] + argv
    out, err, ended = io.StringIO(), io.StringIO(), 0
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            runpy.run_module(program, run_name="__main__", alter_sys=True)
        except SystemExit as exc:
            ended = exc.code
        except Exception as exc:
            ended = type(exc).__name__
    report.append({"ended": ended, "out": out.getvalue(), "err": err.getvalue(),
                   "tensorflow": "tensorflow" in sys.modules, "tflearn": "tflearn" in sys.modules})
print(json.dumps(report))
"""

TRAINER = ["-i", "features.h5", "-rd", "runs", "-ld", "logs", "-e", "1", "-nl", "1", "-H", "8"]
CACHE = ["-i", "alerts.json", "-o", "db.pkl", "-config", "missing.json", "-filters", "datacenter:dc1"]
TRIAGE = ["-taskfn", "tasks.txt", "-outdir", "out", "-incfn", "inc.xlsx", "-alertfn", "alerts.json", "-cachefn",
          "db.pkl", "-packdir", "pkg", "-alert_winlen", "1"]

EXTRACT = ["-i", "alerts.fof", "-o", "features.h5", "-t", "60", "-win", "3", "-v", "v2"]
BUNDLE = ["-packdir", "pkg", "-feafn", "features.h5", "-modelfn", "runs/ckpt-3", "-num_layers", "1", "-cell_size",
          "8", "-l2_weight", "0", "-encoder_version", "v2", "-time_resolution", "60", "-dicts_fn", "d.json",
          "-timefield", "updateTime"]
MISSING = "input file not found: "

# (program, [(command line, how it ends, a text of its output or error stream)]): option values
# of the wrong kind are usage errors (status 2), a missing input file one line (status 1).
CASES = [
    ("bottleneck_trainer", [
        (["--help"], 0, "Encoder-Decoder Autoencoder Trainer."),
        (["-h"], 0, "--numLayers NUM_LAYERS"),
        (TRAINER[2:], 2, "the following arguments are required: -i/--inFile"),
        (TRAINER + ["--nope"], 2, "unrecognized arguments: --nope"),
        (TRAINER[:7] + ["3.5"] + TRAINER[8:], 2, "argument -e/--numEpochs: '3.5' is not a whole number"),
        (TRAINER + ["-lr", "fast"], 2, "argument -lr/--learningRate: 'fast' is not a number"),
        (TRAINER + ["-train_dev_suffixes", "_a"], "ValueError", ""),
        (TRAINER + ["-att", "2"], "NotImplementedError", ""),
        (TRAINER, 1, "error: -i: " + MISSING + "features.h5\n"),               # before TensorFlow loads
    ]),
    ("culprit_finder", [
        (["--help"], 0, "Generate an alert cache file for IA search & rank runtime."),
        (CACHE[2:], 2, "the following arguments are required: -i/--inFile"),
        (CACHE, 1, "error: -config: " + MISSING + "missing.json\n"),
        (CACHE[:5] + ["{config}"] + CACHE[6:], 1, "error: -i: " + MISSING + "alerts.json\n"),
        (CACHE[:5] + ["{config}"] + CACHE[6:] + ["-mmd_alphas", "0.1,"], 2, "'0.1,' is not a comma-separated list"),
        (CACHE[:5] + ["{config}"] + CACHE[6:] + ["-pca_dim", "2.5"], 2, "'2.5' is not a whole number"),
    ]),
    ("outage_triage", [
        (["--help"], 0, "Runner of Incident-Ticket Search'n'Rank (SPEEDY version)."),
        (TRIAGE[2:], 2, "the following arguments are required: -taskfn/--taskfn"),
        (TRIAGE + ["-mmdlibv", "v1"], "NotImplementedError", ""),
        (TRIAGE + ["-mmdlibv", "v3"], 2, "argument -mmdlibv/--mmdlibv: invalid choice: 'v3'"),
        (TRIAGE[:-1] + ["two"], 2, "argument -alert_winlen/--alert-winlen: 'two' is not a number"),
        (TRIAGE[:-1] + ["x"], 2, "argument -alert_winlen/--alert-winlen: 'x' is not a number"),
        (TRIAGE + ["-incident_hr_after", "x"], 2, "'x' is not a number"),
        (TRIAGE, 1, "error: -taskfn: " + MISSING + "tasks.txt\n"),
    ]),
    ("window_extractor", [
        (EXTRACT[:-1] + ["v5"], 2, "argument -v/--v: invalid choice: 'v5'"),
        (EXTRACT[:5] + ["ten"] + EXTRACT[6:], 2, "argument -t/--timeRes: 'ten' is not a number"),
        (EXTRACT + ["-win", "3.5"], 2, "argument -win/--win: '3.5' is not a whole number"),
        (EXTRACT, 1, "error: -i: " + MISSING + "alerts.fof\n"),
    ]),
    ("bundle_builder", [
        (BUNDLE + ["-num_layers", "one"], 2, "argument -num_layers/--num_layers: 'one' is not a whole number"),
        (BUNDLE + ["-l2_weight", "small"], 2, "argument -l2_weight/--l2_weight: 'small' is not a number"),
        (BUNDLE, 1, "error: -feafn: " + MISSING + "features.h5\n"),
    ]),
    ("set_combiner", [
        (["-i", "pool.fof"], 2, "the following arguments are required: -o/--o"),
        (["-i", "pool.fof", "-o", "pool.h5"], 1, "error: -i: " + MISSING + "pool.fof\n"),
    ]),
]


@needs_networks
@pytest.mark.parametrize("program, cases", CASES, ids=[c[0] for c in CASES])
def test_help_and_option_errors_come_before_tensorflow(tmp_path, program, cases):
    (tmp_path / "config.json").write_text("{}")
    argvs = [[a.format(config=str(tmp_path / "config.json")) for a in argv] for argv, _, _ in cases]
    proc = subprocess.run([sys.executable, "-c", RUNNER, PACKAGE + program, json.dumps(argvs)], cwd=tmp_path,
                          env=child_env(), capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0, proc.stderr[-3000:]
    report = json.loads(proc.stdout.splitlines()[-1])
    for (argv, ended, text), got in zip(cases, report):
        assert got["ended"] == ended, (argv, got)
        assert text in got["out"] + got["err"], (argv, got)
        if ended in (1, 2):  # a usage error or a missing file: no trace, the answer on its last line
            lines = got["err"].splitlines()
            assert "Traceback" not in got["err"] and ": error: " in lines[-1], (argv, got)
            assert ended == 2 or len(lines) == 1, (argv, got)  # a missing file: that one line alone
        assert not got["tensorflow"] and not got["tflearn"], argv
    assert sorted(p.name for p in tmp_path.iterdir()) == ["config.json"]  # nothing made on the way


@needs_networks
@pytest.mark.slow
def test_a_run_that_loads_tensorflow_keeps_its_log_lines_out(tmp_path):
    """The cache builder gets as far as building its embedder (TensorFlow loaded) and fails on
    an empty configuration: its error stream holds the error's trace and nothing of TensorFlow."""
    (tmp_path / "config.json").write_text("{}")
    (tmp_path / "alerts.json").write_text("[]")
    argv = CACHE[:5] + ["config.json"] + CACHE[6:] + ["-s"]
    proc = subprocess.run([sys.executable, "-m", PACKAGE + "culprit_finder", *argv], cwd=tmp_path,
                          env=child_env(), capture_output=True, text=True, timeout=600)
    assert proc.returncode == 1
    assert proc.stderr.startswith("Traceback (most recent call last):\n"), proc.stderr[:3000]
    assert proc.stderr.rstrip().splitlines()[-1].startswith("TypeError: SlidingEmbedder.__init__() missing")
    noise = re.compile(r"^(?:[IW]\d{4} |WARNING: All log messages|WARNING:tensorflow|WARNING:absl)", re.M)
    assert not noise.search(proc.stderr), proc.stderr[:3000]


# ---------------------------------------------------------------------- the quieting itself (no TensorFlow)
NOISE = [
    "WARNING: All log messages before absl::InitializeLog() is called are written to STDERR\n",
    "I0000 00:00:1797604350.309452   14559 port.cc:153] oneDNN custom operations are on.\n",
    "W0000 00:00:1797604350.309863   14559 cudart_stub.cc:31] Could not find cuda drivers.\n",
    "I1231 23:59:59.000001    7 cpu_feature_guard.cc:227] This TensorFlow binary is optimized.\n",
]
KEPT = [
    "E0000 00:00:1797604350.4   14559 cuda_dnn.cc:8] Unable to register a factory.\n",
    "a plain line I0000 00:00:1.0 1 x.cc:1] inside\n",
    "Traceback (most recent call last):\n",
]


@pytest.fixture
def loggers():
    levels = {name: logging.getLogger(name).level for name in ("tensorflow", "absl")}
    yield
    for name, level in levels.items():
        logging.getLogger(name).setLevel(level)


def _noisy_load():
    """What a load of TensorFlow writes: straight to the error stream's descriptor."""
    for line in [NOISE[0], KEPT[0], NOISE[1], NOISE[2], KEPT[1], NOISE[3], KEPT[2]]:
        os.write(2, line.encode())


@pytest.mark.parametrize("verbose, user_level, quiet", [
    (False, None, True),
    (True, None, False),   # asked for: everything shows, nothing is set
    (False, "0", False),   # the user's level is the user's choice
    (False, "2", False),
])
def test_loading_networks_quiets_only_when_not_asked(monkeypatch, capfd, loggers, verbose, user_level, quiet):
    monkeypatch.setenv("TF_CPP_MIN_LOG_LEVEL", "placeholder")
    if user_level is None:
        monkeypatch.delenv("TF_CPP_MIN_LOG_LEVEL")
    else:
        monkeypatch.setenv("TF_CPP_MIN_LOG_LEVEL", user_level)
    for name in ("tensorflow", "absl"):
        logging.getLogger(name).setLevel(logging.NOTSET)
    with _program_start.loading_networks(verbose):
        _noisy_load()
    err = capfd.readouterr().err
    everything = "".join([NOISE[0], KEPT[0], NOISE[1], NOISE[2], KEPT[1], NOISE[3], KEPT[2]])
    if quiet:
        assert err == "".join(KEPT)
        assert os.environ["TF_CPP_MIN_LOG_LEVEL"] == "2"
        assert [logging.getLogger(n).level for n in ("tensorflow", "absl")] == [logging.ERROR] * 2
    else:
        assert err == everything
        assert os.environ.get("TF_CPP_MIN_LOG_LEVEL") == user_level
        assert [logging.getLogger(n).level for n in ("tensorflow", "absl")] == [logging.NOTSET] * 2


def test_loading_networks_passes_errors_and_restores_the_stream(monkeypatch, capfd, loggers):
    monkeypatch.setenv("TF_CPP_MIN_LOG_LEVEL", "placeholder")
    monkeypatch.delenv("TF_CPP_MIN_LOG_LEVEL")
    with pytest.raises(ImportError, match="broken"):
        with _program_start.loading_networks():
            _noisy_load()
            raise ImportError("broken")
    os.write(2, NOISE[1].encode())  # after the block: written as it is
    assert capfd.readouterr().err == "".join(KEPT) + NOISE[1]


def test_missing_network_packages_fail_at_the_start(monkeypatch):
    real = importlib.util.find_spec
    monkeypatch.setattr(importlib.util, "find_spec", lambda name, *a: None if name == "tflearn" else real(name, *a))
    with pytest.raises(ImportError, match=r"extra 'quilta_ts_libs\[incident\]' \(missing: tflearn\)") as err:
        _program_start.require_network_stack()
    assert err.value.name == "tflearn"
