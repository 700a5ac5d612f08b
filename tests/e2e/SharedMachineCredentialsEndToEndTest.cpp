// On a shared build machine the services run as `quarn`, and developers of
// the group `quarn` build through the agent as themselves. What one developer
// does stops no other and holds no credential of a peer:
// - no member makes a name in the configuration folder, and a file another
//   account left there (an older layout let members make them) stops neither
//   another developer's hook nor the scheduler's start;
// - one developer's stream of connections makes no other developer's idle
//   hook connection give way, nor writes the agent's log past its bound, while
//   the other builds from the cache;
// - the lines that one developer's connections make the agent and the
//   scheduler log before and at their handshake, and those of connections that
//   never complete one, are bounded for that developer's account, and another
//   developer's lines are still logged;
// - the cluster secret is not the developers' to read, the hook is admitted by
//   its account, and a Connect as an agent or a scheduler from a developer's
//   account fails whatever it sends.
// The accounts and the cluster are SharedMachineFixture's.

#include "AgentLogLines.h"
#include "agent/AgentTexts.h"
#include "scheduler/SchedulerTexts.h"
#include "support/InstalledTree.h"
#include "support/ProtocolClient.h"
#include "support/SharedMachine.h"
#include "support/TextAndWaits.h"
#include "utils/DefaultConfigTexts.h"
#include "utils/FoundationTexts.h"
#include "utils/Messages/MsgClusterInfo.h"
#include "utils/Messages/MsgClusterInfoResponse.h"
#include "utils/PeerLineBudget.h"
#include "utils/ProgramTexts.h"

#include <Poco/File.h>
#include <Poco/Timestamp.h>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace Quarn;
using namespace Quarn::EndToEnd;
using namespace Quarn::TestSupport;

namespace
{
// The secret a member of the group could read before: what a developer who
// kept it sends.
const std::string kKnownSecret = Utils::DEFAULT_CLUSTER_SECRET_KEY;

class SharedMachineCredentialsEndToEndTest : public SharedMachineFixture
{
protected:
    std::string configFolder() const { return cluster->initiatingTree.path("var/opt/Quarn/config/"); }

