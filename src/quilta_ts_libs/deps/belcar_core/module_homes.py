"""Where the library's own saved-module classes live.

`MODULE_HOMES` maps the module id of every block and workflow class that this library declares
(the `block_id` or `workflow_id` a saved module's "config.yml" names) to the module that
declares the class, written relative to the package `quilta_ts_libs`. The load coordinator
imports that module when the id is not registered yet, so a saved module loads in a fresh
process whatever the caller imported before. Only modules inside `quilta_ts_libs` are named
here, and only they are ever imported this way: the id in a configuration picks an entry of
this table, never an import path.

A test imports every block and workflow module of the library and checks that each id they
declare is listed here with the module that declares it.
"""

import importlib

__all__ = ["MODULE_HOMES", "import_module_home"]

_PACKAGE = "quilta_ts_libs"

MODULE_HOMES = {
    # deps.belcar_ts.blocks.anomaly_detection
    "d31d5b2a-89b2-4a81-ae34-323a49b3bb6a": "deps.belcar_ts.blocks.anomaly_detection.baseline_flagger",
    "830254ea-3c99-498b-a2ca-ffe2924dbde1": "deps.belcar_ts.blocks.anomaly_detection.bin_frequency_scorer",
    "21a5ee6b-b96c-4d8d-a800-70013f3cc76d": "deps.belcar_ts.blocks.anomaly_detection.bin_probability",
    "43e42523-b73d-44d4-b4f7-31cc44040ab9": "deps.belcar_ts.blocks.anomaly_detection.boxcox_alarm",
    "aba408f0-bf9e-41fa-8ebd-e2742008db32": "deps.belcar_ts.blocks.anomaly_detection.broad_bin_probability",
    "24b2407e-0d21-474b-9582-87a57daf5f9a": "deps.belcar_ts.blocks.anomaly_detection.density_scorer",
    "926d83e9-1971-4a1b-a723-04b8d47eec12": "deps.belcar_ts.blocks.anomaly_detection.dispersion_shift_detector",
    "899d75f8-f096-4fc5-9da5-f0e53dd838c7": "deps.belcar_ts.blocks.anomaly_detection.fringe_detector",
    "bfdea3ee-b837-4a06-a165-ffeacdac6c8b": "deps.belcar_ts.blocks.anomaly_detection.gradient_precision_detector",
    "5bf022bf-4369-45d6-a846-037181d6dcd8": "deps.belcar_ts.blocks.anomaly_detection.mean_distance_statistic",
    "be48c8f9-02ab-4c3d-bfe6-438bcbe8670f": "deps.belcar_ts.blocks.anomaly_detection.mixture_likelihood",
    "a2bfbd2e-25be-4836-b3cf-473ba48722ae": "deps.belcar_ts.blocks.anomaly_detection.normal_structure_detector",
    "0373b6d5-45fb-45c8-b6a1-a470747ea7b5": "deps.belcar_ts.blocks.anomaly_detection.oblique_cut_trees",
    "610226b3-b633-4a9c-956b-715d075dda92": "deps.belcar_ts.blocks.anomaly_detection.quadratic_precision_detector",
    "5fb6e57e-9790-409a-a2fb-11998abd59a6": "deps.belcar_ts.blocks.anomaly_detection.resilient_subspace",
    "86b57fe7-082b-4bc0-8255-26320c9b3528": "deps.belcar_ts.blocks.anomaly_detection.robust_scatter",
    "09add001-9516-4c25-86ef-1f0354e413ba": "deps.belcar_ts.blocks.anomaly_detection.seasonal_product_alarm",
    "fc1cef78-6e58-43d2-a91b-b8412a6b8d03": "deps.belcar_ts.blocks.anomaly_detection.seasonal_sum_alarm",
    "e98ee944-01e8-4049-83e7-a5959a375062": "deps.belcar_ts.blocks.anomaly_detection.singular_spectrum_detector",
    "b95ba0a1-b4ea-40d1-9a8c-5b7b38bdf09d": "deps.belcar_ts.blocks.anomaly_detection.split_tree_ensemble",
    "4dd2346e-cfbf-4f32-bf19-72dd64e5797f": "deps.belcar_ts.blocks.anomaly_detection.subspace_residual",
    "81c7f05d-390d-43ea-95ba-4273e815f8f2": "deps.belcar_ts.blocks.anomaly_detection.subspace_statistic",
    "91b5f2f9-439a-4364-9fa4-b71bc457102d": "deps.belcar_ts.blocks.anomaly_detection.vorn_closest_point_anomaly_model",
    "e77f2f64-6254-4720-9458-ec3bf7bea1c4": "deps.belcar_ts.blocks.anomaly_detection.vorn_detector_adapter",
    "6649b473-0e5a-40cd-be0c-ff7370a2ef35": "deps.belcar_ts.blocks.anomaly_detection.vorn_lof_closest_point",
    "711e4fa0-bbf5-4069-91df-9a7a9a25d228": "deps.belcar_ts.blocks.anomaly_detection.vorn_outlier_committee",
    "68f60957-1ea9-41d0-bb47-e72a25b95c0d": "deps.belcar_ts.blocks.anomaly_detection.vorn_penalized_precision",

    # deps.belcar_ts.blocks.augmentors
    "03005fc0-121a-4941-a248-029aad92b142": "deps.belcar_ts.blocks.augmentors.perturbation_augmentor",
    "080ddfc7-d4da-44be-8aac-075ec4c2a575": "deps.belcar_ts.blocks.augmentors.vorn_ramp_fault",
    "d31a1082-f9b4-42c9-9367-d9b4d76224d2": "deps.belcar_ts.blocks.augmentors.wobble_augmentor",

    # deps.belcar_ts.blocks.forecasting
    "99f002b3-9a6d-4fbf-b89f-be276d2arima": "deps.belcar_ts.blocks.forecasting.arima",
    "99f002b3-9a6d-4fbf-b89f-be276d2399sy": "deps.belcar_ts.blocks.forecasting.bats",
    "99f002b3-9a6d-4fbf-b89f-be276d2364sy": "deps.belcar_ts.blocks.forecasting.classical_predictors",
    "99f002b3-9a6d-4fbf-b89f-be236d2364bf": "deps.belcar_ts.blocks.forecasting.curve_deviation_blocks",
    "99f002b3-9a6d-4fbf-b89f-be276d2364be": "deps.belcar_ts.blocks.forecasting.curve_deviation_blocks",
    "bbe45e15-ece7-451d-93fb-8df3b8792ba8": "deps.belcar_ts.blocks.forecasting.dwen_deepar_estimator",
    "a73fa4e8-5c41-11ec-8cef-acde48001122": "deps.belcar_ts.blocks.forecasting.dwen_delta_scaling",
    "e1652219-f4fb-4c19-b5e2-0bada1039a06": "deps.belcar_ts.blocks.forecasting.dwen_lightgbm_ray",
    "27757ceb-876b-42ae-8976-bc16a1a7f672": "deps.belcar_ts.blocks.forecasting.dwen_linear_regression",
    "27757ceb-876b-42ae-8976-bc16a1a7f658": "deps.belcar_ts.blocks.forecasting.dwen_random_forest",
    "99f002b3-9a6d-4fbf-b89f-be276d239hwm": "deps.belcar_ts.blocks.forecasting.smoothing_product",
    "99f002b3-9a6d-4fbf-b89f-be276d2399hw": "deps.belcar_ts.blocks.forecasting.smoothing_sum",

    # deps.belcar_ts.blocks.transformers
    "713830bd-789d-4ebe-8461-c55b993fc12a": "deps.belcar_ts.blocks.transformers.delta_lag_window",
    "99f002b3-9a6d-4fbf-b89f-be276d2364by": "deps.belcar_ts.blocks.transformers.engine_normalizers",
    "99f002b3-9a6d-4fbf-b89f-be276d2364bz": "deps.belcar_ts.blocks.transformers.engine_partitioners",
    "36c9b8bd-7c8c-4c59-9629-1d961f7359e3": "deps.belcar_ts.blocks.transformers.lag_window",
    "f91c42fb-c1b1-40b7-b8d3-f723fca95e47": "deps.belcar_ts.blocks.transformers.logarithm_step",
    "7c633854-a064-4099-9590-ea8e2f565900": "deps.belcar_ts.blocks.transformers.range_normalizer",
    "a02072fb-55d3-4ce6-9b56-f0f7d23d28eb": "deps.belcar_ts.blocks.transformers.spectrum_coefficients",
    "198a9dc2-f5d7-45f8-9ef3-26d6125d1fb8": "deps.belcar_ts.blocks.transformers.trend_remover",
    "45b1e6bb-8a62-4f32-8d4d-7f519686e6e4": "deps.belcar_ts.blocks.transformers.window_moments",

    # deps.belcar_ts.workflows.anomaly_detection
    "39ff44fb-5d2b-4769-87dd-e5837d3f51ba": "deps.belcar_ts.workflows.anomaly_detection.vorn_coupling_detector",
    "cc2f109a-420e-4262-8b80-5dd99f8b370b": "deps.belcar_ts.workflows.anomaly_detection.vorn_echo_detector",
    "0f8b893f-f614-4652-bdc2-0d6bfc3a27aa": "deps.belcar_ts.workflows.anomaly_detection.vorn_ensemble_detector",
    "2621e121-16d9-4384-82c8-3228a165ba7e": "deps.belcar_ts.workflows.anomaly_detection.vorn_extended_span_detector",
    "88ade8d9-4657-4c09-8e45-722df2eccd2d": "deps.belcar_ts.workflows.anomaly_detection.vorn_residual_detector",
    "2621e121-16d9-4384-82c8-3228a165bb9e": "deps.belcar_ts.workflows.anomaly_detection.vorn_span_detector",
}


def import_module_home(module_id):
    """Imports the library module that declares the class of `module_id`; returns True when
    the table lists the id (the import itself registers the class), False otherwise."""
    home = MODULE_HOMES.get(module_id) if isinstance(module_id, str) else None
    if home is None:
        return False
    importlib.import_module("{}.{}".format(_PACKAGE, home))
    return True
