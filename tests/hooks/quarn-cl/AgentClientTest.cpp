/*
 * Tests how AgentClient reads the toolset from environment variables and its command name, formats
 * progress and build summaries into the fixture's log, cancels jobs and closes their sockets, and
 * bounds its connect handshake against loopback listeners. AgentClientTest builds one client from
 * the fixture's shared config and default install paths. HandshakeServer accepts one connection on
 * its own thread, answers one Connect and records what it received. Its destructor joins that
 * thread, so a test that creates one must make the client connect, or the accept never returns.
 */
#include "hooks/quarn-cl/AgentClient.h"

#include "HookTestFixture.h"
#include "hooks/quarn-cl/HookTexts.h"
#include "support/InstalledTree.h"
#include "support/ItemStates.h"
#include "utils/Messages/MsgConnect.h"
#include "utils/Messages/MsgConnectResponse.h"
#include "utils/Messages/MsgCreator.h"
#include "utils/MsgStreamSocket.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <Poco/Stopwatch.h>
#include <Poco/Thread.h>

#include <atomic>
#include <thread>

using namespace Quarn::Hook;
using namespace Quarn::Utils;
using namespace Quarn::Utils::Build;

namespace
{
class AgentClientTest : public Quarn::TestSupport::HookTestFixture
{
protected:
    // The base fixture is built before this initializer runs, so the client sees the fixture's
    // config. The handshake test expects component name quarn-cl, and the toolset test expects x64
    // from the command name.
    AgentClientTest() : client(*config, InstallPaths()) {}

    // Wraps a plain map so that each case lists only the variables it needs; anything not listed
    // is absent.
    Toolset detect(const EnvironmentVars::VarMap& variables)
    {
        return client.detectBuildEnvironment(EnvironmentVars(variables));
    }

    // Names run s0.cpp, s1.cpp, ... in creation order, so the logged names are predictable; count
    // 3 gives s0.cpp to s2.cpp, and zero or less gives an empty vector.
    std::vector<BuildJobPtr> jobs(int count)
    {
        std::vector<BuildJobPtr> created;
        for (int i = 0; i < count; ++i)
            created.push_back(job("s" + std::to_string(i) + ".cpp"));
        return created;
    }

    AgentClient client;
};

// An agent stand-in for the handshake only: answers one Connect with the status.
class HandshakeServer
{
public:
    // Port 0 lets the system pick a free port, read back through port(); the thread starts at once
    // and blocks in accept.
    explicit HandshakeServer(Poco::UInt32 status) : server(Poco::Net::SocketAddress("127.0.0.1", 0))
    {
        thread = std::thread(
            [this, status]
            {
                // If no message arrives, or the message is not a Connect, the thread ends without
                // replying, and the client gets no answer.
                Poco::Net::StreamSocket connection = server.acceptConnection();
                MsgStreamSocket socket(&connection);
                std::string text;
                if (!socket.receiveMessage(text))
                    return;
                if (auto connect = Messages::MsgCreator::createAs<Messages::MsgConnect>(text))
                {
                    // Stored before the reply is sent, so once connect has seen the response, the
                    // test can read received.
                    received = *connect;
                    Messages::MsgConnectResponse response;
                    // Status 0 sends an empty description and any other status sends the
                    // invalid-secret text; status 3 is expected to be logged as 'Not a valid
                    // cluster_secret_key' [3].
                    response.setStatus(
                        status, status == 0
                                    ? std::string()
                                    : Messages::MsgConnectResponse::InvalidClusterSecretKeyDescription);
                    socket.sendMessage(response.toString());
                }
            });
    }
    ~HandshakeServer() { thread.join(); }
    unsigned port() const { return server.address().port(); }

    // Written by the server thread and read by the test only after connect has returned true.
    Messages::MsgConnect received;

private:
    Poco::Net::ServerSocket server;
    std::thread thread;
};
} // namespace

