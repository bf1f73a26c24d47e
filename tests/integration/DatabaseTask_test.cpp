// The built service exports from the reference object database Shop (conf/objectdb) into a folder: on SQLite with
// its extension and on a MariaDB server, whose own functions read the connection variables.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>

#include "platform/db/DataSet.h"
#include "platform/db/Database.h"
#include "tests/support/Databases.h"
#include "tests/support/Kills.h"
#include "tests/support/MariaDbServer.h"
#include "tests/support/ServiceFixture.h"
#include "tests/support/ShopDatabase.h"
#include "tests/support/TestEnv.h"

using namespace vektest;

namespace {

// Doubles inner quotes so that whole SQL commands can be stored as values of the main database:
// ('after file') goes in as (''after file'') and is read back unchanged. An empty text gives ''.
std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

enum class Backend { Sqlite, MariaDb };

// Task 1 from the database object 1 (alias SHOP, driver Sybase) into the folder object 2 (c:\outbox), on every
// tick. Export row 1 is refused by the check function while ExportLocks holds '*'; export row 2 has a text part,
// an empty part and an XML part.
class DatabaseTask : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        const fs::path objectDb = SourceDir() / "conf" / "objectdb";
        fs::copy_file(objectDb / "Shop.start.sql", installation.Root / "Shop.start.sql");
        std::string shop;
        std::string concatXml;
        if (GetParam() == Backend::Sqlite) {
            shop = MakeSqliteShop((installation.Root / "Shop.sqlite").string());
            concatXml = "'<order id=\"' || RowID || '\"/> <ENDOFXML> <line id=\"' || RowID || '\"/>' as Xml, "
                        "'order' || RowID as FileName";
        } else {
            server_ = std::make_unique<MariaDbServer>();
            shop = MakeMariaDbShop(*server_, "shop", "shopuser", "shop-secret");
            concatXml = "concat('<order id=\"', RowID, '\"/> <endofxml> <line id=\"', RowID, '\"/>') as Xml, "
                        "concat('order', RowID) as FileName";
        }
        WriteFile(installation.ProgramDir / "aliases.ini",
                  "[VEKData]\nDriver=SQLITE\nPath=" + installation.Database.string() + "\n" + shop);
        setenv("VEK_ALIASES", (installation.ProgramDir / "aliases.ini").c_str(), 1);
        installation.SetEnvironment("VEK_LOG_FILE", (installation.Root / "levelled.log").string());
        fs::create_directories(Outbox());

