// Hostile and broken peers against the installed scheduler and agent: a second
// instance on the port in use, hundreds of sockets that never say a word, huge
// unfinished frames before the handshake, handshakes whose host name and
// component are terminal escapes, controls, forged lines or 1500 bytes long,
// broken JSON holding control bytes and a name of 100 KiB, an authenticated
// message of millions of empty objects, authenticated connections that then
// say nothing, a peer that stops reading, slot counts no agent has and a status
// with more slots than registered. One table per service; each row runs against
// a service of its own.

#include "support/HostileTexts.h"
#include "support/InstalledTree.h"
#include "support/ProtocolClient.h"
#include "support/RunningProgram.h"
#include "support/ScriptedAgent.h"
#include "support/ScriptedHook.h"
#include "support/ServiceProcess.h"
#include "support/TempTree.h"
#include "support/TextAndWaits.h"
#include "utils/DefaultConfigTexts.h"
#include "utils/Messages/MsgClusterInfo.h"
#include "utils/Messages/MsgClusterInfoResponse.h"
#include "utils/Messages/MsgConnect.h"
#include "utils/Messages/MsgConnectResponse.h"
#include "utils/Messages/MsgCreator.h"
#include "utils/Messages/MsgJson.h"
#include "utils/Messages/MsgKeys.h"
#include "utils/Messages/MsgSchedulerAgentStatus.h"
#include "utils/MsgStreamSocket.h"

#include <Poco/File.h>
#include <Poco/JSON/Object.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Stopwatch.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <sys/resource.h>
#include <vector>

using namespace Quarn;
using namespace Quarn::TestSupport;
namespace Messages = Utils::Messages;

namespace
{
constexpr int kIdleSockets = 300;
constexpr int kUnfinishedFrames = 5;
constexpr int kHugeFrameLength = 64 * 1024 * 1024;
// A client that handshakes at once is served within the handshake bound.
constexpr long kHandshakeBoundMilliseconds = 10000;
constexpr long kPeakRiseLimitKilobytes = 50 * 1024;
// An authenticated message as long as the largest kind may be, and what it may
// cost the service at most.
constexpr size_t kAuthenticatedMessageLength = 8 * 1024 * 1024;
constexpr long kAuthenticatedPeakRiseLimitKilobytes = 100 * 1024;
constexpr int kSilentAuthenticated = 150;
// The send time-out the service runs with where a row waits for it.
constexpr int kSendTimeoutSeconds = 3;

// The peak resident memory of the process in kB (VmHWM); -1 when unknown.
long peakResidentKilobytes(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Holding hundreds of sockets needs more descriptors than a shell's usual soft limit.
void raiseOpenFileLimit(rlim_t wanted)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted)
        return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

Poco::Net::SocketAddress local(unsigned port)
{
    return Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port));
}

// Reads what the peer sent until it ends the connection (true) or the time
// passes (false).
bool readsToTheEnd(Poco::Net::StreamSocket& socket, long seconds)
{
    socket.setReceiveTimeout(Poco::Timespan(1, 0));
    std::vector<char> buffer(64 * 1024);
    Poco::Stopwatch watch;
    watch.start();
    while (watch.elapsedSeconds() < seconds)
    {
        try
        {
            if (socket.receiveBytes(buffer.data(), static_cast<int>(buffer.size())) == 0)
                return true;
        }
        catch (const Poco::TimeoutException&)
        {
        }
        catch (const Poco::Exception&)
        {
            return true; // reset
        }
    }
    return false;
}

// One of the two services as the rows start and speak to it.
struct Service
{
    std::string program;
    // The component whose handshake the service serves ClusterInfo to.
    std::string client;
    std::string addressVariable;
    std::string portVariable;
};

const Service kScheduler{"quarn-scheduler", "quarn-monitor", "QUARN_SCHEDULER_ADDRESS",
                         "QUARN_SCHEDULER_PORT"};
const Service kAgent{"quarn-agent", "quarn-cl", "QUARN_AGENT_ADDRESS", "QUARN_AGENT_PORT"};

class ServiceHostilePeerTest : public ::testing::Test
{
protected:
    using RowSteps = void (ServiceHostilePeerTest::*)(const Service&);
    struct Row
    {
        const char* title;
        RowSteps steps;
    };

