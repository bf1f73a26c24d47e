// The database engine on SQLite: aliases, database names, datasets and fields, transactions, bound parameters and
// the emulated SQL Anywhere constructs.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/DataSet.h"
#include "platform/db/Database.h"
#include "platform/text/DateTime.h"
#include "platform/text/Exception.h"
#include "tests/support/Databases.h"

using vek::EDatabaseError;
using vek::TDatabase;
using vek::TFieldType;
using vek::TQuery;
using vek::TTable;
using vek::Variant;

namespace {

// An aliases file with the alias TEST on a SQLite file that has the test extension, and a database named TESTDB.
class DatabaseTest : public ::testing::Test {
protected:
    // The schema is made through a direct SQLite helper rather than db_, so db_ is still closed
    // when a test begins; several tests rely on that to see what opens it. Items has one column
    // for each kind of field, and a default on note but none on name, which the Required checks
    // need.
    void SetUp() override {
        file_ = aliases_.Dir() / "test.sqlite";
        vektest::SqliteExec(file_,
                            "CREATE TABLE Items (id INTEGER PRIMARY KEY, name VARCHAR(12) NOT NULL, qty INTEGER,"
                            " price REAL, day DATE, at TIME, stamp DATETIME, note TEXT DEFAULT 'none' NOT NULL);"
                            "CREATE TABLE Counters (id INTEGER PRIMARY KEY, Counter INTEGER NOT NULL DEFAULT 0);"
                            "INSERT INTO Counters VALUES (1, 0);"
                            "CREATE TABLE CallLog (Session INTEGER, Path TEXT);"
                            "CREATE TABLE SvoObjects (N INTEGER PRIMARY KEY, Ime VARCHAR(64));"
                            "INSERT INTO SvoObjects VALUES (60, 'Check'), (61, 'Check');");
        // The extension supplies the test_ functions that some statements call. The path is
        // relative, to be resolved against the folder of the aliases file.
        aliases_.AddSqlite("TEST", "test.sqlite", VEK_TEST_EXTENSION);
        db_.AliasName = "TEST";
        db_.SetDatabaseName("TESTDB");
        // The format settings are global to the process. They are saved before being changed, and
        // TearDown puts them back, so date and number texts in other tests do not depend on the
        // order of the run.
        saved_ = vek::FormatSettings();
        vek::TFormatSettings& s = vek::FormatSettings();
        s.DecimalSeparator = '.';
        s.DateSeparator = '.';
        s.TimeSeparator = ':';
        s.ShortDateFormat = "DD.MM.YYYY";
        s.LongTimeFormat = "HH:MM";
    }
    void TearDown() override { vek::FormatSettings() = saved_; }

    // A statement on the test database, opened.
    std::unique_ptr<TQuery> OpenQuery(const std::string& sql, const std::vector<Variant>& params = {},
                                      bool forwardOnly = false) {
        auto q = std::make_unique<TQuery>();
        q->DatabaseName = "TESTDB";
        // The kind of cursor, the text and the parameters are all set before Open, which runs the
        // statement with them.
        q->UniDirectional = forwardOnly;
        q->SetSQLText(sql);
        q->Params = params;
        q->Open();
        return q;
    }
    // Its first value.
    Variant Value(const std::string& sql, const std::vector<Variant>& params = {}) {
        auto q = OpenQuery(sql, params);
        // A result without rows or columns gives an unassigned value instead of an error, so a
        // test that expects a value has to compare it.
        return q->Eof() || q->FieldCount() == 0 ? Variant() : q->Fields(0).Value();
    }

    // Members are destroyed in reverse order, so db_ goes before the aliases file and its folder.
    // Queries made by the tests are locals and go before either.
    vektest::AliasesFile aliases_;
    std::string file_;
    TDatabase db_;
    vek::TFormatSettings saved_;
};

}  // namespace

TEST_F(DatabaseTest, RelativeSqlitePathIsTakenFromTheAliasesFolder) {
    db_.Open();
    EXPECT_TRUE(db_.Connected());
    // Execute works on the same file that the helper reads back directly, which proves that the
    // relative path led to the prepared database and not to one in the current folder.
    db_.Execute("INSERT INTO Items (name) VALUES ('x')");
    EXPECT_EQ(vektest::SqliteValue(file_, "SELECT name FROM Items"), "x");
}

TEST_F(DatabaseTest, MissingSqliteFileIsAnErrorNotANewDatabase) {
    aliases_.AddSqlite("GONE", "gone.sqlite");
    TDatabase db;
    db.AliasName = "GONE";
    EXPECT_THROW(db.Open(), EDatabaseError);
    // SQLite can create a missing file when it opens one. A mistyped path must raise instead and
    // leave no empty database behind.
    EXPECT_FALSE(vek::FileExists(aliases_.Dir() / "gone.sqlite"));
}

TEST_F(DatabaseTest, AliasNotInTheFileIsTriedAsOdbcDataSource) {
    TDatabase db;
    // With no such section in the aliases file, the name goes to the ODBC driver manager, whose
    // own message has to survive in the exception next to the name that was tried.
    db.AliasName = "NO_SUCH_DSN";
    try {
        db.Open();
        FAIL() << "opened";
    } catch (const EDatabaseError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("NO_SUCH_DSN"), std::string::npos) << message;
        EXPECT_NE(message.find("Data source name not found"), std::string::npos) << message;
    }
}

