"""The online models the relearning and long-outage tests feed, and the rows a fit of each takes."""

from quilta_ts_libs.deps.pavi import forecasters

MODELS = {
    "hws(24, 2)": lambda: forecasters.hws(samples_per_season=24, initial_training_seasons=2),
    "hws season detected": lambda: forecasters.hws(samples_per_season=-1, initial_training_seasons=2),
    "arima()": lambda: forecasters.arima(),
    "arma()": lambda: forecasters.arma(),
    "bats(120)": lambda: forecasters.bats(training_sample_size=120),
    "auto(48)": lambda: forecasters.auto(min_training_data=48),
}
# The rows a fit of each takes: a run of missing rows this long drops the rows kept before it.
FIT_ROWS = {"hws(24, 2)": 10000, "hws season detected": 10000, "arima()": 2000, "arma()": 2000,
            "bats(120)": 2000, "auto(48)": 10000}
