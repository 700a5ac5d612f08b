// The hook's agent road against the real agent core on 127.0.0.1: the agent's
// network server and Builder over a private tree with the toolchain stand-in
// laid out (the fake compiler in place of its cl.exe, so that the road, not
// the compiler, is what takes the time), and the hook's AgentClient,
// pre-processing task and submission worker over the same installation. The
// end-to-end tests run the same road with the real compiler.

#include "../../agent/NetworkServerFixture.h"
#include "hooks/quarn-cl/AgentClient.h"
#include "hooks/quarn-cl/BuildPreProcTask.h"
#include "hooks/quarn-cl/Builder.h"
#include "hooks/quarn-cl/HookTexts.h"
#include "hooks/quarn-cl/SubmitJobRunnable.h"
#include "utils/Build/BuildJobItemMSVSCPP.h"
#include "utils/InstallPaths.h"

#include <Poco/AutoPtr.h>
#include <Poco/File.h>
#include <Poco/Util/MapConfiguration.h>

#include <functional>
#include <iostream>
#include <sstream>

using namespace Quarn;
using namespace Quarn::AgentTesting;
using Utils::Build::BuildJobItemMSVSCPP;
using Utils::Build::Toolset;

namespace
{
const Toolset kToolset{"VisualStudio.17.Release", "17.0", "x64", "14.38.33130", "10.0.22621.0"};

class AgentRoadTest : public NetworkServerFixture
{
protected:
    AgentRoadTest() : hookConfig(new Poco::Util::MapConfiguration)
    {
        hookConfig->setString("cluster_secret_key", kSecret);
        hookConfig->setString("application.baseName", "quarn-cl_x64");
        installFakeCompiler();
        startServer();
        hookBuilder = std::make_unique<Hook::Builder>(*hookConfig, TestSupport::toolchainBinDirectory(tree));
        client = std::make_unique<Hook::AgentClient>(*hookConfig, Utils::InstallPaths());
        client->setAgentAddress("127.0.0.1", server->getPort());
        previousOutput = std::cout.rdbuf(output.rdbuf());
    }
    ~AgentRoadTest() override
    {
        std::cout.rdbuf(previousOutput);
        client.reset();
        hookBuilder.reset();
    }

    // The main connection with the agent's build environment and cluster information.
    void connectToAgent()
    {
        ASSERT_TRUE(client->connect());
        ASSERT_TRUE(client->getBuildEnvironment(kToolset));
        ASSERT_TRUE(client->getClusterInfo());
        environment = hookBuilder->getBuildEnvironmentManager()->getBuildEnvironment(
            kToolset.visualStudioName, kToolset.visualStudioVersion, kToolset.targetArchitecture,
            kToolset.vcToolsVersion, kToolset.windowsSDKVersion);
        ASSERT_TRUE(environment);
    }

    // One job of build type 2 from its pre-processing to its result, as the run
    // driver starts them: the task, then the worker that waits for its event.
    BuildJobPtr buildThroughAgent(const std::string& source, const std::vector<std::string>& options)
    {
        BuildJobPtr job = hookBuilder->createBuildJob(BuildJob::PRE_PROCESS_AND_COMPILE, source, options,
                                                      project, kToolset, "");
        hookBuilder->addBuildJob(job);
        job->setJobEvent(std::make_shared<Poco::Event>(Poco::Event::EVENT_AUTORESET));
        Poco::AutoPtr<Hook::BuildPreProcTask> task(
            new Hook::BuildPreProcTask(true, "127.0.0.1", server->getPort(), environment, job));
        task->runTask();
        if (beforeTheResult)
            beforeTheResult(*job);
        Hook::SubmitJobRunnable(true, job, environment).run();
        return job;
    }

    static std::shared_ptr<BuildJobItemMSVSCPP> compiled(const BuildJobPtr& job)
    {
        return std::dynamic_pointer_cast<BuildJobItemMSVSCPP>(
            job->getBuildJobItems().front()->getNextBuildJobItem());
    }

