// The folder driver.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "handles/DataHandles.h"
#include "platform/fs/Files.h"
#include "platform/text/Text.h"

// The folder driver ("FileDrv"): as a source it moves the matching files of its folder (property 22, filter 43)
// into the work folder and hands over the work folder's matching files; as a destination it copies each handed
// file into the task's destination folder (property 23 of the destination object) and moves it into the work
// folder's archive, time-stamped when the object has property 44. With a user name the run works with the
// account's credentials (new-credentials logon: network paths only).
class T_File_DataHandle : public TDataHandle {
public:
    std::int32_t ProcessData(const THandleParams& params, TFileList& files) override;
    // Moves one file into the work folder: a rename, or across file systems a copy whose source is deleted once
    // the run's copies are on disk. False when the target holds other content or the move fails; a target with
    // the same content is an earlier move that was cut short, and the source is deleted.
    bool GetFile(const std::string& name, std::string& target) override;
    // Copies one file into the destination folder; once the run's copies are on disk the source is archived.
    // False when the target holds other content or the copy fails (archive failures are logged only); a target
    // with the same content is an earlier delivery that was cut short, and the source is archived.
    bool PutFile(const std::string& fileName, std::string& target) override;
    // The files of the folder (ending with a separator) that pass the filter, as folder + name.
    bool ListFiles(const std::string& folder, const vek::TStrings& filter, vek::TStrings& list);

private:
    struct TCopied {
        std::string source, target;
    };
    bool TakeEarlierCopy(const std::string& source, const std::string& target);
    bool QueueCopy(const std::string& source, const std::string& target);
    // Waits until the run's copies are on disk and finishes each; false when one failed.
    bool FinishCopies();
    // What follows a completed copy: a move deletes its source, a delivery archives it.
    void FinishStep(const std::string& source);
    void Archive(const std::string& fileName);
    void RemoveTemporaryCopies(const std::string& folder);

    vek::TCopyBatch copies_;
    std::vector<TCopied> copied_;  // in the order of copies_
    bool renamed_ = false;
    std::optional<bool> stampArchive_;  // property 44
};
