// The database driver's connection: which lines of the object's start script run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs/Files.h"
#include "service/VEKPelSQL.h"
#include "tests/support/DatabaseExport.h"

using vektest::DatabaseExport;
using vektest::kTextPart;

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
