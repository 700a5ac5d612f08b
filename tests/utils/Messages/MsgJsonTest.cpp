#include "utils/Messages/MsgJson.h"

#include "support/LogCapture.h"
#include "utils/Messages/MsgBuildJobResult.h"
#include "utils/Messages/MsgCreator.h"

#include <gtest/gtest.h>

using namespace Quarn::Utils;
using namespace Quarn::Utils::Messages;

namespace
{
const std::string Replacement = "\xEF\xBF\xBD";

struct Utf8Case
{
    std::string text;
    std::string travels;
};

// Compiler output and file names may be in a legacy code page; the JSON parser
// of the receiver refuses such bytes, so they travel as U+FFFD and everything
// else byte for byte.
const std::vector<Utf8Case> Utf8Cases{
    {"plain ASCII\r\n\t\"quoted\" \\ /", "plain ASCII\r\n\t\"quoted\" \\ /"},
    {std::string("nul\0byte and \x7F", 14), std::string("nul\0byte and \x7F", 14)},
    {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E \xEF\xBF\xBF \xF4\x8F\xBF\xBF",
     "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E \xEF\xBF\xBF \xF4\x8F\xBF\xBF"},
    {"caf\xE9 (Latin-1)", "caf" + Replacement + " (Latin-1)"},
    {"\xFF\xFE", Replacement + Replacement},
    {"lone \x80 continuation", "lone " + Replacement + " continuation"},
    {"overlong \xC0\xAF", "overlong " + Replacement + Replacement},
    {"surrogate \xED\xA0\x80", "surrogate " + Replacement + Replacement + Replacement},
    {"above U+10FFFF \xF4\x90\x80\x80",
     "above U+10FFFF " + Replacement + Replacement + Replacement + Replacement},
    {"cut at the end \xE2\x82", "cut at the end " + Replacement + Replacement},
    {"\xE2\x82 cut before ASCII", Replacement + Replacement + " cut before ASCII"},
};
} // namespace

TEST(MsgJsonTest, ToWellFormedUtf8ReplacesOnlyStrayBytes)
{
    for (const Utf8Case& c : Utf8Cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.travels, MsgJson::toWellFormedUtf8(c.text));
    }
}

// A result whose compiler output is not UTF-8 still reaches the receiver.
TEST(MsgJsonTest, MessageWithStrayBytesStaysReadable)
{
    Quarn::TestSupport::LogCapture capture;
    for (const Utf8Case& c : Utf8Cases)
    {
        SCOPED_TRACE(c.text);
        MsgBuildJobResult sent("u", "i", c.text, 2, c.text, 1.5, false, AgentIdentifier(), 0);
        std::unique_ptr<MsgBuildJobResult> received =
            MsgCreator::createAs<MsgBuildJobResult>(sent.toString());
        ASSERT_NE(nullptr, received);
        EXPECT_EQ(c.travels, received->getOutput());
        EXPECT_EQ(c.travels, received->getSourceFileName());
        EXPECT_EQ(2, received->getExitStatus());
    }
    EXPECT_TRUE(capture.lines().empty());
}
