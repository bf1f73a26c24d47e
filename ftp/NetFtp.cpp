#include "ftp/NetFtp.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <vector>

#include "ftp/FtpLimits.h"
#include "platform/fs/Files.h"
#include "platform/text/DateTime.h"
#include "platform/text/Exception.h"
#include "service/Logs.h"
#include "service/ServiceLog.h"

using vek::IntToStr;
using vek::TNetSockEvent;

namespace {

// The search for the closing character starts behind the opening one, so both may be the same: 257
// "/pub" gives /pub. If either is missing the result is empty.
std::string Between(const std::string& text, char open, char close) {
    auto first = text.find(open);
    if (first == std::string::npos) return {};
    auto last = text.find(close, first + 1);
    if (last == std::string::npos) return {};
    return text.substr(first + 1, last - first - 1);
}

// Remote names go into commands: a CR, LF or NUL would end the command early and start another.
bool SafeArgument(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos; }

bool StartsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

const char* StateName(TNetFtpProcessState state) {
    static const char* const names[] = {"psClosed", "psLogin", "psIdle", "psDir", "psGet", "psPut", "psOther", "psCmd"};
    return state < std::size(names) ? names[state] : "?";
}

// The changes the table at the head of NetFtp.h names: a closing connection ends any state, a login starts from
// psClosed, a final reply or a status brings any state to psIdle (a reply read before the close is handled after
// it), and the operations start from psIdle (a changed folder asks for its name from psDir).
[[maybe_unused]] bool ChangeAllowed(TNetFtpProcessState from, TNetFtpProcessState to) {
    if (from == to || to == psClosed || to == psIdle) return true;
    switch (to) {
    case psLogin:
        return from == psClosed;
    case psDir:
    case psGet:
        return from == psIdle;
    case psCmd:
        return from == psIdle || from == psDir;
    default:
        return false;
    }
}

}  // namespace

TNetCustomFtpClient::TNetCustomFtpClient() { DefaultPort = 21; }

TNetCustomFtpClient::~TNetCustomFtpClient() {
    TransferStream.reset();
    Listener.reset();
    if (DirectoryTree && DirectoryTree->FtpClient == this) {
        DirectoryTree->FtpClient = nullptr;
        DirectoryTree->OnGone = nullptr;
    }
}

void TNetCustomFtpClient::ChangeState(TNetFtpProcessState state) {
    assert(ChangeAllowed(FProcessState, state));
    const TNetFtpProcessState old = FProcessState;
    FProcessState = state;
    if (old == state) return;
    // A debug line that cannot be written must not leave the client halfway through an event.
    try {
        AddLog(std::string("ChangeState ") + StateName(old) + " -> " + StateName(state), llDebug);
    } catch (const std::exception&) {
    }
}

// ---- operations ----

bool TNetCustomFtpClient::Login(const std::string& URL, const std::string& UserName, const std::string& Password,
                                const std::string& Account) {
    AppendServiceLog("Login procedure started.");
    bool result;
    try {
        result = FProcessState == psClosed;
        AppendServiceLog("Result initialised.");
    } catch (const std::exception& e) {
        AppendServiceLog(std::string("Error getting ProcessState : ") + e.what());
        throw;
    }
    if (!result) return false;
    AppendServiceLog("Changing state to psLogin.");
    ChangeState(psLogin);
    FURL = URL;
    FUserName = UserName;
    this->Password = Password;
    this->Account = Account;
    awaiting_.clear();
    lineStarts_.clear();
    deliveredBytes_ = 0;
    sessionEnded_ = quitSent_ = false;
    sessionFailure_.clear();
    lineBytes_ = 0;
    try {
        ControlSocket = CreateSocket();
        if (ControlSocket == -1) {
            ChangeState(psClosed);
            result = false;
        } else {
            SetIdleTimeout(ControlSocket, FIdleTimeout);
            AwaitReply("");
            ConnectSocket(ControlSocket, FURL);
        }
    } catch (...) {
        AppendServiceLog("Error dealing with socket.");
        ChangeState(psClosed);
        throw;
    }
    return result;
}

bool TNetCustomFtpClient::Connected() const { return ControlSocket != -1 && Connected(ControlSocket); }

// Relies on the order of the process states: whatever is declared after psLogin counts as logged
// in.
bool TNetCustomFtpClient::LoggedIn() const { return Connected() && FProcessState > psLogin; }

bool TNetCustomFtpClient::ChangeDir(const std::string& path) {
    if (FProcessState != psIdle || !SafeArgument(path)) return false;
    ChangeState(psDir);
    if (!path.empty()) {
        // The number rises before CWD is sent, so SendCommand stamps the CWD and later PWDs with
        // it. If it goes from 4 to 5, the answer to a PWD stamped 4 is known to report the old
        // folder and is not listed.
        ++folderSerial_;
        folderChange_ = fcPending;
        folderRefusal_.clear();
    }
    SendCommand(path.empty() ? "PWD" : "CWD " + DosToUnixPath(path));
    return true;
}

bool TNetCustomFtpClient::Delete(const std::string& RemotePathName) {
    if (FProcessState != psIdle || RemotePathName.empty() || !SafeArgument(RemotePathName)) return false;
    // The 250 reply finds neither psDir nor psGet here and is therefore reported as fscComplete.
    ChangeState(psCmd);
    FRemoteFile = DosToUnixPath(RemotePathName);
    SendCommand("DELE " + FRemoteFile);
    return true;
}

