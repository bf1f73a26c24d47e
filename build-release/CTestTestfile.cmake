# CMake generated Testfile for 
# Source directory: /work/wt/db-source
# Build directory: /work/wt/db-source/build-release
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("platform")
subdirs("app")
subdirs("tools")
subdirs("tests")
subdirs("bench")
