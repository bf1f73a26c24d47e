// The FTP data module: one client and its directory tree, with flags that the client's statuses and two 10 s
// timers set, so that a caller can start an operation and pump the main loop until it ends or times out.
//
// Operation wait: EnableTimer, start the operation, pump until Finished (login, deletion) or Finished or
// TimedOut (download). Listing wait: EnableDirsTimer, pump until DirsFinished or DirsTimedOut.
#pragma once

#include <memory>
#include <string>

#include "ftp/NetFtp.h"
#include "platform/loop/Loop.h"

class TDMFtpClient {
public:
    TDMFtpClient();
    virtual ~TDMFtpClient();
    TDMFtpClient(const TDMFtpClient&) = delete;
    TDMFtpClient& operator=(const TDMFtpClient&) = delete;

    vek::TTimer ttTimeout;
    vek::TTimer ttDirs;
    std::unique_ptr<TNetFtpDirectoryTree> NetFtpDirTree;
    std::unique_ptr<TNetFtpClient> NetFtpClient;
    bool Finished = false;
    bool TimedOut = false;
    bool DirsTimedOut = false;
    bool DirsFinished = false;
    bool InfoReceived = false;
    std::string InfoText;

    void NetFtpClientFtpStatus(TNetCustomFtpClient* Sender, TNetFtpStatusCode StatusCode, const std::string& Info);
    void ttTimeoutTimer();
    void ttDirsTimer();
    void ModuleInit();
    void ModuleExit();
    void DataModuleCreate() { ModuleInit(); }
    void DataModuleDestroy() { ModuleExit(); }

    void EnableTimer();
    void DisableTimer();
    void EnableDirsTimer();
    void DisableDirsTimer();
};
