/*
 * Checks the two INI readers by writing a small file and asking for its values. TIniFile answers
 * from the current file, while TMemIniFile keeps what it read when it was built and can also hand
 * out the raw lines of a section. Keys and sections are looked up without regard to case, and a
 * missing file or key yields the caller's default.
 */
#include "platform/ini/IniFiles.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/fs/Files.h"
#include "tests/support/TestEnv.h"

using namespace vek;

namespace {

class IniTest : public ::testing::Test {
protected:
    void Write(const std::string& text) { WriteFileBytes(file_, text); }
    vektest::TempDir temp_;
    const std::string dir_ = temp_.path();
    // Built from temp_, which therefore has to be declared above it.
    const std::string file_ = temp_ / "Options.ini";
};

}  // namespace

TEST_F(IniTest, ReadIntegerAndReadBool) {
    Write(
        "[Settings]\r\n"
        "Dec=42\r\n"
        "Neg = -7 \r\n"
        "Dollar=$1F\r\n"
        "Hex=0x10\r\n"
        "Zero=0\r\n"
        "Word=False\r\n"
        "Empty=\r\n"
        "Float=1.5\r\n"
        "Huge=99999999999\r\n");
    const TIniFile ini(file_);
    struct Case {
        const char* key;
        int integer;  // with default -1
        bool boolean; // with default true
    };
    // $1F and 0x10 are read as hexadecimal, 31 and 16. What is no whole number, or like
    // 99999999999 does not fit an int, gives the default. ReadBool follows the integer: 0 is
    // false, other numbers are true.
    const Case cases[] = {
        {"Dec", 42, true},  {"Neg", -7, true},     {"Dollar", 31, true}, {"Hex", 16, true},
        {"Zero", 0, false}, {"Word", -1, true},    {"Empty", -1, true},  {"Float", -1, true},
        {"Huge", -1, true}, {"Missing", -1, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ini.ReadInteger("Settings", c.key, -1), c.integer) << c.key;
        EXPECT_EQ(ini.ReadBool("Settings", c.key, true), c.boolean) << c.key;
    }
    // The word False is not understood as a value; the result is the default, whichever it is.
    EXPECT_FALSE(ini.ReadBool("Settings", "Word", false));
    EXPECT_TRUE(ini.ReadBool("Settings", "Dec", false));
}

TEST_F(IniTest, NamesCompareWithoutCaseAndTheFirstCounts) {
    Write(
        "Orphan=1\n"
        "; a comment\n"
        "  [ settings ]  \n"
        "  backups =  c:\\data\\  \n"
        ";Backups=commented\n"
        "Quoted=\"a b\"\n"
        "BACKUPS=second\n"
        "[SETTINGS]\n"
        "Other=x\n");
    const TIniFile ini(file_);
    EXPECT_EQ(ini.ReadString("Settings", "Backups", "c:\\temp"), "c:\\data\\");
    EXPECT_EQ(ini.ReadString("SETTINGS", "quoted", ""), "a b");
    // Only the first of two sections with the same name is searched, so Other in the second one is
    // not found.
    EXPECT_EQ(ini.ReadString("Settings", "Other", "def"), "def");
    // A key above the first header belongs to no section and cannot be reached through the empty
    // name either.
    EXPECT_EQ(ini.ReadString("", "Orphan", "def"), "def");
    EXPECT_TRUE(ini.SectionExists("settings"));
    EXPECT_TRUE(ini.ValueExists("Settings", "BACKUPS"));
    EXPECT_FALSE(ini.ValueExists("Settings", "Nope"));
    TStrings keys;
    ini.ReadSection("Settings", keys);
    // Listing keeps file order, the spelling of the file and repeated keys, although reading a
    // value uses the first one.
    EXPECT_EQ(keys, (TStrings{"backups", "Quoted", "BACKUPS"}));
    TStrings sections;
    ini.ReadSections(sections);
    EXPECT_EQ(sections, (TStrings{"settings"}));
}

TEST_F(IniTest, AnEmptyValueIsEmptyNotTheDefault) {
    Write("[Settings]\nBackups=\n");
    // A key without text is present, so ReadString returns the empty text; only a missing key
    // gives the default.
    EXPECT_EQ(TIniFile(file_).ReadString("Settings", "Backups", "c:\\temp"), "");
}

TEST_F(IniTest, AMissingFileGivesDefaults) {
    const TIniFile ini(dir_ + "/none.ini");
    EXPECT_EQ(ini.ReadString("Settings", "Backups", "c:\\temp"), "c:\\temp");
    EXPECT_EQ(ini.ReadInteger("Settings", "Attempts", 5), 5);
    EXPECT_TRUE(ini.ReadBool("Settings", "wInfo", true));
    EXPECT_FALSE(ini.SectionExists("Settings"));
    const TMemIniFile mem(dir_ + "/none.lng");
    // The old entry shows that the list is cleared even when there is nothing to put in.
    TStrings lines{"stale"};
    mem.ReadSectionValues("Strings", lines);
    EXPECT_TRUE(lines.empty());
}

TEST_F(IniTest, TIniFileSeesChangesTMemIniFileDoesNot) {
    Write("[Settings]\nAttempts=5\n");
    const TIniFile ini(file_);
    const TMemIniFile mem(file_);
    // Both readers must exist before this second write, or the test could not tell them apart.
    Write("[Settings]\nAttempts=7\n");
    EXPECT_EQ(ini.ReadInteger("Settings", "Attempts", 0), 7);
    EXPECT_EQ(mem.ReadInteger("Settings", "Attempts", 0), 5);
}

TEST_F(IniTest, DrivePathsGoThroughTheDriveMapping) {
    vektest::ScopedEnv drive("VEK_DRIVE_Q", dir_.c_str());
    Write("[Settings]\nNoSvcTmr=60\n");
    EXPECT_EQ(TIniFile("q:\\Options.ini").ReadInteger("Settings", "NoSvcTmr", 0), 60);
}

TEST_F(IniTest, MemIniFileGivesTheRawLinesOfTheFirstSection) {
    Write(
        "S000=before any section\r\n"
        "[Other]\r\n"
        "S000=other\r\n"
        "[strings]\r\n"
        "S000=  first  \r\n"
        "\r\n"
        ";S001=comment\r\n"
        "   \r\n"
        "x\r\n"
        " [Not a header]\r\n"
        "[Also not] \r\n"
        "[STRINGS]\r\n"
        "S000=second section\r\n"
        "[]\r\n"
        "S000=empty name\r\n");
    const TMemIniFile mem(file_);
    TStrings lines;
    mem.ReadSectionValues("Strings", lines);
    // Here a header needs its bracket in the very first column and the closing one at the very
    // end, so the two near misses are plain entries. Empty lines and comments are dropped, but a
    // line of blanks stays, and blanks are not trimmed.
    EXPECT_EQ(lines, (TStrings{"S000=  first  ", "   ", "x", " [Not a header]", "[Also not] "}));
    EXPECT_EQ(mem.ReadString("Strings", "S000", ""), "first");
    mem.ReadSectionValues("", lines);
    EXPECT_EQ(lines, (TStrings{"S000=empty name"}));
}
