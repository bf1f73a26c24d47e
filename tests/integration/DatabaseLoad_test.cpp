// The built service loads files into an object database, on SQLite and on MariaDB: a folder source hands the
// files of c:\inbox to the database destination, which imports them into tables or hands them to a decoder
// function. The outcome is read from the object database, the folders and the service's levelled log.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "handles/SybaseTableImport.h"
#include "platform/db/DataSet.h"
#include "platform/db/Database.h"
#include "service/VEKPelSQL.h"
#include "tests/support/Databases.h"
#include "tests/support/MariaDbServer.h"
#include "tests/support/ServiceFixture.h"
#include "tests/support/TestEnv.h"

using namespace vektest;

namespace {

enum class Backend { SQLite, MariaDB };
// GoogleTest finds this by argument look-up and prints the backend's name in failure messages
// instead of raw bytes.
void PrintTo(Backend backend, std::ostream* out) { *out << (backend == Backend::SQLite ? "SQLite" : "MariaDB"); }

// Runs every test once per backend. Each test gets its own installation and its own object
// database, while the MariaDB server is shared by the suite.
class DatabaseLoadTask : public ::testing::TestWithParam<Backend> {
protected:
    // Stops the shared server when the suite ends rather than during static destruction at program
    // exit.
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        fs::create_directories(Inbox());
        static int serial = 0;
        // The counter gives shop1, shop2 and so on, so tests that share the MariaDB server never
        // meet each other's rows.
        const std::string objectDb = "shop" + std::to_string(++serial);
        std::string section;
        if (GetParam() == Backend::SQLite) {
            const std::string file = (installation.Root / (objectDb + ".sqlite")).string();
            SqliteExec(file, ReadFile(SourceDir() / "conf/objectdb/Shop.sqlite.sql"));
            section = "[SHOP]\nDriver=SQLITE\nPath=" + file + "\nExtensions=" +
                      (BinaryDir() / "vek_objectdb.so").string() + "\n";
        } else {
            // Started by the first MariaDB test that needs it, then reused by later ones; the
            // SQLite runs never start it.
            if (!server_) server_ = std::make_unique<MariaDbServer>();
            server_->CreateDatabase(objectDb, objectDb, "secret");
            server_->SqlFile(SourceDir() / "conf/objectdb/Shop.mariadb.sql", objectDb);
            section = "[SHOP]\nDriver=ODBC\nConnectionString=" +
                      server_->ConnectionString(objectDb, "UID=" + objectDb + ";PWD=secret;") +
                      "\nEmulate=first,variables\n";
        }
        // The section is appended to the aliases already in the file, since replacing the file
        // would drop them.
        WriteFile(installation.ProgramDir / "aliases.ini",
                  ReadFile(installation.ProgramDir / "aliases.ini") + "\n" + section);
        // The test process gets the same alias, which lets Shop open the very database that the
        // service loads.
        check_.Add(section);
        installation.SetEnvironment("VEK_LOG_FILE", LevelledLog().string());
    }

    void TearDown() override {
        // A test may end without a running service, as the session test does, and then there is
        // nothing to stop.
        if (installation.Running()) {
            EXPECT_EQ(installation.Stop(), 0) << installation.Stderr();
        }
    }

    // Task 1 from the folder object 1 (c:\inbox, with the loading settings) to the database object 2, due on
    // every tick.
    void Start(const std::string& sourceProperties) {
        // The IDs tie the rows together: task 1 leads from object 1 to object 2, and property 22
        // of object 1 holds the inbox folder. The decoder tests choose DecodeLine or DecodeFile by
        // putting its ID, 1 or 2, into property 30. The text in sourceProperties runs last, as
        // further SQL statements.
        installation.CreateMainDatabase(
            "INSERT INTO Objects (id, name, handle_id, address) VALUES (1, 'Inbox', 2, NULL), (2, 'Shop', 3, 'SHOP');\n"
            "INSERT INTO SvoObjectsStn (Svoistvo, Glava, Stoinost) VALUES (22, 1, 'c:\\inbox');\n"
            "INSERT INTO RegFunctions (ID, name) VALUES (1, 'DecodeLine'), (2, 'DecodeFile');\n"
            "INSERT INTO Tasks (id, source_id, dest_id, interval_minutes) VALUES (1, 1, 2, 0);\n" +
            sourceProperties);
        installation.Install();
        installation.Start();
        ASSERT_TRUE(installation.WaitForLog(ServiceInstallation::ChainCompleted, ServiceInstallation::ChainTimeout))
            << installation.Stderr();
    }

