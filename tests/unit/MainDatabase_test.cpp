// The reference main database (conf/VEKdata.sqlite.sql) and an object database on SQLite: what only SQLite shows
// (date texts, the view's field types, an extension's functions). What holds on both backends is in
// tests/integration/MainDatabase_test.cpp.
#include <gtest/gtest.h>

#include <string>

#include "platform/db/DataSet.h"
#include "platform/fs/Files.h"
#include "platform/text/DateTime.h"
#include "service/VEKPelSQL.h"
#include "tests/support/Databases.h"
#include "tests/support/SqlRoutinesEnvironment.h"
#include "tests/support/Statements.h"

using vek::TFieldType;

namespace {

// The key values match the record that the first test inserts and then updates.
const char* const kReadLastDate =
    "select LastDate, RowID from ExportLastDates where ObjectID = 7 and ExportType_id = 3 and ExportTypeTask = 2";

class MainDatabaseTest : public ::testing::Test {
protected:
    // Each test gets a fresh database file. The alias points at the file, and main_ ties the alias
    // to the database name under which the view test opens its table.
    void SetUp() override {
        mainFile_ = aliases_.Dir() / "VEKdata.sqlite";
        vektest::MakeMainDatabase(mainFile_);
        aliases_.AddSqlite("VEKData", mainFile_);
        main_.AliasName = "VEKData";
        main_.SetDatabaseName("VEKdata");
        RunSQLScript(main_, "");
    }
    // Loaded only on request, so that the date test works on nothing but the records it inserts
    // itself.
    void LoadSample() {
        for (const std::string& sql : vektest::MainDatabaseSample()) PelSQL(sql);
    }

    // Members are destroyed in reverse order: the database object goes first, while the aliases
    // file and the SQL environment still exist.
    vektest::SqlRoutinesEnvironment env_;
    vektest::AliasesFile aliases_;
    std::string mainFile_;
    vek::TDatabase main_;
};

}  // namespace

TEST_F(MainDatabaseTest, LastDateTextsReadBackAsDateTimes) {
    PelSQL("insert into ExportLastDates(ObjectID, ExportType_id, ExportTypeTask, LastDate) values(7, 3, 2, "
           "'01.01.1980 00:00')");
    // PelSQLField reads from the result of the latest PelSQL select, so the record has to be
    // selected again after each change before its fields are checked.
    PelSQL(kReadLastDate);
    EXPECT_EQ(PelSQLField("LastDate").AsDateTime(), vek::EncodeDate(1980, 1, 1));
    // The insert named no RowID, and the missing value reads as empty text.
    EXPECT_EQ(PelSQLField("RowID").AsString(), "");
    // Day comes before month: 05.03.2007 is 5 March. The fraction .250 stands for 250
    // milliseconds, which the comparison below includes.
    PelSQL("Update ExportLastDates set RowID='981', LastDate = '05.03.2007 14:30:15.250' where ObjectID = 7 and "
           "ExportType_id = 3 and ExportTypeTask = 2");
    PelSQL(kReadLastDate);
    // A date-time is a day number plus a fraction of a day, here about 0.6043 for 14:30:15.250, so
    // the sum is compared with floating-point tolerance.
    EXPECT_DOUBLE_EQ(PelSQLField("LastDate").AsDateTime(),
                     vek::EncodeDate(2007, 3, 5) + vek::EncodeTime(14, 30, 15, 250));
    EXPECT_EQ(PelSQLField("RowID").AsString(), "981");
    // A record without a date reads as 0, which the bookkeeping takes for a missing record.
    PelSQL("insert into ExportLastDates(ObjectID, ExportType_id, ExportTypeTask) values(8, 3, 1)");
    PelSQL("select LastDate, RowID from ExportLastDates where ObjectID = 8 and ExportType_id = 3 and "
           "ExportTypeTask = 1");
    EXPECT_EQ(PelSQLField("LastDate").AsDateTime(), 0);
}

TEST_F(MainDatabaseTest, TaskViewHasItsTwentyFieldsInOrder) {
    LoadSample();
    vek::TTable view;
    view.DatabaseName = "VEKdata";
    view.TableName = "v_Tasks";
    view.Open();
    // Order and spelling both count, SorceHandle included. Moving or renaming a column of the view
    // fails here, and code that looks the field up by name would have to follow.
    const vek::TStrings names = {"TaskID",   "Active",         "SourceName",       "SourceDesc",     "SorceHandle",
                                 "DestName", "DestDesc",       "Interval",         "NextRun",        "SourceID",
                                 "SourceStatus", "SourceConnStatus", "SourceHandleID", "SourceDriver", "DestID",
                                 "DestStatus", "DestConnStatus", "DestHandleID",   "DestHandle",     "DestDriver"};
    EXPECT_EQ(view.FieldNames(), names);
    EXPECT_EQ(view.FieldByName("TaskID").DataType(), TFieldType::ftInteger);
    EXPECT_TRUE(view.FieldByName("Active").IsNumeric());
    // SQLite ties types to values rather than strictly to columns, so the types the data layer
    // reports for view fields are pinned one by one.
    EXPECT_EQ(view.FieldByName("Interval").DataType(), TFieldType::ftFloat);
    EXPECT_EQ(view.FieldByName("NextRun").DataType(), TFieldType::ftDateTime);
    EXPECT_EQ(view.FieldByName("SourceName").DataType(), TFieldType::ftString);
    view.First();
    EXPECT_EQ(view.FieldByName("SourceName").AsString(), "Partner FTP");
    EXPECT_EQ(view.FieldByName("SorceHandle").AsString(), "FTP server");
    EXPECT_EQ(view.FieldByName("SourceDriver").AsString(), "FTP");
    EXPECT_EQ(view.FieldByName("DestDriver").AsString(), "FileDrv");
    EXPECT_EQ(view.FieldByName("Interval").AsFloat(), 300000.0);
    // A task without a next run or a source status gives null, which differs from the zero date
    // that AsDateTime returned for a missing date above.
    EXPECT_TRUE(view.FieldByName("NextRun").IsNull());
    EXPECT_TRUE(view.FieldByName("SourceStatus").IsNull());
    // Locate moves the current record, and the reads below depend on it; hence the assertion that
    // stops the test when task 2 is not found.
    ASSERT_TRUE(view.Locate("TaskID", 2));
    EXPECT_EQ(view.FieldByName("Interval").AsFloat(), 90000.0);
    EXPECT_EQ(view.FieldByName("SourceDriver").AsString(), "Sybase");
}

TEST_F(MainDatabaseTest, ObjectDatabaseStatementFormsRunOnSqliteWithAnExtension) {
    const std::string file = aliases_.Dir() / "shop.sqlite";
    vektest::SqliteExec(file, "");
    aliases_.AddSqlite("SHOP", file, VEK_TEST_EXTENSION);
    vek::TDatabase db;
    vek::TQuery work;
    vektest::PrepareObjectDatabase(db, work, "SHOP", {"User name=dba", "Password=sql"});
    // The statements go through PelQuerySQL with the object's own query, not through PelSQL, which
    // works on the main database.
    vektest::ExpectStatementForms(vektest::ObjectDatabaseStatements(),
                                  [&](const std::string& sql) { return PelQuerySQL(sql, work); });
    // Reads the file directly, apart from the query under test, to show that the logged call was
    // really stored. The doubled backslashes are C++ escapes for single ones.
    EXPECT_EQ(vektest::SqliteValue(file, "select Session || ' ' || Path from CallLog"),
              "1234 c:\\temp\\Task_7\\orders.txt");
}
