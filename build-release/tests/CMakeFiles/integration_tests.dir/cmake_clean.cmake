file(REMOVE_RECURSE
  "CMakeFiles/integration_tests.dir/integration/DMFtpClient_test.cpp.o"
  "CMakeFiles/integration_tests.dir/integration/DMFtpClient_test.cpp.o.d"
  "CMakeFiles/integration_tests.dir/integration/DatabaseTask_test.cpp.o"
  "CMakeFiles/integration_tests.dir/integration/DatabaseTask_test.cpp.o.d"
  "CMakeFiles/integration_tests.dir/integration/FolderTask_test.cpp.o"
  "CMakeFiles/integration_tests.dir/integration/FolderTask_test.cpp.o.d"
  "CMakeFiles/integration_tests.dir/integration/FtpTask_test.cpp.o"
  "CMakeFiles/integration_tests.dir/integration/FtpTask_test.cpp.o.d"
  "CMakeFiles/integration_tests.dir/integration/MariaDb_test.cpp.o"
  "CMakeFiles/integration_tests.dir/integration/MariaDb_test.cpp.o.d"
  "CMakeFiles/integration_tests.dir/integration/MkMainDb_test.cpp.o"
  "CMakeFiles/integration_tests.dir/integration/MkMainDb_test.cpp.o.d"
  "CMakeFiles/integration_tests.dir/integration/NetFtp_test.cpp.o"
  "CMakeFiles/integration_tests.dir/integration/NetFtp_test.cpp.o.d"
  "CMakeFiles/integration_tests.dir/integration/VEKService_test.cpp.o"
  "CMakeFiles/integration_tests.dir/integration/VEKService_test.cpp.o.d"
  "integration_tests"
  "integration_tests.pdb"
  "integration_tests[1]_tests.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/integration_tests.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
