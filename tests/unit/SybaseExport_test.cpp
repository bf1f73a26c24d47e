// The database driver as a task's source, in-process on SQLite with the reference object database Shop
// (conf/objectdb): start scripts, failures while writing (through the platform's fault seams), names from the
// query, the placeholders of the NaVision and MySQL drivers, and the text exporter's layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "handles/SybaseDataHandle.h"
#include "platform/db/DataSet.h"
#include "platform/fs/Files.h"
#include "platform/text/DateTime.h"
#include "service/AppDirs.h"
#include "service/VEKPelSQL.h"
#include "service/VEKPelUnit.h"
#include "tests/support/Databases.h"
#include "tests/support/DriverGlobals.h"
#include "tests/support/LevelledLog.h"
#include "tests/support/ShopDatabase.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Object 1 (the database "SHOP", driver Sybase) exports into the work folder of task 1 under backup/. Export row
// 1 of the object holds the command given to SetCommand.
class DatabaseExport : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(WorkDir()); }
    void TearDown() override {
        vek::FileFaults.Reset();
        vek::DbFaults.Reset();
    }

    void SetCommand(const std::string& command) {
        PelSQL("INSERT INTO ExportType (id, name, Command) VALUES (1, 'orders', ?)", {vek::Variant(command)});
    }
    std::int32_t Run(const std::string& driver = "Sybase", const std::string& alias = "SHOP") {
        auto handle = TDataHandle::CreateHandle(driver);
        const THandleParams params{vek::Variant(alias), vek::Variant(""), vek::Variant(""), vek::Variant(0),
                                   vek::Variant(1), vek::Variant(1)};
        TFileList files;
        return handle->ProcessData(params, files);
    }
    std::string WorkDir() const { return BackupDir + "Task_1/"; }
    std::vector<std::string> WorkFiles() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(WorkDir(), ec)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The work folder emptied, as a delivery leaves it.
    void Deliver() {
        for (const std::string& name : WorkFiles()) fs::remove(WorkDir() + name);
    }
    std::string Main(const std::string& sql) const { return vektest::SqliteValue(mainFile_, sql); }
    std::string StoredRowId() const {
        return Main("select RowID from ExportLastDates where ObjectID = 1 and ExportType_id = 1 and ExportTypeTask = 1");
    }
    bool LoggedPart(const std::string& part) const { return log_.HasTextWith(part); }

    vektest::TempDir tmp_;
    vektest::DriverGlobals globals_{tmp_.dir() + "backup/",
                                    {{11, "The export failed."},
                                     {14, "Cannot create the export file"},
                                     {15, "The system reports: "},
                                     {126, "Phase %s"},
                                     {130, "Phase %s"},
                                     {132, "Phase %s"}}};
    vektest::LevelledLogCapture log_{tmp_.dir()};
    vek::TDatabase main_;
    vektest::DriverDatabases databases_{
        main_, "INSERT INTO Objects (id, name, handle_id, address) VALUES (1, 'Shop', 3, 'SHOP'), (2, 'Outbox', 2, '');"
               "INSERT INTO Tasks (id, source_id, dest_id) VALUES (1, 1, 2);"
               "INSERT INTO ExportLastDates (ObjectID, ExportType_id, ExportTypeTask) VALUES (1, 1, 1);"};
    const std::string& mainFile_ = databases_.MainFile();
    const std::string& shopFile_ = databases_.ShopFile();
};

const char* const kTextPart =
    "select RowID, Customer, Qty, Stamp as ExportDate from Orders where RowID > bvrRowId order by RowID;;;;;";
const char* const kXmlPart =
    "select '<o>' || RowID || '</o>' as Xml, 'order' || RowID as FileName, RowID from Orders "
    "where RowID > bvrRowId order by RowID;;;;;;;;;;;XML";

}  // namespace

