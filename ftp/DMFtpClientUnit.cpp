/*
 * Turns the FTP client's status callbacks and two timers into flags that a caller can poll while
 * it pumps the main loop. Arming a timer clears its pair of flags; then either a status disarms it
 * and marks the wait finished, or the timer fires and marks it timed out. Operations and listings
 * have a timer and flags each, so the end of one wait does not end the other.
 */
#include "ftp/DMFtpClientUnit.h"

#include "ftp/FtpLimits.h"

#include "platform/text/DateTime.h"
#include "service/Delays.h"
#include "service/ServiceLog.h"

// Both timers start disabled, so nothing can fire before a wait is armed.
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
    NetFtpClient->Notification(NetFtpDirTree.get(), opInsert);
    NetFtpClient->TransferTimeout = Delays.FtpDataIdle;
    NetFtpClient->OnFtpStatus = [this](TNetCustomFtpClient* Sender, TNetFtpStatusCode StatusCode,
                                       const std::string& Info) { NetFtpClientFtpStatus(Sender, StatusCode, Info); };
}

void TDMFtpClient::ModuleExit() {
    NetFtpDirTree.reset();
    NetFtpClient.reset();
}

// Both flags are cleared before the timer starts, so that the outcome of an earlier operation
// cannot end the new wait at once.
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

// Sets Finished as well, so a caller that waits on Finished alone also stops; TimedOut then tells
// the expiry from a real end.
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

// Unlike the operation timer, expiry leaves the finished flag false, so a listing that timed out
// never looks complete.
void TDMFtpClient::ttDirsTimer() {
    DirsFinished = false;
    DirsTimedOut = true;
    ttDirs.SetEnabled(false);
}

void TDMFtpClient::NetFtpClientFtpStatus(TNetCustomFtpClient*, TNetFtpStatusCode StatusCode, const std::string& Info) {
    AppendServiceLog("Entering NetFtpClientFtpStatus");
    AppendServiceLog("StatusCode=" + vek::IntToStr(StatusCode));
    switch (StatusCode) {
    case fscClose:
        AppendServiceLog("Connection closed.");
        Finished = false;
        break;
    case fscOpen:
        AppendServiceLog("Connected to " + NetFtpClient->URL());
        break;
    case fscLogin:
        DisableTimer();
        DirsFinished = false;
        AppendServiceLog(NetFtpClient->UserName() + " logged on to " + NetFtpClient->URL());
        break;
    case fscLogout:
        AppendServiceLog(NetFtpClient->UserName() + " logged out");
        break;
    case fscComplete:
        AppendServiceLog("fscComplete");
        DisableTimer();
        break;
    case fscCurrentDir:
        AppendServiceLog("fscCurrentDir");
        Finished = true;
        break;
    case fscDirChanged:
        break;
    case fscDirList:
        AppendServiceLog("Calling DisableDirsTimer");
        DisableDirsTimer();
        break;
    case fscInfo:
        AppendServiceLog("Received INFO=" + FtpLimits::LogText(Info));
        // The log gets the shortened text, while InfoText keeps the reply whole.
        InfoText = Info;
        InfoReceived = true;
        break;
    case fscProgress:
        // A new full period for each piece of data.
        DisableTimer();
        // Also takes back the Finished that DisableTimer has just set, so the caller's wait goes
        // on.
        EnableTimer();
        break;
    case fscTransferOK:
        AppendServiceLog("fscTransferOK");
        DisableTimer();
        break;
    // Leaves the same flags as ttTimeoutTimer, so callers handle both timeouts alike.
    case fscTimeout:
        AppendServiceLog("Transfer timed out.");
        Finished = true;
        TimedOut = true;
        ttTimeout.SetEnabled(false);
        break;
    }
}
