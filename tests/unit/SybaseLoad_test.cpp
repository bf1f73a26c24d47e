// The database driver as a task's destination, in-process on SQLite: the table import and the decoder loading of
// the load phase, with the object database's functions from the tests' extension.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>

#include "handles/SybaseDataHandle.h"
#include "handles/SybaseLoadCommit.h"
#include "handles/SybaseTableImport.h"
#include "platform/fs/Files.h"
#include "service/AppDirs.h"
#include "service/VEKDMUnit.h"
#include "service/VEKPelSQL.h"
#include "service/VEKPelUnit.h"
#include "tests/support/Databases.h"
#include "tests/support/DriverGlobals.h"
#include "tests/support/LevelledLog.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/ShopDatabase.h"
#include "tests/support/TestEnv.h"

namespace {

namespace fs = std::filesystem;

// Object 1 (a folder, the task's source, which carries the loading settings) and object 2 (the database "SHOP",
// the destination), task 1 between them; the work folder lies under backup/.
class DatabaseLoad : public ::testing::Test {
protected:
    void SetUp() override {
        VEKDM = &dm_;
        fs::create_directories(WorkDir());
    }
    void TearDown() override { VEKDM = nullptr; }

    void Property(int number, const std::string& value) {
        PelSQL("INSERT INTO SvoObjectsStn (Svoistvo, Glava, Stoinost) VALUES (?, 1, ?)",
               {vek::Variant(number), vek::Variant(value)});
    }
    std::string WorkDir() const { return BackupDir + "Task_1/"; }
    std::string Work(const std::string& name) const { return WorkDir() + name; }
    std::string Archive(const std::string& name) const { return WorkDir() + "Archive/" + name; }
    // Files in the work folder, as the source hands them over.
    TFileList Drop(const std::vector<std::pair<std::string, std::string>>& files) {
        TFileList list;
        for (const auto& [name, text] : files) {
            vek::WriteFileBytes(Work(name), text);
            list.push_back(Work(name));
        }
        return list;
    }
    std::int32_t Run(TFileList& files) {
        auto handle = TDataHandle::CreateHandle("Sybase");
        const THandleParams params{vek::Variant("SHOP"), vek::Variant(""), vek::Variant(""), vek::Variant(1),
                                   vek::Variant(2), vek::Variant(1)};
        return handle->ProcessData(params, files);
    }
    std::string Shop(const std::string& sql) const { return vektest::SqliteValue(shopFile_, sql); }
    // The work folder's files, as the next source run lists them (but for a file that blocks the archive).
    TFileList Left() const {
        TFileList left;
        for (const std::string& name : vek::ListFolderFiles(WorkDir()))
            if (name != "Archive") left.push_back(Work(name));
        return left;
    }
    std::vector<std::string> Waiting() const { return vek::ListFolderFiles(WorkDir() + ".loading"); }
    std::vector<std::string> Archived() const { return vek::ListFolderFiles(Archive("")); }

