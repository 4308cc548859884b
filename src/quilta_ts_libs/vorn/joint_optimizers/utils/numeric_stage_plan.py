"""Regression stage plans, as read by the regressor factory of the windowed forecasters.

Offers every builder and constant of ``quilta_ts_libs.deps.vorn.utils.numeric_stage_plan``
(the constants are the very same shared lists) and adds the optimised multi-output plan.
"""

from sklearn.ensemble import ExtraTreesRegressor
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.multioutput import MultiOutputRegressor
from sklearn.preprocessing import MinMaxScaler
from xgboost import XGBRegressor

from quilta_ts_libs.deps.vorn.utils.bypass import Bypass
from quilta_ts_libs.deps.vorn.utils.numeric_stage_plan import (  # noqa: F401
    complete_mino_flat_dag,
    flat_reg_dag,
    get_flat_dag,
    get_lgbm_dag,
    get_lgbm_multi_dag,
    get_MIMO_complete_flat_dag,
    get_MIMO_flat_dag,
    get_multi_output_flat_dag,
    get_multi_output_tiny_dag,
    get_regression_chain_flat_dag,
    get_regression_chain_tiny_dag,
    get_tiny_dag,
    get_xgb_dag,
    get_xgboost_multi_dag,
    lgbm_dag,
    lgbm_multi_dag,
    mimo_flat_dag,
    multi_output_flat_dag,
    multi_output_tiny_dag,
    regression_chain_flat_dag,
    regression_chain_tiny_dag,
    tiny_reg_dag,
    xgb_dag,
    xgboost_multi_dag,
)


def get_optimised_multi_output_flat_dag(n_jobs=-1):
    """Optional min-max scaling, then a regressor suited to several target columns.

    Three regressors handle all target columns in one model; the XGBoost regressor is
    fitted once per target column, ``n_jobs`` columns at a time.
    """
    scaler_set = [("skipscaling", Bypass()), ("minmaxscaler", MinMaxScaler())]
    estimator_set = [
        ("linearregression", LinearRegression()),
        ("ridge", Ridge(random_state=42)),
        ("extratreesregressor", ExtraTreesRegressor(random_state=42)),
        ("moxgbregressor", MultiOutputRegressor(XGBRegressor(random_state=42, n_jobs=1), n_jobs=n_jobs)),
    ]
    return [scaler_set, estimator_set]


optimised_multi_output_flat_dag = get_optimised_multi_output_flat_dag()
