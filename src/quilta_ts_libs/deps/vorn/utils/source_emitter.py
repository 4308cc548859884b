"""Export of a fitted pipeline as a stand-alone script that reads a CSV file, fits the
pipeline again from the printed form of its steps, predicts and prints its score."""

import codecs
import inspect

_FIXED_IMPORTS = [
    "import numpy as np",
    "import pandas as pd",
    "from sklearn.model_selection import train_test_split",
    "from sklearn.pipeline import Pipeline",
]

_SCRIPT_BODY = (
    "\n"
    "\n"
    "# Replace COLUMN_SEPARATOR with column separator of your data file.\n"
    "# Replace string 'PATH/TO/DATA/FILE' with  your data file path if any.\n"
    "data = pd.read_csv('{}', sep='COLUMN_SEPARATOR')\n"
    "\n"
    "# Replace target with target column name.\n"
    "features = data.drop('target', axis=1).values\n"
    "training_features, testing_features, training_target, testing_target = "
    "train_test_split(features, data['target'].values, random_state={})\n"
    "exported_pipeline = Pipeline({})\n"
    "exported_pipeline.fit(training_features, training_target)\n"
    "results = exported_pipeline.predict(testing_features)\n"
    "score = exported_pipeline.score(testing_features, testing_target)\n"
    "print(score)\n"
)


def export_pipeline(exported_pipeline, code_file_path, random_state=None, data_file_path=""):
    """Write `exported_pipeline` as a script to `code_file_path` ("utf-8") and return the path."""
    pipeline_code, import_packages = _generate_pipeline_source_code(exported_pipeline.steps)
    pipeline_text = _generate_import_code(import_packages) + _pipeline_code_wrapper(
        pipeline_code, random_state, data_file_path
    )
    return _persist_pipeline(pipeline_text, code_file_path)


def _generate_pipeline_source_code(exported_pipeline):
    # (printed form of the step list, one import line per step)
    import_packages = []
    if type(exported_pipeline) is not list:
        raise Exception("exported vorn pipeline is not in list format")
    for element in exported_pipeline:
        estimator = element[1] if type(element) is tuple else element
        for name, value in inspect.getmembers(estimator):
            if name == "__class__":
                import_packages.append(
                    "from " + value.__module__ + " import " + value.__name__
                )
    return str(exported_pipeline), import_packages


def _generate_import_code(import_packages):
    text = ""
    for line in _FIXED_IMPORTS + list(import_packages):
        text += line + "\n"
    return text


def _pipeline_code_wrapper(pipeline_code, random_state, data_file_path):
    if data_file_path == "":
        data_file_path = "PATH/TO/DATA/FILE"
    # filled by position; the inserted texts are not searched for further places
    head, rest = _SCRIPT_BODY.split("{}", 1)
    middle, tail = rest.split("{}", 1)
    split_line, end = tail.split("{}", 1)
    return (
        head + str(data_file_path) + middle + str(random_state) + split_line
        + str(pipeline_code) + end
    )


def _persist_pipeline(content, file_name):
    with codecs.open(file_name, "w", encoding="utf-8") as handle:
        handle.write(content)
    return file_name
