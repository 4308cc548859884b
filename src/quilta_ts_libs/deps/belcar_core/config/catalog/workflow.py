"""Catalog of the workflows that the artifact server offers: the model catalog's name grammar,
aliases and filters over the artifact kind "workflows"."""

from quilta_ts_libs.deps.belcar_core.toolkit import chanlog

from ...toolkit.errors import fault_reporter
from . import model

log = chanlog.use_channel("CFGGBSWFL")
error = fault_reporter.get(log)


class WorkflowCatalog(model.ModelCatalog):
    """Catalog of workflows available for download."""

    def get_workflows(self, username=None, password=None):
        all_workflows = self._get_all_artifacts("workflows", username, password)
        all_workflows = self.alias_filter_models(all_workflows)
        return WorkflowCatalog(all_workflows, self.library_version, self.artifact_path)

    def get_alias_models(self, username=None, password=None):
        return self.get_workflows(username, password).filter_non_aliased()

    def filter_non_aliased(self):
        kept = {name: url for name, url in self.items() if len(name.split("_")) == 4}
        return WorkflowCatalog(kept, self.library_version, self.artifact_path)

    def filter_non_latest(self):
        latest = self._filter_non_latest(self.filter_non_aliased())
        return WorkflowCatalog(latest, self.library_version, self.artifact_path)

    def get_latest_models(self, username=None, password=None):
        return self.get_workflows(username, password).filter_non_latest()
