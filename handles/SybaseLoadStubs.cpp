// STUBS of the loading side of the database drivers (decoder functions, table import): until it is built, a
// database destination raises, so that the task run logs the reason. Each stub goes when its real operation
// lands in SybaseDecoderLoad.cpp or SybaseTableImport.cpp.
#include "handles/SybaseDataHandle.h"

namespace {
[[noreturn]] void NotBuilt() { throw vek::Exception("The database drivers cannot load data in this build"); }
}  // namespace

void T_Sybase_DataHandle::LoadPhase(const std::string&, TFileList&, std::int32_t&) { NotBuilt(); }
bool T_Sybase_DataHandle::PutFile(const std::string&, std::string&) { NotBuilt(); }
bool T_Sybase_DataHandle::RemoveSource(const std::string&) { NotBuilt(); }
bool T_Sybase_DataHandle::ImportFiles(const vek::TStrings&) { NotBuilt(); }
bool T_Sybase_DataHandle::ImportFile(const std::string&, const std::string&, const vek::TStrings*,
                                     const vek::TStrings*) {
    NotBuilt();
}
bool T_Sybase_DataHandle::ReadImportFile(const std::string&, const vek::TStrings*, std::string&, std::string&,
                                         std::string&) {
    NotBuilt();
}
bool T_Sybase_DataHandle::PrepareImportTable(std::int32_t&, std::int32_t&, const std::string&, const vek::TStrings*,
                                             vek::TStrings&) {
    NotBuilt();
}
bool T_Sybase_DataHandle::ParseColumnRules(std::int32_t, const vek::TStrings*, vek::TStrings&, std::int32_t) {
    NotBuilt();
}
bool T_Sybase_DataHandle::MapImportColumns(std::int32_t, const std::string&, vek::TStrings&) { NotBuilt(); }
bool T_Sybase_DataHandle::AppendImportRows(std::int32_t&, std::int32_t) { NotBuilt(); }
