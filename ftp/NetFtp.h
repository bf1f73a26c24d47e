// The FTP client: one control connection, active (PORT) or passive (PASV) data connections, listings parsed
// into a linked directory tree, and downloads into local files. It never blocks: each operation sends at most
// one command and returns; replies and socket events arrive later through the main loop, and outcomes reach the
// owner as status codes through OnFtpStatus.
//
// Process states and what moves them:
//   psClosed  no control connection. Login -> psLogin.
//   psLogin   connecting and logging in. Reply 230 (or 220 without a user) -> psIdle; socket error -> psClosed.
//   psIdle    ready. ChangeDir -> psDir; Delete, RequestSystem, RequestCurrentDir -> psCmd; Retrieve -> psGet.
//   psDir     a folder change or a listing; 250 -> psCmd (PWD), the listing's status -> psIdle.
//   psGet     a download; its status (complete, time-out) or an error reply -> psIdle.
//   psCmd     a one-reply command (SYST, PWD, DELE); any reply -> psIdle.
// Every change goes through ChangeState. Error replies move a busy client (above psIdle) to psIdle; the control
// connection closing moves any state to psClosed; 421 moves to psClosed at once. A reply read before the close is
// handled after it, and may still move psClosed to psIdle.
//
// The dialogue alternates (RFC 959, 5.4): a command goes out only when every command before it has its final
// reply, so commands given meanwhile wait in order. Each reply is paired with the oldest command that waits: it
// must have arrived after that command was sent and carry a code that the command can get. A reply that pairs
// with nothing, or with a code its command cannot get, ends the session (EndSession): the control connection is
// closed, the transfer is let go, and nothing more of the session reaches the owner but its close; the failure
// stays in SessionFailure(). What a server sends past the limits ends the session the same way.
//
// A folder change is judged by the reply to its CWD: a 257 lists its folder only when the PWD it answers was sent
// after the last CWD and the server accepted that CWD, so a refused change never lists the folder the server
// stayed in.
//
// A transfer (a listing or a download) owns its listener and one data connection: the first the server opens.
// The listener closes when the data connection closes or the transfer ends, so nothing arriving later reaches any
// stream. A download counts complete only when both its data connection has closed and the server's completion
// reply (226 or 250) to its RETR has arrived, in either order; a reply that refuses or aborts it (426, 451, ...) is
// an error reply. A listing is complete when its data connection closes, or when the server has confirmed it
// (226 or 250) and the data connection then stays idle. A transfer given up by the client (idle, failed) leaves its
// command waiting for a final reply that may never come: it no longer holds back the next command, and a reply
// that it cannot get passes it by.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ftp/NetFtpListing.h"
#include "platform/net/NetSocket.h"
#include "platform/net/Stream.h"

enum TNetFtpProcessState : std::uint8_t { psClosed, psLogin, psIdle, psDir, psGet, psPut, psOther, psCmd };

enum TNetFtpStatusCode : std::uint8_t {
    fscClose,
    fscOpen,
    fscLogin,
    fscLogout,
    fscComplete,
    fscCurrentDir,
    fscDirChanged,
    fscDirList,
    fscInfo,
    fscProgress,
    fscTransferOK,
    fscTimeout
};

enum TNetFtpFileType : std::uint8_t { ftAscii, ftBinary };
// Values above rmRestart behave as rmRestart.
enum TNetFtpRetrieveMode : std::uint8_t { rmAppend, rmReplace, rmRestart };
enum TOperation { opInsert, opRemove };

// Messages of the client to itself: WParam carries a reply or status code, the text its copy or none.
constexpr unsigned CM_FTPREPLY = 4764;
constexpr unsigned CM_FTPSTATUS = 4765;
constexpr unsigned CM_FTPTIMEOUT = 4767;

class TNetCustomFtpClient;
using TNotifyEvent = std::function<void(TNetCustomFtpClient* Sender)>;
using TNetFtpErrorEvent = std::function<void(TNetCustomFtpClient* Sender, int ErrorCode, const std::string& Error)>;
using TNetFtpReplyEvent = std::function<void(TNetCustomFtpClient* Sender, int ReplyCode, const std::string& Reply)>;
using TNetFtpStatusEvent =
    std::function<void(TNetCustomFtpClient* Sender, TNetFtpStatusCode StatusCode, const std::string& Info)>;

class TNetCustomFtpClient : public vek::TNetCustomMultiClient {
public:
    TNetCustomFtpClient();
    ~TNetCustomFtpClient() override;

