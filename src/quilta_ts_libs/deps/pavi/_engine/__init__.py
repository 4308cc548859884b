"""Engine plumbing: the process-wide context, the package table, the bridge and its shims."""
