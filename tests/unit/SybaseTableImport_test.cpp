// The table import's reading of import files, its name checks, column mapping and value conversion; then the
// table import of the destination run, in-process on SQLite with the reference object database Shop.
#include "handles/SybaseTableImport.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "handles/SybaseDataHandle.h"
#include "platform/fs/Files.h"
#include "platform/text/Exception.h"
#include "service/VEKPelSQL.h"
#include "service/VEKPelUnit.h"
#include "tests/support/DatabaseLoad.h"
#include "tests/support/DriverGlobals.h"
#include "tests/support/TestEnv.h"

namespace {

using vektest::TempDir;

// Collects what ReadLine delivers until it returns false, so the tests can compare a whole file
// with one list.
std::vector<std::string> AllLines(const std::string& file) {
    TImportLineReader reader(file);
    std::vector<std::string> lines;
    std::string line;
    while (reader.ReadLine(line)) lines.push_back(line);
    return lines;
}

// CR, LF and the CR LF pair each end a line, and a line end at the close of the file opens no
// further empty line. In "a\r\r\nb" the first CR ends "a", then the second CR pairs with the LF
// and ends one empty line, which gives "a", "", "b".
TEST(ImportLineReader, LineEndsAndNul) {
    TempDir dir;
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"a\nb\0c\nd", {"a", "b"}},
        {"\n", {""}},
    };
    for (const Case& c : cases) {
        // The same file is overwritten for each case, so AllLines must open a new reader every
        // time.
        vek::WriteFileBytes(dir / "f.txt", c.bytes);
        EXPECT_EQ(AllLines(dir / "f.txt"), c.lines) << "bytes: " << c.bytes;
    }
}

TEST(ImportLineReader, LinesAcrossBlocksAndCrLfOnTheBoundary) {
    TempDir dir;
    // A CR as the last byte of the first 64 KiB block and its LF as the first of the next.
    std::string first(65535, 'x');
    // The 65535 bytes plus the CR make exactly 65536. The y line then runs from offset 65537 to
    // 135537, past the end of the second block at 131072, so the reader has to join pieces of two
    // blocks.
    const std::string bytes = first + "\r\n" + std::string(70000, 'y') + "\nz";
    vek::WriteFileBytes(dir / "f.txt", bytes);
    const auto lines = AllLines(dir / "f.txt");
    // A wrong count must end the test here, as the lines below index into the list.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], first);
    EXPECT_EQ(lines[1], std::string(70000, 'y'));
    EXPECT_EQ(lines[2], "z");
}

TEST(ImportLineReader, MissingFileAndOverlongLine) {
    TempDir dir;
    // The constructor itself opens the file, so a missing one is reported before any line is asked
    // for.
    EXPECT_THROW(TImportLineReader(dir / "none.txt"), vek::EFOpenError);
    // One byte over the limit and no line end: ReadLine has to raise instead of handing out a cut
    // line or gathering bytes without bound.
    vek::WriteFileBytes(dir / "long.txt", std::string(ImportMaxLineLength + 1, 'x'));
    TImportLineReader reader(dir / "long.txt");
    std::string line;
    EXPECT_THROW(reader.ReadLine(line), vek::Exception);
}

class ImportHeaderTest : public ::testing::Test {
protected:
    // Writes the bytes to a file and reads its header. On success it can also fetch the next line
    // from the same reader, which shows where ReadImportHeader left off and so where the data
    // starts.
    bool Read(const std::string& bytes, TImportHeader& header, std::string& error, std::string* firstData = nullptr) {
        vek::WriteFileBytes(dir_ / "f.txt", bytes);
        TImportLineReader reader(dir_ / "f.txt");
        const bool ok = ReadImportHeader(reader, false, header, error);
        if (ok && firstData) {
            // Cleared first, because the result of ReadLine is ignored: a file without data lines
            // then counts as "".
            firstData->clear();
            reader.ReadLine(*firstData);
        }
        return ok;
    }

    TempDir dir_;
    vektest::DriverGlobals globals_{dir_.dir(), {{24, "no names"}}};
};