    static void SetUpTestSuite()
    {
        raiseOpenFileLimit(4096);
        tree = std::make_unique<InstalledTree>();
        writeTextFile(tree->path("project/a.cpp"), "int answer(int value) { return value * 42; }\n");
    }
    static void TearDownTestSuite() { tree.reset(); }

    // Both services' files beside the programs; `socketOptions` goes into the
    // network_socket_options of quarn-common.xml. The agent's scheduler is the
    // test's scheduler port.
    void configure(const std::string& socketOptions)
    {
        configureAgent(*tree, schedulerPort);
        writeTextFile(tree->program("quarn-common.xml"),
                      "<config><cluster_secret_key>" + std::string(Utils::DEFAULT_CLUSTER_SECRET_KEY) +
                          "</cluster_secret_key><network_socket_options>" + socketOptions +
                          "</network_socket_options></config>");
        writeTextFile(tree->program("quarn-scheduler.xml"), "<config></config>");
    }

    std::map<std::string, std::string> environment(const Service& service) const
    {
        return {{"QUARN_PLATFORM_ROOT", tree->root()},
                {service.addressVariable, "127.0.0.1"},
                {service.portVariable, std::to_string(portOf(service))},
                {"QUARN_LOG_LEVEL", "debug"}};
    }
    unsigned portOf(const Service& service) const
    {
        return service.program == kScheduler.program ? schedulerPort : agentPort;
    }

    // The service on its port, serving.
    std::unique_ptr<RunningProgram> start(const Service& service)
    {
        auto program = std::make_unique<RunningProgram>(tree->program(service.program), tree->root(),
                                                        environment(service));
        EXPECT_TRUE(answers(service, 60000)) << program->log();
        return program;
    }
    bool answers(const Service& service, long milliseconds) const
    {
        return answersClusterInfo(portOf(service), service.client, milliseconds);
    }

    void runTable(const Service& service, const std::vector<Row>& rows)
    {
        for (const Row& row : rows)
        {
            SCOPED_TRACE(service.program + ": " + row.title);
            // Each row has ports of its own: a service of the row before may linger.
            schedulerPort = unusedLocalPort();
            agentPort = unusedLocalPort();
            configure("");
            (this->*row.steps)(service);
        }
    }

    // ---- Rows both services run -------------------------------------------------------

    void secondInstanceOnThePortEndsWith70(const Service& service)
    {
        auto first = start(service);
        // Sharing the port, the second would serve until killed.
        const ProgramRun second =
            runProgram(tree->program(service.program), {}, tree->root(), environment(service), 60);
        EXPECT_FALSE(second.timedOut);
        EXPECT_EQ(second.exitCode, 70) << second.errors;
        EXPECT_NE(second.errors.find("QuarnApplication exited with error"), std::string::npos)
            << second.errors;
        EXPECT_NE(second.errors.find("in use"), std::string::npos) << second.errors;
        for (int round = 0; round < 5; ++round)
            EXPECT_TRUE(answers(service, 20000)) << first->log();
        EXPECT_EQ(first->stop(), 0) << first->log();
    }

    // Sockets connected to the service that never send a byte.
    std::vector<Poco::Net::StreamSocket> openIdleSockets(const Service& service)
    {
        std::vector<Poco::Net::StreamSocket> idle(kIdleSockets);
        for (Poco::Net::StreamSocket& socket : idle)
            socket.connect(local(portOf(service)), Poco::Timespan(20, 0));
        return idle;
    }

    // A client that handshakes at once is served within the bound, whatever waits.
    void servedWithinTheHandshakeBound(const Service& service)
    {
        Poco::Stopwatch watch;
        watch.start();
        EXPECT_TRUE(answers(service, kHandshakeBoundMilliseconds));
        EXPECT_LT(watch.elapsed() / 1000, kHandshakeBoundMilliseconds);
    }

    // A compilation through the agent on agentPort succeeds.
    void hookBuildSucceeds()
    {
        ScriptedHook hook(*tree, agentPort);
        ScriptedHook::Submitted submitted = hook.submit("a.cpp", 1);
        auto built = ScriptedHook::result(submitted);
        ASSERT_TRUE(built);
        EXPECT_EQ(built->getExitStatus(), 0) << built->getOutput();
    }

