# Empty dependencies file for vek_platform.
# This may be replaced when dependencies are built.
