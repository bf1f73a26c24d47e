// The built service loads files into an object database, on SQLite and on MariaDB: a folder source hands the
// files of c:\inbox to the database destination, which imports them into tables or hands them to a decoder
// function. The outcome is read from the object database, the folders and the service's levelled log. Besides,
// the service is killed in the middle of its loads and started again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "handles/SybaseDataHandle.h"
#include "handles/SybaseLoadCommit.h"
#include "platform/db/DataSet.h"
#include "platform/db/Database.h"
#include "service/VEKPelSQL.h"
#include "tests/support/Databases.h"
#include "tests/support/Kills.h"
#include "tests/support/MariaDbServer.h"
#include "tests/support/ServiceFixture.h"
#include "tests/support/ShopDatabase.h"
#include "tests/support/TestEnv.h"

using namespace vektest;

namespace {

enum class Backend { SQLite, MariaDB };
// GoogleTest finds this by argument look-up and prints the backend's name in failure messages
// instead of raw bytes.
void PrintTo(Backend backend, std::ostream* out) { *out << (backend == Backend::SQLite ? "SQLite" : "MariaDB"); }

class LoadTask : public ::testing::Test {
protected:
    static void TearDownTestSuite() { server_.reset(); }
    virtual Backend ObjectDatabase() const = 0;