    // Each way of loading with two files whose rows are 1, 3 and 2, the query that lists the rows loaded, and the
    // line that a file which cannot move into the archive logs.
    struct LoadMode {
        const char* name;
        std::vector<std::pair<int, std::string>> properties;
        std::vector<std::pair<std::string, std::string>> files;
        std::string rows;
        std::string archiveFailure;
    };
    static const std::vector<LoadMode>& LoadModes() {
        static const std::string decoded =
            "SELECT group_concat(Line, ',') FROM (SELECT Line FROM DecodedLines ORDER BY Line)";
        static const std::vector<LoadMode> modes = {
            {"table import with sessions",
             {{31, "1"}},
             {{"a.txt", "[Deliveries;CheckDeliveries]\nId\tQty\n1\t1\n3\t1\n"}, {"b.txt", "[Deliveries]\nId\n2\n"}},
             "SELECT group_concat(Id, ',') FROM (SELECT Id FROM Deliveries ORDER BY Id)",
             "was imported, but could not be moved to the archive"},
            {"table import without sessions",
             {{31, "1"}},
             {{"a.txt", "[Customers]\nId\n1\n3\n"}, {"b.txt", "[Customers]\nId\n2\n"}},
             "SELECT group_concat(Id, ',') FROM (SELECT Id FROM Customers ORDER BY Id)",
             "was imported, but could not be moved to the archive"},
            {"per-line decoder", {{30, "1"}}, {{"a.txt", "1\n3\n"}, {"b.txt", "2\n"}}, decoded,
             "uploaded, but failed to delete."},
            {"whole-file decoder", {{30, "2"}, {35, "1"}}, {{"a.txt", "1\n3\n"}, {"b.txt", "2\n"}}, decoded,
             "uploaded, but failed to delete."},
        };
        return modes;
    }
    // The mode's settings, an empty object database and an empty work folder.
    void Use(const LoadMode& mode) {
        PelSQL("DELETE FROM SvoObjectsStn");
        for (const auto& [number, value] : mode.properties) Property(number, value);
        vektest::SqliteExec(shopFile_,
                            "DELETE FROM Customers; DELETE FROM Deliveries; DELETE FROM DecodedLines; "
                            "DELETE FROM ImportLog;");
        fs::remove_all(WorkDir());
        fs::create_directories(WorkDir());
    }
    bool Logged(const std::string& text) const {
        const auto texts = log_.Texts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    bool LoggedPart(const std::string& part) const { return log_.HasTextWith(part); }

    vektest::TempDir tmp_;
    vektest::DriverGlobals globals_{tmp_.dir() + "backup/",
                                    {{24, "No names line."},
                                     {25, "No table."},
                                     {131, "Delivering data to %s."},
                                     {133, "Finished delivering data to %s."},
                                     {142, "Loading the file %s"}}};
    vektest::LevelledLogCapture log_{tmp_.dir()};
    TVEKDM dm_;
    vektest::DriverDatabases databases_{
        dm_.MainDatabase, "INSERT INTO Objects (id, name, handle_id) VALUES (1, 'Inbox', 2), (2, 'Shop', 3);"
                          "INSERT INTO Tasks (id, source_id, dest_id) VALUES (1, 1, 2);"
                          "INSERT INTO RegFunctions (ID, name) VALUES (1, 'DecodeLine'), (2, 'DecodeFile');"};
    const std::string& shopFile_ = databases_.ShopFile();
};

// ---- table import ----

TEST_F(DatabaseLoad, ImportsNamedAndGenericTablesThenArchives) {
    Property(31, "1");
    // The first line with text names the table and, after a semicolon, a procedure; the next one
    // names the columns. The files vary in what may differ: leading empty lines, CRLF or LF, a
    // column unknown to the table, a row with too few cells, a line of blanks, and names in
    // another order or letter case. For ImportData and ImportMySQL the second line is passed over
    // and cells are filled by position.
    TFileList files = Drop({
        {"a.txt", "\r\n[Deliveries;CheckDeliveries]\r\nId\tCustomer\tQty\tPrice\tDelivered\tUnknown\r\n"
                  "1\tO'Brien\t2.5\t1.234,56\t05.03.2024\tx\r\n"
                  "2\ta\\-b\t3.5\t1,234.56\t\r\n   \r\n3\tc:\\\\dir\\\\\t\t\t\r\n"},
        {"b.csv", "[Customers]\nName\tID\nAnn\t7\n"},
        {"c", "[ImportData]\nignored\na\tb\tc\td\te\tf\tg\th\n"},
        {"d.txt", "[ImportMySQL]\nignored\nx\ty\n"},
    });
    ASSERT_EQ(Run(files), 0);

    // Three rows, because the line of blanks between the second and third is skipped.
    EXPECT_EQ(Shop("SELECT count(*) FROM Deliveries"), "3");
    // One session number is drawn per file and put in each of its rows, so the procedure can tell
    // them from the rows of other files.
    const std::string session = Shop("SELECT Session FROM Deliveries WHERE Id = 1");
    EXPECT_GE(std::stoi(session), 1);
    EXPECT_LE(std::stoi(session), 10000000);
    EXPECT_EQ(Shop("SELECT count(DISTINCT Session) FROM Deliveries"), "1");
    // The last separator in a number is the decimal one, so 1.234,56 and 1,234.56 both load as
    // 1234.56. The quantity 2.5 goes to the even neighbour 2, and the day-first date is stored as
    // year, month, day.
    EXPECT_EQ(Shop("SELECT Customer || '|' || Qty || '|' || Price || '|' || Delivered FROM Deliveries WHERE Id = 1"),
              "O'Brien|2|1234.56|2024-03-05");
    // A half goes to the even neighbour; decimals keep their fraction; an empty date is NULL.
    EXPECT_EQ(Shop("SELECT Customer || '|' || Qty || '|' || Price || '|' || ifnull(Delivered, 'null') FROM Deliveries "
                   "WHERE Id = 2"),
              "a\tb|4|1234.56|null");
    // A value that ends in a backslash, escaped as the export writes it, keeps its columns apart.
    EXPECT_EQ(Shop("SELECT Customer || '|' || Qty || '|' || Price FROM Deliveries WHERE Id = 3"), "c:\\dir\\|0|0");
    // The log row carries the session of the imported rows and the full path of the file.
    EXPECT_EQ(Shop("SELECT Session || '|' || Path FROM ImportLog"), session + "|" + Work("a.txt"));

    // The file lists Name before ID, so the values must have been matched by column name and
    // regardless of case.
    EXPECT_EQ(Shop("SELECT Id || '|' || Name FROM Customers"), "7|Ann");
    // The row has eight cells, a to h; the first six are compared here.
    EXPECT_EQ(Shop("SELECT F1 || F2 || F3 || F4 || F5 || F6 FROM ImportData"), "abcdef");
    EXPECT_NE(Shop("SELECT Session FROM ImportData"), "");

    // A table import archives under the extension .QM- in place of the old one, and adds it where
    // there was none, as for c.
    EXPECT_TRUE(fs::exists(Archive("a.QM-")));
    EXPECT_TRUE(fs::exists(Archive("b.QM-")));
    EXPECT_TRUE(fs::exists(Archive("c.QM-")));
    // The row has two cells, so the third column stays NULL.
    EXPECT_EQ(Shop("SELECT F1 || F2 || ifnull(F3, '-') FROM ImportMySQL"), "xy-");
    EXPECT_FALSE(fs::exists(Work("a.txt")));
    EXPECT_TRUE(Logged("[DB conn] Loading the file " + Work("a.txt") + " ..."));
    EXPECT_TRUE(Logged("[DB conn] Finished delivering data to Shop."));
}

TEST_F(DatabaseLoad, FailingProcedureRollsTheFileBackAndStopsTheRun) {
    Property(31, "1");
    // Delivery 4 is valid and delivery 5 is not. The procedure rejects the file after its rows
    // were inserted, so both have to disappear.
    TFileList files = Drop({
        {"a.txt", "[Deliveries;CheckDeliveries]\nId\tQty\n4\t1\n5\t-1\n"},
        {"b.txt", "[Customers]\nId\n8\n"},
    });
    EXPECT_EQ(Run(files), -1);
    EXPECT_EQ(Shop("SELECT count(*) FROM Deliveries"), "0");
    EXPECT_EQ(Shop("SELECT count(*) FROM ImportLog"), "0");
    // The customer file is fine in itself, but the run ends at the first failing file and never
    // opens a transaction for it.
    EXPECT_EQ(Shop("SELECT count(*) FROM Customers"), "0");
    EXPECT_TRUE(Logged("[DB conn]  Negative quantity in delivery 5"));
    EXPECT_TRUE(fs::exists(Work("a.txt")));
    EXPECT_TRUE(fs::exists(Work("b.txt")));
    EXPECT_FALSE(LoggedPart("Finished delivering"));
}

// A row that the table refuses when the held-back rows are written (before the procedure, or at the commit) is
// logged as itself, not with the bvrErrorMessage that an earlier file left on the connection.
TEST_F(DatabaseLoad, RefusedRowIsLoggedAsItselfNotWithAnEarlierFilesMessage) {
    Property(31, "1");
    vektest::SqliteExec(shopFile_, "CREATE TABLE Notes (Id INTEGER);"
                                   "CREATE TRIGGER NoteInfo AFTER INSERT ON Notes BEGIN"
                                   " SELECT vek_set_variable('bvrErrorMessage', 'stale info from InfoProc'); END;");
    for (const char* header : {"[Deliveries]", "[Deliveries;CheckDeliveries]"}) {
        SCOPED_TRACE(header);
        log_.Clear();
        TFileList files = Drop({{"a.txt", "[Notes]\nId\n1\n"}, {"b.txt", std::string(header) + "\nQty\n1\n"}});
        EXPECT_EQ(Run(files), -1);
        EXPECT_TRUE(fs::exists(Archive("a.QM-")));
        EXPECT_TRUE(Logged("[DB conn]  NOT NULL constraint failed: Deliveries.Id"));
        EXPECT_FALSE(LoggedPart("stale info"));
        EXPECT_EQ(Shop("SELECT count(*) FROM Deliveries"), "0");
        fs::remove(Work("b.txt"));
    }
}

// What the text exporter writes of a table, the table import reads back as the same table: values with every
// character the escapes stand for, NUL included, a value and a column name that end in a backslash, and names
// of a table and a column in another script. (The text has no NULL: a NULL text comes back as the empty text.)
TEST_F(DatabaseLoad, ExportReadBackByTheImportGivesTheSameTable) {
    Property(31, "1");
    const std::string columns = "(Name TEXT, \"Path\\\" TEXT, Qty INTEGER, Day DATE, \"T\u00e4\" TEXT";
    vektest::SqliteExec(shopFile_,
                        "CREATE TABLE Src " + columns + ");" + "CREATE TABLE \"Ziel\u00e4\" " + columns +
                            ", Session INTEGER);" +
                            "INSERT INTO Src VALUES ('a' || char(0) || 'b', 'c:\\dir\\', 1, '2024-03-05', 'x'),"
                            " ('tab' || char(9) || 'cr' || char(13) || char(10) || 'lf', '\\-\\.\\_\\0', 2, NULL,"
                            " '\u00fc'), ('', char(0), 3, '1899-12-30', NULL);");
    vek::TDatabase shop;
    shop.AliasName = "SHOP";
    shop.SetDatabaseName("ShopExport");
    vek::TQuery q;
    q.DatabaseName = "ShopExport";
    q.SetSQLText("SELECT * FROM Src");
    q.Open();
    TExportTxtOpts layout;
    layout.Header = false;
    std::string error;
    ExportDataSetToText(&q, nullptr, nullptr, "[Ziel\u00e4]", Work("AT_SHOP_00001.QMX"), error, layout);
    ASSERT_EQ(error, "");
    shop.Close();
    TFileList files{Work("AT_SHOP_00001.QMX")};
    ASSERT_EQ(Run(files), 0);
    const std::string rows = "SELECT group_concat(hex(Name) || ':' || hex(\"Path\\\") || ':' || Qty || ':' ||"
                             " ifnull(Day, '-') || ':' || ifnull(\"T\u00e4\", ''), '|') FROM (SELECT * FROM ";
    EXPECT_EQ(Shop(rows + "\"Ziel\u00e4\" ORDER BY Qty)"), Shop(rows + "Src ORDER BY Qty)"));
    EXPECT_EQ(Shop("SELECT count(*) FROM \"Ziel\u00e4\""), "3");
}

TEST_F(DatabaseLoad, RefusedImportFilesLeaveNothingBehind) {
    Property(31, "1");
    struct Case {
        std::string text, logged;
    } cases[] = {
        {"[Deliveries;CheckDeliveries(1);--]\nId\n1\n", "procedure name \"CheckDeliveries(1)\" is no plain identifier"},
        {"[Ord'ers]\nId\n1\n", "table name \"Ord'ers\" is no plain identifier"},
        {"[Deliveries x]\nId\n1\n", "table name \"Deliveries x\" is no plain identifier"},
        {"[Deliveries;Check Deliveries]\nId\n1\n", "procedure name \"Check Deliveries\" is no plain identifier"},
        {"[;CheckDeliveries]\nId\n1\n", "[DB conn] No table."},
        {"Id\tQty\n1\t2\n", "[DB conn] No table."},
        {"[Deliveries]\n\n1\n", "[DB conn] No names line."},
        {"[Deliveries]\nId\tQty\n1\tabc\n", "is not a valid"},
        // A number beyond 64 bits in an integer column does not convert either.
        {"[Deliveries]\nId\tQty\n1\t1e30\n", "'1E30' is not a valid integer value"},
        {"[Deliveries]\nId\tQty\n-9.3e18\t1\n", "is not a valid integer value"},
        {"[NoSuchTable]\nId\n1\n", "no such table"},
    };
    for (const Case& c : cases) {
        TFileList files = Drop({{"x.txt", c.text}});
        EXPECT_EQ(Run(files), -1) << c.text;
        EXPECT_TRUE(LoggedPart(c.logged)) << c.text;
        EXPECT_TRUE(fs::exists(Work("x.txt"))) << c.text;
        EXPECT_EQ(Shop("SELECT count(*) FROM Deliveries"), "0") << c.text;
        EXPECT_EQ(Shop("SELECT count(*) FROM ImportLog"), "0") << c.text;
    }
}

TEST_F(DatabaseLoad, TableOfMoreThan128ColumnsIsRefused) {
    Property(31, "1");
    std::string columns;
    // The loop builds C0 to C128, which is 129 columns and so one more than can be filled.
    for (int i = 0; i < 129; ++i) columns += (i ? ", C" : "C") + std::to_string(i) + " INTEGER";
    vektest::SqliteExec(shopFile_, "CREATE TABLE Wide (" + columns + ")");
    // The file fills a single column and is refused all the same, because the limit counts the
    // columns of the table and not those of the file.
    TFileList files = Drop({{"w.txt", "[Wide]\nC0\n1\n"}});
    EXPECT_EQ(Run(files), -1);
    EXPECT_TRUE(LoggedPart("it has 129 columns, and at most 128 can be filled"));
    EXPECT_EQ(Shop("SELECT count(*) FROM Wide"), "0");
}

TEST_F(DatabaseLoad, ArchiveNameTakenByAnOlderFileIsReplaced) {
    Property(31, "1");
    fs::create_directories(Archive(""));
    // The target name is taken in both places, the archive and the work folder, so neither a
    // leftover from an earlier run nor an older archived file may block the move.
    vek::WriteFileBytes(Archive("a.QM-"), "older");
    vek::WriteFileBytes(Work("a.QM-"), "older in the work folder");
    TFileList files = Drop({{"a.txt", "[Customers]\nId\n1\n"}});
    ASSERT_EQ(Run(files), 0);
    EXPECT_EQ(vek::ReadFileBytes(Archive("a.QM-")), "[Customers]\nId\n1\n");
    EXPECT_FALSE(fs::exists(Work("a.txt")));
    EXPECT_EQ(Shop("SELECT count(*) FROM Customers"), "1");
}

TEST_F(DatabaseLoad, ArchivedNamesTakeTheTimeStampWhenTheDatabaseObjectAsks) {
    // This setting belongs to object 2, the database, so the deletion for object 1 inside the loop
    // leaves it in place.
    PelSQL("INSERT INTO SvoObjectsStn (Svoistvo, Glava, Stoinost) VALUES (44, 2, '0')");
    // The stamp stands before the old name, as in 2026.12.01-09.15.00-a.txt. The table import ends
    // the name in QM- and the decoder keeps txt.
    const std::regex stamped(R"(\d{4}\.\d\d\.\d\d-\d\d\.\d\d\.\d\d-a\.(QM-|txt))");
    for (const char* property : {"31", "30"}) {
        PelSQL("DELETE FROM SvoObjectsStn WHERE Glava = 1");
        Property(std::stoi(property), "1");
        // The archive has to be empty before each pass, since the check below expects exactly one
        // file in it.
        fs::remove_all(Archive(""));
        // The same text serves both ways of loading: the import reads a table from it, and the
        // decoder just takes three lines.
        TFileList files = Drop({{"a.txt", "[Customers]\nId\n1\n"}});
        ASSERT_EQ(Run(files), 0) << property;
        const auto archived = vek::ListFolderFiles(Archive(""));
        ASSERT_EQ(archived.size(), 1u) << property;
        EXPECT_TRUE(std::regex_match(archived[0], stamped)) << archived[0];
    }
}

// No caller of the system passes column rules; the facility is reached through the file's import directly.
TEST_F(DatabaseLoad, ColumnRulesMapAGenericTableByNameAndCheckTheirTypeLetters) {
    LangStrings[26] = "Unknown column type %s in the rule %s.";
    T_Sybase_DataHandle handle;
    handle.Address = "SHOP";
    handle.ObjectID = 2;
    handle.TaskID = 1;
    ASSERT_TRUE(handle.Connect(""));
    vek::WriteFileBytes(Work("r.txt"), "A\tB\tC\nskipped\n1\t2\t3\n");
    // Rule i names the file column for table column i; "&" sets an unmapped column from an empty value.
    const vek::TStrings rules{"B;T;", "A;1;", "Missing;T;&", "C;T;NOT IN select Name from Customers"};
    vektest::SqliteExec(shopFile_, "INSERT INTO Customers (Id, Name) VALUES (1, 'seven c');");
    TTableImport import(handle, Work("r.txt"));
    EXPECT_TRUE(import.ImportFile("", &rules, nullptr));
    EXPECT_EQ(Shop("SELECT F1 || '|' || F2 || '|' || quote(F3) || '|' || F4 FROM ImportData"), "2|1|''|3");
    EXPECT_EQ(import.ColMaxLen[3], 7);
    EXPECT_EQ(std::string(import.ColTypes.data(), 4), "T1TT");

    // The imported file has left the work folder.
    vek::WriteFileBytes(Work("r.txt"), "A\tB\tC\nskipped\n1\t2\t3\n");
    const vek::TStrings bad{"A;X;"};
    EXPECT_FALSE(handle.ImportFile(Work("r.txt"), "", &bad, nullptr));
    EXPECT_TRUE(Logged("[DB conn] Unknown column type X in the rule A;X;."));
    handle.Disconnect();
}

// ---- decoder functions ----

TEST_F(DatabaseLoad, PerLineDecoderGetsBoundLinesInOneTransaction) {
    Property(30, "1");
    // The lines test what binding must preserve: a backslash at the end, an empty line, and a last
    // line without a line break. The file name holds an apostrophe as well.
    TFileList files = Drop({{"it's.txt", "O'Brien\r\ntrailing\\\r\n\r\nlast"}});
    ASSERT_EQ(Run(files), 0);
    // An apostrophe in a line reaches the decoder as a backtick, but the one in the file name is
    // left as it is. The empty line is passed on too, so there are four calls.
    EXPECT_EQ(Shop("SELECT group_concat(Line || '@' || FileName, '|') FROM DecodedLines ORDER BY Id"),
              "O`Brien@it's.txt|trailing\\@it's.txt|@it's.txt|last@it's.txt");
    EXPECT_TRUE(fs::exists(Archive("it's.txt")));
    EXPECT_TRUE(Logged("[DB conn] File " + Work("it's.txt") + " uploaded successfully."));
}

TEST_F(DatabaseLoad, FailingLineLeavesNothingOfItsFileAndStopsTheRun) {
    Property(30, "1");
    // The two lines before the failing one were already decoded, so an empty table shows that they
    // were rolled back and not merely that loading stopped.
    TFileList files = Drop({{"a.txt", "one\ntwo\nFAIL three\nfour\n"}, {"b.txt", "other\n"}});
    EXPECT_EQ(Run(files), -1);
    EXPECT_EQ(Shop("SELECT count(*) FROM DecodedLines"), "0");
    EXPECT_TRUE(fs::exists(Work("a.txt")));
    EXPECT_TRUE(fs::exists(Work("b.txt")));
    EXPECT_TRUE(Logged("[DB conn] File " + Work("a.txt") + " failed to upload."));
    EXPECT_TRUE(Logged("[DB conn]  Cannot decode: FAIL three"));
    // The second file is not even mentioned in the log, so the run ended before it was tried.
    EXPECT_FALSE(LoggedPart(Work("b.txt")));
}

// The lines go to the decoder in blocks of a number of lines or of bytes: whatever the number and the length of the
// lines and wherever a line fails, the calls run in line order, a failing line leaves nothing of its file and names
// itself, and the file waits for the next run.
TEST_F(DatabaseLoad, PerLineDecoderInBlocksKeepsLineOrderAndFailsWholeFiles) {
    Property(30, "1");
    const std::size_t n = DecoderBlockLines, third = DecoderBlockBytes / 3, half = DecoderBlockBytes / 2;
    struct Case {
        std::size_t lines;
        std::size_t failing;  // 1-based; 0: none
        std::size_t width;    // of the lines after the first two but for the failing one; 0: short lines
    } cases[] = {{1, 0, 0},         {n - 1, 0, 0},         {n, 0, 0},          {n + 1, 0, 0},
                 {2 * n + 3, 0, 0}, {n, 1, 0},             {n, n, 0},          {n + 1, n + 1, 0},
                 {2 * n + 3, n + 2, 0}, {2 * n + 3, 2 * n + 3, 0}, {n + 5, 0, third}, {7, 0, half},
                 {4, 0, DecoderBlockBytes + 1}, {9, 6, third}};
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lines) + " lines of " + std::to_string(c.width) + ", failing " +
                     std::to_string(c.failing));
        vektest::SqliteExec(shopFile_, "DELETE FROM DecodedLines;");
        log_.Clear();
        const std::string name = "f" + std::to_string(++serial) + ".txt";
        std::string text, expected;
        for (std::size_t i = 1; i <= c.lines; ++i) {
            std::string line = (i == c.failing ? "FAIL " : "it's ") + std::to_string(i) + " ";
            if (i > 2 && i != c.failing && c.width > line.size()) line.resize(c.width, 'x');
            text += line + (i % 3 ? "\n" : "\r\n");
            if (!expected.empty()) expected += "|";
            expected += "it`s " + std::to_string(i) + ":" + std::to_string(line.size()) + "@" + name;
        }
        TFileList files = Drop({{name, text}});
        if (c.failing == 0) {
            ASSERT_EQ(Run(files), 0);
            EXPECT_EQ(Shop("SELECT group_concat(rtrim(substr(Line, 1, 10), ' x') || ':' || length(Line) || '@' || "
                           "FileName, '|') FROM (SELECT Line, FileName FROM DecodedLines ORDER BY Id)"),
                      expected);
            EXPECT_TRUE(fs::exists(Archive(name)));
        } else {
            EXPECT_EQ(Run(files), -1);
            EXPECT_EQ(Shop("SELECT count(*) FROM DecodedLines"), "0");
            EXPECT_TRUE(fs::exists(Work(name)));
            EXPECT_TRUE(Logged("[DB conn] File " + Work(name) + " failed to upload."));
            EXPECT_TRUE(LoggedPart("[DB conn]  Cannot decode: FAIL " + std::to_string(c.failing) + " "));
            fs::remove(Work(name));
        }
    }
}

