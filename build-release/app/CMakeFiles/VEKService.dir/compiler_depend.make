# Empty compiler generated dependencies file for VEKService.
# This may be replaced when dependencies are built.
