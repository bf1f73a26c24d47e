// The client's control logic without a server: replies are fed to the reply handler directly, each after the
// command it answers has been marked as sent (Await), and with no control connection every command the client
// would send shows in the service log as an "Invalid Socket" line.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "ftp/FtpLimits.h"
#include "ftp/NetFtp.h"
#include "platform/loop/Loop.h"
#include "platform/text/DateTime.h"
#include "platform/text/Exception.h"
#include "tests/support/LevelledLog.h"
#include "tests/support/ServiceLogFolder.h"
#include "tests/support/TestEnv.h"

namespace {

// The using-declarations lift inherited members to public, so the tests can reach them without the
// client itself opening them. ChangeState writes the field directly: it passes by the client's own
// handling of a state change and writes no trace line.
class ProbeClient : public TNetFtpClient {
public:
    // Puts the client into a state as a test's starting point, whatever state it was in.
    void ChangeState(TNetFtpProcessState state) { FProcessState = state; }
    using TNetCustomFtpClient::CommandCount;
    using TNetCustomFtpClient::DataSocket;
    using TNetCustomFtpClient::DoFtpStatus;
    using TNetCustomFtpClient::MultiLine;
    using TNetCustomFtpClient::Password;
    using TNetCustomFtpClient::PopCommand;
    using TNetCustomFtpClient::PushCommand;

    // One reply line as the control socket would deliver it.
    void Reply(const std::string& line) {
        // A line shorter than three characters hands over what it has, and text that is no number
        // becomes 0: "hello world" gives "hel", hence 0, while "012 end" gives 12.
        int code = static_cast<int>(vek::StrToIntDef(line.substr(0, 3), 0));
        CMFtpReply(code, line);
    }
    void SetUser(const std::string& user) { FUserName = user; }
    // The command has gone out ("" for the opening of the connection); its reply is awaited.
    void Await(const std::string& command) { AwaitReply(command); }
    // The order matters: a reply is matched against a command already waiting, so with the two
    // calls swapped the line would count as one that came while no command waited, and the session
    // would end.
    void Answer(const std::string& command, const std::string& line) {
        Await(command);
        Reply(line);
    }
};

// One call of an event handler. The code is a plain int so that reply codes, error codes and
// status codes fit the same record.
struct Seen {
    int code;
    std::string text;
};

// GoogleTest builds a new fixture object for each test, so the log, the client and the three lists
// start fresh in every test, but not in each pass of a loop inside one.
class ClientTest : public ::testing::Test {
protected:
    void SetUp() override { Listen(client); }
    // The handlers capture the fixture, and every client passed here writes into the same three
    // lists. A loop that builds several probes must therefore clear the lists itself if it counts
    // calls per case.
    void Listen(ProbeClient& c) {
        c.OnFtpReply = [this](TNetCustomFtpClient*, int code, const std::string& text) {
            replies.push_back({code, text});
        };
        c.OnFtpStatus = [this](TNetCustomFtpClient*, TNetFtpStatusCode code, const std::string& info) {
            statuses.push_back({code, info});
        };
        c.OnFtpError = [this](TNetCustomFtpClient*, int code, const std::string& text) {
            errors.push_back({code, text});
        };
    }

    // The commands the client tried to send, in order.
    std::vector<std::string> Sent() const {
        std::vector<std::string> sent;
        const std::string head = "SendCommand \"", tail = "\" - Invalid Socket";
        // The line SendCommand "PWD" - Invalid Socket has 34 characters; taking off 13 in front
        // and 18 behind leaves PWD. The length test keeps the unsigned subtraction from wrapping
        // round on a shorter line. The tail is counted, not compared, so this relies on that being
        // the one ending such lines have.
        for (const std::string& entry : log.Entries())
            if (entry.rfind(head, 0) == 0 && entry.size() >= head.size() + tail.size())
                sent.push_back(entry.substr(head.size(), entry.size() - head.size() - tail.size()));
        return sent;
    }

    // Members are built in this order and destroyed in reverse, so the log folder is there before
    // the client and outlives it.
    ServiceLogFolder log;
    ProbeClient client;
    std::vector<Seen> replies, statuses, errors;
};

}  // namespace