bool TNetCustomFtpClient::Logout() {
    if (FProcessState == psClosed) return false;
    // The session ends here: QUIT goes out at once, and nothing given before it that has not gone out follows it.
    awaiting_.erase(std::remove_if(awaiting_.begin(), awaiting_.end(), [](const TSentCommand& c) { return !c.written; }),
                    awaiting_.end());
    for (TSentCommand& command : awaiting_) command.ended = true;
    SendCommand("QUIT");
    quitSent_ = true;
    return true;
}

bool TNetCustomFtpClient::RequestSystem() {
    if (FProcessState != psIdle) return false;
    ChangeState(psCmd);
    SendCommand("SYST");
    return true;
}

// More than a query: when a directory tree is attached, the 257 answer can start a listing of the
// reported folder through DoFtpStatus.
bool TNetCustomFtpClient::RequestCurrentDir() {
    if (FProcessState != psIdle) return false;
    ChangeState(psCmd);
    SendCommand("PWD");
    return true;
}

unsigned TNetCustomFtpClient::GetIdleTimeout() {
    if (ControlSocket != -1) FIdleTimeout = GetIdleTimeout(ControlSocket);
    return FIdleTimeout;
}

void TNetCustomFtpClient::SetIdleTimeout(unsigned milliseconds) {
    // Kept even without a socket, because Login applies the stored value to the control socket it
    // creates.
    FIdleTimeout = milliseconds;
    if (ControlSocket != -1) SetIdleTimeout(ControlSocket, milliseconds);
}

void TNetCustomFtpClient::SetPassiveMode(bool value) {
    // While a command or transfer runs the change is silently ignored; DoListDir and Retrieve
    // choose between PASV and PORT from this flag when they stack their commands.
    if (FProcessState == psClosed || FProcessState == psLogin || FProcessState == psIdle) FPassiveMode = value;
}

void TNetCustomFtpClient::Notification(TNetFtpDirectoryTree* Tree, TOperation Operation) {
    if (!Tree) return;
    if (Operation == opRemove && Tree == DirectoryTree) {
        DirectoryTree = nullptr;
    } else if (Operation == opInsert && !DirectoryTree && !Tree->FtpClient) {
        DirectoryTree = Tree;
        Tree->FtpClient = this;
        Tree->OnGone = [this](TNetFtpDirectoryTree& gone) { Notification(&gone, opRemove); };
    }
}

std::string TNetCustomFtpClient::GetLogString(std::uint32_t, std::uint32_t Type, std::uint32_t A, std::uint32_t B) {
    if (Type != 1 && Type != 2) return {};
    return std::string(Type == 1 ? " A " : " D ") + std::to_string(A) + "    " + std::to_string(B);
}

std::string TNetCustomFtpClient::UnixToDosPath(const std::string& text) {
    std::string result = text;
    std::replace(result.begin(), result.end(), '/', '\\');
    return result;
}

std::string TNetCustomFtpClient::DosToUnixPath(const std::string& text) {
    std::string result = text;
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

// ---- commands ----

void TNetCustomFtpClient::SendCommand(const std::string& command) {
    if (ControlSocket == -1) {
        // The password never reaches the log.
        std::string shown = StartsWith(command, "PASS") ? "PASS" : command;
        AppendServiceLog("SendCommand \"" + shown + "\" - Invalid Socket");
        return;
    }
    if (sessionEnded_ || quitSent_) return;
    awaiting_.push_back(Given(command));
    WriteNextCommand();
}

// The user waits for each command's reply before sending the next (RFC 959, 5.4), so that every reply can be
// told apart from one the server sent unasked. Only a transfer given up stops holding back the queue.
void TNetCustomFtpClient::WriteNextCommand() {
    for (TSentCommand& command : awaiting_) {
        if (command.written) {
            if (command.ended) continue;
            return;
        }
        command.written = true;
        command.readBefore = ReceivedBytes(ControlSocket);
        PutString(ControlSocket, command.line + "\r\n");
        return;
    }
}

void TNetCustomFtpClient::AwaitReply(const std::string& command) {
    TSentCommand sent = Given(command);
    sent.written = true;
    sent.readBefore = ReceivedBytes(ControlSocket);
    awaiting_.push_back(std::move(sent));
}

TNetCustomFtpClient::TSentCommand TNetCustomFtpClient::Given(const std::string& command) const {
    TSentCommand given;
    given.line = command;
    given.verb = vek::UpperCase(command.substr(0, command.find(' ')));
    given.folderSerial = folderSerial_;
    given.transfer = transferSerial_;
    return given;
}

void TNetCustomFtpClient::PushCommand(const std::string& command) {
    if (CommandCount == CommandStack.size()) {
        // The stack is emptied before the throw, so that no later reply sends commands of the
        // operation that failed.
        CommandCount = 0;
        throw vek::Exception("Fatal Error: Command stack full");
    }
    CommandStack[CommandCount++] = command;
}

// Last in, first out: what must be sent last is pushed first. With nothing stacked, no command
// goes out and the result is empty.
std::string TNetCustomFtpClient::PopCommand() {
    if (CommandCount == 0) return {};
    std::string command = CommandStack[--CommandCount];
    SendCommand(command);
    return command;
}

// ---- replies ----

void TNetCustomFtpClient::DoReadLine(int Socket, const std::string& Line) {
    if (Socket != ControlSocket) {
        TNetCustomMultiClient::DoReadLine(Socket, Line);
        return;
    }
    const std::uint64_t start = deliveredBytes_;
    deliveredBytes_ += Line.size();
    if (Line.empty() || sessionEnded_) return;
    // The socket layer hands on a line that does not end in pieces; their bytes count as one line.
    const bool ended = Line.back() == '\n';
    const std::size_t lineBytes = lineBytes_ + Line.size();
    lineBytes_ = ended ? 0 : lineBytes;
    if (lineBytes > FtpLimits::MaxReplyLine || (!ended && lineBytes >= FtpLimits::MaxReplyLine)) {
        DropConnection("a reply line longer than " + IntToStr(FtpLimits::MaxReplyLine) + " bytes", Line);
        return;
    }
    // A reply can answer only a command that had gone out before its first byte was read, not one written while
    // the line waited in the queue.
    lineStarts_.push_back(start);
    PostMessage(CM_FTPREPLY, ReplyCode(Line), Line);
}

// For "226 Done" this is 2 * 100 + 2 * 10 + 6 = 226. A line without a code yields 0, which
// ProcessReply treats as an error.
int TNetCustomFtpClient::ReplyCode(const std::string& line) {
    if (!HasReplyCode(line)) return 0;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

// A reply code is three digits (RFC 959, 4.2).
bool TNetCustomFtpClient::HasReplyCode(const std::string& line) {
    return line.size() >= 3 && std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; });
}

