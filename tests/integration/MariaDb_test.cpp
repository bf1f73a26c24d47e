// The database engine and the SQL routines on a real MariaDB server through unixODBC: the reference main database
// (conf/VEKdata.mariadb.sql), an object database with emulated connection variables, bound values, datasets.
#include <gtest/gtest.h>

#include <string>

#include "platform/db/DataSet.h"
#include "platform/fs/Files.h"
#include "platform/text/DateTime.h"
#include "platform/text/Exception.h"
#include "service/VEKPelSQL.h"
#include "tests/support/Databases.h"
#include "tests/support/MariaDbServer.h"
#include "tests/support/SqlRoutinesEnvironment.h"
#include "tests/support/Statements.h"

using vek::TFieldType;
using vek::Variant;

namespace {

// The key 7, 3, 2 matches the insert and the update in the test that uses it; the select is
// repeated there to refresh the kept row.
const char* const kReadLastDate =
    "select LastDate, RowID from ExportLastDates where ObjectID = 7 and ExportType_id = 3 and ExportTypeTask = 2";

// The semicolon and braces have a meaning in ODBC connection strings, where they separate and
// enclose values. The login works only if they are passed on as plain characters.
const char* const kPassword = "dba-pa$$word;{x}";

// A server with its default settings (table names compared exactly as written), the reference main database
// vekdata, user DBA, the alias VEKData (with "select first" emulated) and the main database VEKdata open through it.
class MariaDbTest : public ::testing::Test {
protected:
    // The order matters: the database and its user must exist before the schema is loaded, and the
    // alias and credentials must be set before RunSQLScript uses main_. SetDatabaseName gives the
    // name by which tables and queries in the tests find this connection.
    void SetUp() override {
        server_.CreateDatabase("vekdata", "DBA", kPassword);
        server_.SqlFile(std::string(VEK_SOURCE_DIR) + "/conf/VEKdata.mariadb.sql", "vekdata");
        aliases_.AddOdbc("VEKData", server_.ConnectionString("vekdata"), "first");
        main_.AliasName = "VEKData";
        main_.SetDatabaseName("VEKdata");
        main_.Params = {"User name=DBA", std::string("Password=") + kPassword};
        RunSQLScript(main_, "");
    }

    // Members are destroyed in reverse order, so main_ goes first and the server last. Declaring
    // the server later would take it away under an open connection.
    vektest::MariaDbServer server_{false};
    vektest::SqlRoutinesEnvironment env_;
    vektest::AliasesFile aliases_;
    vek::TDatabase main_;
};

}  // namespace

TEST_F(MariaDbTest, TableNamesInAnyLetterCaseReachTheTableOfThatName) {
    // Made after the connection: the names are read with the next one.
    server_.Sql("CREATE TABLE CaseNotes (note VARCHAR(60)); CREATE TABLE Pairs (id INT); CREATE TABLE pairs (id INT);",
                "vekdata");
    ReconnectDatabase(&main_);

    // Only the table name may be adapted to CaseNotes. The same word inside the literal, bare, in
    // backquotes or in double quotes, must be stored as typed, and the escaped apostrophe must not
    // end the literal early.
    PelSQL("insert into casenotes (note) values ('casenotes `CASENOTES` \\' \"casenotes\"')");
    EXPECT_EQ(PelSQL("select note from CASENOTES").AsString(), "casenotes `CASENOTES` ' \"casenotes\"");
    // The apostrophe in the SQL comment must not be taken for the start of a literal, and a name
    // in backquotes is matched in any letter case too.
    EXPECT_EQ(PelSQL("select count(*) from `caseNotes` /* it's the table */ where note <> 'x'").AsInteger(), 1);
    EXPECT_EQ(PelSQL("SELECT c.note FROM casenotes c WHERE c.note LIKE '%casenotes%'").AsString(),
              "casenotes `CASENOTES` ' \"casenotes\"");
    // A table opened by name takes another way in than statement text, so its name is tried
    // separately.
    vek::TTable table;
    table.DatabaseName = "VEKdata";
    table.TableName = "TASKS";
    table.Open();
    EXPECT_NE(table.FindField("source_status"), nullptr);

    // Two tables of the same letters are each reached only as written.
    PelSQL("insert into Pairs (id) values (1)");
    EXPECT_EQ(PelSQL("select count(*) from Pairs").AsInteger(), 1);
    EXPECT_EQ(PelSQL("select count(*) from pairs").AsInteger(), 0);
    // PAIRS fits both Pairs and pairs but equals neither, so no table is chosen and the statement
    // fails.
    EXPECT_THROW(PelSQL("select count(*) from PAIRS"), vek::EDatabaseError);
}