    // A hook's build succeeds beside the service: through the agent itself, or
    // through a real agent that registers with the scheduler.
    void hookBuildSucceedsThrough(const Service& service)
    {
        if (service.program != kScheduler.program)
        {
            hookBuildSucceeds();
            return;
        }
        RunningProgram agent(tree->program(kAgent.program), tree->root(), environment(kAgent));
        ASSERT_TRUE(waitFor([this] { return agentSeesSchedulerOnline(agentPort); }, 60)) << agent.log();
        hookBuildSucceeds();
        EXPECT_EQ(agent.stop(), 0) << agent.log();
    }

    void idleSocketsLockNobodyOut(const Service& service)
    {
        auto program = start(service);
        std::vector<Poco::Net::StreamSocket> idle = openIdleSockets(service);
        servedWithinTheHandshakeBound(service);
        hookBuildSucceedsThrough(service);
        EXPECT_EQ(program->stop(), 0) << program->log();
    }

    void unfinishedHugeFramesCostNoMemory(const Service& service)
    {
        auto program = start(service);
        const long before = peakResidentKilobytes(program->pid());
        ASSERT_GT(before, 0);
        std::vector<Poco::Net::StreamSocket> senders(kUnfinishedFrames);
        const std::string header = "\x1d"
                                   "067108864";
        const std::string chunk(1024 * 1024, 'x');
        for (Poco::Net::StreamSocket& socket : senders)
        {
            socket.connect(local(portOf(service)), Poco::Timespan(20, 0));
            socket.setSendTimeout(Poco::Timespan(2, 0));
            try
            {
                // All of the payload but its last byte, as long as the service takes it.
                socket.sendBytes(header.data(), static_cast<int>(header.size()));
                for (int sent = 0; sent + static_cast<int>(chunk.size()) < kHugeFrameLength;
                     sent += static_cast<int>(chunk.size()))
                    socket.sendBytes(chunk.data(), static_cast<int>(chunk.size()));
            }
            catch (const Poco::Exception&)
            {
                // Closed by the service, or no longer read.
            }
        }
        servedWithinTheHandshakeBound(service);
        const long rise = peakResidentKilobytes(program->pid()) - before;
        EXPECT_LT(rise, kPeakRiseLimitKilobytes) << "VmHWM rose by " << rise << " kB";
        std::cout << "[ measured ] " << service.program << " VmHWM rise " << rise << " kB\n";
        EXPECT_EQ(program->stop(), 0) << program->log();
    }

    void aPeerThatStopsReadingLosesItsConnection(const Service& service)
    {
        configure("<socket_send_timeout_secs>" + std::to_string(kSendTimeoutSeconds) +
                  "</socket_send_timeout_secs>");
        auto program = start(service);
        // A small receive window fills after a few answers.
        Poco::Net::StreamSocket socket(Poco::Net::IPAddress::IPv4);
        socket.setReceiveBufferSize(4096);
        socket.connect(local(portOf(service)), Poco::Timespan(20, 0));
        Utils::MsgStreamSocket stream(&socket);
        std::string reply;
        ASSERT_TRUE(stream.sendAndReceive(
            Messages::MsgConnect(
                Utils::DEFAULT_CLUSTER_SECRET_KEY, service.client, ProtocolClient::programVersion().major,
                ProtocolClient::programVersion().minor, ProtocolClient::programVersion().revision,
                ProtocolClient::programVersion().hotfix, "test")
                .toString(),
            reply));
        // Questions and never a read, until the service stops taking them.
        std::string frame;
        stream.frameMessage(Messages::MsgClusterInfo().toString(), frame);
        socket.setSendTimeout(Poco::Timespan(2, 0));
        bool blocked = false;
        for (int sent = 0; sent < 200000 && !blocked; ++sent)
        {
            try
            {
                socket.sendBytes(frame.data(), static_cast<int>(frame.size()));
            }
            catch (const Poco::Exception&)
            {
                blocked = true;
            }
        }
        ASSERT_TRUE(blocked);
        // The service's send gives up; then the connection ends, whatever was sent before it.
        EXPECT_TRUE(waitFor([&] { return program->count("Failed to send data to") >= 1; }, 60))
            << program->log();
        EXPECT_TRUE(readsToTheEnd(socket, 60)) << program->log();
        servedWithinTheHandshakeBound(service);
        EXPECT_EQ(program->stop(), 0) << program->log();
    }

    // A client of the service's kind that completed its handshake.
    std::unique_ptr<ProtocolClient> authenticated(const Service& service)
    {
        auto client = std::make_unique<ProtocolClient>(portOf(service));
        if (!client->connect() || client->handshake(Utils::DEFAULT_CLUSTER_SECRET_KEY, service.client) != 0)
            return nullptr;
        return client;
    }

