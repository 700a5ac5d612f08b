/*
 * Exercises the scheduler client against a scripted scheduler on the loopback interface, recording
 * every report the client passes to its listener. Each test either starts the client with start()
 * or drives connect() directly. It then waits, with a deadline, on the recorder or the scheduler,
 * and checks the order of reports, the captured log lines and the messages the scheduler received.
 * The fixture's scheduler answers the cluster-information request with 7 slots and the agents-list
 * request with two agents and 12 slots, so a full handshake shows as a 7-slot report followed by a
 * 12-slot one. A second, hand-written server sends an oversized frame to check the client's pause
 * between passes.
 */
#include "monitor/SchedulerClient.h"
#include "support/InstalledTree.h"
#include "support/LogCapture.h"
#include "support/ScriptedScheduler.h"
#include "support/TextAndWaits.h"
#include "utils/DefaultConfigTexts.h"
#include "utils/Messages/MsgClusterInfoResponse.h"
#include "utils/Messages/MsgConnectResponse.h"
#include "utils/MsgStreamSocket.h"
#include "utils/Socket.h"

#include <Poco/AutoPtr.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timestamp.h>
#include <Poco/Util/MapConfiguration.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace Quarn::Monitor
{
namespace
{
using TestSupport::LogCapture;
using TestSupport::ScriptedScheduler;
using Utils::Build::SchedulerInfo;

// What the window would be told, in order: (connected, slots, agents).
struct Report
{
    // True for an update, false for a disconnection; slots and agents are zero for a
    // disconnection.
    bool connected;
    unsigned slots;
    size_t agents;
};

// Appends one Report per callback under a mutex, because the client calls it from its own thread
// while the test thread reads; every add wakes all waiters.
class RecordingListener : public SchedulerClientListener
{
public:
    void onSchedulerUpdate(const Utils::AgentMap& agents, const SchedulerInfo& info) override
    {
        add({true, info.getNumSlotsInCluster(), agents.size()});
    }
    void onSchedulerDisconnected() override { add({false, 0, 0}); }

    std::vector<Report> reports() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return reports_;
    }
    // Waits until a report matches (generous deadline).
    bool waitFor(const std::function<bool(const Report&)>& match, size_t from = 0) const
    {
        // Only reports at index from or later are checked, so a caller passes a count it saw
        // earlier to ignore everything reported before some event; returns false if 30 seconds
        // pass without a match.
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30),
                                [&]
                                {
                                    for (size_t i = from; i < reports_.size(); ++i)
                                        if (match(reports_[i]))
                                            return true;
                                    return false;
                                });
    }
    // A connected report with the given slot count: with the fixture's data, 7 means the cluster
    // information arrived and 12 means the agents list did.
    bool waitForSlots(unsigned slots, size_t from = 0) const
    {
        return waitFor([slots](const Report& r) { return r.connected && r.slots == slots; }, from);
    }
    size_t size() const { return reports().size(); }

private:
    void add(const Report& report)
    {
        std::lock_guard<std::mutex> lock(mutex);
        reports_.push_back(report);
        changed.notify_all();
    }

    // Mutable so the const readers can lock and wait.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Report> reports_;
};

SchedulerInfo withSlots(unsigned slots, bool online = true)
{
    SchedulerInfo info;
    info.setNumSlotsInCluster(slots);
    info.setOnline(online);
    return info;
}

Utils::AgentMap agentsNamed(const std::vector<std::string>& uuids)
{
    Utils::AgentMap agents;
    for (const std::string& uuid : uuids)
    {
        Utils::AgentIdentifier identifier;
        identifier.setUuid(uuid);
        Utils::addAgentToMap(
            agents, std::make_shared<Utils::Agent>(identifier, Utils::Build::BuildEnvironmentMap(), 2u));
    }
    return agents;
}

class SchedulerClientTest : public ::testing::Test
{
protected:
    // Every client reads this one configuration, so tests change keys in it before or between
    // start() calls; the secret starts at the default, which the scripted scheduler accepts.
    SchedulerClientTest() : config(new Poco::Util::MapConfiguration)
    {
        config->setString("cluster_secret_key", Utils::DEFAULT_CLUSTER_SECRET_KEY);
        scheduler.setClusterInfo(withSlots(7));
        scheduler.setAgentsList(agentsNamed({"a-1", "a-2"}), withSlots(12));
    }

    // A default Clock unless the test must control time; the doubling test passes one returning a
    // fixed start plus an offset it advances.
    std::unique_ptr<SchedulerClient> makeClient(SchedulerClient::Clock clock = SchedulerClient::Clock())
    {
        return std::make_unique<SchedulerClient>(*config, "quarn-monitor", Utils::Version(2, 0, 2, 1),
                                                 std::move(clock));
    }

