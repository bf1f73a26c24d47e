// The last-export bookkeeping: the placeholders of the NaVision and MySQL drivers and the part's one record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handles/SybaseDataHandle.h"
#include "service/VEKPelSQL.h"
#include "tests/support/DatabaseExport.h"

using vektest::DatabaseExport;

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
