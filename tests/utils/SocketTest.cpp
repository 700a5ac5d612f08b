/*
 * Tests the socket helpers: applySocketOptions driven by a configuration section, connectSocket
 * and connectSocketSayingWhy with their logging, and closeSocket. It also covers the peerHasClosed
 * and peerEndedInOrder checks, peer address text and sendFile. Most tests use a real loopback pair
 * with a client end, an accepted end and the listening server. ScriptedSocket injects connect or
 * send failures and partial sends, LogCapture checks exact log lines, and NetworkNamespaceLan lets
 * one test cut a peer's link.
 */
#include "utils/Socket.h"

#include "support/InstalledTree.h"
#include "support/LogCapture.h"
#include "support/LoopbackConnection.h"
#include "support/NetworkNamespaceLan.h"
#include "support/ScriptedSocket.h"
#include "support/TempTree.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Message.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Util/MapConfiguration.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <thread>
#include <vector>

using namespace Quarn;
using Quarn::TestSupport::LogCapture;
using Quarn::TestSupport::LoopbackConnection;
using Quarn::TestSupport::NetworkNamespaceLan;
using Quarn::TestSupport::ScriptedSocket;
using Quarn::TestSupport::TempTree;

namespace
{
Poco::AutoPtr<Poco::Util::MapConfiguration> configOf(const std::map<std::string, std::string>& values)
{
    Poco::AutoPtr<Poco::Util::MapConfiguration> config(new Poco::Util::MapConfiguration);
    for (const auto& [key, value] : values)
        config->setString(key, value);
    return config;
}

// A port on which nothing listens: bound once, then released.
Poco::Net::SocketAddress unusedAddress()
{
    // Port 0 lets the system pick a free port. Closing the listener then leaves a port that
    // refuses connections, unless something else binds it in between.
    Poco::Net::ServerSocket probe(Poco::Net::SocketAddress("127.0.0.1", 0));
    Poco::Net::SocketAddress address = probe.address();
    probe.close();
    return address;
}
} // namespace

// ---------------------------------------------------------------------------
// Socket options

TEST(ApplySocketOptions, WithoutTheSectionOnlyKeepAliveAndBlockingAreSet)
{
    LogCapture log;
    LoopbackConnection pair;
    // The client starts non-blocking with keep-alive off, the opposite of what the call sets, so
    // the change is visible.
    pair.client.setBlocking(false);
    pair.client.setKeepAlive(false);
    // The buffer size and receive time-out are recorded to show that they stay untouched without
    // the section.
    const int sendBuffer = pair.client.getSendBufferSize();
    const Poco::Timespan receiveTimeout = pair.client.getReceiveTimeout();

    Utils::applySocketOptions(pair.client, *configOf({}));

    EXPECT_TRUE(pair.client.getBlocking());
    EXPECT_TRUE(pair.client.getKeepAlive());
    EXPECT_EQ(pair.client.getSendBufferSize(), sendBuffer);
    EXPECT_EQ(pair.client.getReceiveTimeout(), receiveTimeout);
    // The summary line is logged only when some section value was applied.
    EXPECT_FALSE(log.contains("now has options"));
}

TEST(ApplySocketOptions, EveryValueButMinusOneIsApplied)
{
    LogCapture log;
    LoopbackConnection pair;
    pair.client.setReceiveTimeout(Poco::Timespan(5, 0));
    Utils::applySocketOptions(pair.client,
                              *configOf({{"network_socket_options.socket_receive_timeout_secs", "0"},
                                         {"network_socket_options.socket_send_timeout_secs", "-1"},
                                         {"network_socket_options.socket_send_buffer_size_bytes", "65536"}}));
    // Zero is a value (no time-out), not "unset".
    EXPECT_EQ(pair.client.getReceiveTimeout().totalMicroseconds(), 0);
    // Linux doubles the requested buffer size for its bookkeeping.
    EXPECT_EQ(pair.client.getSendBufferSize(), 2 * 65536);
    // Three keys produce a single summary line, not one line per key.
    EXPECT_EQ(log.count("now has options"), 1u);
}