TEST_F(ClientTest, MultiLineGreetingIsOneReply) {
    client.Await("");
    client.Reply("220-Welcome\r\n");
    client.Reply("220-still the greeting\r\n");
    // Inside a multi-line reply a line needs no code of its own; the same line outside one would
    // end the session.
    client.Reply("  free text\r\n");
    EXPECT_TRUE(client.MultiLine);
    EXPECT_TRUE(replies.empty());
    client.Reply("220 Ready\r\n");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].code, 220);
    // The collected text holds the lines before the closing one; "220 Ready" ends the reply but is
    // not part of what the owner receives.
    EXPECT_EQ(replies[0].text, "220-Welcome\r\n220-still the greeting\r\n  free text\r\n");
    EXPECT_FALSE(client.MultiLine);
}

// No command can get a reply without a code, nor one of a code outside the command's replies.
TEST_F(ClientTest, ShortLinesAndLinesWithoutACodeEndTheSession) {
    struct Case {
        const char* line;
        const char* failure;
    };
    // The first line has a proper code that SYST cannot get, the second has no code and counts as
    // 0. Both fail in the same way, and the line end is gone from the logged text.
    const Case cases[] = {{"555", "Code(555) Text (555) does not answer SYST; closing the connection."},
                          {"hello world\r\n", "Code(0) Text (hello world) does not answer SYST; closing the connection."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The log is shared by the cases while the comparison below is against the whole log, so a
        // line left from the previous case would fail it.
        log.Clear();
        ProbeClient probe;
        Listen(probe);
        probe.ChangeState(psCmd);
        probe.Answer("SYST", c.line);
        EXPECT_FALSE(probe.MultiLine);
        EXPECT_EQ(probe.SessionFailure(), c.failure);
        EXPECT_EQ(probe.ProcessState(), psClosed);
        EXPECT_EQ(log.Entries(), std::vector<std::string>{std::string("[FTP_ERROR] ") + c.failure});
    }
    // A failed session shows in SessionFailure and in the log; neither OnFtpError nor OnFtpReply
    // is called for the line that caused it.
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(replies.empty());
}

TEST_F(ClientTest, AMultiLineReplyEndsOnlyAtItsOwnCodeAndABlank) {
    client.Await("PASS x");
    client.Reply("230-Features\r\n");
    client.Reply("230-MDTM\r\n");
    // The three digits match, but the fourth character is neither a blank nor a hyphen, so the
    // line is taken as text and the reply stays open.
    client.Reply("230x not the end\r\n");
    EXPECT_TRUE(replies.empty());
    client.Reply("230 End\r\n");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].text, "230-Features\r\n230-MDTM\r\n230x not the end\r\n");
}

TEST_F(ClientTest, GreetingWithoutUserLogsInAtOnceAndAsksForTheSystemWithATree) {
    TNetFtpDirectoryTree tree;
    client.DirectoryTree = &tree;
    // No user name is set, so the greeting alone counts as the login: the owner gets fscLogin and
    // no USER goes out. SYST follows because a tree is attached, which needs to know the server's
    // listing style.
    client.Answer("", "220 Ready\r\n");
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].code, fscLogin);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"SYST"}));
    EXPECT_EQ(client.ProcessState(), psIdle);  // psCmd ends with the reply that raised it
    // The tree is local to the test while the client belongs to the fixture and lives longer, so
    // the pointer is taken back before the tree goes.
    client.DirectoryTree = nullptr;
}

// Each reply draws the next command: 220 gives USER, 331 gives PASS, 332 gives ACCT, and 230 ends
// the login with one fscLogin.
TEST_F(ClientTest, LoginRepliesAnswerWithUserPasswordAndAccountWithoutLoggingThePassword) {
    client.SetUser("bob");
    client.Password = "s3cret";
    client.Answer("", "220 Ready\r\n");
    client.Answer("USER bob", "331 Password please\r\n");
    client.Answer("PASS s3cret", "332 Account please\r\n");
    client.Answer("ACCT ", "230 Logged in\r\n");
    // PASS stands here without its argument because the log line leaves the password out. The
    // blank after ACCT is there because no account was set.
    EXPECT_EQ(Sent(), (std::vector<std::string>{"USER bob", "PASS", "ACCT "}));
    EXPECT_EQ(log.Text().find("s3cret"), std::string::npos);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].code, fscLogin);
}

