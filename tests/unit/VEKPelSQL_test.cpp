// The SQL routines on the SQLite reference main database: the open/execute decision, the first-row cache, the
// script runner and the fixed format settings.
#include "service/VEKPelSQL.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/fs/Files.h"
#include "platform/text/DateTime.h"
#include "platform/text/Exception.h"
#include "tests/support/Databases.h"
#include "tests/support/SqlRoutinesEnvironment.h"

using vek::Variant;

namespace {

// The main database VEKdata on alias VEKData; the work query exists after a first script run that finds no script.
class PelSQLTest : public ::testing::Test {
protected:
    // The order matters: the database file comes first, then the alias that points to it, then the
    // database that uses the alias. The script run comes last, because it creates the work query
    // that PelSQL needs.
    void SetUp() override {
        mainFile_ = aliases_.Dir() / "VEKdata.sqlite";
        vektest::MakeMainDatabase(mainFile_);
        aliases_.AddSqlite("VEKData", mainFile_, VEK_TEST_EXTENSION);
        main_.AliasName = "VEKData";
        // Differs from the alias in one letter's case only. The script tests use this to tell
        // VEKData.SQL and VEKdata.sql apart.
        main_.SetDatabaseName("VEKdata");
        RunSQLScript(main_, "");
    }

    // Writes one statement to a line with CR LF ends, the form in which RunSQLScript takes a
    // script: line by line.
    void WriteScript(const std::string& path, const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) text += line + "\r\n";
        vek::WriteFileBytes(path, text);
    }
    // Reads by file name and not through main_ or the Pel routines, so a match shows that the
    // statement reached the database file.
    std::string MainValue(const std::string& sql) { return vektest::SqliteValue(mainFile_, sql); }

    // Members are destroyed in reverse order, so main_ goes first, while the aliases and the
    // environment still stand.
    vektest::SqlRoutinesEnvironment env_;
    vektest::AliasesFile aliases_;
    std::string mainFile_;
    vek::TDatabase main_;
};

}  // namespace

// PelSQL returns the first column and keeps the row for PelSQLField. The name asked for is
// upper-cased but not trimmed, so "name " with its blank is a miss. A miss returns an unassigned
// value, sets the error globals and logs a line, but raises nothing.
TEST_F(PelSQLTest, SelectYieldsTheFirstValueAndCachesTheRowByUpperCasedName) {
    EXPECT_EQ(PelSQL("select id, name from Statuses where id = 2").AsInteger(), 2);
    EXPECT_EQ(PelFieldCount, 2);
    for (const char* name : {"name", "NAME", "Name"}) EXPECT_EQ(PelSQLField(name).AsString(), "Error") << name;
    EXPECT_EQ(env_.Logged("Field not found"), 0);
    EXPECT_TRUE(PelSQLField("name ").IsUnassigned());
    EXPECT_EQ(PelErrorCode, -1);
    EXPECT_EQ(PelErrorMessage, "[PelSQLField] Field not found: NAME ");
    ASSERT_EQ(env_.Logged("[PelSQLField] Field not found: NAME "), 1);
    EXPECT_EQ(env_.Log().back().substr(0, 5), "ERROR");
}

// Two fields are cached though no row came. The name is therefore known, and asking for it yields
// an unassigned value without the log line of a miss.
TEST_F(PelSQLTest, SelectWithoutRowsCachesUnassignedValuesQuietly) {
    EXPECT_TRUE(PelSQL("select id, name from Statuses where id = 3").IsUnassigned());
    EXPECT_EQ(PelFieldCount, 2);
    EXPECT_TRUE(PelSQLField("name").IsUnassigned());
    EXPECT_TRUE(env_.Log().empty());
}

