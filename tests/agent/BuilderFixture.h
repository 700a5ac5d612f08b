#pragma once

// An agent Builder over a private tree with the toolchain stand-in laid out (real
// clang-cl behind cl.exe), its own cache, a cluster that is offline unless a test
// says otherwise, and helpers to make the hook's jobs and to wait for their
// results on a real loopback connection.

#include "agent/Builder.h"
#include "agent/CompileCacheKey.h"
#include "platform/ProcessConfinement.h"
#include "support/FakeCompiler.h"
#include "support/ItemStates.h"
#include "support/LogCapture.h"
#include "support/LoopbackConnection.h"
#include "support/TempTree.h"
#include "support/ToolchainTree.h"
#include "utils/Build/BuildEnvironmentTexts.h"
#include "utils/Build/BuildJob.h"
#include "utils/Build/BuildJobItemMSVSCPP.h"
#include "utils/Build/BuildJobItemMSVSCPPpreProc.h"
#include "utils/Build/BuildProcessInfo.h"
#include "utils/Cache.h"
#include "utils/Messages/MsgBuildJobResult.h"
#include "utils/Messages/MsgBuildJobResultAck.h"
#include "utils/Messages/MsgCreator.h"
#include "utils/MsgStreamSocket.h"
#include "utils/StringUtils.h"

#include <Poco/AutoPtr.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/Environment.h>
#include <Poco/File.h>
#include <Poco/Format.h>
#include <Poco/TemporaryFile.h>
#include <Poco/Thread.h>
#include <Poco/Timestamp.h>
#include <Poco/Util/MapConfiguration.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>

namespace Quarn::AgentTesting
{
using Utils::Build::BuildJob;
using Utils::Build::BuildJobItemMSVSCPP;
using Utils::Build::BuildJobItemMSVSCPPpreProc;
using Utils::Build::BuildJobItemPtr;
using Utils::Build::BuildJobPtr;
using Utils::Messages::MsgBuildJobResult;

inline const std::string kSession = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline const std::string kAgentUuid = "5b3c6a1e-2f4d-4c8b-9a7e-1d2c3b4a5f60";
inline const char* const kSource = "int answer(int value) { return value * 42; }\n";

// Waits for a condition that another thread brings about; false when it did not
// hold within the generous deadline.
inline bool waitFor(const std::function<bool()>& condition, long seconds = 60)
{
    Poco::Timestamp start;
    while (!condition())
    {
        if (start.elapsed() > Poco::Timestamp::TimeDiff(seconds) * 1000000)
            return false;
        Poco::Thread::sleep(5);
    }
    return true;
}

// One job's results as the waiting connection receives them: the Builder tracks
// the job on one end of a loopback connection on its own thread.
class Tracker
{
public:
    Tracker(Agent::Builder& builder, const BuildJobPtr& job)
    {
        connection.client.setReceiveTimeout(Poco::Timespan(120, 0));
        thread = std::thread(
            [this, &builder, job]
            {
                builder.trackBuildJob(job, serverSide);
                finished = true;
            });
    }
    ~Tracker() { join(); }
    Tracker(const Tracker&) = delete;
    Tracker& operator=(const Tracker&) = delete;