TEST_F(DatabaseExport, StartScriptLinesThatArePassedOverAndThoseThatRun) {
    const std::string insert = "insert into ExportLog (Event) values ('script')";
    // Each line and whether it reaches the database (" go" and "; word" run and fail there).
    const std::vector<std::pair<std::string, bool>> lines = {
        {"GO", false}, {"go", false}, {" go", true}, {";", false}, {";;", false},
        {"; word", true}, {"", false}, {"   ", false}, {insert, true}, {"create VARIABLE bvrExportData varchar(30)", true},
    };
    std::string script;
    for (const auto& [line, sent] : lines) script += line + "\r\n";
    vek::WriteFileBytes(tmp_ / "start.sql", script);
    PelSQL("INSERT INTO SvoObjectsStn (Svoistvo, Glava, Stoinost) VALUES (25, 1, ?)",
           {vek::Variant(tmp_ / "start.sql")});
    SetCommand(kTextPart);

    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(vektest::SqliteValue(shopFile_, "select count(*) from ExportLog where Event = 'script'"), "1");
    const auto texts = log_.Texts();
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& t) { return t.starts_with("Error while executing script : "); }),
              2);
    // bvrExportData was declared: the part set it without complaint.
    EXPECT_FALSE(LoggedPart("Error in GetLastExpDate function"));
}

// A failure while the part's output is written or committed: nothing of it stays in the work folder, the
// last-export state stays where it was, and the next run exports the same rows.
TEST_F(DatabaseExport, AFailedWriteOrCommitKeepsTheLastExportStateForTheNextRun) {
    SetCommand(kTextPart);
    struct Fault {
        const char* what;
        std::function<void()> arm;
        const char* counter;  // counter 1 after the failed run
    };
    const std::vector<Fault> faults = {
        {"create", [] { vek::FileFaults.FailNth(vek::fcCreate, 1); }, "0"},
        {"write", [] { vek::FileFaults.FailNth(vek::fcWrite, 1); }, "0"},
        {"commit", [] { vek::DbFaults.FailNth(vek::dcCommit, 1); }, "1"},
        // The main database's commit of the part's state and the mark of its file.
        {"record", [] { vek::DbFaults.FailNth(vek::dcCommit, 2); }, "1"},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.what);
        PelSQL("update Counters set Counter = 0 where id = 1");
        fault.arm();
        EXPECT_EQ(Run(), -1);
        vek::FileFaults.Reset();
        vek::DbFaults.Reset();
        EXPECT_EQ(WorkFiles(), std::vector<std::string>{});
        EXPECT_EQ(StoredRowId(), "");
        // Counter 1 is given back when the writer failed, not when the commit did.
        EXPECT_EQ(Main("select Counter from Counters where id = 1"), fault.counter);
    }
    EXPECT_EQ(Run(), 0);
    ASSERT_EQ(WorkFiles().size(), 1u);
    EXPECT_EQ(vek::ReadFileBytes(WorkDir() + WorkFiles()[0]),
              "RowID\tCustomer\tQty\tExportDate\r\n1\tKivo Ltd\t5\t01.12.2026 09:15\r\n"
              "2\tNord & Sons\t1\t02.12.2026 14:30\r\n");
    EXPECT_EQ(StoredRowId(), "2");
}

// The state is stored whole or not at all: the NaVision driver's second statement needs the column RowID, and
// without it neither the first statement's values nor the file stay.
TEST_F(DatabaseExport, AStateThatCannotBeStoredWholeKeepsNeitherStateNorFile) {
    SetCommand("select Customer, Stamp as ExportDate from Orders;;;;;");
    EXPECT_EQ(Run("NaVision"), -1);
    EXPECT_EQ(WorkFiles(), std::vector<std::string>{});
    EXPECT_EQ(StoredRowId(), "");
    EXPECT_TRUE(LoggedPart("Field 'RowID' not found"));
}