// What a server sends past the limits ends the session, as a reply out of turn does.
void TNetCustomFtpClient::DropConnection(const std::string& what, const std::string& sample) {
    EndSession("The server sent " + what + "; closing the connection. Text (" + FtpLimits::LogText(sample) + ")");
}

// Nothing of the session is trusted any more: no command goes out, no reply or data is taken, the transfer's
// stream is let go, and the owner learns of the end by the state, SessionFailure and the close.
void TNetCustomFtpClient::EndSession(const std::string& reason) {
    AppendServiceLog("[FTP_ERROR] " + reason);
    sessionEnded_ = true;
    sessionFailure_ = reason;
    MultiLine = false;
    ReplyText.clear();
    CommandCount = 0;
    awaiting_.clear();
    DataShutDown();
    ChangeState(psClosed);
    if (ControlSocket != -1) CloseSocket(ControlSocket);
}

void TNetCustomFtpClient::WndProc(unsigned msg, std::intptr_t wparam, std::optional<std::string> text) {
    switch (msg) {
    case CM_FTPREPLY:
        CMFtpReply(static_cast<int>(wparam), std::move(text));
        break;
    case CM_FTPSTATUS:
        CMFtpStatus(static_cast<TNetFtpStatusCode>(wparam), std::move(text));
        break;
    case CM_FTPTIMEOUT:
        CMFtpTimeout(std::move(text));
        break;
    default:
        TNetCustomMultiClient::WndProc(msg, wparam, std::move(text));
    }
}

void TNetCustomFtpClient::CMFtpReply(int code, std::optional<std::string> text) {
    // Without a line read from the socket (a reply handed in directly) the reply counts as read now.
    std::uint64_t start = std::numeric_limits<std::uint64_t>::max();
    if (!lineStarts_.empty()) {
        start = lineStarts_.front();
        lineStarts_.pop_front();
    }
    if (sessionEnded_) return;
    std::string line = text.value_or(std::string());
    if (!MultiLine) {
        ReplyText = line;
        replyStart_ = start;
        // "123-" opens a multi-line reply that the first line beginning "123 " ends (RFC 959, 4.2).
        if (line.size() >= 4 && line[3] == '-' && HasReplyCode(line)) {
            MultiLine = true;
            MultiLineTerm = line.substr(0, 3) + " ";
            return;
        }
    } else if (StartsWith(line, MultiLineTerm)) {
        MultiLine = false;
    } else {
        if (ReplyText.size() + line.size() > FtpLimits::MaxReplyBytes) {
            DropConnection("a reply longer than " + IntToStr(FtpLimits::MaxReplyBytes) + " bytes", ReplyText);
            return;
        }
        ReplyText += line;
        return;
    }
    if (!PairReply(code, ReplyText, replyStart_)) return;
    ProcessReply(ReplyText, code);
    if (FProcessState == psCmd) ChangeState(psIdle);
    if (OnFtpReply) OnFtpReply(this, code, ReplyText);
    WriteNextCommand();
}