// A file without line breaks cannot fill the memory: a line past the limit fails its file and is named.
TEST_F(DatabaseLoad, PerLineDecoderRefusesAnOverlongLine) {
    Property(30, "1");
    TFileList files = Drop({{"long.txt", "short\n" + std::string(DecoderMaxLineLength + 1, 'x')}});
    EXPECT_EQ(Run(files), -1);
    EXPECT_EQ(Shop("SELECT count(*) FROM DecodedLines"), "0");
    EXPECT_TRUE(fs::exists(Work("long.txt")));
    EXPECT_TRUE(Logged("[DB conn]  Line 2 of \"" + Work("long.txt") + "\" is longer than " +
                       std::to_string(DecoderMaxLineLength) + " bytes"));
}

TEST_F(DatabaseLoad, WholeFileDecoderAndItsRefusal) {
    Property(30, "2");
    Property(35, "1");
    // The first file is accepted and the second refused, which shows that each file is a
    // transaction of its own.
    TFileList files = Drop({{"a.txt", "x\ny"}, {"b.txt", "z\nBAD\n"}});
    // One refused file makes the whole run report failure, although the first one was loaded.
    EXPECT_EQ(Run(files), -1);
    // The z that stands before BAD in the second file is missing here, so a refusal leaves nothing
    // of its file.
    EXPECT_EQ(Shop("SELECT group_concat(Line, '|') FROM DecodedLines ORDER BY Id"), "x|y");
    EXPECT_TRUE(fs::exists(Archive("a.txt")));
    EXPECT_TRUE(fs::exists(Work("b.txt")));
    EXPECT_TRUE(Logged("[DB conn] Bad line: BAD"));
    EXPECT_TRUE(Logged("[DB conn] File " + Work("b.txt") + " failed to upload."));
}

