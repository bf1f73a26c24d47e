// bin/mkmaindb: a fresh SQLite main database from the reference schema, never over an existing file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "platform/fs/Files.h"
#include "tests/support/Databases.h"
#include "tests/support/TestEnv.h"

namespace {

// Runs the built tool through the shell and checks its exit code and the database file it leaves
// behind. RunTool drops the output and returns the exit code, or -1 when the process did not end
// by exiting. It passes the arguments on as they are, so callers put paths in single quotes.
int RunTool(const std::string& args) {
    const std::string command = std::string(VEK_BINARY_DIR) + "/bin/mkmaindb " + args + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::string kSchema = std::string(VEK_SOURCE_DIR) + "/conf/VEKdata.sqlite.sql";

}  // namespace

TEST(MkMainDb, MakesTheReferenceDatabaseAndLeavesAnExistingFileAlone) {
    vektest::TempDir dir;
    const std::string db = dir / "VEKdata.sqlite";
    ASSERT_EQ(RunTool("'" + db + "' '" + kSchema + "'"), 0);
    EXPECT_EQ(vektest::SqliteValue(db, "select group_concat(name) from sqlite_master where type = 'view'"), "v_Tasks");
    EXPECT_EQ(vektest::SqliteValue(db, "select group_concat(id) from Statuses"), "1,2,4,5");
    EXPECT_EQ(vektest::SqliteValue(db, "select count(*) from Counters"), "2");
    // This row marks the file as used. The second run must give 1 and leave the row in place.
    vektest::SqliteExec(db, "insert into Statuses values (9, 'mine')");
    EXPECT_EQ(RunTool("'" + db + "' '" + kSchema + "'"), 1);
    EXPECT_EQ(vektest::SqliteValue(db, "select name from Statuses where id = 9"), "mine");
}

TEST(MkMainDb, FailingSchemaLeavesNoFile) {
    vektest::TempDir dir;
    // The second CREATE fails after the first has succeeded, so a partly built database must not
    // remain.
    vek::WriteFileBytes(dir / "bad.sql", "CREATE TABLE a (x INTEGER);\nCREATE TABLE a (x INTEGER);\n");
    EXPECT_EQ(RunTool("'" + (dir / "db.sqlite") + "' '" + (dir / "bad.sql") + "'"), 1);
    EXPECT_FALSE(vek::FileExists(dir / "db.sqlite"));
    // Called without arguments the tool gives 2, apart from the 1 of a failed run.
    EXPECT_EQ(RunTool(""), 2);
}
