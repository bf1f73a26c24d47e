# Empty dependencies file for vek_service.
# This may be replaced when dependencies are built.