// Blanks around the items are trimmed, a third item that is no option is passed over, "\;" stands
// for a semicolon inside a name, and empty lines before the header are skipped. The option is
// matched in either letter case but without trimming: with a blank before "$USE FIRST" the line
// after the header supplies the names as usual.
TEST_F(ImportHeaderTest, HeaderItemsAndNamesLine) {
    struct Case {
        std::string bytes;
        std::string table, procedure, names, firstData;
    } cases[] = {
        {"[Orders;LoadOrders]\nId\tQty\n1\t5\n", "Orders", "LoadOrders", "Id\tQty", "1\t5"},
        {"\n\n[ Orders ; P ; x]\nId\n1\n", "Orders", "P", "Id", "1"},
        {"[ImportData]\nA\n1\n", "ImportData", "", "A", "1"},
        {"[Or\\;ders;P]\nA\n", "Or;ders", "P", "A", ""},
        // "$USE FIRST": the header's text stands as the names line and the line after it is passed over.
        {"[T;P;$use first]\nskipped\ndata\n", "T", "P", "T;P;$use first", "data"},
        {"[T;P; $USE FIRST]\nnames\n", "T", "P", "names", ""},
        // Not bracketed: the line stands as the names line, no table.
        {"Id\tQty\nskipped\n1\t5\n", "", "", "Id\tQty", "1\t5"},
        {"[;LoadOrders]\nId\n", "", "LoadOrders", "Id", ""},
    };
    for (const Case& c : cases) {
        TImportHeader header;
        std::string error, data;
        // The fields of a refused header mean nothing, so the test ends at the first refusal.
        ASSERT_TRUE(Read(c.bytes, header, error, &data)) << c.bytes << ": " << error;
        EXPECT_EQ(header.Table, c.table) << c.bytes;
        EXPECT_EQ(header.Procedure, c.procedure) << c.bytes;
        EXPECT_EQ(header.NamesLine, c.names) << c.bytes;
        EXPECT_EQ(data, c.firstData) << c.bytes;
    }
}

// A names line that is empty gives the text of LangStrings[24], while one that is absent gives a
// list index error. The number is the index of the line that was wanted: 1 after a header on the
// first line, 2 when an empty line at index 0 precedes it.
TEST_F(ImportHeaderTest, RefusedFiles) {
    struct Case {
        std::string bytes, error;
    } cases[] = {
        {"", "no names"},
        {"\n\n\n", "no names"},
        {"[Orders;P]\n\n1\n", "no names"},
        {"[Orders;P]", "List index out of bounds (1)"},
        {"\n[Orders;P]\n", "List index out of bounds (2)"},
    };
    for (const Case& c : cases) {
        TImportHeader header;
        std::string error;
        EXPECT_FALSE(Read(c.bytes, header, error)) << c.bytes;
        EXPECT_EQ(error, c.error) << c.bytes;
    }
    // A line of blanks before the header is the first line: not bracketed, it stands as the names.
    TImportHeader header;
    std::string error;
    ASSERT_TRUE(Read("  \n[Orders]\nId\n", header, error));
    EXPECT_FALSE(header.Bracketed);
    EXPECT_EQ(header.Table, "");
}

TEST(ImportIdentifier, PlainNamesOnly) {
    // Letters and digits of any script.
    for (const char* good : {"Orders", "dbo.Orders", "Import_Data2", "$tmp#1", "LoadOrders", "T\u00e4",
                             "\u0417\u0430\u043a\u0430\u0437\u044b", "dbo.\u8a02\u55ae", "\u0661\u0662"})
        EXPECT_TRUE(IsImportIdentifier(good)) << good;
    // Quotes, separators, blanks and marks of any script, and bytes that are no character, stay out.
    for (const char* bad : {"", "Or'ders", "a;drop table x", "Order s", "a.b.c", ".a", "a.", "a\"b", "a`b",
                            "a(b)", "a-b", "a\tb", "P(1);--", "a\u2019b", "a\u00a0b", "a\uff1bb", "a\u202eb",
                            "a\u200bb", "T\xc3", "T\xe4", "a\u3002b"})
        EXPECT_FALSE(IsImportIdentifier(bad)) << bad;
    EXPECT_EQ(ShownName(std::string(100, 'a')), std::string(64, 'a') + "...");
    EXPECT_EQ(ShownName("a\nb"), "a?b");
}

TEST(ImportColumns, MappingByName) {
    struct Case {
        vek::TStrings table;
        std::string names;
        std::vector<int> map;
    } cases[] = {
        {{"Id", "Qty", "Session"}, "Id\tQty", {0, 1, -1}},
        {{"Qty", "Id"}, "Id\tQty\tExtra", {1, 0}},
        // A repeated name is numbered, so a column Qty2 takes the second one.
        {{"Qty", "Qty2"}, "Qty\tQty", {0, 1}},
        {{"ORDER NO", "order_no"}, "Order-No", {0, -1}},
        {{"id"}, " ID ", {0}},
        // Names are split and unescaped as the exporter writes them: one that ends in a backslash stays apart.
        {{"a\\", "b", "x\ty"}, "a\\\\\tb\tx\\-y", {0, 1, 2}},
        {{"a\tb"}, "a\\\tb", {0}},
    };
    for (const Case& c : cases) EXPECT_EQ(MapColumnsByName(c.table, c.names), c.map) << c.names;
    EXPECT_FALSE(UniqueNames);
}