        const std::string textPart =
            "select RowID, Customer, Item, Qty, Price, Stamp as ExportDate from Orders where RowID > bvrRowId "
            "order by RowID;;insert into ExportLog (Event) values ('after file');Orders;ImportOrders;;;;;"
            "insert into ExportLog (Event) values ('after rows');"
            "insert into ExportLog (Event) values ('before rows')";
        const std::string xmlPart = "select " + concatXml +
                                    ", Stamp as ExportDate, RowID from Orders where RowID > bvrRowId order by RowID"
                                    ";;;;;;;;;;;XML";
        const std::string refusedPart = "select RowID from Orders;;;;;;CheckExport";
        installation.CreateMainDatabase(
            "INSERT INTO Objects (id, name, handle_id, address) VALUES (1, 'Shop', 3, 'SHOP'), (2, 'Outbox', 2, '');\n"
            "INSERT INTO SvoObjectsStn (Svoistvo, Glava, Stoinost) VALUES (23, 2, 'c:\\outbox'), (25, 1, " +
            Quoted((installation.Root / "Shop.start.sql").string()) + "), (32, 1, '7');\n"
            "INSERT INTO RegFunctions (ID, name) VALUES (7, 'AfterDownload');\n"
            "INSERT INTO ExportType (id, name, Command, Priority) VALUES (1, 'refused', " + Quoted(refusedPart) +
            ", 1), (2, 'orders', " + Quoted(textPart + "\r\n::GO:: ::go::\r\n" + xmlPart) + ", 2);\n"
            "INSERT INTO ExportLastDates (ObjectID, ExportType_id, ExportTypeTask) VALUES (1, 1, 1), (1, 2, 1);\n"
            "INSERT INTO Tasks (id, source_id, dest_id, interval_minutes) VALUES (1, 1, 2, 0);\n");
        ShopExec("INSERT INTO ExportLocks (Day, Reason) VALUES ('*', 'Period closed')");
    }

    void TearDown() override {
        if (installation.Running()) {
            EXPECT_EQ(installation.Stop(), 0) << installation.Stderr();
        }
        unsetenv("VEK_ALIASES");
    }

    void Start() {
        installation.Install();
        installation.Start();
        ASSERT_TRUE(installation.WaitForLog(ServiceInstallation::ChainCompleted, ServiceInstallation::ChainTimeout))
            << installation.Stderr();
    }

    // The object database as the service sees it, through the engine and the test's aliases.
    void ShopExec(const std::string& sql) {
        vek::TDatabase db;
        db.AliasName = "SHOP";
        db.Execute(sql);
    }
    std::vector<std::string> ShopColumn(const std::string& sql) {
        vek::TDatabase db;
        // The query finds its connection by this name, so both places must use the same one. The
        // database is declared before the query and therefore outlives it.
        db.SetDatabaseName("ShopTest");
        db.AliasName = "SHOP";
        vek::TQuery q;
        q.DatabaseName = "ShopTest";
        q.SetSQLText(sql);
        q.Open();
        std::vector<std::string> values;
        // Takes the first column of the result, in the order the query gives.
        for (; !q.Eof(); q.Next()) values.push_back(q.Fields(0).AsString());
        return values;
    }

    std::string Main(const std::string& sql) const { return installation.QueryMainDatabase(sql); }
    fs::path Outbox() const { return installation.DriveC / "outbox"; }
    std::vector<std::string> OutboxFiles() const {
        std::vector<std::string> names;
        std::error_code ec;
        // With the error code a folder that cannot be read gives an empty list instead of an
        // exception, so polling can simply go on.
        for (const auto& entry : fs::directory_iterator(Outbox(), ec))
            // A copy in progress stands under a hidden temporary name until it is complete.
            if (entry.is_regular_file() && !entry.path().filename().string().starts_with("."))
                names.push_back(entry.path().filename().string());
        // Directory order is unspecified, while the test picks text files by index: [0] for the
        // first export, [1] for the next.
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> TextFiles() const {
        std::vector<std::string> names;
        for (const std::string& name : OutboxFiles())
            if (name.ends_with(".QMX")) names.push_back(name);
        return names;
    }
    std::string Levelled() const { return ReadFile(installation.Root / "levelled.log"); }

    ServiceInstallation installation;
    std::unique_ptr<MariaDbServer> server_;
};

// The names come from the select list of the text part, which is why Stamp appears as ExportDate.
const char* const kCaption = "RowID\tCustomer\tItem\tQty\tPrice\tExportDate\r\n";

}  // namespace

