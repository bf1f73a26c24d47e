# Empty dependencies file for vek_ftp.
# This may be replaced when dependencies are built.