// A recorded file that cannot take its name fails the run; the next run gives it its name before it exports.
TEST_F(DatabaseExport, ARecordedFileThatCannotTakeItsNameGetsItInTheNextRun) {
    SetCommand(kTextPart);
    vek::FileFaults.FailNth(vek::fcRename, 1);
    EXPECT_EQ(Run(), -1);
    vek::FileFaults.Reset();
    EXPECT_EQ(StoredRowId(), "2");
    EXPECT_EQ(vektest::SortedFileNames(WorkDir()), std::vector<std::string>{});
    EXPECT_TRUE(LoggedPart("AT_SHOP_00001.QMX\" cannot take its name"));

    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(WorkFiles(), std::vector<std::string>{"AT_SHOP_00001.QMX"});
    EXPECT_EQ(vek::ReadFileBytes(WorkDir() + "AT_SHOP_00001.QMX"),
              "RowID\tCustomer\tQty\tExportDate\r\n1\tKivo Ltd\t5\t01.12.2026 09:15\r\n"
              "2\tNord & Sons\t1\t02.12.2026 14:30\r\n");
    EXPECT_EQ(Main("select count(*) from TaskFiles"), "0");
    EXPECT_EQ(Main("select Counter from Counters where id = 1"), "1");
}

// The rows from a failed one on wait for the next run, which exports each of them once.
TEST_F(DatabaseExport, AFailedXmlRowFailsThePartAndTheStateStopsBeforeIt) {
    SetCommand(kXmlPart);
    vektest::SqliteExec(shopFile_, "INSERT INTO Orders VALUES (3, 'Kivo Ltd', 'Stapler', 2, 12.25, '2026-12-03')");
    vek::FileFaults.FailNth(vek::fcWrite, 2);  // the document of row 2
    EXPECT_EQ(Run(), -1);
    vek::FileFaults.Reset();
    EXPECT_EQ(WorkFiles(), (std::vector<std::string>{"order1.xml"}));
    EXPECT_EQ(StoredRowId(), "1");

    Deliver();
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(WorkFiles(), (std::vector<std::string>{"order2.xml", "order3.xml"}));
    EXPECT_EQ(StoredRowId(), "3");

    // The first row failing stores nothing.
    Deliver();
    vektest::SqliteExec(shopFile_, "INSERT INTO Orders VALUES (4, 'Kivo Ltd', 'Pen', 1, 1, '2026-12-04')");
    vek::FileFaults.FailNth(vek::fcWrite, 1);
    EXPECT_EQ(Run(), -1);
    EXPECT_EQ(WorkFiles(), std::vector<std::string>{});
    EXPECT_EQ(StoredRowId(), "3");
}

TEST_F(DatabaseExport, NamesFromTheQueryThatLeaveTheWorkFolderFailTheirRow) {
    PelSQL("INSERT INTO SvoObjectsStn (Svoistvo, Glava, Stoinost) VALUES (51, 1, '1')");
    for (const std::string name : {"../up.txt", "sub/x.txt", "sub\\x.txt", "c:x.txt", "..", "a\tb.txt", ""}) {
        SCOPED_TRACE(name);
        vektest::SqliteExec(shopFile_, "DELETE FROM ExportLog");
        PelSQL("DELETE FROM ExportType");
        SetCommand("select RowID, " + main_.QuotedStr(name) + " as FileName from Orders;;;;;");
        EXPECT_EQ(Run(), -1);
        EXPECT_EQ(WorkFiles(), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(BackupDir + "up.txt"));
        EXPECT_EQ(Main("select Counter from Counters where id = 1"), "0");
        EXPECT_EQ(StoredRowId(), "");
    }
    PelSQL("DELETE FROM ExportType");
    SetCommand("select RowID, Customer, 'orders.txt' as FileName from Orders;;;;;");
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(WorkFiles(), std::vector<std::string>{"orders.txt"});
    // The column that names the file is in neither the caption row nor the data rows.
    EXPECT_EQ(vek::ReadFileBytes(WorkDir() + "orders.txt"), "RowID\tCustomer\r\n1\tKivo Ltd\r\n2\tNord & Sons\r\n");
}