    // kOtherDeveloper's build of a fresh project; exit 0 and both objects are
    // expected by the caller.
    ProgramRun otherDevelopersBuild(const std::string& name)
    {
        const std::string project = makeProject(name);
        runProgram("/bin/chown", {"-R", kOtherDeveloper, project}, "/", {});
        cluster->hookAccount = kOtherDeveloper;
        const ProgramRun run = build(project);
        for (const char* object : {"/obj/shapes.obj", "/obj/main.obj"})
            EXPECT_TRUE(Poco::File(project + object).exists()) << object << run.output << run.errors;
        return run;
    }

public:
    void memberFilesInTheConfigurationFolderStopNoOne();
    void oneDevelopersConnectionsEvictNoOtherHook();
    void aDevelopersConnectIsAHooksOnly();
};

// The status of a handshake at the port as the account: "no connection" when
// none was made.
std::string handshakeAs(const std::string& account, unsigned port, const std::string& secret,
                        const std::string& component)
{
    return SharedMachineFixture::runAsAccount(account,
                                              [&]
                                              {
                                                  ProtocolClient client(port);
                                                  if (!client.connect())
                                                      return std::string("no connection");
                                                  return std::to_string(client.handshake(secret, component));
                                              });
}

void SharedMachineCredentialsEndToEndTest::memberFilesInTheConfigurationFolderStopNoOne()
{
    const std::string config = configFolder();
    const std::vector<std::string> names = {"quarn-cl.dynamic.xml", "quarn-scheduler.dynamic.xml",
                                            "quarn-monitor.dynamic.xml", "quarn-cl.xml",
                                            Utils::Texts::CLUSTER_SECRET_CONFIG_FILE_NAME};
    for (const std::string& name : names)
    {
        const ProgramRun made = runAs(kDeveloper, "printf '<config/>' > '" + config + name + "'");
        EXPECT_NE(made.exitCode, 0) << "a member made " << name;
        struct stat status;
        if (::lstat((config + name).c_str(), &status) == 0 &&
            status.st_uid == static_cast<uid_t>(TestAccounts::uidOf(kDeveloper)))
            Poco::File(config + name).remove();
    }

    // What an older layout let a member leave at free names.
    for (const char* name : {"quarn-cl.dynamic.xml", "quarn-scheduler.dynamic.xml"})
    {
        writeTextFile(config + name, "<config><agent><port>1</port></agent></config>");
        runProgram("/bin/chown", {kDeveloper, config + name}, "/", {});
    }
    const ProgramRun run = otherDevelopersBuild("beside-planted-files");
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors << cluster->clusterLogs();

    const unsigned port = unusedLocalPort();
    RunningProgram scheduler(
        cluster->initiatingTree, "quarn-scheduler",
        {{"QUARN_SCHEDULER_ADDRESS", "127.0.0.1"}, {"QUARN_SCHEDULER_PORT", std::to_string(port)}},
        kServiceAccount);
    EXPECT_TRUE(waitFor([&] { return scheduler.pid() != 0 && ProtocolClient(port).connect(); }, 60))
        << scheduler.log();
    scheduler.stop();
    for (const char* name : {"quarn-cl.dynamic.xml", "quarn-scheduler.dynamic.xml"})
        Poco::File(config + name).remove();
}

void SharedMachineCredentialsEndToEndTest::oneDevelopersConnectionsEvictNoOtherHook()
{
    const unsigned port = cluster->initiatingPort;
    // The other developer's build, once compiled, is built again from the cache below.
    const std::string project = makeProject("cached");
    runProgram("/bin/chown", {"-R", kOtherDeveloper, project}, "/", {});
    cluster->hookAccount = kOtherDeveloper;
    ASSERT_EQ(build(project).exitCode, 0) << cluster->clusterLogs();
    for (const char* object : {"/obj/shapes.obj", "/obj/main.obj"})
        Poco::File(project + object).remove();

    // Markers in a folder both developers write.
    const std::string markers = projects.path("markers");
    Poco::File(markers).createDirectories();
    ::chmod(markers.c_str(), 0777);
    const std::string ready = markers + "/held";
    const std::string churned = markers + "/churned";
    // The other developer's hook connection, idle while the churn goes on:
    // still served after it.
    auto held = std::async(std::launch::async,
                           [&]
                           {
                               return runAsAccount(
                                   kOtherDeveloper,
                                   [&]
                                   {
                                       ProtocolClient hook(port);
                                       if (!hook.connect() || hook.handshake(kKnownSecret, "quarn-cl") != 0)
                                           return std::string("no handshake");
                                       writeTextFile(ready, "");
                                       if (!waitFor([&] { return Poco::File(churned).exists(); }, 300))
                                           return std::string("no churn");
                                       if (!hook.send(Utils::Messages::MsgClusterInfo()))
                                           return std::string("closed");
                                       return hook.receiveAs<Utils::Messages::MsgClusterInfoResponse>(20000)
                                                  ? std::string("served")
                                                  : std::string("closed");
                                   });
                           });
    ASSERT_TRUE(waitFor([&] { return Poco::File(ready).exists(); }, 60)) << cluster->clusterLogs();

    const std::string connectedLine = fixedStartOf(Agent::Texts::CLIENT_CONNECTED);
    const size_t connectedBefore = cluster->initiating->count(connectedLine);
    const size_t hitsBefore = cluster->initiating->count(kCacheHit);
    auto rebuild = std::async(std::launch::async, [&] { return build(project); });
    // One developer opens handshaken connections without pause, keeping the
    // newest 200 of them open and idle.
    constexpr int kChurned = 3000;
    const std::string churn =
        runAsAccount(kDeveloper,
                     [&]
                     {
                         std::vector<std::unique_ptr<ProtocolClient>> kept;
                         int handshaken = 0;
                         for (int i = 0; i < kChurned; ++i)
                         {
                             auto client = std::make_unique<ProtocolClient>(port);
                             if (client->connect() && client->handshake(kKnownSecret, "quarn-cl") == 0)
                                 ++handshaken;
                             kept.push_back(std::move(client));
                             if (kept.size() > 200)
                                 kept.erase(kept.begin());
                         }
                         return std::to_string(handshaken);
                     });
    writeTextFile(churned, "");
    EXPECT_EQ(churn, std::to_string(kChurned)) << "every connection of the churn was handshaken";
    EXPECT_EQ(held.get(), "served") << cluster->initiating->log().substr(0, 20000);

    const ProgramRun rebuilt = rebuild.get();
    EXPECT_EQ(rebuilt.exitCode, 0) << rebuilt.output << rebuilt.errors << cluster->clusterLogs();
    EXPECT_EQ(cluster->initiating->count(kCacheHit), hitsBefore + 2) << "the rebuild came from the cache";
    // The churn's lines are bounded: far fewer than its connections.
    const size_t connectedLines = cluster->initiating->count(connectedLine) - connectedBefore;
    EXPECT_LT(connectedLines, static_cast<size_t>(kChurned / 3)) << "lines of connections logged";
}

void SharedMachineCredentialsEndToEndTest::aDevelopersConnectIsAHooksOnly()
{
    const std::string config = configFolder();
    EXPECT_NE(
        runAs(kDeveloper, "cat '" + config + Utils::Texts::CLUSTER_SECRET_CONFIG_FILE_NAME + "'").exitCode, 0)
        << "a developer reads the secret";
    const ProgramRun common = runAs(kDeveloper, "cat '" + config + "quarn-common.xml'");
    EXPECT_EQ(common.exitCode, 0) << common.errors;
    EXPECT_EQ(common.output.find(kKnownSecret), std::string::npos) << common.output;

    const unsigned agent = cluster->initiatingPort;
    const unsigned scheduler = cluster->schedulerPort;
    const struct
    {
        const char* account;
        unsigned port;
        std::string secret;
        const char* component;
        bool admitted;
    } connects[] = {
        {kDeveloper, agent, kKnownSecret, "quarn-agent", false},
        {kDeveloper, agent, kKnownSecret, "quarn-scheduler", false},
        {kDeveloper, scheduler, kKnownSecret, "quarn-agent", false},
        {kDeveloper, scheduler, kKnownSecret, "quarn-scheduler", false},
        {kDeveloper, scheduler, kKnownSecret, "quarn-monitor", false},
        {kOutsider, agent, kKnownSecret, "quarn-cl", false},
        {kDeveloper, agent, "", "quarn-cl", true},
        {kDeveloper, agent, "another secret", "quarn-cl", true},
        {kServiceAccount, scheduler, kKnownSecret, "quarn-agent", true},
        {kServiceAccount, agent, kKnownSecret, "quarn-agent", true},
    };
    for (const auto& connect : connects)
    {
        SCOPED_TRACE(std::string(connect.account) + " as " + connect.component + " at port " +
                     std::to_string(connect.port));
        const std::string status =
            handshakeAs(connect.account, connect.port, connect.secret, connect.component);
        if (connect.admitted)
            EXPECT_EQ(status, "0");
        else
            EXPECT_TRUE(status != "0" && status != "no connection") << status;
    }
    // A developer's build goes on through the agent without the secret.
    const ProgramRun run = otherDevelopersBuild("without-the-secret");
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors << cluster->clusterLogs();
    EXPECT_EQ(cluster->initiating->count(kCompiled) + cluster->initiating->count(kCacheHit) > 0, true);
}
} // namespace