    void SetUp() override {
        fs::create_directories(Inbox());
        static int serial = 0;
        objectDb_ = "shop" + std::to_string(++serial);
        const std::string& objectDb = objectDb_;
        std::string section;
        if (ObjectDatabase() == Backend::SQLite) {
            section = MakeSqliteShop((installation.Root / (objectDb + ".sqlite")).string());
        } else {
            if (!server_) server_ = std::make_unique<MariaDbServer>();
            section = MakeMariaDbShop(*server_, objectDb, objectDb, "secret");
        }
        WriteFile(installation.ProgramDir / "aliases.ini",
                  ReadFile(installation.ProgramDir / "aliases.ini") + "\n" + section);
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

    // The first column of a query's rows on the object database, as texts.
    std::vector<std::string> ShopColumn(const std::string& sql) {
        Shop("SELECT 1");
        vek::TQuery query;
        query.DatabaseName = "CHECK-SHOP";
        query.SetSQLText(sql);
        query.Open();
        std::vector<std::string> values;
        for (; !query.Eof(); query.Next()) values.push_back(query.Fields(0).AsString());
        return values;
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
    std::string objectDb_;  // the object database's name on the server, or its file's stem
    ServiceInstallation installation;
    AliasesFile check_;
    // The last member, so it is destroyed first, before the aliases and the installation that it
    // depends on.
    std::unique_ptr<vek::TDatabase> shop_;
};

std::unique_ptr<MariaDbServer> LoadTask::server_;

class DatabaseLoadTask : public LoadTask, public ::testing::WithParamInterface<Backend> {
protected:
    Backend ObjectDatabase() const override { return GetParam(); }
};

TEST_P(DatabaseLoadTask, TableImportIntoNamedAndGenericTablesThenAFailingProcedure) {
    WriteFile(Inbox() / "a.txt",
              "[Deliveries;CheckDeliveries]\r\nId\tCustomer\tQty\tPrice\tDelivered\r\n"
              "1\tO'Brien\t2.5\t1.234,56\t05.03.2024\r\n2\tback\\\\\t3.5\t0,5\t\r\n");
    WriteFile(Inbox() / "b.txt", "[Customers]\nName\tId\tSince\nAnn\t7\t01.02.2020\n");
    WriteFile(Inbox() / "c.txt", "[ImportData]\nnames\na\tb\tc\td\te\tf\tg\th\n");
    Start("INSERT INTO SvoObjectsStn (Svoistvo, Glava, Stoinost) VALUES (31, 1, '1');\n");
    ASSERT_TRUE(WaitForArchived(3)) << ReadFile(LevelledLog());
    EXPECT_EQ(Names(Archive()), (std::vector<std::string>{"a.QM-", "b.QM-", "c.QM-"}));

    const std::string session = Shop("SELECT Session FROM Deliveries WHERE Id = 1");
    EXPECT_NE(session, "");
    EXPECT_EQ(Shop("SELECT count(*) FROM Deliveries WHERE Session = " + session), "2");
    EXPECT_EQ(Shop("SELECT Customer FROM Deliveries WHERE Id = 1"), "O'Brien");
    EXPECT_EQ(Shop("SELECT Qty FROM Deliveries WHERE Id = 1"), "2");
    EXPECT_EQ(Shop("SELECT Qty FROM Deliveries WHERE Id = 2"), "4");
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
    // The run records its outcome after its last file has moved into the archive.
    EXPECT_TRUE(WaitUntil([&] { return !DestStatus().empty(); }, 10s));
    EXPECT_EQ(DestStatus(), "1");

    // A file that the procedure refuses: its rows go, the procedure's message is logged, and it stays.
    WriteFile(Inbox() / "d.txt", "[Deliveries;CheckDeliveries]\nId\tQty\n8\t1\n9\t-1\n");
    ASSERT_TRUE(WaitForLevelled("[DB conn]  Negative quantity in delivery 9")) << ReadFile(LevelledLog());
    EXPECT_EQ(Shop("SELECT count(*) FROM Deliveries"), "2");
    EXPECT_EQ(Shop("SELECT count(*) FROM ImportLog"), "1");
    EXPECT_TRUE(fs::exists(WorkDir() / "d.txt"));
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

// The lines go to the decoder in blocks, and still each call follows the one before: on MariaDB the decoder numbers
// the lines of a file in a session variable that every call leaves to the next. Long lines make short blocks, within
// the size of a packet that the server takes (made small here). A line that fails in a later block leaves nothing
// of its file, and the read-back names it.
TEST_P(DatabaseLoadTask, PerLineDecoderCallsFollowEachOtherInLineOrder) {
    const bool mariaDb = GetParam() == Backend::MariaDB;
    struct PacketSize {
        MariaDbServer* server;
        ~PacketSize() {
            if (server) server->Sql("SET GLOBAL max_allowed_packet = DEFAULT");
        }
    } packetSize{mariaDb ? server_.get() : nullptr};
    if (mariaDb)
        server_->Sql("SET GLOBAL max_allowed_packet = " + std::to_string(2 * DecoderBlockBytes) + ";\n"
                     "DELIMITER //\n"
                     "CREATE FUNCTION NumberLine(line TEXT, file VARCHAR(255)) RETURNS INT MODIFIES SQL DATA BEGIN\n"
                     "  IF @numbered IS NULL OR @numbered <> file THEN SET @numbered = file; SET @n = 0; END IF;\n"
                     "  SET @n = @n + 1;\n"
                     "  RETURN DecodeLine(CONCAT(@n, ' ', line), file);\n"
                     "END//\n",
                     objectDb_);
    const std::size_t lines = 2 * DecoderBlockLines + 3, failing = DecoderBlockLines + 2;
    std::string a, b, longOnes;
    std::vector<std::string> expected;
    for (std::size_t i = 1; i <= lines; ++i) {
        a += "line " + std::to_string(i) + "\n";
        b += (i == failing ? "FAIL " : "line ") + std::to_string(i) + "\n";
        expected.push_back((mariaDb ? std::to_string(i) + " " : "") + "line " + std::to_string(i));
    }
    // As long as a line of the tables' text column may be; a block of them would pass the packet size.
    for (std::size_t i = 1; i <= DecoderBlockLines; ++i) longOnes += std::string(60000, 'x') + "\n";
    WriteFile(Inbox() / "a.txt", a);
    WriteFile(Inbox() / "aa.txt", longOnes);
    WriteFile(Inbox() / "b.txt", b);
    Start(std::string("INSERT INTO RegFunctions (ID, name) VALUES (3, 'NumberLine');\n"
                      "INSERT INTO SvoObjectsStn (Svoistvo, Glava, Stoinost) VALUES (30, 1, '") +
          (mariaDb ? "3" : "1") + "');\n");
    const std::string refusal = "Cannot decode: " + (mariaDb ? std::to_string(failing) + " " : "") + "FAIL " +
                                std::to_string(failing);
    ASSERT_TRUE(WaitForLevelled("[DB conn]  " + refusal)) << ReadFile(LevelledLog());
    EXPECT_EQ(ShopColumn("SELECT Line FROM DecodedLines WHERE FileName = 'a.txt' ORDER BY Id"), expected);
    EXPECT_EQ(Shop("SELECT count(*) FROM DecodedLines WHERE FileName = 'aa.txt'"), std::to_string(DecoderBlockLines));
    EXPECT_EQ(Shop("SELECT count(*) FROM DecodedLines WHERE FileName = 'b.txt'"), "0");
    EXPECT_GE(CountLevelled("[DB conn] File " + WorkPath("b.txt") + " failed to upload."), 1);
    EXPECT_EQ(Names(Archive()), (std::vector<std::string>{"a.txt", "aa.txt"}));
    EXPECT_EQ(Names(WorkDir()), std::vector<std::string>{"b.txt"});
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

// A stop request in the middle of a long load ends the service within 5 s; nothing of the file stays in the object
// database, the file waits in the work folder, and the next run loads it once.
class StopDuringALoad : public DatabaseLoadTask {
protected:
    void StopAndLoadAgain(const std::string& property, const std::string& header, const std::string& table) {
        constexpr int kRows = 200000;
        std::string text = header;
        for (int i = 0; i < kRows; ++i) text += "row " + std::to_string(i) + "\tb\tc\n";
        WriteFile(Inbox() / "big.txt", text);
        Start("INSERT INTO SvoObjectsStn (Svoistvo, Glava, Stoinost) VALUES " + property + ";\n");
        ASSERT_TRUE(WaitForLevelled("[DB conn] Loading the file " + WorkPath("big.txt") + " ..."))
            << ReadFile(LevelledLog());
        EXPECT_EQ(installation.Stop(SIGTERM, 5s), 0) << installation.Stderr();
        EXPECT_EQ(CountLevelled("[DB conn] Stop requested: the load of " + WorkPath("big.txt") +
                                " was rolled back; the file stays for the next run."),
                  1)
            << ReadFile(LevelledLog());
        const std::string count = "SELECT count(*) FROM " + table;
        EXPECT_EQ(Shop(count), "0");
        EXPECT_EQ(Names(WorkDir()), std::vector<std::string>{"big.txt"});

        installation.Start();
        ASSERT_TRUE(WaitUntil([&] { return Names(Archive()).size() == 1; }, 120s)) << ReadFile(LevelledLog());
        EXPECT_EQ(Shop(count), std::to_string(kRows));
        EXPECT_EQ(Names(WorkDir()), std::vector<std::string>{});
    }
};

TEST_P(StopDuringALoad, PerLineDecoder) { StopAndLoadAgain("(30, 1, '1')", "", "DecodedLines"); }

TEST_P(StopDuringALoad, TableImport) {
    StopAndLoadAgain("(31, 1, '1')", "[ImportData]\nF1\tF2\tF3\n", "ImportData");
}

INSTANTIATE_TEST_SUITE_P(Backends, StopDuringALoad, ::testing::Values(Backend::SQLite, Backend::MariaDB),
                         [](const auto& info) { return info.param == Backend::SQLite ? "SQLite" : "MariaDB"; });

// The lambda ends the test names in SQLite or MariaDB instead of an index, so one backend can be
// picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Backends, DatabaseLoadTask, ::testing::Values(Backend::SQLite, Backend::MariaDB),
                         [](const auto& info) { return info.param == Backend::SQLite ? "SQLite" : "MariaDB"; });

// ---- killed loads ----

// A way of loading: the source's settings, an import file of the given keys, the query that lists the keys
// loaded, and whether the object database tells a file's commit (its rows keep the file's session number).
struct LoadWay {
    const char* name;
    const char* properties;
    std::string (*file)(const std::vector<int>& keys);
    const char* keys;
    bool marked;
};

std::string Lines(const std::string& header, const std::vector<int>& keys, const std::string& tail) {
    std::string text = header;
    for (int key : keys) text += std::to_string(key) + tail + "\n";
    return text;
}

const LoadWay ImportWithSessions{
    "TableImportWithSessions", "(31, 1, '1')",
    [](const std::vector<int>& keys) { return Lines("[Deliveries;CheckDeliveries]\nId\tQty\n", keys, "\t1"); },
    "SELECT Id FROM Deliveries", true};
const LoadWay ImportWithoutSessions{
    "TableImportWithoutSessions", "(31, 1, '1')",
    [](const std::vector<int>& keys) { return Lines("[Customers]\nId\n", keys, ""); }, "SELECT Id FROM Customers",
    false};
const LoadWay PerLineDecoder{"PerLineDecoder", "(30, 1, '1')",
                             [](const std::vector<int>& keys) { return Lines("", keys, ""); },
                             "SELECT Line FROM DecodedLines", false};
const LoadWay WholeFileDecoder{"WholeFileDecoder", "(30, 1, '2'), (35, 1, '1')",
                               [](const std::vector<int>& keys) { return Lines("", keys, ""); },
                               "SELECT Line FROM DecodedLines", false};

// The service is killed (SIGKILL, as by a power cut or the OOM killer) while it loads the files of its work folder
// and started again: every row is there exactly once, every file lies once in the archive, nothing is left.
class LoadKilled : public LoadTask {
protected:
    static constexpr int RowsPerFile = 5;

    // Files 0 to count - 1 in the work folder; file i holds the keys i * RowsPerFile + 1 to (i + 1) * RowsPerFile.
    void DropFiles(const LoadWay& way, int count) {
        fs::create_directories(WorkDir());
        for (int i = 0; i < count; ++i) {
            std::vector<int> keys;
            for (int j = 1; j <= RowsPerFile; ++j) keys.push_back(i * RowsPerFile + j);
            char name[16];
            std::snprintf(name, sizeof name, "f%05d.txt", i);
            WriteFile(WorkDir() / name, way.file(keys));
        }
    }
    void StartTask(const LoadWay& way) {
        Start(std::string("INSERT INTO SvoObjectsStn (Svoistvo, Glava, Stoinost) VALUES ") + way.properties + ";\n");
        starts_ = 1;
    }
    void Restart() {
        NoKills(installation);
        installation.Start();
        ASSERT_TRUE(installation.WaitForLog(ServiceInstallation::ChainCompleted, ServiceInstallation::ChainTimeout,
                                            ++starts_))
            << installation.Stderr();
    }
    bool Done(int count) const {
        return Names(Archive()).size() == static_cast<std::size_t>(count) && Names(WorkDir()).empty() &&
               Names(WorkDir() / ".loading").empty();
    }
    std::string State() const {
        return "archive " + std::to_string(Names(Archive()).size()) + ", work folder " +
               std::to_string(Names(WorkDir()).size()) + ", loading " +
               std::to_string(Names(WorkDir() / ".loading").size()) + "\n" + ReadFile(LevelledLog());
    }

    std::vector<std::string> ShopColumn(const std::string& sql) {
        Shop("SELECT 1");
        vek::TQuery query;
        query.DatabaseName = "CHECK-SHOP";
        query.SetSQLText(sql);
        query.Open();
        std::vector<std::string> values;
        for (query.First(); !query.Eof(); query.Next()) values.push_back(query.Fields(0).AsString());
        return values;
    }
    // Every key of the files once; where the object database cannot tell a load, up to `twice` files may have
    // been loaded once more (a kill between the commit and the rename after it), each then whole.
    void ExpectEveryRowOnce(const LoadWay& way, int files, int twice) {
        std::map<int, int> counts;
        for (const std::string& key : ShopColumn(way.keys)) ++counts[std::stoi(key)];
        EXPECT_EQ(counts.size(), static_cast<std::size_t>(files * RowsPerFile));
        std::set<int> again;
        for (const auto& [key, n] : counts) {
            if (n != 1) again.insert((key - 1) / RowsPerFile);
        }
        EXPECT_LE(again.size(), static_cast<std::size_t>(twice)) << ReadFile(LevelledLog());
        for (int file : again) {
            for (int j = 1; j <= RowsPerFile; ++j) EXPECT_EQ(counts[file * RowsPerFile + j], 2) << "file " << file;
        }
        if (way.marked) {
            EXPECT_EQ(Shop("SELECT count(*) FROM ImportLog"), std::to_string(files));
        }
    }

    int starts_ = 0;
};

// Killed at a chosen call: before a commit, or at a step after it.
struct KillCase {
    const char* name;
    Backend backend;
    const LoadWay* way;
    const char* kill;
};

class LoadKilledAt : public LoadKilled, public ::testing::WithParamInterface<KillCase> {
protected:
    Backend ObjectDatabase() const override { return GetParam().backend; }
};

TEST_P(LoadKilledAt, EveryRowLoadsOnceAndEveryFileIsArchivedOnce) {
    const KillCase& c = GetParam();
    constexpr int files = 4;
    DropFiles(*c.way, files);
    KillAtCall(installation, c.kill);
    StartTask(*c.way);
    ASSERT_TRUE(WaitForKill(installation, 60s)) << State();
    EXPECT_FALSE(Done(files));
    Restart();
    ASSERT_TRUE(WaitUntil([&] { return Done(files); }, 60s)) << State();
    ExpectEveryRowOnce(*c.way, files, 0);
    EXPECT_TRUE(WaitUntil([&] { return DestStatus() == "1"; }, 20s));
}

// Per file, a marked load makes its mark (create), commits, removes the work folder's name (delete) and moves
// into the archive (rename); any other commits, renames into the loading folder and then into the archive.
INSTANTIATE_TEST_SUITE_P(
    AtChosenCalls, LoadKilledAt,
    ::testing::Values(KillCase{"MarkedBeforeItsCommit", Backend::SQLite, &ImportWithSessions, "commit:2"},
                      KillCase{"MarkedAfterItsCommit", Backend::SQLite, &ImportWithSessions, "delete:2"},
                      KillCase{"MarkedBeforeItsArchive", Backend::SQLite, &ImportWithSessions, "rename:2"},
                      KillCase{"MarkedBeforeItsCommitOnMariaDB", Backend::MariaDB, &ImportWithSessions, "commit:2"},
                      KillCase{"MarkedAfterItsCommitOnMariaDB", Backend::MariaDB, &ImportWithSessions, "delete:2"},
                      KillCase{"WithoutSessionsBeforeTheCommit", Backend::SQLite, &ImportWithoutSessions, "commit:2"},
                      KillCase{"WithoutSessionsBeforeTheArchive", Backend::SQLite, &ImportWithoutSessions, "rename:4"},
                      KillCase{"PerLineBeforeTheCommit", Backend::SQLite, &PerLineDecoder, "commit:2"},
                      KillCase{"PerLineBeforeTheArchive", Backend::SQLite, &PerLineDecoder, "rename:4"},
                      KillCase{"WholeFileBeforeTheCommit", Backend::SQLite, &WholeFileDecoder, "commit:2"},
                      KillCase{"WholeFileBeforeTheArchive", Backend::SQLite, &WholeFileDecoder, "rename:4"},
                      // The last file waits in the loading folder while the work folder lists nothing.
                      KillCase{"MarkedBeforeTheLastArchive", Backend::SQLite, &ImportWithSessions, "rename:4"},
                      KillCase{"WithoutSessionsBeforeTheLastArchive", Backend::SQLite, &ImportWithoutSessions,
                               "rename:8"},
                      KillCase{"WholeFileBeforeTheLastArchive", Backend::SQLite, &WholeFileDecoder, "rename:8"}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

// Killed at random moments of a run over many files, three times, then left to finish.
class LoadKilledAtRandom : public LoadKilled, public ::testing::WithParamInterface<const LoadWay*> {
protected:
    Backend ObjectDatabase() const override { return Backend::SQLite; }
};

TEST_P(LoadKilledAtRandom, EveryRowLoadsOnceAndEveryFileIsArchivedOnce) {
    const LoadWay& way = *GetParam();
    constexpr int files = 300;
    const unsigned seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    DropFiles(way, files);
    StartTask(way);
    int kills = 0;
    for (int round = 0; round < 3 && !Done(files); ++round) {
        const std::size_t archived = Names(Archive()).size();
        ASSERT_TRUE(WaitUntil([&] { return Names(Archive()).size() > archived; }, 60s)) << State();
        KillAtRandom(installation, 0ms, 300ms, seed + round);
        ++kills;
        Restart();
    }
    ASSERT_TRUE(WaitUntil([&] { return Done(files); }, 120s)) << State();
    ExpectEveryRowOnce(way, files, way.marked ? 0 : kills);
}

INSTANTIATE_TEST_SUITE_P(Ways, LoadKilledAtRandom,
                         ::testing::Values(&ImportWithSessions, &ImportWithoutSessions, &PerLineDecoder,
                                           &WholeFileDecoder),
                         [](const ::testing::TestParamInfo<const LoadWay*>& info) {
                             return std::string(info.param->name);
                         });

}  // namespace
