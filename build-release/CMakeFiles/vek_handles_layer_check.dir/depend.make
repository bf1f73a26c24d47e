# Empty dependencies file for vek_handles_layer_check.
# This may be replaced when dependencies are built.