TEST_F(ClientTest, SystemReplyChoosesTheListingStyleOnceAndAlwaysAsksForTheFolder) {
    struct Case {
        const char* reply;
        TNetFtpDirStyle style;
    };
    // A system name the client does not know, or a bare 215 without any name, leaves the style at
    // dsNone, and PWD is still sent.
    const Case cases[] = {
        {"215 UNIX Type: L8\r\n", dsUnix},   {"215 Windows_NT\r\n", dsDos}, {"215 OpenVMS V8.4\r\n", dsVms},
        {"215 MACOS Peter's Server\r\n", dsNone}, {"215\r\n", dsNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        log.Clear();
        // Each case needs a new tree, because a style once set is kept and the second case would
        // otherwise still see dsUnix.
        TNetFtpDirectoryTree tree;
        client.DirectoryTree = &tree;
        client.Answer("SYST", c.reply);
        EXPECT_EQ(tree.DirectoryStyle, c.style);
        EXPECT_EQ(Sent(), (std::vector<std::string>{"PWD"}));
        client.DirectoryTree = nullptr;
    }
    TNetFtpDirectoryTree tree;
    // A style set beforehand wins over the server's answer: the tree stays at dsVms although the
    // reply names UNIX.
    tree.SetDirectoryStyle(dsVms);
    client.DirectoryTree = &tree;
    client.Answer("SYST", "215 UNIX Type: L8\r\n");
    EXPECT_EQ(tree.DirectoryStyle, dsVms);
    client.DirectoryTree = nullptr;
}

TEST_F(ClientTest, CurrentFolderReplyReportsTheQuotedFolder) {
    client.Answer("PWD", "257 \"/in\" is the current directory\r\n");
    // Without quotes there is no folder to take out, yet the status is still reported, with an
    // empty text.
    client.Answer("PWD", "257 no quotes here\r\n");
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0].code, fscCurrentDir);
    EXPECT_EQ(statuses[0].text, "/in");
    EXPECT_EQ(statuses[1].text, "");
}

TEST_F(ClientTest, CurrentFolderGoesToTheTreeInBackslashForm) {
    TNetFtpDirectoryTree tree;
    client.DirectoryTree = &tree;
    client.Answer("PWD", "257 \"/pub/in\"\r\n");
    EXPECT_EQ(tree.CurrentDir, "\\pub\\in");
    // Without a control connection the listing request fails; the failure is traced and swallowed.
    auto entries = log.Entries();
    // The order shows the path taken: the state drops to psIdle first, the folder is added to the
    // tree, and then the state goes to psDir for the listing, which is where the missing
    // connection stops it.
    std::vector<std::string> expected = {"Process Reply  - Code(257)",
                                         "Calling TNetCustomFtpClient.DoFtpStatus",
                                         "Code=5",
                                         "Changing state to psIdle",
                                         "DirectoryTree.AddDirectoryNode",
                                         "ChangeState(psDir);",
                                         "DoListDir",
                                         "Error in DoFtpStatus : Cannot read the local address of the control "
                                         "connection"};
    // Just the beginning of the log is compared, so later lines do not matter. The minimum keeps
    // the end iterator inside the list when fewer lines were written, so that case fails as a
    // mismatch instead of reading past the end.
    EXPECT_EQ(std::vector<std::string>(entries.begin(), entries.begin() + std::min(entries.size(), expected.size())),
              expected);
    EXPECT_TRUE(statuses.empty());
    // The swallowed failure does not take the state back: the client stays in psDir as if the
    // listing were running.
    EXPECT_EQ(client.ProcessState(), psDir);
    client.DirectoryTree = nullptr;
}