TEST_F(AgentClientTest, BuildEnvironmentIsReadFromTheBuildsVariables)
{
    // VSCMD_ARG_TGT_ARCH says x86, yet x64 is expected, because the _x64 suffix of the command
    // name takes precedence.
    const Toolset plain = detect({{"VisualStudioVersion", "17.0"},
                                  {"VCToolsVersion", "14.38.33130"},
                                  {"WindowsSDKVersion", "10.0.22621.0\\"},
                                  {"VSCMD_ARG_TGT_ARCH", "x86"}});
    EXPECT_EQ(plain.visualStudioVersion, "17.0");
    EXPECT_EQ(plain.visualStudioName, "VisualStudio.17.Release");
    EXPECT_EQ(plain.targetArchitecture, "x64"); // from the command name quarn-cl_x64
    EXPECT_EQ(plain.vcToolsVersion, "14.38.33130");
    // The trailing backslash of WindowsSDKVersion is expected to be dropped.
    EXPECT_EQ(plain.windowsSDKVersion, "10.0.22621.0");

    // With VCToolsVersion empty, both versions are expected to come from the semicolon-separated
    // INCLUDE entries, and backslash and slash paths are both accepted.
    const Toolset fromInclude =
        detect({{"VisualStudioVersion", "17.0"},
                {"VCToolsVersion", ""},
                {"INCLUDE", "C:\\VS\\VC\\Tools\\MSVC\\14.38.33130\\include;"
                            "C:\\Program Files (x86)\\Windows Kits\\10\\include\\10.0.1.0\\ucrt;"
                            "/opt/Windows Kits/10/Include/10.0.2.0/um"}});
    EXPECT_EQ(fromInclude.vcToolsVersion, "14.38.33130");
    EXPECT_EQ(fromInclude.windowsSDKVersion, "10.0.2.0"); // the last matching part wins
}

TEST_F(AgentClientTest, ArchitectureWithoutUnderscoreInTheCommandName)
{
    // This command name has no underscore, so the architecture falls back to VSCMD_ARG_TGT_ARCH,
    // or to x86 when that variable is absent.
    config->setString("application.baseName", "quarn-cl");
    AgentClient plain(*config, InstallPaths());
    EXPECT_EQ(
        plain
            .detectBuildEnvironment(EnvironmentVars(EnvironmentVars::VarMap{{"VisualStudioVersion", "17.0"}}))
            .targetArchitecture,
        "x86");
    EXPECT_EQ(plain
                  .detectBuildEnvironment(EnvironmentVars(EnvironmentVars::VarMap{
                      {"VisualStudioVersion", "17.0"}, {"VSCMD_ARG_TGT_ARCH", "x64"}}))
                  .targetArchitecture,
              "x64");
}

TEST_F(AgentClientTest, MissingVisualStudioVersionEndsTheRun)
{
    // VisualStudioVersion is required; without it detection throws instead of returning a partial
    // toolset.
    EXPECT_THROW(detect({{"VCToolsVersion", "14.38.33130"}}), Poco::NotFoundException);
}

TEST_F(AgentClientTest, ProgressListsAtMostNineNames)
{
    // When there are more than nine jobs, only the first nine names are listed, followed by ",
    // ...".
    AgentClient::logProgress(jobs(25));
    EXPECT_TRUE(
        log.contains("Waiting for '10' jobs to finish...[s0.cpp, s1.cpp, s2.cpp, s3.cpp, s4.cpp, s5.cpp, "
                     "s6.cpp, s7.cpp, s8.cpp, ...]"))
        << log.lines().back();
    log.clear();
    // Two names fit, so no ellipsis is expected.
    AgentClient::logProgress(jobs(2));
    EXPECT_TRUE(log.contains("Waiting for '2' jobs to finish...[s0.cpp, s1.cpp]"));
}

