"""Resource Catalog used to obtain available resources, and filter them based on qualifiers.
"""

from quilta_ts_libs.deps.belcar_core.toolkit import chanlog, isvalidversion

from ...toolkit.errors import fault_reporter
from . import base
from ... import config

log = chanlog.use_channel("CFGGBSRSC")
error = fault_reporter.get(log)


class ResourceCatalog(base.BaseCatalog):

    def get_resources(self, username=None, password=None):
        all_resources = self._get_all_artifacts("resources", username, password)
        return ResourceCatalog(self.alias_filter_resources(all_resources), self.library_version, self.artifact_path)

    def get_alias_resources(self, username=None, password=None):
        return self.get_resources(username, password).filter_non_aliased()

    def get_latest_resources(self, username=None, password=None):
        return self.get_resources(username, password).filter_non_latest()

    def filter_non_aliased(self):
        kept = {key: url for key, url in self.items() if ResourceCatalog.is_aliased(key)}
        return ResourceCatalog(kept, self.library_version, self.artifact_path)

    def filter_non_latest(self):
        latest = self._filter_non_latest(self.filter_non_aliased())
        return ResourceCatalog(latest, self.library_version, self.artifact_path)

    def filter_by_resource_type(self, *resource_types):
        return ResourceCatalog(self._filter_begin(*resource_types), self.library_version, self.artifact_path)

    def filter_by_resource_shortname(self, *resource_shortnames):
        return ResourceCatalog(self._filter_inner(*resource_shortnames), self.library_version, self.artifact_path)

    def filter_by_block_type(self, *block_types):
        return ResourceCatalog(self._filter_inner(*block_types), self.library_version, self.artifact_path)

    def filter_by_block_shortname(self, *block_shortnames):
        return ResourceCatalog(self._filter_inner(*block_shortnames), self.library_version, self.artifact_path)

    def filter_by_language(self, *languages):
        return ResourceCatalog(self._filter_inner(*languages), self.library_version, self.artifact_path)

    def filter_by_library_version(self, *library_versions):
        def formatter(ver):
            return "v" + ver.replace(".", "-")
        return ResourceCatalog(self._filter_inner(*library_versions, formatter=formatter),
                               self.library_version, self.artifact_path)

    def filter_by_resource_description(self, *descriptions):
        return ResourceCatalog(self._filter_end(*descriptions), self.library_version, self.artifact_path)

    @staticmethod
    def _split_resource_key(resource_key):
        """The eight named fields of a resource key, read from both ends."""
        error.type_check("<COR53460717E>", str, resource_key=resource_key)
        fields = resource_key.split("_")
        resource_type = fields.pop(0) if fields else None
        resource_shortname = fields.pop(0) if fields else None
        library_version = None
        if fields and not ResourceCatalog.is_aliased(resource_key):
            library_version = ".".join(fields.pop(0).lstrip("v").split("-"))
        timestamp = None
        if fields:
            timestamp = base._get_timestamp(fields.pop().split("-"))
        description = fields.pop() if fields else None
        language = None
        if len(fields) >= 2 and fields[-2] == "lang":
            language = fields.pop()
            fields.pop()
        block_type = fields.pop(0) if fields else None
        block_shortname = fields.pop(0) if fields else None
        return {
            "resource_type": resource_type,
            "resource_shortname": resource_shortname,
            "library_version": library_version,
            "block_type": block_type,
            "block_shortname": block_shortname,
            "language": language,
            "description": description,
            "timestamp": timestamp,
        }

    @staticmethod
    def _check_valid_resource(resource_dict):
        """The first false of resource type, short name, version validity, timestamp and
        description; the description when all hold."""
        for value in (resource_dict["resource_type"], resource_dict["resource_shortname"],
                      isvalidversion(resource_dict["library_version"]), resource_dict["timestamp"]):
            if not value:
                return value
        return resource_dict["description"]

    def alias_filter_resources(self, resources):
        """`resources` (key to archive URL) without invalid keys and resources for a newer
        library, plus for every valid resource its six-field alias key mapped to the URL of
        the newest version."""
        error.type_check("<COR50327132E>", dict, resources=resources)
        filtered_resources = dict(resources)
        for resource, url in resources.items():
            log.debug("For resource: {}".format(resource))
            resource_dict = self._split_resource_key(resource)
            if not self._check_valid_resource(resource_dict):
                log.debug("First level invalid resource: {}".format(resource))
                if not isinstance(url, str):
                    log.debug("Catalog value invalid and will not be returned: %s", resource)
                    filtered_resources.pop(resource, None)
                    continue
                resource_dict = self._split_resource_key(base.archive_name(url))
                if not self._check_valid_resource(resource_dict):
                    log.debug("Invalid zip resource found and will not be returned: %s", resource)
                    filtered_resources.pop(resource, None)
                continue
            log.debug("Resource %s is considered valid", resource)
            resource_version = resource_dict["library_version"]
            if config.compare_versions(resource_version, self.library_version) == 1:
                log.debug("Resource %s requires library version >= %s", resource, resource_version)
                filtered_resources.pop(resource, None)
                continue
            alias = "_".join([
                resource_dict["resource_type"], resource_dict["resource_shortname"],
                resource_dict["block_type"] or "multi", resource_dict["block_shortname"] or "multi",
                resource_dict["language"] or "multi", resource_dict["description"]])
            log.debug("Resource %s has alias %s", resource, alias)
            if alias not in filtered_resources:
                filtered_resources[alias] = url
                continue
            other_name_obj = self._split_resource_key(base.archive_name(filtered_resources[alias]))
            if other_name_obj.get("library_version") is None or resource_dict.get("library_version") is None:
                continue
            this_is_newer = base.BaseCatalog.compare_module_versions(resource_dict, other_name_obj)
            if this_is_newer == 0:
                # One duplicate upload must not break every listing and every fetch: the
                # alias keeps the resource it already points to.
                log.warning("Two resources are exactly the same version! This: %s; alias %s keeps %s",
                            resource, alias, filtered_resources[alias])
                continue
            if this_is_newer == 1:
                filtered_resources[alias] = url
        return filtered_resources

    @staticmethod
    def is_aliased(key):
        """True when the key has exactly six "_"-separated fields."""
        return len(key.split("_")) == 6