    // Declared first, so it outlives every thread of the scheduler and the
    // client: a logger's channel must not be swapped while a thread logs.
    LogCapture log;
    Poco::AutoPtr<Poco::Util::MapConfiguration> config;
    ScriptedScheduler scheduler;
    RecordingListener listener;
};

TEST_F(SchedulerClientTest, TheClusterInformationComesFirstThenTheAgentsLists)
{
    auto client = makeClient();
    client->start("127.0.0.1", scheduler.port(), &listener);
    ASSERT_TRUE(listener.waitForSlots(12));

    const auto reports = listener.reports();
    auto first = std::find_if(reports.begin(), reports.end(), [](const Report& r) { return r.connected; });
    ASSERT_NE(first, reports.end());
    EXPECT_EQ(first->slots, 7u);
    EXPECT_EQ(first->agents, 0u);
    EXPECT_EQ(reports.back().agents, 2u);
    EXPECT_TRUE(client->isConnected());
    EXPECT_TRUE(client->getSchedulerInfo().isOnline());
    Utils::AgentMap agents;
    client->copyAgents(agents);
    EXPECT_EQ(agents.size(), 2u);

    // Later lists replace the client's copy; an error status or a wrong
    // message is logged and the stream goes on.
    const size_t seen = listener.size();
    // Status 5 with text 'broken' must only be logged, so after the 16-slot list the report count
    // is exactly one more than before.
    scheduler.pushAgentsList(Utils::AgentMap(), withSlots(1), 5, "broken");
    Utils::Messages::MsgClusterInfoResponse wrong;
    scheduler.pushText(wrong.toString());
    scheduler.pushAgentsList(agentsNamed({"a-3"}), withSlots(16));
    ASSERT_TRUE(listener.waitForSlots(16, seen));
    // Only the a-3 list was reported: neither the error status nor the wrong message reached the
    // listener.
    EXPECT_EQ(listener.size(), seen + 1);
    EXPECT_TRUE(log.contains("Get list of Agents from Scheduler gives error : '5 : broken'"));
    EXPECT_TRUE(log.contains("Received unexpected Msg of Name : ClusterInfoResponse. Expecting "
                             "'SchedulerAgentsListResponse'"));
    client->copyAgents(agents);
    EXPECT_EQ(agents.size(), 1u);
    // The client asks for the list once; every later list arrives without another request.
    EXPECT_EQ(scheduler.received("SchedulerAgentsListGet"), 1u);
    client->stop();
}

// Status code and description the scripted scheduler puts in its connect response.
struct HandshakeCase
{
    Poco::UInt32 status;
    const char* description;
};

class SchedulerClientHandshakeTest : public SchedulerClientTest,
                                     public ::testing::WithParamInterface<HandshakeCase>
{
};

TEST_P(SchedulerClientHandshakeTest, ARefusedHandshakeIsLoggedAndTriedAgain)
{
    const HandshakeCase& c = GetParam();
    scheduler.setConnectStatus(c.status, c.description);
    auto client = makeClient();
    client->start("127.0.0.1", scheduler.port(), &listener);
    const std::string refusal = "Connection handshake with Scheduler gives error : '" +
                                std::string(c.description) + "' [" + std::to_string(c.status) + "]";
    EXPECT_TRUE(scheduler.waitFor([&] { return log.count(refusal) >= 2; }))
        << "tried again after the refusal";
    client->stop();

    // A refused handshake never goes on to ask for cluster information, and no report ever says
    // connected.
    EXPECT_EQ(scheduler.received("ClusterInfo"), 0u);
    for (const Report& report : listener.reports())
        EXPECT_FALSE(report.connected);
    EXPECT_FALSE(client->getSchedulerInfo().isOnline());
}

INSTANTIATE_TEST_SUITE_P(Statuses, SchedulerClientHandshakeTest,
                         ::testing::Values(HandshakeCase{1,
                                                         "Version does not match (on major.minor.revision)"},
                                           HandshakeCase{2, "Not a valid component"},
                                           HandshakeCase{3, "Not a valid cluster_secret_key"}));

TEST_F(SchedulerClientTest, StartReadsTheSecretAgainSoAChangedSecretTakesEffect)
{
    config->setString("cluster_secret_key", "OLD-SECRET");
    auto client = makeClient();
    client->start("127.0.0.1", scheduler.port(), &listener);
    // Waiting for the Connect message ensures the wrong secret was really tried before it is
    // changed.
    ASSERT_TRUE(scheduler.waitFor([&] { return scheduler.received("Connect") >= 1; }));
    EXPECT_FALSE(client->isConnected());

    config->setString("cluster_secret_key", Utils::DEFAULT_CLUSTER_SECRET_KEY);
    client->start("127.0.0.1", scheduler.port(), &listener);
    EXPECT_TRUE(listener.waitForSlots(12));
    client->stop();
}