TEST_F(DatabaseTest, BadAliasEntriesAreRefusedWithTheirReason) {
    aliases_.Add("[NOPATH]\nDriver=SQLITE\n");
    aliases_.Add("[ODD]\nDriver=DBASE\nPath=x\n");
    aliases_.AddSqlite("NOEXT", "test.sqlite", "missing-extension.so");
    // Each entry is broken in one way only: no path, an unknown driver, or an extension that
    // cannot be loaded. The message has to name the cause, so a piece of it is looked for rather
    // than the full text.
    const std::pair<const char*, const char*> cases[] = {
        {"NOPATH", "has no Path"}, {"ODD", "Driver 'DBASE'"}, {"NOEXT", "missing-extension.so"}};
    for (const auto& [alias, reason] : cases) {
        TDatabase db;
        db.AliasName = alias;
        try {
            db.Open();
            ADD_FAILURE() << alias << " opened";
        } catch (const EDatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
        }
    }
}

TEST_F(DatabaseTest, DatabaseNamesAreKnownProcessWide) {
    // Names are compared without regard to letter case, so "testdb" finds TESTDB and "TestDB" is
    // refused as already taken.
    EXPECT_EQ(TDatabase::Find("testdb"), &db_);
    TDatabase other;
    EXPECT_THROW(other.SetDatabaseName("TestDB"), EDatabaseError);
    {
        // The name is given up when the object is destroyed; otherwise Find would return a
        // dangling pointer after the block.
        TDatabase scoped;
        scoped.SetDatabaseName("SCOPED");
        EXPECT_EQ(TDatabase::Find("SCOPED"), &scoped);
    }
    EXPECT_EQ(TDatabase::Find("SCOPED"), nullptr);
    // A query that names the database opens it.
    EXPECT_FALSE(db_.Connected());
    EXPECT_EQ(Value("SELECT 7").AsInteger(), 7);
    EXPECT_TRUE(db_.Connected());
}

TEST_F(DatabaseTest, QueryOnAnAliasWithoutDatabaseOpensItsOwnConnection) {
    TQuery q;
    // TEST is an alias, not the name of a registered database: db_ is registered as TESTDB. The
    // query therefore opens a connection of its own and leaves db_ closed, although both lead to
    // the same file.
    q.DatabaseName = "TEST";
    q.SetSQLText("SELECT 'own'");
    q.Open();
    EXPECT_EQ(q.Fields(0).AsString(), "own");
    EXPECT_FALSE(db_.Connected());
}

TEST_F(DatabaseTest, ClosingTheDatabaseClosesItsDatasets) {
    auto q = OpenQuery("SELECT 1");
    // Closing the connection closes the dataset that still reads from it. Afterwards moving
    // raises, but Eof is true, so a loop that tests Eof ends quietly.
    db_.Close();
    EXPECT_FALSE(q->Active());
    EXPECT_THROW(q->First(), EDatabaseError);
    EXPECT_TRUE(q->Eof());
}

// A prepared query keeps its statement compiled from open to open; what the emulation makes of the text, a new
// connection and a new text are honoured all the same.
TEST_F(DatabaseTest, APreparedQueryRunsItsStatementWithTheParamsOfEachOpen) {
    db_.Execute("INSERT INTO Items (id, name) VALUES (1, 'one'), (2, 'two')");
    TQuery q;
    q.DatabaseName = "TESTDB";
    q.SetSQLText("SELECT name, VAREXISTS('v') FROM Items WHERE id = ?");
    q.Prepare();
    EXPECT_TRUE(q.Prepared());
    // Gives the two fields joined, or "-" without a row. For id 1 the name "one" and the answer 0
    // of VAREXISTS make "one0". Closing after each run makes the next Open use the new parameter.
    auto row = [&](int id) {
        q.Params = {Variant(id)};
        q.Open();
        const std::string text = q.Eof() ? "-" : q.Fields(0).AsString() + q.Fields(1).AsString();
        q.Close();
        return text;
    };
    EXPECT_EQ(row(1), "one0");
    EXPECT_EQ(row(2), "two0");
    EXPECT_EQ(row(3), "-");
    // Creating the variable changes the answer of VAREXISTS from 0 to 1. A statement kept from
    // before would go on saying "one0", so the emulated part has to be worked out again at the
    // next Open.
    db_.Execute("create VARIABLE v integer");
    EXPECT_EQ(row(1), "one1");
    // Closing the connection ends the variable and the compiled statement, yet the query still
    // counts as prepared. The next Open connects again and compiles anew, and without the variable
    // the result is "two0".
    db_.Close();
    EXPECT_TRUE(q.Prepared());
    EXPECT_EQ(row(2), "two0");
    // A new text ends the prepared state, since the compiled statement belongs to the old one.
    q.SetSQLText("SELECT id FROM Items WHERE name = ?");
    EXPECT_FALSE(q.Prepared());
    q.Params = {Variant("two")};
    q.Open();
    EXPECT_EQ(q.Fields(0).AsInteger(), 2);
    q.Close();
    q.Prepare();
    q.Open();
    // UnPrepare on an open query closes it as well, because its result comes from the statement
    // being given up.
    q.UnPrepare();
    EXPECT_FALSE(q.Active());
    EXPECT_FALSE(q.Prepared());

    // A query that outlives its database lets go of the statement with the connection.
    TQuery outlives;
    {
        TDatabase own;
        own.AliasName = "TEST";
        own.SetDatabaseName("OWN");
        outlives.DatabaseName = "OWN";
        outlives.SetSQLText("SELECT 1");
        outlives.Prepare();
        outlives.Open();
    }
    EXPECT_FALSE(outlives.Active());
}