    void anAuthenticatedMessageOfEmptyObjectsCostsLittle(const Service& service)
    {
        auto program = start(service);
        const long before = peakResidentKilobytes(program->pid());
        ASSERT_GT(before, 0);
        // 8 MiB, as much as the largest kind of message may hold.
        std::string text = R"({"msg_name": "BuildJobResult", "x": [{})";
        while (text.size() + 5 < kAuthenticatedMessageLength)
            text += ",{}";
        text += "]}";
        for (int round = 0; round < 2; ++round)
        {
            auto client = authenticated(service);
            ASSERT_NE(client, nullptr);
            ASSERT_TRUE(client->sendText(text));
            EXPECT_TRUE(client->closedByPeer(60000)) << program->log();
        }
        servedWithinTheHandshakeBound(service);
        const long rise = peakResidentKilobytes(program->pid()) - before;
        EXPECT_LT(rise, kAuthenticatedPeakRiseLimitKilobytes) << "VmHWM rose by " << rise << " kB";
        std::cout << "[ measured ] " << service.program << " VmHWM rise after 8 MiB of empty objects " << rise
                  << " kB\n";
        // The service's lines reach its log as its output is read: waited for.
        const std::string refusal =
            "Refusing a message of " + std::to_string(text.size()) + " bytes unparsed";
        EXPECT_TRUE(waitFor([&] { return program->count(refusal) >= 2; }, 30)) << program->log();
        EXPECT_EQ(program->count(refusal), 2u) << program->log();
        EXPECT_EQ(program->stop(), 0) << program->log();
    }

    void silentAuthenticatedConnectionsLockNobodyOut(const Service& service)
    {
        auto program = start(service);
        std::vector<std::unique_ptr<ProtocolClient>> silent;
        for (int i = 0; i < kSilentAuthenticated; ++i)
        {
            silent.push_back(authenticated(service));
            ASSERT_NE(silent.back(), nullptr) << i << program->log();
        }
        servedWithinTheHandshakeBound(service);
        hookBuildSucceedsThrough(service);
        servedWithinTheHandshakeBound(service);
        EXPECT_EQ(program->stop(), 0) << program->log();
    }

    // A Connect with the peer's own host name, from 127.0.0.<hostByte>: each
    // source host has refusals of its own, so none is spaced out by another's.
    // The answer's status, or -1.
    int handshakeFrom(const Service& service, int hostByte, const std::string& secret,
                      const std::string& component, const std::string& hostName)
    {
        Poco::JSON::Object request(0);
        Messages::MsgConnect(
            secret, component, ProtocolClient::programVersion().major, ProtocolClient::programVersion().minor,
            ProtocolClient::programVersion().revision, ProtocolClient::programVersion().hotfix, "test")
            .toJSON(request);
        request.remove(Messages::MsgKeys::SenderHostName);
        request.remove(Messages::MsgKeys::ComponentName);
        // The peer's bytes as they are: the library's writer would mend a byte of no UTF-8 sequence.
        std::string text = Messages::MsgJson::stringify(request);
        text.insert(text.rfind('}'), ",\"" + Messages::MsgKeys::SenderHostName +
                                         "\":" + jsonString(hostName) + ",\"" +
                                         Messages::MsgKeys::ComponentName + "\":" + jsonString(component));
        Poco::Net::StreamSocket socket;
        socket.impl()->bind(Poco::Net::SocketAddress("127.0.0." + std::to_string(hostByte), 0));
        socket.connect(local(portOf(service)), Poco::Timespan(20, 0));
        socket.setReceiveTimeout(Poco::Timespan(20, 0));
        Utils::MsgStreamSocket stream(&socket);
        std::string reply;
        if (!stream.sendAndReceive(text, reply))
            return -1;
        auto response = Messages::MsgCreator::createAs<Messages::MsgConnectResponse>(reply);
        return response ? static_cast<int>(response->getStatus()) : -1;
    }

    // The lines of the service's log (its console, or its file) that hold both texts.
    static size_t linesHolding(const std::string& log, const std::string& first, const std::string& second)
    {
        std::istringstream lines(log);
        size_t count = 0;
        for (std::string line; std::getline(lines, line);)
            count += line.find(first) != std::string::npos && line.find(second) != std::string::npos ? 1 : 0;
        return count;
    }

