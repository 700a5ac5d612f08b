// A service's connections after their handshake, over real TCP on 127.0.0.1:
// silent peers neither take every connection thread nor stay for ever, and a
// peer that speaks is served beside them.

#include "utils/OpenConnections.h"
#include "support/LogCapture.h"
#include "support/ProtocolClient.h"
#include "support/TextAndWaits.h"
#include "utils/ConnectionServer.h"
#include "utils/MsgStreamSocket.h"

#include <Poco/Event.h>
#include <Poco/Net/TCPServerConnection.h>
#include <Poco/Net/TCPServerConnectionFactory.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

using namespace Quarn;
using TestSupport::ProtocolClient;
using TestSupport::waitFor;

namespace
{
constexpr long kWaitMilliseconds = 20000;

// What the handlers share: the server's open connections, a count for keys,
// and the event that releases the messages "hold".
struct Shared
{
    std::shared_ptr<Utils::OpenConnections> open;
    std::atomic<int> next{0};
    std::atomic<int> holding{0};
    Poco::Event release{Poco::Event::EVENT_MANUALRESET};
};

// Serves like the services' handlers: registered while it runs, idle between
// messages, and answers each message with "served" ("hold" first waits for
// the release). After "job" it waits without the idle time bound, as the
// agent does for a connection that holds jobs.
class IdleServedConnection : public Poco::Net::TCPServerConnection
{
public:
    IdleServedConnection(const Poco::Net::StreamSocket& socket, const std::shared_ptr<Shared>& sharedValue)
        : Poco::Net::TCPServerConnection(socket), shared(sharedValue)
    {
    }

    void run() override
    {
        const std::string key = std::to_string(++shared->next);
        shared->open->add(key, socket());
        Utils::MsgStreamSocket stream(&socket());
        std::string message;
        bool holdsJob = false;
        while (shared->open->receiveWhileIdle(stream, message, !holdsJob))
        {
            holdsJob = holdsJob || message == "job";
            if (message == "hold")
            {
                ++shared->holding;
                shared->release.wait();
            }
            stream.sendMessage("served");
        }
        shared->open->remove(key);
    }

private:
    std::shared_ptr<Shared> shared;
};

class IdleServedFactory : public Poco::Net::TCPServerConnectionFactory
{
public:
    explicit IdleServedFactory(const std::shared_ptr<Shared>& sharedValue) : shared(sharedValue) {}
    Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& socket) override
    {
        return new IdleServedConnection(socket, shared);
    }

private:
    std::shared_ptr<Shared> shared;
};

// A server of the services' kind with a pool of the configured default size.
class Server
{
public:
    explicit Server(const Utils::ConnectionLimits& connections) : shared(std::make_shared<Shared>())
    {
        shared->open = server.connections();
        Utils::ServerLimits limits{100, 100, 60};
        limits.connections = connections;
        port = server.start("127.0.0.1", 0, limits, new IdleServedFactory(shared));
    }
    ~Server()
    {
        shared->release.set();
        server.stop();
        server.drainConnections(5000);
        server.join();
    }

    // A client that connected and was answered once; it then says nothing.
    std::unique_ptr<ProtocolClient> servedClient(const std::string& text = "hello")
    {
        auto client = std::make_unique<ProtocolClient>(port);
        if (!client->connect() || !client->sendText(text))
            return nullptr;
        if (text == "hold")
            return client;
        std::string answer;
        if (!client->receive(answer, kWaitMilliseconds) || answer != "served")
            return nullptr;
        return client;
    }

    Utils::ConnectionServer server;
    std::shared_ptr<Shared> shared;
    unsigned port = 0;
};
} // namespace

TEST(OpenConnectionsTest, BeyondAPeersCapItsOldestIdleConnectionsGiveWayAndANewClientIsServed)
{
    TestSupport::LogCapture log;
    // The default limits, beside the pool's configured 100 threads.
    Server server{Utils::ConnectionLimits()};
    const size_t cap = Utils::ConnectionLimits().maxPerPeer;
    std::vector<std::unique_ptr<ProtocolClient>> silent;
    for (size_t i = 0; i < cap + 22; ++i)
    {
        silent.push_back(server.servedClient());
        ASSERT_NE(silent.back(), nullptr) << i;
    }
    // 22 gave way, one for each newer connection beyond the cap: the ones idle
    // the longest (shut down at once, so their ends are there to read).
    EXPECT_TRUE(waitFor([&] { return server.shared->open->count() == cap; }, 60));
    size_t closed = 0;
    for (auto& client : silent)
        closed += client->closedByPeer(10) ? 1 : 0;
    EXPECT_EQ(closed, 22u);
    EXPECT_EQ(log.count("Closing idle connection from '127.0.0.1:"), 22u);

    // The first new client takes one more silent one's place; once it has left,
    // the next ones find room.
    for (int round = 0; round < 3; ++round)
    {
        EXPECT_NE(server.servedClient(), nullptr) << round;
        EXPECT_TRUE(waitFor([&] { return server.shared->open->admittedCount() == cap - 1; }, 60)) << round;
    }
    EXPECT_EQ(log.count("Closing idle connection from '127.0.0.1:"), 23u);
    // The newest of the silent ones are still open.
    std::string answer;
    ASSERT_TRUE(silent.back()->sendText("again"));
    EXPECT_TRUE(silent.back()->receive(answer, kWaitMilliseconds));
}

