// On a shared build machine every member of the group quarn may speak to the
// agent as a hook. One member who turns hostile, from their own account:
// connections that handshake and then send all but the last bytes of large
// messages, and thousands of connections that never say a word. The agent
// (as the service account quarn, at its default log level) holds at most its
// bound of the unfinished messages and gives the memory back once they close;
// the silent connections never push out another member's connection before
// its handshake, nor slow that member's handshakes.

#include "support/AccountProcess.h"
#include "support/InstalledTree.h"
#include "support/ProtocolClient.h"
#include "support/RunningProgram.h"
#include "support/ServiceProcess.h"
#include "support/TestAccounts.h"
#include "support/TextAndWaits.h"
#include "utils/DefaultConfigTexts.h"
#include "utils/Messages/MsgClusterInfo.h"
#include "utils/Messages/MsgClusterInfoResponse.h"
#include "utils/Messages/MsgConnect.h"
#include "utils/MsgStreamSocket.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace Quarn;
using namespace Quarn::TestSupport;

namespace
{
constexpr const char* kHog = "quarn-dev-hog";
constexpr const char* kCalm = "quarn-dev-calm";
// The connections one account keeps after their handshake (the agent's bound).
constexpr int kHookConnections = 128;
// A message of the largest kind a hook's connection may receive, 8 MiB as a
// frame; each connection sends all of it but its last bytes.
constexpr int kFrameBytes = 8 * 1024 * 1024;
constexpr int kWithheldBytes = 10;
// What the unfinished messages of one account's connections hold at most, as the documentation names it.
constexpr long kUnfinishedBytesPerAccount = 64L * 1024 * 1024;
// The silent connections the hostile member keeps open before their handshake.
constexpr int kSilentConnections = 2000;
constexpr long kHandshakeMedianLimitMilliseconds = 50;

// A figure of the process's memory in kB ("VmRSS:" resident now, "VmHWM:"
// its peak); -1 when unknown.
long memoryKilobytes(int pid, const std::string& figure)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(figure, 0) == 0)
            return std::stol(line.substr(figure.size()));
    return -1;
}

long residentKilobytes(int pid)
{
    return memoryKilobytes(pid, "VmRSS:");
}

void raiseOpenFileLimit(rlim_t wanted)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted)
        return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// A connected socket to 127.0.0.1:<port>; -1 when it failed. Non-blocking when asked.
int connectTo(unsigned port, bool nonBlocking)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    if (socket < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
        (nonBlocking && errno == EINPROGRESS))
        return socket;
    ::close(socket);
    return -1;
}

bool sendAll(int socket, const char* data, size_t size)
{
    for (size_t sent = 0; sent < size;)
    {
        const ssize_t count = ::send(socket, data + sent, size - sent, MSG_NOSIGNAL);
        if (count <= 0)
            return false;
        sent += static_cast<size_t>(count);
    }
    return true;
}

// The hook's handshake frame.
std::string connectFrame()
{
    const Utils::Version version = ProtocolClient::programVersion();
    std::string frame;
    Utils::MsgStreamSocket().frameMessage(
        Utils::Messages::MsgConnect(Utils::DEFAULT_CLUSTER_SECRET_KEY, "quarn-cl", version.major,
                                    version.minor, version.revision, version.hotfix, "test")
            .toString(),
        frame);
    return frame;
}