TEST(ImportColumns, ManyNamesAreNumberedOnce) {
    std::string equal, distinct;
    for (int i = 0; i < 3000; ++i) equal += i ? "\tA" : "A";
    for (int i = 0; i < 20000; ++i) distinct += (i ? "\tName" : "Name") + std::to_string(i) + "x";
    const vek::TStringList numbered = SplitImportNames(equal);
    ASSERT_EQ(numbered.size(), 3000u);
    EXPECT_EQ(numbered[1], "A2");
    EXPECT_EQ(numbered.back(), "A3000");
    const vek::TStringList names = SplitImportNames(distinct);
    ASSERT_EQ(names.size(), 20000u);
    EXPECT_EQ(names.back(), "Name19999x");
    EXPECT_EQ(MapColumnsByName({"NAME19999X", "A"}, distinct), (std::vector<int>{19999, -1}));
}

// Values are split at TABs but not unescaped here: "\-" passes through unchanged. Backslashes pair
// up from the left, so of three before a TAB the first two form a pair and the third keeps the TAB
// in the value. A TAB at the end adds an empty last value.
TEST(ImportColumns, DataLineValues) {
    struct Case {
        std::string line;
        vek::TStrings values;
    } cases[] = {
        {"a\tb", {"a", "b"}},
        {"", {""}},
        {"a\t\tb\t", {"a", "", "b", ""}},
        {"a\\-b\tc", {"a\\-b", "c"}},
        // One backslash before the TAB keeps it in the value; an escaped backslash does not.
        {"a\\\tb\tc", {"a\tb", "c"}},
        {"a\\\\\tb", {"a\\\\", "b"}},
        {"a\\\\\\\tb", {"a\\\\\tb"}},
    };
    // Shared by the cases, so SplitImportValues has to replace the old contents and not append to
    // them.
    vek::TStrings values;
    for (const Case& c : cases) {
        SplitImportValues(c.line, values);
        EXPECT_EQ(values, c.values) << c.line;
    }
}

TEST(ImportColumns, RuleEntries) {
    struct Case {
        std::string entry;
        std::string name;
        bool nameOnly;
        char type, rule;
        std::string select;
    } cases[] = {
        {"A", "A", true, 'T', '-', ""},
        {" A ; ", "A", true, 'T', '-', ""},
        {"A;1;", "A", false, '1', '-', ""},
        {"A;;&", "A", false, 'T', '&', ""},
        {" B ; Date ; not in select x ", "B", false, 'D', 'N', "select x"},
        {"C;X;select Name from Customers", "C", false, 'X', 'L', "select Name from Customers"},
        {";;&&", "", false, 'T', 'L', "&&"},
    };
    for (const Case& c : cases) {
        const TImportRule rule = ParseImportRule(c.entry);
        EXPECT_EQ(rule.Name, c.name) << c.entry;
        EXPECT_EQ(rule.NameOnly, c.nameOnly) << c.entry;
        EXPECT_EQ(rule.Type, c.type) << c.entry;
        EXPECT_EQ(rule.Rule, c.rule) << c.entry;
        EXPECT_EQ(rule.Select, c.select) << c.entry;
    }
    for (const char letter : {'0', '1', 'D', 'H', 'M', 'T'}) EXPECT_TRUE(IsImportTypeLetter(letter)) << letter;
    for (const char letter : {'X', 'd', '\0', '2'}) EXPECT_FALSE(IsImportTypeLetter(letter)) << letter;
}

// Whole numbers share '0' and numbers with a fraction '1'. Date, time and the two combined have a
// letter each, and text, memo and Boolean fields all give 'T'.
TEST(ImportColumns, TypeLetters) {
    using vek::TFieldType;
    const std::pair<TFieldType, char> cases[] = {
        {TFieldType::ftSmallint, '0'}, {TFieldType::ftInteger, '0'}, {TFieldType::ftWord, '0'},
        {TFieldType::ftAutoInc, '0'},  {TFieldType::ftLargeint, '0'}, {TFieldType::ftFloat, '1'},
        {TFieldType::ftCurrency, '1'}, {TFieldType::ftBCD, '1'},      {TFieldType::ftDate, 'D'},
        {TFieldType::ftTime, 'H'},     {TFieldType::ftDateTime, 'M'}, {TFieldType::ftString, 'T'},
        {TFieldType::ftMemo, 'T'},     {TFieldType::ftBoolean, 'T'},
    };
    for (const auto& [type, letter] : cases) EXPECT_EQ(ImportTypeLetter(type), letter) << static_cast<int>(type);
}

