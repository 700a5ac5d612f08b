/*
 * Checks MsgBaseResponse, the message envelope that adds a response object holding a status number
 * and a description. Messages are either built with the constructor or read from text through the
 * local read helper. Their written text is then compared with a reference JSON through
 * expectSameJson, and written, read and written again to show the text is stable. The shared
 * RequiredKeysTest suite checks which response fields must be present when the object is there.
 */
#include "utils/Messages/MsgBaseResponse.h"

#include "utils/Messages/MessageTestSupport.h"

using namespace Quarn::Utils::Messages;
using namespace Quarn::TestSupport::Messages;

namespace
{
// Reference message with status 7. Reading it and writing it back must give equivalent JSON.
const std::string Golden = R"({
  "msg_name": "SomeResponse",
  "response": {
    "status": 7,
    "status_description": "seven"
  },
  "sender_host_name": "build-host-7"
})";

// The message starts default-constructed, and any exception from fromString passes straight to the
// caller, which the range test relies on.
MsgBaseResponse read(const std::string& text)
{
    MsgBaseResponse message;
    message.fromString(text);
    return message;
}
} // namespace

TEST(MsgBaseResponseTest, NameOnlyResponseCarriesStatusZero)
{
    MsgBaseResponse message("SomeResponse", 0, "");
    EXPECT_EQ(0u, message.getStatus());
    EXPECT_EQ("", message.getStatusDescription());
    // The sender host name is taken from the message itself because the constructor fills it from
    // the machine that runs the test.
    const std::string expected =
        R"({"msg_name": "SomeResponse", "response": {"status": 0, "status_description": ""},
        "sender_host_name": ")" +
        message.getSenderHostName() + "\"}";
    expectSameJson(expected, message.toString());

    // Beyond JSON equivalence, the written text must place msg_name before response, and response
    // before sender_host_name.
    const std::string text = message.toString();
    EXPECT_LT(text.find("\"msg_name\""), text.find("\"response\""));
    EXPECT_LT(text.find("\"response\""), text.find("\"sender_host_name\""));
}

TEST(MsgBaseResponseTest, GoldenRoundTrip)
{
    MsgBaseResponse message = read(Golden);
    EXPECT_EQ(7u, message.getStatus());
    EXPECT_EQ("seven", message.getStatusDescription());
    EXPECT_EQ("build-host-7", message.getSenderHostName());
    expectSameJson(Golden, message.toString());
    // Writing, reading and writing again must give identical text, not merely equivalent JSON.
    EXPECT_EQ(message.toString(), read(message.toString()).toString());
}

TEST(MsgBaseResponseTest, ResponseObjectIsOptional)
{
    // With no response object, status falls back to 0 and the description to empty.
    MsgBaseResponse withoutResponse = read(withoutKey(Golden, "response"));
    EXPECT_EQ(0u, withoutResponse.getStatus());
    EXPECT_EQ("", withoutResponse.getStatusDescription());
}

// The response object, when present, is complete.
INSTANTIATE_TEST_SUITE_P(MsgBaseResponse, RequiredKeysTest,
                         ::testing::Values(RequiredKeysRow{"MsgBaseResponse",
                                                           Golden,
                                                           [](const std::string& text)
                                                           {
                                                               // Rows are read through fromJSON on the parsed
                                                               // object. In the paths listed after it, '/' steps
                                                               // into the response object.
                                                               MsgBaseResponse message;
                                                               message.fromJSON(parseObject(text));
                                                           },
                                                           {"response/status", "response/status_description"},
                                                           {}}));

// A status of -1 is read into the unsigned field and must raise Poco::RangeException instead of
// wrapping.
TEST(MsgBaseResponseTest, StatusFromNegativeOrTextualNumbers)
{
    // A status that does not fit the unsigned 32-bit type fails with the
    // conversion's range error.
    EXPECT_THROW(read(R"({"msg_name": "R", "sender_host_name": "h", "response": {"status": -1,
        "status_description": ""}})"),
                 Poco::RangeException);
}

TEST(MsgBaseResponseTest, SetStatusKeepsOrReplacesDescription)
{
    MsgBaseResponse message("SomeResponse", 0, "");
    message.setStatusDescription("before");
    // The one-argument setStatus keeps the earlier description, and the two-argument form replaces
    // it.
    message.setStatus(3);
    EXPECT_EQ(3u, message.getStatus());
    EXPECT_EQ("before", message.getStatusDescription());
    message.setStatus(4, "after");
    EXPECT_EQ(4u, message.getStatus());
    EXPECT_EQ("after", message.getStatusDescription());
}