    // Starts connecting to URL ("host" or "host:port"); true when an attempt was started (the state was psClosed).
    bool Login(const std::string& URL, const std::string& UserName, const std::string& Password,
               const std::string& Account);
    using vek::TNetMultiSockControl::Connected;
    bool Connected() const;
    // Connected, and the server has accepted the login: a refused login keeps the connection open in psLogin.
    bool LoggedIn() const;
    // In psIdle: "CWD " + path in slash form, or "PWD" for an empty path.
    bool ChangeDir(const std::string& path);
    bool Delete(const std::string& RemotePathName);
    bool Logout();
    bool Retrieve(const std::string& RemotePathName, const std::string& LocalPathName,
                  TNetFtpRetrieveMode RetrieveMode, std::int32_t RestartAt);

    // The outcome of the last ChangeDir with a path: the server's reply to its CWD.
    enum TFolderChange : std::uint8_t { fcNone, fcPending, fcEntered, fcRefused };
    TFolderChange FolderChange() const { return folderChange_; }
    // The server's reply to a refused folder change.
    const std::string& FolderRefusal() const { return folderRefusal_; }

    // The server's error reply that ended the current download; empty while it runs or when it completed.
    const std::string& TransferRefusal() const { return transferRefusal_; }
    // Why the last listing was given up (it grew past its limit, its data connection stalled); empty otherwise.
    const std::string& ListingFailure() const { return listingFailure_; }
    // Why the session was ended (a reply out of turn, a server past the limits); empty while it holds.
    const std::string& SessionFailure() const { return sessionFailure_; }

    // The code of a reply line: its first three characters when they are digits, otherwise 0.
    static int ReplyCode(const std::string& line);
    static bool HasReplyCode(const std::string& line);

    TNetFtpProcessState ProcessState() const { return FProcessState; }
    const std::string& URL() const { return FURL; }
    const std::string& UserName() const { return FUserName; }
    // Read back from the control socket when there is one; written to it at once.
    using vek::TNetMultiSockControl::GetIdleTimeout;
    using vek::TNetMultiSockControl::SetIdleTimeout;
    unsigned GetIdleTimeout();
    void SetIdleTimeout(unsigned milliseconds);
    bool PassiveMode() const { return FPassiveMode; }
    // Taken only in psClosed, psLogin and psIdle.
    void SetPassiveMode(bool value);

    TNetFtpFileType FileType = ftAscii;
    unsigned TransferTimeout = 0;  // idle time-out of each data socket, ms
    TNetFtpDirectoryTree* DirectoryTree = nullptr;  // not owned

    TNetFtpErrorEvent OnFtpError;
    TNetFtpStatusEvent OnFtpStatus;
    TNotifyEvent OnFtpConnected;
    TNotifyEvent OnFtpDisconnected;
    TNetFtpReplyEvent OnFtpReply;
    TNetFtpErrorEvent OnFtpLoginError;

    // Links a tree given to the client (both ways, when neither has a partner) or forgets a tree going away.
    void Notification(TNetFtpDirectoryTree* Tree, TOperation Operation);
    // The text of debug-log entries of types 1 (" A ") and 2 (" D ").
    static std::string GetLogString(std::uint32_t Unused, std::uint32_t Type, std::uint32_t A, std::uint32_t B);
    static std::string UnixToDosPath(const std::string& text);
    static std::string DosToUnixPath(const std::string& text);
    // "h1,h2,h3,h4,p1,p2" for an IPv4 address and a port.
    static std::string PortArgument(const std::string& address, std::uint16_t port);
    // "address:port" from the "h1,h2,h3,h4,p1,p2" of a 227 reply.
    static std::string PassiveAddress(const std::string& text);

protected:
    void DoReadLine(int Socket, const std::string& Line) override;
    void DoStatus(int Socket, vek::TNetSockEvent Event) override;
    void DoError(int Socket, int ErrCode, const std::string& ErrStr) override;
    void DoIdleTimeout(int Socket, bool& Reset) override;
    void DoAccept(int Socket) override;
    void WndProc(unsigned msg, std::intptr_t wparam, std::optional<std::string> text) override;

    // Writes the old and the new state at debug level; debug builds check the change against the table above.
    void ChangeState(TNetFtpProcessState state);
    bool RequestSystem();
    bool RequestCurrentDir();
    // Gives a command to the dialogue: written at once when no command waits for its reply, else queued.
    void SendCommand(const std::string& command);
    // A command has gone out (the greeting: the connection is made) and its reply is awaited.
    void AwaitReply(const std::string& command);
    void PushCommand(const std::string& command);
    std::string PopCommand();