TEST_F(ClientTest, RepliesByState) {
    struct Case {
        TNetFtpProcessState before;
        const char* command;
        const char* reply;
        TNetFtpProcessState after;
        std::size_t statuses;
        std::size_t errors;
    };
    // The same code acts differently by state: 250 to CWD reports a status from psIdle, but from
    // psDir it just returns to psIdle. The 250 or 226 after a transfer command changes nothing, so
    // psGet and psDir outlast it. A 550 frees the client, while a refused password leaves it in
    // psLogin.
    const Case cases[] = {
        {psGet, "RETR f", "250 ok\r\n", psGet, 0, 0},          {psCmd, "DELE f", "250 ok\r\n", psIdle, 1, 0},
        {psDir, "LIST", "226 done\r\n", psDir, 0, 0},          {psDir, "TYPE A", "200 ok\r\n", psIdle, 0, 0},
        {psIdle, "CWD /x", "250 ok\r\n", psIdle, 1, 0},        {psDir, "LIST", "421 bye\r\n", psClosed, 0, 0},
        {psGet, "RETR f", "550 no such file\r\n", psIdle, 0, 1}, {psLogin, "PASS x", "530 refused\r\n", psLogin, 0, 1},
        {psDir, "LIST", "125 opening\r\n", psDir, 0, 0},       {psDir, "CWD /x", "250 ok\r\n", psIdle, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.reply);
        // The probe is new in each pass but the lists are the fixture's, so without clearing them
        // the counts would add up over the cases.
        statuses.clear();
        errors.clear();
        ProbeClient probe;
        Listen(probe);
        probe.ChangeState(c.before);
        probe.Answer(c.command, c.reply);
        EXPECT_EQ(probe.ProcessState(), c.after);
        EXPECT_EQ(statuses.size(), c.statuses);
        EXPECT_EQ(errors.size(), c.errors);
        EXPECT_EQ(probe.SessionFailure(), "");
    }
    // A 421 closes the session as an ordinary end, so no failure line is written for it.
    EXPECT_EQ(log.Text().find("Code(421) Text"), std::string::npos);
}

