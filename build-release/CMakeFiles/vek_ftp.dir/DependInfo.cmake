
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/wt/db-source/ftp/DMFtpClientUnit.cpp" "CMakeFiles/vek_ftp.dir/ftp/DMFtpClientUnit.cpp.o" "gcc" "CMakeFiles/vek_ftp.dir/ftp/DMFtpClientUnit.cpp.o.d"
  "/work/wt/db-source/ftp/FtpLimits.cpp" "CMakeFiles/vek_ftp.dir/ftp/FtpLimits.cpp.o" "gcc" "CMakeFiles/vek_ftp.dir/ftp/FtpLimits.cpp.o.d"
  "/work/wt/db-source/ftp/GraphNodes.cpp" "CMakeFiles/vek_ftp.dir/ftp/GraphNodes.cpp.o" "gcc" "CMakeFiles/vek_ftp.dir/ftp/GraphNodes.cpp.o.d"
  "/work/wt/db-source/ftp/NetFtp.cpp" "CMakeFiles/vek_ftp.dir/ftp/NetFtp.cpp.o" "gcc" "CMakeFiles/vek_ftp.dir/ftp/NetFtp.cpp.o.d"
  "/work/wt/db-source/ftp/NetFtpListing.cpp" "CMakeFiles/vek_ftp.dir/ftp/NetFtpListing.cpp.o" "gcc" "CMakeFiles/vek_ftp.dir/ftp/NetFtpListing.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/work/wt/db-source/build-release/CMakeFiles/vek_routines.dir/DependInfo.cmake"
  "/work/wt/db-source/build-release/platform/CMakeFiles/vek_platform.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
