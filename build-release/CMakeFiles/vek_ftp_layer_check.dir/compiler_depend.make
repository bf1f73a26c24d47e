# Empty compiler generated dependencies file for vek_ftp_layer_check.
# This may be replaced when dependencies are built.
