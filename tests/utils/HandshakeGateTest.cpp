// The front door of the services' TCP server over real TCP on 127.0.0.1: peers
// that say nothing, say too much or say it too slowly never reach a connection
// thread, and a peer that speaks at once is served whatever waits.

#include "utils/HandshakeGate.h"
#include "support/LogCapture.h"
#include "support/ProtocolClient.h"
#include "support/TextAndWaits.h"
#include "utils/ConnectionServer.h"
#include "utils/MsgStreamSocket.h"
#include "utils/PeerLineBudget.h"
#include "utils/ProgramTexts.h"
#include "utils/SocketConstants.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/TCPServerConnection.h>
#include <Poco/Net/TCPServerConnectionFactory.h>
#include <Poco/NumberFormatter.h>
#include <Poco/Timestamp.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

using namespace Quarn;
using TestSupport::ProtocolClient;
using TestSupport::waitFor;

namespace
{
constexpr long kWaitMilliseconds = 20000;

// A frame as the peers send it, with `length` payload bytes.
std::string frameOf(const std::string& payload)
{
    std::string frame;
    Utils::MsgStreamSocket().frameMessage(payload, frame);
    return frame;
}

// What the connection threads saw: how many connections ran and the send
// time-out of their sockets.
struct Served
{
    std::atomic<int> connections{0};
    std::atomic<long> sendTimeoutSeconds{-1};
};

// Answers every message with "served" until the peer leaves.
class EchoConnection : public Poco::Net::TCPServerConnection
{
public:
    EchoConnection(const Poco::Net::StreamSocket& socket, const std::shared_ptr<Served>& servedValue)
        : Poco::Net::TCPServerConnection(socket), served(servedValue)
    {
    }

    void run() override
    {
        ++served->connections;
        served->sendTimeoutSeconds = socket().getSendTimeout().totalSeconds();
        Utils::MsgStreamSocket stream(&socket());
        std::string message;
        while (stream.receiveMessage(message))
            stream.sendMessage("served");
    }

private:
    std::shared_ptr<Served> served;
};

class EchoFactory : public Poco::Net::TCPServerConnectionFactory
{
public:
    explicit EchoFactory(const std::shared_ptr<Served>& servedValue) : served(servedValue) {}
    Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& socket) override
    {
        return new EchoConnection(socket, served);
    }

private:
    std::shared_ptr<Served> served;
};

// A gate on a port of its own whose handed-on connections are kept here.
class Gate
{
public:
    explicit Gate(const Utils::HandshakeGateLimits& limits)
        : listening(Poco::Net::SocketAddress("127.0.0.1", 0)),
          gate(listening, limits,
               [this](const Poco::Net::StreamSocket& socket)
               {
                   std::lock_guard<std::mutex> lock(mutex);
                   handedOn.push_back(socket);
               })
    {
        gate.start();
    }

    unsigned port() const { return listening.address().port(); }
    size_t handedOnCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return handedOn.size();
    }
    size_t held() const { return gate.heldCount(); }

private:
    Poco::Net::ServerSocket listening;
    std::mutex mutex;
    std::vector<Poco::Net::StreamSocket> handedOn;
    Utils::HandshakeGate gate;
};

Utils::HandshakeGateLimits limitsOf(long boundSeconds, size_t maxHeld = 64)
{
    return {Poco::Timespan(boundSeconds, 0), Utils::ProgramTexts::kMaxFrameBeforeHandshake, maxHeld};
}
} // namespace

TEST(HandshakeGate, APeerThatSpeaksAtOnceIsServedWhileIdleAndTricklingPeersHoldNoThread)
{
    auto served = std::make_shared<Served>();
    Utils::ConnectionServer server;
    Utils::ServerLimits limits{2, 2, 60};
    limits.handshakeTimeout = Poco::Timespan(120, 0);
    const unsigned port = server.start("127.0.0.1", 0, limits, new EchoFactory(served));

    // More than threads and queue together: some silent, some with part of a frame.
    std::vector<std::unique_ptr<ProtocolClient>> waiting;
    for (int i = 0; i < 40; ++i)
    {
        waiting.push_back(std::make_unique<ProtocolClient>(port));
        ASSERT_TRUE(waiting.back()->connect());
        if (i % 2 == 1)
        {
            ASSERT_TRUE(waiting.back()->sendRaw(frameOf("{\"msg_name\":\"Connect\"}").substr(0, 15)));
        }
    }
    ASSERT_TRUE(waitFor([&] { return server.connectionsBeforeHandshake() == 40; }, 60));

    for (int round = 0; round < 3; ++round)
    {
        ProtocolClient client(port);
        ASSERT_TRUE(client.connect());
        ASSERT_TRUE(client.sendText("hello"));
        std::string answer;
        ASSERT_TRUE(client.receive(answer, kWaitMilliseconds));
        EXPECT_EQ(answer, "served");
    }
    EXPECT_EQ(served->connections.load(), 3);
    EXPECT_EQ(server.connectionsBeforeHandshake(), 40u);
    // A served socket gives up a send after the services' bound.
    EXPECT_EQ(served->sendTimeoutSeconds.load(), Utils::SocketConstants::serverSendTimeoutSeconds);
}