TEST_F(DatabaseLoad, ReadOnlyFileLoadsAndItsSizeIsReported) {
    Property(30, "1");
    TFileList files = Drop({{"r.txt", std::string(300, 'r')}});
    // Loading needs read access alone. Renaming the file into the archive depends on the
    // permissions of the folders, not on those of the file.
    chmod(files[0].c_str(), 0444);
    ASSERT_EQ(Run(files), 0);
    // The size is not logged in bytes: 300 bytes are reported as 2.
    EXPECT_TRUE(Logged("  File size:2"));
    EXPECT_TRUE(fs::exists(Archive("r.txt")));
}

TEST_F(DatabaseLoad, NoWayToLoadFailsOnlyWhenFilesWait) {
    // Neither 30 nor 31 is set, so there is no way to load. With no files waiting that is no
    // error; with one waiting it is, and the file stays.
    TFileList none;
    EXPECT_EQ(Run(none), 0);
    TFileList files = Drop({{"a.txt", "x"}});
    EXPECT_EQ(Run(files), -1);
    EXPECT_TRUE(Logged("[DB conn] No job was done!"));
    EXPECT_TRUE(fs::exists(Work("a.txt")));
}

// ---- faults ----

TEST(LoadingEntry, NamesOfTheLoadingFolder) {
    struct Case {
        std::string name;
        bool ok;
        char kind;
        std::int32_t number;
        std::string file;
    } cases[] = {
        {"S4242.a.txt", true, 'S', 4242, "a.txt"},
        {"C1.a.QM-", true, 'C', 1, "a.QM-"},
        {"S10000000.S1.x", true, 'S', 10000000, "S1.x"},
        {"S.a", false, 0, 0, ""},
        {"Sx.a", false, 0, 0, ""},
        {"S1a", false, 0, 0, ""},
        {"S1.", false, 0, 0, ""},
        {"X1.a", false, 0, 0, ""},
        {"s1.a", false, 0, 0, ""},
        {"S99999999999.a", false, 0, 0, ""},
    };
    for (const Case& c : cases) {
        TLoadingEntry entry;
        ASSERT_EQ(ParseLoadingEntry(c.name, entry), c.ok) << c.name;
        if (!c.ok) continue;
        EXPECT_EQ(entry.Kind, c.kind) << c.name;
        EXPECT_EQ(entry.Number, c.number) << c.name;
        EXPECT_EQ(entry.Name, c.file) << c.name;
    }
}

