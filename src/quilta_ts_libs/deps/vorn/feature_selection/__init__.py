"""Feature selectors of the pipeline searches."""