TEST(ApplySocketOptions, SummaryShowsAllFourCurrentValues)
{
    LogCapture log;
    LoopbackConnection pair;
    Utils::applySocketOptions(pair.client,
                              *configOf({{"network_socket_options.socket_receive_timeout_secs", "10"}}));
    EXPECT_EQ(pair.client.getReceiveTimeout(), Poco::Timespan(10, 0));
    // The summary reports values read back from the socket after applying them. Time-outs are
    // shown in microseconds, so 10 seconds appears as 10000000.
    const std::string expected = "Socket to '" + pair.client.peerAddress().toString() +
                                 "' now has options : sendbuffersize '" +
                                 std::to_string(pair.client.getSendBufferSize()) + "', recvBufferSize '" +
                                 std::to_string(pair.client.getReceiveBufferSize()) + "', sendTimeoutSecs '" +
                                 std::to_string(pair.client.getSendTimeout().totalMicroseconds()) +
                                 "' microsecs, recvTimeoutSecs '10000000' microsecs";
    EXPECT_TRUE(log.contains(expected)) << expected;

    // Nothing is logged above debug level.
    LogCapture quiet(Poco::Message::PRIO_INFORMATION);
    Utils::applySocketOptions(pair.client,
                              *configOf({{"network_socket_options.socket_receive_timeout_secs", "10"}}));
    EXPECT_TRUE(quiet.lines().empty());
}