TEST_F(SchedulerClientTest, ASchedulerRestartIsReportedAndTheClientConnectsAgain)
{
    auto client = makeClient();
    client->start("127.0.0.1", scheduler.port(), &listener);
    ASSERT_TRUE(listener.waitForSlots(12));
    // Reports from this index on belong to the restart.
    const size_t before = listener.size();

    scheduler.restart();
    scheduler.setAgentsList(agentsNamed({"a-9"}), withSlots(20));
    ASSERT_TRUE(listener.waitForSlots(20, before));

    const auto reports = listener.reports();
    EXPECT_FALSE(reports[before].connected) << "the window shows Disconnected first";
    // One connection before the restart and one after it.
    EXPECT_EQ(scheduler.connections(), 2u);
    client->stop();
}

// The scripted scheduler sends one list and then nothing, as a hung one does:
// after the bound the connection counts as lost and the client connects again.
// A longer receive time-out configured does not lift the bound.
TEST_F(SchedulerClientTest, ASilentConnectionCountsAsLostAfterTheBound)
{
    // The empty string leaves the receive time-out key unset; '3600' sets a one-hour time-out that
    // the one-second bound must still cut short.
    for (const char* configured : {"", "3600"})
    {
        SCOPED_TRACE(configured);
        if (*configured != '\0')
            config->setString("network_socket_options.socket_receive_timeout_secs", configured);
        ScriptedScheduler silent;
        silent.setClusterInfo(withSlots(7));
        silent.setAgentsList(agentsNamed({"a-1"}), withSlots(12));
        RecordingListener reports;
        auto client = makeClient();
        client->setSilenceBound(Poco::Timespan(1, 0));
        client->start("127.0.0.1", silent.port(), &reports);
        ASSERT_TRUE(reports.waitForSlots(12));
        const size_t connectedAt = reports.size();

        ASSERT_TRUE(reports.waitFor([](const Report& r) { return !r.connected; }, connectedAt))
            << "Disconnected after the silence";
        EXPECT_TRUE(silent.waitFor([&] { return silent.connections() >= 2; })) << "connected again";
        // Searching from one past the first post-connection report skips the Disconnected report,
        // so this 12-slot report comes from the new connection.
        EXPECT_TRUE(reports.waitForSlots(12, connectedAt + 1));
        client->stop();
    }
}

TEST_F(SchedulerClientTest, StopEndsABlockedReceiveAndReportsDisconnected)
{
    auto client = makeClient();
    client->start("127.0.0.1", scheduler.port(), &listener);
    ASSERT_TRUE(listener.waitForSlots(12));
    // One subscriber means the client has made its request and now waits on a receive the
    // scheduler never answers.
    ASSERT_TRUE(scheduler.waitFor([&] { return scheduler.subscribers() == 1; }));

    client->stop(); // the scheduler sends nothing more: only the shutdown ends the receive
    EXPECT_FALSE(client->isConnected());
    EXPECT_FALSE(listener.reports().back().connected);
    Utils::AgentMap agents;
    client->copyAgents(agents);
    // Stopping also clears the client's copy of the agents.
    EXPECT_TRUE(agents.empty());
    // Exactly one Connect: the client made no further attempt after the stop.
    EXPECT_TRUE(scheduler.waitFor([&] { return scheduler.received("Connect") == 1; }));
}

TEST_F(SchedulerClientTest, AnExceptionInAPassIsLoggedAndTheClientKeepsTrying)
{
    // A receive time-out that is not a number makes every pass throw; the failure must be logged
    // and followed by a new connection, not end the thread.
    config->setString("network_socket_options.socket_receive_timeout_secs", "not-a-number");
    auto client = makeClient();
    client->start("127.0.0.1", scheduler.port(), &listener);
    ASSERT_TRUE(scheduler.waitFor([&] { return scheduler.connections() >= 2; }));
    EXPECT_TRUE(log.contains("SchedulerStatus pass failed with error"));

    // With the key gone the next pass succeeds, which shows the loop survived the exceptions.
    config->remove("network_socket_options.socket_receive_timeout_secs");
    EXPECT_TRUE(listener.waitForSlots(12));
    client->stop();
    EXPECT_FALSE(log.contains("SchedulerStatus Thread exited with error"));
}