TEST_F(SharedMachineCredentialsEndToEndTest, NoDeveloperStopsAnotherOrHoldsAPeersCredential)
{
    // Only the initiating agent: it builds its hooks' jobs itself.
    cluster->startCluster(false, false);
    ASSERT_FALSE(HasFatalFailure());
    const struct
    {
        const char* item;
        void (SharedMachineCredentialsEndToEndTest::*check)();
    } rows[] = {
        {"a member's file in the configuration folder",
         &SharedMachineCredentialsEndToEndTest::memberFilesInTheConfigurationFolderStopNoOne},
        {"one developer's connections",
         &SharedMachineCredentialsEndToEndTest::oneDevelopersConnectionsEvictNoOtherHook},
        {"a developer's Connect", &SharedMachineCredentialsEndToEndTest::aDevelopersConnectIsAHooksOnly},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.item);
        (this->*row.check)();
    }
}

namespace
{
// The longest text of a log line's format between its conversions: what
// every line of that format holds.
std::string longestFixedPart(const std::string& format)
{
    std::string longest;
    std::string part;
    for (size_t i = 0; i < format.size(); ++i)
    {
        if (format[i] != '%')
        {
            part += format[i];
            continue;
        }
        if (part.size() > longest.size())
            longest = part;
        part.clear();
        // Skips the conversion: flags, width and its letter.
        while (i + 1 < format.size() &&
               std::string("-+ #0123456789.?lLhzj").find(format[i + 1]) != std::string::npos)
            ++i;
        ++i;
    }
    return part.size() > longest.size() ? part : longest;
}

// One kind of connection a developer makes without pause: what it sends, to
// which program, and the line each of them makes that program log.
struct Churn
{
    const char* title;
    bool toScheduler;
    // "raw": bytes that are no message frame; "early": a message before the
    // handshake; "connect": a Connect as an agent.
    const char* what;
    const char* line;
};
} // namespace

