
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/wt/db-source/tests/unit/AppDirs_test.cpp" "tests/CMakeFiles/unit_tests.dir/unit/AppDirs_test.cpp.o" "gcc" "tests/CMakeFiles/unit_tests.dir/unit/AppDirs_test.cpp.o.d"
  "/work/wt/db-source/tests/unit/Batch_test.cpp" "tests/CMakeFiles/unit_tests.dir/unit/Batch_test.cpp.o" "gcc" "tests/CMakeFiles/unit_tests.dir/unit/Batch_test.cpp.o.d"
  "/work/wt/db-source/tests/unit/DMFtpClientUnit_test.cpp" "tests/CMakeFiles/unit_tests.dir/unit/DMFtpClientUnit_test.cpp.o" "gcc" "tests/CMakeFiles/unit_tests.dir/unit/DMFtpClientUnit_test.cpp.o.d"
  "/work/wt/db-source/tests/unit/DataHandleBase_test.cpp" "tests/CMakeFiles/unit_tests.dir/unit/DataHandleBase_test.cpp.o" "gcc" "tests/CMakeFiles/unit_tests.dir/unit/DataHandleBase_test.cpp.o.d"
  "/work/wt/db-source/tests/unit/Database_test.cpp" "tests/CMakeFiles/unit_tests.dir/unit/Database_test.cpp.o" "gcc" "tests/CMakeFiles/unit_tests.dir/unit/Database_test.cpp.o.d"
  "/work/wt/db-source/tests/unit/DateTime_test.cpp" "tests/CMakeFiles/unit_tests.dir/unit/DateTime_test.cpp.o" "gcc" "tests/CMakeFiles/unit_tests.dir/unit/DateTime_test.cpp.o.d"
  "/work/wt/db-source/tests/unit/FileDataHandle_test.cpp" "tests/CMakeFiles/unit_tests.dir/unit/FileDataHandle_test.cpp.o" "gcc" "tests/CMakeFiles/unit_tests.dir/unit/FileDataHandle_test.cpp.o.d"
  "/work/wt/db-source/tests/unit/Files_test.cpp" "tests/CMakeFiles/unit_tests.dir/unit/Files_test.cpp.o" "gcc" "tests/CMakeFiles/unit_tests.dir/unit/Files_test.cpp.o.d"
  "/work/wt/db-source/tests/unit/Format_test.cpp" "tests/CMakeFiles/unit_tests.dir/unit/Format_test.cpp.o" "gcc" "tests/CMakeFiles/unit_tests.dir/unit/Format_test.cpp.o.d"
  "/work/wt/db-source/tests/unit/IniFiles_test.cpp" "tests/CMakeFiles/unit_tests.dir/unit/IniFiles_test.cpp.o" "gcc" "tests/CMakeFiles/unit_tests.dir/unit/IniFiles_test.cpp.o.d"
  "/work/wt/db-source/tests/unit/Language_test.cpp" "tests/CMakeFiles/unit_tests.dir/unit/Language_test.cpp.o" "gcc" "tests/CMakeFiles/unit_tests.dir/unit/Language_test.cpp.o.d"
  "/work/wt/db-source/tests/unit/Logon_test.cpp" "tests/CMakeFiles/unit_tests.dir/unit/Logon_test.cpp.o" "gcc" "tests/CMakeFiles/unit_tests.dir/unit/Logon_test.cpp.o.d"
  "/work/wt/db-source/tests/unit/Logs_test.cpp" "tests/CMakeFiles/unit_tests.dir/unit/Logs_test.cpp.o" "gcc" "tests/CMakeFiles/unit_tests.dir/unit/Logs_test.cpp.o.d"
  "/work/wt/db-source/tests/unit/Loop_test.cpp" "tests/CMakeFiles/unit_tests.dir/unit/Loop_test.cpp.o" "gcc" "tests/CMakeFiles/unit_tests.dir/unit/Loop_test.cpp.o.d"
  "/work/wt/db-source/tests/unit/MainDatabase_test.cpp" "tests/CMakeFiles/unit_tests.dir/unit/MainDatabase_test.cpp.o" "gcc" "tests/CMakeFiles/unit_tests.dir/unit/MainDatabase_test.cpp.o.d"
  "/work/wt/db-source/tests/unit/NetFtpClient_test.cpp" "tests/CMakeFiles/unit_tests.dir/unit/NetFtpClient_test.cpp.o" "gcc" "tests/CMakeFiles/unit_tests.dir/unit/NetFtpClient_test.cpp.o.d"
  "/work/wt/db-source/tests/unit/NetFtpDirectoryTree_test.cpp" "tests/CMakeFiles/unit_tests.dir/unit/NetFtpDirectoryTree_test.cpp.o" "gcc" "tests/CMakeFiles/unit_tests.dir/unit/NetFtpDirectoryTree_test.cpp.o.d"
  "/work/wt/db-source/tests/unit/NetFtpListing_test.cpp" "tests/CMakeFiles/unit_tests.dir/unit/NetFtpListing_test.cpp.o" "gcc" "tests/CMakeFiles/unit_tests.dir/unit/NetFtpListing_test.cpp.o.d"
  "/work/wt/db-source/tests/unit/NetSocket_test.cpp" "tests/CMakeFiles/unit_tests.dir/unit/NetSocket_test.cpp.o" "gcc" "tests/CMakeFiles/unit_tests.dir/unit/NetSocket_test.cpp.o.d"
  "/work/wt/db-source/tests/unit/Service_test.cpp" "tests/CMakeFiles/unit_tests.dir/unit/Service_test.cpp.o" "gcc" "tests/CMakeFiles/unit_tests.dir/unit/Service_test.cpp.o.d"
  "/work/wt/db-source/tests/unit/SybaseExport_test.cpp" "tests/CMakeFiles/unit_tests.dir/unit/SybaseExport_test.cpp.o" "gcc" "tests/CMakeFiles/unit_tests.dir/unit/SybaseExport_test.cpp.o.d"
  "/work/wt/db-source/tests/unit/SybaseLoad_test.cpp" "tests/CMakeFiles/unit_tests.dir/unit/SybaseLoad_test.cpp.o" "gcc" "tests/CMakeFiles/unit_tests.dir/unit/SybaseLoad_test.cpp.o.d"
  "/work/wt/db-source/tests/unit/SybaseTableImport_test.cpp" "tests/CMakeFiles/unit_tests.dir/unit/SybaseTableImport_test.cpp.o" "gcc" "tests/CMakeFiles/unit_tests.dir/unit/SybaseTableImport_test.cpp.o.d"
  "/work/wt/db-source/tests/unit/Text_test.cpp" "tests/CMakeFiles/unit_tests.dir/unit/Text_test.cpp.o" "gcc" "tests/CMakeFiles/unit_tests.dir/unit/Text_test.cpp.o.d"
  "/work/wt/db-source/tests/unit/UnitFile_test.cpp" "tests/CMakeFiles/unit_tests.dir/unit/UnitFile_test.cpp.o" "gcc" "tests/CMakeFiles/unit_tests.dir/unit/UnitFile_test.cpp.o.d"
  "/work/wt/db-source/tests/unit/VEKPelSQL_test.cpp" "tests/CMakeFiles/unit_tests.dir/unit/VEKPelSQL_test.cpp.o" "gcc" "tests/CMakeFiles/unit_tests.dir/unit/VEKPelSQL_test.cpp.o.d"
  "/work/wt/db-source/tests/unit/VEKPelUnit_test.cpp" "tests/CMakeFiles/unit_tests.dir/unit/VEKPelUnit_test.cpp.o" "gcc" "tests/CMakeFiles/unit_tests.dir/unit/VEKPelUnit_test.cpp.o.d"
  "/work/wt/db-source/tests/unit/VEKServMain_test.cpp" "tests/CMakeFiles/unit_tests.dir/unit/VEKServMain_test.cpp.o" "gcc" "tests/CMakeFiles/unit_tests.dir/unit/VEKServMain_test.cpp.o.d"
  "/work/wt/db-source/tests/unit/VEKServTasks_test.cpp" "tests/CMakeFiles/unit_tests.dir/unit/VEKServTasks_test.cpp.o" "gcc" "tests/CMakeFiles/unit_tests.dir/unit/VEKServTasks_test.cpp.o.d"
  "/work/wt/db-source/tests/unit/VEKServTick_test.cpp" "tests/CMakeFiles/unit_tests.dir/unit/VEKServTick_test.cpp.o" "gcc" "tests/CMakeFiles/unit_tests.dir/unit/VEKServTick_test.cpp.o.d"
  "/work/wt/db-source/tests/unit/ValidatePartnerFile_test.cpp" "tests/CMakeFiles/unit_tests.dir/unit/ValidatePartnerFile_test.cpp.o" "gcc" "tests/CMakeFiles/unit_tests.dir/unit/ValidatePartnerFile_test.cpp.o.d"
  "/work/wt/db-source/tests/unit/Variant_test.cpp" "tests/CMakeFiles/unit_tests.dir/unit/Variant_test.cpp.o" "gcc" "tests/CMakeFiles/unit_tests.dir/unit/Variant_test.cpp.o.d"
  "/work/wt/db-source/tests/unit/Window_test.cpp" "tests/CMakeFiles/unit_tests.dir/unit/Window_test.cpp.o" "gcc" "tests/CMakeFiles/unit_tests.dir/unit/Window_test.cpp.o.d"
  "/work/wt/db-source/tests/unit/dmATAM_test.cpp" "tests/CMakeFiles/unit_tests.dir/unit/dmATAM_test.cpp.o" "gcc" "tests/CMakeFiles/unit_tests.dir/unit/dmATAM_test.cpp.o.d"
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