TEST_F(SchedulerClientTest, ConnectionAttemptsAreLoggedAtADoublingInterval)
{
    // Offset from start, in microseconds, that the injected clock returns; the loop advances it
    // instead of sleeping.
    Poco::Timestamp::TimeDiff now = 0;
    const Poco::Timestamp start;
    auto client = makeClient([&] { return start + now; });
    // Nothing listens on this port, so every connect() fails.
    const unsigned port = TestSupport::unusedLocalPort();
    client->setListener(&listener);
    client->setScheduler("127.0.0.1", port);

    std::vector<Poco::Timestamp::TimeDiff> logged;
    const std::string line = "Connecting to Scheduler at '127.0.0.1:" + std::to_string(port) + "'";
    // Half-second steps from 0 to 1100 seconds inclusive give 2201 attempts.
    for (now = 0; now <= 1100 * Poco::Timespan::SECONDS; now += 500 * Poco::Timespan::MILLISECONDS)
    {
        const size_t before = log.count(line);
        EXPECT_FALSE(client->connect());
        if (log.count(line) > before)
            logged.push_back(now / Poco::Timespan::SECONDS);
    }
    // Gaps of 2, 4, 8 and so on up to 256 seconds, then 256 again (510 + 256 = 766, 766 + 256 =
    // 1022): the interval doubles from 2 seconds and stops growing at 256.
    const std::vector<Poco::Timestamp::TimeDiff> expected{0, 2, 6, 14, 30, 62, 126, 254, 510, 766, 1022};
    EXPECT_EQ(logged, expected);
    // Every attempt, logged or not, tells the window.
    EXPECT_EQ(listener.size(), 2201u);
    EXPECT_FALSE(client->getSchedulerInfo().isOnline());
}
} // namespace
} // namespace Quarn::Monitor

namespace Quarn::Monitor
{
namespace
{
// A scheduler that welcomes every connection and then answers the request for
// the agents list with a frame larger than any receiver takes, and closes.
class RefusedFrameScheduler
{
public:
    // Port 0 lets the system pick a free port; the serving thread starts at once, so port() is
    // usable before any client connects.
    RefusedFrameScheduler() : server(Poco::Net::SocketAddress("127.0.0.1", 0))
    {
        thread = std::thread([this] { serve(); });
    }
    ~RefusedFrameScheduler()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        ::shutdown(server.impl()->sockfd(), SHUT_RDWR);
        thread.join();
    }
    unsigned port() const { return server.address().port(); }
    // When each connection was accepted.
    std::vector<Poco::Timestamp> accepted() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return acceptedAt;
    }

private:
    void serve()
    {
        // Connections are handled one at a time: time stamp, conversation, close.
        for (;;)
        {
            Poco::Net::StreamSocket connection;
            try
            {
                connection = server.acceptConnection();
            }
            catch (...)
            {
                return;
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (stopping)
                    return;
                // A default-constructed Timestamp holds the current time.
                acceptedAt.emplace_back();
            }
            converse(connection);
            Utils::closeSocket(connection);
        }
    }
    static void converse(Poco::Net::StreamSocket& connection)
    {
        // Keeps a client that stops talking from holding this thread for longer than 20 seconds.
        connection.setReceiveTimeout(Poco::Timespan(20, 0));
        Utils::MsgStreamSocket stream(&connection);
        std::string text;
        if (!stream.receiveMessage(text) ||
            !stream.sendMessage(Utils::Messages::MsgConnectResponse().toString()) ||
            !stream.receiveMessage(text) ||
            !stream.sendMessage(Utils::Messages::MsgClusterInfoResponse(withSlots(3)).toString()) ||
            !stream.receiveMessage(text))
            return;
        // The announced length is the 999999999 that the client's log line reports as over its
        // limit; no body follows.
        const std::string header = "\x1d"
                                   "999999999";
        connection.sendBytes(header.data(), static_cast<int>(header.size()));
    }

    Poco::Net::ServerSocket server;
    mutable std::mutex mutex;
    bool stopping = false;
    std::vector<Poco::Timestamp> acceptedAt;
    std::thread thread;
};
} // namespace

TEST_F(SchedulerClientTest, ASchedulerWhoseFramesAreRefusedIsAskedAgainOnlyAfterThePause)
{
    RefusedFrameScheduler refusing;
    auto client = makeClient();
    client->start("127.0.0.1", refusing.port(), &listener);
    // Four accepted connections give three gaps to check.
    ASSERT_TRUE(TestSupport::waitFor([&] { return refusing.accepted().size() >= 4; }, 60));
    client->stop();
    // Timestamp differences are in microseconds, hence the pause in milliseconds times 1000 below;
    // the factor 9/10 leaves room for timer jitter.
    const std::vector<Poco::Timestamp> accepted = refusing.accepted();
    // Once per connection: the frame of the last one may not have been read yet.
    const size_t refused = log.count("RCV: msg length 999999999 exceeds the limit");
    EXPECT_GE(refused, accepted.size() - 1);
    EXPECT_LE(refused, accepted.size());
    // Not in a loop: the client pauses between the connections.
    for (size_t i = 1; i < accepted.size(); ++i)
        EXPECT_GE(accepted[i] - accepted[i - 1], SchedulerClient::passPauseMilliseconds * 1000 * 9 / 10) << i;
}
} // namespace Quarn::Monitor