TEST_F(AgentClientTest, SummaryCountsCompilesRetriesAndCacheHits)
{
    // s0.cpp succeeds on its third attempt and s1.cpp fails after one, so the expected build
    // retries are the attempts past the first: (3-1)+(1-1)=2.
    std::vector<BuildJobPtr> built = jobs(2);
    compileItem(built[0])->setBuildAttempts(3);
    Quarn::TestSupport::setBuildStatus(*compileItem(built[0]), Succeeded);
    Quarn::TestSupport::setBuildStatus(*compileItem(built[1]), Failed);
    compileItem(built[1])->setBuildAttempts(1);
    // With both flags false, the no-agent and no-cluster notes are expected; with both true, the
    // no-agent note is expected to be missing.
    AgentClient::logBuildSummary(built, false, false);
    EXPECT_TRUE(
        log.contains("JobItem 's0.cpp' : Duration 0.000 secs (pre-proc 0.000, compile 0.000), Elapsed "
                     "0.000 secs (pre-proc 0.000, compile 0.000). CacheHit=0. BuiltBy '' with 3 compile "
                     "attempts. OK"));
    EXPECT_TRUE(log.contains("JobItem 's1.cpp'") && log.contains("BuiltBy ''. FAILED"));
    EXPECT_TRUE(log.contains("Totals : compiles 2, cache hits 0, Cache Hit ratio 0.0%"));
    EXPECT_TRUE(log.contains("build retries 2"));
    EXPECT_TRUE(log.contains(Quarn::Hook::Texts::SUMMARY_NO_AGENT));
    EXPECT_TRUE(log.contains(Quarn::Hook::Texts::SUMMARY_NO_CLUSTER));

    log.clear();
    // Two hits in two compiles give the ratio 2/2 = 100.0%.
    compileItem(built[0])->setCacheHit(true);
    compileItem(built[1])->setCacheHit(true);
    AgentClient::logBuildSummary(built, true, true);
    EXPECT_TRUE(log.contains("Cache Hit ratio 100.0%"));
    EXPECT_FALSE(log.contains(Quarn::Hook::Texts::SUMMARY_NO_AGENT));

    log.clear();
    // An empty list must still print the totals, with a 0.0% ratio rather than a division by zero.
    AgentClient::logBuildSummary({}, true, true);
    EXPECT_TRUE(log.contains("Totals : compiles 0, cache hits 0, Cache Hit ratio 0.0%"));
}

TEST_F(AgentClientTest, HandshakeSendsTheSecretAndAcceptsStatusZero)
{
    HandshakeServer agent(0);
    // The server records the Connect exactly as received, so these checks see what the client
    // sent.
    client.setAgentAddress("127.0.0.1", agent.port());
    EXPECT_TRUE(client.connect());
    EXPECT_TRUE(
        log.contains("Succesfully connected to Agent at '127.0.0.1:" + std::to_string(agent.port()) + "'"));
    EXPECT_EQ(agent.received.getClusterSecretKey(), "TESTSECRET");
    EXPECT_EQ(agent.received.getComponentName(), "quarn-cl");
    EXPECT_EQ(agent.received.getVersion().toString(), "2.0.2.1");
}

TEST_F(AgentClientTest, RefusedHandshakeIsLoggedAndTheConnectionDropped)
{
    HandshakeServer agent(3);
    client.setAgentAddress("127.0.0.1", agent.port());
    // A nonzero status makes connect return false and log both the handshake error and the
    // connection failure.
    EXPECT_FALSE(client.connect());
    EXPECT_TRUE(
        log.contains("Connection handshake with Agent gives error : 'Not a valid cluster_secret_key' [3]"));
    EXPECT_TRUE(
        log.contains("Failed to connect to Agent at '127.0.0.1:" + std::to_string(agent.port()) + "'"));
}

TEST_F(AgentClientTest, NoAgentListening)
{
    // Nothing listens on this port, so connect is expected to return false rather than throw.
    client.setAgentAddress("127.0.0.1", Quarn::TestSupport::unusedLocalPort());
    EXPECT_FALSE(client.connect());
}

TEST_F(AgentClientTest, CancellationMarksActiveItemsAndClosesTheJobsSocketsWithItsLines)
{
    BuildJobMap jobs;
    const BuildJobPtr running = job("running.cpp");
    const BuildJobPtr done = job("done.cpp");
    Quarn::TestSupport::setBuildStatus(*running->getBuildJobItems().front(), Running);
    Quarn::TestSupport::setBuildStatus(*done->getBuildJobItems().front(), Succeeded);
    // The connect completes without any accept because the system queues it in the listener's
    // backlog, which gives the job an open socket to close.
    Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
    auto connection = std::make_shared<MsgStreamSocket>();
    connection->getSocket()->connect(listener.address());
    running->setJobConnection(connection);
    addBuildJobToMap(jobs, running);
    addBuildJobToMap(jobs, done);

    // Only the Running item is expected to turn Cancelling, and only running.cpp has a socket, so
    // each log line appears once and the Succeeded item is untouched.
    AgentClient::cancelBuildJobs(jobs);
    AgentClient::closeBuildJobSockets(jobs);

    EXPECT_EQ(running->getBuildJobItems().front()->getBuildStatus(), Cancelling);
    EXPECT_EQ(done->getBuildJobItems().front()->getBuildStatus(), Succeeded);
    EXPECT_EQ(log.count("Cancelling pending/running build job item 'running.cpp'"), 1u);
    EXPECT_EQ(log.count("Cancelling pending/running build job item"), 1u);
    EXPECT_EQ(log.count("Cancellation is closing socket for Build Job 'running.cpp'"), 1u);
    EXPECT_EQ(log.count("Cancellation is closing socket for Build Job"), 1u);
    // Releases the jobs and the connection held in the map.
    clearBuildJobMap(jobs);
}

