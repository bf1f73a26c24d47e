
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/wt/db-source/tests/integration/DMFtpClient_test.cpp" "tests/CMakeFiles/integration_tests.dir/integration/DMFtpClient_test.cpp.o" "gcc" "tests/CMakeFiles/integration_tests.dir/integration/DMFtpClient_test.cpp.o.d"
  "/work/wt/db-source/tests/integration/DatabaseTask_test.cpp" "tests/CMakeFiles/integration_tests.dir/integration/DatabaseTask_test.cpp.o" "gcc" "tests/CMakeFiles/integration_tests.dir/integration/DatabaseTask_test.cpp.o.d"
  "/work/wt/db-source/tests/integration/FolderTask_test.cpp" "tests/CMakeFiles/integration_tests.dir/integration/FolderTask_test.cpp.o" "gcc" "tests/CMakeFiles/integration_tests.dir/integration/FolderTask_test.cpp.o.d"
  "/work/wt/db-source/tests/integration/FtpTask_test.cpp" "tests/CMakeFiles/integration_tests.dir/integration/FtpTask_test.cpp.o" "gcc" "tests/CMakeFiles/integration_tests.dir/integration/FtpTask_test.cpp.o.d"
  "/work/wt/db-source/tests/integration/MariaDb_test.cpp" "tests/CMakeFiles/integration_tests.dir/integration/MariaDb_test.cpp.o" "gcc" "tests/CMakeFiles/integration_tests.dir/integration/MariaDb_test.cpp.o.d"
  "/work/wt/db-source/tests/integration/MkMainDb_test.cpp" "tests/CMakeFiles/integration_tests.dir/integration/MkMainDb_test.cpp.o" "gcc" "tests/CMakeFiles/integration_tests.dir/integration/MkMainDb_test.cpp.o.d"
  "/work/wt/db-source/tests/integration/NetFtp_test.cpp" "tests/CMakeFiles/integration_tests.dir/integration/NetFtp_test.cpp.o" "gcc" "tests/CMakeFiles/integration_tests.dir/integration/NetFtp_test.cpp.o.d"
  "/work/wt/db-source/tests/integration/VEKService_test.cpp" "tests/CMakeFiles/integration_tests.dir/integration/VEKService_test.cpp.o" "gcc" "tests/CMakeFiles/integration_tests.dir/integration/VEKService_test.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/work/wt/db-source/build-release/CMakeFiles/vek_service.dir/DependInfo.cmake"
  "/work/wt/db-source/build-release/CMakeFiles/vek_handles.dir/DependInfo.cmake"
  "/work/wt/db-source/build-release/CMakeFiles/vek_ftp.dir/DependInfo.cmake"
  "/work/wt/db-source/build-release/CMakeFiles/vek_routines.dir/DependInfo.cmake"
  "/work/wt/db-source/build-release/platform/CMakeFiles/vek_platform.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