    // The next result on the connection, or null.
    std::unique_ptr<MsgBuildJobResult> result()
    {
        std::string text;
        if (!clientSide.receiveMessage(text))
            return nullptr;
        return Utils::Messages::MsgCreator::createAs<MsgBuildJobResult>(text);
    }
    // Another agent's side of a successful result: the object behind it, then
    // the acknowledgement that ends the Builder's wait; true when both went through.
    bool acknowledge(const MsgBuildJobResult& result)
    {
        Poco::TemporaryFile object;
        const Poco::UInt64 size = result.getOutputFileSize();
        return clientSide.receiveFile(object.path(), size) == size &&
               clientSide.sendMessage(Utils::Messages::MsgBuildJobResultAck(result).toString());
    }
    // Another agent's side that takes the object behind a successful result
    // and answers with `reply` instead of the acknowledgement; true when both
    // went through.
    bool answerWith(const MsgBuildJobResult& result, const std::string& reply)
    {
        Poco::TemporaryFile object;
        const Poco::UInt64 size = result.getOutputFileSize();
        return clientSide.receiveFile(object.path(), size) == size && clientSide.sendMessage(reply);
    }
    void join()
    {
        if (thread.joinable())
            thread.join();
    }
    bool isFinished() const { return finished; }

private:
    TestSupport::LoopbackConnection connection;
    Utils::MsgStreamSocket serverSide{&connection.accepted};
    Utils::MsgStreamSocket clientSide{&connection.client};
    std::atomic<bool> finished{false};
    std::thread thread;
};

// Each tracker's job ends with a successful result; the trackers are joined.
inline void expectEachSucceeds(std::initializer_list<Tracker*> trackers)
{
    for (Tracker* tracker : trackers)
    {
        auto result = tracker->result();
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->getExitStatus(), 0) << result->getOutput();
        tracker->join();
    }
}

class BuilderFixture : public ::testing::Test
{
protected:
    BuilderFixture() : config(new Poco::Util::MapConfiguration)
    {
        TestSupport::layOutToolchain(tree);
        project = tree.path("project");
        tree.write("project/a.cpp", kSource);
        config->setString("builder.temporary_work_path", tree.path("var/opt/Quarn/work-temp"));
        config->setString("builder.build_environments[@pre_load_on_startup]", "none");
        config->setInt("number_of_build_slots", 2);
        config->setInt("build_job_submission_thread_pool.min_capacity", 2);
        config->setInt("build_job_submission_thread_pool.max_capacity", 8);
        // The timer stays quiet unless a test asks for it.
        config->setInt("builder.timer_intervals.start_interval_milliseconds", 3600000);
        cache = std::make_unique<Utils::Cache>();
        cache->initialize(true, tree.path("var/opt/Quarn/cache") + "/", "quarn-agent", 500, false, 500);
    }

    ~BuilderFixture() override
    {
        builder.reset();
        ::unsetenv(Platform::ProcessConfinement::kTestWritableVariable);
    }

    // Builds one pre-processed job offline (the hook's connection is 1) and
    // returns its result.
    std::unique_ptr<MsgBuildJobResult> build(const BuildJobPtr& job)
    {
        EXPECT_TRUE(builder->enqueueBuildJob(job, {1, true}));
        Tracker tracker(*builder, job);
        auto result = tracker.result();
        tracker.join();
        return result;
    }

    // Makes the Builder (of a test's own subclass when given).
    template <class BuilderType = Agent::Builder> void start()
    {
        Agent::BuilderContext context;
        context.thisAgent = []
        { return Utils::AgentIdentifier("agent-host", "127.0.0.1", 5556, kAgentUuid); };
        context.schedulerInfo = [this]
        {
            if (clusterInfo)
                return clusterInfo();
            Utils::Build::SchedulerInfo info;
            info.setOnline(online.load());
            return info;
        };
        context.applicationDirectory = TestSupport::toolchainBinDirectory(tree);
        context.logDirectory = tree.path("var/opt/Quarn/logs");
        context.workTempDirectory = tree.path("var/opt/Quarn/work-temp");
        builder = std::make_unique<BuilderType>(*config, context);
    }

    std::string clExeDirectory() const
    {
        return Poco::Path(TestSupport::toolchainClExe(tree)).parent().toString();
    }

    // Puts the fake compiler in place of the toolchain's cl.exe. It records its
    // runs beside itself, also when it compiles confined for another agent.
    TestSupport::FakeCompiler& installFakeCompiler()
    {
        fake = std::make_unique<TestSupport::FakeCompiler>(clExeDirectory(), "cl.exe");
        Poco::Environment::set(Platform::ProcessConfinement::kTestWritableVariable, clExeDirectory());
        return *fake;
    }