TEST_F(AgentClientTest, HandshakeIsBoundAtTenSecondsOrTheShorterConfiguredTimeOut)
{
    struct Case
    {
        int sendTimeout, receiveTimeout, seconds;
    } cases[] = {{-1, -1, 10}, {0, 0, 10}, {30, 20, 10}, {3, -1, 3}, {-1, 2, 2}, {5, 4, 4}};
    for (const Case& c : cases)
    {
        config->setInt("network_socket_options.socket_send_timeout_secs", c.sendTimeout);
        config->setInt("network_socket_options.socket_receive_timeout_secs", c.receiveTimeout);
        EXPECT_EQ(AgentClient::handshakeTimeout(*config).totalSeconds(), c.seconds)
            << c.sendTimeout << " " << c.receiveTimeout;
    }
}

TEST_F(AgentClientTest, ListenerThatNeverAnswersOrTricklesEndsTheHandshakeWithinTheBound)
{
    // A 1 s receive timeout makes the handshake bound 1 s, which the logged 1.000 secs reflects.
    config->setInt("network_socket_options.socket_receive_timeout_secs", 1);
    for (bool trickle : {false, true})
    {
        log.clear();
        Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
        std::atomic<bool> stop{false};
        // Does not accept at all; or accepts, announces a frame of 100 bytes
        // and sends one of them every 100 ms, so that no single receive waits long.
        std::thread peer(
            [&]
            {
                // Without the trickle, the backlog still completes the client's connect, but
                // nothing is ever read or answered.
                if (!trickle)
                    return;
                Poco::Net::StreamSocket connection = listener.acceptConnection();
                try
                {
                    connection.sendBytes("\x1D"
                                         "000000100",
                                         10);
                    // The loop ends when stop is set or a send fails once the client has closed.
                    // Exceptions are swallowed so the thread always ends and can be joined.
                    while (!stop && connection.sendBytes("x", 1) == 1)
                        Poco::Thread::sleep(100);
                }
                catch (const Poco::Exception&)
                {
                }
            });
        client.setAgentAddress("127.0.0.1", listener.address().port());
        Poco::Stopwatch stopwatch;
        stopwatch.start();
        EXPECT_FALSE(client.connect()) << trickle;
        // Well below the 10 s the trickle would take, with room for a loaded machine.
        EXPECT_LT(stopwatch.elapsedSeconds(), 9) << trickle;
        EXPECT_TRUE(log.contains(
            "Connection handshake with Agent at '127.0.0.1:" + std::to_string(listener.address().port()) +
            "' gave no answer within 1.000 secs"))
            << trickle;
        // Set before the join so the loop stops even while its sends keep succeeding.
        stop = true;
        peer.join();
    }
}

TEST_F(AgentClientTest, WorkPathComesFromTheInstallationsAgentConfigurationNeverTheProjects)
{
    // The default work path is captured before the install config path is cleared, so it is the
    // value expected when no agent configuration is found.
    InstallPaths paths;
    const std::string defaultWorkPath = paths.getInstallDataWorkTempPath();
    tree.write(
        "project/quarn-agent.xml",
        "<config><builder><temporary_work_path>/project/choice</temporary_work_path></builder></config>");
    // With no config directory, the project's quarn-agent.xml is expected to be ignored in favour
    // of the default.
    paths.setInstallDataConfigPath("");
    AgentClient withoutConfigDirectory(*config, paths);
    EXPECT_EQ(withoutConfigDirectory.getAgentTemporaryWorkPath(), defaultWorkPath);

    // The same client then picks up the installation's file. The work path is therefore looked up
    // when asked for, not fixed when the client is built.
    tree.write("var/opt/Quarn/config/quarn-agent.xml", "<config><builder><temporary_work_path>" +
                                                           tree.path("agent-work") +
                                                           "</temporary_work_path></builder></config>");
    EXPECT_EQ(withoutConfigDirectory.getAgentTemporaryWorkPath(), tree.path("agent-work"));
}
