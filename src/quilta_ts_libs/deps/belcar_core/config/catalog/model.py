from quilta_ts_libs.deps.belcar_core.toolkit import chanlog
from re import match

from ...toolkit.errors import fault_reporter
from . import base
from ... import config

log = chanlog.use_channel("CFGGBSMDL")
error = fault_reporter.get(log)

_VERSION_PART = r"^v[0-9]+\-[0-9]+\-[0-9]+$"


class ModelCatalog(base.BaseCatalog):
    """Catalog of models available for download."""

    def get_models(self, username=None, password=None):
        all_models = self._get_all_artifacts("blocks", username, password)
        all_models = self.alias_filter_models(all_models)
        return ModelCatalog(all_models, self.library_version, self.artifact_path)

    def get_alias_models(self, username=None, password=None):
        return self.get_models(username, password).filter_non_aliased()

    def get_latest_models(self, username=None, password=None):
        return self.get_models(username, password).filter_non_latest()

    def filter_non_aliased(self):
        kept = {name: url for name, url in self.items() if len(name.split("_")) == 4}
        return ModelCatalog(kept, self.library_version, self.artifact_path)

    def filter_non_latest(self):
        latest = self._filter_non_latest(self.filter_non_aliased())
        return ModelCatalog(latest, self.library_version, self.artifact_path)

    def filter_by_block_type(self, *block_types):
        return ModelCatalog(self._filter_begin(*block_types), self.library_version, self.artifact_path)

    def filter_by_block_shortname(self, *block_shortnames):
        return ModelCatalog(self._filter_inner(*block_shortnames), self.library_version, self.artifact_path)

    def filter_by_model_language(self, *model_languages):
        return ModelCatalog(self._filter_inner(*model_languages), self.library_version, self.artifact_path)

    def filter_by_library_version(self, *library_versions):
        return ModelCatalog(self._filter_inner(*library_versions, formatter=_version_in_name),
                            self.library_version, self.artifact_path)

    def filter_by_model_description(self, *model_descriptions):
        return ModelCatalog(self._filter_end(*model_descriptions), self.library_version, self.artifact_path)

    @staticmethod
    def _split_model_name(model):
        """The six components of a model name ("block_type", "block_shortname",
        "library_version", "language", "description", "timestamp"); absent ones are None."""
        error.type_check("<COR89833884E>", str, model=model)
        parts = model.split("_")
        block_type = parts[0]
        block_shortname = parts[1] if len(parts) >= 2 else None
        library_version = None
        if len(parts) >= 3 and match(_VERSION_PART, parts[2]) and "\n" not in parts[2]:
            library_version = parts[2][1:].replace("-", ".")
        language = None
        if "lang_" in model:
            language = model.split("lang_")[-1].split("_")[0]
        stamp_pieces = parts[-1].split("-")
        timestamp = base._get_timestamp(stamp_pieces)
        description = None
        if language:
            description = model.split("lang_" + language + "_")[-1].split("_")[0]
        elif timestamp:
            marker = "-".join(stamp_pieces[:3])
            description = model.split(marker)[0].strip("_").split("_")[-1]
        return {
            "block_type": block_type,
            "block_shortname": block_shortname,
            "library_version": library_version,
            "language": language,
            "description": description,
            "timestamp": timestamp,
        }

    @staticmethod
    def _is_model_name_valid(name_dict):
        """True when the block type, short name, library version and timestamp are set."""
        for key in ("block_type", "block_shortname", "library_version", "timestamp"):
            if not name_dict[key]:
                return False
        return True

    def alias_filter_models(self, models):
        """`models` (full name to archive URL) without invalid names and models for a newer
        library, plus for every aliasable model the alias of its four name components mapped
        to the URL of the newest version."""
        error.type_check("<COR85584002E>", dict, models=models)
        output_models = dict(models)
        for name, url in models.items():
            name_dict = ModelCatalog._split_model_name(name)
            version = name_dict["library_version"]
            if not ModelCatalog._is_model_name_valid(name_dict):
                if isinstance(url, str) and ModelCatalog._is_model_name_valid(
                        ModelCatalog._split_model_name(base.archive_name(url))):
                    continue
                log.debug("Invalid zip model found and will not be returned: %s", name)
                output_models.pop(name, None)
                continue
            log.debug("Model %s is considered valid", name)
            model_version_is_newer = config.compare_versions(version, self.library_version)
            if model_version_is_newer == 1:
                log.debug("Model %s requires library version >= %s", name, version)
                output_models.pop(name, None)
                continue
            if not all(name_dict[k] for k in ("block_type", "block_shortname", "language", "description")):
                continue
            alias_name = "_".join(name_dict[k] for k in ("block_type", "block_shortname", "language", "description"))
            log.debug("Model %s has alias %s", name, alias_name)
            if alias_name not in output_models:
                output_models[alias_name] = url
                continue
            other_name_dict = ModelCatalog._split_model_name(base.archive_name(output_models[alias_name]))
            this_is_newer = base.BaseCatalog.compare_module_versions(name_dict, other_name_dict)
            if this_is_newer == 0:
                # One duplicate upload must not break every listing and every fetch: the
                # alias keeps the model it already points to.
                log.warning("Two models are exactly the same version! This: %s; alias %s keeps %s",
                            name, alias_name, output_models[alias_name])
                continue
            if this_is_newer == 1:
                output_models[alias_name] = url
        return output_models


def _version_in_name(version):
    return "v" + version.replace(".", "-")