// A text file holds every record of the result, whichever record's name came first; the state never passes a
// record that is not in it.
TEST_F(DatabaseExport, TheTextFileHoldsEveryRecordWhicheverRecordNamesItFirst) {
    const std::string rows = "1\tKivo Ltd\r\n2\tNord & Sons\r\n";
    // The first record has no name of its own.
    PelSQL("INSERT INTO SvoObjectsStn (Svoistvo, Glava, Stoinost) VALUES (51, 1, '1')");
    SetCommand("select RowID, Customer, case when RowID = 1 then '' else 'orders.txt' end as FileName from Orders "
               "where RowID > bvrRowId order by RowID;;;;;");
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(WorkFiles(), std::vector<std::string>{"orders.txt"});
    EXPECT_EQ(vek::ReadFileBytes(WorkDir() + "orders.txt"), "RowID\tCustomer\r\n" + rows);
    EXPECT_EQ(StoredRowId(), "2");
    EXPECT_TRUE(LoggedPart("No FileName in Query"));

    // The object lies in the main database itself: the export's open result does not stop the counter draws
    // on the main database's connection.
    Deliver();
    PelSQL("DELETE FROM SvoObjectsStn");
    PelSQL("DELETE FROM ExportType");
    PelSQL("DELETE FROM ExportLastDates WHERE ExportTypeTask <> 1 OR ExportType_id <> 1");
    PelSQL("UPDATE ExportLastDates SET LastDate = NULL, RowID = NULL");
    vektest::SqliteExec(mainFile_, vek::ReadFileBytes(std::string(VEK_SOURCE_DIR) + "/conf/objectdb/Shop.sqlite.sql"));
    SetCommand("select RowID, Customer from Orders where RowID > bvrRowId order by RowID;;;;;");
    EXPECT_EQ(Run("Sybase", "VEKData"), 0);
    EXPECT_EQ(WorkFiles(), std::vector<std::string>{"AT_VEKData_00001.QMX"});
    EXPECT_EQ(vek::ReadFileBytes(WorkDir() + "AT_VEKData_00001.QMX"), "RowID\tCustomer\r\n" + rows);
    EXPECT_EQ(StoredRowId(), "2");
}

// Another program holds the main database's write lock longer than the service waits for it: the first
// record's counter draw fails, the next record's draw names the file, and the file holds both records.
TEST_F(DatabaseExport, ACounterDrawRefusedByALockedMainDatabaseLosesNoRecord) {
    SetCommand("select RowID, Customer from Orders where RowID > bvrRowId order by RowID;;;;;");
    // The part's record exists with a date: the draw is the run's first write on the main database.
    PelSQL("UPDATE ExportLastDates SET LastDate = '2000-01-01 00:00:00'");
    const std::string logFile = tmp_ / "levelled.log";
    vek::WriteFileBytes(logFile, "");
    LogFileName = logFile;
    LogToFile = true;
    std::atomic<bool> locked = false;
    std::thread otherProgram([&] {
        sqlite3* db = nullptr;
        sqlite3_open(mainFile_.c_str(), &db);
        sqlite3_busy_timeout(db, 10000);
        locked = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
        locked.notify_all();
        // Until the service has given up on its draw.
        vektest::WaitUntil([&] { return vek::ReadFileBytes(logFile).find("locked") != std::string::npos; }, 30s);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    });
    locked.wait(false);
    const std::int32_t result = Run();
    otherProgram.join();
    LogToFile = false;
    LogFileName.clear();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(WorkFiles(), std::vector<std::string>{"AT_SHOP_00001.QMX"});
    EXPECT_EQ(vek::ReadFileBytes(WorkDir() + "AT_SHOP_00001.QMX"),
              "RowID\tCustomer\r\n1\tKivo Ltd\r\n2\tNord & Sons\r\n");
    EXPECT_EQ(StoredRowId(), "2");
}