    fs::path Inbox() const { return installation.DriveC / "inbox"; }
    fs::path WorkDir() const { return installation.DriveC / "temp" / "Task_1"; }
    fs::path Archive() const { return WorkDir() / "Archive"; }
    fs::path LevelledLog() const { return installation.Root / "levelled.log"; }
    std::string WorkPath(const std::string& name) const {
        return "c:\\temp\\Task_1\\" + name;
    }

    // The first value of a query on the object database, as text ("" for NULL or no row).
    std::string Shop(const std::string& sql, const std::vector<vek::Variant>& params = {}) {
        // Opened on first use and kept for the rest of the test. Queries reach it by the name
        // CHECK-SHOP, not through the pointer.
        if (!shop_) {
            shop_ = std::make_unique<vek::TDatabase>();
            shop_->AliasName = "SHOP";
            shop_->SetDatabaseName("CHECK-SHOP");
        }
        vek::TQuery query;
        query.DatabaseName = "CHECK-SHOP";
        query.SetSQLText(sql);
        query.Params = params;
        query.Open();
        return query.Eof() || query.FieldCount() == 0 ? "" : query.Fields(0).AsString();
    }

    // The driver's lines without level word and stamp.
    std::vector<std::string> Levelled() const {
        std::vector<std::string> texts;
        std::istringstream in(ReadFile(LevelledLog()));
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Cuts through the first "] " only, so a text with brackets of its own, such as "[DB
            // conn] ...", stays whole after the stamp. A line without that mark is kept as it is.
            const auto end = line.find("] ");
            texts.push_back(end == std::string::npos ? line : line.substr(end + 2));
        }
        return texts;
    }
    int CountLevelled(const std::string& text) const {
        const auto texts = Levelled();
        // Whole lines are compared, so the expected text must match exactly, down to the double
        // space that some messages have after "[DB conn]".
        return static_cast<int>(std::count(texts.begin(), texts.end(), text));
    }
    bool WaitForLevelled(const std::string& text, int count = 1) const {
        // The log is read anew on each try and counts from the start of the test. A count of 2
        // therefore waits until a message has come up in a second run as well.
        return WaitUntil([&] { return CountLevelled(text) >= count; }, 30s);
    }
    bool WaitForArchived(std::size_t count) const {
        return WaitUntil([&] { return Names(Archive()).size() >= count; }, 30s);
    }
    static std::vector<std::string> Names(const fs::path& dir)  { return vektest::SortedFileNames(dir); }
    std::string DestStatus() const { return installation.QueryMainDatabase("select dest_status from Tasks"); }

    static std::unique_ptr<MariaDbServer> server_;
    ServiceInstallation installation;
    AliasesFile check_;
    // The last member, so it is destroyed first, before the aliases and the installation that it
    // depends on.
    std::unique_ptr<vek::TDatabase> shop_;
};

std::unique_ptr<MariaDbServer> DatabaseLoadTask::server_;

