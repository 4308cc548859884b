"""Regression search spaces as stage plans.

A stage plan is a list of stages in pipeline order; a stage is a list of alternatives; an
alternative is a pair (step name, new unfitted estimator). A candidate pipeline takes one
alternative from every stage, the last stage holding the regressors.

Every ``get_*`` builder returns a new plan made of new estimator instances. The module
constants at the end are built once, when the module loads, and are shared by everyone who
reads them: whoever fits a pipeline from a constant must fit clones of its estimators.
"""

from sklearn.cross_decomposition import PLSRegression
from sklearn.decomposition import PCA
from sklearn.ensemble import (
    BaggingRegressor,
    ExtraTreesRegressor,
    GradientBoostingRegressor,
    RandomForestRegressor,
)
from sklearn.gaussian_process import GaussianProcessRegressor
from sklearn.kernel_ridge import KernelRidge
from sklearn.linear_model import (
    ElasticNet,
    Lasso,
    LassoLars,
    LinearRegression,
    OrthogonalMatchingPursuit,
    RANSACRegressor,
    Ridge,
    SGDRegressor,
)
from sklearn.neighbors import KNeighborsRegressor
from sklearn.neural_network import MLPRegressor
from sklearn.preprocessing import MinMaxScaler, PolynomialFeatures, StandardScaler
from sklearn.tree import DecisionTreeRegressor

from quilta_ts_libs.deps.vorn.feature_engineering.model_based_feature_generator import (
    ModelbasedFeatureGenerator,
)
from quilta_ts_libs.deps.vorn.utils.bypass import Bypass
from xgboost import XGBRegressor
from sklearn.multioutput import MultiOutputRegressor, RegressorChain


def _flat_xgb_regressor():
    """The XGBoost regressor of the flat spaces, with its seventeen fixed settings."""
    return XGBRegressor(
        random_state=0,
        objective="reg:squarederror",
        base_score=0.5,
        booster="gbtree",
        colsample_bylevel=1,
        colsample_bynode=1,
        colsample_bytree=1,
        gamma=0,
        learning_rate=0.1,
        max_delta_step=0,
        max_depth=3,
        min_child_weight=1,
        reg_alpha=0,
        reg_lambda=1,
        scale_pos_weight=1,
        subsample=1,
        n_jobs=1,
    )


def _min_max_scaler_set():
    return [("skipscaling", Bypass()), ("minmaxscaler", MinMaxScaler())]


def _five_stage_front():
    """The first four stages shared by the five-stage spaces, with new instances."""
    feature_transformation_set = [
        ("skiptransformation", Bypass()),
        ("polynomialfeatures", PolynomialFeatures()),
    ]
    scaler_set = [
        ("skipscaling", Bypass()),
        ("standardscaler", StandardScaler()),
        ("minmaxscaler", MinMaxScaler()),
    ]
    feature_preprocessing_set = [
        ("skipfeaturepreprocessing", Bypass()),
        ("pca", PCA(random_state=42)),
    ]
    estimator_feature_generator = [
        ("SkipModelFeatureGeneration", Bypass()),
        ("lassolarsfeature", ModelbasedFeatureGenerator(LassoLars(random_state=42))),
        ("kneighborsregressorfeature", ModelbasedFeatureGenerator(KNeighborsRegressor())),
        (
            "decisiontreeregressorfeature",
            ModelbasedFeatureGenerator(DecisionTreeRegressor(random_state=42)),
        ),
        (
            "gradientboostingregressorfeature",
            ModelbasedFeatureGenerator(GradientBoostingRegressor(random_state=42)),
        ),
        ("baggingregressorfeature", ModelbasedFeatureGenerator(BaggingRegressor(random_state=42))),
        (
            "randomforestregressorfeature",
            ModelbasedFeatureGenerator(RandomForestRegressor(random_state=42)),
        ),
    ]
    return [
        feature_transformation_set,
        scaler_set,
        feature_preprocessing_set,
        estimator_feature_generator,
    ]


def _tiny_regressors():
    """The four regressors of the five-stage spaces, with their lower-case class names."""
    return [
        ("linearregression", LinearRegression()),
        ("gradientboostingregressor", GradientBoostingRegressor(random_state=42)),
        ("extratreesregressor", ExtraTreesRegressor(random_state=42)),
        ("xgbregressor", XGBRegressor(random_state=42)),
    ]


def get_tiny_dag():
    """Five stages: polynomial features, scaling, PCA, model-based features, regressor."""
    stages = _five_stage_front()
    stages.append(_tiny_regressors())
    return stages


def get_flat_dag():
    """Optional min-max scaling, then one of five regressors."""
    scaler_set = _min_max_scaler_set()
    estimator_set = [
        ("linearregression", LinearRegression()),
        ("gradientboostingregressor", GradientBoostingRegressor(random_state=0)),
        ("kneighborsregressor", KNeighborsRegressor()),
        (
            "sgdregressor",
            SGDRegressor(random_state=0, tol=0.001, max_iter=1000, early_stopping=True),
        ),
        ("xgbregressor", _flat_xgb_regressor()),
    ]
    return [scaler_set, estimator_set]


