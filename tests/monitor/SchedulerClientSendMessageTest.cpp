/*
 * Tests SchedulerClientSendMessage against local fake schedulers: a ScriptedScheduler that answers
 * and records each request, and a SilentScheduler that goes quiet. The fixture builds a new sender
 * for each send from a MapConfiguration, the program's name and version, an agent uuid, a
 * work-temp path and a callback that stores each error box, so settings changed before send take
 * effect. Tests read back what the scheduler received, what was logged and which boxes were shown.
 * They cover each cache command's operation id, the test-data values, refusals, unreachable and
 * silent schedulers, a wrong or missing secret, and an unknown command.
 */
#include "monitor/SchedulerClientSendMessage.h"
#include "support/InstalledTree.h"
#include "support/LogCapture.h"
#include "support/ScriptedScheduler.h"
#include "support/SilentScheduler.h"
#include "utils/DefaultConfigTexts.h"

#include <Poco/AutoPtr.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/DNS.h>
#include <Poco/Util/MapConfiguration.h>

#include <gtest/gtest.h>

#include <chrono>

namespace Quarn::Monitor
{
namespace
{
using TestSupport::LogCapture;
using TestSupport::ScriptedScheduler;

const char* const agentUuid = "0b8a5a3e-2f0c-4a57-9c55-1e1f2d3c4b5a";

class SchedulerClientSendMessageTest : public ::testing::Test
{
protected:
    // The default secret is set so the handshake can proceed; AMissingSecretMakesTheSenderThrow
    // removes it.
    SchedulerClientSendMessageTest() : config(new Poco::Util::MapConfiguration)
    {
        config->setString("cluster_secret_key", Utils::DEFAULT_CLUSTER_SECRET_KEY);
    }

    // The lambda records each error box's text and caption in boxes instead of showing a window.
    bool send(unsigned message, unsigned port)
    {
        SchedulerClientSendMessage sender("127.0.0.1", port,
                                          {*config, "quarn-monitor", Utils::Version(2, 0, 2, 1), agentUuid,
                                           "/var/opt/Quarn/work-temp/",
                                           [this](const std::string& text, const std::string& caption)
                                           { boxes.emplace_back(text, caption); }});
        return sender.send(message);
    }

    // The "cache_operation" object of the n-th request the scheduler received.
    Poco::JSON::Object::Ptr receivedOperation(size_t index = 0)
    {
        // Returns null when fewer than index + 1 cache-operation requests arrived, so the callers
        // check it with ASSERT_TRUE before using it.
        const auto texts = scheduler.receivedTexts("SchedulerCacheOperation");
        if (texts.size() <= index)
            return nullptr;
        auto message = Poco::JSON::Parser().parse(texts[index]).extract<Poco::JSON::Object::Ptr>();
        return message->getObject("cache_operation");
    }

