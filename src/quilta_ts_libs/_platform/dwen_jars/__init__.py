"""The forecasting toolkit's jar bundle: the "jars" folder beside this file holds the "*.jar" files
that local and cluster Spark sessions load ("spark.jars"). This library ships none, so the folder
is empty and the setting is the empty text, which Spark ignores."""