// Only a name of the loading folder makes the destination run without files.
TEST(LoadingEntry, LoadsWaitWhileTheLoadingFolderHoldsAnEntry) {
    vektest::TempDir work;
    EXPECT_FALSE(LoadsWait(work.dir()));
    std::filesystem::create_directory(work / ".loading");
    EXPECT_FALSE(LoadsWait(work.dir()));
    vek::WriteFileBytes(work / ".loading/notes.txt", "x");
    EXPECT_FALSE(LoadsWait(work.dir()));
    vek::WriteFileBytes(work / ".loading/C1.a.txt", "x");
    EXPECT_TRUE(LoadsWait(work.dir()));
}

// The Nth statement, row post or commit fails, for every N until none fires; a second run without faults then
// finishes the work. Whatever failed, each file's rows are there exactly once and each file is archived once.
TEST_F(DatabaseLoad, AFaultAnywhereLosesNothingAndLoadsNothingTwice) {
    for (const LoadMode& mode : LoadModes()) {
        for (const vek::TDbCall kind : {vek::dcExecute, vek::dcPost, vek::dcCommit}) {
            bool fired = true;
            for (int n = 1; fired; ++n) {
                SCOPED_TRACE(std::string(mode.name) + ", call kind " + std::to_string(kind) + ", call " +
                             std::to_string(n));
                Use(mode);
                TFileList files = Drop(mode.files);
                vek::DbFaults.FailNth(kind, n);
                try {
                    Run(files);
                } catch (const std::exception&) {
                    // A failing property read leaves the run; the files stay for the next one.
                }
                fired = vek::DbFaults.Calls(kind) >= n;
                vek::DbFaults.Reset();
                TFileList left = Left();
                EXPECT_EQ(Run(left), 0);
                EXPECT_EQ(Shop(mode.rows), "1,2,3");
                EXPECT_TRUE(Left().empty());
                EXPECT_TRUE(Waiting().empty());
                EXPECT_EQ(Archived().size(), 2u);
            }
        }
    }
}

