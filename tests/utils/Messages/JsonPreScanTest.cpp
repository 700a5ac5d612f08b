/*
 * Tests JsonPreScan, which walks a JSON text against limits on nesting depth and on the count of
 * values, and picks out the text under the given key of the top-level object only. why() is empty
 * exactly when the text is within limits. The cases show that brackets, commas and keys inside
 * strings are text, escapes do not end a string, keys are not counted as values, and the name is
 * returned raw, escapes undecoded.
 */
#include "utils/Messages/JsonPreScan.h"

#include <gtest/gtest.h>

#include <string>

using Quarn::Utils::Messages::JsonPreScan;
using Quarn::Utils::Messages::JsonScanLimits;

namespace
{
std::string nested(int depth)
{
    // nested(4) is "[[[[]]]]": four arrays, so four values at depth four.
    return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
}

// `count` empty objects in an array under a message name.
std::string emptyObjects(size_t count)
{
    std::string text = R"({"msg_name":"SchedulerAgentStatus","x":[)";
    for (size_t i = 0; i < count; ++i)
        text += i == 0 ? "{}" : ",{}";
    return text + "]}";
}
} // namespace

TEST(JsonPreScanTest, CountsValuesAndDepthAndFindsTheTopLevelName)
{
    // With these limits depth 4 passes and 5 fails; the values case counts 11, one past 10, and is
    // refused there.
    const JsonScanLimits small{4, 10, 1000};
    const struct
    {
        const char* title;
        std::string text;
        bool within;
        std::string name;
        size_t values;
    } cases[] = {
        {"a message", R"({"msg_name": "Connect", "port": 5555, "ok": true, "list": [1, -2.5e3, null]})", true,
         "Connect", 8},
        {"keys are no values", R"({"a":{"b":{"c":"d"}}})", true, "", 4},
        {"structure inside strings is text", R"({"msg_name":"A","t":"[[[[[{{{{ \"msg_name\": \"B\" ,,,"})",
         true, "A", 3},
        {"an escaped backslash ends before the quote", R"({"msg_name":"A\\","n":1})", true, "A\\\\", 3},
        {"a name deeper down is not the message's", R"({"inner":{"msg_name":"Deep"},"msg_name":"Top"})", true,
         "Top", 4},
        {"a name that is no text", R"({"msg_name":5})", true, "", 2},
        {"the deepest nesting allowed", nested(4), true, "", 4},
        {"one level deeper", nested(5), false, "", 5},
        {"more values than the text may hold",
         "[" + std::string(10, '1') + std::string(",1,1,1,1,1,1,1,1,1,1"), false, "", 11},
        {"an unclosed string", R"({"msg_name":"Conn)", true, "", 2},
    };
    for (const auto& entry : cases)
    {
        SCOPED_TRACE(entry.title);
        const JsonPreScan scan(entry.text, "msg_name", small);
        EXPECT_EQ(scan.withinLimits(), entry.within) << scan.why();
        EXPECT_EQ(scan.why().empty(), entry.within);
        EXPECT_EQ(scan.name(), entry.name);
        EXPECT_EQ(scan.values(), entry.values);
    }
}

TEST(JsonPreScanTest, TinyValuesBeyondOnePerTenBytesAreRefusedWhateverTheSize)
{
    // With the default limits: 4096 values, and one more per 10 bytes.
    EXPECT_TRUE(JsonPreScan(emptyObjects(4000), "msg_name").withinLimits());
    // Each "{}," adds three bytes and one value, far above one per 10 bytes: 10000 objects make
    // about 30,041 bytes, allowing about 7100 values against 10,002. The name is still found in a
    // refused text.
    for (size_t count : {size_t(10000), size_t(350000), size_t(2800000)})
    {
        SCOPED_TRACE(count);
        const JsonPreScan scan(emptyObjects(count), "msg_name");
        EXPECT_FALSE(scan.withinLimits());
        EXPECT_NE(scan.why().find("values in"), std::string::npos) << scan.why();
        EXPECT_EQ(scan.name(), "SchedulerAgentStatus");
    }
}