TEST_P(DatabaseLoadTask, TableImportIntoNamedAndGenericTablesThenAFailingProcedure) {
    // Row 1 tries an apostrophe, a half quantity and a price with both separators. Row 2 tries an
    // escaped backslash, another half and an empty date, which must arrive as NULL.
    WriteFile(Inbox() / "a.txt",
              "[Deliveries;CheckDeliveries]\r\nId\tCustomer\tQty\tPrice\tDelivered\r\n"
              "1\tO'Brien\t2.5\t1.234,56\t05.03.2024\r\n2\tback\\\\\t3.5\t0,5\t\r\n");
    WriteFile(Inbox() / "b.txt", "[Customers]\nName\tId\tSince\nAnn\t7\t01.02.2020\n");
    WriteFile(Inbox() / "c.txt", "[ImportData]\nnames\na\tb\tc\td\te\tf\tg\th\n");
    Start("INSERT INTO SvoObjectsStn (Svoistvo, Glava, Stoinost) VALUES (31, 1, '1');\n");
    ASSERT_TRUE(WaitForArchived(3)) << ReadFile(LevelledLog());
    // The table import archives its files under the extension .QM-, whereas the whole-file decoder
    // test finds a.txt under its old name.
    EXPECT_EQ(Names(Archive()), (std::vector<std::string>{"a.QM-", "b.QM-", "c.QM-"}));

    const std::string session = Shop("SELECT Session FROM Deliveries WHERE Id = 1");
    EXPECT_NE(session, "");
    // Both rows of one file carry the same session number, and the procedure's entry in ImportLog
    // must show it too.
    EXPECT_EQ(Shop("SELECT count(*) FROM Deliveries WHERE Session = " + session), "2");
    EXPECT_EQ(Shop("SELECT Customer FROM Deliveries WHERE Id = 1"), "O'Brien");
    // Halves go to the even neighbour: 2.5 becomes 2 here, and 3.5 becomes 4 in the next check.
    EXPECT_EQ(Shop("SELECT Qty FROM Deliveries WHERE Id = 1"), "2");
    EXPECT_EQ(Shop("SELECT Qty FROM Deliveries WHERE Id = 2"), "4");
    // In "1.234,56" the dot groups thousands and the comma is the decimal point.
    EXPECT_DOUBLE_EQ(std::stod(Shop("SELECT Price FROM Deliveries WHERE Id = 1")), 1234.56);
    EXPECT_DOUBLE_EQ(std::stod(Shop("SELECT Price FROM Deliveries WHERE Id = 2")), 0.5);
    EXPECT_EQ(Shop("SELECT Customer FROM Deliveries WHERE Id = 2"), "back\\");
    EXPECT_EQ(Shop("SELECT count(*) FROM Deliveries WHERE Delivered IS NULL"), "1");
    EXPECT_EQ(Shop("SELECT Session FROM ImportLog"), session);
    EXPECT_EQ(Shop("SELECT Path FROM ImportLog"), WorkPath("a.txt"));
    EXPECT_EQ(Shop("SELECT Name FROM Customers WHERE Id = 7"), "Ann");
    EXPECT_EQ(Shop("SELECT F1 FROM ImportData"), "a");
    EXPECT_EQ(Shop("SELECT F6 FROM ImportData"), "f");
    EXPECT_NE(Shop("SELECT Session FROM ImportData"), "");
    EXPECT_EQ(DestStatus(), "1");

    // A file that the procedure refuses: its rows go, the procedure's message is logged, and it stays.
    WriteFile(Inbox() / "d.txt", "[Deliveries;CheckDeliveries]\nId\tQty\n8\t1\n9\t-1\n");
    ASSERT_TRUE(WaitForLevelled("[DB conn]  Negative quantity in delivery 9")) << ReadFile(LevelledLog());
    // Still the two rows of a.txt: delivery 8 was valid, but it goes together with the refused
    // delivery 9.
    EXPECT_EQ(Shop("SELECT count(*) FROM Deliveries"), "2");
    EXPECT_EQ(Shop("SELECT count(*) FROM ImportLog"), "1");
    EXPECT_TRUE(fs::exists(WorkDir() / "d.txt"));
    // The status is polled because it may be written after the log line that was just seen. It was
    // 1 after the good files.
    EXPECT_TRUE(WaitUntil([&] { return DestStatus() == "2"; }, 10s));
}

TEST_P(DatabaseLoadTask, HostileHeadersAreRefusedAndNothingRuns) {
    Start("INSERT INTO SvoObjectsStn (Svoistvo, Glava, Stoinost) VALUES (31, 1, '1');\n");
    // Each header has one name that is no plain identifier, and shown is how the log must quote
    // it. In the second case the file holds Check\;Deliveries: the backslash makes the semicolon
    // part of the name instead of a separator, so the log shows "Check;Deliveries".
    const struct {
        std::string header, shown;
    } cases[] = {
        {"[Ord'ers;CheckDeliveries]", "table name \"Ord'ers\""},
        {"[Deliveries;Check\\;Deliveries]", "procedure name \"Check;Deliveries\""},
        {"[Deliveries;Check Deliveries]", "procedure name \"Check Deliveries\""},
        {"[Deliveries x;CheckDeliveries]", "table name \"Deliveries x\""},
    };
    for (const auto& c : cases) {
        WriteFile(Inbox() / "h.txt", c.header + "\nId\tQty\n1\t1\n");
        const std::string refused =
            "[DB conn] The import file " + WorkPath("h.txt") + " is refused: its " + c.shown + " is no plain identifier.";
        // The file name is the same in all four cases, but the quoted name differs, so a refusal
        // logged for an earlier case cannot satisfy this wait.
        ASSERT_TRUE(WaitForLevelled(refused)) << ReadFile(LevelledLog());
        EXPECT_EQ(Shop("SELECT count(*) FROM Deliveries"), "0") << c.header;
        EXPECT_EQ(Shop("SELECT count(*) FROM ImportLog"), "0") << c.header;
        EXPECT_TRUE(fs::exists(WorkDir() / "h.txt")) << c.header;
        // A refused file stays in the work folder, so it is removed before the next case reuses
        // its name.
        fs::remove(WorkDir() / "h.txt");
    }
}