// Takes the command that the reply answers into replied_; a preliminary reply (1yz) leaves it waiting for its
// final one. False when the reply answers none: the session has then been ended.
bool TNetCustomFtpClient::PairReply(int code, const std::string& text, std::uint64_t readFrom) {
    // A command whose transfer was given up may get its final reply late, or never (a server that stalled).
    while (!awaiting_.empty() && awaiting_.front().ended && !CanAnswer(awaiting_.front(), code)) awaiting_.pop_front();
    const std::string reply = "Code(" + IntToStr(code) + ") Text (" + FtpLimits::LogText(text) + ")";
    // A server that must shut down says so unasked (RFC 959, 4.2), as the answer to whatever waits.
    if (code == 421 && (awaiting_.empty() || !awaiting_.front().written)) {
        replied_ = {};
        return true;
    }
    if (awaiting_.empty() || !awaiting_.front().written) {
        EndSession(reply + " came while no command waited; closing the connection.");
        return false;
    }
    TSentCommand& command = awaiting_.front();
    if (readFrom < command.readBefore) {
        EndSession(reply + " came before " + Shown(command) + " was sent; closing the connection.");
        return false;
    }
    if (!CanAnswer(command, code)) {
        EndSession(reply + " does not answer " + Shown(command) + "; closing the connection.");
        return false;
    }
    replied_ = command;
    if (code >= 100 && code <= 199) {
        command.preliminary = true;
    } else {
        awaiting_.pop_front();
    }
    return true;
}

namespace {

struct TReplyCodes {
    const char* verb;
    std::vector<int> codes;
};

// The replies each command can get, from the command-reply sequences of RFC 959 (5.4); "" is the opening of the
// connection. Beside them: 550 to LIST and NLST, which servers send for an empty or missing folder ("550 No files
// found"). 421 may answer any command (RFC 959, 4.2).
const std::vector<TReplyCodes>& ReplyCodeTable() {
    static const std::vector<TReplyCodes> table = {
        {"", {120, 220}},
        {"USER", {230, 530, 500, 501, 331, 332}},
        {"PASS", {230, 202, 530, 500, 501, 503, 332}},
        {"ACCT", {230, 202, 530, 500, 501, 503}},
        {"CWD", {250, 500, 501, 502, 530, 550}},
        {"QUIT", {221, 500}},
        {"PORT", {200, 500, 501, 530}},
        {"PASV", {227, 500, 501, 502, 530}},
        {"TYPE", {200, 500, 501, 504, 530}},
        {"REST", {350, 500, 501, 502, 530}},
        {"RETR", {125, 150, 110, 226, 250, 425, 426, 451, 450, 550, 500, 501, 530}},
        {"LIST", {125, 150, 226, 250, 425, 426, 451, 450, 550, 500, 501, 502, 530}},
        {"NLST", {125, 150, 226, 250, 425, 426, 451, 450, 550, 500, 501, 502, 530}},
        {"DELE", {250, 450, 550, 500, 501, 502, 530}},
        {"PWD", {257, 500, 501, 502, 550}},
        {"SYST", {215, 500, 501, 502}},
    };
    return table;
}

}  // namespace

bool TNetCustomFtpClient::CanAnswer(const TSentCommand& command, int code) {
    if (code == 421) return true;
    // One preliminary reply at most, and only before the final one.
    if (code >= 100 && code <= 199 && command.preliminary) return false;
    for (const TReplyCodes& entry : ReplyCodeTable())
        if (command.verb == entry.verb)
            return std::find(entry.codes.begin(), entry.codes.end(), code) != entry.codes.end();
    return false;
}

std::string TNetCustomFtpClient::Shown(const TSentCommand& command) {
    if (command.line.empty()) return "the opening of the connection";
    // The password never reaches the log.
    return command.verb == "PASS" ? "PASS" : FtpLimits::LogText(command.line);
}

void TNetCustomFtpClient::ProcessReply(const std::string& text, int code) {
    AppendServiceLog("Process Reply  - Code(" + IntToStr(code) + ")");
    if (replied_.verb == "CWD") NoteFolderChange(code, text);
    switch (code) {
    case 125:
    case 150:
        break;
    case 200:
        if (CommandCount == 0)
            ChangeState(psIdle);
        else
            PopCommand();
        break;
    case 211:
    case 212:
    case 213:
    case 214:
        DoFtpStatus(fscInfo, text.size() > 3 ? text.substr(3) : std::string());
        break;
    case 215:
        ProcessSystemReply(text);
        break;
    case 220:
        if (!FUserName.empty()) {
            SendCommand("USER " + FUserName);
        } else {
            ChangeState(psIdle);
            DoFtpStatus(fscLogin, "");
        }
        break;
    case 221:
        CloseAllSockets();
        break;
    case 225:
        ChangeState(psIdle);
        break;
    case 226:
    case 250:
        ActionCompleted();
        break;
    case 227:
        // Paired with our own PASV: no other 227 lets the server pick an address for the client to connect to.
        ConnectPassiveData(Between(text, '(', ')'));
        PopCommand();
        break;
    case 230:
        ChangeState(psIdle);
        DoFtpStatus(fscLogin, "");
        break;
    case 257: {
        const unsigned serial = replied_.folderSerial;
        listCurrentDir_ = serial == folderSerial_ && serial == enteredSerial_;
        DoFtpStatus(fscCurrentDir, Between(text, '"', '"'));
        listCurrentDir_ = true;
        break;
    }
    case 331:
        if (FProcessState != psCmd) SendCommand("PASS " + Password);
        break;
    case 332:
        SendCommand("ACCT " + Account);
        break;
    case 350:
        PopCommand();
        break;
    default:  // 110, 120, 202, 421 and every code not named, 0 included
        ReplyError(code, text);
    }
}

