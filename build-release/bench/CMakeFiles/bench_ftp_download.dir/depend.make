# Empty dependencies file for bench_ftp_download.
# This may be replaced when dependencies are built.
