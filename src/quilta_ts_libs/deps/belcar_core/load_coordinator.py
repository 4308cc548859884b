"""Registry of loadable module classes: module identifier (the `block_id`, `workflow_id` or
`resource_id` of a saved module's "config.yml") to the class whose `load` reads it."""

MODULE_REGISTRY = {}