TEST_F(SharedMachineCredentialsEndToEndTest,
       ADevelopersConnectionsBeforeTheirHandshakeAreLoggedWithinTheirAccountsBound)
{
    cluster->startCluster(false, false);
    ASSERT_FALSE(HasFatalFailure());
    const Churn churns[] = {
        {"no frame to the agent", false, "raw", Utils::ProgramTexts::kBeforeHandshakeNotAFrame},
        {"a Connect as an agent to the agent", false, "connect", Agent::Texts::HANDSHAKE_STARTING},
        {"no frame to the scheduler", true, "raw", Utils::ProgramTexts::kBeforeHandshakeNotAFrame},
        {"a message before the handshake to the scheduler", true, "early",
         Scheduler::Texts::BEFORE_HANDSHAKE},
        {"a Connect as an agent to the scheduler", true, "connect", Scheduler::Texts::HANDSHAKE_STARTING},
    };
    // More connections of each kind than the bound has lines for a period.
    const int connections = static_cast<int>(Utils::PeerLineBudget::kDefaultLines) + 200;
    const Poco::Timestamp start;
    for (const Churn& churn : churns)
    {
        SCOPED_TRACE(churn.title);
        const unsigned port = churn.toScheduler ? cluster->schedulerPort : cluster->initiatingPort;
        RunningProgram& program = churn.toScheduler ? *cluster->scheduler : *cluster->initiating;
        const std::string line = longestFixedPart(churn.line);
        const std::string what = churn.what;
        const auto connectAs = [&](const std::string& account, int count)
        {
            return runAsAccount(account,
                                [&]
                                {
                                    int closed = 0;
                                    for (int i = 0; i < count; ++i)
                                    {
                                        ProtocolClient client(port);
                                        if (!client.connect())
                                            continue;
                                        if (what == "raw")
                                            client.sendRaw("GET / HTTP/1.1\r\n\r\n");
                                        else if (what == "early")
                                            client.send(Utils::Messages::MsgClusterInfo());
                                        else
                                            client.handshake(kKnownSecret, "quarn-agent");
                                        if (client.closedByPeer(20000))
                                            ++closed;
                                    }
                                    return std::to_string(closed);
                                });
        };
        const size_t before = program.count(line);
        EXPECT_EQ(connectAs(kDeveloper, connections), std::to_string(connections));
        const size_t logged = program.count(line) - before;
        // A period that began while the connections went on gives its lines too.
        const size_t periods =
            1 +
            static_cast<size_t>(start.elapsed() / (Utils::PeerLineBudget::kDefaultPeriodSeconds * 1000000));
        EXPECT_LE(logged, Utils::PeerLineBudget::kDefaultLines * periods) << line;
        // The other developer's connection is still logged.
        const size_t beforeOther = program.count(line);
        EXPECT_EQ(connectAs(kOtherDeveloper, 1), "1");
        EXPECT_TRUE(waitFor([&] { return program.count(line) > beforeOther; }, 60)) << line;
    }
}
