#include "monitor/SchedulerClientSendMessage.h"
#include "support/InstalledTree.h"
#include "support/LogCapture.h"
#include "support/ScriptedScheduler.h"
#include "utils/DefaultConfigTexts.h"

#include <Poco/AutoPtr.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/DNS.h>
#include <Poco/Util/MapConfiguration.h>

#include <gtest/gtest.h>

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
    SchedulerClientSendMessageTest() : config(new Poco::Util::MapConfiguration)
    {
        config->setString("cluster_secret_key", Utils::DEFAULT_CLUSTER_SECRET_KEY);
    }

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

TEST_F(SchedulerClientSendMessageTest, AnUnreachableSchedulerGivesFalseWithoutABox)
{
    const unsigned port = TestSupport::unusedLocalPort();
    EXPECT_FALSE(send(SchedulerClientSendMessage::PurgeCacheOnAgent, port));
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(log.contains("Connecting to Scheduler at '127.0.0.1:" + std::to_string(port) + "'"));
}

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
    EXPECT_FALSE(send(7, scheduler.port()));
    EXPECT_TRUE(log.contains("Unknown message '7' to send to Scheduler"));
    EXPECT_EQ(scheduler.received("SchedulerCacheOperation"), 0u);
}

TEST_F(SchedulerClientSendMessageTest, AMissingSecretMakesTheSenderThrow)
{
    config->remove("cluster_secret_key");
    EXPECT_THROW(send(SchedulerClientSendMessage::PurgeCacheOnAgent, scheduler.port()),
                 Poco::NotFoundException);
    EXPECT_TRUE(log.contains("Error reading Config file for key 'cluster_secret_key'"));
    EXPECT_EQ(scheduler.connections(), 0u);
}
} // namespace
} // namespace Quarn::Monitor