    // Declared first, so it outlives every thread of the scheduler and the
    // client: a logger's channel must not be swapped while a thread logs.
    LogCapture log;
    Poco::AutoPtr<Poco::Util::MapConfiguration> config;
    ScriptedScheduler scheduler;
    std::vector<std::pair<std::string, std::string>> boxes;
};

struct CommandCase
{
    SchedulerClientSendMessage::Message message;
    int operationId;
};

class CacheCommandTest : public SchedulerClientSendMessageTest,
                         public ::testing::WithParamInterface<CommandCase>
{
};

// Command, connection handshake and operation travel over a single connection; the ids expected
// are 2, 4, 3 and 5. Without configured values, the test-data command sends 10000 entries of size
// 1000 and the work-temp path given to the sender.
TEST_P(CacheCommandTest, AnAcceptedCommandCarriesItsOperationOverOneConnection)
{
    const CommandCase& c = GetParam();
    EXPECT_TRUE(send(c.message, scheduler.port()));

    EXPECT_EQ(scheduler.connections(), 1u);
    EXPECT_EQ(scheduler.received("Connect"), 1u);
    auto operation = receivedOperation();
    ASSERT_TRUE(operation);
    EXPECT_EQ(operation->getValue<int>("cache_operation_id"), c.operationId);
    EXPECT_EQ(operation->getValue<std::string>("agent_uuid"), agentUuid);
    if (c.message == SchedulerClientSendMessage::CreateCacheTestDataOnAgent)
    {
        EXPECT_EQ(operation->getValue<std::string>("test_data_work_temp_path"), "/var/opt/Quarn/work-temp/");
        EXPECT_EQ(operation->getValue<unsigned>("test_data_entries_count"), 10000u);
        EXPECT_EQ(operation->getValue<unsigned>("test_data_file_size"), 1000u);
    }
    EXPECT_TRUE(boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CacheCommandTest,
    ::testing::Values(CommandCase{SchedulerClientSendMessage::PurgeCacheOnAgent, 2},
                      CommandCase{SchedulerClientSendMessage::PurgeCacheOnAllAgents, 4},
                      CommandCase{SchedulerClientSendMessage::PurgeCacheOnAgentToMaxDiskSpace, 3},
                      CommandCase{SchedulerClientSendMessage::CreateCacheTestDataOnAgent, 5}));

// Configured values under cache.test_data replace those defaults.
TEST_F(SchedulerClientSendMessageTest, TheTestDataCommandReadsItsConfiguredValues)
{
    config->setString("cache.test_data.number_entries", "25");
    config->setString("cache.test_data.file_size", "4096");
    ASSERT_TRUE(send(SchedulerClientSendMessage::CreateCacheTestDataOnAgent, scheduler.port()));
    auto operation = receivedOperation();
    ASSERT_TRUE(operation);
    EXPECT_EQ(operation->getValue<unsigned>("test_data_entries_count"), 25u);
    EXPECT_EQ(operation->getValue<unsigned>("test_data_file_size"), 4096u);
}

// A status of 1 with a text makes send return false; the log shows "1 : text", and the box shows
// the text under a caption with this host's name.
TEST_F(SchedulerClientSendMessageTest, ARefusalIsLoggedAndShownInTheErrorBox)
{
    scheduler.setCacheOperationStatus(1, "Agent not currently registered within the Cluster");
    EXPECT_FALSE(send(SchedulerClientSendMessage::PurgeCacheOnAgent, scheduler.port()));

    EXPECT_TRUE(log.contains("Sending message MsgSchedulerCacheOperation to Scheduler gives error : "
                             "'1 : Agent not currently registered within the Cluster'"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, "Error : Agent not currently registered within the Cluster");
    EXPECT_EQ(boxes[0].second, "Cache Purging For Agent " + Poco::Net::DNS::hostName());
}

// A free local port means nothing listens, so the connection fails; the attempt is logged and no
// box is shown.
TEST_F(SchedulerClientSendMessageTest, AnUnreachableSchedulerGivesFalseWithoutABox)
{
    const unsigned port = TestSupport::unusedLocalPort();
    EXPECT_FALSE(send(SchedulerClientSendMessage::PurgeCacheOnAgent, port));
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(log.contains("Connecting to Scheduler at '127.0.0.1:" + std::to_string(port) + "'"));
}

// The handshake fails with code 3, no operation is sent, and no box is shown.
TEST_F(SchedulerClientSendMessageTest, AWrongSecretEndsAtTheHandshakeWithoutABox)
{
    scheduler.setClusterSecretKey("ANOTHER-SECRET");
    EXPECT_FALSE(send(SchedulerClientSendMessage::PurgeCacheOnAllAgents, scheduler.port()));
    EXPECT_TRUE(log.contains(
        "Connection handshake with Scheduler gives error : 'Not a valid cluster_secret_key' [3]"));
    EXPECT_EQ(scheduler.received("SchedulerCacheOperation"), 0u);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(SchedulerClientSendMessageTest, AnUnknownCommandIsRefusedBeforeAnythingIsSent)
{
    // 7 matches none of the commands, so it is logged and refused before any cache operation is
    // sent.
    EXPECT_FALSE(send(7, scheduler.port()));
    EXPECT_TRUE(log.contains("Unknown message '7' to send to Scheduler"));
    EXPECT_EQ(scheduler.received("SchedulerCacheOperation"), 0u);
}

// The missing key is logged and rethrown as Poco::NotFoundException before any connection is
// opened.
TEST_F(SchedulerClientSendMessageTest, AMissingSecretMakesTheSenderThrow)
{
    config->remove("cluster_secret_key");
    EXPECT_THROW(send(SchedulerClientSendMessage::PurgeCacheOnAgent, scheduler.port()),
                 Poco::NotFoundException);
    EXPECT_TRUE(log.contains("Error reading Config file for key 'cluster_secret_key'"));
    EXPECT_EQ(scheduler.connections(), 0u);
}
// name labels the case, answersHandshake says whether the silent scheduler completes the handshake
// first, and boundSeconds is the expected wait in seconds.
struct SilenceCase
{
    const char* name;
    bool answersHandshake;
    const char* timeoutKey; // the configured time-out that shortens the bound; null: none
    int boundSeconds;
};

class SilentSchedulerTest : public SchedulerClientSendMessageTest,
                            public ::testing::WithParamInterface<SilenceCase>
{
};

// A scheduler that accepts the connection and then says nothing, before or
// after the handshake: the exchange ends at its bound with the error box.
TEST_P(SilentSchedulerTest, AnExchangeWithoutAnAnswerEndsAtItsBoundWithTheErrorBox)
{
    const SilenceCase& c = GetParam();
    // Only a configured time-out is written; the case without a key expects the 10-second bound
    // used when none is configured.
    if (c.timeoutKey != nullptr)
        config->setInt(c.timeoutKey, c.boundSeconds);
    TestSupport::SilentScheduler silent(c.answersHandshake);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(send(SchedulerClientSendMessage::PurgeCacheOnAgent, silent.port()));
    const auto took = std::chrono::steady_clock::now() - started;

    // The lower bound allows 50 ms of slack, and the upper bound allows 30 s more than the bound.
    EXPECT_GE(took, std::chrono::seconds(c.boundSeconds) - std::chrono::milliseconds(50));
    EXPECT_LT(took, std::chrono::seconds(c.boundSeconds + 30));
    // The operation reaches the silent scheduler only when it answered the handshake.
    EXPECT_EQ(silent.received("SchedulerCacheOperation"), c.answersHandshake ? 1u : 0u);
    const std::string where = "127.0.0.1:" + std::to_string(silent.port());
    EXPECT_EQ(log.count("Sending message MsgSchedulerCacheOperation to Scheduler at '" + where +
                        "' : no answer within " + std::to_string(c.boundSeconds) + " secs"),
              1u);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, "Error : The Scheduler at '" + where + "' did not answer within " +
                                  std::to_string(c.boundSeconds) + " secs");
    EXPECT_EQ(boxes[0].second, "Cache Purging For Agent " + Poco::Net::DNS::hostName());
}

// A receive time-out of 2 s bounds the silence before the handshake, and a send time-out of 1 s
// bounds the silence after it. The last lambda names each generated test after the case.
INSTANTIATE_TEST_SUITE_P(Silences, SilentSchedulerTest,
                         ::testing::Values(SilenceCase{"BeforeTheHandshake", false,
                                                       "network_socket_options.socket_receive_timeout_secs",
                                                       2},
                                           SilenceCase{"AfterTheHandshake", true,
                                                       "network_socket_options.socket_send_timeout_secs", 1},
                                           SilenceCase{"WithoutConfiguredTimeOuts", true, nullptr, 10}),
                         [](const ::testing::TestParamInfo<SilenceCase>& testCase)
                         { return std::string(testCase.param.name); });
} // namespace
} // namespace Quarn::Monitor