TEST_F(PelSQLTest, NullBecomesUnassigned) {
    // The first half has no rows and only lends its column names. The second half supplies the
    // NULL.
    PelSQL("select id, address from Objects where 1 = 0 union all select 1, NULL");
    EXPECT_TRUE(PelSQLField("address").IsUnassigned());
    EXPECT_EQ(PelSQLField("address").AsString(), "");
    EXPECT_EQ(PelSQLField("address").AsInteger(), 0);
}

// An executed statement has no row to offer, so the cache keeps the one from before. Here it still
// says "OK" when the table already says "Fine".
TEST_F(PelSQLTest, StatementsThatAreNoSelectAreExecutedAndLeaveTheCache) {
    PelSQL("select name from Statuses where id = 1");
    EXPECT_TRUE(PelSQL("update Statuses set name = 'Fine' where id = 1").IsUnassigned());
    EXPECT_EQ(MainValue("select name from Statuses where id = 1"), "Fine");
    EXPECT_EQ(PelSQLField("name").AsString(), "OK");
}

// The six characters are compared without regard to case, and no blanks are trimmed first. " CALL
// " with one blank on each side is exactly six and opens, whereas "CALL t" and "  CALL" execute.
// In the same way " select" begins with " selec" and is executed.
TEST_F(PelSQLTest, TheFirstSixCharactersDecideBetweenOpeningAndExecuting) {
    struct Case {
        const char* sql;
        bool opened;
    };
    const Case cases[] = {
        {"SELECT 5 AS v", true},
        {"select 5 as v", true},
        {"sElEcT 5 as v", true},
        {" select 5 as v", false},
        {"\r\nselect 5 as v", false},
        {"-- comment\nselect 5 as v", false},
        {"CALL test_echo(5)", false},
        {" CALL test_echo(5)", true},
        {"  CALL test_echo(5)", false},
    };
    for (const Case& c : cases) {
        // Puts a mark in the cache: it survives when the statement was executed and is replaced
        // when it was opened.
        PelSQL("select 'before' as v");
        const Variant result = PelSQL(c.sql);
        if (c.opened) {
            EXPECT_EQ(result.AsInteger(), 5) << c.sql;
            // The column is called v or test_echo(5), depending on the statement. The name that is
            // missing gives an unassigned value, which counts as 0, so the sum is 5 in either
            // case.
            EXPECT_EQ(PelSQLField("v").AsInteger() + PelSQLField("test_echo(5)").AsInteger(), 5) << c.sql;
        } else {
            EXPECT_TRUE(result.IsUnassigned()) << c.sql;
            EXPECT_EQ(PelSQLField("v").AsString(), "before") << c.sql;
        }
    }
}

// Without the leading blank the call is executed and its result is dropped, but its row arrives,
// with the backslashes of the path unchanged. With the blank the call is opened, and its value
// comes back.
TEST_F(PelSQLTest, ProcedureCallWithoutBlankIsExecutedForItsEffect) {
    PelSQL("create table CallLog (Session integer, Path text)");
    EXPECT_TRUE(PelSQL("CALL test_record(17, 'c:\\temp\\Task_7\\orders.txt')").IsUnassigned());
    EXPECT_EQ(MainValue("select Session || Path from CallLog"), "17c:\\temp\\Task_7\\orders.txt");
    EXPECT_EQ(PelSQL(" CALL test_record(18, 'b')").AsInteger(), 2);
}

// The cache is emptied on a failed select, so that fields of the previous row cannot pass for
// those of the new statement.
TEST_F(PelSQLTest, FailingSelectRaisesAndEmptiesTheCache) {
    PelSQL("select name from Statuses where id = 1");
    EXPECT_THROW(PelSQL("select nothing from Statuses"), vek::EDatabaseError);
    EXPECT_EQ(PelErrorCode, -1);
    EXPECT_NE(PelErrorMessage.find("nothing"), std::string::npos) << PelErrorMessage;
    EXPECT_EQ(PelFieldCount, 0);
    EXPECT_TRUE(PelSQLField("name").IsUnassigned());
    // The next call starts with a clean record.
    PelSQL("select 1");
    EXPECT_EQ(PelErrorCode, 0);
}

