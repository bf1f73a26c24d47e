/*
 * Checks vek::Format with tables of patterns, arguments and expected text, from plain strings
 * through widths, precisions and argument indexes to patterns that must raise EConvertError. The
 * separators come from the shared vek::FormatSettings(), so tests that print fractions or
 * thousands first hold a PointSettings, which puts the former settings back when it leaves scope.
 */
#include "platform/text/Format.h"

#include <gtest/gtest.h>

#include "platform/text/DateTime.h"
#include "platform/text/Exception.h"

using vek::EConvertError;
using vek::Format;
using vek::Variant;

namespace {

// Copies the whole settings before it changes the two separators, so a test may alter them further
// and the destructor still undoes it.
class PointSettings {
public:
    PointSettings() : saved_(vek::FormatSettings()) {
        vek::FormatSettings().DecimalSeparator = '.';
        vek::FormatSettings().ThousandSeparator = ',';
    }
    ~PointSettings() { vek::FormatSettings() = saved_; }

private:
    vek::TFormatSettings saved_;
};

}  // namespace

TEST(Format, Patterns) {
    PointSettings settings;
    struct Case {
        const char* pattern;
        std::initializer_list<Variant> args;
        const char* expected;
    };
    // An explicit index moves the running one: in "%1:s %0:s %s" the last %s follows index 0 and
    // takes argument 1, which gives "b a b". A negative width or precision from an argument counts
    // as none; -4294967292 has 4 in its low 32 bits, so cutting it to int would print 0007 instead
    // of 7.
    const Case cases[] = {
        {"plain", {}, "plain"},
        {"%s and %s", {"a", "b"}, "a and b"},
        {"File %s not found", {"x.txt"}, "File x.txt not found"},
        {"%d files", {12}, "12 files"},
        {"%d", {std::int64_t{-5}}, "-5"},
        {"%.3d", {-5}, "-005"},
        {"%5d|%-5d|", {42, 42}, "   42|42   |"},
        {"%x %.4X", {255, 255}, "FF 00FF"},
        {"%x", {-1}, "FFFFFFFF"},
        {"%u", {7}, "7"},
        {"%f", {1.005}, "1.00"},
        {"%.3f", {2.5}, "2.500"},
        {"%.0f", {2.4}, "2"},
        {"%f", {3}, "3.00"},
        {"%g", {0.5}, "0.5"},
        {"%g", {1e20}, "1E20"},
        {"%e", {1234.5}, "1.23450000000000E+003"},
        {"%n", {1234567.891}, "1,234,567.89"},
        {"%.0n", {-1234}, "-1,234"},
        {"100%%", {}, "100%"},
        {"%1:s %0:s %s", {"a", "b"}, "b a b"},
        {"%.2s", {"abcdef"}, "ab"},
        {"[%-4s]", {"ab"}, "[ab  ]"},
        {"[%*d]", {4, 7}, "[   7]"},
        {"[%*d|%.*d]", {-4, 7, std::int64_t{-4294967292}, 7}, "[7|7]"},
        {"%s", {Variant()}, ""},
        {"%s", {3}, "3"},
        {"%s", {true}, "True"},
        {"%S", {"up"}, "up"},
        {"%s ...", {"Loading"}, "Loading ..."},
    };
    for (const Case& c : cases) EXPECT_EQ(Format(c.pattern, c.args), c.expected) << c.pattern;
}

TEST(Format, DecimalSeparatorOfTheSettings) {
    PointSettings settings;
    vek::FormatSettings().DecimalSeparator = ',';
    vek::FormatSettings().ThousandSeparator = '.';
    EXPECT_EQ(Format("%.2f", {1.5}), "1,50");
    EXPECT_EQ(Format("%n", {1234.5}), "1.234,50");
}

TEST(Format, MissingOrUnfitArgumentsRaise) {
    struct Case {
        const char* pattern;
        std::initializer_list<Variant> args;
    };
    // 4294967297 is 2^32 + 1 and would pass as precision 1 if cut to 32 bits, so the limit has to
    // be checked on the full value.
    const Case cases[] = {
        {"%s %s", {"one"}}, {"%d", {"12"}}, {"%d", {1.5}}, {"%f", {"x"}}, {"%x", {2.0}},
        {"%q", {1}},        {"abc %", {1}}, {"%5", {1}},   {"%2:s", {"a"}},
        // Widths and precisions beyond 100000, written or taken from an argument.
        {"%100001s", {"a"}}, {"%.100001d", {1}}, {"%*s", {100001, "a"}},
        {"%1:*s", {"a", std::int64_t{10000000000}, "b"}}, {"%.*d", {std::int64_t{4294967297}, 1}},
    };
    for (const Case& c : cases) EXPECT_THROW(Format(c.pattern, c.args), EConvertError) << c.pattern;
    try {
        Format("%d", {"x"});
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "Format '%d' invalid or incompatible with argument");
    }
}
