# Empty dependencies file for tool_vekwatch.
# This may be replaced when dependencies are built.
