// The column-names line of an import file: names lines of many equal names (each renamed with its counter) and of
// many distinct names, split with unique names and mapped onto the columns of a table of 128 columns. Prints the
// seconds of each; the work grows with the line's length, so each size should take about ten times the one ten
// times smaller.
// Run: build/bench/bench_import_names   (build with -DCMAKE_BUILD_TYPE=Release for figures)
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "handles/SybaseTableImport.h"

namespace {

double Seconds(const std::string& namesLine, const vek::TStrings& columns) {
    const auto start = std::chrono::steady_clock::now();
    const std::vector<int> map = MapColumnsByName(columns, namesLine);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (map.size() != columns.size()) std::fprintf(stderr, "a column went missing\n");
    return s;
}

}  // namespace

int main() {
    vek::TStrings columns;
    for (int i = 0; i < 128; ++i) columns.push_back("Column" + std::to_string(i));
    for (const int count : {2000, 20000, 200000}) {
        std::string equal, distinct;
        for (int i = 0; i < count; ++i) {
            equal += i ? "\tQty" : "Qty";
            distinct += (i ? "\tName" : "Name") + std::to_string(i) + "x";
        }
        std::printf("%7d equal names    %8.3f s\n", count, Seconds(equal, columns));
        std::printf("%7d distinct names %8.3f s\n", count, Seconds(distinct, columns));
    }
    return 0;
}