// Whether the agent answered the handshake on the blocking socket within 20 s.
bool answered(int socket)
{
    timeval wait{20, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char byte = 0;
    return ::recv(socket, &byte, 1, 0) == 1;
}

// The number in a child's line "<word> <number>".
long numberIn(const std::string& line)
{
    return std::stol(line.substr(line.find(' ') + 1));
}

// Sends every connection's unfinished frame, then tells how many the agent
// has closed ("closed <n>") whenever that changes, until released.
void sendUnfinishedFrames(unsigned port, const AccountProcess::Child& child)
{
    const std::string handshake = connectFrame();
    const std::string header = "\x1d" + std::to_string(1000000000 + kFrameBytes - 11).substr(1);
    const std::string payload(static_cast<size_t>(kFrameBytes - 11 - kWithheldBytes), 'x');
    std::vector<pollfd> connections;
    int closed = 0;
    for (int i = 0; i < kHookConnections; ++i)
    {
        const int socket = connectTo(port, false);
        timeval wait{20, 0};
        ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        if (socket < 0 || !sendAll(socket, handshake.data(), handshake.size()) || !answered(socket))
        {
            child.tell("failed handshake " + std::to_string(i));
            return;
        }
        // The answer is read to its end, so that what follows is only the agent's closing.
        char rest[4096];
        while (::recv(socket, rest, sizeof rest, MSG_DONTWAIT) > 0)
        {
        }
        if (sendAll(socket, header.data(), header.size()) && sendAll(socket, payload.data(), payload.size()))
            connections.push_back({socket, POLLIN | POLLRDHUP, 0});
        else
        {
            ++closed;
            ::close(socket);
        }
    }
    child.tell("sent " + std::to_string(connections.size()));
    int told = -1;
    while (!child.released())
    {
        if (closed != told)
            child.tell("closed " + std::to_string(closed));
        told = closed;
        if (::poll(connections.data(), connections.size(), 100) <= 0)
            continue;
        for (pollfd& connection : connections)
            if (connection.fd >= 0 && connection.revents != 0)
            {
                ::close(connection.fd);
                connection.fd = -1;
                ++closed;
            }
    }
}

// Keeps kSilentConnections connections open that never send a byte: each one
// the agent closes is made again at once. Tells "holding" once all are open
// and "closed <n>" at every hundredth closed one, until released.
void holdSilentConnections(unsigned port, const AccountProcess::Child& child)
{
    const int events = ::epoll_create1(EPOLL_CLOEXEC);
    int open = 0;
    long closed = 0;
    bool holding = false;
    std::vector<epoll_event> ready(512);
    while (!child.released())
    {
        while (open < kSilentConnections)
        {
            const int socket = connectTo(port, true);
            if (socket < 0)
                break;
            epoll_event watch{};
            watch.events = EPOLLIN | EPOLLRDHUP;
            watch.data.fd = socket;
            ::epoll_ctl(events, EPOLL_CTL_ADD, socket, &watch);
            ++open;
        }
        if (!holding && open == kSilentConnections)
        {
            holding = true;
            child.tell("holding");
        }
        const int count = ::epoll_wait(events, ready.data(), static_cast<int>(ready.size()), 50);
        for (int i = 0; i < count; ++i)
        {
            ::close(ready[static_cast<size_t>(i)].data.fd);
            --open;
            if (++closed % 100 == 0)
                child.tell("closed " + std::to_string(closed));
        }
    }
    ::close(events);
}

// The hook's handshakes, one after another: "handshakes <median> <p90> <max>"
// in milliseconds, or "failed".
void timeHandshakes(unsigned port, int count, const AccountProcess::Child& child)
{
    std::vector<double> milliseconds;
    for (int i = 0; i < count; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        ProtocolClient client(port);
        if (!client.connect() || client.handshake(Utils::DEFAULT_CLUSTER_SECRET_KEY, "quarn-cl") != 0)
        {
            child.tell("failed");
            return;
        }
        milliseconds.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    const size_t size = milliseconds.size();
    child.tell("handshakes " + std::to_string(milliseconds[size / 2]) + " " +
               std::to_string(milliseconds[size * 9 / 10]) + " " + std::to_string(milliseconds.back()));
}

// The agent of an installed tree, as the service account at the default log
// level, with a hostile member and a calm one.
class SharedMachineConnectionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        accounts = std::make_unique<TestAccounts>(
            std::vector<TestAccounts::Account>{{"quarn", TestAccounts::Kind::Service},
                                               {kHog, TestAccounts::Kind::Member},
                                               {kCalm, TestAccounts::Kind::Member}});
        if (!accounts->failure().empty() || !Poco::File("/usr/bin/setpriv").exists())
            GTEST_SKIP() << "needs the accounts (" << accounts->failure() << ") and setpriv";
        // The hostile member's thousands of sockets, and the agent's as the unit sets them.
        raiseOpenFileLimit(8192);
        tree = std::make_unique<InstalledTree>(InstalledTree::HostAccounts::Used);
        configureAgent(*tree, noScheduler.port());
        port = unusedLocalPort();
        agent = std::make_unique<RunningProgram>(
            *tree, "quarn-agent",
            std::map<std::string, std::string>{{"QUARN_AGENT_ADDRESS", "127.0.0.1"},
                                               {"QUARN_AGENT_PORT", std::to_string(port)},
                                               {"QUARN_LOG_LEVEL", "information"}},
            "quarn");
        ASSERT_TRUE(answersClusterInfo(port, "quarn-cl", 60000)) << agent->log();
    }

    void TearDown() override
    {
        if (agent)
        {
            EXPECT_EQ(agent->stop(), 0) << agent->log();
        }
    }

    // The calm member's handshake times: median, p90 and max in milliseconds.
    std::vector<double> calmHandshakes(int count)
    {
        AccountProcess calm(kCalm,
                            [&](const AccountProcess::Child& child) { timeHandshakes(port, count, child); });
        std::string line;
        EXPECT_TRUE(calm.nextLineStarting("handshakes ", line, 300)) << line;
        std::istringstream figures(line.substr(line.find(' ') + 1));
        std::vector<double> times(3, 1e9);
        figures >> times[0] >> times[1] >> times[2];
        return times;
    }

    std::unique_ptr<TestAccounts> accounts;
    std::unique_ptr<InstalledTree> tree;
    RefusingLocalPort noScheduler;
    unsigned port = 0;
    std::unique_ptr<RunningProgram> agent;
};
} // namespace

