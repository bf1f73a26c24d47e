# Empty dependencies file for vek_objectdb.
# This may be replaced when dependencies are built.