TEST_F(DatabaseTest, DisplayTextsFollowTheFieldTypeAndFormatSettings) {
    // The dates are bound as date values, not as texts. The second row is written as plain SQL and
    // leaves qty and day null.
    db_.Execute("INSERT INTO Items (id, name, qty, price, day, at, stamp) VALUES (1, 'A-1', 5, 2.5, ?, ?, ?)",
                {Variant::FromDateTime(vek::EncodeDate(2007, 3, 5)),
                 Variant::FromDateTime(vek::EncodeTime(14, 30, 0, 0)),
                 Variant::FromDateTime(vek::EncodeDate(2007, 3, 5) + vek::EncodeTime(14, 30, 15, 0))});
    db_.Execute("INSERT INTO Items (id, name, stamp, price) VALUES (2, 'midnight', '2007-03-05 00:00:00', 0.1)");
    struct Case {
        int id;
        const char* field;
        TFieldType type;
        const char* text;
    };
    // Time shows as HH:MM, so the 15 seconds of the stamp in row 1 disappear. A stamp at midnight
    // shows its date alone, as in row 2. The float 0.1 must come out as "0.1", without the digits
    // of its binary form.
    const Case cases[] = {
        {1, "name", TFieldType::ftString, "A-1"},
        {1, "qty", TFieldType::ftInteger, "5"},
        {1, "price", TFieldType::ftFloat, "2.5"},
        {1, "day", TFieldType::ftDate, "05.03.2007"},
        {1, "at", TFieldType::ftTime, "14:30"},
        {1, "stamp", TFieldType::ftDateTime, "05.03.2007 14:30"},
        {2, "stamp", TFieldType::ftDateTime, "05.03.2007"},
        {2, "price", TFieldType::ftFloat, "0.1"},
        {2, "qty", TFieldType::ftInteger, ""},
        {2, "day", TFieldType::ftDate, ""},
    };
    for (const Case& c : cases) {
        auto q = OpenQuery("SELECT * FROM Items WHERE id = ?", {c.id});
        vek::TField& field = q->FieldByName(c.field);
        EXPECT_EQ(field.DataType(), c.type) << c.field;
        EXPECT_EQ(field.DisplayText(), c.text) << c.id << " " << c.field;
        // No stored value in these cases has an empty text, so an empty text and a null field must
        // go together.
        EXPECT_EQ(field.IsNull(), std::string(c.text).empty()) << c.id << " " << c.field;
    }
}

TEST_F(DatabaseTest, FieldsKnowTheirClassWidthAndAlignment) {
    TTable t;
    t.DatabaseName = "TESTDB";
    t.TableName = "Items";
    t.Open();
    EXPECT_EQ(t.FieldNames(), (vek::TStrings{"id", "name", "qty", "price", "day", "at", "stamp", "note"}));
    // The width comes from the declared VARCHAR(12). Dates take theirs from the format settings:
    // DD.MM.YYYY needs 10 places, and a stamp adds a blank and the 5 of HH:MM, which makes 16.
    EXPECT_EQ(t.FieldByName("NAME").DisplayWidth(), 12);
    EXPECT_EQ(t.FieldByName("day").DisplayWidth(), 10);
    EXPECT_EQ(t.FieldByName("stamp").DisplayWidth(), 16);
    EXPECT_TRUE(t.FieldByName("qty").IsNumeric());
    EXPECT_TRUE(t.FieldByName("price").IsNumeric());
    EXPECT_TRUE(t.FieldByName("stamp").IsDateTime());
    EXPECT_EQ(t.FieldByName("price").Alignment(), vek::TAlignment::taRightJustify);
    EXPECT_EQ(t.FieldByName("name").Alignment(), vek::TAlignment::taLeftJustify);
    EXPECT_EQ(t.FieldByName("name").DisplayName(), "name");
    // The label changes only what is displayed; the field is still found by its column name.
    t.FieldByName("name").DisplayLabel = "Name of item";
    EXPECT_EQ(t.FieldByName("name").DisplayName(), "Name of item");
    // FindField answers a missing column with a null pointer, FieldByName with an exception, so
    // only the result of the first needs a test.
    EXPECT_EQ(t.FindField("nothing"), nullptr);
    EXPECT_THROW(t.FieldByName("nothing"), EDatabaseError);
}

