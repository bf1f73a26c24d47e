/*
 * Checks how the program's texts are loaded. LoadLanguage picks a .lng file in AppDir by the
 * user's language, turns the lines of its [Strings] section into texts and stores them in
 * LangStrings, where code finds them by position through LangString. Missing positions among the
 * first five get default captions. AppDir and LangStrings are shared state, so the fixture
 * restores the first and each test loads its own texts before reading them.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/fs/Files.h"
#include "platform/text/Exception.h"
#include "platform/text/Format.h"
#include "service/AppDirs.h"
#include "service/VEKPelUnit.h"
#include "tests/support/TestEnv.h"

using vek::TStrings;
using vektest::ScopedEnv;

namespace {

// A program folder of its own with the user's language set to English, AppDir pointing at it.
class LanguageTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedAppDir_ = AppDir;
        AppDir = temp_.dir();
    }
    void TearDown() override { AppDir = savedAppDir_; }
    void WriteLanguage(const std::string& name, const std::string& text) {
        vek::WriteFileBytes(temp_ / (name + ".lng"), text);
    }
    // Writes English.lng because the fixture sets that language. The result is a copy, which a
    // later load does not change.
    TStrings Load(const std::string& text) {
        WriteLanguage("English", text);
        LoadLanguage();
        return LangStrings;
    }

    vektest::TempDir temp_;
    // LC_ALL and LC_MESSAGES take precedence over LANG, so both are cleared to let LANG alone
    // decide.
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
    // The text starts at the sixth character whatever stands before it, as the XXXXX row shows.
    // Two slashes start a note, even inside a web address, and the note goes together with the
    // blanks before it; without a note, trailing blanks stay. \- becomes a tab, \.\_ a CR LF, and
    // a doubled backslash a single one.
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
    const TStrings strings = Load("[Strings]\nS000=One\nS001=Two\nS002=Three\n");
    // Entries from the file replace the defaults from the front: three are given, so only
    // positions 3 and 4 keep theirs.
    EXPECT_EQ(strings, (TStrings{"One", "Two", "Three", "System Message", "Confirm"}));
    EXPECT_EQ(LangCaptions[2], "Three");
    EXPECT_EQ(LangCaptions[4], "Confirm");
}

TEST_F(LanguageTest, EmptyAndCommentLinesTakeNoPosition) {
    // Position follows the order of the lines, not the number in the key: S004 lands at position
    // 5, because the line before it already took 4. The exact header [Other] ends the section, and
    // a second [STRINGS] is ignored.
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
    // The defaults fill positions 0 to 4, so 5 is the first one out of range and raises.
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
    // LANG is back to the fixture's value here, and a new load replaces the German texts. The
    // language is thus looked up at each load and not once per run.
    LoadLanguage();
    EXPECT_EQ(LangStrings[0], "English text");
}

TEST_F(LanguageTest, AnAppDirWithoutTrailingSeparatorGetsOne) {
    WriteLanguage("English", "[Strings]\nS000=found\n");
    // path() comes without the final separator, which the loader has to add before the file name.
    AppDir = temp_.path();
    LoadLanguage();
    EXPECT_EQ(LangStrings[0], "found");
}

TEST_F(LanguageTest, ReadLanguageSectionReadsAnySectionOfTheLoadedFile) {
    Load("[Strings]\nS000=a\n[Extra]\nS000=x\\-y  // note\nS001=z\n");
    TStrings list{"stale"};
    // The section name ignores case, and escapes and notes are treated as in [Strings].
    ReadLanguageSection("extra", list);
    EXPECT_EQ(list, (TStrings{"x\ty", "z"}));
    // An unknown section empties the list instead of leaving the earlier texts in it.
    ReadLanguageSection("none", list);
    EXPECT_TRUE(list.empty());
}

TEST_F(LanguageTest, TheShippedEnglishFileHoldsEveryPositionRead) {
    vek::WriteFileBytes(temp_ / "English.lng", vek::ReadFileBytes(std::string(VEK_SOURCE_DIR) + "/conf/English.lng"));
    LoadLanguage();
    // Stops the test early if the file is too short, since the highest position read below is 142.
    ASSERT_GT(LangStrings.size(), 142u);
    for (int i : {0, 1, 2, 3, 4, 11, 14, 15, 24, 25, 26, 126, 130, 131, 132, 133, 142})
        EXPECT_FALSE(LangString(i).empty()) << i;
    // The patterns take the arguments their readers give them.
    for (int i : {126, 130, 131, 132, 133})
        EXPECT_NE(vek::Format(LangString(i), {"OBJ"}).find("OBJ"), std::string::npos) << i;
    // The suffix is joined to the pattern before formatting, so the text at 142 has to end in a
    // way that lets the path come directly before it.
    EXPECT_NE(vek::Format(LangString(142) + " ...", {"/w/f.txt"}).find("/w/f.txt ..."), std::string::npos);
    // This pattern receives two arguments, and the second one must show up in the result.
    const std::string rule = vek::Format(LangString(26), {"X", "X:rule"});
    EXPECT_NE(rule.find("X:rule"), std::string::npos);
    EXPECT_EQ(LangString(15).back(), ' ');  // "(" and the reason follow directly
}
