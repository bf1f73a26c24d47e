/*
 * Checks AddLog, which writes a message to the file LogFileName and to the list LogLines. Each
 * output has a global switch (LogToFile, LogToLines) and a further one per level in the
 * Options.ini of AppDir. Since these are globals, the LogsTest fixture sets them before each test
 * and resets them afterwards. AppendTextToFile is tested by itself on the same log file.
 */
#include "service/Logs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "platform/fs/Files.h"
#include "platform/text/DateTime.h"
#include "platform/text/Exception.h"
#include "service/AppDirs.h"
#include "tests/support/TestEnv.h"

namespace {

// A program folder with an Options.ini, a log file, a line list and both outputs on; everything put back after.
class LogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedAppDir_ = AppDir;
        savedTimeSeparator_ = vek::FormatSettings().TimeSeparator;
        vek::FormatSettings().TimeSeparator = ':';
        AppDir = temp_.dir();
        WriteOptions("");
        // The log file has to exist beforehand, because AddLog raises for a missing one instead of
        // creating it.
        vek::WriteFileBytes(logFile_, "");
        LogFileName = logFile_;
        LogLines = &lines_;
        LogToFile = true;
        LogToLines = true;
    }
    // LogLines points to a member of the fixture, which is destroyed after each test, so the
    // pointer must not stay set.
    void TearDown() override {
        LogFileName.clear();
        LogLines = nullptr;
        LogToFile = false;
        LogToLines = false;
        AppDir = savedAppDir_;
        vek::FormatSettings().TimeSeparator = savedTimeSeparator_;
    }
    void WriteOptions(const std::string& keys) { vek::WriteFileBytes(temp_ / "Options.ini", "[Settings]\n" + keys); }
    std::string LogText() const { return vek::ReadFileBytes(logFile_); }

    // Declared before logFile_, whose initializer builds its path from it.
    vektest::TempDir temp_;
    const std::string logFile_ = temp_ / "levels.log";
    vek::TStrings lines_;
    std::string savedAppDir_;
    char savedTimeSeparator_ = ':';
};

const std::regex kStamp(R"(\[\d\d\.\d\d\.\d\d \d\d:\d\d\] )");

}  // namespace

TEST_F(LogsTest, LineIsLevelWordStampAndText) {
    struct Case {
        TLogLevel level;
        const char* word;
    };
    const Case cases[] = {{llWarning, "WARNING"}, {llInfo, "INFO"}, {llError, "ERROR"}, {llDebug, "DEBUG"}};
    for (const Case& c : cases) {
        vek::WriteFileBytes(logFile_, "");
        lines_.clear();
        AddLog("abc", c.level);
        // The level word runs into the stamp without a blank. The line ends in LF in the file and
        // in CR in the list.
        const std::string expected = std::string(c.word) + R"(\[\d\d\.\d\d\.\d\d \d\d:\d\d\] abc)";
        EXPECT_TRUE(std::regex_match(LogText(), std::regex(expected + "\n"))) << LogText();
        ASSERT_EQ(lines_.size(), 1u);
        EXPECT_TRUE(std::regex_match(lines_[0], std::regex(expected + "\r"))) << lines_[0];
    }
}

TEST_F(LogsTest, StampIsTheCurrentTime) {
    // The minute may change during the call, so the line has to match the time taken before it or
    // the one taken after it.
    const double before = vek::Now();
    AddLog("x", llError);
    const std::string text = LogText();
    const std::string a = "ERROR" + vek::FormatDateTime("[dd.mm.yy hh:nn] ", before) + "x\n";
    const std::string b = "ERROR" + vek::FormatDateTime("[dd.mm.yy hh:nn] ", vek::Now()) + "x\n";
    EXPECT_TRUE(text == a || text == b) << text;
}

