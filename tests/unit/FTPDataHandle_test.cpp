// The partner-file layout check on small files: which files pass, the first cause of a failure, and that a
// failing file is deleted. Then the FTP source driver in-process, against the scripted FTP server and on a SQLite
// main database: the connection check, the listing and the deletion on their own, and the failures of a run that
// leave a file to a later run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "handles/FTPDataHandle.h"
#include "platform/fs/Files.h"
#include "service/Logs.h"
#include "service/VEKPelSQL.h"
#include "tests/support/Databases.h"
#include "tests/support/DriverGlobals.h"
#include "tests/support/FtpServers.h"
#include "tests/support/LevelledLog.h"
#include "tests/support/ScopedDelays.h"
#include "tests/support/ServiceLogFolder.h"
#include "tests/support/TestEnv.h"

namespace {

// A program folder with an Options.ini and the levelled logger's line list on.
class PartnerFile : public ::testing::Test {
protected:
    std::vector<std::string> Logged() const { return log_.Texts(); }

    vektest::TempDir tmp_;
    vektest::LevelledLogCapture log_{tmp_.dir()};
};

const std::string Q = "\"";

struct Case {
    const char* what;
    std::string text;   // the file's bytes
    std::string error;  // empty: the file passes
};

// Lines joined with CR LF, each ended by one.
std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    return text;
}

}  // namespace

TEST_F(PartnerFile, EachFilePassesOrFailsAtItsFirstCause) {
    const Case cases[] = {
        {"records with their control line", Lines({"645510first", "645510second", "645599102"}), ""},
        {"running totals, and a control line for 99 counting the control lines so far",
         Lines({"645510a", "645510b", "645599102", "645510c", "645599103", "645599993"}), ""},
        {"a control line for 99 counts itself", Lines({"645599991"}), ""},
        {"type 46 is counted in halves", Lines({"645546a", "645546b", "645546c", "645546d", "645599462"}), ""},
        {"a control line with count 0 before the lines of its type", Lines({"645599200", "645520a"}),
         ""},
        {"a type without lines needs no control line; its count 0 agrees", Lines({"645599300"}), ""},
        {"lines ended by LF alone or CR alone", "645510a\n645599101\r645599992", ""},
        {"the last line without a line end", "645510a\r\n645599101", ""},

        {"an empty file", "", "Control blocks missing."},
        {"records without any control line", Lines({"645510a"}), "Control blocks missing."},
        {"a wrong header", Lines({"645510a", "6456991", "645599101"}), "Invalid line header at line 2"},
        {"an empty line", Lines({"645510a", "", "645599101"}), "Invalid line header at line 2"},
        {"a line shorter than the header", Lines({"645"}), "Invalid line header at line 1"},
        {"a trailing empty line", Lines({"645510a", "645599101", ""}), "Invalid line header at line 3"},
        {"a header without a record type", Lines({"6455"}), "'' is not a valid integer value"},
        {"a record type that is no number", Lines({"6455ab"}), "'ab' is not a valid integer value"},
        {"a control line of eight characters", Lines({"645510a", "64559910"}), "'' is not a valid integer value"},
        {"a count padded with blanks", Lines({"645510a", "645599101  "}), "'1  ' is not a valid integer value"},
        {"a count beyond 32 bits", Lines({"645510a", "6455991099999999999"}),
         "'99999999999' is not a valid integer value"},
        {"a running total stated as a fresh count", Lines({"645510a", "645510b", "645599102", "645510c", "645599101"}),
         "Invalid item count at line 5"},
        {"type 46 counted in full", Lines({"645546a", "645546b", "645546c", "645546d", "645599464"}),
         "Invalid item count at line 5"},
        {"a control line before the lines it counts", Lines({"645599201", "645520a"}), "Invalid item count at line 1"},
        {"a type without its control line",
         Lines({"645520a", "645599201", "645530b", "645599992"}), "No control block for message type 30"},
        {"a single-digit type is named without leading zero", Lines({"645505a", "645599991"}),
         "No control block for message type 5"},
        {"a negative record type", Lines({"645510a", "6455-1a", "645599101"}), "Invalid record type -1 at line 2"},
        {"a negative counted type", Lines({"6455-5a", "645599-51"}), "Invalid record type -5 at line 1"},
        {"a control line counting a negative type", Lines({"645599-90"}), "Invalid counted record type -9 at line 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = tmp_ / "partner.txt";
        vek::WriteFileBytes(file, c.text);
        log_.Clear();

        const bool passed = T_FTP_DataHandle::ValidatePartnerFile(file);

        EXPECT_EQ(passed, c.error.empty());
        EXPECT_EQ(vek::FileExists(file), passed);
        std::vector<std::string> expected{"Validating " + Q + file + Q + " ..."};
        if (passed) {
            expected.push_back("Validation successful.");
        } else {
            expected.push_back("Error during Quenstad validation: " + c.error);
            expected.push_back("File " + Q + file + Q + " deleted due to error in validation.");
        }
        EXPECT_EQ(Logged(), expected);
    }
}

TEST_F(PartnerFile, AFileThatCannotBeReadFails) {
    const std::string file = tmp_ / "missing.txt";
    EXPECT_FALSE(T_FTP_DataHandle::ValidatePartnerFile(file));
    auto logged = Logged();
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[1].rfind("Error during Quenstad validation: ", 0), 0u) << logged[1];
    EXPECT_EQ(logged[2], "File " + Q + file + Q + " deleted due to error in validation.");
}