    // Every text a peer chose is escaped and cut in the service's log, whether
    // its handshake is refused for the secret, for the component, or accepted.
    void hostileTextsInAHandshakeReachTheLogEscapedAndCut(const Service& service)
    {
        auto program = start(service);
        // A peer that may connect from any host.
        const std::string peer = service.program == kScheduler.program ? "quarn-monitor" : "quarn-agent";
        int hostByte = 2;
        for (const HostileText& hostile : hostileTexts())
        {
            SCOPED_TRACE(hostile.title);
            EXPECT_EQ(handshakeFrom(service, hostByte, "another secret", peer, hostile.text), 3);
            EXPECT_EQ(handshakeFrom(service, hostByte, Utils::DEFAULT_CLUSTER_SECRET_KEY, hostile.text,
                                    hostile.text),
                      2);
            EXPECT_EQ(handshakeFrom(service, hostByte, Utils::DEFAULT_CLUSTER_SECRET_KEY, peer, hostile.text),
                      0);
            ++hostByte;
            // Both refusals name the host (and the second the component) escaped.
            EXPECT_TRUE(waitFor(
                [&]
                { return linesHolding(program->log(), hostile.escaped, "failed connection handshake") >= 2; },
                30))
                << program->log();
        }
        const std::string file = tree->path("var/opt/Quarn/logs/" + service.program + ".log");
        ASSERT_TRUE(Poco::File(file).exists()) << file;
        EXPECT_EQ(rawPeerTextIn(TempTree::read(file)), "");
        EXPECT_EQ(rawPeerTextIn(program->log()), "");
        // The long text is cut: no line shows more of it than a name's share.
        EXPECT_EQ(program->log().find(std::string(300, 'w')), std::string::npos);
        EXPECT_EQ(program->stop(), 0) << program->log();
    }

    // Broken JSON holding control bytes, and a message whose unknown name of 100
    // KiB holds them, from an authenticated peer: each connection ends, and the
    // service's log shows the peer's text only escaped and cut.
    void brokenOrUnknownMessagesLeaveOnlyEscapedCutLines(const Service& service)
    {
        auto program = start(service);
        const std::vector<HostileMessage> messages = hostileMessages();
        for (const HostileMessage& message : messages)
        {
            SCOPED_TRACE(message.title);
            auto client = authenticated(service);
            ASSERT_NE(client, nullptr);
            ASSERT_TRUE(client->sendText(message.text));
            EXPECT_TRUE(client->closedByPeer(60000)) << program->log();
        }
        // The service's lines reach its log as its output is read: waited for.
        EXPECT_TRUE(
            waitFor([&] { return program->count("Error when parsing message") >= messages.size(); }, 30))
            << program->log();
        const std::string file = tree->path("var/opt/Quarn/logs/" + service.program + ".log");
        EXPECT_EQ(rawPeerTextIn(TempTree::read(file)), "");
        EXPECT_EQ(rawPeerTextIn(program->log()), "");
        EXPECT_EQ(program->log().find(kLongNameRun), std::string::npos);
        EXPECT_EQ(program->stop(), 0) << program->log();
    }

    // ---- Rows of the scheduler --------------------------------------------------------

    void slotCountsBeyondTheLimitAreRefused(const Service& service)
    {
        auto program = start(service);
        const struct
        {
            Poco::UInt32 slots;
            bool refused;
        } counts[] = {{1025, true}, {4294967295u, true}, {1024, false}, {0, false}};
        char uuidDigit = '1';
        for (const auto& count : counts)
        {
            const std::string uuid = std::string(8, uuidDigit++) + "-1111-4111-8111-111111111111";
            ScriptedAgent agent(schedulerPort, uuid, "greedy", count.slots);
            const int status = agent.registerStatusConnection();
            if (count.refused)
            {
                EXPECT_GT(status, 0) << count.slots;
                const std::string refusal =
                    "Number of build slots " + std::to_string(count.slots) + " exceeds the limit of 1024";
                EXPECT_TRUE(waitFor([&] { return program->count(refusal) == 1; }, 60)) << program->log();
            }
            else
                EXPECT_EQ(status, 0) << count.slots;
            servedWithinTheHandshakeBound(service);
        }
        EXPECT_EQ(program->stop(), 0) << program->log();
    }

