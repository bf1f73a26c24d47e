
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/wt/db-source/platform/db/DataSet.cpp" "platform/CMakeFiles/vek_platform.dir/db/DataSet.cpp.o" "gcc" "platform/CMakeFiles/vek_platform.dir/db/DataSet.cpp.o.d"
  "/work/wt/db-source/platform/db/Database.cpp" "platform/CMakeFiles/vek_platform.dir/db/Database.cpp.o" "gcc" "platform/CMakeFiles/vek_platform.dir/db/Database.cpp.o.d"
  "/work/wt/db-source/platform/db/Emulation.cpp" "platform/CMakeFiles/vek_platform.dir/db/Emulation.cpp.o" "gcc" "platform/CMakeFiles/vek_platform.dir/db/Emulation.cpp.o.d"
  "/work/wt/db-source/platform/db/Odbc.cpp" "platform/CMakeFiles/vek_platform.dir/db/Odbc.cpp.o" "gcc" "platform/CMakeFiles/vek_platform.dir/db/Odbc.cpp.o.d"
  "/work/wt/db-source/platform/db/SqlValues.cpp" "platform/CMakeFiles/vek_platform.dir/db/SqlValues.cpp.o" "gcc" "platform/CMakeFiles/vek_platform.dir/db/SqlValues.cpp.o.d"
  "/work/wt/db-source/platform/db/Sqlite.cpp" "platform/CMakeFiles/vek_platform.dir/db/Sqlite.cpp.o" "gcc" "platform/CMakeFiles/vek_platform.dir/db/Sqlite.cpp.o.d"
  "/work/wt/db-source/platform/fs/Files.cpp" "platform/CMakeFiles/vek_platform.dir/fs/Files.cpp.o" "gcc" "platform/CMakeFiles/vek_platform.dir/fs/Files.cpp.o.d"
  "/work/wt/db-source/platform/ini/IniFiles.cpp" "platform/CMakeFiles/vek_platform.dir/ini/IniFiles.cpp.o" "gcc" "platform/CMakeFiles/vek_platform.dir/ini/IniFiles.cpp.o.d"
  "/work/wt/db-source/platform/loop/Loop.cpp" "platform/CMakeFiles/vek_platform.dir/loop/Loop.cpp.o" "gcc" "platform/CMakeFiles/vek_platform.dir/loop/Loop.cpp.o.d"
  "/work/wt/db-source/platform/net/NetSocket.cpp" "platform/CMakeFiles/vek_platform.dir/net/NetSocket.cpp.o" "gcc" "platform/CMakeFiles/vek_platform.dir/net/NetSocket.cpp.o.d"
  "/work/wt/db-source/platform/net/Stream.cpp" "platform/CMakeFiles/vek_platform.dir/net/Stream.cpp.o" "gcc" "platform/CMakeFiles/vek_platform.dir/net/Stream.cpp.o.d"
  "/work/wt/db-source/platform/svc/Batch.cpp" "platform/CMakeFiles/vek_platform.dir/svc/Batch.cpp.o" "gcc" "platform/CMakeFiles/vek_platform.dir/svc/Batch.cpp.o.d"
  "/work/wt/db-source/platform/svc/Logon.cpp" "platform/CMakeFiles/vek_platform.dir/svc/Logon.cpp.o" "gcc" "platform/CMakeFiles/vek_platform.dir/svc/Logon.cpp.o.d"
  "/work/wt/db-source/platform/svc/Service.cpp" "platform/CMakeFiles/vek_platform.dir/svc/Service.cpp.o" "gcc" "platform/CMakeFiles/vek_platform.dir/svc/Service.cpp.o.d"
  "/work/wt/db-source/platform/svc/UnitFile.cpp" "platform/CMakeFiles/vek_platform.dir/svc/UnitFile.cpp.o" "gcc" "platform/CMakeFiles/vek_platform.dir/svc/UnitFile.cpp.o.d"
  "/work/wt/db-source/platform/text/DateTime.cpp" "platform/CMakeFiles/vek_platform.dir/text/DateTime.cpp.o" "gcc" "platform/CMakeFiles/vek_platform.dir/text/DateTime.cpp.o.d"
  "/work/wt/db-source/platform/text/Format.cpp" "platform/CMakeFiles/vek_platform.dir/text/Format.cpp.o" "gcc" "platform/CMakeFiles/vek_platform.dir/text/Format.cpp.o.d"
  "/work/wt/db-source/platform/text/Text.cpp" "platform/CMakeFiles/vek_platform.dir/text/Text.cpp.o" "gcc" "platform/CMakeFiles/vek_platform.dir/text/Text.cpp.o.d"
  "/work/wt/db-source/platform/text/Variant.cpp" "platform/CMakeFiles/vek_platform.dir/text/Variant.cpp.o" "gcc" "platform/CMakeFiles/vek_platform.dir/text/Variant.cpp.o.d"
  "/work/wt/db-source/platform/wm/Window.cpp" "platform/CMakeFiles/vek_platform.dir/wm/Window.cpp.o" "gcc" "platform/CMakeFiles/vek_platform.dir/wm/Window.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
