// The cache key an agent computes for a compile of pre-processed input: the
// same on two installations for the same job, and changed by everything that
// makes the object, with the real toolchain stand-in and its build environment.

#include "agent/CompileCacheKey.h"
#include "support/TempTree.h"
#include "support/ToolchainTree.h"
#include "utils/Build/BuildEnvironmentManager.h"

#include <Poco/File.h>
#include <Poco/Timestamp.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Quarn;
using namespace Quarn::Utils::Build;
using Quarn::Agent::CacheKeyHashes;
using Quarn::Agent::CompileCacheKey;

namespace
{
const char* const kInput = "int answer(int value) { return value * 42; }\n";

// What one job is, as far as the test changes it.
struct JobShape
{
    std::vector<std::string> options{"/c", "/nologo", "/EHsc", "/Iinclude", "/Foobj/"};
    std::string source = "a.cpp";
    std::string project = "/home/dev/project";
    std::string input = kInput;
};

// One installation below a root of its own: the toolchain laid out as the
// install step does, the agent's build environments, and a work folder.
class Installation
{
public:
    // `standInAge`: seconds by which this installation's copy of the stand-in is
    // older than the built program (an installation made at another time).
    explicit Installation(long standInAge = 0)
    {
        TestSupport::layOutToolchain(tree);
        if (standInAge != 0)
        {
            Poco::File standIn(TestSupport::toolchainClExe(tree));
            standIn.setLastModified(
                Poco::Timestamp(standIn.getLastModified().epochMicroseconds() - standInAge * 1000000));
        }
        environments = std::make_unique<BuildEnvironmentManager>(TestSupport::toolchainBinDirectory(tree));
    }

    // The key this installation's agent computes for the job, received into the session.
    CacheKeyHashes keyOf(const JobShape& shape, const std::string& session)
    {
        BuildJob job(session, BuildJob::PRE_PROCESS_AND_COMPILE, shape.source, shape.options, shape.project,
                     tree.path("var/opt/Quarn/work-temp"), "VisualStudio.17.Release", "17.0", "x64",
                     "14.38.33130", "10.0.22621.0", "");
        job.rederiveItemPaths(tree.path("var/opt/Quarn/work-temp"), session);
        auto compile = std::dynamic_pointer_cast<BuildJobItemMSVSCPP>(
            job.getBuildJobItems().front()->getNextBuildJobItem());
        TestSupport::TempTree::overwrite(compile->getInputFileNamePath(), shape.input);
        return CompileCacheKey::computeHere(*environments, job, *compile);
    }

    TestSupport::TempTree tree;
    std::unique_ptr<BuildEnvironmentManager> environments;
};

const char* const kSession = "0b6c1f2e-3d4a-4b5c-8d6e-7f8091a2b3c4";
const char* const kOtherSession = "9e8d7c6b-5a49-4837-a615-243342516071";
} // namespace

// Each installation keys the job with its own compiler identity and its own
// work folder and session: the keys are the same, so a cluster's agents find
// each other's entries.
TEST(CompileCacheKey, TwoInstallationsComputeTheSameKeyForTheSameJob)
{
    CacheKeyHashes first;
    CacheKeyHashes second;
    {
        Installation installation;
        first = installation.keyOf(JobShape(), kSession);
    }
    {
        Installation installation(24 * 3600);
        second = installation.keyOf(JobShape(), kOtherSession);
    }
    ASSERT_TRUE(first.complete());
    EXPECT_EQ(first.clExeArgsHash, second.clExeArgsHash) << "the options' half";
    EXPECT_EQ(first.preProcFileHash, second.preProcFileHash) << "the input's half";
}

TEST(CompileCacheKey, TheKeyChangesWithWhatMakesTheObjectAndWithNothingElse)
{
    struct Case
    {
        const char* what;
        std::function<void(JobShape&)> change;
        bool sameOptionsHalf;
        bool sameInputHalf;
    };
    const std::vector<Case> cases{
        {"another input", [](JobShape& job) { job.input += "int more;\n"; }, true, false},
        {"another option", [](JobShape& job) { job.options.push_back("/O2"); }, false, true},
        {"another macro", [](JobShape& job) { job.options.push_back("/DNAME=1"); }, false, true},
        {"another source name", [](JobShape& job) { job.source = "b.cpp"; }, false, true},
        {"another object folder", [](JobShape& job) { job.options.back() = "/Foelsewhere/"; }, true, true},
        {"another include folder, which a pre-processed input never searches",
         [](JobShape& job) { job.options[3] = "/Iother"; }, true, true},
        {"another project folder without debug information",
         [](JobShape& job) { job.project = "/home/other/project"; }, true, true},
    };
    Installation installation;
    const CacheKeyHashes base = installation.keyOf(JobShape(), kSession);
    ASSERT_TRUE(base.complete());
    for (const Case& each : cases)
    {
        SCOPED_TRACE(each.what);
        JobShape shape;
        each.change(shape);
        const CacheKeyHashes key = installation.keyOf(shape, kOtherSession);
        ASSERT_TRUE(key.complete());
        EXPECT_EQ(key.clExeArgsHash == base.clExeArgsHash, each.sameOptionsHalf);
        EXPECT_EQ(key.preProcFileHash == base.preProcFileHash, each.sameInputHalf);
    }

    // With debug information the object names the build's folder and source.
    JobShape debug;
    debug.options.push_back("/Z7");
    JobShape debugElsewhere = debug;
    debugElsewhere.project = "/home/other/project";
    EXPECT_NE(installation.keyOf(debug, kSession).clExeArgsHash,
              installation.keyOf(debugElsewhere, kSession).clExeArgsHash);
}

TEST(CompileCacheKey, AnItemWithoutItsInputOrOfAnotherKindHasNoKey)
{
    Installation installation;
    BuildJob job(kSession, BuildJob::PRE_PROCESS_AND_COMPILE, "a.cpp", {"/c"}, "/home/dev/project",
                 installation.tree.path("var/opt/Quarn/work-temp"), "VisualStudio.17.Release", "17.0", "x64",
                 "14.38.33130", "10.0.22621.0", "");
    auto compile =
        std::dynamic_pointer_cast<BuildJobItemMSVSCPP>(job.getBuildJobItems().front()->getNextBuildJobItem());
    EXPECT_FALSE(CompileCacheKey::computeHere(*installation.environments, job, *compile).complete())
        << "no input file yet";

    const std::string source = installation.tree.write("project/a.cpp", kInput);
    BuildJob sourceJob(kSession, BuildJob::COMPILE_SOURCE, source, {"/c"}, installation.tree.path("project"),
                       installation.tree.path("var/opt/Quarn/work-temp"), "VisualStudio.17.Release", "17.0",
                       "x64", "14.38.33130", "10.0.22621.0", "");
    auto sourceCompile = std::dynamic_pointer_cast<BuildJobItemMSVSCPP>(sourceJob.getBuildJobItems().front());
    ASSERT_NE(sourceCompile, nullptr);
    EXPECT_FALSE(
        CompileCacheKey::computeHere(*installation.environments, sourceJob, *sourceCompile).complete())
        << "a compile of the source itself";
}
