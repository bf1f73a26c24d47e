# Empty compiler generated dependencies file for tool_mkmaindb.
# This may be replaced when dependencies are built.