// ---- the destination run ----

namespace fs = std::filesystem;
using vektest::DatabaseLoad;

TEST_F(DatabaseLoad, ImportsNamedAndGenericTablesThenArchives) {
    Property(31, "1");
    TFileList files = Drop({
        {"a.txt", "\r\n[Deliveries;CheckDeliveries]\r\nId\tCustomer\tQty\tPrice\tDelivered\tUnknown\r\n"
                  "1\tO'Brien\t2.5\t1.234,56\t05.03.2024\tx\r\n"
                  "2\ta\\-b\t3.5\t1,234.56\t\r\n   \r\n3\tc:\\\\dir\\\\\t\t\t\r\n"},
        {"b.csv", "[Customers]\nName\tID\nAnn\t7\n"},
        {"c", "[ImportData]\nignored\na\tb\tc\td\te\tf\tg\th\n"},
        {"d.txt", "[ImportMySQL]\nignored\nx\ty\n"},
    });
    ASSERT_EQ(Run(files), 0);

    EXPECT_EQ(Shop("SELECT count(*) FROM Deliveries"), "3");
    const std::string session = Shop("SELECT Session FROM Deliveries WHERE Id = 1");
    EXPECT_GE(std::stoi(session), 1);
    EXPECT_LE(std::stoi(session), 10000000);
    EXPECT_EQ(Shop("SELECT count(DISTINCT Session) FROM Deliveries"), "1");
    EXPECT_EQ(Shop("SELECT Customer || '|' || Qty || '|' || Price || '|' || Delivered FROM Deliveries WHERE Id = 1"),
              "O'Brien|2|1234.56|2024-03-05");
    // A half goes to the even neighbour; decimals keep their fraction; an empty date is NULL.
    EXPECT_EQ(Shop("SELECT Customer || '|' || Qty || '|' || Price || '|' || ifnull(Delivered, 'null') FROM Deliveries "
                   "WHERE Id = 2"),
              "a\tb|4|1234.56|null");
    // A value that ends in a backslash, escaped as the export writes it, keeps its columns apart.
    EXPECT_EQ(Shop("SELECT Customer || '|' || Qty || '|' || Price FROM Deliveries WHERE Id = 3"), "c:\\dir\\|0|0");
    EXPECT_EQ(Shop("SELECT Session || '|' || Path FROM ImportLog"), session + "|" + Work("a.txt"));

    EXPECT_EQ(Shop("SELECT Id || '|' || Name FROM Customers"), "7|Ann");
    EXPECT_EQ(Shop("SELECT F1 || F2 || F3 || F4 || F5 || F6 FROM ImportData"), "abcdef");
    EXPECT_NE(Shop("SELECT Session FROM ImportData"), "");

    EXPECT_TRUE(fs::exists(Archive("a.QM-")));
    EXPECT_TRUE(fs::exists(Archive("b.QM-")));
    EXPECT_TRUE(fs::exists(Archive("c.QM-")));
    EXPECT_EQ(Shop("SELECT F1 || F2 || ifnull(F3, '-') FROM ImportMySQL"), "xy-");
    EXPECT_FALSE(fs::exists(Work("a.txt")));
    EXPECT_TRUE(Logged("[DB conn] Loading the file " + Work("a.txt") + " ..."));
    EXPECT_TRUE(Logged("[DB conn] Finished delivering data to Shop."));
}

TEST_F(DatabaseLoad, FailingProcedureRollsTheFileBackAndStopsTheRun) {
    Property(31, "1");
    TFileList files = Drop({
        {"a.txt", "[Deliveries;CheckDeliveries]\nId\tQty\n4\t1\n5\t-1\n"},
        {"b.txt", "[Customers]\nId\n8\n"},
    });
    EXPECT_EQ(Run(files), -1);
    EXPECT_EQ(Shop("SELECT count(*) FROM Deliveries"), "0");
    EXPECT_EQ(Shop("SELECT count(*) FROM ImportLog"), "0");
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
    for (int i = 0; i < 129; ++i) columns += (i ? ", C" : "C") + std::to_string(i) + " INTEGER";
    vektest::SqliteExec(shopFile_, "CREATE TABLE Wide (" + columns + ")");
    TFileList files = Drop({{"w.txt", "[Wide]\nC0\n1\n"}});
    EXPECT_EQ(Run(files), -1);
    EXPECT_TRUE(LoggedPart("it has 129 columns, and at most 128 can be filled"));
    EXPECT_EQ(Shop("SELECT count(*) FROM Wide"), "0");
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

}  // namespace
