/*
 * Checks that Version reads dotted text into four unsigned fields, with missing or unparsable
 * fields set to zero, and prints all four back separated by dots.
 */
#include "utils/Version.h"

#include <gtest/gtest.h>

using Quarn::Utils::Version;

TEST(Version, ParsesUpToFourNumbersAndNeverThrows)
{
    struct Case
    {
        std::string text;
        Poco::UInt32 major, minor, revision, hotfix;
    };
    // A bad field becomes 0 but keeps its position ("2.x.1"), the comma in "1,000" is ignored, a
    // fifth field is dropped, and 4294967296 exceeds the UInt32 range so it reads as 0.
    const Case cases[] = {
        {"2.0.2.1", 2, 0, 2, 1},
        {"14.0", 14, 0, 0, 0},
        {"", 0, 0, 0, 0},
        {"1.2.3.4.5", 1, 2, 3, 4},
        {"2.x.1", 2, 0, 1, 0},
        {"1,000.2", 1000, 2, 0, 0},
        {"2..0", 2, 0, 0, 0},
        {" 2 . 0 ", 2, 0, 0, 0},
        {"-1.2", 0, 2, 0, 0},
        {"4294967295.1", 4294967295u, 1, 0, 0},
        {"4294967296.1", 0, 1, 0, 0},
        {"14.38.33130\r\n", 14, 38, 33130, 0},
    };
    for (const auto& c : cases)
    {
        Version v(c.text);
        EXPECT_EQ(v.major, c.major) << c.text;
        EXPECT_EQ(v.minor, c.minor) << c.text;
        EXPECT_EQ(v.revision, c.revision) << c.text;
        EXPECT_EQ(v.hotfix, c.hotfix) << c.text;
    }
}

TEST(Version, TextFormRoundTrips)
{
    EXPECT_EQ(Version("2.0.2.1").toString(), "2.0.2.1");
    EXPECT_EQ(Version().toString(), "0.0.0.0");
    EXPECT_EQ(Version(10, 0, 19045, 4294967295u).toString(), "10.0.19045.4294967295");
    // Leading zeros are lost, and the missing fields print as 0.
    EXPECT_EQ(Version("007.01").toString(), "7.1.0.0");
}