// Unlike a failing select, a failing execution leaves the cached row in place. The error globals
// are set in both cases.
TEST_F(PelSQLTest, FailingExecutionRaisesAndKeepsTheCache) {
    PelSQL("select name from Statuses where id = 1");
    EXPECT_THROW(PelSQL("update Nowhere set x = 1"), vek::EDatabaseError);
    EXPECT_EQ(PelErrorCode, -1);
    EXPECT_EQ(PelSQLField("name").AsString(), "OK");
}

// The cache has room for 40 fields. Those beyond it are dropped without an error, and asking for
// one is an ordinary miss, logged under its upper-cased name.
TEST_F(PelSQLTest, AResultOf41FieldsCachesTheFirst40) {
    std::string sql = "select 1 as f1";
    for (int i = 2; i <= 41; ++i) sql += ", " + std::to_string(i) + " as f" + std::to_string(i);
    EXPECT_EQ(PelSQL(sql).AsInteger(), 1);
    EXPECT_EQ(PelFieldCount, 40);
    EXPECT_EQ(PelSQLField("F40").AsInteger(), 40);
    EXPECT_TRUE(PelSQLField("f41").IsUnassigned());
    EXPECT_EQ(env_.Logged("Field not found: F41"), 1);
}

// Names are cut to 47 characters both when cached and when looked up. The two columns here share
// those 47, so they have the same name in the cache and the first one wins: even the full name of
// the second column yields 1, not 2.
TEST_F(PelSQLTest, NamesAreComparedInTheirFirst47Characters) {
    const std::string common(47, 'n');
    PelSQL("select 1 as " + common + "_first, 2 as " + common + "_second");
    EXPECT_EQ(PelFieldNames[0], vek::UpperCase(common));
    EXPECT_EQ(PelSQLField(common).AsInteger(), 1);
    EXPECT_EQ(PelSQLField(common + "_second").AsInteger(), 1);
}

TEST_F(PelSQLTest, EmptyStatementRaisesTheListErrorAndRecordsNothing) {
    PelSQL("select name from Statuses where id = 1");
    // A mark that tells two outcomes apart: 0 afterwards shows that the call reset the record
    // first and that the list error was not written into it, as a database error would be with -1.
    PelErrorCode = 7;
    EXPECT_THROW(PelSQL(""), vek::EListError);
    EXPECT_EQ(PelErrorCode, 0);
    EXPECT_EQ(PelSQLField("name").AsString(), "OK");
}

// PelQuerySQL works on a query of the caller, and a new one names no database. The error is raised
// and also kept in the globals.
TEST_F(PelSQLTest, QueryWithoutDatabaseNameIsRefused) {
    vek::TQuery query;
    try {
        PelQuerySQL("select 1", query);
        FAIL() << "no error";
    } catch (const vek::EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Database not selected.");
    }
    EXPECT_EQ(PelErrorCode, -1);
    EXPECT_EQ(PelErrorMessage, "Database not selected.");
}

// With parameter scanning on, the colons in ':x' could be taken for parameters. With it off, the
// text reaches the database as written.
TEST_F(PelSQLTest, WorkQueryIsForwardOnlyWithoutParameterScan) {
    ASSERT_TRUE(PelWorkQuery);
    EXPECT_TRUE(PelWorkQuery->UniDirectional);
    EXPECT_FALSE(PelWorkQuery->ParamCheck);
    EXPECT_EQ(PelWorkQuery->DatabaseName, "VEKdata");
    EXPECT_EQ(PelSQL("select ':x' || ':y'").AsString(), ":x:y");
    // Without a work query PelSQL must raise an ordinary database error and not follow the empty
    // pointer.
    PelWorkQuery.reset();
    EXPECT_THROW(PelSQL("select 1"), vek::EDatabaseError);
}