TEST_F(DatabaseTest, ForwardOnlyQueryKeepsOnlyItsCurrentRow) {
    db_.Execute("INSERT INTO Items (id, name) VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    // The last argument asks for a forward-only cursor, which keeps no earlier rows. Going back to
    // the first row or marking a place therefore raises once the cursor has moved on.
    auto q = OpenQuery("SELECT name FROM Items ORDER BY id", {}, true);
    q->First();  // still on the first row: allowed
    std::string seen;
    for (; !q->Eof(); q->Next()) seen += q->Fields(0).AsString();
    EXPECT_EQ(seen, "abc");
    EXPECT_EQ(q->Fields(0).AsString(), "c");  // past the end, the last row stays current
    EXPECT_THROW(q->First(), EDatabaseError);
    EXPECT_THROW(q->GetBookmark(), EDatabaseError);
}

TEST_F(DatabaseTest, BufferedQueryMovesBothWaysAndReturnsToBookmarks) {
    db_.Execute("INSERT INTO Items (id, name) VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    auto q = OpenQuery("SELECT id, name FROM Items ORDER BY id");
    EXPECT_TRUE(q->Bof());
    q->Next();
    const auto mark = q->GetBookmark();
    // Last sets Eof although the last row is still current and readable. Returning to the bookmark
    // clears it again.
    q->Last();
    EXPECT_TRUE(q->Eof());
    EXPECT_EQ(q->FieldByName("name").AsString(), "c");
    q->GotoBookmark(mark);
    EXPECT_FALSE(q->Eof());
    EXPECT_EQ(q->FieldByName("name").AsString(), "b");
    EXPECT_TRUE(q->Locate("id", 3));
    EXPECT_EQ(q->FieldByName("name").AsString(), "c");
    // A search without a hit is answered with false, not with an exception.
    EXPECT_FALSE(q->Locate("name", "zz"));
    q->First();
    EXPECT_EQ(q->FieldByName("id").AsInteger(), 1);
    q->DisableControls();
    EXPECT_TRUE(q->ControlsDisabled());
    q->EnableControls();
    EXPECT_FALSE(q->ControlsDisabled());
}

TEST_F(DatabaseTest, ARowThatFailsLeavesTheQueryClosed) {
    db_.Execute("INSERT INTO Items (id, name) VALUES (1, 'a'), (2, 'b')");
    TQuery q;
    q.DatabaseName = "TESTDB";
    // The CASE calls test_fail only for id 2, so the first row succeeds and the error comes while
    // Open reads on. The query has to drop the row it already has: closed, with no fields left.
    q.SetSQLText("SELECT CASE WHEN id = 2 THEN test_fail('second row') ELSE id END FROM Items ORDER BY id");
    EXPECT_THROW(q.Open(), EDatabaseError);
    EXPECT_FALSE(q.Active());
    EXPECT_EQ(q.FieldCount(), 0);
}

TEST_F(DatabaseTest, EmptyResultIsAtEofWithItsFields) {
    auto q = OpenQuery("SELECT id, name FROM Items");
    EXPECT_TRUE(q->Eof());
    EXPECT_TRUE(q->IsEmpty());
    EXPECT_EQ(q->FieldCount(), 2);
    // Without a row the columns are still described, and reading one gives null instead of
    // raising.
    EXPECT_TRUE(q->Fields(1).IsNull());
}

TEST_F(DatabaseTest, TableAppendsPostsAndCancelsRows) {
    TTable t;
    t.DatabaseName = "TESTDB";
    t.TableName = "Items";
    int afterOpen = 0;
    // The handler runs once for the Open and receives the dataset itself.
    t.AfterOpen = [&](vek::TDataSet& d) {
        ++afterOpen;
        EXPECT_EQ(&d, &t);
    };
    t.Open();
    EXPECT_EQ(afterOpen, 1);
    EXPECT_TRUE(t.FieldByName("name").Required);   // NOT NULL without a default
    EXPECT_FALSE(t.FieldByName("note").Required);  // NOT NULL with a default
    EXPECT_FALSE(t.FieldByName("id").Required);    // the row id
    EXPECT_FALSE(t.FieldByName("qty").Required);

    t.Append();
    t.FieldByName("qty").SetAsString("7");
    // The refused post leaves the row in insert state with qty still 7, so the missing name can be
    // added and the same row posted again.
    EXPECT_THROW(t.Post(), EDatabaseError);  // name is required
    t.FieldByName("name").SetAsString("first");
    t.FieldByName("price").SetAsFloat(1.25);
    t.FieldByName("day").SetAsString("05.03.2007");
    // An empty text clears the field: the column is stored as null, as the typeof check below
    // shows, not as an empty text.
    t.FieldByName("at").SetAsString("");
    t.Post();
    t.Append();
    t.FieldByName("name").SetAsString("dropped");
    t.Cancel();
    EXPECT_EQ(t.State(), vek::TDataSetState::dsBrowse);
    EXPECT_EQ(vektest::SqliteValue(file_, "SELECT count(*) FROM Items"), "1");
    // The joined values are "first", 7, 1.25, 2007-03-05 and "none". The last was never set, so an
    // unset field must be left to the default of the database.
    EXPECT_EQ(vektest::SqliteValue(file_, "SELECT name || qty || price || day || note FROM Items"),
              "first71.252007-03-05none");
    EXPECT_EQ(vektest::SqliteValue(file_, "SELECT typeof(at) FROM Items"), "null");

    t.First();
    EXPECT_EQ(t.FieldByName("day").DisplayText(), "05.03.2007");
    // The two exceptions tell the causes apart: outside insert state the write itself is refused,
    // while after Append the text "abc" fails at its conversion to a number.
    EXPECT_THROW(t.FieldByName("qty").SetAsString("abc"), EDatabaseError);  // not in insert state
    t.Append();
    EXPECT_THROW(t.FieldByName("qty").SetAsString("abc"), vek::EConvertError);
    t.Cancel();
}

// SQLite keeps dates as texts: a stored date takes the form of its column, whatever its value holds.
TEST_F(DatabaseTest, DatesAreStoredInTheFormOfTheirColumn) {
    // The value zero is a trap here: 30.12.1899 is day zero of TDateTime and 00:00 is time zero,
    // yet each must be stored in full. A date column drops the time of its value, and a stamp
    // column adds midnight to a bare date.
    struct Case {
        const char* column;
        const char* value;
        const char* stored;
    } cases[] = {
        {"stamp", "05.03.2024", "2024-03-05 00:00:00"},
        {"stamp", "05.03.2024 14:30", "2024-03-05 14:30:00"},
        {"day", "30.12.1899", "1899-12-30"},
        {"day", "05.03.2024 14:30", "2024-03-05"},
        {"at", "00:00", "00:00:00"},
        {"at", "14:30", "14:30:00"},
    };
    // Posts inside a transaction may be held back and written later, so each case runs both ways
    // to show that the two paths store the same text.
    for (const bool inTransaction : {false, true}) {
        for (const Case& c : cases) {
            // The row of the case before is removed, since the check below reads the one row there
            // is.
            vektest::SqliteExec(file_, "DELETE FROM Items");
            TTable t;
            t.DatabaseName = "TESTDB";
            t.TableName = "Items";
            t.Open();
            if (inTransaction) db_.StartTransaction();
            t.Append();
            t.FieldByName("name").SetAsString("x");
            t.FieldByName(c.column).SetAsString(c.value);
            t.Post();
            if (inTransaction) db_.Commit();
            t.Close();
            EXPECT_EQ(vektest::SqliteValue(file_, std::string("SELECT ") + c.column + " FROM Items"), c.stored)
                << c.column << " " << c.value << (inTransaction ? " in a transaction" : "");
        }
    }
}

// An integer field takes a number rounded to the even neighbour; one beyond 64 bits is no integer.
TEST_F(DatabaseTest, IntegerFieldRefusesAFloatBeyondItsRange) {
    TTable t;
    t.DatabaseName = "TESTDB";
    t.TableName = "Items";
    t.Open();
    t.Append();
    vek::TField& qty = t.FieldByName("qty");
    // The 64-bit range ends at 9223372036854775807, so 9223372036854775808.0 is the first value
    // above it, and -9.3e18 lies below the lower end. Converting such a double, or NaN, without a
    // check is undefined in C++.
    for (const double bad : {1e30, -9.3e18, 9223372036854775808.0, std::nan("")})
        EXPECT_THROW(qty.SetAsFloat(bad), vek::EConvertError) << bad;
    // -9.2e18 still fits, as the lower end is near -9.223e18.
    qty.SetAsFloat(-9.2e18);
    EXPECT_EQ(qty.AsInteger(), -9200000000000000000);
    // 2.5 lies halfway between 2 and 3 and goes to the even one, 2.
    qty.SetAsFloat(2.5);
    EXPECT_EQ(qty.AsInteger(), 2);
    t.Cancel();
}

TEST_F(DatabaseTest, FilterTextRestrictsTheRowsOnlyWhileFilteringIsOn) {
    db_.Execute("INSERT INTO Items (id, name) VALUES (1, '_'), (2, 'b'), (3, 'c')");
    TTable t;
    t.DatabaseName = "TESTDB";
    t.TableName = "Items";
    // Both filters drop the row with id 1, one by its name and one by its id, so table and query
    // share the expected texts "_bc" and "bc".
    t.Filter = "name<>'_'";
    TQuery q;
    q.DatabaseName = "TESTDB";
    q.SetSQLText("SELECT id, name FROM Items ORDER BY id");
    q.Filter = "id >= 2";
    // The casts give both pointers the common base type, which the initializer list needs.
    for (vek::TDataSet* d : {static_cast<vek::TDataSet*>(&t), static_cast<vek::TDataSet*>(&q)}) {
        for (bool filtered : {false, true}) {
            // Set while the dataset is closed, so that Open already applies it; the filter text
            // alone has no effect.
            d->Filtered = filtered;
            d->Open();
            std::string names;
            for (d->First(); !d->Eof(); d->Next()) names += d->FieldByName("name").AsString();
            EXPECT_EQ(names, filtered ? "bc" : "_bc");
            d->Close();
        }
    }
}

TEST_F(DatabaseTest, TableNameIsAlwaysAQuotedIdentifier) {
    TTable t;
    t.DatabaseName = "TESTDB";
    // The quote inside the name must not end the identifier. The whole text then names one table
    // that does not exist, so Open raises and Items is still there afterwards.
    t.TableName = "Items\"; DROP TABLE Items; --";
    EXPECT_THROW(t.Open(), EDatabaseError);
    EXPECT_EQ(vektest::SqliteValue(file_, "SELECT count(*) FROM sqlite_master WHERE name = 'Items'"), "1");
}

TEST_F(DatabaseTest, TransactionsCommitAndRollBack) {
    db_.StartTransaction();
    // Transactions do not nest: a second start raises and leaves the first one running, which the
    // insert and rollback below still use.
    EXPECT_THROW(db_.StartTransaction(), EDatabaseError);
    db_.Execute("INSERT INTO Items (id, name) VALUES (1, 'rolled back')");
    db_.Rollback();
    EXPECT_FALSE(db_.InTransaction());
    db_.StartTransaction();
    db_.Execute("INSERT INTO Items (id, name) VALUES (2, 'kept')");
    db_.Commit();
    db_.StartTransaction();
    db_.Execute("INSERT INTO Items (id, name) VALUES (3, 'open at close')");
    // Closing with a transaction open rolls it back, so row 3 is lost just like row 1 and only
    // "kept" remains. The Commit after that finds no transaction and raises.
    db_.Close();
    EXPECT_EQ(vektest::SqliteValue(file_, "SELECT group_concat(name) FROM Items"), "kept");
    EXPECT_THROW(db_.Commit(), EDatabaseError);
    EXPECT_TRUE(db_.IsSQLBased());
}

// An export reads its result through a forward-only cursor inside a transaction while counters are drawn on
// another connection to the same file: the file keeps a write-ahead log, so the writer need not wait.
TEST_F(DatabaseTest, AnOpenResultOnOneConnectionLetsAnotherWriteAndCommit) {
    db_.Execute("INSERT INTO Items (id, name) VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    db_.StartTransaction();
    // Forward-only, so the statement is still being read when the other connection writes; a
    // buffered query would already have finished with the file.
    auto reading = OpenQuery("SELECT id FROM Items ORDER BY id", {}, true);
    reading->Next();
    TDatabase other;
    // The same alias under a different database name gives a second connection to the same file.
    other.AliasName = "TEST";
    other.SetDatabaseName("OTHER");
    EXPECT_NO_THROW(other.Execute("UPDATE Counters SET Counter = Counter + 1 WHERE id = 1"));
    // The reader goes on to its third row, undisturbed by the write that was committed in between.
    reading->Next();
    EXPECT_EQ(reading->Fields(0).AsInteger(), 3);
    db_.Commit();
    EXPECT_EQ(vektest::SqliteValue(file_, "SELECT Counter FROM Counters WHERE id = 1"), "1");
    EXPECT_EQ(vektest::SqliteValue(file_, "PRAGMA journal_mode"), "wal");
}

TEST_F(DatabaseTest, RowsPostedInATransactionAreWrittenBeforeTheNextStatementAndDroppedAtRollBack) {
    TTable table;
    table.DatabaseName = "TESTDB";
    table.TableName = "Items";
    table.Open();
    // Uses the one open table throughout, so rows still waiting in it would show up in a later
    // transaction if commit or rollback failed to clear them.
    auto post = [&](int id) {
        table.Append();
        table.FieldByName("id").SetAsInteger(id);
        table.FieldByName("name").SetAsString("n" + std::to_string(id));
        table.Post();
    };
    db_.StartTransaction();
    for (int id = 1; id <= 250; ++id) post(id);  // two full batches and a part of one
    // The query runs in the same connection, so all 250 rows count only if the unfinished last
    // batch is written first.
    EXPECT_EQ(Value("SELECT count(*) FROM Items").AsInteger(), 250);
    post(251);
    db_.Commit();
    EXPECT_EQ(vektest::SqliteValue(file_, "SELECT count(*) || ' ' || max(id) FROM Items"), "251 251");

    db_.StartTransaction();
    // This row may not have reached the database when the rollback comes, so the waiting rows have
    // to be dropped together with those already written.
    post(300);
    db_.Rollback();
    EXPECT_EQ(Value("SELECT count(*) FROM Items WHERE id = 300").AsInteger(), 0);

    // A row that the database refuses fails the commit, which rolls the whole transaction back.
    db_.StartTransaction();
    post(400);
    // Id 1 is already taken. Post itself does not raise, as the row is only written later; the
    // error surfaces in Commit, and row 400, valid by itself, is lost with it.
    post(1);
    EXPECT_THROW(db_.Commit(), EDatabaseError);
    EXPECT_FALSE(db_.InTransaction());
    EXPECT_EQ(Value("SELECT count(*) FROM Items WHERE id = 400").AsInteger(), 0);

    // Outside a transaction each post is written at once.
    post(500);
    EXPECT_EQ(vektest::SqliteValue(file_, "SELECT count(*) FROM Items WHERE id = 500"), "1");
}

TEST_F(DatabaseTest, BoundValuesRoundTripUnchanged) {
    // The text mixes quotes, backslashes, comment signs, parameter marks and line ends. It has to
    // survive both as a bound value and as a literal made by QuotedStr.
    const std::string nasty = "O'Brien \\ \"quoted\" \\' '' ; -- /* ? :name \r\n\t end";
    db_.Execute("INSERT INTO Items (id, name, note) VALUES (?, ?, ?)", {1, "n", nasty});
    EXPECT_EQ(Value("SELECT note FROM Items WHERE note = ?", {nasty}).AsString(), nasty);
    EXPECT_EQ(Value("SELECT " + db_.QuotedStr(nasty)).AsString(), nasty);
    // The number of values must match the number of marks exactly: one too few raises, and so does
    // one too many.
    EXPECT_THROW(Value("SELECT ?, ?", {1}), EDatabaseError);
    EXPECT_THROW(Value("SELECT ?", {1, 2}), EDatabaseError);
}

TEST_F(DatabaseTest, ColonsAndLineBreaksReachTheDatabaseUnchanged) {
    TQuery q;
    q.DatabaseName = "TESTDB";
    // Turned off so that ":c" is not taken for a named parameter.
    q.ParamCheck = false;
    q.SetSQLText("SELECT 'a:b'\r\n  || ':c'\n|| 'd'");
    // Both kinds of line end split the text into lines, hence three. The colons within the
    // literals stay, and 'a:b', ':c' and 'd' join to "a:b:cd".
    EXPECT_EQ(q.SQL.size(), 3u);
    q.Open();
    EXPECT_EQ(q.Fields(0).AsString(), "a:b:cd");
}

TEST_F(DatabaseTest, ExecuteRunsEveryStatementAndOpenOnlyOne) {
    // The marks are only in the second statement, and the values go there although the first one
    // runs before it. The semicolon at the end starts no further statement.
    db_.Execute("INSERT INTO Items (id, name) VALUES (1, 'a'); INSERT INTO Items (id, name) VALUES (?, ?);", {2, "b"});
    EXPECT_EQ(Value("SELECT count(*) FROM Items").AsInteger(), 2);
    // Open can deliver one result only, so a second statement is refused, while a lone trailing
    // semicolon is accepted.
    EXPECT_THROW(Value("SELECT 1; SELECT 2"), EDatabaseError);
    EXPECT_EQ(Value("SELECT 1;").AsInteger(), 1);
    TQuery q;
    q.DatabaseName = "TESTDB";
    q.SetSQLText("UPDATE Items SET name = 'z'");
    q.ExecSQL();
    EXPECT_EQ(q.RowsAffected(), 2);
}

// ---- the emulated constructs ----

TEST_F(DatabaseTest, SelectFirstTakesTheFirstRow) {
    struct Case {
        const char* sql;
        const char* value;
    };
    // In the nested case the descending order makes 61 the first row, and 61 + 1 gives 62. After a
    // trailing comment anything appended on the same line would be swallowed, and the words inside
    // a literal must not be touched.
    const Case cases[] = {
        {"select first Ime from SvoObjects order by N desc", "Check"},
        {"select first N from SvoObjects where Ime='Check'", "60"},
        {"select (select first N from SvoObjects where Ime='Check' order by N desc) + 1", "62"},
        {"SELECT FIRST N FROM SvoObjects -- a comment at the end", "60"},
        {"select 'select first' from SvoObjects where N = 61", "select first"},
    };
    for (const Case& c : cases) EXPECT_EQ(Value(c.sql).AsString(), c.value) << c.sql;
    // A column that happens to be called first is no construct.
    db_.Execute("CREATE TABLE Names (first VARCHAR(10))");
    db_.Execute("INSERT INTO Names VALUES ('a'), ('b')");
    auto q = OpenQuery("select first from Names");
    // Reaching "b" proves that both rows were returned, so the column name was not read as the
    // keyword.
    q->Last();
    EXPECT_EQ(q->Fields(0).AsString(), "b");
}

TEST_F(DatabaseTest, ConnectionVariablesAreCreatedSetTestedAndRead) {
    EXPECT_EQ(Value("select VAREXISTS('bvrRowId')").AsInteger(), 0);
    db_.Execute("create VARIABLE bvrRowId integer");
    EXPECT_EQ(Value("select VAREXISTS('bvrRowId')").AsInteger(), 1);
    // Function and variable names are found in any letter case, and creating a variable twice
    // raises.
    EXPECT_EQ(Value("select varexists('BVRROWID')").AsInteger(), 1);
    EXPECT_THROW(db_.Execute("create VARIABLE bvrRowId integer"), EDatabaseError);
    // A variable that was created but never set reads as null.
    EXPECT_TRUE(Value("select bvrRowId").IsUnassigned());
    db_.Execute("set bvrRowId = '981'");
    const Variant v = Value("select bvrRowId");
    // The text '981' was converted to the declared type when it was set, so the variable yields an
    // integer.
    EXPECT_EQ(v.type(), Variant::Type::Integer);
    EXPECT_EQ(v.AsInteger(), 981);
    EXPECT_EQ(Value("select vek_get_variable('bvrrowid')").AsInteger(), 981);  // for the functions of extensions
    db_.Execute("create VARIABLE bvrExportData varchar(30)");
    db_.Execute("set bvrExportData = ?", {"01.01.1980 00:00:00.000"});
    db_.Execute("INSERT INTO Items (id, name) VALUES (981, 'row'), (982, 'other')");
    // Read by later statements of the connection, and not inside literals.
    EXPECT_EQ(Value("select name from Items where id = bvrRowId").AsString(), "row");
    EXPECT_EQ(Value("select 'bvrRowId' || bvrExportData").AsString(), "bvrRowId01.01.1980 00:00:00.000");
    // The right side is worked out with the old value: 981 + 1 gives 982, the id of the row named
    // "other".
    db_.Execute("set bvrRowId = bvrRowId + 1");
    EXPECT_EQ(Value("select name from Items where id = bvrRowId").AsString(), "other");
    // The result columns keep the names of the variables, whatever text takes their place in the
    // statement.
    EXPECT_EQ(OpenQuery("select bvrRowId, bvrExportData from Items")->FieldNames(),
              (vek::TStrings{"bvrRowId", "bvrExportData"}));
    // Set does not create a variable, and a value that cannot take the declared type raises a
    // conversion error instead of being stored as text.
    EXPECT_THROW(db_.Execute("set bvrNothing = 1"), EDatabaseError);
    EXPECT_THROW(db_.Execute("set bvrRowId = 'abc'"), vek::EConvertError);
    // Variables belong to one connection.
    db_.Close();
    EXPECT_EQ(Value("select VAREXISTS('bvrRowId')").AsInteger(), 0);
}

TEST_F(DatabaseTest, GetCounterDrawsTheNextValueOfTableCounters) {
    // Each call adds one and returns the new value, so counter 1, which starts at 0, gives 1 and
    // then 2. The number may be passed as text or as an integer.
    EXPECT_EQ(Value("select GetCounter('1')").AsInteger(), 1);
    EXPECT_EQ(Value("select GetCounter(1)").AsInteger(), 2);
    // Takes the last draw back: the counter returns to 1, and the next call gives 2 once more.
    db_.Execute("Update Counters set Counter = Counter-1 where id = 1");
    EXPECT_EQ(Value("select GetCounter(1)").AsInteger(), 2);
    EXPECT_EQ(Value("select GetCounter(2)").AsInteger(), 1);  // a counter without its row starts at 1
    EXPECT_EQ(Value("select GetCounter(2)").AsInteger(), 2);
    // The function also works inside an expression, and the draw is stored: the table holds the
    // same 3 that appears in the text.
    EXPECT_EQ(Value("select 'AT_' || GetCounter(1) || '.QMX'").AsString(), "AT_3.QMX");
    EXPECT_EQ(vektest::SqliteValue(file_, "SELECT Counter FROM Counters WHERE id = 1"), "3");
}

TEST_F(DatabaseTest, CallRunsAFunctionOfAnExtensionAsAProcedure) {
    // The doubled backslashes are C++ escapes; the statement holds single ones, which must arrive
    // as they are and not as escapes.
    db_.Execute("CALL test_record(17, 'D:\\Backups\\Task_7\\orders.txt')");
    EXPECT_EQ(vektest::SqliteValue(file_, "SELECT Session || ' ' || Path FROM CallLog"),
              "17 D:\\Backups\\Task_7\\orders.txt");
    // Opened as a query, a call delivers the return value of the function. The blank in front of
    // CALL must not hide it.
    EXPECT_EQ(Value(" CALL test_echo('answer')").AsString(), "answer");
    // For a good text the function returns null, and for a bad one the message, so callers have to
    // test for null rather than for an empty text.
    EXPECT_EQ(Value("select test_decode('good text')").IsUnassigned(), true);
    EXPECT_EQ(Value("select test_decode('a BAD line')").AsString(), "Bad line in file");
}

TEST_F(DatabaseTest, ExtensionFillsAConnectionVariableWhenItFails) {
    EXPECT_EQ(Value("select VAREXISTS('bvrErrorMessage')").AsInteger(), 0);
    try {
        db_.Execute("CALL test_fail('No such customer 17')");
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("No such customer 17"), std::string::npos);
    }
    // The variable did not exist before the call. It must outlive the failed statement, so that
    // the message can still be read on the same connection.
    EXPECT_EQ(Value("select VAREXISTS('bvrErrorMessage')").AsInteger(), 1);
    EXPECT_EQ(Value("select bvrErrorMessage").AsString(), "No such customer 17");
}

// The seam fails the chosen statement, post or commit before the backend sees it; a failed commit leaves no
// transaction open and nothing of it written.
TEST_F(DatabaseTest, FaultSeamFailsTheNthStatementPostOrCommit) {
    // The faults are global, so a local object clears them however the test ends; a leftover fault
    // would hit a later test.
    struct Reset {
        ~Reset() { vek::DbFaults.Reset(); }
    } reset;
    // The first statement passes, the second fails and the third passes again. The failed one
    // counts too, which makes three calls.
    vek::DbFaults.FailNth(vek::dcExecute, 2);
    db_.Execute("INSERT INTO Items (id, name) VALUES (1, 'one')");
    EXPECT_THROW(db_.Execute("INSERT INTO Items (id, name) VALUES (2, 'two')"), EDatabaseError);
    EXPECT_EQ(Value("SELECT group_concat(name) FROM Items").AsString(), "one");  // the third call: a select
    EXPECT_EQ(vek::DbFaults.Calls(vek::dcExecute), 3);

    vek::DbFaults.FailNth(vek::dcPost, 1);
    TTable t;
    t.DatabaseName = "TESTDB";
    t.TableName = "Items";
    t.Open();
    t.Append();
    t.FieldByName("name").SetAsString("failed");
    EXPECT_THROW(t.Post(), EDatabaseError);
    // The failed post leaves the row in insert state, so it is cancelled before the next one is
    // appended.
    t.Cancel();
    t.Append();
    t.FieldByName("name").SetAsString("posted");
    t.Post();
    // Opening the table has not raised the count either.
    EXPECT_EQ(vek::DbFaults.Calls(vek::dcExecute), 3);  // a post's row is no statement of its own

    vek::DbFaults.FailNth(vek::dcCommit, 1, true);
    db_.StartTransaction();
    db_.Execute("INSERT INTO Items (id, name) VALUES (9, 'not committed')");
    EXPECT_THROW(db_.Commit(), EDatabaseError);
    EXPECT_FALSE(db_.InTransaction());
    // Row 9 was inserted without an error and is gone all the same, so the failed commit undid the
    // whole transaction; the two earlier rows remain.
    EXPECT_EQ(vektest::SqliteValue(file_, "SELECT group_concat(name) FROM Items"), "one,posted");
}