TEST(HandshakeGate, FirstFramesThatAreNoHandshakeCloseTheConnectionUnread)
{
    const int limit = Utils::ProgramTexts::kMaxFrameBeforeHandshake;
    const struct
    {
        const char* title;
        std::string bytes;
        bool handedOn;
    } cases[] = {
        {"a frame at the limit", frameOf(std::string(static_cast<size_t>(limit), 'x')), true},
        {"a header one byte over the limit, no payload",
         "\x1d" + Poco::NumberFormatter::format0(limit + 1, 9), false},
        {"a header of 64 MiB, no payload",
         "\x1d"
         "067108864",
         false},
        {"the largest header",
         "\x1d"
         "999999999",
         false},
        {"a header with a letter",
         "\x1d"
         "00000001x{}\x1e",
         false},
        {"no frame at all", "GET / HTTP/1.1\r\n\r\n", false},
    };
    Gate gate(limitsOf(120));
    size_t handedOn = 0;
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.title);
        ProtocolClient client(gate.port());
        ASSERT_TRUE(client.connect());
        ASSERT_TRUE(client.sendRaw(test.bytes));
        if (test.handedOn)
            EXPECT_TRUE(waitFor([&] { return gate.handedOnCount() == handedOn + 1; }, 60));
        else
            EXPECT_TRUE(client.closedByPeer(kWaitMilliseconds));
        handedOn = gate.handedOnCount();
        EXPECT_TRUE(waitFor([&] { return gate.held() == 0; }, 60));
    }
    EXPECT_EQ(handedOn, 1u);
}

TEST(HandshakeGate, APeerWhoseFirstFrameIsNotWholeWithinTheBoundIsClosed)
{
    Gate gate(limitsOf(1));
    const std::string frame = frameOf("{\"msg_name\":\"Connect\"}");
    for (const std::string& part : {std::string(), frame.substr(0, 4), frame.substr(0, frame.size() - 1)})
    {
        ProtocolClient client(gate.port());
        ASSERT_TRUE(client.connect());
        ASSERT_TRUE(part.empty() || client.sendRaw(part));
        EXPECT_TRUE(client.closedByPeer(kWaitMilliseconds)) << part.size();
    }
    EXPECT_EQ(gate.handedOnCount(), 0u);
    // A peer that leaves half way is let go as well.
    {
        ProtocolClient client(gate.port());
        ASSERT_TRUE(client.connect());
        ASSERT_TRUE(client.sendRaw(frame.substr(0, 12)));
    }
    EXPECT_TRUE(waitFor([&] { return gate.held() == 0; }, 60));
}

TEST(HandshakeGate, TheOldestWaitingPeerGivesWayWhenTheGateIsFull)
{
    Gate gate(limitsOf(120, 3));
    std::vector<std::unique_ptr<ProtocolClient>> waiting;
    for (int i = 0; i < 3; ++i)
    {
        waiting.push_back(std::make_unique<ProtocolClient>(gate.port()));
        ASSERT_TRUE(waiting.back()->connect());
        ASSERT_TRUE(waitFor([&] { return gate.held() == waiting.size(); }, 60));
    }
    ProtocolClient late(gate.port());
    ASSERT_TRUE(late.connect());
    EXPECT_TRUE(waiting.front()->closedByPeer(kWaitMilliseconds));
    ASSERT_TRUE(late.sendText("hello"));
    EXPECT_TRUE(waitFor([&] { return gate.handedOnCount() == 1; }, 60));
    EXPECT_EQ(gate.held(), 2u);
}