TEST_F(MariaDbTest, LastDateTextsReadBackAsDateTimes) {
    PelSQL("insert into ExportLastDates(ObjectID, ExportType_id, ExportTypeTask, LastDate) values(7, 3, 2, ?)",
           {Variant::FromDateTime(vek::EncodeDate(1980, 1, 1))});
    PelSQL(kReadLastDate);
    EXPECT_EQ(PelSQLField("LastDate").AsDateTime(), vek::EncodeDate(1980, 1, 1));
    // RowID was left out of the insert; a null column reads as an unassigned value.
    EXPECT_TRUE(PelSQLField("RowID").IsUnassigned());
    // Values are bound by position, so the list follows the order of the marks: RowID first, then
    // LastDate.
    PelSQL("Update ExportLastDates set RowID=?, LastDate = ? where ObjectID = 7 and ExportType_id = 3 and "
           "ExportTypeTask = 2",
           {Variant("981"), Variant::FromDateTime(vek::EncodeDate(2007, 3, 5) + vek::EncodeTime(14, 30, 15, 250))});
    // The update leaves the kept row as it was, so PelSQLField would still give the old values
    // without this second read.
    PelSQL(kReadLastDate);
    // Date and time are added as floating-point numbers, so the sum with its 250 ms is compared
    // with a tolerance; the whole day above is compared exactly.
    EXPECT_DOUBLE_EQ(PelSQLField("LastDate").AsDateTime(),
                     vek::EncodeDate(2007, 3, 5) + vek::EncodeTime(14, 30, 15, 250));
    EXPECT_EQ(PelSQLField("RowID").AsString(), "981");
}

TEST_F(MariaDbTest, BoundValuesAndQuotedLiteralsRoundTripUnchanged) {
    // Gathers what a quoting or parameter routine could misread: single and doubled apostrophes,
    // backslashes before a quote, a letter and another backslash, a comment sign, a semicolon, the
    // marks ? and :name, and real line breaks and a tab.
    const std::string nasty = "O'Brien \\ \"quoted\" \\' '' \\n \\\\ ; -- ? :name \r\n\t end";
    PelSQL("insert into TaskFiles (TaskId,FileName) values(?,?)", {7, nasty});
    // The text is bound in the condition as well as read back, so the server itself must find the
    // two equal.
    EXPECT_EQ(PelSQL("select FileName from TaskFiles where TaskId=7 and FileName=?", {nasty}).AsString(), nasty);
    EXPECT_EQ(PelSQL("select " + main_.QuotedStr(nasty)).AsString(), nasty);
    // Matches the quoted literal against the value stored through binding; both ways must give the
    // server the same characters.
    EXPECT_EQ(PelSQL("select count(*) from TaskFiles where FileName = " + main_.QuotedStr(nasty)).AsInteger(), 1);
}

