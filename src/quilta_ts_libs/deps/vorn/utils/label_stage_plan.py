"""Search spaces of the automatic classification and of its imbalanced variant.

A search space is a list of five stages in pipeline order (feature transformation, scaling,
feature preprocessing, model-based feature generation, classification); a stage is a list of
options (key, unfitted estimator). A candidate pipeline takes one option from each stage. The
first four stages open with a ``Bypass`` option, so a pipeline may leave them out.

``get_ac_dag`` and ``get_aic_dag`` build a new search space of new estimators at every call;
they look up the classes and ``RANDOM_STATE`` in this module when they run, so rebinding one
of these names changes what the next call builds. ``auto_label_stage_plan`` and
``auto_imbalanced_label_stage_plan`` are built once, when the module loads, and shared by every
reader: fit clones of their estimators (the pipeline searches do), not the objects themselves.

In the imbalanced search space the pair options of the last stage share their under-samplers
and classifiers (the four pairs of one under-sampler hold the same sampler object, the eight
pairs of one classifier the same classifier object); ``ImbalancedClassifier`` fits clones of
them, so fitting one pair leaves the others as they were.
"""

from sklearn.metrics.pairwise import pairwise_distances
from sklearn.neighbors import NearestNeighbors
from sklearn.preprocessing import LabelEncoder
from sklearn.base import BaseEstimator, ClassifierMixin
from quilta_ts_libs.deps.vorn.auto.auto_imbalanced_classification import AutoImbalancedClassification
from sklearn.preprocessing import PolynomialFeatures, QuantileTransformer
from sklearn.decomposition import (
    PCA,
    FactorAnalysis,
    FastICA,
    IncrementalPCA,
    KernelPCA,
    NMF,
    SparsePCA,
    TruncatedSVD,
)
from sklearn.preprocessing import MinMaxScaler, MaxAbsScaler, StandardScaler, RobustScaler
from sklearn.feature_selection import SelectKBest, SelectPercentile
from sklearn.preprocessing import KBinsDiscretizer, PowerTransformer
from sklearn.exceptions import NotFittedError
from sklearn.manifold import Isomap, LocallyLinearEmbedding, MDS, SpectralEmbedding, TSNE
from quilta_ts_libs.deps.vorn.auto.search_state import VORNAutoPipeline
from quilta_ts_libs.deps.vorn.feature_selection.variance_based_feature_selection import (
    LowVarianceFeatureElimination,
)
from sklearn.feature_selection import VarianceThreshold
from quilta_ts_libs.deps.vorn.feature_engineering.model_based_feature_generator import (
    ModelbasedFeatureGenerator,
)
from quilta_ts_libs.deps.vorn.utils.bypass import Bypass
from sklearn.preprocessing import OneHotEncoder, Normalizer
from sklearn.discriminant_analysis import LinearDiscriminantAnalysis, QuadraticDiscriminantAnalysis
from sklearn.naive_bayes import BernoulliNB, GaussianNB, MultinomialNB
from sklearn.kernel_approximation import RBFSampler, AdditiveChi2Sampler, Nystroem, SkewedChi2Sampler
from sklearn.cluster import KMeans, FeatureAgglomeration
from sklearn.ensemble import (
    AdaBoostClassifier,
    BaggingClassifier,
    ExtraTreesClassifier,
    GradientBoostingClassifier,
    RandomForestClassifier,
)
from sklearn.linear_model import (
    LogisticRegression,
    PassiveAggressiveClassifier,
    SGDClassifier,
    RidgeClassifier,
    Perceptron,
)
from sklearn.gaussian_process import GaussianProcessClassifier
from sklearn.neighbors import KNeighborsClassifier
from sklearn.tree import DecisionTreeClassifier
from sklearn.neural_network import MLPClassifier
from sklearn.svm import LinearSVC, NuSVC, SVC
from xgboost import XGBClassifier
from quilta_ts_libs.deps.vorn.classification.sampler_based_imbalanced_classifier import (
    ImbalancedClassifier,
)
from imblearn.under_sampling import (
    AllKNN,
    NearMiss,
    EditedNearestNeighbours,
    RepeatedEditedNearestNeighbours,
    NeighbourhoodCleaningRule,
    TomekLinks,
    OneSidedSelection,
    RandomUnderSampler,
)

RANDOM_STATE = 42


