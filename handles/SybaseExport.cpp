// The export command and the XML export documents.
#include "handles/SybaseDataHandle.h"

namespace {
[[noreturn]] void NotBuilt() { throw vek::Exception("The database drivers cannot export data in this build"); }
}  // namespace

bool T_Sybase_DataHandle::RunExport(const std::string&) { NotBuilt(); }
void T_Sybase_DataHandle::ExportCommand(const std::string&, const vek::TStrings*, const vek::TStrings*,
                                        std::string&) {
    NotBuilt();
}
std::string T_Sybase_DataHandle::MakeCounterFileName() { NotBuilt(); }
void T_Sybase_DataHandle::WriteXmlDocuments(const std::string&, const std::string&, const std::string&,
                                            std::string&) {
    NotBuilt();
}
void T_Sybase_DataHandle::MakeXmlFileName(const std::string&, const std::string&, std::string&) { NotBuilt(); }
bool T_Sybase_DataHandle::WriteXmlFile(const std::string&, const std::string&, const std::string&) { NotBuilt(); }
