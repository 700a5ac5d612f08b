/*
 * Tests MsgCreator, which turns received text into the message class named by msg_name. For each
 * message kind, one valid text must create its class and write back the same text without logging.
 * Unknown names, unreadable texts, wrong kinds passed to createAs, texts longer than their kind
 * allows, and texts with too many values or too deep nesting must each return null and log exactly
 * one line. Those lines are checked for the length of their excerpts and for never holding the
 * cluster secret, and each kind's length limit is checked with a text padded to exactly that
 * length.
 */
#include "utils/Messages/MsgCreator.h"

#include "support/LogCapture.h"
#include "utils/Messages/MessageTestSupport.h"
#include "utils/Messages/MsgBuildEnvironmentGet.h"
#include "utils/Messages/MsgBuildEnvironmentResponse.h"
#include "utils/Messages/MsgBuildJobCacheCheck.h"
#include "utils/Messages/MsgBuildJobCacheCheckResponse.h"
#include "utils/Messages/MsgBuildJobProgress.h"
#include "utils/Messages/MsgBuildJobResult.h"
#include "utils/Messages/MsgBuildJobResultAck.h"
#include "utils/Messages/MsgBuildJobSendInputFile.h"
#include "utils/Messages/MsgBuildJobSubmit.h"
#include "utils/Messages/MsgBuildJobSubmitResponse.h"
#include "utils/Messages/MsgBuildJobWaitForResult.h"
#include "utils/Messages/MsgBuildSessionCancel.h"
#include "utils/Messages/MsgClusterInfo.h"
#include "utils/Messages/MsgClusterInfoResponse.h"
#include "utils/Messages/MsgConnect.h"
#include "utils/Messages/MsgConnectResponse.h"
#include "utils/Messages/MsgGetScheduledJobs.h"
#include "utils/Messages/MsgGetScheduledJobsResponse.h"
#include "utils/Messages/MsgSchedulerAgentRegister.h"
#include "utils/Messages/MsgSchedulerAgentRegisterResponse.h"
#include "utils/Messages/MsgSchedulerAgentStatus.h"
#include "utils/Messages/MsgSchedulerAgentStatusResponse.h"
#include "utils/Messages/MsgSchedulerAgentsListGet.h"
#include "utils/Messages/MsgSchedulerAgentsListResponse.h"
#include "utils/Messages/MsgSchedulerCacheOperation.h"
#include "utils/Messages/MsgSchedulerCacheOperationResponse.h"

#include <functional>

using namespace Quarn::Utils::Messages;
using namespace Quarn::TestSupport;
using namespace Quarn::TestSupport::Messages;

namespace
{
// One message kind: its msg_name, the text a sender writes for it, and a check that the created
// object belongs to that class.
struct NameCase
{
    std::string name;
    std::string text;
    std::function<bool(MsgBase*)> isExpectedClass;
};

// The text of a message of class T as a sender writes it.
template <class T> NameCase caseFor(const T& message)
{
    // T::messageName() supplies the expected msg_name, and the dynamic_cast to T tells whether
    // create made an object of that class.
    return {T::messageName(), message.toString(), [](MsgBase* m) { return dynamic_cast<T*>(m) != nullptr; }};
}

// Every message kind this test covers, each built with default or short arguments; both the name
// test and the length test loop over this list.
std::vector<NameCase> everyMessage()
{
    return {
        caseFor(MsgConnect("SECRET", "quarn-cl", 2, 0, 2, 1, "info")),
        caseFor(MsgConnectResponse()),
        caseFor(MsgClusterInfo()),
        caseFor(MsgClusterInfoResponse()),
        caseFor(MsgSchedulerAgentRegister()),
        caseFor(MsgSchedulerAgentRegisterResponse()),
        caseFor(MsgSchedulerAgentsListGet()),
        caseFor(MsgSchedulerAgentsListResponse()),
        caseFor(MsgSchedulerCacheOperation()),
        caseFor(MsgSchedulerCacheOperationResponse()),
        caseFor(MsgGetScheduledJobs()),
        caseFor(MsgBuildEnvironmentGet("n", "v", "x64", "t", "s")),
        caseFor(MsgBuildEnvironmentResponse("n", "v", "x64", {{"A", "B"}}, "/w/")),
        caseFor(MsgBuildJobCacheCheckResponse()),
        caseFor(MsgBuildJobSendInputFile("s", "j", "f", "r", 3)),
        caseFor(MsgBuildJobSubmitResponse()),
        caseFor(MsgBuildJobProgress("j", "i", 1, "a", "p")),
        caseFor(MsgBuildJobWaitForResult("j", "i")),
        caseFor(MsgBuildJobResult("u", "i", "s", 0, "o", 0.5, true, Quarn::Utils::AgentIdentifier(), 9)),
        caseFor(MsgBuildJobResultAck("u", "", 0)), // "source_file_name" is not read
        caseFor(MsgBuildSessionCancel("session")),
        caseFor(MsgBuildJobCacheCheck(std::make_shared<Quarn::Utils::Build::BuildJob>())),
        caseFor(MsgBuildJobSubmit(std::make_shared<Quarn::Utils::Build::BuildJob>())),
        caseFor(MsgGetScheduledJobsResponse()),
        caseFor(MsgSchedulerAgentStatus()),
        caseFor(MsgSchedulerAgentStatusResponse()),
    };
}

// Builds a text of exactly length bytes: the prefix, then x characters, then the closing quote and
// brace. For length 1000 the padding is 1000 minus the prefix size minus 2, so length must exceed
// the prefix size plus 2 for the size_t subtraction to stay non-negative.
std::string textWithName(const std::string& name, std::size_t length)
{
    std::string text = R"({"msg_name": ")" + name + R"(", "sender_host_name": "h", "padding": ")";
    text += std::string(length - text.size() - 2, 'x');
    return text + "\"}";
}
} // namespace