TEST_F(MariaDbTest, ProcedureCallIsOpenedOnlyWithABlankInFront) {
    server_.Sql("CREATE PROCEDURE Answer() SELECT 42 AS answer;\n"
                "CREATE PROCEDURE Touch() UPDATE Counters SET Counter = Counter + 10 WHERE id = 2;",
                "vekdata");
    // Without the leading blank the call is executed as a command and its result set is dropped,
    // so no 42 comes back.
    EXPECT_TRUE(PelSQL("CALL Answer()").IsUnassigned());
    EXPECT_EQ(PelSQL(" CALL Answer()").AsInteger(), 42);
    EXPECT_EQ(PelSQLField("ANSWER").AsInteger(), 42);
    // A procedure without a result set may still be opened: it runs, answers unassigned and leaves
    // no fields.
    EXPECT_TRUE(PelSQL(" CALL Touch()").IsUnassigned());
    EXPECT_EQ(PelFieldCount, 0);
    EXPECT_TRUE(PelSQL("CALL Touch()").IsUnassigned());
    // Touch adds 10 each time, so 20 from a start of 0 shows that both forms ran it exactly once.
    EXPECT_EQ(PelSQL("select Counter from Counters where id = 2").AsInteger(), 20);
}

TEST_F(MariaDbTest, CacheRulesHoldOnTheServer) {
    // Builds 41 columns, f1 to f41, one more than the kept row can hold. The first 40 stay
    // readable by name, and f41 reads as unassigned instead of raising an error.
    std::string sql = "select 1 as f1";
    for (int i = 2; i <= 41; ++i) sql += ", " + std::to_string(i) + " as f" + std::to_string(i);
    EXPECT_EQ(PelSQL(sql).AsInteger(), 1);
    EXPECT_EQ(PelFieldCount, 40);
    EXPECT_EQ(PelSQLField("f40").AsInteger(), 40);
    EXPECT_TRUE(PelSQLField("F41").IsUnassigned());
    PelSQL("select id, name from Statuses where id = 4");
    EXPECT_EQ(PelSQLField("Name").AsString(), "Connection OK");
    EXPECT_TRUE(PelSQL("update Statuses set name = 'Reachable' where id = 4").IsUnassigned());
    // An update does not touch the kept row: the name is still the one from before the change.
    // Field names match in any letter case.
    EXPECT_EQ(PelSQLField("NAME").AsString(), "Connection OK");
    // A failing select, unlike the update, empties the kept row, so code that catches the error
    // cannot go on reading fields of an earlier statement.
    EXPECT_THROW(PelSQL("select nothing from Statuses"), vek::EDatabaseError);
    EXPECT_EQ(PelFieldCount, 0);
    EXPECT_TRUE(PelSQL("select id, name from Statuses where id = 3").IsUnassigned());
    EXPECT_TRUE(PelSQLField("name").IsUnassigned());
}

TEST_F(MariaDbTest, ObjectDatabaseStatementFormsRunWithEmulatedVariables) {
    server_.CreateDatabase("shop", "shopuser", "shop-secret");
    // Routines for the statement forms to call. The functions answer NULL except DecodeOrders,
    // which returns a message when the text contains BAD; LoadOrders writes its arguments to
    // CallLog, so that the test can see what arrived.
    server_.Sql("CREATE FUNCTION CheckExport(n INT, d VARCHAR(10)) RETURNS VARCHAR(100) DETERMINISTIC RETURN NULL;\n"
                "CREATE FUNCTION DecodeOrders(t LONGTEXT) RETURNS VARCHAR(100) DETERMINISTIC\n"
                "  RETURN IF(t LIKE '%BAD%', 'Bad line in file', NULL);\n"
                "CREATE FUNCTION DecodeLines(l TEXT, f VARCHAR(255)) RETURNS VARCHAR(100) DETERMINISTIC RETURN NULL;\n"
                "CREATE FUNCTION AfterDownload() RETURNS INT DETERMINISTIC RETURN NULL;\n"
                "CREATE PROCEDURE LoadOrders(s INT, p VARCHAR(255)) INSERT INTO CallLog (Session, Path) VALUES (s, p);",
                "shop");
    // The object's alias reads literals and quoted names as the statements mean them.
    const std::string mode = "INITSTMT={SET SESSION sql_mode=CONCAT(@@sql_mode,',ANSI_QUOTES,NO_BACKSLASH_ESCAPES')}";
    aliases_.AddOdbc("SHOP", server_.ConnectionString("shop", mode), "variables,first");
    vek::TDatabase db;
    vek::TQuery work;
    // Ties work to db, so the PelQuerySQL calls below run on the shop database and not on the main
    // one.
    vektest::PrepareObjectDatabase(db, work, "SHOP", {"User name=shopuser", "Password=shop-secret"});
    vektest::ExpectStatementForms(vektest::ObjectDatabaseStatements(),
                                  [&](const std::string& sql) { return PelQuerySQL(sql, work); });
    // The session number and the path as the procedure received them, with the backslashes intact.
    EXPECT_EQ(PelQuerySQL("select concat(Session, ' ', Path) from CallLog", work).AsString(),
              "1234 c:\\temp\\Task_7\\orders.txt");
    EXPECT_EQ(PelQuerySQL("select DecodeOrders('a BAD line')", work).AsString(), "Bad line in file");
    // On this connection an apostrophe has to be escaped but a backslash must not be doubled, the
    // opposite of the main connection with its default mode. QuotedStr has to follow the mode of
    // its own connection.
    const std::string path = "c:\\temp\\it's.txt";
    EXPECT_EQ(PelQuerySQL("select " + db.QuotedStr(path), work).AsString(), path);
}

