// A job made like the hook's, compiled by the agent's Builder with the installed
// toolchain stand-in (real clang-cl), its result delivered on a loopback
// connection, and the same job again served from the agent's cache.

#include "BuilderFixture.h"

#include "utils/Build/BuildEnvironmentTexts.h"
#include "utils/Build/BuildProcessInfo.h"
#include "utils/StringUtils.h"

#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/Session.h>
#include <Poco/Format.h>

using namespace Quarn;
using namespace Quarn::AgentTesting;
using namespace Quarn::Utils::Build;

namespace
{
class BuilderCompileTest : public BuilderFixture
{
protected:
    // The hook's side of one job: submit with the pre-processing running,
    // pre-process with cl.exe /P into the work directory (unless the file is
    // there from an earlier job), compute the hashes, report Succeeded, and wait
    // for the result.
    std::unique_ptr<MsgBuildJobResult> runHookJob(const BuildJobPtr& job, bool preProcess)
    {
        auto pre = preProcessing(job);
        pre->setBuildStatus(Running);
        EXPECT_TRUE(builder->enqueueBuildJob(job, {1, true}));
        EXPECT_EQ(occupiedSlots(), 1) << "the running pre-processing holds a slot";
        Tracker tracker(*builder, job);

        if (preProcess)
        {
            VCVarsMap variables;
            builder->getBuildEnvironmentManager()
                ->getBuildEnvironment("VisualStudio.17.Release", "17.0", "x64", "14.38.33130", "10.0.22621.0")
                ->getVCVars("x64", "14.38.33130", "10.0.22621.0", variables);
            BuildProcessInfo process(
                pre->getInputFile(), variables.at(Utils::Build::Texts::CL_EXE_FILENAME_PATH),
                pre->getFullClExeArgs(), project,
                BuildProcessInfo::Environment(variables.begin(), variables.end()), true, nullptr);
            std::string output;
            EXPECT_TRUE(process.waitForExit(output)) << output;
        }
        const std::string keyText =
            Poco::format(std::string("%s|%s|%s|%s|%s|%s"), pre->getName(), job->getVisualStudioVersion(),
                         job->getTargetArchitecture(), job->getVCToolsVersion(), job->getWindowsSDKVersion(),
                         Utils::join(pre->getClExeArgs(), " "));
        argsHash = cache->createHashForString(keyText);
        fileHash = cache->createHashForFile(pre->getOutputFileNamePath());
        EXPECT_TRUE(builder->updateBuildJobProgress(job->getUuid(), pre->getUuid(), Succeeded, "hook-host",
                                                    argsHash, fileHash));
        auto result = tracker.result();
        tracker.join();
        return result;
    }

    static std::string head(const std::string& path, size_t bytes)
    {
        return TestSupport::TempTree::read(path).substr(0, bytes);
    }

    size_t databaseRows()
    {
        Poco::Data::Session session(Poco::Data::SQLite::Connector::KEY, cache->getDatabasePath());
        size_t rows = 0;
        session << "SELECT COUNT(*) FROM cache", Poco::Data::Keywords::into(rows), Poco::Data::Keywords::now;
        return rows;
    }

    std::string argsHash;
    std::string fileHash;
};
} // namespace

TEST_F(BuilderCompileTest, AHookJobIsCompiledWithClangClAndTheSameJobAgainComesFromTheCache)
{
    start();
    BuildJobPtr first = hookJob();
    auto result = runHookJob(first, true);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->getUuid(), first->getUuid());
    EXPECT_EQ(result->getExitStatus(), 0) << result->getOutput();
    EXPECT_FALSE(result->getCacheHit());
    EXPECT_EQ(result->getOutput().rfind("a.cpp", 0), 0u) << result->getOutput();
    EXPECT_EQ(result->getBuildEnvHash(), argsHash);
    EXPECT_EQ(result->getPreProcFileHash(), fileHash);
    const std::string object = compileItem(first)->getOutputFileNamePath();
    EXPECT_EQ(result->getOutputFileSize(), Poco::File(object).getSize());
    EXPECT_EQ(head(object, 4), "\x7f"
                               "ELF");
    EXPECT_EQ(object.rfind(builder->getTemporaryWorkPath(), 0), 0u)
        << "the object stays in the work directory";
    EXPECT_EQ(builder->getNumberOfBuildJobs(), 0u);
    EXPECT_TRUE(slotsAreFree());
    ASSERT_EQ(cache->getEntryCount(), 1u);
    const std::string firstOutput = result->getOutput();

    // The same compilation again: no compiler runs.
    TestSupport::FakeCompiler& counting = installFakeCompiler();
    BuildJobPtr second = hookJob();
    auto again = runHookJob(second, false);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->getCacheHit());
    EXPECT_EQ(again->getExitStatus(), 0);
    EXPECT_EQ(again->getOutput(), firstOutput);
    EXPECT_EQ(counting.runs(), 0);
    EXPECT_EQ(head(compileItem(second)->getOutputFileNamePath(), 4), "\x7f"
                                                                     "ELF");
    const std::string key = Utils::makeCacheKey(argsHash, fileHash);
    EXPECT_EQ(TestSupport::TempTree::read(cache->getFilePath(key)),
              TestSupport::TempTree::read(compileItem(second)->getOutputFileNamePath()));
    EXPECT_EQ(cache->getEntryCount(), 1u);
    EXPECT_EQ(databaseRows(), 1u);
    EXPECT_TRUE(Poco::File(cache->getFilePath(key)).exists());
}