// A reply is taken only as the answer of the oldest command waiting, with a code that command can get; any other
// ends the session, naming the command (never a password) and the reply.
TEST_F(ClientTest, RepliesOutOfTurnEndTheSession) {
    // Commands and replies pair up by index. A reply beyond the last command is fed without a new
    // Await, so it meets whatever is still waiting.
    struct Case {
        std::vector<const char*> commands;
        std::vector<const char*> replies;
        const char* failure;
    };
    // In the RETR case the first 150 is preliminary and leaves RETR waiting, so the second 150 is
    // the one refused. In the 211 case the line ends turn into blanks, and the blank that " more"
    // starts with makes two; the closing line is left out of the text.
    const std::vector<Case> cases = {
        {{}, {"250 OK\r\n"}, "Code(250) Text (250 OK) came while no command waited"},
        {{"CWD /in"}, {"215 UNIX Type: L8\r\n"}, "Code(215) Text (215 UNIX Type: L8) does not answer CWD /in"},
        {{"SYST"}, {"227 Entering Passive Mode (127,0,0,1,4,1)\r\n"},
         "Code(227) Text (227 Entering Passive Mode (127,0,0,1,4,1)) does not answer SYST"},
        {{"", "USER u"}, {"220 ready\r\n", "220 ready\r\n"}, "Code(220) Text (220 ready) does not answer USER u"},
        {{"RETR f"}, {"150 here\r\n", "150 here\r\n"}, "Code(150) Text (150 here) does not answer RETR f"},
        {{"PWD"}, {"150 here\r\n"}, "Code(150) Text (150 here) does not answer PWD"},
        {{"PASS s3cret"}, {"250 OK\r\n"}, "Code(250) Text (250 OK) does not answer PASS"},
        {{"TYPE A"}, {"211-status\r\n", " more\r\n", "211 end\r\n"},
         "Code(211) Text (211-status  more) does not answer TYPE A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        ProbeClient probe;
        Listen(probe);
        // Without a user name the 220 in the fourth case would count as a login and report
        // fscLogin, and the check for no statuses at the end would fail.
        probe.SetUser("u");
        probe.ChangeState(psCmd);
        for (std::size_t i = 0; i < c.replies.size(); ++i) {
            if (i < c.commands.size()) probe.Await(c.commands[i]);
            probe.Reply(c.replies[i]);
        }
        EXPECT_EQ(probe.SessionFailure(), std::string(c.failure) + "; closing the connection.");
        EXPECT_EQ(probe.ProcessState(), psClosed);
        // The log gathers the lines of all cases, so the failure is searched for instead of
        // compared with the whole log.
        EXPECT_NE(log.Text().find(std::string("[FTP_ERROR] ") + c.failure), std::string::npos);
        // Nothing of the ended session is taken any more.
        probe.Answer("PWD", "257 \"/\"\r\n");
        // PWD with a 257 is a matching pair that would be taken in a live session; here it must
        // neither change the state nor report a folder.
        EXPECT_EQ(probe.ProcessState(), psClosed);
    }
    EXPECT_TRUE(statuses.empty());
    EXPECT_EQ(log.Text().find("s3cret"), std::string::npos);
}

// Each change of state is written at debug level with the state it leaves.
TEST_F(ClientTest, AChangeOfStateIsWrittenAtDebugLevel) {
    vektest::TempDir dir;
    // The capture writes into the temporary folder, which is declared first and so is removed
    // after the capture has ended.
    vektest::LevelledLogCapture levelled(dir.dir());
    client.ChangeState(psLogin);
    client.Answer("PASS p", "230 Logged in\r\n");
    EXPECT_EQ(client.ProcessState(), psIdle);
    EXPECT_TRUE(levelled.HasTextWith("ChangeState psLogin -> psIdle"));
}

// A server that must shut down may say so unasked (RFC 959, 4.2).
TEST_F(ClientTest, AServerShuttingDownMayTellSoUnasked) {
    client.ChangeState(psIdle);
    // No command is waiting here. Another code, such as 250, would end the session with a failure;
    // 421 is let through and closes it without one.
    client.Reply("421 Timeout.\r\n");
    EXPECT_EQ(client.ProcessState(), psClosed);
    EXPECT_EQ(client.SessionFailure(), "");
    EXPECT_EQ(log.Text().find("[FTP_ERROR]"), std::string::npos);
}

TEST_F(ClientTest, CommandStackIsLastInFirstOutAndDropsEverythingWhenFull) {
    // An empty stack gives an empty string and sends nothing, as the list of sent commands below
    // shows.
    EXPECT_EQ(client.PopCommand(), "");
    client.PushCommand("LIST");
    client.PushCommand("TYPE A");
    EXPECT_EQ(client.PopCommand(), "TYPE A");
    EXPECT_EQ(client.PopCommand(), "LIST");
    // PopCommand does not just return the command, it also sends it.
    EXPECT_EQ(Sent(), (std::vector<std::string>{"TYPE A", "LIST"}));

    for (int i = 0; i < 128; ++i) client.PushCommand("NOOP " + std::to_string(i));
    EXPECT_EQ(client.CommandCount, 128);
    try {
        // The stack holds 128 commands. The next push throws and also empties the stack, so none
        // of the 128 earlier commands is left to be sent.
        client.PushCommand("one too many");
        FAIL() << "no exception";
    } catch (const vek::Exception& e) {
        EXPECT_EQ(e.Message(), "Fatal Error: Command stack full");
    }
    EXPECT_EQ(client.CommandCount, 0);
}

TEST_F(ClientTest, RepliesThatPopTheNextCommand) {
    // Commands are pushed in reverse of the order they must go out. The 200 to PORT pops TYPE A,
    // the 200 to TYPE A pops REST 10, and the 350 pops RETR f.
    client.PushCommand("RETR f");
    client.PushCommand("REST 10");
    client.PushCommand("TYPE A");
    client.ChangeState(psGet);
    client.Answer("PORT 127,0,0,1,4,1", "200 PORT ok\r\n");
    client.Answer("TYPE A", "200 TYPE ok\r\n");
    client.Answer("REST 10", "350 restarting\r\n");
    EXPECT_EQ(Sent(), (std::vector<std::string>{"TYPE A", "REST 10", "RETR f"}));
    EXPECT_EQ(client.ProcessState(), psGet);
}

TEST_F(ClientTest, APassiveReplyThatAnswersNoPasvOpensNothing) {
    client.PushCommand("LIST");
    client.ChangeState(psDir);
    client.Answer("TYPE A", "227 Entering Passive Mode (10,0,0,1,0,21)\r\n");
    // The reply is refused before its address is used, so no data socket is opened, and the pushed
    // LIST stays unsent.
    EXPECT_EQ(client.DataSocket, -1);
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(client.ProcessState(), psClosed);
    EXPECT_NE(client.SessionFailure(), "");
}

TEST_F(ClientTest, OperationsRefusedOutsideTheirState) {
    EXPECT_FALSE(client.Logout());
    client.ChangeState(psCmd);
    EXPECT_FALSE(client.ChangeDir("/in"));
    EXPECT_FALSE(client.Delete("a.txt"));
    client.ChangeState(psIdle);
    EXPECT_FALSE(client.Delete(""));
    // A line end inside a name would close the command on the control connection and make the rest
    // a second command. Such names are refused before anything is sent, and a lone line feed is
    // enough.
    EXPECT_FALSE(client.Delete("a\r\nDELE b"));
    EXPECT_FALSE(client.ChangeDir("in\nRMD x"));
    EXPECT_TRUE(Sent().empty());
    // The result tells that the request was accepted, not that it reached a server: it is true
    // here although there is no connection. Backslashes become slashes on the way out.
    EXPECT_TRUE(client.ChangeDir("\\pub\\in"));
    EXPECT_EQ(client.ProcessState(), psDir);
    client.ChangeState(psIdle);
    // An empty folder name is not refused as it is in Delete; it asks for the current folder with
    // PWD.
    EXPECT_TRUE(client.ChangeDir(""));
    client.ChangeState(psIdle);
    EXPECT_TRUE(client.Delete("\\in\\a.txt"));
    EXPECT_EQ(client.ProcessState(), psCmd);
    // The client is still in psCmd from the deletion. Logout is accepted there, unlike ChangeDir
    // and Delete.
    EXPECT_TRUE(client.Logout());
    EXPECT_EQ(Sent(), (std::vector<std::string>{"CWD /pub/in", "PWD", "DELE /in/a.txt", "QUIT"}));
}

TEST_F(ClientTest, PassiveModeIsTakenOnlyWhenNotBusy) {
    for (TNetFtpProcessState state : {psDir, psGet, psCmd}) {
        client.ChangeState(state);
        // The call is ignored without an error while a listing, a transfer or a command is
        // running, so a caller must read PassiveMode to learn whether it took effect.
        client.SetPassiveMode(true);
        EXPECT_FALSE(client.PassiveMode());
    }
    client.ChangeState(psIdle);
    client.SetPassiveMode(true);
    EXPECT_TRUE(client.PassiveMode());
}

TEST_F(ClientTest, StatusTraceLines) {
    client.ChangeState(psGet);
    client.DoFtpStatus(fscTransferOK, "");
    client.DoFtpStatus(fscProgress, "");
    // The trace writes status codes as numbers, so the values of fscTransferOK (10) and
    // fscProgress (9) are fixed by this test. Just the finished transfer changes the state and
    // shuts the data connection.
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"Calling TNetCustomFtpClient.DoFtpStatus", "Code=10",
                                                        "Changing state to psIdle", "Code=fscTransferOk",
                                                        "DataShutDown", "Calling TNetCustomFtpClient.DoFtpStatus",
                                                        "Code=9"}));
    EXPECT_EQ(client.ProcessState(), psIdle);
}

