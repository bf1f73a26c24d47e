// The service module's task list, tick and connection-check pass in-process, on a SQLite main database.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "handles/DataHandles.h"
#include "platform/fs/Files.h"
#include "platform/loop/Loop.h"
#include "platform/text/DateTime.h"
#include "scheduler/VEKServMain.h"
#include "scheduler/dmATAM.h"
#include "service/VEKPelSQL.h"
#include "tests/support/Databases.h"
#include "tests/support/ScopedDelays.h"
#include "tests/support/TestEnv.h"

namespace {

using namespace std::chrono_literals;

// Gives each test a main database in a file that is reached two ways: the service goes through
// main_ and its alias, while the helpers open the file directly and so see what was really stored.
// Start has to be called before service_ is used.
class ServiceTick : public ::testing::Test {
protected:
    void SetUp() override {
        savedAppDir_ = AppDir;
        savedBackupDir_ = BackupDir;
        savedSettings_ = vek::FormatSettings();
        AppDir = tmp_.dir();
        BackupDir = tmp_ / "backup/";
        vek::ForceDirectories(tmp_ / "drive-c");
        AppToAppMsg = &notifier_;
        mainFile_ = aliases_.Dir() / "VEKdata.sqlite";
        vektest::MakeMainDatabase(mainFile_);
        aliases_.AddSqlite("VEKData", mainFile_);
        main_.AliasName = "VEKData";
        main_.SetDatabaseName("VEKdata");
    }
    // The service goes first, as it works with the globals cleared after it. Those globals outlive
    // the fixture, whereas main_ and notifier_ do not, so none may be left set for the next test.
    void TearDown() override {
        service_.reset();
        PelWorkQuery.reset();
        ScriptDatabase = nullptr;
        AppToAppMsg = nullptr;
        OptAttempts = 0;
        AppDir = savedAppDir_;
        BackupDir = savedBackupDir_;
        vek::FormatSettings() = savedSettings_;
    }
    // The main database's content, then the start-up script run and the module made.
    void Start(const std::string& sql) {
        // The rows go in before the service exists, so its first RefreshView already finds them.
        vektest::SqliteExec(mainFile_, sql);
        RunSQLScript(main_, "");
        service_ = std::make_unique<TVEKService>();
    }
    std::string Value(const std::string& sql) const { return vektest::SqliteValue(mainFile_, sql); }
    // Counts whole messages only: the search text includes the end of the stamp and the line end,
    // so a longer message that merely contains this one does not count.
    int LogCount(const std::string& message) const {
        const std::string log = vek::ReadFileBytes(tmp_ / "drive-c/VEKServLog.txt");
        int n = 0;
        for (std::size_t at = log.find("]: " + message + "\r\n"); at != std::string::npos;
             at = log.find("]: " + message + "\r\n", at + 1))
            ++n;
        return n;
    }