TEST(OpenConnectionsTest, AtTheTotalCapAnIdleConnectionGivesWayAndWithoutOneTheNewcomerIsRefused)
{
    TestSupport::LogCapture log;
    Utils::ConnectionLimits limits;
    limits.maxTotal = 3;
    Server server(limits);

    auto idle = server.servedClient();
    ASSERT_NE(idle, nullptr);
    ASSERT_TRUE(waitFor([&] { return server.shared->open->idleCount() == 1; }, 60));
    std::vector<std::unique_ptr<ProtocolClient>> busy;
    for (int i = 0; i < 3; ++i)
    {
        busy.push_back(server.servedClient("hold"));
        ASSERT_NE(busy.back(), nullptr);
        if (i < 2)
        {
            ASSERT_TRUE(waitFor([&] { return server.shared->holding.load() == i + 1; }, 60));
        }
    }
    // The third busy one took the idle one's place.
    EXPECT_TRUE(idle->closedByPeer(kWaitMilliseconds));
    // Connections of this machine count per account: this test's.
    EXPECT_EQ(
        log.count("its account " + std::to_string(::geteuid()) + " has 3 and all peers 3 open connections"),
        1u);
    ASSERT_TRUE(waitFor([&] { return server.shared->holding.load() == 3; }, 60));

    // No connection is idle: the newcomer is refused and the busy ones go on.
    ProtocolClient refused(server.port);
    ASSERT_TRUE(refused.connect());
    ASSERT_TRUE(refused.sendText("hello"));
    EXPECT_TRUE(refused.closedByPeer(kWaitMilliseconds));
    EXPECT_EQ(log.count("connections are open and none of them is idle"), 1u);

    server.shared->release.set();
    for (auto& client : busy)
    {
        std::string answer;
        EXPECT_TRUE(client->receive(answer, kWaitMilliseconds));
        EXPECT_EQ(answer, "served");
    }
}

TEST(OpenConnectionsTest, ConnectionsSilentForTheIdleBoundAreClosedAndANewOneIsServed)
{
    // Declared first, so it outlives every thread of the server.
    TestSupport::LogCapture log;
    Utils::ConnectionLimits limits;
    limits.idleBound = Poco::Timespan(1, 0);
    Server server(limits);
    std::vector<std::unique_ptr<ProtocolClient>> silent;
    for (int i = 0; i < 2; ++i)
    {
        silent.push_back(server.servedClient());
        ASSERT_NE(silent.back(), nullptr);
    }
    for (auto& client : silent)
        EXPECT_TRUE(client->closedByPeer(kWaitMilliseconds));
    EXPECT_TRUE(waitFor([&] { return server.shared->open->admittedCount() == 0; }, 60));
    EXPECT_EQ(log.count("': silent for 1 s"), 2u);
    EXPECT_NE(server.servedClient(), nullptr);
}

TEST(OpenConnectionsTest, AConnectionThatHoldsAJobOutwaitsTheIdleBound)
{
    TestSupport::LogCapture log;
    Utils::ConnectionLimits limits;
    limits.idleBound = Poco::Timespan(1, 0);
    Server server(limits);
    std::unique_ptr<ProtocolClient> holder = server.servedClient("job");
    ASSERT_NE(holder, nullptr);
    // Silent from after the holder fell silent: once it is closed, the holder
    // has been silent longer than the bound.
    std::unique_ptr<ProtocolClient> silent = server.servedClient();
    ASSERT_NE(silent, nullptr);
    EXPECT_TRUE(silent->closedByPeer(kWaitMilliseconds));
    EXPECT_EQ(log.count("': silent for 1 s"), 1u);
    ASSERT_TRUE(holder->sendText("result?"));
    std::string answer;
    EXPECT_TRUE(holder->receive(answer, kWaitMilliseconds));
    EXPECT_EQ(answer, "served");
}