TEST_F(ClientTest, AStatusHandlerThatRaisesIsTraced) {
    client.OnFtpStatus = [](TNetCustomFtpClient*, TNetFtpStatusCode, const std::string&) {
        throw vek::Exception("handler failed");
    };
    // The exception ends inside DoFtpStatus and does not reach the caller; the log line is its one
    // trace here.
    client.DoFtpStatus(fscComplete, "");
    EXPECT_EQ(log.Entries().back(), "Error in DoFtpStatus : handler failed");
}

TEST_F(ClientTest, RetrieveOutsideIdleWritesOnlyItsOpeningLines) {
    client.ChangeState(psCmd);
    // The arguments are logged before the state is checked, so a refused call still leaves these
    // five lines, with rmReplace written as 1.
    EXPECT_FALSE(client.Retrieve("a.txt", "c:\\a.txt", rmReplace, 0));
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"Retrieving file(s)...", "  RemotePathName=a.txt",
                                                        "  LocalPathName=c:\\a.txt", "  RetrieveMode=1",
                                                        "  RestartAt=0"}));
    client.ChangeState(psIdle);
    EXPECT_FALSE(client.Retrieve("", "c:\\a.txt", rmReplace, 0));
    EXPECT_FALSE(client.Retrieve("a.txt", "", rmReplace, 0));
}

