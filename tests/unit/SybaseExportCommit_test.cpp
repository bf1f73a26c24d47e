// The export's commit point, in-process on SQLite with the reference object database Shop: failures while a
// part's output is written, committed or named (through the platform's fault seams) keep the last-export state and
// the work folder in step, and the next run exports each row once.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/fs/FileErrors.h"
#include "platform/fs/Files.h"
#include "service/VEKPelSQL.h"
#include "tests/support/DatabaseExport.h"

using vektest::DatabaseExport;
using vektest::kTextPart;
using vektest::kXmlPart;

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