namespace {

using ftptest::ScriptedFtpServer;
using Names = std::vector<std::string>;

// A UNIX server whose LIST, RETR and DELE replies are the test's.
std::string Script(const std::string& list, const std::string& retr = "502 No", const std::string& dele = "502 No") {
    return ftptest::UnixServerScript({"LIST " + list, "RETR " + retr, "DELE " + dele});
}
std::string ListingOf(const Names& entries) { return ftptest::UnixListing(entries, 5); }
const std::string kSent = "150 Sending | data-text hello | data-close | 226 Done";

int Count(const Names& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// Object 1 is the FTP server of task 1; its work folder lies under backup/. The waits of the module are short and
// the driver's pauses none.
class FtpDriver : public ::testing::Test {
protected:
    void SetUp() override {
        mainFile_ = aliases_.Dir() / "VEKdata.sqlite";
        vektest::MakeMainDatabase(mainFile_);
        vektest::SqliteExec(mainFile_,
                            "INSERT INTO Objects (id, name, handle_id) VALUES (1, 'Server 1', 1);"
                            "INSERT INTO Tasks (id, source_id, dest_id) VALUES (1, 1, 1);");
        aliases_.AddSqlite("VEKData", mainFile_);
        main_.AliasName = "VEKData";
        main_.SetDatabaseName("VEKdata");
        RunSQLScript(main_, "");
    }
    void TearDown() override {
        vek::FileFaults.Reset();
        PelWorkQuery.reset();
        ScriptDatabase = nullptr;
    }

    static THandleParams Params(const std::string& address, int direction = 0) {
        return {vek::Variant(address), vek::Variant("u"), vek::Variant("p"), vek::Variant(direction), vek::Variant(1),
                vek::Variant(1)};
    }
    std::int32_t Run(const ScriptedFtpServer& server, TFileList& files) {
        T_FTP_DataHandle handle;
        return handle.ProcessData(Params(server.Address()), files);
    }
    std::string WorkDir() const { return BackupDir + "Task_1\\"; }
    std::string PartialDir() const { return vek::MapPath(T_FTP_DataHandle::PartialFolder(WorkDir())); }
    std::string Recorded() {
        return PelSQL("select group_concat(FileName, ',') from TaskFiles where TaskId = 1").AsString();
    }
    bool LoggedLine(const std::string& text) const {
        const auto texts = log_.Texts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    vektest::TempDir tmp_;
    ServiceLogFolder serviceLog_;
    vektest::DriverGlobals globals_{tmp_ / "backup/", {}};
    vektest::ScopedDelays delays_{{.FtpOperationTimer = 3000, .FtpListingTimer = 3000, .AfterDownload = 0,
                                   .AfterLogout = 0, .BetweenSides = 0}};
    vektest::AliasesFile aliases_;
    std::string mainFile_;
    vek::TDatabase main_;
    vektest::LevelledLogCapture log_{tmp_.dir()};
};

TEST_F(FtpDriver, TheConnectionCheckLogsInAndOutOrFails) {
    ScriptedFtpServer accepting(Script(ListingOf({})));
    ScriptedFtpServer refusing("greet 220 ready\nUSER 331 Password required\nPASS 530 Login incorrect.\n");
    struct Case {
        const char* what;
        std::string address;
        bool ok;
        const ScriptedFtpServer* server;
        Names transcript;
    };
    const Case cases[] = {
        {"a login the server accepts", accepting.Address(), true, &accepting, {"USER u", "PASS p", "SYST", "QUIT"}},
        {"a refused login", refusing.Address(), false, &refusing, {"USER u", "PASS p"}},
        {"no server", "127.0.0.1:" + std::to_string(ftptest::FreePort()), false, nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        T_FTP_DataHandle handle;
        EXPECT_EQ(handle.CheckConnection(Params(c.address)), c.ok);
        if (c.server) {
            // The farewell may reach the server after the check returned.
            EXPECT_TRUE(vektest::WaitUntil([&] { return c.server->Transcript().size() >= c.transcript.size(); },
                                           std::chrono::seconds(10)));
            EXPECT_EQ(c.server->Transcript(), c.transcript);
        }
    }
    EXPECT_TRUE(LoggedLine("[Ftp Client] Connection for " + accepting.Address() + " OK!"));
}

TEST_F(FtpDriver, TheListingGivesThePlainFilesThatPassTheFilterAndADeletionIsAskedForWhateverTheAnswer) {
    ScriptedFtpServer server(Script(ListingOf({"a.txt", "b.log", "d sub.txt", "c.TXT"}), kSent, "550 Gone"));
    T_FTP_DataHandle handle;
    handle.Address = server.Address();
    handle.UserName = "u";
    handle.Password = "p";
    ASSERT_TRUE(handle.Connect("\\in"));
    handle.ExtList = {".txt"};
    vek::TStrings files;
    ASSERT_TRUE(handle.GetFileList(files));
    EXPECT_EQ(files, (Names{"a.txt", "c.TXT"}));
    EXPECT_TRUE(handle.RemoveSource("a.txt"));
    handle.Disconnect();
    EXPECT_TRUE(vektest::WaitUntil([&] { return Count(server.Transcript(), "QUIT") == 1; }, std::chrono::seconds(10)));
    const Names commands = server.Transcript();
    EXPECT_EQ(Count(commands, "CWD /in"), 1);
    EXPECT_EQ(Count(commands, "DELE a.txt"), 1);

    ScriptedFtpServer empty(Script(ListingOf({})));
    handle.Address = empty.Address();
    ASSERT_TRUE(handle.Connect("/"));
    EXPECT_FALSE(handle.GetFileList(files));
    EXPECT_TRUE(LoggedLine("[Ftp Client] There are no files for download"));
    handle.Disconnect();
}

TEST_F(FtpDriver, ATransferTheServerRefusesIsTriedOnceMoreAndLeavesNothing) {
    ScriptedFtpServer server(Script(ListingOf({"f.txt"}), "550 Permission denied."));
    TFileList files;
    EXPECT_EQ(Run(server, files), -1);
    EXPECT_EQ(files, TFileList{});
    EXPECT_EQ(Count(server.Transcript(), "RETR f.txt"), 2);
    EXPECT_EQ(Recorded(), "");
    EXPECT_EQ(vektest::SortedFileNames(PartialDir()), Names{});
    EXPECT_TRUE(LoggedLine("Retry to download " + Q + "f.txt" + Q + "..."));
    EXPECT_EQ(Count(serviceLog_.Entries(), "The server refused the transfer: 550 Permission denied."), 2);
}

TEST_F(FtpDriver, ADownloadThatCannotTakeItsNameWaitsForTheNextRunWhichNamesItWithoutFetchingItAgain) {
    ScriptedFtpServer server(Script(ListingOf({"f.txt"}), kSent));
    vek::FileFaults.FailNth(vek::fcRename, 1);
    TFileList files;
    EXPECT_EQ(Run(server, files), -1);
    EXPECT_EQ(files, TFileList{});
    EXPECT_EQ(Recorded(), "f.txt");
    EXPECT_EQ(vektest::SortedFileNames(PartialDir()), Names{"f.txt"});
    EXPECT_TRUE(LoggedLine("[Ftp Client] File " + Q + T_FTP_DataHandle::PartialFolder(WorkDir()) + "f.txt" + Q +
                           " cannot take the name " + Q + WorkDir() + "f.txt" + Q + ": Input/output error"));

    vek::FileFaults.Reset();
    EXPECT_EQ(Run(server, files), 0);
    EXPECT_EQ(files, TFileList{WorkDir() + "f.txt"});
    EXPECT_EQ(vek::ReadFileBytes(WorkDir() + "f.txt"), "hello");
    EXPECT_EQ(Count(server.Transcript(), "RETR f.txt"), 1);
    EXPECT_EQ(Recorded(), "f.txt");
}

}  // namespace
