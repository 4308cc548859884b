"""Back-ends of the time-series containers: the table that holds a container's rows (pandas or
Spark) and serves the container's message fields on demand."""
