"""Export of a pipeline as a script: the exact text, and a script that really runs."""

import os
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import Ridge
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler

from quilta_ts_libs.deps.vorn.utils import source_emitter as se

BODY = (
    "\n\n"
    "# Replace COLUMN_SEPARATOR with column separator of your data file.\n"
    "# Replace string 'PATH/TO/DATA/FILE' with  your data file path if any.\n"
    "data = pd.read_csv('{data}', sep='COLUMN_SEPARATOR')\n"
    "\n"
    "# Replace target with target column name.\n"
    "features = data.drop('target', axis=1).values\n"
    "training_features, testing_features, training_target, testing_target = train_test_split("
    "features, data['target'].values, random_state={seed})\n"
    "exported_pipeline = Pipeline({code})\n"
    "exported_pipeline.fit(training_features, training_target)\n"
    "results = exported_pipeline.predict(testing_features)\n"
    "score = exported_pipeline.score(testing_features, testing_target)\n"
    "print(score)\n"
)
FIXED = (
    "import numpy as np\nimport pandas as pd\n"
    "from sklearn.model_selection import train_test_split\n"
    "from sklearn.pipeline import Pipeline\n"
)


class Local:
    pass


@pytest.mark.parametrize(
    "steps, kwargs, imports, data, seed",
    [
        ([], {}, "", "PATH/TO/DATA/FILE", "None"),
        ([("a", Ridge()), ("b", Ridge(alpha=2.0))], {"random_state": 7, "data_file_path": None},
         "from sklearn.linear_model._ridge import Ridge\n" * 2, "None", "7"),
        ([StandardScaler()], {"data_file_path": "d.csv"},
         "from sklearn.preprocessing._data import StandardScaler\n", "d.csv", "None"),
        ([("x", Local())], {}, "from {} import Local\n".format(__name__), "PATH/TO/DATA/FILE",
         "None"),
    ],
)
def test_exact_script_text(tmp_path, steps, kwargs, imports, data, seed):
    path = str(tmp_path / "script.py")
    (tmp_path / "script.py").write_text("old content that is longer than anything\n" * 100)

    class Holder:
        pass

    holder = Holder()
    holder.steps = steps
    assert se.export_pipeline(holder, path, **kwargs) is path
    with open(path, "rb") as handle:
        text = handle.read().decode("utf-8")
    assert text == FIXED + imports + BODY.format(data=data, seed=seed, code=str(steps))


def test_steps_must_be_a_list(tmp_path):
    class Holder:
        steps = (("a", Ridge()),)

    with pytest.raises(Exception, match="exported vorn pipeline is not in list format"):
        se.export_pipeline(Holder(), str(tmp_path / "s.py"))
    assert os.listdir(tmp_path) == []


def test_exported_script_runs(tmp_path):
    rng = np.random.default_rng(0)
    table = pd.DataFrame(rng.normal(size=(40, 2)), columns=["a", "b"])
    table["target"] = 2 * table["a"] - table["b"]
    table.to_csv(tmp_path / "data.csv", sep=";", index=False)
    pipe = Pipeline([("scale", StandardScaler()), ("ridge", Ridge(alpha=0.01))])
    path = se.export_pipeline(pipe, str(tmp_path / "s.py"), 3, str(tmp_path / "data.csv"))
    script = open(path).read().replace("COLUMN_SEPARATOR", ";")
    open(path, "w").write(script)
    done = subprocess.run([sys.executable, path], capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    assert float(done.stdout) > 0.99
