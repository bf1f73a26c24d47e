/*
 * Checks the text helpers byte by byte: trimming, case folding, searching, code page conversion
 * and the naming of the user's language. The plain case helpers leave bytes from 0x80 up alone,
 * while the Ansi ones follow the code page named in VEK_ANSI_CODEPAGE. Tests that depend on the
 * environment set it through ScopedEnv objects before the call they check.
 */
#include "platform/text/Text.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/TestEnv.h"

using namespace vek;
using vektest::ScopedEnv;

TEST(Text, TrimRemovesControlCharactersAndBlanksAtBothEndsOnly) {
    EXPECT_EQ(Trim(" \t\r\n a b \x01\x1f "), "a b");
    EXPECT_EQ(Trim(""), "");
    EXPECT_EQ(Trim(" \t "), "");
    // 0xA0 is the no-break space in Windows-1252 but a continuation byte in UTF-8, so cutting it
    // could break a letter.
    EXPECT_EQ(Trim("\xA0x\xA0"), "\xA0x\xA0");
}

TEST(Text, UpperAndLowerCaseTouchOnlyAsciiLetters) {
    EXPECT_EQ(UpperCase("abc-xyz_1\xE4"), "ABC-XYZ_1\xE4");
    EXPECT_EQ(LowerCase("ABC-XYZ"), "abc-xyz");
    EXPECT_TRUE(SameText("Strings", "STRINGS"));
    EXPECT_FALSE(SameText("Strings", "String"));
}

TEST(Text, FindSameTextGivesPositionsInTheTextItself) {
    EXPECT_EQ(FindSameText("a<EndOfXml>b", "<ENDOFXML>"), 1u);
    EXPECT_EQ(FindSameText("\xC4\xB1<endofxml>", "<ENDOFXML>"), 2u);  // the capital of ı would take one byte
    // The search starts at offset 2, past the match at 1, yet the result still counts from the
    // start of the text.
    EXPECT_EQ(FindSameText("xAbab", "AB", 2), 3u);
    EXPECT_EQ(FindSameText("abc", "abcd"), std::string::npos);
    EXPECT_EQ(FindSameText("\xE4", "\xC4"), std::string::npos);  // only ASCII letters are folded
}

TEST(Text, AnsiUpperCaseUpperCasesTheLettersOfTheCodePage) {
    {
        ScopedEnv cp("VEK_ANSI_CODEPAGE", nullptr);
        EXPECT_EQ(AnsiCodePage(), "UTF-8");
        EXPECT_EQ(AnsiUpperCase("straße"), "STRAßE");
        EXPECT_EQ(AnsiUpperCase("ärger я"), "ÄRGER Я");
        // Bytes that are no UTF-8 stay as they are.
        EXPECT_EQ(AnsiUpperCase("a\xFF" "b"), "A\xFF" "B");
    }
    {
        ScopedEnv cp("VEK_ANSI_CODEPAGE", "CP1251");
        // я (0xFF) becomes Я (0xDF); Ё and ё are 0xA8 and 0xB8.
        EXPECT_EQ(AnsiUpperCase("abc\xFF\xB8"), "ABC\xDF\xA8");
    }
    {
        ScopedEnv cp("VEK_ANSI_CODEPAGE", "CP1252");
        EXPECT_EQ(AnsiUpperCase("\xE4\xF6\xFC"), "\xC4\xD6\xDC");
    }
}

TEST(Text, ConvertCodePageReplacesWhatDoesNotConvert) {
    EXPECT_EQ(ConvertCodePage("\xCF\xF0\xE8", "CP1251", "UTF-8"), "При");
    EXPECT_EQ(ConvertCodePage("При", "UTF-8", "CP1251"), "\xCF\xF0\xE8");
    // One question mark stands for the whole letter, though Ж takes two bytes in UTF-8.
    EXPECT_EQ(ConvertCodePage("aЖb", "UTF-8", "ISO-8859-1"), "a?b");
    // The literal is split because the b would otherwise be read as another digit of the hex
    // escape.
    EXPECT_EQ(ConvertCodePage("a\xFF" "b", "UTF-8", "CP1251"), "a?b");
    EXPECT_EQ(ConvertCodePage("", "UTF-8", "CP1251"), "");
    ScopedEnv cp("VEK_ANSI_CODEPAGE", "CP1251");
    EXPECT_EQ(AnsiToUtf8("\xCF"), "П");
    EXPECT_EQ(Utf8ToAnsi("П"), "\xCF");
}

TEST(Text, UserLanguageNameFromTheLocaleVariables) {
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* expected;
    };
    // LC_ALL wins over LC_MESSAGES and that over LANG, and an empty value counts as unset.
    // Territory, character set and modifier do not matter: fr_FR@euro gives French. Unknown or
    // missing names fall back to English.
    const Case cases[] = {
        {nullptr, nullptr, "de_DE.UTF-8", "German"},
        {nullptr, nullptr, "bg_BG", "Bulgarian"},
        {nullptr, "fr_FR@euro", "de_DE.UTF-8", "French"},
        {"ru_RU.UTF-8", "fr_FR", "de_DE", "Russian"},
        {"", "", "es", "Spanish"},
        {nullptr, nullptr, "C", "English"},
        {nullptr, nullptr, "POSIX", "English"},
        {nullptr, nullptr, "C.UTF-8", "English"},
        {nullptr, nullptr, nullptr, "English"},
        {nullptr, nullptr, "xx_YY", "English"},
    };
    for (const Case& c : cases) {
        // All three are set or cleared in each round, so the locale of the machine running the
        // test has no say.
        ScopedEnv a("LC_ALL", c.lcAll);
        ScopedEnv m("LC_MESSAGES", c.lcMessages);
        ScopedEnv l("LANG", c.lang);
        EXPECT_EQ(UserLanguageName(), c.expected) << (c.lang ? c.lang : "(unset)");
    }
}