TEST_F(ClientTest, RetrieveOfAMissingLocalFileRecreatesItThenReplacesIt) {
    client.ChangeState(psIdle);
    // No control connection: the PORT step fails after everything before it has been done.
    EXPECT_TRUE(client.Retrieve("\\in\\a.txt", "c:\\a.txt", rmReplace, 0));
    // RETR and TYPE A are on the stack before the local file is touched. The missing file is first
    // created and closed, then opened again for replacing, and the data connection comes last.
    EXPECT_EQ(log.Entries(),
              (std::vector<std::string>{
                  "Retrieving file(s)...", "  RemotePathName=\\in\\a.txt", "  LocalPathName=c:\\a.txt",
                  "  RetrieveMode=1", "  RestartAt=0", "Changing state to psGet.", "FRemoteFile=/in/a.txt",
                  "FLocalFile=c:\\a.txt", "Pushing command...", "Command pushed.",
                  "File \"c:\\a.txt\" doesn't exist. Recreating.", "Recreated.", "Closed.", "Replacing...",
                  "Not in Passive Mode.",
                  "Error retrieving file : Cannot read the local address of the control connection"}));
    // The path on drive c: ends up in the log folder of the fixture.
    EXPECT_TRUE(std::filesystem::exists(log.Path() / "a.txt"));
    EXPECT_EQ(client.ProcessState(), psGet);
    EXPECT_EQ(client.PopCommand(), "TYPE A");
    EXPECT_EQ(client.PopCommand(), "RETR /in/a.txt");
}

TEST_F(ClientTest, RestartPositionsAtTheOffsetOrTheEnd) {
    struct Case {
        std::int32_t restartAt;
        const char* rest;
    };
    // The file has 40 bytes, so an offset of 100 is brought down to 40, -1 means the end and also
    // gives 40, and 10 is used as it is.
    const Case cases[] = {{100, "REST 40"}, {-1, "REST 40"}, {10, "REST 10"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.restartAt);
        // The unnamed stream is destroyed at the end of the statement, so the bytes are written
        // and the file is closed before Retrieve opens it.
        std::ofstream(log.Path() / "part.bin", std::ios::binary) << std::string(40, 'x');
        client.ChangeState(psIdle);
        EXPECT_TRUE(client.Retrieve("part.bin", "c:\\part.bin", rmRestart, c.restartAt));
        EXPECT_EQ(client.PopCommand(), "TYPE A");
        EXPECT_EQ(client.PopCommand(), c.rest);
        EXPECT_EQ(client.PopCommand(), "RETR part.bin");
        // Restarting must not shorten the file, not even at offset 10, where 30 bytes lie beyond
        // the restart point.
        EXPECT_EQ(std::filesystem::file_size(log.Path() / "part.bin"), 40u);
    }
}

TEST_F(ClientTest, AFileThatCannotBeCreatedIsTracedAndLeavesTheClientBusy) {
    client.ChangeState(psIdle);
    EXPECT_TRUE(client.Retrieve("a.txt", "c:\\no\\such\\folder\\a.txt", rmReplace, 0));
    // Searching backwards from position 0 can match just at the start, so this tests the beginning
    // of the message and leaves the rest open.
    EXPECT_EQ(log.Entries().back().rfind("Error retrieving file : Cannot create file \"", 0), 0u);
    EXPECT_EQ(client.ProcessState(), psGet);
    EXPECT_FALSE(client.Retrieve("a.txt", "c:\\a.txt", rmReplace, 0));
}

TEST(NetFtpClientText, PortAndPassiveArguments) {
    // A port is split into two bytes: 5001 = 19 * 256 + 137. The third and fourth checks read it
    // back, and a part that is no number counts as 0, so "x,7" gives port 7.
    EXPECT_EQ(TNetCustomFtpClient::PortArgument("10.0.0.5", 5001), "10,0,0,5,19,137");
    EXPECT_EQ(TNetCustomFtpClient::PortArgument("127.0.0.1", 21), "127,0,0,1,0,21");
    EXPECT_EQ(TNetCustomFtpClient::PassiveAddress("192,168,1,2,19,137"), "192.168.1.2:5001");
    EXPECT_EQ(TNetCustomFtpClient::PassiveAddress("127,0,0,1,x,7"), "127.0.0.1:7");
}

TEST(NetFtpClientText, PathsAndLogStrings) {
    EXPECT_EQ(TNetCustomFtpClient::UnixToDosPath("/a/b"), "\\a\\b");
    EXPECT_EQ(TNetCustomFtpClient::DosToUnixPath("\\a\\b"), "/a/b");
    // The second argument picks the letter: 1 gives A, 2 gives D, anything else an empty string.
    // The last number lies above the signed 32-bit range and must still print as positive.
    EXPECT_EQ(TNetCustomFtpClient::GetLogString(9, 1, 3, 4000000000u), " A 3    4000000000");
    EXPECT_EQ(TNetCustomFtpClient::GetLogString(9, 2, 0, 1), " D 0    1");
    EXPECT_EQ(TNetCustomFtpClient::GetLogString(9, 3, 0, 1), "");
}

