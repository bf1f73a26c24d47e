// The built service moves files between real folders: the scheduler tick, the task run and the folder driver,
// with the outcome read from the folders, the table Tasks and the service log.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "platform/fs/Files.h"
#include "tests/support/Kills.h"
#include "tests/support/ServiceFixture.h"
#include "tests/support/TestEnv.h"

using namespace vektest;

namespace {

// An installation with the folders c:\inbox and c:\outbox and task 1 from the folder object 1 to the folder
// object 2. Work folders lie under c:\temp (the default Backups). The scheduler ticks every second.
class FolderTask : public ::testing::Test {
protected:
    // intervalMinutes 60: the task runs once and then waits; 0: it runs on every tick.
    void SetUpTask(const std::string& extraSql = "", double intervalMinutes = 60, const std::string& options = "") {
        fs::create_directories(Inbox());
        fs::create_directories(Outbox());
        installation.WriteOptions("NoSvcTmr=1\r\n" + options);
        installation.CreateMainDatabase(
            "INSERT INTO Objects (id, name, handle_id) VALUES (1, 'Inbox', 2), (2, 'Outbox', 2);\n"
            "INSERT INTO SvoObjectsStn (Svoistvo, Glava, Stoinost) VALUES (22, 1, 'c:\\inbox'), "
            "(23, 2, 'c:\\outbox');\n"
            "INSERT INTO Tasks (id, source_id, dest_id, interval_minutes) VALUES (1, 1, 2, " +
            std::to_string(intervalMinutes) + ");\n" + extraSql);
    }

    void Start() {
        installation.Install();
        installation.Start();
        ASSERT_TRUE(installation.WaitForLog(ServiceInstallation::ChainCompleted, ServiceInstallation::ChainTimeout))
            << installation.Stderr();
    }

    // Waits for the end of the n-th task run: the tick's line after ProcessTask.
    bool WaitForRuns(int n, std::chrono::milliseconds timeout = 20s) {
        return WaitUntil([&] { return Runs() >= n; }, timeout);
    }
    int Runs() const {
        return installation.CountLog("Task completed.") + installation.CountLog("Error while processing the task.");
    }

    // A column of task 1 as text ("" for NULL).
    std::string Task(const std::string& column) const {
        return installation.QueryMainDatabase("select " + column + " from Tasks where id = 1");
    }
    fs::path Inbox() const { return installation.DriveC / "inbox"; }
    fs::path Outbox() const { return installation.DriveC / "outbox"; }
    fs::path WorkDir() const { return installation.DriveC / "temp" / "Task_1"; }
    fs::path ArchiveDir() const { return WorkDir() / "Archive"; }

    static std::vector<std::string> Names(const fs::path& dir)  { return vektest::SortedFileNames(dir); }
    // The log messages from the first one equal to `from` on.
    std::vector<std::string> MessagesFrom(const std::string& from) const {
        auto messages = installation.LogMessages();
        auto first = std::find(messages.begin(), messages.end(), from);
        return {first, messages.end()};
    }

    void TearDown() override {
        if (installation.Running()) {
            EXPECT_EQ(installation.Stop(), 0) << installation.Stderr();
        }
    }

