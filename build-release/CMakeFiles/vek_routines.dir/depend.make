# Empty dependencies file for vek_routines.
# This may be replaced when dependencies are built.
