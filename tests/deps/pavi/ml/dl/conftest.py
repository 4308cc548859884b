"""The report of the attention child interpreter (``_attention_child.py``): loading TensorFlow
stays out of the test process. The report is made part by part, when a test first asks for a
part, and each part once a session; a test module asks for all the parts it needs at once, so
that one child makes them."""

import json
import os
import pathlib
import subprocess
import sys

import pytest

import optional_stacks

CHILD = pathlib.Path(__file__).with_name("_attention_child.py")


class AttentionReport:
    """The parts of the child's report made so far; ``report[part]`` makes a missing part."""

    def __init__(self):
        self._parts = {}

    def load(self, *parts):
        """Make every missing part of `parts` in one child interpreter; returns the report."""
        missing = [part for part in parts if part not in self._parts]
        if missing:
            env = dict(os.environ)
            src = pathlib.Path(__file__).resolve().parents[5] / "src"
            env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(src), env.get("PYTHONPATH")]))
            done = subprocess.run([sys.executable, str(CHILD), *missing], capture_output=True, text=True, env=env,
                                  timeout=900)
            assert done.returncode == 0, done.stderr[-3000:]
            self._parts.update(json.loads(done.stdout.strip().splitlines()[-1]))
        return self

    def __getitem__(self, part):
        return self.load(part)._parts[part]


@pytest.fixture(scope="session")
def attention_report():
    optional_stacks.require("dl", "keras", "tensorflow")
    return AttentionReport()