// The room is shared per account: another account's connection, made by a
// child process that takes an account of its own (a number that needs no
// entry in the user database), stays while this account's newer connections
// push out only this account's own oldest.
TEST(HandshakeGate, WhenFullThePeerHoldingTheMostGivesWayNeverAnotherAccount)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a connection of another account needs root to take that account";
    constexpr uid_t kOtherAccount = 64603;
    Gate gate(limitsOf(120, 3));
    int toTest[2];
    int toChild[2];
    ASSERT_EQ(::pipe(toTest), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const std::string frame = frameOf("{\"msg_name\":\"Connect\"}");
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close(toTest[0]);
        ::close(toChild[1]);
        if (::setresgid(kOtherAccount, kOtherAccount, kOtherAccount) != 0 ||
            ::setresuid(kOtherAccount, kOtherAccount, kOtherAccount) != 0)
            ::_exit(1);
        Poco::Net::StreamSocket socket;
        socket.connect(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(gate.port())));
        char news = 'c';
        if (::write(toTest[1], &news, 1) != 1 || ::read(toChild[0], &news, 1) != 1)
            ::_exit(1);
        socket.sendBytes(frame.data(), static_cast<int>(frame.size()));
        // Held open until the test ends it.
        while (::read(toChild[0], &news, 1) > 0)
        {
        }
        ::_exit(0);
    }
    ::close(toTest[1]);
    ::close(toChild[0]);
    char news = 0;
    ASSERT_EQ(::read(toTest[0], &news, 1), 1);
    ASSERT_TRUE(waitFor([&] { return gate.held() == 1; }, 60));

    std::vector<std::unique_ptr<ProtocolClient>> own;
    for (int i = 0; i < 5; ++i)
    {
        own.push_back(std::make_unique<ProtocolClient>(gate.port()));
        ASSERT_TRUE(own.back()->connect());
        ASSERT_TRUE(waitFor([&] { return gate.held() == std::min<size_t>(own.size() + 1, 3); }, 60));
    }
    // This account's three oldest gave way, its newest two are held.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(own[static_cast<size_t>(i)]->closedByPeer(kWaitMilliseconds)) << i;
    // The other account's connection is still there: its frame is handed on.
    news = 'g';
    ASSERT_EQ(::write(toChild[1], &news, 1), 1);
    EXPECT_TRUE(waitFor([&] { return gate.handedOnCount() == 1; }, 20));
    ::close(toChild[1]);
    ::close(toTest[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
}

// The gate's lines about connections that never complete a handshake are
// their peer's lines (this process's account, as every connection here comes
// from it): however many such connections it makes, at most the bound of lines
// a period is logged about them.
TEST(HandshakeGate, TheLinesAboutConnectionsThatNeverHandshakeAreBoundedForTheirAccount)
{
    using Utils::PeerLineBudget;
    const size_t connections = PeerLineBudget::kDefaultLines + 100;
    const struct
    {
        const char* title;
        Utils::HandshakeGateLimits limits;
        std::string bytes;
        const char* line;
    } cases[] = {
        {"no frame", limitsOf(120), "GET / HTTP/1.1\r\n\r\n", Utils::ProgramTexts::kBeforeHandshakeNotAFrame},
        {"a frame over the limit", limitsOf(120),
         "\x1d" + Poco::NumberFormatter::format0(Utils::ProgramTexts::kMaxFrameBeforeHandshake + 1, 9),
         Utils::ProgramTexts::kBeforeHandshakeTooLarge},
        {"nothing while newer ones come", limitsOf(120, 1), std::string(),
         Utils::ProgramTexts::kBeforeHandshakeGaveWay},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.title);
        PeerLineBudget::connections().clear();
        const TestSupport::LogCapture log;
        const std::string line = TestSupport::fixedStartOf(test.line);
        const Poco::Timestamp start;
        {
            Gate gate(test.limits);
            std::unique_ptr<ProtocolClient> previous;
            for (size_t i = 0; i < connections; ++i)
            {
                auto client = std::make_unique<ProtocolClient>(gate.port());
                ASSERT_TRUE(client->connect());
                if (test.bytes.empty())
                {
                    // Held until the next one makes it give way.
                    ASSERT_TRUE(waitFor([&] { return gate.held() == 1; }, 60));
                    if (previous)
                    {
                        ASSERT_TRUE(previous->closedByPeer(kWaitMilliseconds));
                    }
                    previous = std::move(client);
                    continue;
                }
                ASSERT_TRUE(client->sendRaw(test.bytes));
                ASSERT_TRUE(client->closedByPeer(kWaitMilliseconds));
            }
        }
        // A period that began while the connections went on gives its lines too.
        const size_t periods =
            1 + static_cast<size_t>(start.elapsed() / (PeerLineBudget::kDefaultPeriodSeconds * 1000000));
        EXPECT_GT(log.count(line), 0u);
        EXPECT_LE(log.count(line), PeerLineBudget::kDefaultLines * periods);
    }
    PeerLineBudget::connections().clear();
}
