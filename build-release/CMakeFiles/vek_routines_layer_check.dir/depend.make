# Empty dependencies file for vek_routines_layer_check.
# This may be replaced when dependencies are built.
