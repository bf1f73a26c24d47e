// The export command, in-process on SQLite with the reference object database Shop (conf/objectdb): names from
// the query, a text file that holds every record whichever names it, a counter draw that a locked main database
// refuses, and the text exporter's layout.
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
#include "tests/support/DatabaseExport.h"
#include "tests/support/DriverGlobals.h"
#include "tests/support/LevelledLog.h"
#include "tests/support/ShopDatabase.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vektest::DatabaseExport;

TEST_F(DatabaseExport, NamesFromTheQueryThatLeaveTheWorkFolderFailTheirRow) {
    PelSQL("INSERT INTO SvoObjectsStn (Svoistvo, Glava, Stoinost) VALUES (51, 1, '1')");
    // The list covers parent and subfolder paths with either slash, a drive prefix, the bare
    // parent folder, a control character and an empty name. Each has to fail the run without
    // leaving a file or using up a counter value.
    for (const std::string name : {"../up.txt", "sub/x.txt", "sub\\x.txt", "c:x.txt", "..", "a\tb.txt", ""}) {
        SCOPED_TRACE(name);
        vektest::SqliteExec(shopFile_, "DELETE FROM ExportLog");
        PelSQL("DELETE FROM ExportType");
        // QuotedStr turns the name into an SQL literal, so the tested characters reach the
        // exporter as the value of a column.
        SetCommand("select RowID, " + main_.QuotedStr(name) + " as FileName from Orders;;;;;");
        EXPECT_EQ(Run(), -1);
        EXPECT_EQ(WorkFiles(), std::vector<std::string>{});
        // The work folder is Task_1/ under the backup folder, so ../up.txt would land exactly
        // here.
        EXPECT_FALSE(fs::exists(BackupDir + "up.txt"));
        EXPECT_EQ(Main("select Counter from Counters where id = 1"), "0");
        EXPECT_EQ(StoredRowId(), "");
    }
    PelSQL("DELETE FROM ExportType");
    // Both rows give the same valid name, and they end up together in one file under one caption
    // row.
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
