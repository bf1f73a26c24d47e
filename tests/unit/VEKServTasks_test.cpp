/*
 * Checks the small conversions behind the service's task handling: unscrambling text with three
 * offsets, reading those offsets from a setting, and turning intervals, dates and strings into the
 * forms used in the task list and in SQL. The functions are called directly with tables of inputs
 * and expected results. Only the date format test changes shared state, and it puts the format
 * settings back itself.
 */
#include "service/VEKServTasks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/text/DateTime.h"

namespace {

struct UnscrambleCase {
    std::string in;
    std::string out;
};

// Each full group of three becomes second, third, first, and the offsets are added in that output
// order: for "abc", b+1, c+2 and a+3 give "ced". One or two characters left at the end are copied
// unchanged, so "abcde" ends in "de".
TEST(UnscrambleText, GroupsOfThreeAreReorderedAndMovedByTheirOffsets) {
    const TScrambleOffsets offsets{1, 2, 3};
    const UnscrambleCase cases[] = {
        {"", ""},
        {"a", "a"},
        {"ab", "ab"},
        {"abc", "ced"},
        {"abcd", "cedd"},
        {"abcde", "cedde"},
        {"abcdef", "cedfhg"},
        {"abcdefg", "cedfhgg"},
    };
    for (const auto& c : cases) EXPECT_EQ(UnscrambleText(c.in, offsets), c.out) << "length " << c.in.size();
}

TEST(UnscrambleText, OffsetsWrapAroundTheByteRange) {
    // The lengths are given because the results contain zero bytes, at which a plain literal would
    // end. Here 2-5 is -3, stored as 0xFD, 3-3 is 0, and 1-7 is -6, stored as 0xFA.
    EXPECT_EQ(UnscrambleText(std::string("\x01\x02\x03", 3), {-5, -3, -7}), std::string("\xFD\x00\xFA", 3));
    // A sum of exactly 256 wraps to 0 like every other sum beyond the byte range.
    EXPECT_EQ(UnscrambleText(std::string("\xFF\xFF\xFF", 3), {1, 1, 1}), std::string("\x00\x00\x00", 3));
}

TEST(AddMod256, StaysWithinAByte) {
    struct {
        int code, delta, expected;
    } cases[] = {{10, -3, 7}, {2, -3, 255}, {0, -256, 0}, {255, 1, 0}, {250, 10, 4}, {100, 0, 100}};
    for (const auto& c : cases)
        EXPECT_EQ(AddMod256(static_cast<std::uint8_t>(c.code), c.delta), c.expected) << c.code << " + " << c.delta;
}

// Exactly three integers are required; blanks around them and the $ form of hexadecimal are
// accepted. Although the addition wraps, an offset of 300 is refused.
TEST(ScrambleOffsets, ParsedFromTheSettingOrDefaulted) {
    EXPECT_EQ(ParseScrambleOffsets("1,2,3"), (TScrambleOffsets{1, 2, 3}));
    EXPECT_EQ(ParseScrambleOffsets(" -4 , 0 ,$10"), (TScrambleOffsets{-4, 0, 16}));
    for (const char* bad : {"", "1,2", "1,2,3,4", "1,,3", "a,b,c", "1,2,300"})
        EXPECT_FALSE(ParseScrambleOffsets(bad)) << bad;
}

// A missing file, a missing key and a malformed value all give the default offsets, so a caller
// cannot tell these cases apart. The inner blocks close each stream, which flushes the file before
// it is read.
TEST(ScrambleOffsets, ReadFromOptionsIni) {
    auto dir = std::filesystem::path(testing::TempDir()) / "scramble_offsets";
    std::filesystem::create_directories(dir);
    auto ini = (dir / "Options.ini").string();
    {
        std::ofstream f(ini, std::ios::trunc);
        f << "[Settings]\r\nAttempts=5\r\nPasswordOffsets=2,-1,7\r\n";
    }
    EXPECT_EQ(ReadScrambleOffsets(ini), (TScrambleOffsets{2, -1, 7}));
    EXPECT_EQ(UnscrambleText("abc", ReadScrambleOffsets(ini)), "dbh");
    {
        std::ofstream f(ini, std::ios::trunc);
        f << "[Settings]\r\nAttempts=5\r\n";
    }
    EXPECT_EQ(ReadScrambleOffsets(ini), TScrambleOffsets{});
    {
        std::ofstream f(ini, std::ios::trunc);
        f << "[Settings]\r\nPasswordOffsets=2,-1\r\n";
    }
    EXPECT_EQ(ReadScrambleOffsets(ini), TScrambleOffsets{});
    EXPECT_EQ(ReadScrambleOffsets((dir / "missing.ini").string()), TScrambleOffsets{});
    std::filesystem::remove_all(dir);
}

TEST(BoolText, TrueAndFalse) {
    EXPECT_EQ(BoolText(true), "True");
    EXPECT_EQ(BoolText(false), "False");
}

// The value is in milliseconds: it is rounded to a whole number, divided by 60000 and written with
// up to 15 significant digits. IntervalMinutes then drops the fraction, so 90000 shows as "1.5"
// but counts as 1 minute, and anything below a minute counts as 0.
TEST(TaskListInterval, ColumnEightIsTheIntervalInMinutes) {
    struct {
        vek::Variant interval;
        std::string text;
        std::int32_t minutes;
    } cases[] = {
        {vek::Variant(300000.0), "5", 5},
        {vek::Variant(90000.0), "1.5", 1},
        {vek::Variant(30000.0), "0.5", 0},
        {vek::Variant(100000.0), "1.66666666666667", 1},
        {vek::Variant(60000.4), "1", 1},       // rounded to whole milliseconds
        {vek::Variant(30000.5), "0.5", 0},     // a tie goes to the even millisecond
        {vek::Variant(30001.5), "0.500033333333333", 0},
        {vek::Variant(), "0", 0},              // NULL
        {vek::Variant(600000), "10", 10},
    };
    for (const auto& c : cases) {
        std::string text = IntervalText(c.interval);
        EXPECT_EQ(text, c.text) << c.interval.AsString();
        EXPECT_EQ(IntervalMinutes(text), c.minutes) << text;
    }
    EXPECT_EQ(IntervalMinutes(""), 0);
}

// The order is day, month, year whatever the separator, and the seconds appear even when zero. The
// checks are EXPECT, not ASSERT, so a failure still reaches the line that restores the settings.
TEST(TaskListNextRun, DayMonthYearAndSecondsWithTheFormatSeparators) {
    vek::TFormatSettings saved = vek::FormatSettings();
    vek::FormatSettings().DateSeparator = '.';
    vek::FormatSettings().TimeSeparator = ':';
    double dt = vek::EncodeDate(2007, 3, 5) + vek::EncodeTime(14, 7, 0, 0);
    EXPECT_EQ(NextRunText(dt), "05.03.2007 14:07:00");
    EXPECT_EQ("Update tasks set next_run=" + QuotedSQL(NextRunText(dt)) + " where id=7",
              "Update tasks set next_run='05.03.2007 14:07:00' where id=7");
    vek::FormatSettings().DateSeparator = '/';
    EXPECT_EQ(NextRunText(dt), "05/03/2007 14:07:00");
    vek::FormatSettings() = saved;
}

TEST(QuotedSQL, DoublesInnerQuotes) { EXPECT_EQ(QuotedSQL("it's"), "'it''s'"); }

}  // namespace
