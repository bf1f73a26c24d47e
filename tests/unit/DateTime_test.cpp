#include "platform/text/DateTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>
#include <string>

#include "platform/text/Exception.h"

using namespace vek;

namespace {

// Sets the process-wide format settings for one test and restores them afterwards.
class FixedSettings {
public:
    // The copy is made in the initializer list, before the body overwrites the shared settings
    // through the reference.
    FixedSettings() : saved_(FormatSettings()) {
        TFormatSettings& s = FormatSettings();
        s.DecimalSeparator = '.';
        s.ThousandSeparator = ',';
        s.DateSeparator = '.';
        s.TimeSeparator = ':';
        // MM is the month here but the minutes in the two time patterns below, where it follows
        // HH.
        s.ShortDateFormat = "DD.MM.YYYY";
        s.LongTimeFormat = "HH:MM:SS";
        s.ShortTimeFormat = "HH:MM";
    }
    // Restores the whole structure, so fields a test changes later are undone too, even when it
    // returns early.
    ~FixedSettings() { FormatSettings() = saved_; }

private:
    TFormatSettings saved_;
};

// Adding the two parts works from 30 December 1899 onward. For the day before, at 06:00, the sum
// is -1 + 0.25 = -0.75, which reads as 18:00 on the 30th.
double At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return EncodeDate(y, mo, d) + EncodeTime(h, mi, s, ms);
}

}  // namespace

TEST(DateTime, EncodeDateCountsDaysFrom30December1899) {
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0);
    EXPECT_EQ(EncodeDate(1900, 1, 1), 2);
    // 100 years of 365 days, 24 leap days (1900 has none) and the 2 days up to 1 January 1900 make
    // 36526.
    EXPECT_EQ(EncodeDate(2000, 1, 1), 36526);
    EXPECT_EQ(EncodeDate(1899, 12, 29), -1);
    EXPECT_DOUBLE_EQ(EncodeTime(12, 0, 0, 0), 0.5);
}

TEST(DateTime, EncodeRejectsImpossibleDatesAndTimes) {
    EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
    EXPECT_NO_THROW(EncodeDate(2024, 2, 29));
    EXPECT_THROW(EncodeDate(2024, 13, 1), EConvertError);
    EXPECT_THROW(EncodeDate(0, 1, 1), EConvertError);
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
    EXPECT_THROW(EncodeTime(0, 60, 0, 0), EConvertError);
    EXPECT_THROW(EncodeTime(0, 0, 0, 1000), EConvertError);
}

TEST(DateTime, DecodeRoundTripsToTheMillisecond) {
    // One millisecond before midnight: rounding up would spill into the next day, and cutting off
    // the inexact binary fraction could give 998.
    const double dt = At(2024, 3, 7, 23, 59, 59, 999);
    int y, mo, d, h, mi, s, ms;
    DecodeDate(dt, y, mo, d);
    DecodeTime(dt, h, mi, s, ms);
    EXPECT_EQ(std::to_string(y) + "-" + std::to_string(mo) + "-" + std::to_string(d), "2024-3-7");
    EXPECT_EQ(std::to_string(h) + ":" + std::to_string(mi) + ":" + std::to_string(s) + "." + std::to_string(ms),
              "23:59:59.999");
}