// 226 or 250: the end of a transfer (RFC 959, 4.2: "closing data connection", "requested file action okay"), or
// of a folder change or a deletion.
void TNetCustomFtpClient::ActionCompleted() {
    if (replied_.verb == "RETR") {
        if (CurrentReply()) DownloadReplied();
        return;
    }
    if (replied_.verb == "LIST" || replied_.verb == "NLST") {
        if (CurrentReply()) ListingReplied();
        return;
    }
    if (FProcessState == psDir) {
        ChangeState(psIdle);
        RequestCurrentDir();
        return;
    }
    ChangeState(psIdle);
    DoFtpStatus(fscComplete, "");
    // The folder entered is listed once a PWD reports it; a PWD sent before the CWD reports the old one.
    if (replied_.verb == "CWD" && folderChange_ == fcEntered && !CurrentDirRequested()) RequestCurrentDir();
}

void TNetCustomFtpClient::NoteFolderChange(int code, const std::string& text) {
    if (replied_.folderSerial != folderSerial_) return;  // the answer to an earlier change
    if (code >= 200 && code <= 299) {
        // Recorded only for the latest change, so equality with folderSerial_ means that the
        // folder last asked for was entered.
        enteredSerial_ = folderSerial_;
        folderChange_ = fcEntered;
    } else {
        folderChange_ = fcRefused;
        // The server's own words are kept as the reason for the refusal.
        folderRefusal_ = text;
    }
}

// A PWD with the current number was sent after the latest CWD, so its answer will report the new
// folder and a second PWD would only list it twice.
bool TNetCustomFtpClient::CurrentDirRequested() const {
    return std::any_of(awaiting_.begin(), awaiting_.end(),
                       [&](const TSentCommand& c) { return c.verb == "PWD" && c.folderSerial == folderSerial_; });
}

void TNetCustomFtpClient::ProcessSystemReply(const std::string& text) {
    // A style that is already set is kept; only dsNone is replaced by what the server reports.
    if (DirectoryTree && DirectoryTree->DirectoryStyle == dsNone) {
        vek::TStringList words = SplitString(text, " ");
        // The first word is the code, the second the system: "215 UNIX Type: L8" gives UNIX, hence
        // dsUnix, and "215 Windows_NT" contains WIND, hence dsDos. An unknown name leaves dsNone.
        std::string system = words.size() > 1 ? vek::UpperCase(words[1]) : std::string();
        TNetFtpDirStyle style = dsNone;
        if (system.find("WIND") != std::string::npos)
            style = dsDos;
        else if (system.find("UNIX") != std::string::npos)
            style = dsUnix;
        else if (system.find("VMS") != std::string::npos)
            style = dsVms;
        DirectoryTree->SetDirectoryStyle(style);
    }
    ChangeState(psIdle);
    RequestCurrentDir();
}

void TNetCustomFtpClient::ReplyError(int code, const std::string& text) {
    // 421: the server is closing the connection (RFC 959, 4.2); its close event does the rest.
    if (code == 421) {
        ChangeState(psClosed);
        return;
    }
    DoFtpError(code, text);
}

void TNetCustomFtpClient::DoFtpError(int code, const std::string& text) {
    AppendServiceLog("[FTP_ERROR] Code(" + IntToStr(code) + ") Text (" + FtpLimits::LogText(text) + ")");
    // The late answer of a transfer that is over concerns nothing that runs now.
    if (!CurrentReply()) {
        if (OnFtpError) OnFtpError(this, code, text);
        return;
    }
    if (FProcessState == psGet) {
        // A refused or aborted download is over: its stacked commands and its local file are let go at once.
        transferRefusal_ = text;
        CommandCount = 0;
        DataShutDown();
    }
    if (FProcessState > psIdle) ChangeState(psIdle);
    if (OnFtpError) OnFtpError(this, code, text);
}

// ---- statuses ----

void TNetCustomFtpClient::PostStatus(TNetFtpStatusCode code, const std::string& info) {
    // Posted instead of called, so that DoFtpStatus, which may destroy TransferStream, runs after
    // the socket event that reports the status.
    PostMessage(CM_FTPSTATUS, code, info.empty() ? std::nullopt : std::optional<std::string>(info));
}

void TNetCustomFtpClient::CMFtpStatus(TNetFtpStatusCode code, std::optional<std::string> text) {
    // Of an ended session only its close reaches the owner.
    if (sessionEnded_ && code != fscClose) return;
    DoFtpStatus(code, text.value_or(std::string()));
}

