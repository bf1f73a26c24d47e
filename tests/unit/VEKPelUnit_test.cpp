/*
 * Pins down the string routines and the language file loader, mostly with tables of inputs and
 * exact results. Several routines edit their argument in place or depend on shared settings, so
 * small wrappers and guard objects copy the text or switch a setting for one test. The language
 * tests write a .lng file into a temporary program folder, call LoadLanguage and then read the
 * global LangStrings that it fills.
 */
#include "service/VEKPelUnit.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/fs/Files.h"
#include "platform/text/DateTime.h"
#include "platform/text/Exception.h"
#include "platform/text/Format.h"
#include "service/AppDirs.h"
#include "tests/support/TestEnv.h"

using vek::TStrings;
using vektest::ScopedEnv;

namespace {

std::string Unescaped(std::string s) {
    UnescapeText(s);
    return s;
}

std::string Escaped(std::string s) {
    EscapeText(s);
    return s;
}

// UniqueNames on for one test.
class UniqueNamesOn {
public:
    UniqueNamesOn() { UniqueNames = true; }
    // Sets false and not an earlier value, so these objects must not be nested. It also runs when
    // a test leaves early.
    ~UniqueNamesOn() { UniqueNames = false; }
};

// Sets the shared decimal separator to a point and puts the old one back at the end of the test.
class PointSeparator {
public:
    PointSeparator() : saved_(vek::FormatSettings().DecimalSeparator) { vek::FormatSettings().DecimalSeparator = '.'; }
    ~PointSeparator() { vek::FormatSettings().DecimalSeparator = saved_; }

private:
    char saved_;
};

}  // namespace

TEST(StringRoutines, UnescapeText) {
    struct Case {
        std::string text, expected;
    };
    // The text is read pair by pair from the left: three backslashes and a minus give a backslash
    // and a tab, but two and a minus give a backslash and a plain minus. Replacing one sequence
    // after another would mix these up. An unknown pair or a single backslash at the end stays.
    const Case cases[] = {
        {"a\\-b", "a\tb"},       {"\\.\\_", "\r\n"},     {"a\\\\b", "a\\b"},  {"a\\", "a\\"},
        {"\\x", "\\x"},          {"\\\\\\-", "\\\t"},    {"\\\\-", "\\-"},    {"", ""},
        {"\\", "\\"},            {"plain", "plain"},     {"\\\\\\", "\\\\"},
        {"a\\0b", std::string("a\0b", 3)}, {"\\\\0", "\\0"},
    };
    for (const Case& c : cases) EXPECT_EQ(Unescaped(c.text), c.expected) << c.text;
}

TEST(StringRoutines, EscapeTextIsUndoneByUnescapeText) {
    EXPECT_EQ(Escaped("a\tb\rc\nd\\e"), "a\\-b\\.c\\_d\\\\e");
    EXPECT_EQ(Escaped(std::string("a\0b", 3)), "a\\0b");
    for (std::string text : {"\\-", "\\.", "\\_", "\\", "a\\\\-b", "\t\\\t", "x\\", "", "\r\n\\\\_", "\\0"})
        EXPECT_EQ(Unescaped(Escaped(text)), text) << text;
    // Built with a length, because the texts in the loop above start as const char* and would end
    // at the first NUL.
    const std::string nul("\0\\\0", 3);
    EXPECT_EQ(Unescaped(Escaped(nul)), nul);
}

TEST(StringRoutines, RemoveSymbolsKeepsLettersDigitsAndTheNonSymbols) {
    // Space and ASCII punctuation go, except @, the underscore and the backquote.
    EXPECT_EQ(RemoveSymbols(" !\"#$%&'()*+,-./:;<=>?[\\]^{|}~"), "");
    EXPECT_EQ(RemoveSymbols("a@b_c`d1\x7F\x80\xFF\t"), "a@b_c`d1\x7F\x80\xFF\t");
    EXPECT_EQ(RemoveSymbols("Order No."), "OrderNo");
}

