"""Our own layers of the outside frameworks that parts of the library plug into (the operator
framework `tavo`, the forecasting toolkit `dwen` and its jar bundle `dwen_jars`, the object-storage
client `oxa_boto3` with its core `oxa_botocore`). They are reached
through our imports and the probes of `quilta_ts_libs.deps.belcar_ts.toolkit.package_probe`, never
installed at top level."""
