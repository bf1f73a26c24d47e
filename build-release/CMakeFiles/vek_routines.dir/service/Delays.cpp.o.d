CMakeFiles/vek_routines.dir/service/Delays.cpp.o: \
 /work/wt/db-source/service/Delays.cpp /usr/include/stdc-predef.h \
 /work/wt/db-source/service/Delays.h