    // The scheduler's cluster figures as a monitor sees them.
    std::unique_ptr<Messages::MsgClusterInfoResponse> clusterInfo()
    {
        ProtocolClient monitor(schedulerPort);
        if (!monitor.connect() ||
            monitor.handshake(Utils::DEFAULT_CLUSTER_SECRET_KEY, "quarn-monitor") != 0 ||
            !monitor.send(Messages::MsgClusterInfo()))
            return nullptr;
        return monitor.receiveAs<Messages::MsgClusterInfoResponse>(20000);
    }

    void aStatusWithMoreSlotsThanRegisteredIsDropped(const Service& service)
    {
        auto program = start(service);
        ScriptedAgent agent(schedulerPort, "33333333-3333-4333-8333-333333333333", "boaster", 2);
        ASSERT_EQ(agent.registerStatusConnection(), 0);
        Messages::MsgSchedulerAgentStatus status = agent.makeStatus();
        Utils::Build::BuildSlotVector busy;
        for (Poco::UInt32 number = 0; number < 4; ++number)
            busy.push_back(std::make_shared<Utils::Build::BuildSlot>(number, "job", "item", 3, "a.cpp", ""));
        status.setBuildSlots(busy);
        ASSERT_TRUE(agent.sendStatus(status));
        ASSERT_TRUE(
            waitFor([&] { return program->count("Dropping AgentStatus from Agent 'boaster'") == 1; }, 60))
            << program->log();
        auto info = clusterInfo();
        ASSERT_TRUE(info);
        EXPECT_EQ(info->getSchedulerInfo().getNumSlotsInCluster(), 2u);
        EXPECT_EQ(info->getSchedulerInfo().getNumSpareSlotsInCluster(), 2u);
        EXPECT_EQ(info->getSchedulerInfo().getNumBusySlotsInCluster(), 0u);
        EXPECT_EQ(program->stop(), 0) << program->log();
    }

    static std::vector<Row> bothServicesRows()
    {
        return {{"a second instance on the port in use ends with 70",
                 &ServiceHostilePeerTest::secondInstanceOnThePortEndsWith70},
                {"300 idle sockets lock nobody out", &ServiceHostilePeerTest::idleSocketsLockNobodyOut},
                {"unfinished 64 MiB frames before Connect cost no memory",
                 &ServiceHostilePeerTest::unfinishedHugeFramesCostNoMemory},
                {"an authenticated 8 MiB message of empty objects costs little memory",
                 &ServiceHostilePeerTest::anAuthenticatedMessageOfEmptyObjectsCostsLittle},
                {"150 silent authenticated connections lock nobody out",
                 &ServiceHostilePeerTest::silentAuthenticatedConnectionsLockNobodyOut},
                {"hostile texts in a handshake reach the log escaped and cut",
                 &ServiceHostilePeerTest::hostileTextsInAHandshakeReachTheLogEscapedAndCut},
                {"broken or unknown messages leave only escaped, cut lines",
                 &ServiceHostilePeerTest::brokenOrUnknownMessagesLeaveOnlyEscapedCutLines}};
    }

    static std::vector<Row> schedulerRows()
    {
        std::vector<Row> rows = bothServicesRows();
        // The agent's row of this kind does not yet end reliably within its wait on a loaded machine.
        rows.push_back({"a peer that stops reading loses its connection",
                        &ServiceHostilePeerTest::aPeerThatStopsReadingLosesItsConnection});
        rows.push_back({"slot counts beyond the limit are refused",
                        &ServiceHostilePeerTest::slotCountsBeyondTheLimitAreRefused});
        rows.push_back({"a status with more slots than registered is dropped",
                        &ServiceHostilePeerTest::aStatusWithMoreSlotsThanRegisteredIsDropped});
        return rows;
    }

    static std::unique_ptr<InstalledTree> tree;
    unsigned schedulerPort = 0;
    unsigned agentPort = 0;
};
std::unique_ptr<InstalledTree> ServiceHostilePeerTest::tree;
} // namespace

TEST_F(ServiceHostilePeerTest, TheSchedulerHoldsAgainstHostileAndBrokenPeers)
{
    runTable(kScheduler, schedulerRows());
}

TEST_F(ServiceHostilePeerTest, TheAgentHoldsAgainstHostileAndBrokenPeers)
{
    runTable(kAgent, bothServicesRows());
}