TEST_F(MariaDbTest, CounterIsTheServersFunctionOrEmulatedWhenTheAliasAsks) {
    // Counter 1 goes from 0 to 1 through the server's function, to 2 through the emulation and to
    // 3 through the function again. Both must therefore work on the same Counters row.
    EXPECT_EQ(PelSQL("select GetCounter('1')").AsInteger(), 1);
    aliases_.AddOdbc("VEKEMU", server_.ConnectionString("vekdata"), "all");
    vek::TDatabase emulated;
    emulated.AliasName = "VEKEMU";
    emulated.Params = main_.Params;
    vek::TQuery q;
    emulated.SetDatabaseName("VEKEMU");
    q.DatabaseName = "VEKEMU";
    EXPECT_EQ(PelQuerySQL("select GetCounter(1)", q).AsInteger(), 2);
    // Counter 9 has no row yet; the emulation has to create it and begin at 1, which the last
    // check reads back through the other connection.
    EXPECT_EQ(PelQuerySQL("select GetCounter(9)", q).AsInteger(), 1);
    EXPECT_EQ(PelSQL("select GetCounter(1)").AsInteger(), 3);
    EXPECT_EQ(PelSQL("select Counter from Counters where id = 9").AsInteger(), 1);
}

TEST_F(MariaDbTest, TableAppendsPostsAndShowsServerTypes) {
    server_.Sql("CREATE TABLE Items (id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(12) NOT NULL, qty INT, "
                "price DOUBLE, day DATE, at TIME, stamp DATETIME(3), note VARCHAR(20));",
                "vekdata");
    // Needed before the texts below: they are parsed and shown as dd.mm.yyyy and hh:nn.
    SetFormatSettings();
    vek::TTable t;
    t.DatabaseName = "VEKdata";
    t.TableName = "Items";
    t.Open();
    EXPECT_EQ(t.FieldNames(), (vek::TStrings{"id", "name", "qty", "price", "day", "at", "stamp", "note"}));
    // The server numbers id itself, so a record may be posted without it; name is NOT NULL with no
    // default and must be filled in.
    EXPECT_FALSE(t.FieldByName("id").Required);
    EXPECT_TRUE(t.FieldByName("name").Required);
    EXPECT_EQ(t.FieldByName("name").DisplayWidth(), 12);
    t.Append();
    t.FieldByName("name").SetAsString("A-1");
    // A half is rounded to the even neighbour, so 2.5 is stored as 2, where rounding up would give
    // 3.
    t.FieldByName("qty").SetAsFloat(2.5);  // to the even neighbour
    t.FieldByName("price").SetAsString("2.5");
    t.FieldByName("day").SetAsString("05.03.2007");
    t.FieldByName("at").SetAsString("14:30");
    t.FieldByName("stamp").SetAsString("05.03.2007 14:30:15.250");
    t.Post();
    // The table posts through main_'s connection, so rolling back main_ takes the second record
    // with it; the Eof check at the end finds only the first.
    main_.StartTransaction();
    t.Append();
    t.FieldByName("name").SetAsString("rolled back");
    t.Post();
    main_.Rollback();
    t.Close();

    // A separate query reads the row from the server again, so the values checked are those stored
    // and not what the table still holds in memory.
    vek::TQuery q;
    q.DatabaseName = "VEKdata";
    q.SetSQLText("select * from Items");
    q.Open();
    EXPECT_EQ(q.FieldByName("qty").DisplayText(), "2");
    EXPECT_EQ(q.FieldByName("price").DisplayText(), "2.5");
    EXPECT_EQ(q.FieldByName("day").DisplayText(), "05.03.2007");
    EXPECT_EQ(q.FieldByName("at").DisplayText(), "14:30");
    // The display text stops at the minutes while the value keeps the seconds and milliseconds, as
    // the next check shows.
    EXPECT_EQ(q.FieldByName("stamp").DisplayText(), "05.03.2007 14:30");
    EXPECT_DOUBLE_EQ(q.FieldByName("stamp").AsDateTime(),
                     vek::EncodeDate(2007, 3, 5) + vek::EncodeTime(14, 30, 15, 250));
    EXPECT_EQ(q.FieldByName("note").DisplayText(), "");
    // A null and an empty string show the same empty text; only IsNull tells them apart.
    EXPECT_TRUE(q.FieldByName("note").IsNull());
    EXPECT_EQ(q.FieldByName("price").DataType(), TFieldType::ftFloat);
    EXPECT_EQ(q.FieldByName("day").DataType(), TFieldType::ftDate);
    q.Next();
    EXPECT_TRUE(q.Eof());
}