    void PostStatus(TNetFtpStatusCode code, const std::string& info);
    void CMFtpStatus(TNetFtpStatusCode code, std::optional<std::string> text);
    void DoFtpStatus(TNetFtpStatusCode code, const std::string& info);
    void CMFtpReply(int code, std::optional<std::string> text);
    void CMFtpTimeout(std::optional<std::string> text);
    void ProcessReply(const std::string& text, int code);
    void ProcessSystemReply(const std::string& text);
    void ReplyError(int code, const std::string& text);
    void DoFtpError(int code, const std::string& text);

    void DoListDir(const std::string& path, bool full);
    std::string BuildPortArgument();
    bool ConnectPassiveData(const std::string& text);
    void DataShutDown();
    void CloseDataSocket();

    std::array<std::string, 128> CommandStack;
    std::uint8_t CommandCount = 0;
    int ControlSocket = -1;
    int DataSocket = -1;
    int ListenSocket = -1;
    std::unique_ptr<vek::TNetListenSocket> Listener;
    bool MultiLine = false;
    std::string MultiLineTerm;
    std::string ReplyText;
    std::unique_ptr<vek::TStream> TransferStream;
    TNetFtpProcessState FProcessState = psClosed;
    std::string Account;
    unsigned FIdleTimeout = 0;
    std::string FLocalFile;
    std::string Password;
    bool FPassiveMode = false;
    std::string FRemoteFile;
    std::string FURL;
    std::string FUserName;

private:
    // A command given to SendCommand and not yet finally answered, or the greeting that a new connection awaits.
    struct TSentCommand {
        std::string line;            // as given; empty for the greeting
        std::string verb;
        unsigned folderSerial = 0;   // folder changes given before it, its own included
        unsigned transfer = 0;       // the transfer that was current when it was given
        std::uint64_t readBefore = 0;  // bytes read from the control connection when it was written
        bool written = false;
        bool preliminary = false;    // a 1yz reply has come
        bool ended = false;          // its transfer is over without its final reply
    };
    TSentCommand Given(const std::string& command) const;
    void WriteNextCommand();
    bool PairReply(int code, const std::string& text, std::uint64_t readFrom);
    static bool CanAnswer(const TSentCommand& command, int code);
    static std::string Shown(const TSentCommand& command);
    void EndSession(const std::string& reason);
    void NoteFolderChange(int code, const std::string& text);
    void DropConnection(const std::string& what, const std::string& sample);
    void ActionCompleted();
    bool sessionEnded_ = false;   // nothing more of this connection is read or sent
    bool quitSent_ = false;
    std::string sessionFailure_;
    std::size_t lineBytes_ = 0;   // bytes of the reply line that has not ended yet
    std::string transferRefusal_;
    std::string listingFailure_;
    bool CurrentDirRequested() const;
    std::deque<TSentCommand> awaiting_;
    // Where each posted reply line began in the bytes of the control connection, and where the reply being
    // joined began.
    std::deque<std::uint64_t> lineStarts_;
    std::uint64_t deliveredBytes_ = 0;
    std::uint64_t replyStart_ = 0;
    TSentCommand replied_;  // the command that the reply being processed answers
    unsigned folderSerial_ = 0;
    unsigned enteredSerial_ = 0;
    TFolderChange folderChange_ = fcNone;
    std::string folderRefusal_;
    bool listCurrentDir_ = true;

    // The current transfer: a listing or a download, numbered from 1.
    void BeginTransfer();
    // The transfer is over: its listener closes.
    void EndTransfer();
    // The client gives the transfer up: its command no longer holds back the next.
    void GiveUpTransfer();
    // The reply answers a command given during the current transfer, which the client has not given up.
    bool CurrentReply() const { return replied_.transfer == transferSerial_ && !replied_.ended; }
    unsigned transferSerial_ = 0;
    bool dataAccepted_ = false;

    // A listing ends when its data connection closes, or once confirmed when its data connection goes idle.
    void ListingReceived();
    void ListingReplied();
    void GiveUpListing(const std::string& reason);
    bool listingReplied_ = false;

    // The two halves of a download's end, each awaited from the moment its RETR is sent.
    void DownloadDataClosed();
    void DownloadReplied();
    void PostTransferOKWhenComplete();
    // A data connection that went idle or failed: the transfer is given up.
    void AbandonTransfer();
    bool dataClosed_ = false;
    bool completionReplied_ = false;
};

class TNetFtpClient : public TNetCustomFtpClient {
public:
    TNetFtpClient() = default;
    ~TNetFtpClient() override = default;
};