    Poco::AutoPtr<Poco::Util::MapConfiguration> hookConfig;
    std::unique_ptr<Hook::Builder> hookBuilder;
    std::unique_ptr<Hook::AgentClient> client;
    Utils::Build::BuildEnvironmentPtr environment;
    // Run on each job between its pre-processing and its wait for the result.
    std::function<void(BuildJob&)> beforeTheResult;
    std::ostringstream output;
    std::streambuf* previousOutput = nullptr;
};
} // namespace

TEST_F(AgentRoadTest, BuildEnvironmentAndWorkPathComeFromTheAgent)
{
    connectToAgent();

    EXPECT_EQ(hookBuilder->getWorkPath(), builder->getTemporaryWorkPath());
    EXPECT_TRUE(client->getSchedulerInfo().isCachingEnabled());
    EXPECT_FALSE(client->getSchedulerInfo().isOnline());
}

TEST_F(AgentRoadTest, JobIsCompiledByTheAgentCopiedToItsFoPathAndItsTwinServedFromTheCache)
{
    connectToAgent();

    const BuildJobPtr first = buildThroughAgent("a.cpp", {"/c", "/nologo", "/Foobj/"});

    EXPECT_EQ(compiled(first)->getBuildStatus(), Utils::Build::Succeeded) << output.str();
    EXPECT_FALSE(compiled(first)->getCacheHit());
    EXPECT_TRUE(Poco::File(project + "/obj/a.obj").exists()) << output.str();
    // The keys computed here, with the identity of the environment's compiler,
    // reached the agent with the progress report.
    const std::string identity = environment->getCompilerIdentity(
        kToolset.targetArchitecture, kToolset.vcToolsVersion, kToolset.windowsSDKVersion);
    EXPECT_NE(identity.find("|cl.exe:"), std::string::npos) << identity;
    EXPECT_EQ(compiled(first)->getClExeArgsHash().size(), 40u);
    EXPECT_EQ(compiled(first)->getClExeArgsHash(),
              cache->createHashForString(
                  Hook::BuildPreProcTask::cacheKeyText(*first, first->getBuildJobItems().front(), identity)));

    Poco::File(project + "/obj/a.obj").remove();
    const BuildJobPtr twin = buildThroughAgent("a.cpp", {"/c", "/nologo", "/Foobj/"});

    EXPECT_EQ(compiled(twin)->getBuildStatus(), Utils::Build::Succeeded);
    EXPECT_TRUE(compiled(twin)->getCacheHit());
    EXPECT_TRUE(Poco::File(project + "/obj/a.obj").exists());
    EXPECT_EQ(fake->runs(), 3) << "two pre-processings and one compile";
}

// The job's connection ends before its result, while the agent still answers
// (as when the connection was closed between the pre-processing and the wait):
// the source is compiled here, once, and its object is made.
TEST_F(AgentRoadTest, AJobWhoseConnectionIsLostIsCompiledHere)
{
    connectToAgent();
    // MSBuild makes the output folder before it starts the compiler.
    Poco::File(project + "/obj").createDirectories();
    beforeTheResult = [](BuildJob& job)
    {
        ASSERT_TRUE(job.getJobConnection());
        job.getJobConnection()->getSocket()->shutdown();
    };

    const BuildJobPtr job = buildThroughAgent("a.cpp", {"/c", "/nologo", "/Foobj/"});

    EXPECT_EQ(compiled(job)->getBuildStatus(), Utils::Build::Succeeded) << output.str();
    EXPECT_TRUE(Poco::File(project + "/obj/a.obj").exists()) << output.str();
    EXPECT_EQ(output.str().find("QUARN0001"), std::string::npos) << output.str();
    EXPECT_EQ(log.count("The connection to the local Agent for 'a.cpp' was lost. Proceeding to build it "
                        "without the Agent"),
              1u);
    EXPECT_EQ(log.count("exceeded maximum attempts"), 0u);
}