TEST_F(DatabaseExport, PlaceholdersOfTheNaVisionAndMySqlDrivers) {
    struct Case {
        const char* driver;
        const char* record;  // the part's stored LastDate and RowID, or none
        const char* command;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"MySQL", nullptr, "where d > $LastDate$ and id > $ROWID$", "where d > '1980-01-01 00:00:00.000' and id > ''"},
        {"NaVision", nullptr, "where d > $LastDate$", "where d > '01.01.1980 00:00'"},
        {"NaVision", "'2007-03-05 14:30:15', '981'", "$lastdate$ / $RowID$ / $rowid$",
         "'05.03.2007 14:30' / '981' / '981'"},
        {"MySQL", "'2007-03-05 14:30:15.250', 'it''s'", "$LastDate$,$RowID$", "'2007-03-05 14:30:15.250','it''s'"},
        {"MySQL", "NULL, '5'", "no placeholders", "no placeholders"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.driver) + " " + c.command);
        PelSQL("DELETE FROM ExportLastDates WHERE ObjectID = 7");
        if (c.record)
            PelSQL(std::string("INSERT INTO ExportLastDates (ObjectID, ExportType_id, ExportTypeTask, LastDate, RowID) "
                               "VALUES (7, 3, 2, ") + c.record + ")");
        auto handle = TDataHandle::CreateHandle(c.driver);
        auto& db = dynamic_cast<T_Sybase_DataHandle&>(*handle);
        db.Address = "SHOP";
        db.ObjectID = 7;
        ASSERT_TRUE(db.Connect(""));
        std::string command = c.command;
        db.GetLastExpDate({7, 3, 2}, command);
        EXPECT_EQ(command, c.expected);
        // One record per key, also when it was there with a NULL date.
        EXPECT_EQ(Main("select count(*) from ExportLastDates where ObjectID = 7"), "1");
        db.Disconnect();
    }
}

TEST_F(DatabaseExport, TextLayoutOfCellsAndCaptions) {
    // The layout every export of the service starts from.
    TExportTxtOpts layout;
    layout.Header = false;
    vek::TDatabase shop;
    shop.AliasName = "SHOP";
    shop.SetDatabaseName("ShopTest");
    struct Case {
        const char* select;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"select 'A-1' as Code, 5 as Qty, 2.5 as Price, Stamp from Orders where RowID = 1",
         "Code\tQty\tPrice\tStamp\r\nA-1\t5\t2.5\t01.12.2026 09:15\r\n"},
        {"select 'x' as Name, 'f.txt' as FileName", "Name\r\nx\r\n"},
        {"select 'f.txt' as FileName, 'x' as Name", "Name\r\nx\r\n"},
        {"select 'x' as filename", "filename\r\nx\r\n"},
        {"select 'a' || char(9) || 'b' as v, 'C:\\x' as w, char(13) || char(10) as z, NULL as n",
         "v\tw\tz\tn\r\na\\-b\tC:\\\\x\t\\.\\_\t\r\n"},
        {"select RowID from Orders where RowID > 9", "RowID\r\n"},
        // A NUL is escaped too, and so is a caption's backslash.
        {"select 'a' || char(0) || 'b' as v, 1 as \"x\\\"", "v\tx\\\\\r\na\\0b\t1\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.select);
        vek::TQuery q;
        q.DatabaseName = "ShopTest";
        q.UniDirectional = true;
        q.SetSQLText(c.select);
        q.Open();
        std::string error;
        ExportDataSetToText(&q, nullptr, nullptr, "", tmp_ / "out.txt", error, layout);
        EXPECT_EQ(error, "");
        EXPECT_EQ(vek::ReadFileBytes(tmp_ / "out.txt"), c.expected);
    }
    vek::TQuery q;
    q.DatabaseName = "ShopTest";
    q.SetSQLText("select 1 as a");
    q.Open();
    std::string error;
    ExportDataSetToText(&q, nullptr, nullptr, "[T]", tmp_ / "missing/out.txt", error, layout);
    EXPECT_TRUE(error.starts_with("Cannot create the export file \"" + tmp_ / "missing/out.txt" + "\".")) << error;

    // Without a layout of its own the writer takes the program's, which starts in header mode.
    vek::TQuery three;
    three.DatabaseName = "ShopTest";
    three.SetSQLText("select 1 as a, 2 as b, 3 as c");
    three.Open();
    ExportDataSetToText(&three, nullptr, nullptr, "Orders", tmp_ / "header.txt", error);
    EXPECT_EQ(error, "");
    const std::string dashes(30, '-');
    EXPECT_EQ(vek::ReadFileBytes(tmp_ / "header.txt"), "Orders\r\n\r\n" + dashes + "\r\na\tb\tc\r\n" + dashes +
                                                           "\r\n1\t2\t3\r\n" + dashes + "\r\n");
}
