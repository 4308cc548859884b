"""Exception kinds, the serverless exclusion list, the deprecated logger module and the
PySpark check."""

import os
import subprocess
import sys
import textwrap

import pytest

from quilta_ts_libs.deps.vorn.utils import error_kinds
from quilta_ts_libs.deps.vorn.utils.corvena import exclude_modules_list
from quilta_ts_libs.deps.vorn.utils.release_guard import check_pyspark_version

import optional_stacks

SRC = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..", "..", "src"))


def run_child(code):
    env = dict(os.environ, PYTHONPATH=SRC)
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], env=env, capture_output=True, text=True,
        timeout=600,
    )


@pytest.mark.parametrize(
    "kind, argument, text, args",
    [
        ("MissingParameterException", "lookback_win",
         "Parameter lookback_win is missing in the function call", None),
        ("MissingParameterException", None, "Parameter None is missing in the function call", None),
        ("InputDataParamMissingException", ["a", "b"], "['a', 'b']", "same"),
        ("InputDataParamBlankException", ["c"], "['c']", "same"),
        ("IncorrectValueException", "bad value", "bad value", "same"),
    ],
)
def test_exception_kinds(kind, argument, text, args):
    cls = getattr(error_kinds, kind)
    error = cls(argument)
    assert str(error) == text and len(error.args) == 1
    assert error.args[0] is argument if args == "same" else error.args == (text,)
    keyword = cls.__init__.__code__.co_varnames[1]
    assert str(cls(**{keyword: argument})) == text
    for wrong in ((), (1, 2)):
        with pytest.raises(TypeError):
            cls(*wrong)
    others = [getattr(error_kinds, name) for name in
              ("MissingParameterException", "InputDataParamMissingException",
               "InputDataParamBlankException", "IncorrectValueException") if name != kind]
    assert cls.__bases__ == (Exception,) and not isinstance(error, tuple(others))


def test_exception_kind_documentation():
    assert error_kinds.__doc__ == "\nModule contains VORN specific Exceptions\n"
    assert error_kinds.MissingParameterException.__doc__ == (
        "\n    Exception class for missing parameter exception\n    "
    )
    assert error_kinds.IncorrectValueException.__doc__ == "Exception class for incorrect value"


def test_exclusion_list():
    assert type(exclude_modules_list) is list and len(exclude_modules_list) == 116
    assert len(set(exclude_modules_list)) == 116
    assert exclude_modules_list[0] == "vorn" and exclude_modules_list[-1] == "jedi"
    positions = {name: exclude_modules_list.index(name) + 1 for name in
                 ("multiprocess", "_multiprocess", "plotly", "_plotly_utils", "_plotly_future_",
                  "IPython", "pyDOE", "belcar_machine_learning_client")}
    assert positions == {"multiprocess": 76, "_multiprocess": 25, "plotly": 71,
                         "_plotly_utils": 78, "_plotly_future_": 96, "IPython": 22,
                         "pyDOE": 34, "belcar_machine_learning_client": 60}
    files = [name for name in exclude_modules_list if name.endswith(".py")]
    assert len(files) == 18 and "cycler.py" in files
    assert not {name[:-3] for name in files} & set(exclude_modules_list)


def test_deprecated_logger_warns_once():
    done = run_child(
        """
        import json, warnings
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            import quilta_ts_libs.deps.vorn.utils.logger as logger
            import quilta_ts_libs.deps.vorn.utils.logger
        names = sorted(n for n in vars(logger) if not n.startswith("__"))
        print(json.dumps([[str(w.message), w.category.__name__] for w in caught] + [names]))
        """
    )
    assert done.returncode == 0, done.stderr
    import json

    *records, names = json.loads(done.stdout)
    message = "vorn.utils.logger is deprecated \n" + " " * 17 + "and currently performs a no-op"
    assert records == [[message, "DeprecationWarning"]] and len(message) == 80
    assert names == ["warnings"]


def test_pyspark_check_passes_with_pyspark(capsys):
    optional_stacks.need("test", "pyspark")
    assert check_pyspark_version() is None and capsys.readouterr().out == ""
    with pytest.raises(TypeError):
        check_pyspark_version(1)


def test_pyspark_check_without_pyspark_in_a_child():
    done = run_child(
        """
        import sys
        class Block:
            def find_spec(self, name, path=None, target=None):
                if name == "pyspark" or name.startswith("pyspark."):
                    raise ModuleNotFoundError("No module named 'pyspark'", name="pyspark")
        sys.meta_path.insert(0, Block())
        from quilta_ts_libs.deps.vorn.utils.release_guard import check_pyspark_version
        for _ in range(2):
            try:
                check_pyspark_version()
            except ImportError as error:
                print("raised", type(error).__name__)
        """
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout == (
        "please install 3.0<=pyspark<3.1\nraised ModuleNotFoundError\n" * 2
    )