TEST(MsgCreatorTest, EveryNameCreatesItsClass)
{
    LogCapture capture;
    for (const NameCase& c : everyMessage())
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<MsgBase> message = MsgCreator::create(c.text);
        ASSERT_NE(nullptr, message);
        EXPECT_EQ(c.name, message->getMsgName());
        EXPECT_TRUE(c.isExpectedClass(message.get()));
        // Writing the created message must reproduce the sender's text byte for byte.
        EXPECT_EQ(c.text, message->toString());
    }
    EXPECT_TRUE(capture.lines().empty());
}

TEST(MsgCreatorTest, UnknownNameLogsTheFirst400Bytes)
{
    LogCapture capture;
    // A name that differs from a known one only by case or a trailing space, and the empty name,
    // count as unknown too, so matching is exact.
    for (const std::string name : {"NoSuchMessage", "connect", "Connect ", ""})
    {
        capture.clear();
        const std::string text = textWithName(name, 1000);
        EXPECT_EQ(nullptr, MsgCreator::create(text));
        ASSERT_EQ(1u, capture.lines().size());
        // The text is 1000 bytes long, but only its first 400 bytes appear in the line.
        EXPECT_EQ("Error when parsing message. Unknown 'msg_name' of '" + name + "' in msg '" +
                      text.substr(0, 400) + "'",
                  capture.lines()[0]);
    }
}

TEST(MsgCreatorTest, UnreadableTextsLogTheFirst50Bytes)
{
    struct Case
    {
        std::string text;
        std::string inDisplayText;
    };
    // Each case fails at a different point: text that is not JSON, truncated JSON, an array
    // instead of an object, a missing msg_name, and a Connect without its required info.
    const std::vector<Case> cases{
        {"this is not JSON at all, and it is longer than fifty bytes", "JSON"},
        {"{", "JSON"},
        {R"([{"msg_name": "Connect"}])", "Can not convert "},
        {R"({"sender_host_name": "h"})", "Can not convert empty value."},
        {R"({"msg_name": "Connect", "sender_host_name": "h", "cluster_secret_key": "k", "component_name": "c"})",
         "Can not convert empty value."},
    };
    LogCapture capture;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        capture.clear();
        EXPECT_EQ(nullptr, MsgCreator::create(c.text));
        ASSERT_EQ(1u, capture.lines().size());
        const std::string line = capture.lines()[0];
        EXPECT_EQ(0u, line.find("Error when parsing message to JSON '")) << line;
        EXPECT_NE(std::string::npos, line.find(c.inDisplayText)) << line;
        // The excerpt is the first 50 bytes followed by "...", and a shorter text such as "{"
        // appears whole.
        EXPECT_NE(std::string::npos, line.find("msg='" + c.text.substr(0, 50) + "...'")) << line;
    }
}

TEST(MsgCreatorTest, ClusterSecretNeverReachesTheLog)
{
    // In each text the secret would fall inside its log line's excerpt, so the line must hold
    // neither TOP nor SECRET, even when the value is escaped or would be cut mid-value.
    const std::vector<std::string> texts{
        // Too short to parse, the secret within the first 50 bytes.
        R"({"cluster_secret_key":"TOPSECRET123)",
        R"({"cluster_secret_key" : "TOP\"SECRET123", "msg_name": )",
        // Unknown name: the excerpt of 400 bytes would hold the secret.
        R"({"msg_name": "Conect", "sender_host_name": "h", "cluster_secret_key": "TOPSECRET123"})",
        // The secret would be cut in the middle by the 50-byte excerpt.
        R"({"msg_name": "Connect", "cluster_secret_key": "TOPSECRET123", "sender_host_name": "h"})",
    };
    LogCapture capture;
    for (const std::string& text : texts)
    {
        SCOPED_TRACE(text);
        capture.clear();
        EXPECT_EQ(nullptr, MsgCreator::create(text));
        ASSERT_EQ(1u, capture.lines().size());
        EXPECT_EQ(std::string::npos, capture.lines()[0].find("TOP")) << capture.lines()[0];
        EXPECT_EQ(std::string::npos, capture.lines()[0].find("SECRET")) << capture.lines()[0];
    }
}