    // cl.exe becomes a wrapper around the fake compiler that counts the compilers
    // running at once (file "max") and waits while the file "closed" exists.
    TestSupport::FakeCompiler& installGatedCompiler(bool closed)
    {
        const std::string directory = clExeDirectory();
        fake = std::make_unique<TestSupport::FakeCompiler>(directory, "fake-cl.exe");
        Poco::Environment::set(Platform::ProcessConfinement::kTestWritableVariable, directory);
        tree.write(gatePath().substr(tree.root().size() + 1), "");
        if (!closed)
            openGate();
        std::ofstream script(directory + "cl.exe");
        script << "#!/bin/bash\n"
               << "d='" << directory << "'\n"
               << "exec 9>>\"$d/lock\"; flock 9\n"
               << "n=$(( $(cat \"$d/running\" 2>/dev/null || echo 0) + 1 )); echo $n >\"$d/running\"\n"
               << "m=$(cat \"$d/max\" 2>/dev/null || echo 0); [ \"$n\" -gt \"$m\" ] && echo $n >\"$d/max\"\n"
               << "flock -u 9; exec 9>&-\n"
               << "while [ -e '" << gatePath() << "' ]; do sleep 0.02; done\n"
               << "\"$d/fake-cl.exe\" \"$@\"; rc=$?\n"
               << "exec 9>>\"$d/lock\"; flock 9\n"
               << "n=$(( $(cat \"$d/running\") - 1 )); echo $n >\"$d/running\"\n"
               << "exit $rc\n";
        script.close();
        Poco::File(directory + "cl.exe").setExecutable(true);
        return *fake;
    }
    std::string gatePath() const { return tree.path("gate/closed"); }
    void openGate() const { Poco::File(gatePath()).remove(); }
    int maxConcurrentCompilers() const
    {
        return std::atoi(TestSupport::TempTree::read(clExeDirectory() + "max").c_str());
    }
    // Processes whose command line names the compiler's directory.
    int compilersRunning() const
    {
        int count = 0;
        for (Poco::DirectoryIterator it(std::string("/proc")), end; it != end; ++it)
        {
            std::string commandLine = TestSupport::TempTree::read(it.path().toString() + "/cmdline");
            if (commandLine.find(clExeDirectory()) != std::string::npos)
                ++count;
        }
        return count;
    }

    // A job as the hook makes it: a pre-processing item and its compile item,
    // with its output below the agent's work directory.
    BuildJobPtr hookJob(const std::string& source = "a.cpp") const
    {
        return std::make_shared<BuildJob>(
            kSession, BuildJob::PRE_PROCESS_AND_COMPILE, source,
            std::vector<std::string>{"/c", "/nologo", "/EHsc", "/Fo\"x64\\Debug\\\\\""}, project,
            tree.path("var/opt/Quarn/work-temp"), "VisualStudio.17.Release", "17.0", "x64", "14.38.33130",
            "10.0.22621.0", "");
    }
    static std::shared_ptr<BuildJobItemMSVSCPPpreProc> preProcessing(const BuildJobPtr& job)
    {
        return std::dynamic_pointer_cast<BuildJobItemMSVSCPPpreProc>(job->getBuildJobItems().front());
    }
    static std::shared_ptr<BuildJobItemMSVSCPP> compileItem(const BuildJobPtr& job)
    {
        return std::dynamic_pointer_cast<BuildJobItemMSVSCPP>(
            job->getBuildJobItems().front()->getNextBuildJobItem());
    }
    // Hashes that key the cache, distinct per seed.
    std::string hash(const std::string& seed) { return cache->createHashForString(seed); }