TEST(StringRoutines, ParseFloat) {
    PointSeparator point;
    struct Case {
        const char* text;
        double expected;
    };
    // With both separators present the last one is the decimal one, so 1,234.56 and 1.234,56 are
    // equal. A single comma is decimal too: 1,234 is 1.234. In 1.000.000 the last point counts and
    // the first is dropped, which gives 1000.
    const Case cases[] = {
        {"1,234.56", 1234.56}, {"1.234,56", 1234.56}, {"1,234", 1.234}, {"- 12 %", -12}, {"", 0},
        {"-", 0},              {"1e-3", 0.001},       {"-1e-3", -1000}, {"42", 42},      {" 3,5 ", 3.5},
        {"1.000.000", 1000.0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(ParseFloat(c.text), c.expected) << c.text;
    for (const char* bad : {"12kg", "abc"}) EXPECT_THROW(ParseFloat(bad), vek::EConvertError) << bad;
    // The loop has already shown that this throws; here the message is checked, which quotes the
    // text passed in.
    try {
        ParseFloat("12kg");
    } catch (const vek::EConvertError& e) {
        EXPECT_STREQ(e.what(), "'12kg' is not a valid floating point value");
    }
}

TEST(StringRoutines, FindInListWithGrowingTolerance) {
    struct Case {
        const char* name;
        TStrings list;
        int expected;
    };
    // A looser comparison is tried only after a stricter one has failed for the whole list, so
    // order-no at 2 beats ORDERNO. at 0. Case is ignored from the start: a finds A at 0. An
    // underscore is not skipped as a hyphen is, so order_no does not match.
    const Case cases[] = {
        {"Order-No", {"x", "ORDER-NO"}, 1},
        {"Order-No", {"Order No"}, 0},
        {"Order-No", {"ORDERNO."}, 0},
        {"Order-No", {"order_no"}, -1},
        {"Order-No", {"ORDERNO.", "Order No", "order-no"}, 2},  // the first pass that finds decides
        {" name ", {"NAME"}, 0},
        {" name ", {"x", " name "}, 1},
        {"a", {"A", "a"}, 0},
        {"a", {}, -1},
        {"", {"", "x"}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(FindInList(c.name, c.list), c.expected) << c.name;
}

TEST(StringRoutines, FindInListUpperCasesTheLettersOfTheCodePage) {
    vektest::ScopedEnv cp("VEK_ANSI_CODEPAGE", "CP1251");
    EXPECT_EQ(FindInList("\xE8\xEC\xE5", {"\xC8\xCC\xC5"}), 0);  // "име" finds "ИМЕ"
}

TEST(StringRoutines, CutToken) {
    struct Case {
        std::string text;
        char delimiter;
        std::string token, rest;
    };
    // An empty token does not mean the end: ;x gives an empty token and leaves x. Without a
    // delimiter the whole text becomes the token and nothing is left, so a loop has to test the
    // remaining text.
    const Case cases[] = {
        {" Orders ; LoadOrders ", ';', "Orders", "LoadOrders"},
        {"a;b;c", ';', "a", "b;c"},
        {" alone ", ';', "alone", ""},
        {";x", ';', "", "x"},
        {"", ';', "", ""},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        std::string token = "stale";
        CutToken(text, c.delimiter, token);
        EXPECT_EQ(token, c.token) << c.text;
        EXPECT_EQ(text, c.rest) << c.text;
    }
}

TEST(StringRoutines, FormatNumberMask) {
    struct Case {
        const char* mask;
        double number;
        const char* expected;
    };
    // Digits fill the mask from the right, so 0,00 turns 12345 into 123,45. Longer numbers are not
    // cut, and a comma with no digit before it is dropped. Halves round away from zero: -2.5 gives
    // -3. 0.0049999999 counts as 0.005 and becomes 0.01, while 0.0049999 does not.
    const Case cases[] = {
        {"00000", 42, "00042"},        {"00000", 123456, "123456"},  {"#,##0", 1234, "1,234"},
        {"#,##0", 5, "5"},             {"#,##0", -1234, "-1,234"},   {"0,00", 12345, "123,45"},
        {"#,##0.00", 1234.5, "1,234.50"}, {"0.##", 2.5, "2.5"},      {"0.##", 2, "2"},
        {"0.00", 0.125, "0.13"},       {"", 7.6, "8"},               {"#", 0, "0"},
        {"#,##0", 234, "234"},         {"#,##0", 12, "12"},          {"0.00", -0.125, "-0.13"},
        {"0.0#", 1.5, "1.5"},         {"#.##", 0.5, "0.5"},         {"", -2.5, "-3"},
        {"0.00", 0.0049999, "0.00"},   {"0.00", 0.0049999999, "0.01"}, {"0.##", 1.004, "1"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatNumberMask(c.mask, c.number), c.expected) << c.mask << " " << c.number;
    EXPECT_THROW(FormatNumberMask("0.00", 1e30), vek::Exception);
}

TEST(StringRoutines, SplitFields) {
    struct Case {
        std::string text;
        TStrings expected;
    };
    // Each delimiter without a backslash before it starts a new field, so a;b; ends in an empty
    // field and an empty text is one empty field. Fields keep their blanks.
    const Case cases[] = {
        {"a;b;;c", {"a", "b", "", "c"}},
        {"a\\;b;c", {"a;b", "c"}},
        {"a\\;b", {"a;b"}},
        {"a;b;", {"a", "b", ""}},
        {"", {""}},
        {"abc", {"abc"}},
        {"a\\\\;b", {"a\\;b"}},  // an escaped backslash still joins
        {"a\\;\\;b", {"a;;b"}},
        {" a ; b ", {" a ", " b "}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitFields(c.text, ';'), c.expected) << c.text;
    TStrings target{"old"};
    EXPECT_EQ(&SplitFieldsEx("x|y", '|', '#', target), &target);
    EXPECT_EQ(target, (TStrings{"x", "y"}));
}

TEST(StringRoutines, SplitFieldsWithUniqueNames) {
    UniqueNamesOn on;
    struct Case {
        std::string text;
        TStrings expected;
    };
    // A repeated name loses its trailing digits and gets the first free number from 2 on: a second
    // B12 becomes B2, and in A;A2;A the last becomes A3 because A2 is taken. A repeated empty name
    // starts from F. Names differing only in case or symbols count as repeats but keep their own
    // spelling.
    const Case cases[] = {
        {"ID;Name;ID;ID", {"ID", "Name", "ID2", "ID3"}},
        {";", {"", "F2"}},
        {"B12;B12", {"B12", "B2"}},
        {"A;A2;A", {"A", "A2", "A3"}},
        {"7;7", {"7", "2"}},
        {"Order-No;ORDER NO", {"Order-No", "ORDER NO2"}},
        {"a;A;a", {"a", "A2", "a3"}},
        // A name joined to the one before it is no longer taken by itself; counting goes on from where it is free.
        {"A\\;B;A", {"A;B", "A"}},
        {"A;A;A3\\;A;A", {"A", "A2", "A3;A4", "A3"}},
        {"A;x\\;A;A", {"A", "x;A2", "A2"}},
        // An entry is compared untrimmed: one with a control character in front leaves its counter free.
        {";\x02;\x01", {"", "\x02" "2", "\x01" "2"}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitFields(c.text, ';'), c.expected) << c.text;
}

TEST(StringRoutines, Padding) {
    struct Case {
        void (*pad)(std::string&, std::int32_t, char);
        std::string text;
        int width;
        std::string expected;
    };
    // The result has exactly the given width. Too long a text loses its end, even with PadLeft,
    // and a width of zero or less empties it. When centring, the odd fill character goes to the
    // right.
    const Case cases[] = {
        {PadCenter, "ab", 5, "*ab**"}, {PadCenter, "ab", 4, "*ab*"}, {PadCenter, "abc", 2, "ab"},
        {PadLeft, "12345", 3, "123"},  {PadLeft, "7", 3, "**7"},     {PadRight, "7", 3, "7**"},
        {PadRight, "abc", 3, "abc"},   {PadRight, "abc", 0, ""},     {PadLeft, "abc", -1, ""},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        c.pad(text, c.width, '*');
        EXPECT_EQ(text, c.expected) << c.text << " " << c.width;
    }
}

TEST(StringRoutines, ConvertCyrillic) {
    std::string all;
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    EXPECT_EQ(ConvertCyrillic(all, 0), all);
    const std::string dos = ConvertCyrillic(all, 2);
    const std::string block = ConvertCyrillic(all, 1);
    // In CP1251 the letters А to я are 0xC0 to 0xFF. Mode 1 moves them down as one block; mode 2
    // splits them as CP866 does, so я (0xFF) becomes 0xEF there and 0xBF in mode 1.
    for (int c = 0; c < 256; ++c) {
        const unsigned char d = static_cast<unsigned char>(dos[c]);
        const unsigned char b = static_cast<unsigned char>(block[c]);
        if (c >= 0xC0 && c <= 0xEF) {
            EXPECT_EQ(d, c - 64);
            EXPECT_EQ(b, c - 64);
        } else if (c >= 0xF0) {
            EXPECT_EQ(d, c - 16);
            EXPECT_EQ(b, c - 64);
        } else {
            EXPECT_EQ(d, c);  // ASCII, Ё (0xA8) and ё (0xB8) included
            EXPECT_EQ(b, c);
        }
    }
    EXPECT_EQ(ConvertCyrillic("\xFF", 1), "\xBF");
    // Mode 7 gives the same as mode 1.
    EXPECT_EQ(ConvertCyrillic("\xFF", 7), "\xBF");
}

TEST(StringRoutines, SmallHelpers) {
    EXPECT_EQ(IntMin(3, -4), -4);
    EXPECT_EQ(IntMax(3, -4), 3);
    std::string s = "ab";
    DeleteLastChar(s);
    EXPECT_EQ(s, "a");
    s.clear();
    DeleteLastChar(s);
    EXPECT_EQ(s, "");
    s = "a,b,c";
    ReplaceChar(s, ',', '.');
    EXPECT_EQ(s, "a.b.c");
}

namespace {

// A program folder of its own with the user's language set to English, AppDir pointing at it.
class LanguageTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedAppDir_ = AppDir;
        AppDir = temp_.dir();
    }
    // Only AppDir is put back here; LangStrings keeps what the last load left, so a test has to
    // load before it reads them.
    void TearDown() override { AppDir = savedAppDir_; }
    void WriteLanguage(const std::string& name, const std::string& text) {
        vek::WriteFileBytes(temp_ / (name + ".lng"), text);
    }
    TStrings Load(const std::string& text) {
        WriteLanguage("English", text);
        LoadLanguage();
        return LangStrings;
    }

    vektest::TempDir temp_;
    // The two variables that would outrank LANG are cleared, so C decides and the file read is
    // English.lng.
    ScopedEnv lcAll_{"LC_ALL", nullptr};
    ScopedEnv lcMessages_{"LC_MESSAGES", nullptr};
    ScopedEnv lang_{"LANG", "C"};
    std::string savedAppDir_;
};

}  // namespace

TEST_F(LanguageTest, EntryTexts) {
    struct Case {
        const char* line;
        const char* text;
    };
    // The text starts at the sixth character, whatever the first five are. Two slashes begin a
    // note anywhere, even inside a web address, and the blanks before them go; without a note,
    // trailing blanks stay.
    const Case cases[] = {
        {"S000=Message", "Message"},
        {"S000=word  // a note", "word"},
        {"S000=see http://example.com/x", "see http:"},
        {"S000=a\\-b", "a\tb"},
        {"S000=a\\.\\_b\\\\", "a\r\nb\\"},
        {"S000=", ""},
        {"abc", ""},
        {"XXXXXkept as is ", "kept as is "},
        {"S000=//only a note", ""},
        {"S000=tab\t// note", "tab"},
        {"S000=  lead", "  lead"},
        {"S000=%s is %d", "%s is %d"},
    };
    for (const Case& c : cases) {
        const TStrings strings = Load(std::string("[Strings]\n") + c.line + "\n");
        EXPECT_EQ(strings.at(0), c.text) << c.line;
    }
}

TEST_F(LanguageTest, ThreeEntriesAreFollowedByTheDefaultCaptions) {
    // The defaults fill only the positions the file leaves open, here 3 and 4, and LangCaptions
    // shows the same values.
    const TStrings strings = Load("[Strings]\nS000=One\nS001=Two\nS002=Three\n");
    EXPECT_EQ(strings, (TStrings{"One", "Two", "Three", "System Message", "Confirm"}));
    EXPECT_EQ(LangCaptions[2], "Three");
    EXPECT_EQ(LangCaptions[4], "Confirm");
}

TEST_F(LanguageTest, EmptyAndCommentLinesTakeNoPosition) {
    // Position comes from the order of the lines, not from the number in the key: S004 lands at 5.
    // Only the first [Strings] section is read, and the case of its name does not matter.
    const TStrings strings = Load(
        "; header comment\r\n"
        "S999=before any section\r\n"
        "[strings]\r\n"
        "S000=zero\r\n"
        "\r\n"
        ";S001=comment\r\n"
        "S001=one\r\n"
        "short\r\n"
        "S003=three\r\n"
        "[Other] \r\n"
        "S004=four\r\n"
        "[Other]\r\n"
        "S100=not strings\r\n"
        "[STRINGS]\r\n"
        "S000=second section\r\n");
    // "short" has five characters: an empty entry that still holds position 2. "[Other] " is no header but an
    // entry, whose text starts at its sixth character.
    EXPECT_EQ(strings, (TStrings{"zero", "one", "", "three", "r] ", "four"}));
}

TEST_F(LanguageTest, AMissingFileOrSectionGivesTheFiveDefaults) {
    const TStrings defaults{"Message", "Attention!", "Error", "System Message", "Confirm"};
    LoadLanguage();
    EXPECT_EQ(LangStrings, defaults);
    EXPECT_THROW(LangString(5), vek::EListError);
    EXPECT_EQ(LangString(1), "Attention!");
    EXPECT_EQ(Load("[Other]\nS000=x\n"), defaults);
}

TEST_F(LanguageTest, TheFileIsNamedAfterTheUsersLanguage) {
    WriteLanguage("English", "[Strings]\nS000=English text\n");
    WriteLanguage("German", "[Strings]\nS000=Deutscher Text\n");
    {
        ScopedEnv lang("LANG", "de_DE.UTF-8");
        EXPECT_EQ(GetLanguageName(), "German");
        LoadLanguage();
        EXPECT_EQ(LangStrings[0], "Deutscher Text");
    }
    // LANG is C again after the block, and this load replaces the German text.
    LoadLanguage();
    EXPECT_EQ(LangStrings[0], "English text");
}

TEST_F(LanguageTest, AnAppDirWithoutTrailingSeparatorGetsOne) {
    WriteLanguage("English", "[Strings]\nS000=found\n");
    // Joined without a separator, the file name would not be found and position 0 would hold the
    // default Message.
    AppDir = temp_.path();
    LoadLanguage();
    EXPECT_EQ(LangStrings[0], "found");
}

TEST_F(LanguageTest, ReadLanguageSectionReadsAnySectionOfTheLoadedFile) {
    Load("[Strings]\nS000=a\n[Extra]\nS000=x\\-y  // note\nS001=z\n");
    TStrings list{"stale"};
    ReadLanguageSection("extra", list);
    EXPECT_EQ(list, (TStrings{"x\ty", "z"}));
    // An unknown section empties the list and adds no defaults, unlike LoadLanguage.
    ReadLanguageSection("none", list);
    EXPECT_TRUE(list.empty());
}

TEST_F(LanguageTest, TheShippedEnglishFileHoldsEveryPositionRead) {
    vek::WriteFileBytes(temp_ / "English.lng", vek::ReadFileBytes(std::string(VEK_SOURCE_DIR) + "/conf/English.lng"));
    LoadLanguage();
    // Stops the test if the list is too short, since LangString throws for a position past the
    // end.
    ASSERT_GT(LangStrings.size(), 142u);
    for (int i : {0, 1, 2, 3, 4, 11, 14, 15, 24, 25, 26, 126, 130, 131, 132, 133, 142})
        EXPECT_FALSE(LangString(i).empty()) << i;
    // The patterns take the arguments their readers give them.
    for (int i : {126, 130, 131, 132, 133})
        EXPECT_NE(vek::Format(LangString(i), {"OBJ"}).find("OBJ"), std::string::npos) << i;
    EXPECT_NE(vek::Format(LangString(142) + " ...", {"/w/f.txt"}).find("/w/f.txt ..."), std::string::npos);
    const std::string rule = vek::Format(LangString(26), {"X", "X:rule"});
    EXPECT_NE(rule.find("X:rule"), std::string::npos);
    EXPECT_EQ(LangString(15).back(), ' ');  // "(" and the reason follow directly
}