// The name holds a quote, a backslash and a comment start. Bound to "?", it is data and never part
// of the statement, so it comes back unchanged and exactly one row exists.
TEST_F(PelSQLTest, OutsideInputGoesInAsParameters) {
    const std::string name = "it's \\ a \"file\" name';--";
    PelSQL("insert into TaskFiles (TaskId,FileName) values(7,?)", {name});
    EXPECT_EQ(PelSQL("select FileName from TaskFiles where TaskId=7 and FileName=?", {name}).AsString(), name);
    EXPECT_EQ(MainValue("select count(*) from TaskFiles"), "1");
}

// The two file names differ in case, so they are separate files on a case-sensitive file system.
// While the one named after the alias exists, the other is not run.
TEST_F(PelSQLTest, ScriptOfTheAliasNameRunsBeforeVEKdataSql) {
    WriteScript(env_.App() / "VEKData.SQL", {"insert into Statuses (id, name) values (10, 'alias')"});
    WriteScript(env_.App() / "VEKdata.sql", {"insert into Statuses (id, name) values (11, 'fallback')"});
    RunSQLScript(main_, "");
    EXPECT_EQ(ScriptFileName, env_.App().dir() + "VEKData.SQL");
    // RunSQLScript remembers its database here. ReconnectDatabase uses this to decide whether the
    // script has to run again.
    EXPECT_EQ(ScriptDatabase, &main_);
    EXPECT_EQ(MainValue("select group_concat(name) from Statuses where id >= 10"), "alias");
    vek::DeleteFile(env_.App() / "VEKData.SQL");
    RunSQLScript(main_, "");
    // The fallback file ran this time, yet ScriptFileName still gives the name derived from the
    // alias.
    EXPECT_EQ(ScriptFileName, env_.App().dir() + "VEKData.SQL");
    EXPECT_EQ(MainValue("select group_concat(name) from Statuses where id >= 10"), "alias,fallback");
}

// A name without an extension gets ".SQL", and a drive letter is mapped to the folder in
// VEK_DRIVE_C when the file is opened. ScriptFileName keeps the Windows form in both cases.
TEST_F(PelSQLTest, ScriptNameIsResolvedFromTheGivenNameAliasOrDatabaseName) {
    vektest::TempDir drive;
    vektest::ScopedEnv driveC("VEK_DRIVE_C", drive.path().c_str());
    vek::ForceDirectories(drive / "scripts");
    WriteScript(drive / "scripts/start.SQL", {"insert into Statuses (id, name) values (20, 'drive')"});
    RunSQLScript(main_, "c:\\scripts\\start");
    EXPECT_EQ(ScriptFileName, "c:\\scripts\\start.SQL");
    EXPECT_EQ(MainValue("select name from Statuses where id = 20"), "drive");

    // A relative name with a folder stays relative: it is looked up from the current directory.
    vektest::TempDir cwd;
    vek::ForceDirectories(cwd / "sub");
    WriteScript(cwd / "sub/my.sql", {"insert into Statuses (id, name) values (21, 'relative')"});
    // The current directory belongs to the whole process, so it is saved here and put back right
    // after the run.
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(cwd.path().c_str()), 0);
    RunSQLScript(main_, "sub\\my.sql");
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_EQ(ScriptFileName, "sub\\my.sql");
    EXPECT_EQ(MainValue("select name from Statuses where id = 21"), "relative");

    // A name without a folder is looked up in the application folder. The file does not exist,
    // which is no error and logs nothing.
    RunSQLScript(main_, "other.sql");
    EXPECT_EQ(ScriptFileName, env_.App().dir() + "other.sql");
    // With no alias set, the database name supplies the script name.
    vek::TDatabase unnamed;
    unnamed.SetDatabaseName("NoAlias");
    RunSQLScript(unnamed, "");
    EXPECT_EQ(ScriptFileName, env_.App().dir() + "NoAlias.SQL");
    EXPECT_TRUE(env_.Log().empty());
}