    // A hook's job whose pre-processing the hook has finished: the pre-processed
    // file (the source with a line naming the seed) lies in the work directory,
    // the compile item carries the hashes.
    BuildJobPtr preProcessedJob(const std::string& seed, Utils::Build::SchedulingStatus scheduling,
                                const std::string& source = "a.cpp")
    {
        BuildJobPtr job = hookJob(source);
        Quarn::TestSupport::setBuildStatus(*preProcessing(job), Utils::Build::Succeeded);
        auto compile = compileItem(job);
        compile->setClExeArgsHash(hash("args " + seed));
        compile->setPreProcFileHash(hash("file " + seed));
        compile->setSchedulingStatus(scheduling);
        // The agent keys the cache by the input itself: one of its own per seed.
        tree.write(compile->getInputFileNamePath().substr(tree.root().size() + 1),
                   std::string(kSource) + "// " + seed + "\n");
        return job;
    }

    // The key under which this agent finds and files the job's compile: made of
    // its input and options here, whatever hashes the job carries.
    Agent::CacheKeyHashes keyHere(const BuildJobPtr& job)
    {
        return Agent::CompileCacheKey::computeHere(*builder->getBuildEnvironmentManager(), *job,
                                                   *compileItem(job));
    }

    // The variables of the fixture's toolset, as the agent's build environment
    // hands them to the hook.
    Utils::Build::VCVarsMap toolsetVariables()
    {
        Utils::Build::VCVarsMap variables;
        builder->getBuildEnvironmentManager()
            ->getBuildEnvironment("VisualStudio.17.Release", "17.0", "x64", "14.38.33130", "10.0.22621.0")
            ->getVCVars("x64", "14.38.33130", "10.0.22621.0", variables);
        return variables;
    }

    // The hook's pre-processing of the job: cl.exe /P with the toolset's
    // variables, into the work directory. The compiler's output when it failed.
    ::testing::AssertionResult preProcess(const BuildJobPtr& job, const Utils::Build::VCVarsMap& variables)
    {
        auto pre = preProcessing(job);
        Utils::Build::BuildProcessInfo process(
            pre->getInputFile(), variables.at(Utils::Build::Texts::CL_EXE_FILENAME_PATH),
            pre->getFullClExeArgs(), project,
            Utils::Build::BuildProcessInfo::Environment(variables.begin(), variables.end()), true, nullptr);
        std::string output;
        if (process.waitForExit(output))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << output;
    }

    // The hash of the compiler arguments and toolset that keys the job's result,
    // as the hook computes it.
    std::string argsHashOf(const BuildJobPtr& job)
    {
        auto pre = preProcessing(job);
        return cache->createHashForString(
            Poco::format(std::string("%s|%s|%s|%s|%s|%s"), pre->getName(), job->getVisualStudioVersion(),
                         job->getTargetArchitecture(), job->getVCToolsVersion(), job->getWindowsSDKVersion(),
                         Utils::join(pre->getClExeArgs(), " ")));
    }
    // The hash of the job's pre-processed file.
    std::string fileHashOf(const BuildJobPtr& job)
    {
        return cache->createHashForFile(preProcessing(job)->getOutputFileNamePath());
    }

    bool slotsAreFree()
    {
        for (const auto& slot : builder->getBuildSlots(true))
            if (!slot->getBuildJobUuid().empty())
                return false;
        return true;
    }
    int occupiedSlots()
    {
        int count = 0;
        for (const auto& slot : builder->getBuildSlots(true))
            count += slot->getBuildJobUuid().empty() ? 0 : 1;
        return count;
    }

    TestSupport::LogCapture log;
    TestSupport::TempTree tree;
    Poco::AutoPtr<Poco::Util::MapConfiguration> config;
    std::string project;
    std::unique_ptr<Utils::Cache> cache;
    std::atomic<bool> online{false};
    // When set before start, what the Builder reads of the cluster instead of `online`.
    std::function<Utils::Build::SchedulerInfo()> clusterInfo;
    std::unique_ptr<TestSupport::FakeCompiler> fake;
    std::unique_ptr<Agent::Builder> builder;
};
} // namespace Quarn::AgentTesting
