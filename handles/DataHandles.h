// The data handles: the drivers that fetch a task's data into its work folder and deliver it from there. This
// header holds their base class, the driver factory and the routines the drivers share; each driver has a header
// of its own beside its source.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/text/Exception.h"
#include "platform/text/Text.h"
#include "platform/text/Variant.h"
#include "service/AppDirs.h"
#include "service/VEKServTasks.h"

// --- the data-handle base class and the driver factory ---

// Raised by an operation that the handle's driver does not provide.
class EAbstractError : public vek::Exception {
public:
    EAbstractError() : vek::Exception("Abstract Error") {}
};

// One end of a task. The task run makes a handle with CreateHandle, calls ProcessData (or CheckConnection) once
// and frees it. Every driver's ProcessData and CheckConnection call the base operation first: it takes over the
// parameters (and, for ProcessData, makes the work folder). Operations marked abstract raise EAbstractError
// unless the driver provides them.
class TDataHandle {
public:
    TDataHandle() = default;
    virtual ~TDataHandle() = default;
    TDataHandle(const TDataHandle&) = delete;
    TDataHandle& operator=(const TDataHandle&) = delete;

    // A new handle for the driver name "FTP", "Sybase", "NaVision", "FileDrv" or "MySQL" (exact, letter case
    // included); none for any other name.
    static std::unique_ptr<TDataHandle> CreateHandle(const std::string& driverName);

    std::string Address;   // FTP host, domain of a folder account, or database alias
    std::string UserName;
    std::string Password;  // already unscrambled
    std::string LocalDir;  // the task's work folder; set by ProcessData
    std::int32_t Direction = 0;  // 0 source, 1 destination
    std::int32_t ObjectID = 0;
    std::int32_t TaskID = 0;

    // Base: the parameter intake, then true.
    virtual bool CheckConnection(const THandleParams& params);
    virtual bool Connect(const std::string& remoteDir);                  // abstract
    virtual bool Disconnect();                                           // abstract
    virtual bool GetFileList(vek::TStrings& files);                      // abstract
    virtual void MakeXmlFileName(const std::string& query, const std::string& fileName,
                                 std::string& fullName);                 // abstract
    virtual bool WriteXmlFile(const std::string& xml, const std::string& query,
                              const std::string& fileName);              // abstract
    virtual bool GetFile(const std::string& name, std::string& target);  // abstract
    virtual bool PutFile(const std::string& fileName, std::string& target);  // abstract
    virtual bool ValidateFile(const std::string& fileName);              // abstract
    virtual bool RemoveSource(const std::string& name);                  // abstract
    // Base: the parameter intake and the work folder, then 0; the file list is not touched. The drivers return
    // 0 for success and -1 for failure.
    virtual std::int32_t ProcessData(const THandleParams& params, TFileList& files);

protected:
    // Address, UserName, Password from elements 0 to 2 as text; Direction, ObjectID, TaskID from elements 3 to 5
    // as 32-bit numbers (unassigned gives the empty text and 0; a text that is no number raises EConvertError).
    void TakeParams(const THandleParams& params);
};

// The work folder of a task: BackupDir + "Task_" + id + "\". Shared by the task's two handles and kept from run
// to run; delivered and loaded files move into its "Archive\" subfolder.
std::string TaskWorkDir(std::int32_t taskId);
// The folder of a work folder that a source writes its output into until the output is complete and recorded:
// workDir + ".partial\". A listing of the work folder never hands over what lies there.
std::string PartialFolder(const std::string& workDir);
// Whether the work folder holds loaded files that wait in its loading folder for their move into the archive (or,
// for an unreadable loading folder, whether that cannot be told): the destination then runs, files or not, so
// that it settles them.
bool LoadsWait(const std::string& workDir);

// --- routines shared by the drivers ---

// Clears the list and fills it with folder + name of every file of the folder (ending with a separator), hidden
// and read-only ones included, folders not. A missing folder gives none. A failure is logged with "[DB conn] "
// and gives false; the entries found so far stay.
bool ListDirFiles(const std::string& folder, vek::TStrings& list);
// Appends the trimmed, non-empty items of a ";"-separated extension list (".txt;.csv"); the list is not cleared.
bool SplitExtList(const std::string& text, vek::TStrings& list);
// Whether the file name passes the filter: an empty filter passes everything; otherwise some item equals the
// name's extension with its dot, both upper-cased (ASCII), so an item without its dot matches nothing.
bool MatchesExtList(const vek::TStrings& filter, const std::string& fileName);
// Clears the list and fills it with folder + name of the folder's files that pass the filter (none: every file).
// A failure is logged with the prefix and gives false; the entries found so far stay.
bool ListMatchingFiles(const std::string& folder, const vek::TStrings* filter, vek::TStrings& list,
                       const std::string& logPrefix);
