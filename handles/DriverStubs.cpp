// The database drivers are not built yet: their runs raise, so that the task run records the side's
// failure and the service log names the reason; their checks fail.
#include "handles/DataHandles.h"

bool T_Sybase_DataHandle::CheckConnection(const THandleParams& params) {
    TDataHandle::CheckConnection(params);
    return false;
}

std::int32_t T_Sybase_DataHandle::ProcessData(const THandleParams& params, TFileList& files) {
    TDataHandle::ProcessData(params, files);
    throw vek::Exception("The database drivers are not available in this build");
}

void T_Sybase_DataHandle::GetLastExpDate(std::string&) { throw EAbstractError(); }
void T_Sybase_DataHandle::SetLastExpDate() { throw EAbstractError(); }
