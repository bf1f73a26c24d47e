file(REMOVE_RECURSE
  "CMakeFiles/vek_test_extension.dir/unit/fixtures/vek_test_extension.c.o"
  "CMakeFiles/vek_test_extension.dir/unit/fixtures/vek_test_extension.c.o.d"
  "vek_test_extension.pdb"
  "vek_test_extension.so"
)

# Per-language clean rules from dependency scanning.
foreach(lang C)
  include(CMakeFiles/vek_test_extension.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