TEST_F(MariaDbTest, RefusedLoginNamesTheReasonButNotThePassword) {
    vek::TDatabase db;
    db.AliasName = "VEKData";
    db.Params = {"User name=DBA", "Password=wrong-secret-42"};
    // Caught by hand because the text of the error matters: it must give the server's reason, and
    // must not contain the password that was tried.
    try {
        db.Open();
        // Reached only if Open did not throw.
        FAIL() << "logged in";
    } catch (const vek::EDatabaseError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("Access denied"), std::string::npos) << message;
        EXPECT_EQ(message.find("wrong-secret-42"), std::string::npos) << message;
    }
}

TEST_F(MariaDbTest, AliasThatTheFileDoesNotDefineIsAnOdbcDataSourceName) {
    vektest::TempDir odbc;
    // The driver is given by its library, so the data source does not depend on a driver name
    // registered on the machine.
    vek::WriteFileBytes(odbc / "odbc.ini", "[vekdsn]\nDriver=" + vektest::MariaDbServer::DriverLibrary() +
                                               "\nSERVER=127.0.0.1\nPORT=" + std::to_string(server_.Port()) +
                                               "\nDATABASE=vekdata\nCHARSET=utf8mb4\n");
    // unixODBC reads the user's data sources from the file named in ODBCINI, so this must be set
    // before the connection is made.
    vektest::ScopedEnv userDsns("ODBCINI", (odbc / "odbc.ini").c_str());
    vek::TDatabase db;
    db.AliasName = "vekdsn";
    db.Params = main_.Params;
    db.SetDatabaseName("DSNDB");
    vek::TQuery q;
    q.DatabaseName = "DSNDB";
    EXPECT_EQ(PelQuerySQL("select name from Statuses where id = 5", q).AsString(), "In progress");
    // Without the emulation the alias does not ask for, the server's own dialect stands.
    EXPECT_THROW(PelQuerySQL("select first name from Statuses", q), vek::EDatabaseError);
}

