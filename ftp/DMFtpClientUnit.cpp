#include "ftp/DMFtpClientUnit.h"

#include "platform/text/DateTime.h"
#include "service/Delays.h"
#include "service/ServiceLog.h"

namespace DMFtpClientUnit {
void WriteServiceLog(const std::string& text) { AppendServiceLog(text); }
}  // namespace DMFtpClientUnit

using DMFtpClientUnit::WriteServiceLog;

TDMFtpClient::TDMFtpClient() {
    ttTimeout.SetEnabled(false);
    ttTimeout.SetInterval(Delays.FtpOperationTimer);
    ttTimeout.OnTimer = [this] { ttTimeoutTimer(); };
    ttDirs.SetEnabled(false);
    ttDirs.SetInterval(Delays.FtpListingTimer);
    ttDirs.OnTimer = [this] { ttDirsTimer(); };
    DataModuleCreate();
}

TDMFtpClient::~TDMFtpClient() { DataModuleDestroy(); }

void TDMFtpClient::ModuleInit() {
    NetFtpDirTree = std::make_unique<TNetFtpDirectoryTree>();
    NetFtpClient = std::make_unique<TNetFtpClient>();
    NetFtpDirTree->FtpClient = NetFtpClient.get();
    NetFtpClient->DirectoryTree = NetFtpDirTree.get();
    NetFtpClient->TransferTimeout = Delays.FtpDataIdle;
    NetFtpClient->OnFtpStatus = [this](TNetCustomFtpClient* Sender, TNetFtpStatusCode StatusCode,
                                       const std::string& Info) { NetFtpClientFtpStatus(Sender, StatusCode, Info); };
}

void TDMFtpClient::ModuleExit() {
    NetFtpDirTree.reset();
    NetFtpClient.reset();
}

void TDMFtpClient::EnableTimer() {
    Finished = false;
    TimedOut = false;
    ttTimeout.SetEnabled(true);
}

void TDMFtpClient::DisableTimer() {
    Finished = true;
    TimedOut = false;
    ttTimeout.SetEnabled(false);
}

void TDMFtpClient::ttTimeoutTimer() {
    Finished = true;
    TimedOut = true;
    ttTimeout.SetEnabled(false);
}

void TDMFtpClient::EnableDirsTimer() {
    DirsFinished = false;
    DirsTimedOut = false;
    ttDirs.SetEnabled(true);
}

void TDMFtpClient::DisableDirsTimer() {
    DirsFinished = true;
    DirsTimedOut = false;
    ttDirs.SetEnabled(false);
}

void TDMFtpClient::ttDirsTimer() {
    DirsFinished = false;
    DirsTimedOut = true;
    ttDirs.SetEnabled(false);
}

void TDMFtpClient::NetFtpClientFtpStatus(TNetCustomFtpClient*, TNetFtpStatusCode StatusCode, const std::string& Info) {
    WriteServiceLog("Entering NetFtpClientFtpStatus");
    WriteServiceLog("StatusCode=" + vek::IntToStr(StatusCode));
    switch (StatusCode) {
    case fscClose:
        WriteServiceLog("Connection closed.");
        Finished = false;
        break;
    case fscOpen:
        WriteServiceLog("Connected to " + NetFtpClient->URL());
        break;
    case fscLogin:
        DisableTimer();
        DirsFinished = false;
        WriteServiceLog(NetFtpClient->UserName() + " logged on to " + NetFtpClient->URL());
        break;
    case fscLogout:
        WriteServiceLog(NetFtpClient->UserName() + " logged out");
        break;
    case fscComplete:
        WriteServiceLog("fscComplete");
        DisableTimer();
        break;
    case fscCurrentDir:
        WriteServiceLog("fscCurrentDir");
        Finished = true;
        break;
    case fscDirChanged:
        break;
    case fscDirList:
        WriteServiceLog("Calling DisableDirsTimer");
        DisableDirsTimer();
        break;
    case fscInfo:
        WriteServiceLog("Received INFO=" + Info);
        InfoText = Info;
        InfoReceived = true;
        break;
    case fscProgress:
        // A new full period for each piece of data.
        DisableTimer();
        EnableTimer();
        break;
    case fscTransferOK:
        WriteServiceLog("fscTransferOK");
        DisableTimer();
        break;
    case fscTimeout:
        WriteServiceLog("Transfer timed out.");
        Finished = true;
        TimedOut = true;
        ttTimeout.SetEnabled(false);
        break;
    }
}