TEST_P(DatabaseTask, ExportsEachPartOnceIntoTextAndXmlFilesAndThenOnlyWhatIsNew) {
    Start();
    // Each file is delivered whole under its own name; wait for the names, not for a number of files.
    const std::vector<std::string> xmlNames = {"order1.xml", "order1_1.xml", "order2.xml", "order2_1.xml"};
    ASSERT_TRUE(WaitUntil(
        [&] {
            return TextFiles().size() == 1 &&
                   std::all_of(xmlNames.begin(), xmlNames.end(), [&](auto& n) { return fs::exists(Outbox() / n); });
        },
        40s))
        << installation.Stderr() << Levelled();

    const std::vector<std::string> texts = TextFiles();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "AT_SHOP_00001.QMX");
    EXPECT_EQ(ReadFile(Outbox() / texts[0]),
              std::string("[Orders; ImportOrders]\r\n") + kCaption +
                  "1\tKivo Ltd\tPaper A4\t5\t4.5\t01.12.2026 09:15\r\n"
                  "2\tNord & Sons\tToner\t1\t62.9\t02.12.2026 14:30\r\n");
    EXPECT_EQ(ReadFile(Outbox() / "order1.xml"), "<order id=\"1\"/>\r\n");
    EXPECT_EQ(ReadFile(Outbox() / "order2_1.xml"), "<line id=\"2\"/>\r\n");

    // The refused part fails the source; the delivery goes on.
    ASSERT_TRUE(WaitUntil([&] { return Main("select dest_status from Tasks where id = 1") == "1"; }, 20s));
    EXPECT_EQ(Main("select source_status from Tasks where id = 1"), "2");
    // The text is the Reason of the lock row from SetUp, so the refusal reached the log with the
    // shop's own words.
    EXPECT_NE(Levelled().find("[DB conn] Period closed"), std::string::npos);

    // Statements before and after the rows and after the file, and the after-download function, which reads the
    // connection variables of the last part that ran (the XML part, its last row 2).
    const std::vector<std::string> events = ShopColumn("select Event from ExportLog order by id");
    // The task runs on every tick and later runs may add events, so the first four are compared
    // and not the whole table.
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 4),
              (std::vector<std::string>{"before rows", "after file", "after rows", "after download"}));
    EXPECT_EQ(ShopColumn("select RowId from ExportLog where Event = 'after download' order by id")[0], "2");
    EXPECT_EQ(ShopColumn("select ExportData from ExportLog where Event = 'after download' order by id")[0],
              "02.12.2026 14:30:00.000");

    // One record per part that ran; the empty part 2 took its number only.
    EXPECT_EQ(Main("select count(*) from ExportLastDates where ObjectID = 1 and ExportType_id = 2 and "
                   "ExportTypeTask = 1"),
              "1");
    EXPECT_EQ(Main("select count(*) from ExportLastDates where ExportType_id = 2 and ExportTypeTask = 2"), "0");
    // Part 3 ended with order 2. The text part has its own record under number 1.
    EXPECT_EQ(Main("select RowID from ExportLastDates where ExportType_id = 2 and ExportTypeTask = 3"), "2");

    // RowID 3 lies above the 2 recorded for both parts, so the next run should export this order
    // alone.
    ShopExec("INSERT INTO Orders (RowID, Customer, Item, Qty, Price, Stamp) VALUES "
             "(3, 'Kivo Ltd', 'Stapler', 2, 12.25, '2026-12-03 08:00:00')");
    ASSERT_TRUE(WaitUntil([&] { return TextFiles().size() >= 2; }, 40s)) << Levelled();
    // order3_1.xml holds the second document of the row, so its arrival shows that the XML part
    // has also dealt with the new order.
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(Outbox() / "order3_1.xml"); }, 20s));
    EXPECT_EQ(ReadFile(Outbox() / TextFiles()[1]),
              std::string("[Orders; ImportOrders]\r\n") + kCaption + "3\tKivo Ltd\tStapler\t2\t12.25\t03.12.2026 08:00\r\n");
    // Ticks that find no new orders must not leave another text file.
    EXPECT_EQ(TextFiles().size(), 2u);
    EXPECT_EQ(Main("select RowID from ExportLastDates where ExportType_id = 2 and ExportTypeTask = 1"), "3");
}

INSTANTIATE_TEST_SUITE_P(Backends, DatabaseTask, ::testing::Values(Backend::Sqlite, Backend::MariaDb),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names; they end the test's full name, as in .../MariaDb.
                             return info.param == Backend::Sqlite ? std::string("Sqlite") : std::string("MariaDb");
                         });

namespace {

// The built service is killed (SIGKILL, as by a power cut or the OOM killer) while it exports a few thousand
// orders from the SQLite shop into a folder, at a chosen call of the file or database layer or at a random
// moment, and started again: every order arrives exactly once, in whole files, and nothing stays behind.
struct ExportKill {
    const char* name;
    bool xml;
    const char* calls;  // VEK_FAULT_KILL; empty: a kill at a random moment of the run
    // The stored state (RowID) that the kill leaves; none for a kill at random.
    const char* state = nullptr;
    unsigned seed = 0;
};
void PrintTo(const ExportKill& kill, std::ostream* os) { *os << kill.name; }

class DatabaseTaskKilled : public ::testing::TestWithParam<ExportKill> {
protected:
    static constexpr int kOrders = 3000;

