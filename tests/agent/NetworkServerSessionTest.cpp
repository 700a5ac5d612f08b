// A hook's build session played over real TCP against the agent's network
// server and Builder: the build environment on the main connection, one
// connection per job that submits it, reports its pre-processing and waits for
// its result. Real clang-cl compiles through the toolchain stand-in, a repeat
// from the cache, and connections that close while their jobs build.

#include "NetworkServerFixture.h"
#include "support/ItemStates.h"

#include "utils/Messages/MsgBuildEnvironmentGet.h"
#include "utils/Messages/MsgBuildEnvironmentResponse.h"
#include "utils/Messages/MsgBuildJobProgress.h"
#include "utils/Messages/MsgBuildJobResult.h"
#include "utils/Messages/MsgBuildJobSubmit.h"
#include "utils/Messages/MsgBuildJobSubmitResponse.h"
#include "utils/Messages/MsgBuildJobWaitForResult.h"

#include <Poco/Net/ServerSocket.h>

#include <vector>

using namespace Quarn;
using namespace Quarn::AgentTesting;
using namespace Quarn::Utils::Messages;
using Quarn::TestSupport::ProtocolClient;

namespace
{
class NetworkServerSessionTest : public NetworkServerFixture
{
protected:
    // The build environment the hook asks for on its main connection.
    Utils::Build::VCVarsMap buildEnvironment(ProtocolClient& main)
    {
        EXPECT_TRUE(main.send(
            MsgBuildEnvironmentGet("VisualStudio.17.Release", "17.0", "x64", "14.38.33130", "10.0.22621.0")));
        auto response = main.receiveAs<MsgBuildEnvironmentResponse>(60000);
        if (!response)
            return {};
        EXPECT_EQ(response->getStatus(), 0u) << response->getStatusDescription();
        EXPECT_EQ(response->getTemporaryWorkPath(), builder->getTemporaryWorkPath());
        return response->getBuildVcVarEnvs();
    }

    // The job's own connection, on which it is submitted (answered with status 0).
    std::unique_ptr<ProtocolClient> submit(const BuildJobPtr& job)
    {
        auto connection = client("quarn-cl");
        EXPECT_TRUE(connection->send(MsgBuildJobSubmit(job)));
        auto response = connection->receiveAs<MsgBuildJobSubmitResponse>(20000);
        EXPECT_NE(response, nullptr);
        if (response)
        {
            EXPECT_EQ(response->getStatus(), 0u) << response->getStatusDescription();
        }
        return connection;
    }

    // Reports the pre-processing as done with the job's hashes.
    void reportPreProcessed(ProtocolClient& connection, const BuildJobPtr& job)
    {
        EXPECT_TRUE(
            connection.send(MsgBuildJobProgress(job->getUuid(), preProcessing(job)->getUuid(),
                                                Utils::Build::Succeeded, argsHashOf(job), fileHashOf(job))));
    }

    static void waitForResult(ProtocolClient& connection, const BuildJobPtr& job)
    {
        EXPECT_TRUE(connection.send(MsgBuildJobWaitForResult(job->getUuid(), compileItem(job)->getUuid())));
    }

    // The hook's whole road for one job, up to the wait for its result.
    std::unique_ptr<ProtocolClient> startJob(const BuildJobPtr& job, const Utils::Build::VCVarsMap& variables)
    {
        Quarn::TestSupport::setBuildStatus(*preProcessing(job), Utils::Build::Running);
        auto connection = submit(job);
        EXPECT_TRUE(preProcess(job, variables));
        reportPreProcessed(*connection, job);
        waitForResult(*connection, job);
        return connection;
    }

    static bool isObjectFile(const std::string& path)
    {
        return TestSupport::TempTree::read(path).rfind("\x7f"
                                                       "ELF",
                                                       0) == 0;
    }
};
} // namespace