TEST_F(LogsTest, SwitchesOfOptionsIni) {
    struct Case {
        const char* keys;
        TLogLevel level;
        bool toList, toFile;
    };
    // A key is w for the list or f for the file, followed by the level word, in upper or lower
    // case. Zero turns the output off, also written as 0x0 or $0, and 2 leaves it on. A missing or
    // empty value counts as on, and fError=0 doesn't touch warnings.
    const Case cases[] = {
        {"", llDebug, true, true},
        {"wDebug=0\n", llDebug, false, true},
        {"wDebug=False\n", llDebug, true, true},  // no integer: default on
        {"wDebug=\n", llDebug, true, true},
        {"fDebug=0x0\n", llDebug, true, false},
        {"fError=$0\nwError=0\n", llError, false, false},
        {"fError=0\n", llWarning, true, true},
        {"WWARNING=0\nfwarning=2\n", llWarning, false, true},
        {"wInfo=1\nfInfo=0\n", llInfo, true, false},
    };
    for (const Case& c : cases) {
        WriteOptions(c.keys);
        vek::WriteFileBytes(logFile_, "");
        lines_.clear();
        AddLog("m", c.level);
        EXPECT_EQ(lines_.size(), c.toList ? 1u : 0u) << c.keys;
        EXPECT_EQ(!LogText().empty(), c.toFile) << c.keys;
    }
}

// The switches are kept between messages; a change of Options.ini, even one of the same size made at once,
// replaced or removed, counts from the next message on.
TEST_F(LogsTest, AChangeOfOptionsIniTakesEffectWithTheNextMessage) {
    struct Step {
        const char* keys;
        bool replace;
        bool toFile;
    };
    // fInfo=0 and fInfo=1 are equally long, so the file size doesn't give the change away. The
    // last step has no key and so returns to the default, on.
    const Step steps[] = {
        {"fInfo=0\n", false, false}, {"fInfo=1\n", false, true}, {"fInfo=0\n", false, false},
        {"fInfo=1\n", true, true},   {"fInfo=0\n", true, false},  {"", false, true},
    };
    for (const Step& step : steps) {
        if (step.replace) {
            vek::WriteFileBytes(temp_ / "new.ini", std::string("[Settings]\n") + step.keys);
            // The rename puts another file in the place of the old one, where the other steps
            // write into the existing file.
            ASSERT_EQ(std::rename((temp_ / "new.ini").c_str(), (temp_ / "Options.ini").c_str()), 0);
        } else {
            WriteOptions(step.keys);
        }
        // The first message has to see the change, and the next two must not fall back to switches
        // kept from the step before.
        for (int i = 0; i < 3; ++i) {
            vek::WriteFileBytes(logFile_, "");
            AddLog("m", llInfo);
            EXPECT_EQ(!LogText().empty(), step.toFile) << step.keys << (step.replace ? " (replaced)" : "");
        }
    }
    vek::DeleteFile(temp_ / "Options.ini");
    vek::WriteFileBytes(logFile_, "");
    // Without Options.ini nothing is written, whereas a file that merely lacks the key leaves the
    // output on.
    AddLog("m", llInfo);
    EXPECT_EQ(LogText(), "");
}

TEST_F(LogsTest, NothingIsWrittenForEmptyTextOtherLevelsOrWithoutOptionsIni) {
    AddLog("", llError);
    AddLog("level four", static_cast<TLogLevel>(4));
    AddLog("level 255", static_cast<TLogLevel>(255));
    vek::DeleteFile(temp_ / "Options.ini");
    AddLog("no settings", llError);
    EXPECT_EQ(LogText(), "");
    EXPECT_TRUE(lines_.empty());
}

TEST_F(LogsTest, OutputsOffWriteNothing) {
    LogToFile = false;
    LogToLines = false;
    for (TLogLevel level : {llWarning, llInfo, llError, llDebug}) AddLog("dropped", level);
    EXPECT_EQ(LogText(), "");
    EXPECT_TRUE(lines_.empty());
}

TEST_F(LogsTest, AMissingLogFileRaisesAndIsNotCreated) {
    LogFileName = temp_ / "missing.log";
    EXPECT_THROW(AddLog("x", llError), vek::EFOpenError);
    EXPECT_FALSE(vek::FileExists(LogFileName));
    EXPECT_TRUE(lines_.empty());  // the list output is skipped for that message
}

TEST_F(LogsTest, AppendTextToFileAppendsBytesAndOptionalLineFeed) {
    // The text goes in unchanged, CR included, and the flag adds one LF even after an empty text.
    AppendTextToFile(logFile_, "a", false);
    AppendTextToFile(logFile_, "", true);
    AppendTextToFile(logFile_, "b\r", true);
    EXPECT_EQ(LogText(), "a\nb\r\n");
}
