// The data handles: the drivers that fetch a task's data into its work folder and deliver it from there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/text/Exception.h"
#include "platform/text/Text.h"
#include "platform/text/Variant.h"
#include "service/VEKServTasks.h"

// --- folder globals, set once at program start by InitHandleDirs ---

// The program file's folder, ending with a separator.
extern std::string AppDir;
// Key "Backups" of section "Settings" of AppDir + "Options.ini" (default "c:\temp"), ending with a separator:
// the base of every task's work folder.
extern std::string BackupDir;

// Sets AppDir and BackupDir.
void InitHandleDirs();
// The BackupDir that the Options.ini in appDir gives.
std::string ReadBackupDir(const std::string& appDir);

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

class TDMFtpClient;
// The FTP data module of the connection that a handle's Connect (or CheckConnection) made; none before the first
// one and after Disconnect. Owned by that handle.
extern TDMFtpClient* FtpClient;

// The FTP source driver ("FTP"): logs in, enters the remote folder (property 21), downloads each plain file of
// the listing that passes the filter (property 43) and that the task has not fetched before (table TaskFiles)
// into the work folder, optionally checks it against the partner-file layout and deletes it on the server
// (property 20 "1"), and hands over every file of the work folder. As a destination it refuses to run.
class T_FTP_DataHandle : public TDataHandle {
public:
    T_FTP_DataHandle();
    ~T_FTP_DataHandle() override;

    vek::TStringList ExtList;  // the run's extension filter
    bool CheckConnection(const THandleParams& params) override;
    // True, or raises "[Ftp Client] Cannot connect to FTP server" when the server did not accept the login.
    bool Connect(const std::string& remoteDir) override;
    bool Disconnect() override;
    // The remote names of the listing that pass ExtList; false when the listing timed out or is empty.
    bool GetFileList(vek::TStrings& files) override;
    // One download into target, which becomes the free name actually used ("name_1.ext" when "name.ext" is
    // taken); false when it failed, timed out or failed the partner check (no local file is left then).
    bool GetFile(const std::string& name, std::string& target) override;
    bool PutFile(const std::string& fileName, std::string& target) override;  // does nothing
    bool ValidateFile(const std::string& fileName) override;                  // does nothing
    // Deletes the file on the server; true whatever the server answers.
    bool RemoveSource(const std::string& name) override;
    std::int32_t ProcessData(const THandleParams& params, TFileList& files) override;

    // Whether the file keeps the partner's line layout; a file that does not is deleted.
    static bool ValidatePartnerFile(const std::string& fileName);

private:
    std::unique_ptr<TDMFtpClient> module_;
};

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

// Fault injection for tests: from now on the FailAt-th file step of the folder driver (copy, delete, folder
// creation, move) fails, and with Persistent every step after it as well. FailAt 0 leaves every step alone.
struct TFileFaultInjection {
    int FailAt = 0;
    bool Persistent = false;
    int Count = 0;  // steps taken since FailAt was set
};
extern TFileFaultInjection FileDriverFaults;

// The database drivers ("Sybase", "NaVision", "MySQL"): not built yet; their runs raise and their checks fail.
class T_Sybase_DataHandle : public TDataHandle {
public:
    bool CheckConnection(const THandleParams& params) override;
    std::int32_t ProcessData(const THandleParams& params, TFileList& files) override;
    virtual void GetLastExpDate(std::string& command);  // abstract until the database driver
    virtual void SetLastExpDate();                      // abstract until the database driver
};
class T_NaVision_Handle : public T_Sybase_DataHandle {};
class T_MySQL_DataHandle : public T_Sybase_DataHandle {};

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

// --- object properties: numbered settings of an object in SvoObjectsStn (Svoistvo, Glava, Stoinost) ---

enum TObjectProperty : std::int32_t {
    propDeleteAfterDownload = 20,  // FTP: "1" deletes each downloaded file on the server
    propRemoteDir = 21,            // FTP: remote folder; empty: the root
    propSourceDir = 22,            // folder source: folder to take files from
    propDestDir = 23,              // folder destination (destination object): folder to deliver to
    propStartScript = 25,          // database: start script run at each connect
    propDecoderFunction = 30,      // source object of a database destination: registered decoder function
    propTableImport = 31,          // source object of a database destination: not 0 loads by table import
    propAfterExportFunction = 32,  // database source: registered function run after the export
    propWholeFile = 35,            // source object of a database destination: 1 passes the whole file
    propExtList = 43,              // FTP, folder source: extension filter
    propArchiveTimeStamp = 44,     // folder and database destinations: presence stamps archived names
    propColDelimiter = 50,         // database source: column delimiter, "<Tab>" for TAB
    propFileNameFromQuery = 51,    // database source: 1 names export files by the query's FileName column
    propNoCaptionRow = 52,         // database source: presence leaves out the caption row
};
// FTP: a number not 0 validates every download against the partner-file layout. Found by its name.
inline constexpr const char* PartnerCheckPropertyName = "Quenstad валидиране";

// The statement forms. Each yields the first field of the first row through PelSQL; a missing property reads as
// unassigned (empty text, 0, off).
// The value of an object's property.
std::string PropertySQL(std::int32_t number, std::int32_t objectId);
// The value of a property of the task's source or destination object.
std::string SourcePropertySQL(std::int32_t number, std::int32_t taskId);
std::string DestPropertySQL(std::int32_t number, std::int32_t taskId);
// The number of rows of an object's property: not 0 means the setting is on, whatever its value.
std::string PresenceSQL(std::int32_t number, std::int32_t objectId);
// The name of the RegFunctions row whose ID is the property's value, on the task's source object.
std::string RegFunctionSQL(std::int32_t number, std::int32_t taskId);
// The value of the property named in SvoObjects.
std::string NamedPropertySQL(const std::string& name, std::int32_t objectId);

// Readers over the forms.
vek::Variant ObjectProperty(std::int32_t number, std::int32_t objectId);
vek::Variant SourceObjectProperty(std::int32_t number, std::int32_t taskId);
vek::Variant DestObjectProperty(std::int32_t number, std::int32_t taskId);
bool HasObjectProperty(std::int32_t number, std::int32_t objectId);
std::string RegisteredFunction(std::int32_t number, std::int32_t taskId);
vek::Variant NamedObjectProperty(const std::string& name, std::int32_t objectId);