TEST(DateTime, FormatDateTimePatterns) {
    FixedSettings fixed;
    const double dt = At(2024, 3, 7, 9, 5, 4, 32);
    struct Case {
        const char* format;
        const char* expected;
    };
    // "mm" gives minutes after an hour and the month elsewhere. "/" stands for the date separator,
    // and "ddddd", "c" and "t" draw on the patterns set by FixedSettings.
    const Case cases[] = {
        {"dd.mm.yyyy hh:nn:ss.zzz", "07.03.2024 09:05:04.032"},
        {"[dd.mm.yy hh:nn] ", "[07.03.24 09:05] "},
        {"yyyy.mm.dd-hh.mm.ss-", "2024.03.07-09.05.04-"},
        {"DD.MM.YYYY", "07.03.2024"},
        {"dd.MM.yyyy", "07.03.2024"},
        {"hh:mm", "09:05"},
        {"HH:MM", "09:05"},
        {"d/m/yy", "7.3.24"},
        {"h:n:s.z", "9:5:4.32"},
        {"'at' hh\"h\"", "at 09h"},
        {"mmm mmmm ddd dddd", "Mar March Thu Thursday"},
        {"ddddd", "07.03.2024"},
        {"c", "07.03.2024 09:05:04"},
        {"t", "09:05"},
        {"h:nn am/pm", "9:05 am"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatDateTime(c.format, dt), c.expected) << c.format;
    // At exactly midnight "c" leaves out the time.
    EXPECT_EQ(FormatDateTime("c", EncodeDate(2024, 3, 7)), "07.03.2024");
    EXPECT_EQ(FormatDateTime("hh:nn AM/PM", At(2024, 1, 1, 0, 30)), "12:30 AM");
}

TEST(DateTime, FormatUsesTheSeparatorsOfTheSettings) {
    FixedSettings fixed;
    FormatSettings().DateSeparator = '-';
    FormatSettings().TimeSeparator = '.';
    EXPECT_EQ(FormatDateTime("[dd/mm/yy hh:nn] ", At(2024, 12, 31, 18, 7)), "[31-12-24 18.07] ");
}

TEST(DateTime, FormatOfADateBefore1899KeepsTheTimeOfDay) {
    FixedSettings fixed;
    // -1.25 is 29 Dec 1899, 06:00: the fraction counts forward from the day whatever the sign.
    EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:nn", -1.25), "29.12.1899 06:00");
}

TEST(DateTime, StrToDateTimeFollowsTheShortDateOrder) {
    FixedSettings fixed;
    struct Case {
        const char* text;
        double expected;
    };
    const Case cases[] = {
        {"07.03.2024", EncodeDate(2024, 3, 7)},
        {"7.3.2024 9:05", At(2024, 3, 7, 9, 5)},
        {" 07.03.2024  09:05:04 ", At(2024, 3, 7, 9, 5, 4)},
        {"07.03.2024 09:05:04.032", At(2024, 3, 7, 9, 5, 4, 32)},
        {"07.03.24", EncodeDate(2024, 3, 7)},
        {"09:05", EncodeTime(9, 5, 0, 0)},
        {"9:05 PM", EncodeTime(21, 5, 0, 0)},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(StrToDateTime(c.text), c.expected) << c.text;

    // Passed explicitly, so the month comes first here although the shared settings still put the
    // day first.
    TFormatSettings us;
    us.DateSeparator = '/';
    us.ShortDateFormat = "mm/dd/yyyy";
    EXPECT_DOUBLE_EQ(StrToDateTime("03/07/2024", us), EncodeDate(2024, 3, 7));
}

TEST(DateTime, StrToDateTimeRejectsWhatIsNoDate) {
    FixedSettings fixed;
    for (const char* text : {"", "abc", "32.01.2024", "29.02.2023", "07.03.2024 25:00", "07.03.2024 x", "12"})
        EXPECT_THROW(StrToDateTime(text), EConvertError) << text;
    // The loop above already requires "abc" to throw; this checks the message.
    try {
        StrToDateTime("abc");
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'abc' is not a valid date and time");
    }
}

TEST(DateTime, FloatToStrGivesFifteenSignificantDigits) {
    FixedSettings fixed;
    struct Case {
        double value;
        const char* expected;
    };
    // 0.1 + 0.2 is slightly more than 0.3 in binary, and rounding to 15 digits hides that.
    // Exponents appear from 1E15 upward and below 0.0001.
    const Case cases[] = {
        {0, "0"},          {1.5, "1.5"},       {-2.25, "-2.25"},  {0.1 + 0.2, "0.3"},
        {1.0 / 3, "0.333333333333333"},         {123456789012345.0, "123456789012345"},
        {1e15, "1E15"},    {0.0001, "0.0001"}, {0.00001, "1E-5"}, {-1.5e-10, "-1.5E-10"},
        {1e300, "1E300"},  {100, "100"},
    };
    for (const Case& c : cases) EXPECT_EQ(FloatToStr(c.value), c.expected) << c.value;
    FormatSettings().DecimalSeparator = ',';
    EXPECT_EQ(FloatToStr(1.5), "1,5");
}

// The text comes from the shortest digits where they are few enough: it must be "%.15G"'s text for every double.
TEST(DateTime, FloatToStrIsTheTextOfFifteenDigitsForAnyDouble) {
    FixedSettings fixed;
    auto printf15 = [](double v) {
        char text[64];
        std::snprintf(text, sizeof text, "%.15G", v);
        std::string s = text;
        const std::size_t e = s.find('E');
        if (e == std::string::npos) return s;
        std::string exponent = s.substr(e + 1);
        const bool negative = exponent[0] == '-';
        const std::size_t first = exponent.find_first_not_of("+-0");
        return s.substr(0, e + 1) + (negative ? "-" : "") + (first == std::string::npos ? "0" : exponent.substr(first));
    };
    std::mt19937_64 random(21);
    std::vector<double> values = {0.0, -0.0, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 1e-5, 9.99999999999999e-5, 0.0001,
                                  1e14, 999999999999999.0, 1e15, 0.1 + 0.2, 123.456, 1.0 / 3, 2.5e-7, 4503599627370497.0};
    for (int i = 0; i < 200000; ++i) {
        const std::uint64_t bits = random();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (std::isfinite(v)) values.push_back(v);
        // Numbers as tables hold them: few digits, around the layout's bounds.
        values.push_back(static_cast<double>(static_cast<std::int64_t>(random() % 2000001) - 1000000) /
                         std::pow(10.0, static_cast<int>(random() % 24) - 4));
    }
    for (double v : values) ASSERT_EQ(FloatToStr(v), printf15(v)) << std::hexfloat << v;
}

TEST(DateTime, StrToIntReadsDecimalAndHexadecimal) {
    struct Case {
        const char* text;
        std::int64_t expected;
    };
    // Sixteen hexadecimal digits are taken as a 64-bit pattern, so all F gives -1, while the
    // decimal 9223372036854775808 is refused below as too large.
    const Case cases[] = {
        {"0", 0},         {"42", 42},       {"-42", -42},       {"+7", 7},
        {" 12", 12},      {"$1F", 31},      {"0x1f", 31},       {"0X10", 16},
        {"-$10", -16},    {"$FFFFFFFFFFFFFFFF", -1},            {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
    };
    for (const Case& c : cases) EXPECT_EQ(StrToInt(c.text), c.expected) << c.text;
    // A blank in front is accepted above, but one behind the number is not.
    for (const char* bad : {"", " ", "abc", "12kg", "1.5", "$", "0x", "$G", "9223372036854775808", "--1", "1 2", "12 "}) {
        std::int64_t v = 0;
        EXPECT_FALSE(TryStrToInt(bad, v)) << bad;
        EXPECT_EQ(StrToIntDef(bad, -9), -9) << bad;
    }
    try {
        StrToInt("False");
        // Without this, a call that throws nothing would pass unnoticed.
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'False' is not a valid integer value");
    }
}

TEST(DateTime, StrToFloatUsesTheDecimalSeparatorOfTheSettings) {
    FixedSettings fixed;
    struct Case {
        const char* text;
        double expected;
    };
    const Case cases[] = {
        {"1.5", 1.5}, {"-0.25", -0.25}, {".5", 0.5}, {"5.", 5}, {"1e-3", 0.001}, {"2E+2", 200}, {" 3 ", 3},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(StrToFloat(c.text), c.expected) << c.text;
    // C's strtod would accept "inf", "nan" and "0x10"; here they are refused, as is 1e999, which
    // exceeds the range of a double.
    for (const char* bad : {"", "-", "1,5", "1.2.3", "12kg", "1e", "inf", "nan", "0x10", "1e999"}) {
        double v = 0;
        EXPECT_FALSE(TryStrToFloat(bad, v)) << bad;
    }
    try {
        StrToFloat("12kg");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'12kg' is not a valid floating point value");
    }
    FormatSettings().DecimalSeparator = ',';
    EXPECT_DOUBLE_EQ(StrToFloat("1,5"), 1.5);
}

TEST(DateTime, NowIsTodayPlusTheTimeOfDay) {
    const double now = Now();
    EXPECT_GE(now, Date());
    EXPECT_LT(now - Date(), 1.0);
    // A count of days from 1970 would be near 20000 and fail here, as this date is 43831.
    EXPECT_GT(now, EncodeDate(2020, 1, 1));
}
