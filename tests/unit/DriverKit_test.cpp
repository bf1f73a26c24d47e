#include "handles/DriverKit.h"

#include <gtest/gtest.h>

#include <string>

// One rule for every name that comes from outside: a server's listing and a query's file-name column alike.
TEST(PlainNameRefusal, KeepsEveryNameInsideTheWorkFolder) {
    struct Case {
        std::string name;
        const char* refusal;
    };
    const char* const leaves = "the name leaves the work folder";
    const char* const breaks = "the name holds a CR, LF or NUL";
    const char* const control = "the name holds a control character";
    const Case cases[] = {
        {"a.txt", nullptr},         {"two  spaces.txt", nullptr}, {"o'brien.txt", nullptr}, {"1:x.txt", nullptr},
        {"", leaves},               {".", leaves},                {"..", leaves},           {"../up.txt", leaves},
        {"sub/x.txt", leaves},      {"sub\\x.txt", leaves},       {"c:x.txt", leaves},      {"cr\rname", breaks},
        {"lf\nname", breaks},       {std::string("nul\0x", 5), breaks}, {"a\tb.txt", control}, {"del\x7f", control},
    };
    for (const Case& c : cases) {
        const char* refusal = PlainNameRefusal(c.name);
        EXPECT_EQ(refusal ? std::string(refusal) : "", c.refusal ? std::string(c.refusal) : "") << c.name;
    }
}

TEST(OptionValue, TakesTheFirstLineOfTheKeyWithoutRegardToCase) {
    const vek::TStrings options{"Header=TRUE", "coldelimiter=;", "ColDelimiter=,", "NoValue", "Quotes="};
    EXPECT_EQ(OptionValue(options, "HEADER"), "TRUE");
    EXPECT_EQ(OptionValue(options, "ColDelimiter"), ";");
    EXPECT_EQ(OptionValue(options, "Quotes"), "");
    EXPECT_EQ(OptionValue(options, "NoValue"), std::nullopt);
    EXPECT_EQ(OptionValue(options, "PageBreaks"), std::nullopt);
}
