// The reference main database on both backends: every statement form the service sends runs and answers as the
// service expects, the task view lists its fields and the due active tasks, and the sample start-up script is
// cheap and repeatable.
#include <gtest/gtest.h>

#include <string>

#include "platform/db/DataSet.h"
#include "platform/fs/Files.h"
#include "platform/text/DateTime.h"
#include "service/VEKPelSQL.h"
#include "tests/support/MainDatabases.h"
#include "tests/support/Statements.h"

using vek::TFieldType;

namespace {

// Parameterised fixture: the tests below take their backend from the instantiation at the end of
// the file.
class MainDatabase : public vektest::MainDatabaseTest {};

// The offset is in days, so -1.0 / 1440 is one minute ago. In this format nn is minutes and mm is
// the month.
std::string NextRunText(double days) { return vek::FormatDateTime("dd.mm.yyyy hh:nn:ss", vek::Now() + days); }

TEST_P(MainDatabase, EveryStatementFormRunsAndAnswers) {
    LoadSample();
    vektest::ExpectStatementForms(vektest::MainDatabaseStatements(),
                                  [](const std::string& sql) { return PelSQL(sql); });
    // front() is evaluated only when the expectation fails, so an empty log is never dereferenced.
    EXPECT_TRUE(env_.Log().empty()) << env_.Log().front();
}

TEST_P(MainDatabase, TaskViewHasItsFieldsAndListsDueActiveTasksAsActive) {
    LoadSample();
    PelSQL("insert into Tasks (id, source_id, dest_id, active) values (3, 1, 2, 0)");
    PelSQL("insert into Tasks (id, source_id, dest_id, active) values (4, 1, 2, 1)");
    // Task 5 gets no next_run at all, which covers the column's default beside the explicit empty
    // string of task 4.
    PelSQL("insert into Tasks (id, source_id, dest_id, active) values (5, 1, 2, 1)");
    const std::string future = NextRunText(1);
    const std::string past = NextRunText(-1.0 / 1440);
    PelSQL("Update tasks set next_run='" + future + "' where id=1");  // not yet due
    PelSQL("Update tasks set next_run='" + past + "' where id=2");    // due
    PelSQL("Update tasks set next_run='" + past + "' where id=3");    // due but inactive
    PelSQL("Update tasks set next_run='' where id=4");                // never run
    // Codes 1 and 4 are stored here so that the view can be checked for turning them into text.
    PelSQL("update Tasks set source_status = 1 where id = 2");
    PelSQL("update Tasks set dest_conn_status = 4 where id = 2");
    vek::TTable view;
    view.DatabaseName = "VEKdata";
    view.TableName = "v_Tasks";
    view.Open();
    // Fatal on a mismatch, because the positional reads below go up to index 19, the last of 20.
    ASSERT_EQ(view.FieldCount(), 20);
    EXPECT_EQ(view.Fields(4).FieldName(), "SorceHandle");
    EXPECT_EQ(view.Fields(19).FieldName(), "DestDriver");
    EXPECT_TRUE(view.FieldByName("TaskID").IsNumeric());
    EXPECT_TRUE(view.FieldByName("Active").IsNumeric());
    EXPECT_EQ(view.FieldByName("Interval").DataType(), TFieldType::ftFloat);
    EXPECT_EQ(view.FieldByName("NextRun").DataType(), TFieldType::ftDateTime);
    std::string active;
    for (view.First(); !view.Eof(); view.Next()) active += view.FieldByName("Active").AsString();
    // Task 1 is not yet due and task 3 is inactive, hence 0; task 2 is past due and tasks 4 and 5
    // have no run time, hence 1.
    EXPECT_EQ(active, "01011");  // tasks 1 to 5 in view order
    ASSERT_TRUE(view.Locate("TaskID", 1));
    // Comparing formatted text limits the check to whole seconds, so fractions lost in storage do
    // not matter.
    EXPECT_EQ(vek::FormatDateTime("dd.mm.yyyy hh:nn:ss", view.FieldByName("NextRun").AsDateTime()), future);
    EXPECT_EQ(view.FieldByName("Interval").AsFloat(), 300000.0);
    ASSERT_TRUE(view.Locate("TaskID", 2));
    EXPECT_EQ(view.FieldByName("SourceStatus").AsString(), "OK");
    EXPECT_EQ(view.FieldByName("DestConnStatus").AsString(), "Connection OK");
    EXPECT_EQ(view.FieldByName("Interval").AsFloat(), 90000.0);
    ASSERT_TRUE(view.Locate("TaskID", 4));
    // The empty string stored for task 4 must come out of the view as null, not as a zero date.
    EXPECT_TRUE(view.FieldByName("NextRun").IsNull());
}

TEST_P(MainDatabase, SampleStartupScriptIsCheapAndRepeatable) {
    const std::string sample = vek::ReadFileBytes(std::string(VEK_SOURCE_DIR) + "/conf/VEKdata.sql");
    vek::WriteFileBytes(env_.App() / "VEKdata.sql", sample);
    // With one counter removed and the other left, the script has to restore a missing row and
    // also cope with an existing one.
    PelSQL("delete from Counters where id = 2");
    RunSQLScript(main_, "VEKdata.sql");
    // The second run meets both rows already in place and must neither log an error nor add
    // duplicates.
    RunSQLScript(main_, "VEKdata.sql");
    EXPECT_TRUE(env_.Log().empty()) << env_.Log().front();
    PelSQL("select count(*) as n, sum(Counter) as total from Counters where id in (1, 2)");
    // PelSQLField reads from the result of the latest PelSQL call, so no other statement may come
    // in between.
    EXPECT_EQ(PelSQLField("n").AsInteger(), 2);
    EXPECT_EQ(PelSQLField("total").AsInteger(), 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, MainDatabase, vektest::BothBackends, vektest::BackendName);

}  // namespace
