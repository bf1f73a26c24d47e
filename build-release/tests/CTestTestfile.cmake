# CMake generated Testfile for 
# Source directory: /work/wt/db-source/tests
# Build directory: /work/wt/db-source/build-release/tests
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/db-source/build-release/tests/unit_tests[1]_include.cmake")
include("/work/wt/db-source/build-release/tests/integration_tests[1]_include.cmake")
