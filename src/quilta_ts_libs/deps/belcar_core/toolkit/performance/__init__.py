"""Benchmark corpora of texts for throughput measurements."""