TEST_P(DatabaseLoadTask, PerLineDecoderLoadsEachFileWholeOrNotAtAll) {
    WriteFile(Inbox() / "a.txt", "O'Brien\r\ntrailing\\\r\n\r\nend");
    Start("INSERT INTO SvoObjectsStn (Svoistvo, Glava, Stoinost) VALUES (30, 1, '1');\n");
    ASSERT_TRUE(WaitForArchived(1)) << ReadFile(LevelledLog());
    // The empty third line counts, and so does "end", which has no line break after it.
    EXPECT_EQ(Shop("SELECT count(*) FROM DecodedLines"), "4");
    // The smallest Id belongs to the first line loaded. Its apostrophe arrives as a backtick.
    EXPECT_EQ(Shop("SELECT Line FROM DecodedLines WHERE Id = (SELECT min(Id) FROM DecodedLines)"), "O`Brien");
    // Passed as a parameter because MariaDB by default reads a backslash in a literal as an escape
    // and SQLite does not.
    EXPECT_EQ(Shop("SELECT count(*) FROM DecodedLines WHERE Line = ?", {vek::Variant("trailing\\")}), "1");
    EXPECT_EQ(Shop("SELECT FileName FROM DecodedLines WHERE Line = 'end'"), "a.txt");

    // A failing line in the middle: nothing of that file stays, it waits for the next run, later files wait too.
    WriteFile(Inbox() / "b.txt", "one\ntwo\nFAIL three\nfour\n");
    WriteFile(Inbox() / "c.txt", "later\n");
    // Waiting for the second failure shows that b.txt was tried again, and the count below shows
    // that neither try left "one" or "two" behind.
    ASSERT_TRUE(WaitForLevelled("[DB conn]  Cannot decode: FAIL three", 2)) << ReadFile(LevelledLog());
    EXPECT_EQ(Shop("SELECT count(*) FROM DecodedLines"), "4");
    EXPECT_EQ(Names(WorkDir()), (std::vector<std::string>{"b.txt", "c.txt"}));
    EXPECT_EQ(CountLevelled("[DB conn] File " + WorkPath("c.txt") + " uploaded successfully."), 0);
    EXPECT_TRUE(WaitUntil([&] { return DestStatus() == "2"; }, 10s));
}

TEST_P(DatabaseLoadTask, WholeFileDecoderAndItsRefusal) {
    WriteFile(Inbox() / "a.txt", "x\ny");
    WriteFile(Inbox() / "b.txt", "z\nBAD\n");
    Start("INSERT INTO SvoObjectsStn (Svoistvo, Glava, Stoinost) VALUES (30, 1, '2'), (35, 1, '1');\n");
    // The files are taken in name order, so by the time b.txt is refused, a.txt has been loaded
    // and archived.
    ASSERT_TRUE(WaitForLevelled("[DB conn] Bad line: BAD")) << ReadFile(LevelledLog());
    EXPECT_EQ(Names(Archive()), std::vector<std::string>{"a.txt"});
    // Just x and y from a.txt; the z that stands before BAD must not remain.
    EXPECT_EQ(Shop("SELECT count(*) FROM DecodedLines"), "2");
    EXPECT_EQ(Shop("SELECT count(*) FROM DecodedLines WHERE Line = 'z'"), "0");
    EXPECT_TRUE(fs::exists(WorkDir() / "b.txt"));
}

TEST_P(DatabaseLoadTask, SessionTestFindsANumberThatIsTaken) {
    // The result is not used: the call makes Shop open the connection, without which shop_ would
    // still be null in the next line.
    Shop("SELECT count(*) FROM Deliveries");
    shop_->Execute("INSERT INTO Deliveries (Id, Session) VALUES (1, 4242)");
    vek::TQuery query;
    query.DatabaseName = "CHECK-SHOP";
    EXPECT_EQ(PelQuerySQL(SessionClashSQL(*shop_, "Deliveries"), query, {vek::Variant(4242)}).AsInteger(), 4242);
    // No row has session 4243, and the missing result reads as 0, which means that the number is
    // free.
    EXPECT_EQ(PelQuerySQL(SessionClashSQL(*shop_, "Deliveries"), query, {vek::Variant(4243)}).AsInteger(), 0);
}

// The lambda ends the test names in SQLite or MariaDB instead of an index, so one backend can be
// picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Backends, DatabaseLoadTask, ::testing::Values(Backend::SQLite, Backend::MariaDB),
                         [](const auto& info) { return info.param == Backend::SQLite ? "SQLite" : "MariaDB"; });

}  // namespace
