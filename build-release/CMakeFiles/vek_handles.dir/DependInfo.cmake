
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/wt/db-source/handles/DataHandles.cpp" "CMakeFiles/vek_handles.dir/handles/DataHandles.cpp.o" "gcc" "CMakeFiles/vek_handles.dir/handles/DataHandles.cpp.o.d"
  "/work/wt/db-source/handles/FTPDataHandle.cpp" "CMakeFiles/vek_handles.dir/handles/FTPDataHandle.cpp.o" "gcc" "CMakeFiles/vek_handles.dir/handles/FTPDataHandle.cpp.o.d"
  "/work/wt/db-source/handles/FileDataHandle.cpp" "CMakeFiles/vek_handles.dir/handles/FileDataHandle.cpp.o" "gcc" "CMakeFiles/vek_handles.dir/handles/FileDataHandle.cpp.o.d"
  "/work/wt/db-source/handles/ObjectProperties.cpp" "CMakeFiles/vek_handles.dir/handles/ObjectProperties.cpp.o" "gcc" "CMakeFiles/vek_handles.dir/handles/ObjectProperties.cpp.o.d"
  "/work/wt/db-source/handles/SybaseDataHandle.cpp" "CMakeFiles/vek_handles.dir/handles/SybaseDataHandle.cpp.o" "gcc" "CMakeFiles/vek_handles.dir/handles/SybaseDataHandle.cpp.o.d"
  "/work/wt/db-source/handles/SybaseDecoderLoad.cpp" "CMakeFiles/vek_handles.dir/handles/SybaseDecoderLoad.cpp.o" "gcc" "CMakeFiles/vek_handles.dir/handles/SybaseDecoderLoad.cpp.o.d"
  "/work/wt/db-source/handles/SybaseExport.cpp" "CMakeFiles/vek_handles.dir/handles/SybaseExport.cpp.o" "gcc" "CMakeFiles/vek_handles.dir/handles/SybaseExport.cpp.o.d"
  "/work/wt/db-source/handles/SybaseLastExport.cpp" "CMakeFiles/vek_handles.dir/handles/SybaseLastExport.cpp.o" "gcc" "CMakeFiles/vek_handles.dir/handles/SybaseLastExport.cpp.o.d"
  "/work/wt/db-source/handles/SybaseTableImport.cpp" "CMakeFiles/vek_handles.dir/handles/SybaseTableImport.cpp.o" "gcc" "CMakeFiles/vek_handles.dir/handles/SybaseTableImport.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/work/wt/db-source/build-release/CMakeFiles/vek_ftp.dir/DependInfo.cmake"
  "/work/wt/db-source/build-release/CMakeFiles/vek_routines.dir/DependInfo.cmake"
  "/work/wt/db-source/build-release/platform/CMakeFiles/vek_platform.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
