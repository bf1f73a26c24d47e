# Empty compiler generated dependencies file for vek_service_layer_check.
# This may be replaced when dependencies are built.
