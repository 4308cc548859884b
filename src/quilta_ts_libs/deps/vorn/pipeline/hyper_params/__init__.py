"""Named parameter grids of the pipeline search, one table module per grid.

Each module offers `PARAM_GRID`: a map from "<step name>__<parameter>" to the list of values
the search tries for that parameter. The step name is the one the stage graph gives a bare
step, its class name in lower case (``randomforestregressor``); a search applies to each
candidate pipeline the entries whose step name is one of the pipeline's steps.
"""