def _first_four_stages():
    """Stages 1 to 4, shared in content (never in objects) by both search spaces."""
    feature_transformation_set = [
        ("skiptransformation", Bypass()),
        ("discretizer", KBinsDiscretizer()),
        ("powertransformer", PowerTransformer()),
        # dense output; current scikit-learn names the argument sparse_output
        ("onehotencoder", OneHotEncoder(sparse_output=False)),
        ("polynomialfeatures", PolynomialFeatures()),
        ("normalizer", Normalizer()),
    ]
    scaler_set = [
        ("skipscaling", Bypass()),
        ("standardscaler", StandardScaler()),
        ("minmaxscaler", MinMaxScaler()),
        ("maxabsscaler", MaxAbsScaler()),
        ("robustscaler", RobustScaler(quantile_range=(25, 75))),
        (
            "quantilescalinguniform",
            QuantileTransformer(output_distribution="uniform", random_state=RANDOM_STATE),
        ),
        (
            "quantilescalingnormal",
            QuantileTransformer(output_distribution="normal", random_state=RANDOM_STATE),
        ),
    ]
    feature_preprocessing_set = [
        ("skipfeaturepreprocessing", Bypass()),
        ("pca", PCA(random_state=RANDOM_STATE)),
        ("fastica", FastICA(random_state=RANDOM_STATE)),
        ("kernelpca", KernelPCA(random_state=RANDOM_STATE)),
        ("selectkbest", SelectKBest()),
        ("variancethreshold", VarianceThreshold()),
        ("lowvariancefeatureelimination", LowVarianceFeatureElimination()),
        ("selectpercentile", SelectPercentile()),
        ("rbfsampler", RBFSampler(random_state=RANDOM_STATE)),
        ("additivechi2sampler", AdditiveChi2Sampler()),
        ("nmf", NMF(random_state=RANDOM_STATE)),
        ("nystroem", Nystroem(random_state=RANDOM_STATE)),
        ("truncatedsvd", TruncatedSVD(random_state=RANDOM_STATE)),
        ("skewedchi2sampler", SkewedChi2Sampler(random_state=RANDOM_STATE)),
        ("sparsepca", SparsePCA(random_state=RANDOM_STATE)),
        ("isomap", Isomap()),
        ("locallylinearembedding", LocallyLinearEmbedding(random_state=RANDOM_STATE)),
        ("featureagglomeration", FeatureAgglomeration()),
    ]
    estimator_feature_generator = [
        ("skipmodelfeaturegeneration", Bypass()),
        ("bernoullinbfeature", ModelbasedFeatureGenerator(BernoulliNB())),
        ("multinomialnbfeature", ModelbasedFeatureGenerator(MultinomialNB())),
        (
            "decisiontreeclassifierfeature",
            ModelbasedFeatureGenerator(DecisionTreeClassifier(random_state=RANDOM_STATE)),
        ),
        (
            "extratreesclassifierfeature",
            ModelbasedFeatureGenerator(ExtraTreesClassifier(random_state=RANDOM_STATE)),
        ),
        (
            "randomforestclassifierfeature",
            ModelbasedFeatureGenerator(RandomForestClassifier(random_state=RANDOM_STATE)),
        ),
        (
            "gradientboostingclassifierfeature",
            ModelbasedFeatureGenerator(GradientBoostingClassifier(random_state=RANDOM_STATE)),
        ),
        ("kneighborsclassifierfeature", ModelbasedFeatureGenerator(KNeighborsClassifier())),
        (
            "logisticregressionfeature",
            ModelbasedFeatureGenerator(LogisticRegression(random_state=RANDOM_STATE)),
        ),
        ("xgbclassifierfeature", ModelbasedFeatureGenerator(XGBClassifier())),
        ("svcfeature", ModelbasedFeatureGenerator(SVC(random_state=RANDOM_STATE))),
        (
            "mlpclassifierfeature",
            ModelbasedFeatureGenerator(MLPClassifier(random_state=RANDOM_STATE)),
        ),
        (
            "adaboostclassifierfeature",
            ModelbasedFeatureGenerator(AdaBoostClassifier(random_state=RANDOM_STATE)),
        ),
        ("gaussiannbfeature", ModelbasedFeatureGenerator(GaussianNB())),
        (
            "quadraticdiscriminantanalysisfeature",
            ModelbasedFeatureGenerator(QuadraticDiscriminantAnalysis()),
        ),
        (
            "gaussianprocessclassifierfeature",
            ModelbasedFeatureGenerator(GaussianProcessClassifier(random_state=RANDOM_STATE)),
        ),
        (
            "baggingclassifierfeature",
            ModelbasedFeatureGenerator(BaggingClassifier(random_state=RANDOM_STATE)),
        ),
        ("kmeanclusterfeature", ModelbasedFeatureGenerator(KMeans(random_state=RANDOM_STATE))),
        ("nusvcfeature", ModelbasedFeatureGenerator(NuSVC(random_state=RANDOM_STATE))),
    ]
    return [
        feature_transformation_set,
        scaler_set,
        feature_preprocessing_set,
        estimator_feature_generator,
    ]