void TNetCustomFtpClient::DoFtpStatus(TNetFtpStatusCode code, const std::string& info) {
    AppendServiceLog("Calling TNetCustomFtpClient.DoFtpStatus");
    AppendServiceLog("Code=" + IntToStr(code));
    try {
        // Relies on the order of the status codes: those after fscLogin end the running operation,
        // while fscProgress leaves it going.
        if (code > fscLogin && code != fscProgress) {
            AppendServiceLog("Changing state to psIdle");
            ChangeState(psIdle);
        }
        if (code == fscTransferOK || code == fscDirList) {
            AppendServiceLog(code == fscTransferOK ? "Code=fscTransferOk" : "fscDirList");
            AppendServiceLog("DataShutDown");
            // Released before OnFtpStatus is called, so a handler told of fscTransferOK finds the
            // local file no longer held by the client.
            DataShutDown();
        }
        if (DirectoryTree) {
            switch (code) {
            case fscClose:
                DirectoryTree->ClearTree();
                break;
            case fscLogin:
                // First step of the chain that follows a login: SYST, then PWD from
                // ProcessSystemReply, then the listing once fscCurrentDir arrives. Without a
                // directory tree the chain does not start.
                RequestSystem();
                break;
            case fscCurrentDir:
                if (!listCurrentDir_) {
                    AppendServiceLog("Not listing \"" + FtpLimits::LogText(info) + "\": not the folder asked for");
                    break;
                }
                AppendServiceLog("DirectoryTree.AddDirectoryNode");
                DirectoryTree->AddDirectoryNode(UnixToDosPath(info));
                AppendServiceLog("ChangeState(psDir);");
                // The state was set to psIdle above; psDir makes DoStatus treat the data that
                // arrives as a listing.
                ChangeState(psDir);
                AppendServiceLog("DoListDir");
                // A full listing also without a style: such servers send UNIX or DOS lines, which the
                // listing rules try on every line.
                DoListDir("", true);
                break;
            case fscDirChanged:
                RequestCurrentDir();
                break;
            default:
                break;
            }
        }
        // The handler runs last, when the tree is up to date and any follow-up command has been
        // sent. An exception it throws is logged below and goes no further.
        if (OnFtpStatus) OnFtpStatus(this, code, info);
    } catch (const std::exception& e) {
        AppendServiceLog(std::string("Error in DoFtpStatus : ") + e.what());
    }
}

void TNetCustomFtpClient::CMFtpTimeout(std::optional<std::string>) {
    CloseDataSocket();
    // A timeout during login ends the session, a later one only the operation, so the connection
    // can be used again.
    ChangeState(FProcessState > psLogin ? psIdle : psClosed);
    if (OnFtpStatus) OnFtpStatus(this, fscTimeout, "");
}

// ---- sockets ----

void TNetCustomFtpClient::DoError(int Socket, int ErrCode, const std::string& ErrStr) {
    if (FProcessState == psLogin) {
        CommandCount = 0;
        ChangeState(psClosed);
        ControlSocket = -1;
        FreeSocket(Socket);
        if (OnFtpLoginError) OnFtpLoginError(this, ErrCode, ErrStr);
        return;
    }
    if (Socket == DataSocket && FProcessState == psDir) {
        // A listing past its limit: given up, as a listing that never came.
        GiveUpListing(ErrStr);
        return;
    }
    if (Socket == DataSocket && FProcessState == psGet) {
        // A data connection that broke, or a local file that could not take its bytes: the download is incomplete.
        AppendServiceLog("Data connection error " + IntToStr(ErrCode) + " : " + ErrStr);
        AbandonTransfer();
        return;
    }
    TNetCustomMultiClient::DoError(Socket, ErrCode, ErrStr);
}

void TNetCustomFtpClient::DoStatus(int Socket, TNetSockEvent Event) {
    if (Socket == ControlSocket) {
        switch (Event) {
        case TNetSockEvent::seConnected:
            ChangeState(psLogin);
            if (OnFtpConnected) OnFtpConnected(this);
            break;
        case TNetSockEvent::seClosed:
            DataShutDown();
            // The commands still waiting stay: the replies read before the close are handled after it.
            CommandCount = 0;
            ChangeState(psClosed);
            PostStatus(fscClose, "");
            ControlSocket = -1;
            if (OnFtpDisconnected) OnFtpDisconnected(this);
            break;
        case TNetSockEvent::seProgress:
            break;
        }
        return;
    }
    if (Socket != DataSocket) return;
    switch (Event) {
    case TNetSockEvent::seConnected:
        SetReceiveMode(DataSocket, vek::TNetReceiveMode::rmStream);
        SetReceiveStream(DataSocket, TransferStream.get());
        break;
    case TNetSockEvent::seClosed:
        DataSocket = -1;
        if (FProcessState == psDir)
            ListingReceived();
        else if (FProcessState == psGet)
            DownloadDataClosed();
        break;
    case TNetSockEvent::seProgress:
        if (FProcessState != psDir) PostStatus(fscProgress, "");
        break;
    }
}

void TNetCustomFtpClient::DoIdleTimeout(int Socket, bool& Reset) {
    if (Socket == DataSocket) {
        // A listing the server has confirmed is whole; a server that keeps its data connection open only delays it.
        if (FProcessState == psDir && listingReplied_) {
            CloseDataSocket();
            ListingReceived();
        } else if (FProcessState == psDir) {
            GiveUpListing("the data connection stayed idle for more than " + IntToStr(TransferTimeout) + " ms");
        } else {
            AbandonTransfer();
        }
        return;
    }
    TNetCustomMultiClient::DoIdleTimeout(Socket, Reset);
}

void TNetCustomFtpClient::AbandonTransfer() {
    CommandCount = 0;
    ChangeState(psIdle);
    GiveUpTransfer();
    DataShutDown();
    PostStatus(fscTimeout, "");
}

