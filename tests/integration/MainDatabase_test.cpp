// The reference main database on both backends: every statement form the service sends runs and answers as the
// service expects, the task view lists its fields and the due active tasks, and the sample start-up script is
// cheap and repeatable.
#include <gtest/gtest.h>

#include <string>

#include "handles/DataHandles.h"
#include "platform/db/DataSet.h"
#include "platform/fs/Files.h"
#include "platform/text/DateTime.h"
#include "service/VEKPelSQL.h"
#include "tests/support/DriverGlobals.h"
#include "tests/support/MainDatabases.h"
#include "tests/support/Statements.h"
#include "tests/support/TestEnv.h"

using vek::TFieldType;

namespace {

// Adds nothing to the shared fixture but a suite name of its own. LoadSample, env_, aliases_ and
// main_ come from MainDatabaseTest, and the instantiation at the end gives each test a run per
// backend.
class MainDatabase : public vektest::MainDatabaseTest {};

// The offset is in days and may be negative: 1 is this time tomorrow, -1.0 / 1440 is one minute
// ago. The text stops at whole seconds, so the fraction of Now() is lost.
std::string NextRunText(double days) { return vek::FormatDateTime("dd.mm.yyyy hh:nn:ss", vek::Now() + days); }

TEST_P(MainDatabase, EveryStatementFormRunsAndAnswers) {
    LoadSample();
    vektest::ExpectStatementForms(vektest::MainDatabaseStatements(),
                                  [](const std::string& sql) { return PelSQL(sql); });
    // The streamed front() is evaluated only when the expectation fails, that is, when the log has
    // an entry to show.
    EXPECT_TRUE(env_.Log().empty()) << env_.Log().front();
}

TEST_P(MainDatabase, TaskViewHasItsFieldsAndListsDueActiveTasksAsActive) {
    LoadSample();
    // With tasks 1 and 2 of the sample this makes five. Task 3 differs by being inactive, and task
    // 5 keeps the next_run it was inserted with.
    PelSQL("insert into Tasks (id, source_id, dest_id, active) values (3, 1, 2, 0)");
    PelSQL("insert into Tasks (id, source_id, dest_id, active) values (4, 1, 2, 1)");
    PelSQL("insert into Tasks (id, source_id, dest_id, active) values (5, 1, 2, 1)");
    const std::string future = NextRunText(1);
    const std::string past = NextRunText(-1.0 / 1440);
    PelSQL("Update tasks set next_run='" + future + "' where id=1");  // not yet due
    PelSQL("Update tasks set next_run='" + past + "' where id=2");    // due
    PelSQL("Update tasks set next_run='" + past + "' where id=3");    // due but inactive
    PelSQL("Update tasks set next_run='' where id=4");                // never run
    // The statuses are stored as numbers; the view is expected to answer with their names, 1 as
    // "OK" and 4 as "Connection OK".
    PelSQL("update Tasks set source_status = 1 where id = 2");
    PelSQL("update Tasks set dest_conn_status = 4 where id = 2");
    vek::TTable view;
    view.DatabaseName = "VEKdata";
    view.TableName = "v_Tasks";
    view.Open();
    // Fatal on a mismatch, because the positions below count from 0 and reach 19, the last of 20
    // fields.
    ASSERT_EQ(view.FieldCount(), 20);
    EXPECT_EQ(view.Fields(4).FieldName(), "SorceHandle");
    EXPECT_EQ(view.Fields(19).FieldName(), "DestDriver");
    EXPECT_TRUE(view.FieldByName("TaskID").IsNumeric());
    EXPECT_TRUE(view.FieldByName("Active").IsNumeric());
    EXPECT_EQ(view.FieldByName("Interval").DataType(), TFieldType::ftFloat);
    EXPECT_EQ(view.FieldByName("NextRun").DataType(), TFieldType::ftDateTime);
    std::string active;
    for (view.First(); !view.Eof(); view.Next()) active += view.FieldByName("Active").AsString();
    // Task 1 is not yet due (0), 2 is due (1), 3 is due but inactive (0), 4 has an empty next_run
    // (1) and 5 was never given one (1).
    EXPECT_EQ(active, "01011");  // tasks 1 to 5 in view order
    // Locate moves the view to the record that the following checks read, so a miss has to end the
    // test.
    ASSERT_TRUE(view.Locate("TaskID", 1));
    // Compared as text, since the stored time has no fraction of a second to match exactly.
    EXPECT_EQ(vek::FormatDateTime("dd.mm.yyyy hh:nn:ss", view.FieldByName("NextRun").AsDateTime()), future);
    EXPECT_EQ(view.FieldByName("Interval").AsFloat(), 300000.0);
    ASSERT_TRUE(view.Locate("TaskID", 2));
    EXPECT_EQ(view.FieldByName("SourceStatus").AsString(), "OK");
    EXPECT_EQ(view.FieldByName("DestConnStatus").AsString(), "Connection OK");
    EXPECT_EQ(view.FieldByName("Interval").AsFloat(), 90000.0);
    ASSERT_TRUE(view.Locate("TaskID", 4));
    // An empty next_run text must reach the date field as null, not as a failed conversion.
    EXPECT_TRUE(view.FieldByName("NextRun").IsNull());
}

TEST_P(MainDatabase, SampleStartupScriptIsCheapAndRepeatable) {
    const std::string sample = vek::ReadFileBytes(std::string(VEK_SOURCE_DIR) + "/conf/VEKdata.sql");
    vek::WriteFileBytes(env_.App() / "VEKdata.sql", sample);
    // One of the two counters is removed so that the script has something to restore. The count of
    // 2 below then shows both that the row came back and that the second run added no duplicate.
    PelSQL("delete from Counters where id = 2");
    RunSQLScript(main_, "VEKdata.sql");
    RunSQLScript(main_, "VEKdata.sql");
    EXPECT_TRUE(env_.Log().empty()) << env_.Log().front();
    PelSQL("select count(*) as n, sum(Counter) as total from Counters where id in (1, 2)");
    // PelSQLField reads the row kept from the last select, so no other select may come between.
    EXPECT_EQ(PelSQLField("n").AsInteger(), 2);
    EXPECT_EQ(PelSQLField("total").AsInteger(), 0);
}

// An export part stores its state and the mark of its file in one transaction of the main database: a commit
// that fails stores neither and delivers no file; the next run exports the same rows.
TEST_P(MainDatabase, AnExportStoresItsStateAndTheMarkOfItsFileTogether) {
    vektest::TempDir backup;
    vektest::DriverGlobals globals{backup.dir(), {{11, "The export failed."}, {126, "%s"}, {130, "%s"}, {132, "%s"}}};
    const std::string shop = aliases_.Dir() / "shop.sqlite";
    vektest::SqliteExec(shop, "CREATE TABLE Orders (RowID INTEGER PRIMARY KEY, Customer VARCHAR(40));"
                              "INSERT INTO Orders VALUES (1, 'Kivo Ltd'), (2, 'Nord & Sons');");
    aliases_.AddSqlite("SHOP", shop);
    PelSQL("insert into Objects (id, name, handle_id, address) values (9, 'Shop', 3, 'SHOP')");
    PelSQL("insert into Tasks (id, source_id, dest_id) values (9, 9, 9)");
    // The command reads only rows above bvrRowId, so the RowID stored by one run decides where the
    // next begins.
    PelSQL("insert into ExportType (id, name, Command) values (9, 'orders', "
           "'select RowID, Customer from Orders where RowID > bvrRowId order by RowID;;;;;')");
    PelSQL("insert into ExportLastDates (ObjectID, ExportType_id, ExportTypeTask) values (9, 9, 1)");
    // Each run gets a new handle and an empty file list; whatever carries over between runs has to
    // come from the databases or the disk.
    auto run = [] {
        auto handle = TDataHandle::CreateHandle("Sybase");
        const THandleParams params{vek::Variant("SHOP"), vek::Variant(""), vek::Variant(""),
                                   vek::Variant(0),      vek::Variant(9),  vek::Variant(9)};
        TFileList files;
        return handle->ProcessData(params, files);
    };
    auto state = [] {
        return PelSQL("select RowID from ExportLastDates where ObjectID = 9 and ExportTypeTask = 1").AsString();
    };
    const std::string work = backup / "Task_9";

    vek::DbFaults.FailNth(vek::dcCommit, 2);  // the first is the object database's, for the file
    EXPECT_EQ(run(), -1);
    // The fault is lifted before the checks and the second run, whose commits must go through.
    vek::DbFaults.Reset();
    EXPECT_EQ(vektest::SortedFileNames(work), std::vector<std::string>{});
    EXPECT_EQ(state(), "");

    EXPECT_EQ(run(), 0);
    // The first file delivered is number 2, so delivered numbers need not start at 1 or be without
    // gaps.
    EXPECT_EQ(vektest::SortedFileNames(work), std::vector<std::string>{"AT_SHOP_00002.QMX"});
    EXPECT_EQ(vek::ReadFileBytes(work + "/AT_SHOP_00002.QMX"),
              "RowID\tCustomer\r\n1\tKivo Ltd\r\n2\tNord & Sons\r\n");
    // The state is the highest RowID exported, here 2 of the rows 1 and 2.
    EXPECT_EQ(state(), "2");
    // The mark does not outlast a successful run.
    EXPECT_EQ(PelSQL("select count(*) from TaskFiles where TaskId = 9").AsInteger(), 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, MainDatabase, vektest::BothBackends, vektest::BackendName);

}  // namespace