def get_multi_output_flat_dag(n_jobs=-1):
    """Optional min-max scaling, then one of three regressors, one copy per target column."""
    scaler_set = _min_max_scaler_set()
    estimator_set = [
        ("molinearregression", MultiOutputRegressor(LinearRegression(n_jobs=1), n_jobs=n_jobs)),
        (
            "mosgdregressor",
            MultiOutputRegressor(
                SGDRegressor(random_state=0, tol=0.001, max_iter=1000, early_stopping=True),
                n_jobs=n_jobs,
            ),
        ),
        ("moxgbregressor", MultiOutputRegressor(_flat_xgb_regressor(), n_jobs=n_jobs)),
    ]
    return [scaler_set, estimator_set]


def get_multi_output_tiny_dag(n_jobs=-1):
    """The five-stage space with every regressor wrapped for several target columns."""
    stages = _five_stage_front()
    stages.append(
        [
            ("mo" + name, MultiOutputRegressor(regressor, n_jobs=n_jobs))
            for name, regressor in _tiny_regressors()
        ]
    )
    return stages


def get_regression_chain_flat_dag():
    """Optional min-max scaling, then one of three regressors in a regressor chain."""
    scaler_set = _min_max_scaler_set()
    estimator_set = [
        ("rclinearregression", RegressorChain(LinearRegression())),
        ("rcgradientboostingregressor", RegressorChain(GradientBoostingRegressor(random_state=42))),
        ("rcxgbregressor", RegressorChain(XGBRegressor(random_state=42))),
    ]
    return [scaler_set, estimator_set]


def get_regression_chain_tiny_dag():
    """The five-stage space with every regressor in a regressor chain."""
    stages = _five_stage_front()
    stages.append(
        [("mo" + name, RegressorChain(regressor)) for name, regressor in _tiny_regressors()]
    )
    return stages


def get_MIMO_flat_dag():
    """Optional min-max scaling, then one of three natively multi-output regressors."""
    scaler_set = _min_max_scaler_set()
    estimator_set = [
        ("linearregression", LinearRegression()),
        ("kneighborsregressor", KNeighborsRegressor()),
        ("extratreesregressor", ExtraTreesRegressor(random_state=42)),
    ]
    return [scaler_set, estimator_set]


def get_MIMO_complete_flat_dag():
    """Optional min-max scaling, then one of sixteen regressors, none of them wrapped.

    "lassolars" stands once: step names are unique within a stage, which the pipeline graph
    requires (a second, identical entry made every search over this space fail)."""
    scaler_set = _min_max_scaler_set()
    estimator_set = [
        ("linearregression", LinearRegression()),
        ("kneighborsregressor", KNeighborsRegressor()),
        ("extratreesregressor", ExtraTreesRegressor(random_state=42)),
        ("ridge", Ridge(random_state=42)),
        ("lasso", Lasso(random_state=42)),
        ("elasticnet", ElasticNet()),
        ("lassolars", LassoLars(random_state=42)),
        ("orthogonalmatchingpursuit", OrthogonalMatchingPursuit()),
        ("decisiontreeregressor", DecisionTreeRegressor(random_state=42)),
        ("mlpregressor", MLPRegressor(random_state=42)),
        ("baggingregressor", BaggingRegressor(random_state=42)),
        ("randomforestregressor", RandomForestRegressor(random_state=42)),
        ("plsregression", PLSRegression()),
        ("gaussianprocessregressor", GaussianProcessRegressor(random_state=42)),
        ("kernelridge", KernelRidge()),
        ("ransacregressor", RANSACRegressor(random_state=42)),
    ]
    return [scaler_set, estimator_set]


def get_xgboost_multi_dag(n_jobs=-1):
    """One XGBoost regressor per target column."""
    return [[("moxgbregressor", MultiOutputRegressor(XGBRegressor(random_state=42), n_jobs=n_jobs))]]


def get_lgbm_multi_dag(n_jobs=-1):
    """One LightGBM regressor per target column; needs LightGBM."""
    from lightgbm import LGBMRegressor

    return [[("molgbmregressor", MultiOutputRegressor(LGBMRegressor(random_state=42), n_jobs=n_jobs))]]


def get_xgb_dag():
    """One XGBoost regressor."""
    return [[("xgbregressor", XGBRegressor(random_state=42))]]


def get_lgbm_dag():
    """One LightGBM regressor; needs LightGBM."""
    from lightgbm import LGBMRegressor

    return [[("lgbmregressor", LGBMRegressor(random_state=42))]]


tiny_reg_dag = get_tiny_dag()
flat_reg_dag = get_flat_dag()
multi_output_flat_dag = get_multi_output_flat_dag()
multi_output_tiny_dag = get_multi_output_tiny_dag()
regression_chain_flat_dag = get_regression_chain_flat_dag()
regression_chain_tiny_dag = get_regression_chain_tiny_dag()
mimo_flat_dag = get_MIMO_flat_dag()
complete_mino_flat_dag = get_MIMO_complete_flat_dag()
xgb_dag = get_xgb_dag()
xgboost_multi_dag = get_xgboost_multi_dag()


def _plan_if_installed(builder):
    """The plan of ``builder``, or None when a package it needs is not installed.

    Only a missing package is tolerated: any other failure of the builder (a broken
    installation, a wrong argument) is raised, not hidden behind a None plan.
    """
    try:
        return builder()
    except ImportError:
        return None


lgbm_multi_dag = _plan_if_installed(get_lgbm_multi_dag)
lgbm_dag = _plan_if_installed(get_lgbm_dag)