// The same for the file calls of the load and of its move into the archive: a file that was committed is never
// loaded again, one that was not is loaded by the next run.
TEST_F(DatabaseLoad, AFailingFileCallLosesNothingAndLoadsNothingTwice) {
    for (const LoadMode& mode : LoadModes()) {
        for (const vek::TFileCall kind : {vek::fcCreate, vek::fcRename, vek::fcDelete}) {
            bool fired = true;
            for (int n = 1; fired; ++n) {
                SCOPED_TRACE(std::string(mode.name) + ", file call " + vek::FileCallNames[kind] + " " +
                             std::to_string(n));
                Use(mode);
                TFileList files = Drop(mode.files);
                vek::FileFaults.FailNth(kind, n);
                Run(files);
                fired = vek::FileFaults.Calls(kind) >= n;
                vek::FileFaults.Reset();
                TFileList left = Left();
                EXPECT_EQ(Run(left), 0);
                EXPECT_EQ(Shop(mode.rows), "1,2,3");
                EXPECT_TRUE(Left().empty());
                EXPECT_TRUE(Waiting().empty());
                EXPECT_EQ(Archived().size(), 2u);
            }
        }
    }
}

// An archive that cannot take the files (a file named Archive in its place, a read-only folder): each file is
// loaded once, leaves the work folder all the same and waits; later runs load nothing again and fail until the
// archive can take the files, then move them there.
TEST_F(DatabaseLoad, AnArchiveThatCannotTakeTheFilesNeverLoadsOneTwice) {
    struct Blocker {
        const char* name;
        std::function<std::unique_ptr<vektest::ReadOnlyFolder>(const std::string&)> make;
        std::function<void()> clear;
    };
    const std::string archive = Archive("");
    const Blocker blockers[] = {
        {"a file named Archive",
         [&](const std::string&) {
             vek::WriteFileBytes(WorkDir() + "Archive", "a file where the folder should be");
             return std::unique_ptr<vektest::ReadOnlyFolder>();
         },
         [&] { fs::remove(WorkDir() + "Archive"); }},
        {"a read-only archive folder",
         [&](const std::string& folder) {
             fs::create_directories(folder);
             return std::make_unique<vektest::ReadOnlyFolder>(folder);
         },
         [] {}},
    };
    for (const LoadMode& mode : LoadModes()) {
        for (const Blocker& blocker : blockers) {
            SCOPED_TRACE(std::string(mode.name) + ", " + blocker.name);
            Use(mode);
            auto readOnly = blocker.make(archive);
            if (readOnly && !readOnly->Active()) continue;
            TFileList files = Drop(mode.files);
            EXPECT_EQ(Run(files), -1);
            EXPECT_TRUE(LoggedPart(mode.archiveFailure));
            EXPECT_EQ(Shop(mode.rows), "1,2,3");
            EXPECT_TRUE(Left().empty());
            EXPECT_EQ(Waiting().size(), 2u);

            for (int run = 0; run < 2; ++run) {
                TFileList left = Left();
                EXPECT_EQ(Run(left), -1);
                EXPECT_EQ(Shop(mode.rows), "1,2,3");
                EXPECT_EQ(Waiting().size(), 2u);
            }
            EXPECT_TRUE(LoggedPart("still cannot be moved to the archive"));

            if (readOnly) readOnly->Release();
            blocker.clear();
            TFileList left = Left();
            EXPECT_EQ(Run(left), 0);
            EXPECT_EQ(Shop(mode.rows), "1,2,3");
            EXPECT_TRUE(Waiting().empty());
            EXPECT_EQ(Archived().size(), 2u);
        }
    }
}

}  // namespace
