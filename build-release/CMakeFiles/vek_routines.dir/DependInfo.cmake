
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/wt/db-source/service/AppDirs.cpp" "CMakeFiles/vek_routines.dir/service/AppDirs.cpp.o" "gcc" "CMakeFiles/vek_routines.dir/service/AppDirs.cpp.o.d"
  "/work/wt/db-source/service/Delays.cpp" "CMakeFiles/vek_routines.dir/service/Delays.cpp.o" "gcc" "CMakeFiles/vek_routines.dir/service/Delays.cpp.o.d"
  "/work/wt/db-source/service/Logs.cpp" "CMakeFiles/vek_routines.dir/service/Logs.cpp.o" "gcc" "CMakeFiles/vek_routines.dir/service/Logs.cpp.o.d"
  "/work/wt/db-source/service/ServiceLog.cpp" "CMakeFiles/vek_routines.dir/service/ServiceLog.cpp.o" "gcc" "CMakeFiles/vek_routines.dir/service/ServiceLog.cpp.o.d"
  "/work/wt/db-source/service/ShareUnit.cpp" "CMakeFiles/vek_routines.dir/service/ShareUnit.cpp.o" "gcc" "CMakeFiles/vek_routines.dir/service/ShareUnit.cpp.o.d"
  "/work/wt/db-source/service/VEKDMUnit.cpp" "CMakeFiles/vek_routines.dir/service/VEKDMUnit.cpp.o" "gcc" "CMakeFiles/vek_routines.dir/service/VEKDMUnit.cpp.o.d"
  "/work/wt/db-source/service/VEKPelSQL.cpp" "CMakeFiles/vek_routines.dir/service/VEKPelSQL.cpp.o" "gcc" "CMakeFiles/vek_routines.dir/service/VEKPelSQL.cpp.o.d"
  "/work/wt/db-source/service/VEKPelUnit.cpp" "CMakeFiles/vek_routines.dir/service/VEKPelUnit.cpp.o" "gcc" "CMakeFiles/vek_routines.dir/service/VEKPelUnit.cpp.o.d"
  "/work/wt/db-source/service/VEKServTasks.cpp" "CMakeFiles/vek_routines.dir/service/VEKServTasks.cpp.o" "gcc" "CMakeFiles/vek_routines.dir/service/VEKServTasks.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/work/wt/db-source/build-release/platform/CMakeFiles/vek_platform.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
