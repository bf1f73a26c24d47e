// The database drivers: the handle, whose operations are carried out in the files named after them.
#include "handles/SybaseDataHandle.h"

T_Sybase_DataHandle::T_Sybase_DataHandle() = default;

T_Sybase_DataHandle::~T_Sybase_DataHandle() {
    // The queries are bound to DB by its database name, so they are released before it.
    UploadLines.clear();
    ExportQuery.reset();
    WorkQuery.reset();
    DB.reset();
}

// The list comes from the work folder, not from a record of this run's exports.
bool T_Sybase_DataHandle::GetFileList(vek::TStrings& files) { return ListDirFiles(LocalDir, files); }

bool T_Sybase_DataHandle::GetFile(const std::string&, std::string& command) { return RunExport(command); }

bool T_Sybase_DataHandle::ValidateFile(const std::string&) { return true; }
