/*
 * Checks MsgBase, the envelope of every message, which holds a message name and a sender host
 * name. The tests cover both constructors, a text round trip, dropping unknown keys, and which
 * Poco exception each kind of malformed input raises. The fromString failures go through the
 * expectFromStringFails template, which checks both the exception type and the start of its
 * message.
 */
#include "utils/Messages/MsgBase.h"

#include "utils/Messages/MessageTestSupport.h"

#include <Poco/JSON/JSONException.h>
#include <Poco/Net/DNS.h>

using namespace Quarn::Utils::Messages;
using namespace Quarn::TestSupport::Messages;

namespace
{
const std::string Golden = R"({
  "msg_name": "SomeName",
  "sender_host_name": "build-host-7"
})";
} // namespace

TEST(MsgBaseTest, ConstructorTakesNameAndLocalHostName)
{
    MsgBase message("SomeName");
    EXPECT_EQ("SomeName", message.getMsgName());
    // The named constructor fills the sender host name from the local DNS host name, while the
    // default constructor leaves both fields empty.
    EXPECT_EQ(Poco::Net::DNS::hostName(), message.getSenderHostName());

    MsgBase empty;
    EXPECT_EQ("", empty.getMsgName());
    EXPECT_EQ("", empty.getSenderHostName());
}

TEST(MsgBaseTest, EnvelopeTextRoundTripsWithSendersHostName)
{
    MsgBase message;
    message.fromString(Golden);
    EXPECT_EQ("SomeName", message.getMsgName());
    EXPECT_EQ("build-host-7", message.getSenderHostName());
    expectSameJson(Golden, message.toString());

    MsgBase again;
    again.fromString(message.toString());
    EXPECT_EQ(message.toString(), again.toString());
}

TEST(MsgBaseTest, UnknownKeysAreIgnored)
{
    MsgBase message;
    message.fromString(R"({"msg_name": "X", "sender_host_name": "h", "extra": [1, 2]})");
    EXPECT_EQ("X", message.getMsgName());
    // The unknown key "extra" is not kept, so it never appears in the written text.
    expectSameJson(R"({"msg_name": "X", "sender_host_name": "h"})", message.toString());
}

// Passes only when fromString throws E with a message that begins with messageStart (find returns
// 0). No throw, or some other Poco::Exception, counts as a failure.
template <class E> void expectFromStringFails(const std::string& text, const std::string& messageStart)
{
    MsgBase message;
    try
    {
        message.fromString(text);
        ADD_FAILURE() << "no failure for " << text;
    }
    catch (const E& e)
    {
        EXPECT_EQ(0u, e.message().find(messageStart)) << text << " gave " << e.message();
    }
    catch (const Poco::Exception& e)
    {
        ADD_FAILURE() << text << " gave " << e.displayText();
    }
}

TEST(MsgBaseTest, ReadingFailures)
{
    // Each of msg_name and sender_host_name is required, and a missing one surfaces as
    // InvalidAccessException with EmptyValueText.
    expectFromStringFails<Poco::InvalidAccessException>(R"({"msg_name": "SomeName"})", EmptyValueText);
    expectFromStringFails<Poco::InvalidAccessException>(R"({"sender_host_name": "h"})", EmptyValueText);
    // A top-level array parses, but it cannot be taken as an object, which gives BadCastException.
    expectFromStringFails<Poco::BadCastException>(R"([{"msg_name": "SomeName", "sender_host_name": "h"}])",
                                                  "Can not convert ");
    // The parser accepts only objects and arrays at the top level.
    expectFromStringFails<Poco::JSON::JSONException>("5", "");
    // Truncated text fails in the parser, and the empty prefix accepts any message.
    expectFromStringFails<Poco::JSON::JSONException>("{\"msg_name\": ", "");
}

TEST(MsgBaseTest, NullObjectFails)
{
    MsgBase message;
    // An empty Object::Ptr is rejected with NullPointerException rather than being read.
    EXPECT_THROW(message.fromJSON(Poco::JSON::Object::Ptr()), Poco::NullPointerException);
}