TEST_F(SharedMachineConnectionsTest, OneMembersUnfinishedMessagesHoldAtMostTheirBoundAndTheMemoryGoesBack)
{
    // Settled: a few hook connections have come and gone.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(answersClusterInfo(port, "quarn-cl", 20000));
    const long idle = residentKilobytes(agent->pid());
    ASSERT_GT(idle, 0);

    AccountProcess hog(kHog, [&](const AccountProcess::Child& child) { sendUnfinishedFrames(port, child); });
    ASSERT_EQ(hog.failure(), "");
    std::string line;
    ASSERT_TRUE(hog.nextLineStarting("sent ", line, 300)) << line << agent->log();
    // Every byte has been sent: what the agent holds of it, it held at its peak.
    const long peak = memoryKilobytes(agent->pid(), "VmHWM:");
    // The bound holds 8 of the unfinished messages; every connection beyond it is closed.
    const long bound = kUnfinishedBytesPerAccount;
    const long fit = bound / (kFrameBytes - kWithheldBytes);
    long closed = 0;
    while (closed < kHookConnections - fit && hog.nextLineStarting("closed ", line, 120))
        closed = numberIn(line);
    EXPECT_GE(closed, kHookConnections - fit) << agent->log();
    const long holding = residentKilobytes(agent->pid());
    std::cout << "[ measured ] agent RSS idle " << idle << " kB, peak while " << kHookConnections
              << " unfinished 8 MiB messages were sent " << peak << " kB, with them " << holding << " kB, "
              << closed << " connections closed\n";
    EXPECT_LT(peak - idle, 2 * bound / 1024) << "the peak rose by " << peak - idle << " kB";
    EXPECT_LT(holding - idle, (bound + bound / 2) / 1024) << "RSS rose by " << holding - idle << " kB";
    const std::string refusal =
        "the unfinished messages of its account " + std::to_string(TestAccounts::uidOf(kHog));
    EXPECT_TRUE(waitFor([&] { return agent->count(refusal) >= static_cast<size_t>(closed); }, 30))
        << agent->log();

    // Another member is served meanwhile.
    AccountProcess calm(kCalm, [&](const AccountProcess::Child& child)
                        { child.tell(answersClusterInfo(port, "quarn-cl", 20000) ? "served" : "refused"); });
    ASSERT_TRUE(calm.nextLine(line, 60));
    EXPECT_EQ(line, "served");

    // Once the connections close, the agent returns near its idle size.
    hog.release();
    long after = 0;
    EXPECT_TRUE(waitFor(
        [&]
        {
            after = residentKilobytes(agent->pid());
            return after * 5 <= idle * 6;
        },
        90))
        << "RSS " << after << " kB, idle " << idle << " kB";
    std::cout << "[ measured ] agent RSS after the connections closed " << after << " kB\n";
}

TEST_F(SharedMachineConnectionsTest, OneMembersSilentConnectionsPushOutNoneOfAnothersNorSlowTheirHandshakes)
{
    const std::vector<double> quiet = calmHandshakes(40);

    AccountProcess hog(kHog, [&](const AccountProcess::Child& child) { holdSilentConnections(port, child); });
    ASSERT_EQ(hog.failure(), "");
    std::string line;
    ASSERT_TRUE(hog.nextLineStarting("holding", line, 120)) << agent->log();

    // The calm member connects and has not yet sent its handshake when the
    // hostile member's connections give way by the hundred.
    AccountProcess early(kCalm,
                         [&](const AccountProcess::Child& child)
                         {
                             const int socket = connectTo(port, false);
                             child.tell(socket >= 0 ? "connected" : "failed");
                             pollfd release{child.releaseDescriptor, POLLIN, 0};
                             ::poll(&release, 1, -1);
                             const std::string handshake = connectFrame();
                             child.tell(socket >= 0 && sendAll(socket, handshake.data(), handshake.size()) &&
                                                answered(socket)
                                            ? "answered"
                                            : "closed");
                         });
    ASSERT_TRUE(early.nextLine(line, 60));
    ASSERT_EQ(line, "connected");
    long closedSince = -1;
    long closedNow = 0;
    // More than the gate holds give way after the calm member connected.
    while (hog.nextLineStarting("closed ", line, 120))
    {
        closedNow = numberIn(line);
        if (closedSince < 0)
            closedSince = closedNow;
        if (closedNow - closedSince > 1100)
            break;
    }
    ASSERT_GT(closedNow - closedSince, 1100) << agent->log();
    early.release();
    ASSERT_TRUE(early.nextLine(line, 60));
    EXPECT_EQ(line, "answered") << agent->log();

    const std::vector<double> flooded = calmHandshakes(40);
    std::cout << "[ measured ] calm member's handshake median/p90/max: quiet " << quiet[0] << "/" << quiet[1]
              << "/" << quiet[2] << " ms, beside " << kSilentConnections << " silent connections "
              << flooded[0] << "/" << flooded[1] << "/" << flooded[2] << " ms\n";
    EXPECT_LT(flooded[0], kHandshakeMedianLimitMilliseconds);
}
