
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/wt/db-source/bench/tick_scale.cpp" "bench/CMakeFiles/bench_tick_scale.dir/tick_scale.cpp.o" "gcc" "bench/CMakeFiles/bench_tick_scale.dir/tick_scale.cpp.o.d"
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
