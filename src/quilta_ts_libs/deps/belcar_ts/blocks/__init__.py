"""Blocks of the time-series library: role bases, framework-native mixins and engine transformer bases."""
