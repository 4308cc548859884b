"""Parameter grids of the pipeline search.

An `OptionSpace` holds one grid: a map from parameter key to the list of values the search
tries for it. It starts empty or as a private deep copy of a named grid, a table `PARAM_GRID`
in a module of the package `hyper_params` that is loaded when the first grid of its type is
built. Keys have the pipeline form "<step name>__<parameter>", the step name being the name
the stage graph gives the step (a bare step is named after its class in lower case).
"""

import copy
import importlib
import logging

LOGGER = logging.getLogger(__name__)

# Grid type -> table module, relative to this module's package, in the order they are tested.
_GRID_MODULES = (
    ("classification_fine_grid", ".hyper_params.classification_fine_grid"),
    ("regression_fine_grid", ".hyper_params.regression_fine_grid"),
    ("anomaly_detection_fine_grid", ".hyper_params.anomaly_detection_fine_grid"),
    ("survival_analysis_fine_grid", ".hyper_params.survival_analysis_fine_grid"),
    ("imbalanced_classification_fine_grid", ".hyper_params.imbalanced_fine_grid"),
    ("imputation_iid_grid", ".hyper_params.imputation_iid_grid"),
    ("imputation_time_series_grid", ".hyper_params.imputation_time_series_grid"),
    ("sequence_forecast_fine_grid", ".hyper_params.sequence_forecast_fine_grid"),
)

GRID_TYPES = ("empty",) + tuple(name for name, _ in _GRID_MODULES)


class OptionSpace:
    """The parameter grid of a pipeline search.

    Parameters
    ----------
    gridtype : str, default "empty"
        "empty" or the name of a named grid (see `GRID_TYPES`); any other value raises
        ``ValueError``, since a search would otherwise run silently without the grid asked for.
        A named grid whose table module lacks ``PARAM_GRID`` raises ``ImportError``.

    Attributes
    ----------
    default_param_grid : dict
        The grid: "<step>__<param>" -> list of values to try.
    """

    def __init__(self, gridtype="empty"):
        self.default_param_grid = {}
        if gridtype == "empty":
            self.default_param_grid = {}
            return
        for name, module_name in _GRID_MODULES:
            if gridtype == name:
                table = importlib.import_module(module_name, __package__)
                try:
                    grid = table.PARAM_GRID
                except AttributeError:
                    raise ImportError(
                        "cannot import name 'PARAM_GRID' from %r" % table.__name__,
                        name=table.__name__,
                    ) from None
                self.default_param_grid = copy.deepcopy(grid)
                return
        message = "Wrong gridtype provided: %r. Available types are %s." % (
            gridtype,
            ", ".join('"%s"' % name for name in GRID_TYPES),
        )
        raise ValueError(message)

    def get_param(self, key):
        """The value stored under `key` (not a copy), or a new empty map when there is none."""
        if key in self.default_param_grid:
            return self.default_param_grid[key]
        return {}

    def get_param_grid(self):
        """The grid map itself; changes made through it change the grid."""
        return self.default_param_grid

    def set_param(self, key, value):
        """Store `value` under `key`, adding the key or replacing its value.

        Parameters
        ----------
        key : str
            Parameter key "<step name>__<parameter>".
        value : list
            Values the search tries for the parameter.
        """
        self.default_param_grid[key] = value

    def set_param_grid(self, key_value_dict):
        """Replace the grid by a new map holding the entries of `key_value_dict`.

        `key_value_dict` is a map or a sequence of key-value pairs; the values are stored
        as given, not copied.
        """
        self.default_param_grid = {}
        self.default_param_grid.update(key_value_dict)

    def __str__(self):
        return "%s(Parameters=%s)" % (type(self).__name__, self.default_param_grid)

    def __repr__(self):
        return self.__str__()