TEST_F(ClientTest, TimeoutMessageReportsStraightToTheOwner) {
    client.ChangeState(psGet);
    client.PostMessage(CM_FTPTIMEOUT, 0, std::string("copy"));
    client.PostMessage(CM_FTPTIMEOUT, 0, std::nullopt);
    // Posted messages wait in the queue until the loop runs here. Both are then handled, and the
    // second reports its timeout although the first has already put the client into psIdle.
    vek::Loop::Main().ProcessMessages();
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0].code, fscTimeout);
    EXPECT_EQ(client.ProcessState(), psIdle);
    // Without DoFtpStatus: no trace line.
    EXPECT_TRUE(log.Entries().empty());
    client.ChangeState(psLogin);
    client.PostMessage(CM_FTPTIMEOUT, 0, std::nullopt);
    vek::Loop::Main().ProcessMessages();
    // During the login a timeout closes the session instead of returning to psIdle, since there is
    // no usable session to go back to.
    EXPECT_EQ(client.ProcessState(), psClosed);
}

// A reply code is three digits; only such a code opens a multi-line reply, which the same three digits and a
// blank end.
TEST_F(ClientTest, ReplyCodesAreThreeDigits) {
    // The leading zero does not make the number octal: "012" is 12. A sign or a letter among the
    // first three characters, or fewer than three, gives 0.
    EXPECT_EQ(TNetFtpClient::ReplyCode("012-a\r\n"), 12);
    EXPECT_EQ(TNetFtpClient::ReplyCode("ab:-x\r\n"), 0);
    EXPECT_EQ(TNetFtpClient::ReplyCode("+12 x\r\n"), 0);
    EXPECT_EQ(TNetFtpClient::ReplyCode("22"), 0);
    ProbeClient first;
    // The hyphen in fourth place is not enough to open a multi-line reply, because the three
    // characters before it are no code.
    first.Answer("", "ab:-x\r\n");
    EXPECT_FALSE(first.MultiLine);
    EXPECT_EQ(first.SessionFailure().rfind("Code(0) Text (ab:-x) does not answer", 0), 0u);
    client.Await("");
    client.Reply("012-a\r\n");
    EXPECT_TRUE(client.MultiLine);
    // The end is found by the three characters, not by the number: "12 " is not "012", so this
    // line is text although it also begins with a 12.
    client.Reply("12 not yet\r\n");
    client.Reply("012 end\r\n");
    EXPECT_FALSE(client.MultiLine);
    EXPECT_EQ(client.SessionFailure(),
              "Code(12) Text (012-a 12 not yet) does not answer the opening of the connection; closing the connection.");
    EXPECT_TRUE(replies.empty());
}

TEST(FtpLimits, ServerTextsInLogLines) {
    using FtpLimits::LogText;
    EXPECT_EQ(LogText("550 gone\r\n"), "550 gone");
    EXPECT_EQ(LogText("220-a\r\n220-b\r\n"), "220-a 220-b");
    EXPECT_EQ(LogText("a\nb\rc"), "a b c");
    // The length of 8 is given because a string built from the bare literal would stop at the zero
    // byte. That byte is written out as a backslash and a 0.
    EXPECT_EQ(LogText(std::string("nul\0name", 8)), "nul\\0name");
    const std::string cut = LogText(std::string(FtpLimits::MaxLoggedText + 100, 'x'));
    EXPECT_EQ(cut, std::string(FtpLimits::MaxLoggedText, 'x') + "... (100 bytes left out)");
    // Not inside a UTF-8 sequence: the two bytes of "ä" stay together or go together.
    const std::string umlauts = LogText(std::string(FtpLimits::MaxLoggedText - 1, 'x') + "\xC3\xA4" + "yz");
    // The limit falls between the two bytes of the letter, so the cut moves back by one. Left out
    // are those two bytes and "yz", four in all.
    EXPECT_EQ(umlauts, std::string(FtpLimits::MaxLoggedText - 1, 'x') + "... (4 bytes left out)");
}