// Lines that begin with GO in either case, which includes "GOTO nowhere", lines that begin with
// two semicolons and very short ones are passed over. A single leading semicolon does not stop a
// line from running. Had "x" or "GOTO nowhere" been sent, its error would have ended the script
// before row 31.
TEST_F(PelSQLTest, ScriptSkipsGoLinesDoubleSemicolonsAndShortLines) {
    WriteScript(env_.App() / "VEKdata.sql",
                {"GO", "go", ";;", "", "x", "GOTO nowhere", ";; insert into Statuses values (30, 'no')",
                 "; insert into Statuses (id, name) values (31, 'ran')"});
    RunSQLScript(main_, "VEKdata.sql");
    EXPECT_EQ(MainValue("select group_concat(id) from Statuses where id >= 30"), "31");
    EXPECT_TRUE(env_.Log().empty());
}

// The lines before the failure keep their effect and those after it are not run: 40 and 41 are
// stored, 43 is not. The error ends in the log and does not reach the caller.
TEST_F(PelSQLTest, FirstFailingLineEndsTheScriptWithALogLine) {
    WriteScript(env_.App() / "VEKdata.sql", {"insert into Statuses (id, name) values (40, 'one')",
                                        "insert into Statuses (id, name) values (41, 'two')",
                                        "insert into Nowhere values (1)",
                                        "insert into Statuses (id, name) values (43, 'four')"});
    // Set wrong on purpose, to show that the format settings are fixed even after a failed script.
    vek::FormatSettings().DecimalSeparator = ',';
    EXPECT_NO_THROW(RunSQLScript(main_, ""));
    EXPECT_EQ(MainValue("select group_concat(id) from Statuses where id >= 40"), "40,41");
    ASSERT_EQ(env_.Log().size(), 1u);
    EXPECT_EQ(env_.Log()[0].substr(0, 5), "ERROR");
    EXPECT_NE(env_.Log()[0].find("Error while executing \"insert into Nowhere values (1)\" : "), std::string::npos)
        << env_.Log()[0];
    // The first and last positions differ only if the word occurs at least twice: once in the
    // quoted statement and once more in the reason. If it were absent, both would be npos and the
    // check would fail.
    EXPECT_NE(env_.Log()[0].find("Nowhere"), env_.Log()[0].rfind("Nowhere")) << "the reason names the table too";
    EXPECT_EQ(vek::FormatSettings().DecimalSeparator, '.');  // the settings are fixed all the same
}

TEST_F(PelSQLTest, MissingScriptRunsNothingAndStillFixesTheFormats) {
    // A format other than the fixed one, so that the check below can see it change.
    vek::FormatSettings().ShortDateFormat = "yyyy/mm/dd";
    RunSQLScript(main_, "nothing-here.sql");
    EXPECT_TRUE(env_.Log().empty());
    EXPECT_EQ(vek::FormatSettings().ShortDateFormat, "DD.MM.YYYY");
}

TEST_F(PelSQLTest, EachScriptRunRenewsTheWorkQueryAndEmptiesTheCache) {
    PelSQL("select name from Statuses where id = 1");
    // A mark on the old query: a new query does not carry it (its address may be the old one's).
    PelWorkQuery->Filter = "marked";
    RunSQLScript(main_, "");
    ASSERT_TRUE(PelWorkQuery);
    EXPECT_EQ(PelWorkQuery->Filter, "");
    EXPECT_EQ(PelFieldCount, 0);
    EXPECT_TRUE(PelSQLField("name").IsUnassigned());
}