    void SetUp() override {
        const fs::path objectDb = SourceDir() / "conf" / "objectdb";
        fs::copy_file(objectDb / "Shop.start.sql", installation.Root / "Shop.start.sql");
        const std::string shop = MakeSqliteShop(
            (installation.Root / "Shop.sqlite").string(),
            "DELETE FROM Orders;"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kOrders) +
                ") INSERT INTO Orders SELECT i, 'Customer ' || i, 'Item ' || (i % 17), i % 9 + 1, "
                "i * 0.25, datetime('2026-12-01', '+' || i || ' minutes') FROM n;");
        WriteFile(installation.ProgramDir / "aliases.ini",
                  "[VEKData]\nDriver=SQLITE\nPath=" + installation.Database.string() + "\n" + shop);
        fs::create_directories(Outbox());
        const std::string part =
            GetParam().xml
                ? "select '<order id=\"' || RowID || '\"/>' as Xml, 'order' || RowID as FileName, Stamp as "
                  "ExportDate, RowID from Orders where RowID > bvrRowId order by RowID;;;;;;;;;;;XML"
                : "select RowID, Customer, Item, Qty, Price, Stamp as ExportDate from Orders where RowID > bvrRowId "
                  "order by RowID;;;Orders;ImportOrders;";
        installation.CreateMainDatabase(
            "INSERT INTO Objects (id, name, handle_id, address) VALUES (1, 'Shop', 3, 'SHOP'), (2, 'Outbox', 2, '');\n"
            "INSERT INTO SvoObjectsStn (Svoistvo, Glava, Stoinost) VALUES (23, 2, 'c:\\outbox'), (25, 1, " +
            Quoted((installation.Root / "Shop.start.sql").string()) + ");\n"
            "INSERT INTO ExportType (id, name, Command, Priority) VALUES (1, 'orders', " + Quoted(part) + ", 1);\n"
            "INSERT INTO ExportLastDates (ObjectID, ExportType_id, ExportTypeTask) VALUES (1, 1, 1);\n"
            "INSERT INTO Tasks (id, source_id, dest_id, interval_minutes) VALUES (1, 1, 2, 0);\n");
        installation.Install();
    }
    void TearDown() override {
        if (installation.Running()) {
            EXPECT_EQ(installation.Stop(), 0) << installation.Stderr();
        }
    }

    fs::path Outbox() const { return installation.DriveC / "outbox"; }
    fs::path WorkDir() const { return installation.DriveC / "temp" / "Task_1"; }
    // Every file below the folder (sub-folders included, except the archive of delivered files), as paths
    // relative to it.
    static std::vector<std::string> Entries(const fs::path& dir) {
        std::vector<std::string> names;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            const std::string name = fs::relative(it->path(), dir).string();
            if (name == "Archive") it.disable_recursion_pending();
            else if (!it->is_directory()) names.push_back(name);
        }
        return names;
    }

    // How often each order's key arrived in the outbox; a file that is not whole counts as key -1.
    std::map<int, int> DeliveredKeys() const {
        std::map<int, int> keys;
        for (const std::string& name : SortedFileNames(Outbox())) {
            const std::string text = ReadFile(Outbox() / name);
            if (name.ends_with(".xml")) {
                const std::string head = "<order id=\"", tail = "\"/>\r\n";
                const bool whole = text.starts_with(head) && text.ends_with(tail);
                ++keys[whole ? std::stoi(text.substr(head.size())) : -1];
                continue;
            }
            const std::string top = std::string("[Orders; ImportOrders]\r\n") + kCaption;
            if (!name.ends_with(".QMX") || !text.starts_with(top) || !text.ends_with("\r\n")) {
                ++keys[-1];
                continue;
            }
            std::istringstream lines(text.substr(top.size()));
            for (std::string line; std::getline(lines, line);) {
                const bool whole = std::count(line.begin(), line.end(), '\t') == 5 && line.ends_with("\r");
                ++keys[whole ? std::stoi(line) : -1];
            }
        }
        return keys;
    }

    ServiceInstallation installation;
};