void TNetCustomFtpClient::DoAccept(int Socket) {
    if (Socket != ListenSocket || !Listener) {
        TNetCustomMultiClient::DoAccept(Socket);
        return;
    }
    int socket = AddSocket(Listener->Accept());
    if (socket == -1) return;
    // Only the server may open the data connection, and only one per transfer: a connection from any other
    // address, or a second one while the transfer's connection is open, would write foreign bytes into its file.
    std::string peer, server;
    std::uint16_t peerPort = 0, serverPort = 0;
    const char* refusal = nullptr;
    if (!GetPeerAddress(socket, peer, peerPort) || !GetPeerAddress(ControlSocket, server, serverPort) ||
        peer != server)
        refusal = "not the server's address";
    else if (dataAccepted_)
        refusal = "the transfer has its data connection";
    if (refusal) {
        AppendServiceLog("Data connection from " + peer + " refused: " + refusal);
        FreeSocket(socket);
        return;
    }
    dataAccepted_ = true;
    DataSocket = socket;
    SetIdleTimeout(DataSocket, TransferTimeout);
    SetConnected(DataSocket);
}

// ---- data connections ----

std::string TNetCustomFtpClient::PortArgument(const std::string& address, std::uint16_t port) {
    // The port travels as two decimal bytes, high one first: 50000 becomes 195,80 because 195 *
    // 256 + 80 = 50000.
    std::string text = address + "." + IntToStr(port / 256) + "." + IntToStr(port % 256);
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

std::string TNetCustomFtpClient::PassiveAddress(const std::string& text) {
    std::string address = text;
    int commas = 0;
    std::size_t colon = std::string::npos;
    // The first three commas become dots and the fourth a colon, which splits the host from the
    // two port numbers. Text with fewer than four commas keeps no colon and is returned without a
    // port.
    for (std::size_t i = 0; i < address.size() && commas < 4; ++i) {
        if (address[i] != ',') continue;
        if (++commas < 4) {
            address[i] = '.';
        } else {
            address[i] = ':';
            colon = i;
        }
    }
    if (colon == std::string::npos) return address;
    std::string ports = address.substr(colon + 1);
    auto comma = ports.find(',');
    std::string p1 = ports.substr(0, comma);
    std::string p2 = comma == std::string::npos ? std::string() : ports.substr(comma + 1);
    // Reverses PortArgument: 195 and 80 give 195 * 256 + 80 = 50000. A part that is missing or not
    // a number counts as 0.
    std::int64_t port = vek::StrToIntDef(p1, 0) * 256 + vek::StrToIntDef(p2, 0);
    return address.substr(0, colon + 1) + IntToStr(port);
}

std::string TNetCustomFtpClient::BuildPortArgument() {
    Listener.reset();
    ListenSocket = -1;
    std::string local;
    std::uint16_t port = 0;
    if (!GetLocalAddress(ControlSocket, local, port))
        throw vek::Exception("Cannot read the local address of the control connection");
    // Listens on the address the control connection uses locally, which the server can already
    // reach. Port 0 leaves the choice of a free port to the system, so the real one is read back
    // below.
    Listener = std::make_unique<vek::TNetListenSocket>(*this, local, 0);
    ListenSocket = Listener->Handle();
    if (!Listener->GetLocalAddress(local, port)) throw vek::Exception("Cannot read the address of the listener");
    return PortArgument(local, port);
}

bool TNetCustomFtpClient::ConnectPassiveData(const std::string& text) {
    DataSocket = Connect(PassiveAddress(text));
    if (DataSocket != -1) SetIdleTimeout(DataSocket, TransferTimeout);
    return DataSocket != -1;
}

void TNetCustomFtpClient::DataShutDown() {
    if (TransferStream) {
        // The socket was given a plain pointer to the stream in DoStatus, so it is closed before
        // the stream is destroyed.
        CloseDataSocket();
        TransferStream.reset();
    }
    Listener.reset();
    ListenSocket = -1;
}

void TNetCustomFtpClient::CloseDataSocket() {
    if (DataSocket == -1) return;
    CloseSocket(DataSocket);
    DataSocket = -1;
}

void TNetCustomFtpClient::BeginTransfer() {
    EndTransfer();
    ++transferSerial_;
    dataAccepted_ = listingReplied_ = dataClosed_ = completionReplied_ = false;
}

void TNetCustomFtpClient::EndTransfer() {
    Listener.reset();
    ListenSocket = -1;
}

// The client gives the transfer up: its final reply may come late or never, so its command no longer holds back
// the next.
void TNetCustomFtpClient::GiveUpTransfer() {
    EndTransfer();
    for (TSentCommand& command : awaiting_)
        if (command.transfer == transferSerial_) command.ended = true;
}

void TNetCustomFtpClient::DoListDir(const std::string& path, bool full) {
    if (TransferStream) DataShutDown();
    BeginTransfer();
    std::string command = full ? "LIST" : "NLST";
    if (!path.empty()) command += " " + path;
    PushCommand(command);
    // Kept as its lines while it arrives, then parsed in the style that the server's system reply chose.
    auto listing = std::make_unique<TNetFtpListingStream>(DirectoryTree ? DirectoryTree->DirectoryStyle : dsNone,
                                                          DirectoryTree ? DirectoryTree->OnParseStyle() : nullptr,
                                                          FtpLimits::MaxListingLine);
    listing->Limit = FtpLimits::MaxListingBytes;
    TransferStream = std::move(listing);
    listingFailure_.clear();
    if (FPassiveMode) {
        PushCommand("PASV");
        SendCommand("TYPE A");
    } else {
        PushCommand("TYPE A");
        SendCommand("PORT " + BuildPortArgument());
    }
}

bool TNetCustomFtpClient::Retrieve(const std::string& RemotePathName, const std::string& LocalPathName,
                                   TNetFtpRetrieveMode RetrieveMode, std::int32_t RestartAt) {
    bool result = false;
    try {
        AppendServiceLog("Retrieving file(s)...");
        AppendServiceLog("  RemotePathName=" + FtpLimits::LogText(RemotePathName));
        AppendServiceLog("  LocalPathName=" + FtpLimits::LogText(LocalPathName));
        AppendServiceLog("  RetrieveMode=" + IntToStr(RetrieveMode));
        AppendServiceLog("  RestartAt=" + IntToStr(RestartAt));
        result = FProcessState == psIdle && !RemotePathName.empty() && !LocalPathName.empty() &&
                 SafeArgument(RemotePathName);
        if (!result) return false;

        AppendServiceLog("Changing state to psGet.");
        ChangeState(psGet);
        BeginTransfer();
        transferRefusal_.clear();
        FRemoteFile = DosToUnixPath(RemotePathName);
        FLocalFile = LocalPathName;
        AppendServiceLog("FRemoteFile=" + FtpLimits::LogText(FRemoteFile));
        AppendServiceLog("FLocalFile=" + FtpLimits::LogText(FLocalFile));
        AppendServiceLog("Pushing command...");
        PushCommand("RETR " + FRemoteFile);
        AppendServiceLog("Command pushed.");

        if (!vek::FileExists(FLocalFile)) {
            AppendServiceLog("File \"" + FtpLimits::LogText(FLocalFile) + "\" doesn't exist. Recreating.");
            {
                vek::TFileStream created(vek::MapPath(FLocalFile), vek::TFileMode::fmCreate);
                AppendServiceLog("Recreated.");
            }
            AppendServiceLog("Closed.");
        }
        if (TransferStream) {
            AppendServiceLog("DataShutDown");
            DataShutDown();
        }

        std::unique_ptr<vek::TStream> stream;
        if (RetrieveMode == rmReplace) {
            AppendServiceLog("Replacing...");
            if (!vek::DeleteFile(FLocalFile))
                throw vek::Exception("Cannot delete file \"" + FLocalFile + "\". " + vek::LastFileErrorText());
            stream = std::make_unique<vek::TFileStream>(vek::MapPath(FLocalFile), vek::TFileMode::fmCreate);
            stream->Seek(0);
        } else if (RetrieveMode == rmAppend) {
            stream = std::make_unique<vek::TFileStream>(vek::MapPath(FLocalFile), vek::TFileMode::fmOpenReadWrite);
            stream->Seek(stream->Size());
        } else {
            AppendServiceLog("Restarting...");
            stream = std::make_unique<vek::TFileStream>(vek::MapPath(FLocalFile), vek::TFileMode::fmOpenReadWrite);
            std::int64_t size = stream->Size();
            std::int64_t position = RestartAt < 0 || RestartAt > size ? size : RestartAt;
            stream->Seek(position);
            PushCommand("REST " + IntToStr(position));
        }
        TransferStream = std::move(stream);

        std::string type = std::string("TYPE ") + (FileType == ftBinary ? "I" : "A");
        if (FPassiveMode) {
            AppendServiceLog("Passive Mode.");
            PushCommand("PASV");
            SendCommand(type);
        } else {
            AppendServiceLog("Not in Passive Mode.");
            PushCommand(type);
            SendCommand("PORT " + BuildPortArgument());
        }
    } catch (const std::exception& e) {
        AppendServiceLog(std::string("Error retrieving file : ") + e.what());
    }
    return result;
}

void TNetCustomFtpClient::DownloadDataClosed() {
    dataClosed_ = true;
    // One data connection per transfer: its listener has served.
    Listener.reset();
    ListenSocket = -1;
    PostTransferOKWhenComplete();
}

void TNetCustomFtpClient::DownloadReplied() {
    completionReplied_ = true;
    PostTransferOKWhenComplete();
}

void TNetCustomFtpClient::PostTransferOKWhenComplete() {
    if (!dataClosed_ || !completionReplied_) return;
    EndTransfer();
    PostStatus(fscTransferOK, "");
}

void TNetCustomFtpClient::ListingReceived() {
    EndTransfer();
    if (auto* listing = dynamic_cast<TNetFtpListingStream*>(TransferStream.get())) {
        listing->Finish();
        if (std::size_t dropped = listing->Overlong())
            AppendServiceLog("[FTP_ERROR] " + IntToStr(dropped) + " listing line(s) longer than " +
                             IntToStr(FtpLimits::MaxListingLine) + " bytes left out");
        if (DirectoryTree) DirectoryTree->PopulateFileList(*listing);
    }
    // The entries are in the tree; a copy of the text would cost as much as the listing.
    PostStatus(fscDirList, "");
}

void TNetCustomFtpClient::ListingReplied() { listingReplied_ = true; }

void TNetCustomFtpClient::GiveUpListing(const std::string& reason) {
    listingFailure_ = reason;
    AppendServiceLog("[FTP_ERROR] Listing given up: " + reason);
    CommandCount = 0;
    GiveUpTransfer();
    DataShutDown();
    ChangeState(psIdle);
}
