// The table import's reading of import files, its name checks, column mapping and value conversion.
#include "handles/SybaseTableImport.h"

#include <gtest/gtest.h>

#include "platform/fs/Files.h"
#include "platform/text/Exception.h"
#include "service/VEKPelSQL.h"
#include "service/VEKPelUnit.h"
#include "tests/support/DriverGlobals.h"
#include "tests/support/TestEnv.h"

namespace {

using vektest::TempDir;

std::vector<std::string> AllLines(const std::string& file) {
    TImportLineReader reader(file);
    std::vector<std::string> lines;
    std::string line;
    while (reader.ReadLine(line)) lines.push_back(line);
    return lines;
}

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
        vek::WriteFileBytes(dir / "f.txt", c.bytes);
        EXPECT_EQ(AllLines(dir / "f.txt"), c.lines) << "bytes: " << c.bytes;
    }
}

TEST(ImportLineReader, LinesAcrossBlocksAndCrLfOnTheBoundary) {
    TempDir dir;
    // A CR as the last byte of the first 64 KiB block and its LF as the first of the next.
    std::string first(65535, 'x');
    const std::string bytes = first + "\r\n" + std::string(70000, 'y') + "\nz";
    vek::WriteFileBytes(dir / "f.txt", bytes);
    const auto lines = AllLines(dir / "f.txt");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], first);
    EXPECT_EQ(lines[1], std::string(70000, 'y'));
    EXPECT_EQ(lines[2], "z");
}

TEST(ImportLineReader, MissingFileAndOverlongLine) {
    TempDir dir;
    EXPECT_THROW(TImportLineReader(dir / "none.txt"), vek::EFOpenError);
    vek::WriteFileBytes(dir / "long.txt", std::string(ImportMaxLineLength + 1, 'x'));
    TImportLineReader reader(dir / "long.txt");
    std::string line;
    EXPECT_THROW(reader.ReadLine(line), vek::Exception);
}

class ImportHeaderTest : public ::testing::Test {
protected:
    bool Read(const std::string& bytes, TImportHeader& header, std::string& error, std::string* firstData = nullptr) {
        vek::WriteFileBytes(dir_ / "f.txt", bytes);
        TImportLineReader reader(dir_ / "f.txt");
        const bool ok = ReadImportHeader(reader, false, header, error);
        if (ok && firstData) {
            firstData->clear();
            reader.ReadLine(*firstData);
        }
        return ok;
    }

    TempDir dir_;
    vektest::DriverGlobals globals_{dir_.dir(), {{24, "no names"}}};
};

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
        ASSERT_TRUE(Read(c.bytes, header, error, &data)) << c.bytes << ": " << error;
        EXPECT_EQ(header.Table, c.table) << c.bytes;
        EXPECT_EQ(header.Procedure, c.procedure) << c.bytes;
        EXPECT_EQ(header.NamesLine, c.names) << c.bytes;
        EXPECT_EQ(data, c.firstData) << c.bytes;
    }
}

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

}  // namespace