TEST(MsgCreatorTest, CreateAsAcceptsOnlyTheExpectedMessage)
{
    LogCapture capture;
    MsgConnectResponse response;
    response.setStatus(2, "Not a valid component");
    std::unique_ptr<MsgConnectResponse> typed = MsgCreator::createAs<MsgConnectResponse>(response.toString());
    ASSERT_NE(nullptr, typed);
    EXPECT_EQ(2u, typed->getStatus());
    EXPECT_TRUE(capture.lines().empty());

    // A well-formed message of another kind is refused, with a line that names both the received
    // kind and the expected one.
    EXPECT_EQ(nullptr, MsgCreator::createAs<MsgConnectResponse>(MsgClusterInfoResponse().toString()));
    ASSERT_EQ(1u, capture.lines().size());
    EXPECT_EQ("Received unexpected Msg of Name : ClusterInfoResponse. Expecting 'ConnectResponse'",
              capture.lines()[0]);

    capture.clear();
    EXPECT_EQ(nullptr, MsgCreator::createAs<MsgConnectResponse>("not json"));
    ASSERT_EQ(1u, capture.lines().size());
    EXPECT_EQ(0u, capture.lines()[0].find("Error when parsing message to JSON"));
}

TEST(MsgCreatorTest, TextsBeyondTheirKindsLengthOrTheValueBoundsAreRefusedUnparsedWithOneLine)
{
    // Fills array x with empty objects. The loop stops once the text is within 5 bytes of the
    // target, so after the closing "]}" it is 1 to 3 bytes shorter than bytes. That keeps it under
    // the kind's limit, so only its count of values can cause the refusal.
    auto emptyObjects = [](const std::string& name, size_t bytes)
    {
        std::string text = R"({"msg_name": ")" + name + R"(", "sender_host_name": "h", "x": [{})";
        text.reserve(bytes + 8);
        while (text.size() + 5 < bytes)
            text += ",{}";
        return text + "]}";
    };
    // Every case is refused before parsing. The first two are one byte over their kind's limit,
    // the next two stay under it but hold too many values, and the last nests 33 arrays.
    const struct
    {
        const char* title;
        std::string text;
        const char* why;
    } cases[] = {
        {"a Connect longer than its kind's 64 KiB", textWithName("Connect", 64 * 1024 + 1),
         "a message 'Connect' of 65537 bytes; the limit of its kind is 65536 bytes"},
        {"a status longer than its kind's 2 MiB", textWithName("SchedulerAgentStatus", 2 * 1024 * 1024 + 1),
         "the limit of its kind is 2097152 bytes"},
        {"1 MiB of empty objects", emptyObjects("SchedulerAgentStatus", 1024 * 1024), "values in"},
        {"8 MiB of empty objects in the largest kind", emptyObjects("BuildJobResult", 8 * 1024 * 1024),
         "values in"},
        {"nesting deeper than 32 levels",
         R"({"msg_name": "Connect", "x": )" + std::string(33, '[') + std::string(33, ']') + "}",
         "nested deeper than 32 levels"},
    };
    LogCapture capture;
    for (const auto& entry : cases)
    {
        SCOPED_TRACE(entry.title);
        capture.clear();
        EXPECT_EQ(nullptr, MsgCreator::create(entry.text));
        ASSERT_EQ(1u, capture.lines().size());
        // The line starts with the text's exact size, for example 65537 for the first case.
        EXPECT_EQ(0u, capture.lines()[0].find("Refusing a message of " + std::to_string(entry.text.size()) +
                                              " bytes unparsed: "))
            << capture.lines()[0];
        EXPECT_NE(std::string::npos, capture.lines()[0].find(entry.why)) << capture.lines()[0];
    }
}

TEST(MsgCreatorTest, EveryKindIsAcceptedUpToItsLengthAndNoKindBeyondTheLargest)
{
    LogCapture capture;
    for (const NameCase& c : everyMessage())
    {
        SCOPED_TRACE(c.name);
        const std::size_t limit = MsgCreator::maxLengthOf(c.name);
        EXPECT_GE(limit, 64u * 1024);
        EXPECT_LE(limit, MsgCreator::maxMessageLength());
        // Padded to the limit with a key the reader ignores, the text still reads.
        std::string text = c.text;
        const std::string padding = R"({"padding_of_the_test": ")";
        // Replaces the opening brace with a padding key and a run of p characters sized so that
        // the text becomes exactly limit bytes. The + 1 accounts for the removed brace and the 2
        // for the closing quote and comma.
        text.replace(0, 1, padding + std::string(limit + 1 - text.size() - padding.size() - 2, 'p') + "\",");
        ASSERT_EQ(limit, text.size());
        EXPECT_NE(nullptr, MsgCreator::create(text));
    }
    EXPECT_TRUE(capture.lines().empty());
    // An unknown name has a limit of 0, and no kind's limit exceeds the 8 MiB overall maximum.
    EXPECT_EQ(0u, MsgCreator::maxLengthOf("NoSuchMessage"));
    EXPECT_EQ(8u * 1024 * 1024, MsgCreator::maxMessageLength());
}
