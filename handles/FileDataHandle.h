// The folder driver.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "handles/DataHandles.h"
#include "platform/text/Text.h"

// The folder driver ("FileDrv"): as a source it moves the matching files of its folder (property 22, filter 43)
// into the work folder and hands over the work folder's matching files; as a destination it copies each handed
// file into the task's destination folder (property 23 of the destination object) and moves it into the work
// folder's archive, time-stamped when the object has property 44. With a user name the run works with the
// account's credentials (new-credentials logon: network paths only).
class T_File_DataHandle : public TDataHandle {
public:
    std::int32_t ProcessData(const THandleParams& params, TFileList& files) override;
    // Moves one file into the work folder; false when the target exists or the copy fails.
    bool GetFile(const std::string& name, std::string& target) override;
    // Copies one file into the destination folder, then archives the source; false when the target exists or
    // the copy fails (archive failures are logged only).
    bool PutFile(const std::string& fileName, std::string& target) override;
    // The files of the folder (ending with a separator) that pass the filter, as folder + name.
    bool ListFiles(const std::string& folder, const vek::TStrings& filter, vek::TStrings& list);
};