// A peer whose machine goes without a goodbye (its cable pulled: nothing it
// would answer arrives) is found by the keep-alive probes within seconds, where
// the system's own keep-alive takes over two hours: the receive of a socket
// with the default options ends with an error, not with its backstop time-out.
TEST(ApplySocketOptions, APeerWhoseCableIsPulledIsFoundWithinSeconds)
{
    NetworkNamespaceLan lan(2);
    // Building the namespaces needs privileges the test run may lack; the reason is reported with
    // the skip.
    if (!lan.available())
        GTEST_SKIP() << lan.reason();
    constexpr unsigned kPort = 5556;
    const Poco::Net::SocketAddress serverAddress(NetworkNamespaceLan::address(0),
                                                 static_cast<Poco::UInt16>(kPort));
    Poco::Net::ServerSocket listening;
    // The listener is created inside namespace 0 and the client connects from namespace 1, so each
    // socket lives on its own side of the link.
    lan.run(0, [&] { listening = Poco::Net::ServerSocket(serverAddress); });
    Poco::Net::StreamSocket client;
    lan.run(1,
            [&]
            {
                client = Poco::Net::StreamSocket();
                client.connect(serverAddress, Poco::Timespan(5, 0));
            });
    Poco::Net::StreamSocket accepted = listening.acceptConnection();
    // The empty configuration sets only keep-alive and blocking, which is what turns on the probes
    // under test.
    Utils::applySocketOptions(client, *configOf({}));
    // The backstop: a receive that the probes do not end stops here.
    constexpr int kBackstopSeconds = 30;
    client.setReceiveTimeout(Poco::Timespan(kBackstopSeconds, 0));
    // This disconnects namespace 0, where the server lives, so the probes go unanswered; an empty
    // string means the change succeeded.
    ASSERT_EQ(lan.setCableConnected(0, false), "");

    const auto start = std::chrono::steady_clock::now();
    std::string outcome = "data";
    char byte = 0;
    try
    {
        // A zero-byte receive would mean an orderly close, which a pulled cable cannot produce.
        if (client.receiveBytes(&byte, 1) == 0)
            outcome = "closed";
    }
    catch (const Poco::Exception& e)
    {
        // The backstop's time-out is EAGAIN; the probes end it with ETIMEDOUT.
        outcome = e.code() == EAGAIN ? "backstop" : "error " + std::to_string(e.code());
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    // Idle for keepAliveIdleSeconds, then keepAliveProbes unanswered probes a
    // keepAliveIntervalSeconds apart: about six seconds.
    const int expected =
        Utils::SocketConstants::keepAliveIdleSeconds +
        Utils::SocketConstants::keepAliveProbes * Utils::SocketConstants::keepAliveIntervalSeconds;
    EXPECT_EQ(outcome, "error " + std::to_string(ETIMEDOUT));
    // The four seconds give slack for scheduling, while the limit stays far below the 30 second
    // backstop.
    EXPECT_LE(seconds, expected + 4);
}

TEST(ApplySocketOptions, KeepAliveFalseLeavesItAsItIs)
{
    LoopbackConnection pair;
    pair.client.setKeepAlive(true);
    // A false keep-alive in the configuration does not turn keep-alive off: the client stays on
    // and the accepted end stays off.
    Utils::applySocketOptions(pair.client,
                              *configOf({{"network_socket_options.use_socket_keep_alive", "false"}}));
    EXPECT_TRUE(pair.client.getKeepAlive());
    pair.accepted.setKeepAlive(false);
    Utils::applySocketOptions(pair.accepted,
                              *configOf({{"network_socket_options.use_socket_keep_alive", "false"}}));
    EXPECT_FALSE(pair.accepted.getKeepAlive());
}

TEST(ApplySocketOptions, BadValueThrowsAfterTheConfigurationLineAndSkipsTheRest)
{
    LogCapture log;
    LoopbackConnection pair;
    pair.client.setBlocking(false);
    pair.client.setReceiveTimeout(Poco::Timespan(3, 0));
    // The bad send time-out is read before the receive time-out. The exception therefore leaves
    // the receive time-out at 3 seconds and blocking unset, and the error line is logged before
    // the throw.
    EXPECT_THROW(Utils::applySocketOptions(
                     pair.client, *configOf({{"network_socket_options.socket_send_timeout_secs", "abc"},
                                             {"network_socket_options.socket_receive_timeout_secs", "7"}})),
                 Poco::SyntaxException);
    EXPECT_TRUE(
        log.contains("Error reading Config file for key 'network_socket_options.socket_send_timeout_secs'"));
    EXPECT_EQ(pair.client.getReceiveTimeout(), Poco::Timespan(3, 0));
    EXPECT_FALSE(pair.client.getBlocking());
}

// ---------------------------------------------------------------------------
// Connecting and closing

TEST(ConnectSocket, ConnectsToAListener)
{
    Poco::Net::ServerSocket server(Poco::Net::SocketAddress("127.0.0.1", 0));
    Poco::Net::StreamSocket socket;
    // The arguments are the address, the socket, the number of attempts and whether refusals are
    // logged.
    EXPECT_TRUE(Utils::connectSocket(server.address(), socket, 1, true));
    EXPECT_EQ(socket.peerAddress(), server.address());
    // A request sent right after a message the peer does not answer must not
    // wait for the peer's delayed acknowledgement of the first.
    EXPECT_TRUE(socket.getNoDelay());
}

TEST(ConnectSocket, RefusedAttemptsFollowBackToBackAndAreLoggedOnlyWhenAsked)
{
    const Poco::Net::SocketAddress address = unusedAddress();
    for (bool logRefused : {true, false})
    {
        SCOPED_TRACE(logRefused);
        LogCapture log;
        Poco::Net::StreamSocket socket;
        const auto started = std::chrono::steady_clock::now();
        // Three attempts go against a closed port. Finishing in under five seconds shows there is
        // no pause between retries, and each refusal logs one line only when logging is asked for.
        EXPECT_FALSE(Utils::connectSocket(address, socket, 3, logRefused));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_EQ(log.count("Failed to connect at '" + address.toString() + "'. Connection refused ('"),
                  logRefused ? 3u : 0u);
    }
}

TEST(ConnectSocket, FailuresOtherThanRefusalsAreAlwaysLogged)
{
    struct Case
    {
        // Holding each failure as a shared_ptr to the base class lets different exception types
        // share one array and be passed by reference to failNextConnect.
        std::shared_ptr<Poco::Exception> failure;
        const char* line;
    } cases[] = {
        {std::make_shared<Poco::TimeoutException>("connect timed out", ETIMEDOUT),
         "Failed to connect at '127.0.0.1:9'. Timeout with error 'connect timed out [110]'"},
        {std::make_shared<Poco::Net::ConnectionResetException>(ECONNRESET),
         "Failed to connect at '127.0.0.1:9'. Connection reset ('"},
        {std::make_shared<Poco::Net::ConnectionAbortedException>(ECONNABORTED),
         "Failed to connect at '127.0.0.1:9'. Connection aborted ('"},
        {std::make_shared<Poco::Net::NetException>("Network is unreachable", ENETUNREACH),
         "Failed to connect at '127.0.0.1:9'. Timeout with error 'Network is unreachable [101]'"},
        {std::make_shared<Poco::IOException>("Permission denied", EACCES),
         "Failed to connect at '127.0.0.1:9' with error 'Permission denied [13]'"},
    };
    // Each case maps a failure type to its log line, logged even though refusal logging is off.
    // Time-outs and unreachable networks use the "Timeout with error" form, resets and aborts name
    // the condition, and other errors use the plain "with error" form.
    for (const auto& c : cases)
    {
        LogCapture log;
        ScriptedSocket scripted;
        scripted.failNextConnect(*c.failure);
        EXPECT_FALSE(
            Utils::connectSocket(Poco::Net::SocketAddress("127.0.0.1", 9), scripted.socket(), 1, false));
        EXPECT_EQ(log.count(c.line), 1u) << c.line;
    }
}

TEST(ConnectSocket, SocketOfAFailedAttemptCanStillConnect)
{
    Poco::Net::StreamSocket socket;
    // The first connect fails; the same socket object then connects fine.
    ASSERT_FALSE(Utils::connectSocket(unusedAddress(), socket, 1, false));
    Poco::Net::ServerSocket server(Poco::Net::SocketAddress("127.0.0.1", 0));
    EXPECT_TRUE(Utils::connectSocket(server.address(), socket, 1, false));
    EXPECT_EQ(socket.peerAddress(), server.address());
}

TEST(ConnectSocket, ZeroAttemptsTouchNothing)
{
    LogCapture log;
    Poco::Net::StreamSocket socket;
    Poco::Net::SocketImpl* before = socket.impl();
    // With zero attempts the socket keeps its implementation object and opens no descriptor, and
    // nothing is logged.
    EXPECT_FALSE(Utils::connectSocket(unusedAddress(), socket, 0, true));
    EXPECT_EQ(socket.impl(), before);
    EXPECT_EQ(socket.impl()->sockfd(), POCO_INVALID_SOCKET);
    EXPECT_TRUE(log.lines().empty());
}

TEST(CloseSocket, NeverThrowsWhateverTheSocketsState)
{
    Poco::Net::StreamSocket neverConnected;
    EXPECT_NO_THROW(Utils::closeSocket(neverConnected));
    EXPECT_NO_THROW(Utils::closeSocket(neverConnected));

    LoopbackConnection pair;
    // The accepted end is closed first, so the client's closes happen after the peer has gone;
    // both closes stay silent and leave the descriptor invalid.
    Utils::closeSocket(pair.accepted);
    EXPECT_NO_THROW(Utils::closeSocket(pair.client));
    EXPECT_NO_THROW(Utils::closeSocket(pair.client));
    EXPECT_EQ(pair.client.impl()->sockfd(), POCO_INVALID_SOCKET);
}

// ---------------------------------------------------------------------------
// Whether the peer has left

// And of those, peerEndedInOrder: only the ones the peer closed without a reset.
TEST(PeerHasClosed, OnlyAConnectionWhoseNextReceiveWouldEndCountsAsClosed)
{
    struct Case
    {
        const char* name;
        std::function<void(LoopbackConnection&)> act;
        bool closed;
        bool inOrder;
    };
    // closed is true when a receive on the accepted end would end rather than block or return
    // data. inOrder is true when the peer finished with an orderly close rather than a reset. A
    // byte sent before the close keeps the connection open to peerHasClosed, yet still counts as
    // ended in order.
    const std::vector<Case> cases{
        {"open and quiet", [](LoopbackConnection&) {}, false, false},
        {"the peer sent bytes", [](LoopbackConnection& pair) { pair.client.sendBytes("x", 1); }, false,
         false},
        {"the peer sent bytes and closed",
         [](LoopbackConnection& pair)
         {
             pair.client.sendBytes("x", 1);
             pair.client.close();
         },
         false, true},
        {"the peer closed", [](LoopbackConnection& pair) { pair.client.close(); }, true, true},
        {"the peer shut its sending down", [](LoopbackConnection& pair) { pair.client.shutdownSend(); }, true,
         true},
        {"the peer reset the connection",
         [](LoopbackConnection& pair)
         {
             // Linger on with a zero time makes close send a reset instead of an orderly shutdown.
             pair.client.setLinger(true, 0);
             pair.client.close();
         },
         true, false},
        {"this side shut down", [](LoopbackConnection& pair) { pair.accepted.shutdown(); }, true, false},
        {"this side closed", [](LoopbackConnection& pair) { pair.accepted.close(); }, true, false},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        LoopbackConnection pair;
        row.act(pair);
        // The peer's last packet arrives on its own time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // This polls every 5 ms until the condition holds or the 20 second deadline passes; the
        // expectations that follow decide the result.
        const auto waitFor = [&deadline](const std::function<bool()>& arrived)
        {
            while (!arrived() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
        if (row.closed)
        {
            waitFor([&] { return Utils::peerHasClosed(pair.accepted); });
            EXPECT_TRUE(Utils::peerHasClosed(pair.accepted));
            EXPECT_EQ(Utils::peerEndedInOrder(pair.accepted), row.inOrder);
            continue;
        }
        if (row.inOrder)
            waitFor([&] { return Utils::peerEndedInOrder(pair.accepted); });
        EXPECT_EQ(Utils::peerEndedInOrder(pair.accepted), row.inOrder);
        // Every row with closed false other than "open and quiet" sends exactly one byte, and this
        // name check relies on that.
        const bool bytesSent = std::string(row.name) != "open and quiet";
        if (bytesSent)
        {
            // Waiting until the byte is readable makes sure it has arrived before the not-closed
            // check.
            ASSERT_TRUE(pair.accepted.poll(Poco::Timespan(20, 0), Poco::Net::Socket::SELECT_READ));
        }
        EXPECT_FALSE(Utils::peerHasClosed(pair.accepted));
        // Sent bytes are still there to be received.
        EXPECT_EQ(pair.accepted.available(), bytesSent ? 1 : 0);
    }
}

// ---------------------------------------------------------------------------
// Peer addresses

TEST(PeerAddress, FallsBackToTheRememberedAddress)
{
    LoopbackConnection pair;
    std::string text;
    // The text is written only on success; on failure it keeps its previous value, as the check
    // below shows.
    ASSERT_TRUE(Utils::tryPeerAddressText(pair.client, text));
    EXPECT_EQ(text, pair.server.address().toString());
    EXPECT_EQ(Utils::peerAddressText(pair.client, "remembered"), text);

    Poco::Net::StreamSocket neverConnected;
    EXPECT_FALSE(Utils::tryPeerAddressText(neverConnected, text));
    EXPECT_EQ(text, pair.server.address().toString());
    EXPECT_EQ(Utils::peerAddressText(neverConnected, "10.0.0.1:5556"), "10.0.0.1:5556");
    // When no remembered address is given, the fallback is the empty string.
    EXPECT_EQ(Utils::peerAddressText(neverConnected), "");
}

// ---------------------------------------------------------------------------
// Sending files

TEST(SendFile, MissingFileGivesMinusOneAndOneErrorLine)
{
    LogCapture log;
    TempTree tree;
    ScriptedSocket scripted;
    const std::string path = tree.path("missing.obj");
    EXPECT_EQ(Utils::sendFile(scripted.socket(), path), -1);
    EXPECT_EQ(log.count("Failed to send file '" + path + "' to '127.0.0.1:5556' with error '"), 1u);
    EXPECT_TRUE(scripted.sent().empty());
}

TEST(SendFile, SendsEveryByteThroughPartialSends)
{
    TempTree tree;
    ScriptedSocket scripted;
    // Each send accepts at most 777 bytes, so sendFile must keep looping on the partial counts
    // until the whole file is sent.
    scripted.setMaxSendChunk(777);
    std::string content(600 * 1000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 31 + i / 7);
    const std::string path = tree.write("input.i", content);
    EXPECT_EQ(Utils::sendFile(scripted.socket(), path), static_cast<Poco::Int64>(content.size()));
    EXPECT_TRUE(scripted.sent() == content);

    ScriptedSocket empty;
    // An empty file returns 0 without any send call.
    EXPECT_EQ(Utils::sendFile(empty.socket(), tree.write("empty.i", "")), 0);
    EXPECT_TRUE(empty.sendSizes().empty());
}

TEST(SendFile, NoProgressOrAFailingSocketGivesMinusOne)
{
    TempTree tree;
    const std::string path = tree.write("input.i", std::string(5000, 'i'));
    {
        LogCapture log;
        ScriptedSocket scripted;
        // A send that returns 0 counts as no progress and fails the transfer rather than looping
        // forever.
        scripted.returnOnNextSend(0);
        EXPECT_EQ(Utils::sendFile(scripted.socket(), path), -1);
        EXPECT_EQ(log.count("Failed to send file '" + path + "' to '127.0.0.1:5556'"), 1u);
    }
    {
        LogCapture log;
        ScriptedSocket scripted;
        scripted.failNextSend(Poco::Net::ConnectionResetException(ECONNRESET));
        EXPECT_EQ(Utils::sendFile(scripted.socket(), path), -1);
        // A reset is named in the log line instead of being shown as a raw error text.
        EXPECT_EQ(log.count("Failed to send file '" + path + "' to '127.0.0.1:5556'. Connection reset."), 1u);
    }
}

// A failed connection says why in a few words, logs nothing and leaves a fresh
// socket that can connect next time.
TEST(ConnectSocketSayingWhy, ARefusalSaysSoAndTheSocketConnectsLater)
{
    LogCapture log;
    // RefusingLocalPort supplies a local port whose connections are refused.
    Quarn::TestSupport::RefusingLocalPort closed;
    Poco::Net::StreamSocket socket;
    std::string reason;
    EXPECT_FALSE(Utils::connectSocketSayingWhy(
        Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(closed.port())), socket,
        Poco::Timespan(5, 0), reason));
    EXPECT_EQ(reason, "connection refused");
    EXPECT_TRUE(log.lines().empty());

    Poco::Net::ServerSocket server(Poco::Net::SocketAddress("127.0.0.1", 0));
    reason.clear();
    EXPECT_TRUE(Utils::connectSocketSayingWhy(server.address(), socket, Poco::Timespan(5, 0), reason));
    // Success leaves the reason empty. As with connectSocket, the connected socket has no-delay
    // set.
    EXPECT_TRUE(reason.empty());
    EXPECT_TRUE(socket.getNoDelay());
}