// A long forward-only read streams over a connection of its own: it gives the values that the held read gives,
// sees the session's variables and settings, and leaves the database's own connection free for other statements
// while its rows are read, also when it is left before its end.
TEST_F(MariaDbTest, StreamedReadGivesTheHeldReadsValuesAndLeavesTheConnectionFree) {
    // Row 1 has ordinary values and a 5000-character text, row 2 nulls beside empty strings and an
    // empty blob, and row 3 small and boundary values. A read that mixes up null and empty or cuts
    // long values would show here.
    server_.Sql("CREATE TABLE Kinds (id BIGINT PRIMARY KEY, small TINYINT, amount DECIMAL(12,3), ratio DOUBLE, "
                "day DATE, at TIME, stamp DATETIME(3), name VARCHAR(20), note TEXT, raw BLOB, flag BIT(1));"
                "INSERT INTO Kinds VALUES (1, -3, 1234.505, 0.1, '2024-03-05', '14:30:15', '2024-03-05 14:30:15.250',"
                " 'Tä \\'x\\'', REPEAT('n', 5000), X'00FF0A', b'1'),"
                " (2, NULL, NULL, -1e300, NULL, NULL, NULL, '', '', X'', b'0'),"
                " (3, 127, -0.001, 2.5, '1899-12-30', '00:00:00', '1899-12-30 00:00:00.000', NULL, NULL, NULL, NULL);",
                "vekdata");
    aliases_.AddOdbc("SHOPV", server_.ConnectionString("vekdata"), "variables,first");
    vek::TDatabase db;
    db.AliasName = "SHOPV";
    db.SetDatabaseName("SHOPV");
    db.Params = main_.Params;
    // The variable belongs to db's session, while a streamed read has a connection of its own; the
    // value has to be carried over for the condition and the since column to work.
    db.Execute("create VARIABLE bvrRowId integer");
    db.Execute("set bvrRowId = 1");
    // Both reads are forward-only and differ in Streamed alone, which is set before Open.
    auto open = [](vek::TQuery& q, bool streamed, const std::string& sql) {
        q.DatabaseName = "SHOPV";
        q.UniDirectional = true;
        q.Streamed = streamed;
        q.SetSQLText(sql);
        q.Open();
    };
    auto rows = [&](bool streamed) {
        vek::TQuery q;
        open(q, streamed, "select k.*, bvrRowId as since from Kinds k where id >= bvrRowId order by id");
        std::vector<std::vector<std::string>> texts;
        for (; !q.Eof(); q.Next()) {
            // The connection takes other statements while the rows are read.
            db.Execute("update Counters set Counter = Counter where id = 1");
            std::vector<std::string> row;
            // Each field becomes its type number, a colon and its text, so a difference in type
            // shows even where the texts agree. NULL is written out to keep it apart from an empty
            // string.
            for (int i = 0; i < q.FieldCount(); ++i)
                row.push_back(std::to_string(static_cast<int>(q.Fields(i).DataType())) + ":" +
                              (q.Fields(i).IsNull() ? "NULL" : q.Fields(i).AsString()));
            texts.push_back(row);
        }
        return texts;
    };
    const auto held = rows(false);
    // Fatal, because two empty results would also compare equal and held[2] is read further down.
    ASSERT_EQ(held.size(), 3u);
    EXPECT_EQ(rows(true), held);

    // Left after its first row: the next read starts afresh.
    {
        vek::TQuery q;
        open(q, true, "select id from Kinds order by id");
        EXPECT_EQ(q.Fields(0).AsInteger(), 1);
    }
    // Changed after the earlier streamed reads, so the next one must take the current value: id >=
    // 3 leaves row 3 alone.
    db.Execute("set bvrRowId = 3");
    auto last = rows(true);
    ASSERT_EQ(last.size(), 1u);
    // The last field is since: type number 13 and the new value 3.
    EXPECT_EQ(last[0].back(), "13:3");
    // The held row was read while the variable was 1, so since differs by design. It is copied
    // over to let the comparison cover the columns of Kinds.
    last[0].back() = held[2].back();
    EXPECT_EQ(last[0], held[2]);
}