def get_ac_dag():
    """A new classification search space: stages of 6, 7, 18, 19 and 17 options."""
    ac_stages = _first_four_stages()
    estimator_set = [
        ("bernoullinb", BernoulliNB()),
        ("multinomialnb", MultinomialNB()),
        ("decisiontreeclassifier", DecisionTreeClassifier(random_state=RANDOM_STATE)),
        ("extratreesclassifier", ExtraTreesClassifier(random_state=RANDOM_STATE)),
        ("randomforestclassifier", RandomForestClassifier(random_state=RANDOM_STATE)),
        ("gradientboostingclassifier", GradientBoostingClassifier(random_state=RANDOM_STATE)),
        ("kneighborsclassifier", KNeighborsClassifier()),
        ("logisticregression", LogisticRegression(random_state=RANDOM_STATE)),
        ("xgbclassifier", XGBClassifier()),
        ("svc", SVC(probability=True, random_state=RANDOM_STATE)),
        ("mlpclassifier", MLPClassifier(random_state=RANDOM_STATE)),
        ("adaboostclassifier", AdaBoostClassifier(random_state=RANDOM_STATE)),
        ("gaussiannb", GaussianNB()),
        ("quadraticdiscriminantanalysis", QuadraticDiscriminantAnalysis()),
        ("gaussianprocessclassifier", GaussianProcessClassifier(random_state=RANDOM_STATE)),
        ("baggingclassifier", BaggingClassifier(random_state=RANDOM_STATE)),
        ("nusvc", NuSVC(probability=True, random_state=RANDOM_STATE)),
    ]
    ac_stages.append(estimator_set)
    return ac_stages


def get_aic_dag():
    """A new imbalanced-classification search space: stages of 6, 7, 18, 19 and 37 options.

    The last stage holds five plain classifiers, then one ``ImbalancedClassifier`` for every
    under-sampler and classifier pair, keyed "<sampler>_<classifier>", sampler by sampler.
    """
    aic_stages = _first_four_stages()
    base_sampler_name = [
        "allknn",
        "nearmiss",
        "editednearestneighbours",
        "repeatededitednearestneighbours",
        "neighbourhoodcleaningrule",
        "tomeklinks",
        "onesidedselection",
        "randomundersampler",
    ]
    base_sampler_model = [
        AllKNN(),
        NearMiss(),
        EditedNearestNeighbours(),
        RepeatedEditedNearestNeighbours(),
        NeighbourhoodCleaningRule(),
        TomekLinks(),
        OneSidedSelection(random_state=RANDOM_STATE),
        RandomUnderSampler(random_state=RANDOM_STATE),
    ]
    base_model_name = [
        "decisiontreeclassifier",
        "kneighborsclassifier",
        "logisticregression",
        "xgbclassifier",
    ]
    base_model_model = [
        DecisionTreeClassifier(random_state=RANDOM_STATE),
        KNeighborsClassifier(),
        LogisticRegression(random_state=RANDOM_STATE),
        XGBClassifier(),
    ]
    tmp_set_ = []
    for sampler_key, sampler in zip(base_sampler_name, base_sampler_model):
        for model_key, model in zip(base_model_name, base_model_model):
            new_key = sampler_key + "_" + model_key
            tmp_set_.append((new_key, ImbalancedClassifier(base_sampler=sampler, base_model=model)))
    plain = [
        ("decisiontreeclassifier", DecisionTreeClassifier(random_state=RANDOM_STATE)),
        ("extratreesclassifier", ExtraTreesClassifier(random_state=RANDOM_STATE)),
        ("randomforestclassifier", RandomForestClassifier(random_state=RANDOM_STATE)),
        ("logisticregression", LogisticRegression(random_state=RANDOM_STATE)),
        ("xgbclassifier", XGBClassifier()),
    ]
    aic_stages.append(plain + tmp_set_)
    return aic_stages


auto_label_stage_plan = get_ac_dag()
auto_imbalanced_label_stage_plan = get_aic_dag()