TEST_P(DatabaseTaskKilled, EveryOrderArrivesOnceInWholeFilesAndNothingStaysBehind) {
    const ExportKill& kill = GetParam();
    if (*kill.calls) {
        KillAtCall(installation, kill.calls);
        installation.Start();
        ASSERT_TRUE(WaitForKill(installation, 120s)) << installation.Stderr();
    } else {
        installation.Start();
        // The run makes the work folder first; the export takes a few hundred milliseconds (text) or seconds.
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(WorkDir()); }, 60s, 1ms)) << installation.Stderr();
        KillAtRandom(installation, 0ms, kill.xml ? 6000ms : 300ms, kill.seed);
    }
    const std::map<int, int> beforeRestart = DeliveredKeys();
    const std::string stateBeforeRestart =
        installation.QueryMainDatabase("select RowID from ExportLastDates where ExportTypeTask = 1");
    if (kill.state) {
        // Killed inside the export, before any file could be delivered.
        EXPECT_EQ(stateBeforeRestart, kill.state);
        EXPECT_EQ(beforeRestart.size(), 0u);
    }

    NoKills(installation);
    installation.SetEnvironment("VEK_LOG_FILE", (installation.Root / "levelled.log").string());
    installation.Start();
    // Two runs after the restart: the one that settles what the killed run left, and one more.
    auto runs = [&] {
        return installation.CountLog("Task completed.") + installation.CountLog("Error while processing the task.");
    };
    const int runsBefore = runs();
    auto settled = [&] {
        return runs() >= runsBefore + 2 &&
               DeliveredKeys().size() >= static_cast<std::size_t>(kOrders) && Entries(WorkDir()).empty();
    };
    ASSERT_TRUE(WaitUntil(settled, 180s)) << "delivered " << DeliveredKeys().size() << " keys (" << beforeRestart.size()
                                          << " before the restart); work folder holds " << Entries(WorkDir()).size()
                                          << "\n" << ReadFile(installation.Root / "levelled.log");
    const std::map<int, int> keys = DeliveredKeys();
    EXPECT_EQ(keys.count(-1), 0u) << "a file that is not whole was delivered";
    int doubled = 0, missing = 0;
    for (int key = 1; key <= kOrders; ++key) {
        const auto it = keys.find(key);
        missing += it == keys.end();
        doubled += it != keys.end() && it->second > 1;
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(doubled, 0);
    for (const std::string& name : Entries(Outbox())) EXPECT_FALSE(name.starts_with(".")) << name;
    EXPECT_EQ(installation.QueryMainDatabase("select RowID from ExportLastDates where ExportTypeTask = 1"),
              std::to_string(kOrders));
    EXPECT_EQ(installation.QueryMainDatabase("select source_status from Tasks where id = 1"), "1");
}

INSTANTIATE_TEST_SUITE_P(
    AtSeveralPoints, DatabaseTaskKilled,
    ::testing::Values(
        // The batch file is the first write and the first create: the text file's second block, a third of the
        // documents.
        ExportKill{"TextWhileWriting", false, "write:3", ""},
        ExportKill{"TextBeforeTheObjectCommit", false, "commit:1", ""},
        ExportKill{"TextBeforeTheStateIsStored", false, "commit:2", ""},
        ExportKill{"TextBeforeTheFinalName", false, "rename:1", "3000"},
        ExportKill{"TextAtRandom1", false, "", nullptr, 1}, ExportKill{"TextAtRandom2", false, "", nullptr, 2},
        // Each order's row commits on its own; the state's commit comes after them.
        ExportKill{"XmlWhileWriting", true, "create:1000", ""},
        ExportKill{"XmlBeforeTheStateIsStored", true, "commit:3001", ""},
        ExportKill{"XmlWhileTakingTheFinalNames", true, "rename:1500", "3000"},
        ExportKill{"XmlAtRandom1", true, "", nullptr, 1}, ExportKill{"XmlAtRandom2", true, "", nullptr, 2}),
    [](const ::testing::TestParamInfo<ExportKill>& info) { return std::string(info.param.name); });

}  // namespace