TEST_F(AgentRoadTest, ObjectThatCannotBeCopiedFailsTheJobWithItsReason)
{
    connectToAgent();
    // The "/Fo" directory is a file.
    tree.write("project/blocker", "");

    const BuildJobPtr job = buildThroughAgent("a.cpp", {"/c", "/nologo", "/Foblocker/"});

    EXPECT_EQ(compiled(job)->getBuildStatus(), Utils::Build::Failed);
    EXPECT_EQ(log.count("Build Job attempt for 'a.cpp' failed. Will try again..."), 2u);
    EXPECT_EQ(log.count("Build Job attempts for 'a.cpp' exceeded maximum attempts."), 1u);
    const std::string echoed = output.str();
    EXPECT_NE(
        echoed.find("a.cpp : fatal error QUARN0001: the Agent could not build it (the object could not be "
                    "copied from '"),
        std::string::npos)
        << echoed;
    // The agent compiled once; the attempts after the first tried the copy only.
    EXPECT_EQ(fake->runs(), 2);
}

TEST_F(AgentRoadTest, CacheKeyTextJoinsTheToolsetTheCompilerAndEachArgumentWithItsLength)
{
    struct Case
    {
        std::vector<std::string> options;
        std::string identity;
        std::string expected;
    };
    const std::vector<Case> cases{
        {{"/c"},
         "/c/clang:1:2|cl.exe:3:4",
         "a.cpp|17.0|x64|14.38.33130|10.0.22621.0|/c/clang:1:2|cl.exe:3:4|2:/c 2:/P"},
        {{"/c", "/MP", "/W3"}, "id", "a.cpp|17.0|x64|14.38.33130|10.0.22621.0|id|2:/c 3:/W3 2:/P"},
        {{"/c", "/DA=a b"}, "id", "a.cpp|17.0|x64|14.38.33130|10.0.22621.0|id|2:/c 7:/DA=a b 2:/P"},
        {{"/c", "/DA=a", "b"}, "id", "a.cpp|17.0|x64|14.38.33130|10.0.22621.0|id|2:/c 5:/DA=a 1:b 2:/P"},
    };
    // The job's folder is made below the work path, which the agent names otherwise.
    hookBuilder->setWorkPath(tree.path("work"));
    for (const Case& each : cases)
    {
        const BuildJobPtr job = hookBuilder->createBuildJob(BuildJob::PRE_PROCESS_AND_COMPILE, "a.cpp",
                                                            each.options, project, kToolset, "");
        EXPECT_EQ(Hook::BuildPreProcTask::cacheKeyText(*job, job->getBuildJobItems().front(), each.identity),
                  each.expected);
    }
}

TEST_F(AgentRoadTest, AgentAnswersAreTakenOnlyWithAnInstalledCompilerAndASoundWorkPath)
{
    tree.write("outside/cl.exe", "");
    tree.write("work-file", "");
    Poco::File(tree.path("real-work")).createDirectories();
    Poco::File(tree.path("linked-work")).createDirectories();
    Poco::File(tree.path("real-work")).linkTo(tree.path("link"), Poco::File::LINK_SYMBOLIC);
    const std::string installed = TestSupport::toolchainClExe(tree);
    const std::string installation = TestSupport::toolchainInstallationPath(tree);
    Utils::Build::BuildEnvironmentManager& manager = *hookBuilder->getBuildEnvironmentManager();

    EXPECT_TRUE(Hook::AgentClient::isInstalledClExe(manager, installed));
    for (const std::string& path :
         {tree.path("outside/cl.exe"), installation + "/../outside/cl.exe", installation + "/VC/not-cl.exe",
          std::string("relative/cl.exe"), std::string()})
        EXPECT_FALSE(Hook::AgentClient::isInstalledClExe(manager, path)) << path;

    EXPECT_TRUE(Hook::AgentClient::isTrustedWorkPath(tree.path("real-work")));
    EXPECT_TRUE(Hook::AgentClient::isTrustedWorkPath(tree.path("real-work") + "/"));
    for (const std::string& path : {tree.path("link"), tree.path("link") + "/", tree.path("work-file"),
                                    tree.path("missing"), std::string("work"), tree.path("real-work/..")})
        EXPECT_FALSE(Hook::AgentClient::isTrustedWorkPath(path)) << path;
}