// The script adds 1 each time it runs. One direct run and two reconnects make three, so the
// counter shows 3, and it stays there after the reconnect of a database that is not the script's.
TEST_F(PelSQLTest, ReconnectRunsTheScriptAgainAndNeverRaises) {
    WriteScript(env_.App() / "VEKdata.sql", {"update Counters set Counter = Counter + 1 where id = 1"});
    RunSQLScript(main_, "");
    // The variable lives in the connection, not in the file, so its absence later proves that the
    // connection was really replaced.
    PelSQL("create VARIABLE bvrRowId integer");
    ReconnectDatabase(ScriptDatabase);
    ReconnectDatabase(ScriptDatabase);
    EXPECT_EQ(MainValue("select Counter from Counters where id = 1"), "3");
    EXPECT_EQ(PelSQL("select VAREXISTS('bvrRowId')").AsInteger(), 0);  // a new connection
    EXPECT_TRUE(env_.Log().empty());

    vek::TDatabase other;
    other.AliasName = "VEKData";
    ReconnectDatabase(&other);  // not the script database: no script
    EXPECT_EQ(MainValue("select Counter from Counters where id = 1"), "3");

    // Points the alias to a file that does not exist, so the next connection attempt fails. The
    // "/" binds tighter than the "+", so the path is joined before the text is put together.
    vek::WriteFileBytes(aliases_.File(), "[VEKData]\nDriver=SQLITE\nPath=" + aliases_.Dir() / "moved.sqlite" + "\n");
    // A failed reconnect leaves the database closed and logs the reason, and the caller has to
    // look at Connected() to learn of it.
    EXPECT_NO_THROW(ReconnectDatabase(ScriptDatabase));
    EXPECT_FALSE(main_.Connected());
    ASSERT_EQ(env_.Logged("Could not reconnect. Reason: "), 1);
    EXPECT_NE(env_.Log().back().find("moved.sqlite"), std::string::npos) << env_.Log().back();
}

TEST_F(PelSQLTest, SetFormatSettingsFixesNumbersDatesAndTimes) {
    // Both separators are set wrong first, so the checks cannot pass on values that were there
    // already.
    vek::FormatSettings().DecimalSeparator = ',';
    vek::FormatSettings().DateSeparator = '/';
    SetFormatSettings();
    const vek::TFormatSettings& s = vek::FormatSettings();
    EXPECT_EQ(s.DecimalSeparator, '.');
    EXPECT_EQ(s.DateSeparator, '.');
    EXPECT_EQ(s.TimeSeparator, ':');
    EXPECT_EQ(vek::FloatToStr(1.5), "1.5");
    // A date is a whole number of days and a time a fraction of one, so the sum is one point in
    // time. The fixed format has no seconds, so 14:07:30 shows as 14:07.
    EXPECT_EQ(vek::DateTimeToStr(vek::EncodeDate(2007, 3, 5) + vek::EncodeTime(14, 7, 30, 0)), "05.03.2007 14:07");
    EXPECT_EQ(DateToText(vek::EncodeDate(2007, 3, 5)), "05.03.2007");
}

// The format gives "17-12/2026 r.". The blank and the letters at the end are dropped, then "-" and
// "/" become ".", which leaves "17.12.2026".
TEST_F(PelSQLTest, DateToTextDropsTrailingLettersAndUnifiesSeparators) {
    SetFormatSettings();
    vek::FormatSettings().ShortDateFormat = "dd-mm/yyyy 'r.'";
    EXPECT_EQ(DateToText(vek::EncodeDate(2026, 12, 17)), "17.12.2026");
    SetFormatSettings();
    EXPECT_EQ(GetCurrentDateText(), DateToText(vek::Date()));
}

TEST_F(PelSQLTest, ServerDateFallsBackToTheLocalClock) {
    SetFormatSettings();
    // From here GetCurrentDateText asks the database first. Its failures must stay inside the
    // routine, as an exception would end this test.
    UseServerDate = true;
    // SQLite knows neither String(current date) nor Now(): both fail, the local date stands.
    EXPECT_EQ(GetCurrentDateText(), DateToText(vek::Date()));
}