    // The FTP check of an object without a server ends by the data module's timer.
    vektest::ScopedDelays delays_{{.FtpOperationTimer = 500}};
    // Declared before drive_, whose initializer needs the folder's path.
    vektest::TempDir tmp_;
    vektest::ScopedEnv drive_{"VEK_DRIVE_C", (tmp_ / "drive-c").c_str()};
    vektest::AliasesFile aliases_;
    std::string mainFile_;
    vek::TDatabase main_;
    TAppToAppMsg notifier_;
    std::unique_ptr<TVEKService> service_;
    std::string savedAppDir_, savedBackupDir_;
    vek::TFormatSettings savedSettings_;
};

// Handles 1 and 2 are not inserted here and have to come with the main database: 2 is the folder
// driver, 1 the FTP one. Handle 9 names a driver that does not exist, which leaves object 4
// without a usable handle.
const char* const FolderObjects =
    "INSERT INTO Objects (id, name, handle_id) VALUES (1, 'In', 2), (2, 'Out', 2), (3, 'Partner', 1);"
    "INSERT INTO Handles (id, name, driver) VALUES (9, 'Unknown', 'nope');"
    "INSERT INTO Objects (id, name, handle_id) VALUES (4, 'Nowhere', 9);";

TEST_F(ServiceTick, EveryRowIsListedAndEachActiveOneGetsARecordWithItsOwnInterval) {
    Start(std::string(FolderObjects) +
          "INSERT INTO Tasks (id, source_id, dest_id, active, interval_minutes) VALUES "
          "(1, 1, 2, 0, 2), (2, 1, 2, 1, 1.5), (3, 1, 2, 1, 0.5), (4, 1, 2, 1, 5);");
    service_->RefreshView();

    ASSERT_EQ(service_->TL.size(), 4u);
    // The tl constants index into a row, so each row has to have its full width, inactive tasks
    // included.
    for (const auto& row : service_->TL) EXPECT_EQ(row.size(), 10u);
    EXPECT_EQ(service_->TL[0][tlTaskID], vek::Variant(1));
    EXPECT_EQ(service_->TL[0][tlActive], vek::Variant(0));
    EXPECT_EQ(service_->TL[0][tlSourceName], vek::Variant("In"));
    EXPECT_EQ(service_->TL[0][tlDestName], vek::Variant("Out"));
    EXPECT_EQ(service_->TL[0][tlNextRun], vek::Variant(""));
    const char* intervals[] = {"2", "1.5", "0.5", "5"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(service_->TL[i][tlInterval], vek::Variant(intervals[i])) << i;
    ASSERT_EQ(service_->Recs->size(), 3u);
    for (int i = 0; i < 3; ++i) {
        // Index is the zero-based row in TL and TaskID the database id. Task 1 is inactive and has
        // no record, so the first record is row 1, task 2.
        EXPECT_EQ((*service_->Recs)[i]->Index, i + 1);
        EXPECT_EQ((*service_->Recs)[i]->TaskID, i + 2);
        EXPECT_EQ((*service_->Recs)[i]->AttemptCount, 0);
    }
}

TEST_F(ServiceTick, ARowWhoseValuesDoNotConvertIsLeftOutAndTheOthersAreListed) {
    Start(std::string(FolderObjects) +
          "INSERT INTO Tasks (id, source_id, dest_id, active, interval_minutes, next_run) VALUES "
          "(1, 1, 2, 1, 2, NULL), (2, 1, 2, 1, 2, 'garbage'), (3, 1, 2, 1, 5, NULL);");
    service_->MainTimer.SetInterval(60000);
    // RefreshView is not called before this: the tick fills the list itself.
    service_->MainTimerTimer();

    ASSERT_EQ(service_->TL.size(), 2u);
    EXPECT_EQ(service_->TL[0][tlTaskID], vek::Variant(1));
    EXPECT_EQ(service_->TL[1][tlTaskID], vek::Variant(3));
    ASSERT_EQ(service_->Recs->size(), 2u);
    // Index counts the rows that were kept. With task 2 left out, task 3 sits in row 1, not 2.
    EXPECT_EQ((*service_->Recs)[1]->Index, 1);
    EXPECT_EQ((*service_->Recs)[1]->TaskID, 3);
    EXPECT_EQ(LogCount("Task 2 is left out of the task list: 'garbage' is not a valid date and time"), 1);
    // The bad value is dealt with for its own row and does not end the tick as a fatal error.
    EXPECT_EQ(LogCount("FATAL ERROR : 'garbage' is not a valid date and time"), 0);
}

TEST_F(ServiceTick, WithAttemptsZeroATickWritesEachNextRunFromItsWholeMinutes) {
    Start(std::string(FolderObjects) +
          "INSERT INTO Tasks (id, source_id, dest_id, active, interval_minutes) VALUES "
          "(1, 1, 2, 0, 2), (2, 1, 2, 1, 1.5), (3, 1, 2, 1, 0.5), (4, 1, 2, 1, 5);");
    // With no attempts allowed the tick processes no task, yet still moves each active one's next
    // run forward.
    OptAttempts = 0;
    service_->RefreshView();
    service_->MainTimer.SetInterval(60000);
    const double before = vek::Now();
    service_->MainTimerTimer();

    EXPECT_EQ(Value("select next_run from Tasks where id = 1"), "");
    // Date-time values count in days, so a minute is 1/1440 and a second 1/86400.
    const double minute = 1.0 / 1440;
    // Fractions of a minute are dropped: 1.5 gives 1, 0.5 gives 0 and 5 stays 5. Task ids start at
    // 2 here, hence the id - 2 below.
    const double expected[] = {1 * minute, 0, 5 * minute};
    for (int id = 2; id <= 4; ++id) {
        const std::string text = Value("select next_run from Tasks where id = " + std::to_string(id));
        const double nextRun = vek::StrToDateTime(text);
        // The three seconds leave room for the time between taking "before" and the tick's own
        // reading of the clock.
        EXPECT_LT(std::fabs(nextRun - (before + expected[id - 2])), 3.0 / 86400) << id << ": " << text;
        EXPECT_EQ(Value("select status from Tasks where id = " + std::to_string(id)), "0");
    }
    // The message holds the expression as literal text, not the task's id, so the three active
    // tasks log the same line.
    EXPECT_EQ(LogCount("PelSQL(select status from Tasks where id = VarToStr(TL[i,0])"), 3);
    EXPECT_EQ(LogCount("Processing Task[0]..."), 0);
    EXPECT_TRUE(service_->MainTimer.Enabled());
    EXPECT_EQ(notifier_.AutoText, "OK");
}

TEST_F(ServiceTick, ConnectionPassRecordsEachSideOfTheActiveIdleTasks) {
    Start(std::string(FolderObjects) +
          "INSERT INTO Tasks (id, source_id, dest_id, active, status) VALUES "
          "(1, 1, 2, 1, 0), (2, 3, 2, 1, 0), (3, 1, 2, 1, 1), (4, 1, 2, 0, 0), (5, 4, 2, 1, 0);");
    service_->RefreshView();
    // Only tasks that are active and have status 0 are tested; the pass writes a code for each
    // side into the database and a text into TL.
    service_->StatusTimerTimer();

    // A dash stands for null, which shows that the pass never wrote that column.
    auto conn = [&](int id) {
        return Value("select coalesce(source_conn_status, '-') || ',' || coalesce(dest_conn_status, '-') || ',' || "
                     "status from Tasks where id = " +
                     std::to_string(id));
    };
    EXPECT_EQ(conn(1), "4,4,0");  // the folder driver's check only takes over the parameters
    EXPECT_EQ(conn(2), "2,4,0");  // the FTP check fails
    EXPECT_EQ(conn(3), "-,-,1");  // running
    EXPECT_EQ(conn(4), "-,-,0");  // not active
    EXPECT_EQ(conn(5), "-,4,0");  // no handle for the source: only the destination is tested
    // These texts match the codes above: 4 is "Connection OK" and 2 is "Error".
    EXPECT_EQ(service_->TL[0][tlSourceConnStatus], vek::Variant("Connection OK"));
    EXPECT_EQ(service_->TL[0][tlDestConnStatus], vek::Variant("Connection OK"));
    EXPECT_EQ(service_->TL[1][tlSourceConnStatus], vek::Variant("Error"));
    EXPECT_TRUE(service_->StatusTimer.Enabled());
    // The pass switches its timer on again but gives it no period, and a timer with interval 0
    // does not fire.
    EXPECT_EQ(service_->StatusTimer.Interval(), 0u);

    EXPECT_TRUE(service_->CheckForConnection(1, 0));
    // No row has the id 99, and the answer is false rather than an exception.
    EXPECT_FALSE(service_->CheckForConnection(99, 0));
}

TEST_F(ServiceTick, TheConnectionTimerWithoutAPeriodNeverRunsThePass) {
    Start(std::string(FolderObjects) + "INSERT INTO Tasks (id, source_id, dest_id) VALUES (1, 1, 2);");
    service_->RefreshView();
    service_->StatusTimer.SetEnabled(true);
    // The condition is never true, so the loop runs for the full 1200 ms and an enabled timer
    // would have its chance to fire.
    vek::Loop::Main().RunUntil([] { return false; }, 1200ms);
    EXPECT_EQ(Value("select coalesce(source_conn_status, '-') from Tasks where id = 1"), "-");
}

}  // namespace