    ServiceInstallation installation;
};

using Messages = std::vector<std::string>;

TEST_F(FolderTask, MovesEveryFileIntoTheDestinationAndArchivesIt) {
    SetUpTask();
    fs::create_directories(Inbox() / "sub");
    WriteFile(Inbox() / "a.txt", "alpha");
    WriteFile(Inbox() / ".hidden", "hidden");
    WriteFile(Inbox() / "README", "no extension");
    fs::permissions(Inbox() / "README", fs::perms::owner_read | fs::perms::group_read);
    Start();
    ASSERT_TRUE(WaitForRuns(1)) << installation.Stderr();

    const std::vector<std::string> all{".hidden", "README", "a.txt"};
    EXPECT_EQ(Names(Outbox()), all);
    EXPECT_EQ(Names(ArchiveDir()), all);
    EXPECT_EQ(Names(Inbox()), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_directory(Inbox() / "sub"));
    EXPECT_EQ(Names(WorkDir()), std::vector<std::string>{});
    EXPECT_EQ(ReadFile(Outbox() / "a.txt"), "alpha");
    EXPECT_EQ(ReadFile(ArchiveDir() / "a.txt"), "alpha");
    EXPECT_EQ(Task("source_status"), "1");
    EXPECT_EQ(Task("dest_status"), "1");
    // The tick marks the task idle after the run's last line.
    EXPECT_TRUE(WaitUntil([&] { return Task("status") == "0"; }, 20s));
    EXPECT_EQ(MessagesFrom("Processing Task[0]..."),
              (Messages{"Processing Task[0]...", "<<<DOWNLOAD>>>", "Processing data...", "Result seems OK",
                        "Sleeping...", "<<<UPLOAD>>>", "Processing data...", "Result=0", "Result seems OK",
                        "aErrors=False", "Exiting ProcessTask procedure.", "Task completed."}));
    // The next run is written as day.month.year hours:minutes:seconds, about an hour ahead.
    EXPECT_TRUE(std::regex_match(Task("next_run"), std::regex(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d)")))
        << Task("next_run");
}

TEST_F(FolderTask, ExtensionFilterTakesAndHandsOverOnlyMatchingFiles) {
    SetUpTask("INSERT INTO SvoObjectsStn (Svoistvo, Glava, Stoinost) VALUES (43, 1, ' .txt; ;.Log;');\n");
    WriteFile(Inbox() / "a.txt", "a");
    WriteFile(Inbox() / "B.TXT", "b");
    WriteFile(Inbox() / "c.log", "c");
    WriteFile(Inbox() / "d.csv", "d");
    fs::create_directories(WorkDir());
    WriteFile(WorkDir() / "left.csv", "left over");
    Start();
    ASSERT_TRUE(WaitForRuns(1));

    EXPECT_EQ(Names(Outbox()), (std::vector<std::string>{"B.TXT", "a.txt", "c.log"}));
    EXPECT_EQ(Names(Inbox()), std::vector<std::string>{"d.csv"});
    // A file of the work folder that the filter does not pass is not handed over.
    EXPECT_EQ(Names(WorkDir()), std::vector<std::string>{"left.csv"});
    EXPECT_EQ(Task("dest_status"), "1");
}

TEST_F(FolderTask, ANameTakenInTheWorkFolderOrTheDestinationStopsThatFile) {
    SetUpTask("", 0);
    fs::create_directories(WorkDir());
    WriteFile(WorkDir() / "a.txt", "left over");
    WriteFile(Inbox() / "a.txt", "new");
    Start();
    // First run: a.txt cannot be taken into the work folder, so the source fails; the left-over a.txt of the
    // work folder is delivered all the same. Second run: the new a.txt is taken, but the destination has one.
    ASSERT_TRUE(WaitForRuns(3));
    installation.Stop();

    EXPECT_EQ(ReadFile(Outbox() / "a.txt"), "left over");
    EXPECT_EQ(ReadFile(ArchiveDir() / "a.txt"), "left over");
    EXPECT_EQ(ReadFile(WorkDir() / "a.txt"), "new");
    EXPECT_EQ(Names(Inbox()), std::vector<std::string>{});
    EXPECT_EQ(Task("source_status"), "1");
    EXPECT_EQ(Task("dest_status"), "2");
    auto messages = installation.LogMessages();
    auto firstRun = std::find(messages.begin(), messages.end(), "Processing Task[0]...");
    ASSERT_NE(firstRun, messages.end());
    EXPECT_EQ(Messages(firstRun, firstRun + 12),
              (Messages{"Processing Task[0]...", "<<<DOWNLOAD>>>", "Processing data...", "Errors found.",
                        "Sleeping...", "<<<UPLOAD>>>", "Processing data...", "Result=0", "Result seems OK",
                        "aErrors=True", "Exiting ProcessTask procedure.", "Error while processing the task."}));
    EXPECT_EQ(installation.CountLog("Result=0"), 1);
}

TEST_F(FolderTask, ArchivedNamesGetTheTimeStampOfProperty44) {
    SetUpTask("INSERT INTO SvoObjectsStn (Svoistvo, Glava, Stoinost) VALUES (44, 2, '0');\n");
    WriteFile(Inbox() / "a.txt", "a");
    Start();
    ASSERT_TRUE(WaitForRuns(1));

    EXPECT_EQ(Names(Outbox()), std::vector<std::string>{"a.txt"});
    auto archived = Names(ArchiveDir());
    ASSERT_EQ(archived.size(), 1u);
    EXPECT_TRUE(std::regex_match(archived[0], std::regex(R"(\d{4}\.\d\d\.\d\d-\d\d\.\d\d\.\d\d-a\.txt)")))
        << archived[0];
    // The stamp is the local time of the move: within a minute of now.
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char today[16];
    std::strftime(today, sizeof today, "%Y.%m.%d-", &local);
    EXPECT_EQ(archived[0].substr(0, 11), today);
}

TEST_F(FolderTask, AttemptsZeroWritesStatusesAndNextRunsButRunsNothing) {
    SetUpTask("", 0, "Attempts=0\r\n");
    WriteFile(Inbox() / "a.txt", "a");
    Start();
    const std::string trace = "PelSQL(select status from Tasks where id = VarToStr(TL[i,0])";
    ASSERT_TRUE(installation.WaitForLog(trace, 15s, 3));

    EXPECT_EQ(installation.CountLog("Processing Task[0]..."), 0);
    EXPECT_EQ(Names(Inbox()), std::vector<std::string>{"a.txt"});
    EXPECT_TRUE(std::regex_match(Task("next_run"), std::regex(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d)")));
    EXPECT_EQ(Task("source_status"), "");
}

TEST_F(FolderTask, ATaskTheViewNoLongerListsRunsAsAFailureWithoutStatuses) {
    SetUpTask("", 0);
    WriteFile(Inbox() / "a.txt", "a");
    installation.WriteOptions("NoSvcTmr=3\r\n");
    Start();
    // The script runs once per rebuild: after the chain's run and the first tick's, the records are made; the
    // task goes before the second tick runs them.
    ASSERT_TRUE(WaitUntil([&] { return installation.QueryMainDatabase("select count(*) from ScriptRuns") == "2"; },
                          10s));
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(installation.ExecMainDatabase("DELETE FROM Tasks WHERE id = 1"), "");
    ASSERT_TRUE(WaitForRuns(1, 10s));

    EXPECT_EQ(MessagesFrom("Processing Task[0]..."),
              (Messages{"Processing Task[0]...", "aErrors=False", "Exiting ProcessTask procedure.",
                        "Error while processing the task."}));
    EXPECT_EQ(Names(Inbox()), std::vector<std::string>{"a.txt"});
}

TEST_F(FolderTask, AnUnknownSourceDriverEndsTheRunWithoutStatuses) {
    SetUpTask(
        "INSERT INTO Handles (id, name, driver) VALUES (9, 'Lower case', 'filedrv');\n"
        "UPDATE Objects SET handle_id = 9 WHERE id = 1;\n");
    WriteFile(Inbox() / "a.txt", "a");
    Start();
    ASSERT_TRUE(WaitForRuns(1));

    EXPECT_EQ(MessagesFrom("Processing Task[0]..."),
              (Messages{"Processing Task[0]...", "Unknown data handle - filedrv !", "aErrors=False",
                        "Exiting ProcessTask procedure.", "Error while processing the task."}));
    EXPECT_EQ(Task("source_status"), "");
    EXPECT_EQ(Names(Inbox()), std::vector<std::string>{"a.txt"});
}

TEST_F(FolderTask, AnUnknownDestinationDriverLeavesTheFilesInTheWorkFolder) {
    SetUpTask(
        "INSERT INTO Handles (id, name, driver) VALUES (9, 'Blank', 'FileDrv ');\n"
        "UPDATE Objects SET handle_id = 9 WHERE id = 2;\n");
    WriteFile(Inbox() / "a.txt", "a");
    Start();
    ASSERT_TRUE(WaitForRuns(1));

    EXPECT_EQ(installation.CountLog("Unknown data handle - FileDrv  !"), 1);
    EXPECT_EQ(installation.CountLog("Task completed."), 1);
    EXPECT_EQ(Names(WorkDir()), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(Task("source_status"), "1");
    EXPECT_EQ(Task("dest_status"), "");
}

TEST_F(FolderTask, AMissingDestinationFolderRefusesTheDelivery) {
    SetUpTask("DELETE FROM SvoObjectsStn WHERE Svoistvo = 23;\n");
    WriteFile(Inbox() / "a.txt", "a");
    Start();
    ASSERT_TRUE(WaitForRuns(1));

    EXPECT_EQ(installation.CountLog("Result=-1"), 1);
    EXPECT_EQ(Names(WorkDir()), std::vector<std::string>{"a.txt"});
    EXPECT_FALSE(fs::exists(installation.DriveC / "a.txt"));
    EXPECT_FALSE(fs::exists(ArchiveDir()));
    EXPECT_EQ(Task("source_status"), "1");
    EXPECT_EQ(Task("dest_status"), "2");
}

TEST_F(FolderTask, ADestinationRunThatRaisesRecordsItsFailure) {
    // The database destination reads its loading choice (property 31 of the source object) as a number: a text
    // raises out of its run. The object reaches the main database's alias.
    SetUpTask(
        "UPDATE Objects SET handle_id = 3, address = 'VEKData' WHERE id = 2;\n"
        "UPDATE Tasks SET dest_status = 1 WHERE id = 1;\n"
        "INSERT INTO SvoObjectsStn (Svoistvo, Glava, Stoinost) VALUES (31, 1, 'yes');\n");
    WriteFile(Inbox() / "a.txt", "a");
    Start();
    ASSERT_TRUE(installation.WaitForLog("Error in ProcessTask : 'yes' is not a valid integer value", 20s));

    EXPECT_EQ(Task("dest_status"), "2");
    EXPECT_EQ(installation.CountLog("aErrors=True"), 1);
    EXPECT_EQ(installation.CountLog("Exiting ProcessTask procedure."), 0);
    EXPECT_EQ(Names(WorkDir()), std::vector<std::string>{"a.txt"});
}

TEST_F(FolderTask, TheMainDatabaseUnreachableAtARebuildAndBackAgain) {
    SetUpTask("", 0);
    Start();
    ASSERT_TRUE(installation.WaitForLog("Task completed.", 10s));

    // The alias is read anew at every connect: pointed at a missing file, the open connection keeps serving the
    // tick's statements while the rebuild's reconnect fails.
    const fs::path aliases = installation.ProgramDir / "aliases.ini";
    const std::string reachable = ReadFile(aliases);
    WriteFile(aliases, "[VEKData]\nDriver=SQLITE\nPath=" + (installation.Root / "away.sqlite").string() + "\n");
    const std::string cannot = "Cannot connect to the ODBC Alias. Error message: ";
    auto failures = [&] {
        int n = 0;
        for (const auto& m : installation.LogMessages()) n += m.rfind(cannot, 0) == 0;
        return n;
    };
    auto fatals = [&] {
        int n = 0;
        for (const auto& m : installation.LogMessages()) n += m.rfind("FATAL ERROR : ", 0) == 0;
        return n;
    };
    // A tick's "FATAL ERROR" line may follow its "Cannot connect" line.
    ASSERT_TRUE(WaitUntil([&] { return failures() >= 2 && fatals() >= 2; }, 20s));
    // The failed reopen restarts the start-up chain.
    EXPECT_GE(installation.CountLog("Service starting..."), 2);

    WriteFile(aliases, reachable);
    WriteFile(Inbox() / "back.txt", "back");
    // The status is written after the file has arrived.
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(Outbox() / "back.txt") && Task("dest_status") == "1"; }, 30s))
        << installation.Stderr();
}

// Names up to the 255 bytes a file name may have move like any other, and the files sorted after them too.
TEST_F(FolderTask, NamesOfUpTo255BytesMove) {
    SetUpTask();
    const std::vector<std::string> names{std::string(240, 'a') + ".txt", std::string(251, 'b') + ".txt",
                                         std::string(255, 'c'), "d.txt"};
    for (const std::string& name : names) WriteFile(Inbox() / name, "content of " + name.substr(0, 1));
    Start();
    ASSERT_TRUE(WaitForRuns(1)) << installation.Stderr();

    EXPECT_EQ(Names(Outbox()), names);
    EXPECT_EQ(Names(ArchiveDir()), names);
    EXPECT_EQ(Names(Inbox()), std::vector<std::string>{});
    for (const std::string& name : names) EXPECT_EQ(ReadFile(Outbox() / name), "content of " + name.substr(0, 1));
    EXPECT_EQ(Task("dest_status"), "1");
}

// A stop while one big file is being copied into the destination ends the service within 5 s: the copy is broken
// off between two of its blocks and leaves nothing in the destination; the file waits in the work folder.
TEST_F(FolderTask, AStopDuringALongCopyEndsTheServiceWithinFiveSeconds) {
    SetUpTask();
    constexpr std::uintmax_t kSize = std::uintmax_t{32} << 30;  // sparse: it costs the disk only what is copied
    {
        std::ofstream big(Inbox() / "big.dat", std::ios::binary);
    }
    fs::resize_file(Inbox() / "big.dat", kSize);
    Start();
    // The copy is under way once the service holds a file of the outbox open.
    auto copying = [&] {
        std::error_code ec;
        const fs::path fds = "/proc/" + std::to_string(installation.Pid()) + "/fd";
        for (const auto& entry : fs::directory_iterator(fds, ec)) {
            const std::string target = fs::read_symlink(entry.path(), ec).string();
            if (target.rfind(Outbox().string() + "/", 0) == 0) return true;
        }
        return false;
    };
    ASSERT_TRUE(WaitUntil(copying, 30s, 1ms)) << installation.Stderr();

    const auto stopped = Clock::now();
    EXPECT_EQ(installation.Stop(SIGTERM, 10s), 0);
    EXPECT_LT(Clock::now() - stopped, 5s);
    EXPECT_EQ(Names(Outbox()), std::vector<std::string>{});
    EXPECT_EQ(Names(WorkDir()), std::vector<std::string>{"big.dat"});
    EXPECT_EQ(fs::file_size(WorkDir() / "big.dat"), kSize);
    EXPECT_EQ(installation.CountLog("Stop requested during the run of task 1; the run was broken off."), 1);
    EXPECT_EQ(installation.CountLog("Task completed."), 0);
}

// The service is killed (SIGKILL, as by a power cut or the OOM killer) at a point of a run over a few thousand
// files, then started again: every file arrives once and whole, and nothing stays behind.
struct KillPoint {
    const char* name;
    // Killed when this folder of drive C holds a third of the files (temporary copies, or the files themselves),
    const char* folder;
    bool temporary;
    // or, for copies that no listing shows, at this call of the file layer (VEK_FAULT_KILL).
    const char* call = nullptr;
};

class FolderTaskKilled : public FolderTask, public ::testing::WithParamInterface<KillPoint> {
protected:
    static constexpr int kFiles = 3000;
    static std::string Name(int i) { return "f" + std::to_string(i) + ".dat"; }
    static std::string Content(int i) {
        std::string text;
        while (text.size() < 200 + static_cast<std::size_t>(i * 37 % 3000)) text += "file " + std::to_string(i) + "\n";
        return text;
    }
    static int Count(const fs::path& dir, bool temporary) { return CountFiles(dir, temporary); }
};

TEST_P(FolderTaskKilled, EveryFileArrivesOnceWholeAndNothingStaysBehind) {
    const KillPoint& point = GetParam();
    SetUpTask("", 0);
    for (int i = 0; i < kFiles; ++i) WriteFile(Inbox() / Name(i), Content(i));
    if (point.call) KillAtCall(installation, point.call);
    Start();

    if (point.call) {
        ASSERT_TRUE(WaitForKill(installation, 60s)) << installation.Stderr();
        NoKills(installation);
    } else {
        const fs::path watched = installation.DriveC / point.folder;
        const auto deadline = Clock::now() + 60s;
        while (Count(watched, point.temporary) < kFiles / 3 && Clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        ASSERT_GE(Count(watched, point.temporary), kFiles / 3) << installation.Stderr();
        EXPECT_EQ(installation.Stop(SIGKILL), 128 + SIGKILL);
    }

    installation.Start();
    ASSERT_TRUE(installation.WaitForLog(ServiceInstallation::ChainCompleted, ServiceInstallation::ChainTimeout, 2));
    auto done = [&] {
        return Count(Inbox(), false) == 0 && Names(WorkDir()).empty() && Count(Outbox(), false) == kFiles &&
               Count(ArchiveDir(), false) == kFiles && Count(Outbox(), true) == 0 && Count(ArchiveDir(), true) == 0;
    };
    ASSERT_TRUE(WaitUntil(done, 120s)) << "inbox " << Count(Inbox(), false) << ", work folder "
                                       << Names(WorkDir()).size() << ", outbox " << Count(Outbox(), false) << "+"
                                       << Count(Outbox(), true) << ", archive " << Count(ArchiveDir(), false) << "+"
                                       << Count(ArchiveDir(), true);
    for (int i = 0; i < kFiles; ++i) {
        ASSERT_EQ(ReadFile(Outbox() / Name(i)), Content(i)) << Name(i);
        ASSERT_EQ(ReadFile(ArchiveDir() / Name(i)), Content(i)) << Name(i);
    }
    ASSERT_TRUE(WaitUntil([&] { return Task("dest_status") == "1" && Task("source_status") == "1"; }, 20s));
}

INSTANTIATE_TEST_SUITE_P(
    AtSeveralPoints, FolderTaskKilled,
    ::testing::Values(KillPoint{"WhileMovingIntoTheWorkFolder", "temp/Task_1", false},
                      // Each copy writes its block and finds the end of its source: a third of the copies made.
                      KillPoint{"WhileCopyingIntoTheDestination", "outbox", true, "write:2000"},
                      KillPoint{"WhileDelivering", "outbox", false},
                      KillPoint{"WhileArchiving", "temp/Task_1/Archive", false}),
    [](const ::testing::TestParamInfo<KillPoint>& info) { return std::string(info.param.name); });

}  // namespace
