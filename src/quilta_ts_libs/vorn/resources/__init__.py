"""Package data of the library: pictures and other files looked up with importlib.resources."""
