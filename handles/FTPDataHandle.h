// The FTP source driver.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "handles/DataHandles.h"
#include "platform/text/Text.h"

class TDMFtpClient;
class TNetFtpFileInfo;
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
    // The remote names of the listing that pass ExtList; false when the folder could not be entered or the listing
    // timed out or is empty.
    bool GetFileList(vek::TStrings& files) override;
    // One download into the partial folder under the remote name; target becomes the free name of the work folder
    // that it is to take once recorded ("name_1.ext" when "name.ext" is taken). False when it failed, timed out or
    // failed the partner check (no local file is left then).
    bool GetFile(const std::string& name, std::string& target) override;
    bool PutFile(const std::string& fileName, std::string& target) override;  // does nothing
    bool ValidateFile(const std::string& fileName) override;                  // does nothing
    // Deletes the file on the server; true whatever the server answers.
    bool RemoveSource(const std::string& name) override;
    std::int32_t ProcessData(const THandleParams& params, TFileList& files) override;

    // Whether the file keeps the partner's line layout; a file that does not is deleted.
    static bool ValidatePartnerFile(const std::string& fileName);

    // The folder of the work folder that downloads are written into until they are complete and recorded.
    static std::string PartialFolder(const std::string& workDir);

private:
    // Waits for the listing of the remote folder; false, with a log line, when the folder could not be entered or
    // the listing was given up, timed out or is empty.
    bool AwaitListing();
    // A plain file whose name passes ExtList and is not too long (a log line says so).
    bool Fetchable(const TNetFtpFileInfo& entry) const;
    void FolderRefused(const std::string& reason);
    void SettlePartialDownloads();
    void RecordDownload(const std::string& name);
    bool TakeFinalName(const std::string& name, std::string& local);
    std::unique_ptr<TDMFtpClient> module_;
    std::string folder_;         // the remote folder of the run, in slash form
    bool listingFailed_ = false;  // the folder could not be entered or its listing was given up

};
