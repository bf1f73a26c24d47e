file(REMOVE_RECURSE
  "../bin/vek_objectdb.pdb"
  "../bin/vek_objectdb.so"
  "CMakeFiles/vek_objectdb.dir/__/conf/objectdb/vek_objectdb.c.o"
  "CMakeFiles/vek_objectdb.dir/__/conf/objectdb/vek_objectdb.c.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang C)
  include(CMakeFiles/vek_objectdb.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
