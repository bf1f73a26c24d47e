/*
 * Checks how vek::Variant converts between integer, float, text, boolean and date-time, using its
 * public accessors. Tables pair one stored value with the results expected from several accessors,
 * and loops run the rows through them. Text that cannot be read as the wanted kind has to raise
 * EConvertError, and for numbers the message is compared word for word. The tests share no state,
 * so their order does not matter.
 */
#include "platform/text/Variant.h"

#include <gtest/gtest.h>

#include "platform/text/DateTime.h"
#include "platform/text/Exception.h"

using vek::EConvertError;
using vek::Variant;

TEST(Variant, UnassignedReadsAsZeroAndEmptyText) {
    const Variant v;
    EXPECT_TRUE(v.IsUnassigned());
    EXPECT_EQ(v.AsInteger(), 0);
    EXPECT_EQ(v.AsFloat(), 0);
    EXPECT_EQ(v.AsString(), "");
    EXPECT_FALSE(v.AsBoolean());
    EXPECT_EQ(v.AsDateTime(), 0);
}

TEST(Variant, ConversionsBetweenKinds) {
    struct Case {
        Variant value;
        std::int64_t asInteger;
        const char* asString;
        bool asBoolean;
    };
    // Integer reads round to the nearest whole number with ties going to the even one: 2.5 gives
    // 2, 3.5 gives 4, and the text "1.6" gives 2. A leading $ marks hexadecimal, so "$10" reads as
    // 16, while AsString returns the text as stored, blanks included.
    const Case cases[] = {
        {Variant(42), 42, "42", true},
        {Variant(std::int64_t{-7}), -7, "-7", true},
        {Variant(2.5), 2, "2.5", true},  // half to even
        {Variant(3.5), 4, "3.5", true},
        {Variant(true), 1, "True", true},
        {Variant(false), 0, "False", false},
        {Variant("12"), 12, "12", true},
        {Variant("$10"), 16, "$10", true},
        {Variant(" 0 "), 0, " 0 ", false},
        {Variant("1.6"), 2, "1.6", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.value.AsInteger(), c.asInteger) << c.asString;
        EXPECT_EQ(c.value.AsString(), c.asString);
        EXPECT_EQ(c.value.AsBoolean(), c.asBoolean) << c.asString;
    }
    EXPECT_DOUBLE_EQ(Variant("0.25").AsFloat(), 0.25);
    EXPECT_DOUBLE_EQ(Variant("0x10").AsFloat(), 16);
    EXPECT_TRUE(Variant("TRUE").AsBoolean());
    EXPECT_FALSE(Variant("false").AsBoolean());
}

TEST(Variant, TextThatIsNoNumberRaisesTheConversionError) {
    struct Case {
        const char* text;
        const char* integerMessage;
        const char* floatMessage;
    };
    const Case cases[] = {
        {"abc", "'abc' is not a valid integer value", "'abc' is not a valid floating point value"},
        {"", "'' is not a valid integer value", "'' is not a valid floating point value"},
        {"12kg", "'12kg' is not a valid integer value", "'12kg' is not a valid floating point value"},
    };
    for (const Case& c : cases) {
        try {
            (void)Variant(c.text).AsInteger();
            // Reached only when nothing was thrown; without it a conversion that wrongly succeeds
            // would pass.
            ADD_FAILURE() << c.text;
        } catch (const EConvertError& e) {
            EXPECT_STREQ(e.what(), c.integerMessage);
        }
        try {
            (void)Variant(c.text).AsFloat();
            ADD_FAILURE() << c.text;
        } catch (const EConvertError& e) {
            EXPECT_STREQ(e.what(), c.floatMessage);
        }
    }
    EXPECT_THROW((void)Variant("maybe").AsBoolean(), EConvertError);
    // 1e300 is far beyond what 64 bits hold, so the read must raise instead of wrapping.
    EXPECT_THROW((void)Variant(1e300).AsInteger(), EConvertError);
}

TEST(Variant, DateTimeKeepsItsKindAndDays) {
    const double day = vek::EncodeDate(2024, 3, 7);
    const Variant v = Variant::FromDateTime(day + 0.5);
    EXPECT_EQ(v.type(), Variant::Type::DateTime);
    EXPECT_DOUBLE_EQ(v.AsDateTime(), day + 0.5);
    EXPECT_DOUBLE_EQ(v.AsFloat(), day + 0.5);
    EXPECT_EQ(v.AsString(), vek::DateTimeToStr(day + 0.5));
    // Equality looks at the kind too: the same number held as a plain float differs.
    EXPECT_NE(v, Variant(day + 0.5));
}