TEST_F(NetworkServerSessionTest, ThreeSourcesAreCompiledWithClangClAndARepeatComesFromTheCache)
{
    tree.write("project/b.cpp", "int twice(int value) { return value * 2; }\n");
    tree.write("project/c.cpp", "struct Point { int x, y; };\nint sum(Point p) { return p.x + p.y; }\n");
    startServer();
    auto main = client("quarn-cl");
    const Utils::Build::VCVarsMap variables = buildEnvironment(*main);
    ASSERT_FALSE(variables.empty());

    // The three jobs are submitted and wait at once, each on its own connection.
    std::vector<BuildJobPtr> jobs;
    std::vector<std::unique_ptr<ProtocolClient>> connections;
    for (const char* source : {"a.cpp", "b.cpp", "c.cpp"})
    {
        jobs.push_back(hookJob(source));
        connections.push_back(startJob(jobs.back(), variables));
    }
    std::map<std::string, std::string> outputs;
    for (size_t i = 0; i < jobs.size(); ++i)
    {
        const std::string source = jobs[i]->getCppFile();
        SCOPED_TRACE(source);
        auto result = connections[i]->receiveResult(120000);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->getUuid(), jobs[i]->getUuid());
        EXPECT_EQ(result->getExitStatus(), 0) << result->getOutput();
        EXPECT_FALSE(result->getCacheHit());
        EXPECT_EQ(result->getOutput().rfind(source, 0), 0u) << result->getOutput();
        const std::string object = compileItem(jobs[i])->getOutputFileNamePath();
        EXPECT_TRUE(isObjectFile(object)) << object;
        EXPECT_EQ(result->getOutputFileSize(), Poco::File(object).getSize());
        outputs[source] = result->getOutput();
    }
    EXPECT_TRUE(waitFor([&] { return builder->getNumberOfBuildJobs() == 0; }));
    // The result may reach the hook just before its cache entry is in.
    ASSERT_TRUE(waitFor([&] { return cache->getEntryCount() == 3u; }));

    // b.cpp again, its object gone: the cache serves it and puts it back.
    BuildJobPtr repeat = hookJob("b.cpp");
    const std::string object = compileItem(repeat)->getOutputFileNamePath();
    EXPECT_EQ(object, compileItem(jobs[1])->getOutputFileNamePath());
    const std::string firstObject = TestSupport::TempTree::read(object);
    Poco::File(object).remove();
    auto connection = startJob(repeat, variables);
    auto again = connection->receiveResult(120000);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->getCacheHit());
    EXPECT_EQ(again->getExitStatus(), 0);
    EXPECT_EQ(again->getOutput(), outputs["b.cpp"]);
    EXPECT_EQ(TestSupport::TempTree::read(object), firstObject);
    EXPECT_EQ(cache->getEntryCount(), 3u);
    EXPECT_TRUE(waitFor([&] { return builder->getNumberOfBuildJobs() == 0; }));
    EXPECT_TRUE(slotsAreFree());
}

TEST_F(NetworkServerSessionTest, ConnectionsThatCloseMidBuildCancelTheirJobsAndLeaveNoCompilerRunning)
{
    installFakeCompiler().sleepFor(600);
    startServer();
    // The hook ends while the compiles hang: one job's connection waits for
    // the result, the other's had not asked for it yet.
    std::vector<std::unique_ptr<ProtocolClient>> connections;
    for (bool waiting : {true, false})
    {
        BuildJobPtr job = preProcessedJob("", Utils::Build::Unscheduled, waiting ? "a.cpp" : "b.cpp");
        Quarn::TestSupport::setBuildStatus(*preProcessing(job), Utils::Build::Running);
        connections.push_back(submit(job));
        reportPreProcessed(*connections.back(), job);
        if (waiting)
            waitForResult(*connections.back(), job);
    }
    ASSERT_TRUE(waitFor([&] { return compilersRunning() == 2; }));
    EXPECT_EQ(builder->getNumberOfBuildJobs(), 2u);

    connections.clear();
    EXPECT_TRUE(waitFor([&] { return builder->getNumberOfBuildJobs() == 0; }));
    EXPECT_TRUE(waitFor([&] { return compilersRunning() == 0; }));
    EXPECT_TRUE(waitFor([&] { return slotsAreFree(); }));
    EXPECT_EQ(cache->getEntryCount(), 0u);
}

TEST_F(NetworkServerSessionTest, AHookJobSentAsScheduledToAnotherAgentIsTakenAsUnscheduledAndBuiltHere)
{
    // The agent the job names: nothing may connect to it (and hand it the secret).
    Poco::Net::ServerSocket elsewhere(Poco::Net::SocketAddress("127.0.0.1", 0));
    startServer();
    auto main = client("quarn-cl");
    const Utils::Build::VCVarsMap variables = buildEnvironment(*main);
    ASSERT_FALSE(variables.empty());
    BuildJobPtr job = hookJob("a.cpp");
    job->setAssignedAgent(Utils::AgentIdentifier("elsewhere", "127.0.0.1", elsewhere.address().port(),
                                                 "5b1c2d3e-4f50-4a61-8b72-9c8d7e6f5a4b"));
    for (const BuildJobItemPtr& item :
         {BuildJobItemPtr(preProcessing(job)), BuildJobItemPtr(compileItem(job))})
        item->setSchedulingStatus(Utils::Build::ScheduledToRemoteAgent);

    auto connection = startJob(job, variables);

    auto result = connection->receiveResult(120000);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->getExitStatus(), 0) << result->getOutput();
    EXPECT_TRUE(isObjectFile(compileItem(job)->getOutputFileNamePath()));
    EXPECT_TRUE(log.contains("cl.exe returned with 'Success' '0' for 'a."));
    // Built here: no connection ever reached the named agent.
    EXPECT_FALSE(elsewhere.poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ));
    EXPECT_TRUE(waitFor([&] { return builder->getNumberOfBuildJobs() == 0; }));
}
