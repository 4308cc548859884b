"""The Python face of the compiled extension, one private module per native domain.

Every call into ``quilta_ts_libs._native`` goes through these modules: `window`, `features`
(with the paired light-curve kernels), `impute`, `stats`, `anomaly`, `engine` (with its
reducers and forecasting models) and `causal` (the lagged partial-correlation tests). Each
exposes its native submodule's kernels under their own names and owns the conversion of inputs
at the boundary, written once in `_arrays`.
"""
