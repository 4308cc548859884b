"""Private boundary modules between the Python package and the C++ extension."""
