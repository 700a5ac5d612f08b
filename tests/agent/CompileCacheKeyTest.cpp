// The cache key an agent computes for a compile of pre-processed input: the
// same on two installations for the same job, and changed by everything that
// makes the object, with the real toolchain stand-in and its build environment.

#include "agent/CompileCacheKey.h"
#include "support/LogCapture.h"
#include "support/TempTree.h"
#include "support/ToolchainTree.h"
#include "utils/Build/BuildEnvironmentManager.h"

#include <Poco/File.h>
#include <Poco/Timestamp.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Quarn;
using namespace Quarn::Utils::Build;
using Quarn::Agent::CacheKeyHashes;
using Quarn::Agent::CompileCacheKey;
using Quarn::Agent::WithoutKeyHere;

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

    // The job received into the session, its input written, for the toolset
    // with the VC tools version `vcTools`.
    BuildJobPtr jobOf(const JobShape& shape, const std::string& session,
                      const std::string& vcTools = "14.38.33130")
    {
        auto job =
            std::make_shared<BuildJob>(session, BuildJob::PRE_PROCESS_AND_COMPILE, shape.source,
                                       shape.options, shape.project, tree.path("var/opt/Quarn/work-temp"),
                                       "VisualStudio.17.Release", "17.0", "x64", vcTools, "10.0.22621.0", "");
        job->rederiveItemPaths(tree.path("var/opt/Quarn/work-temp"), session);
        TestSupport::TempTree::overwrite(compileOf(*job)->getInputFileNamePath(), shape.input);
        return job;
    }

    static std::shared_ptr<BuildJobItemMSVSCPP> compileOf(const BuildJob& job)
    {
        return std::dynamic_pointer_cast<BuildJobItemMSVSCPP>(
            job.getBuildJobItems().front()->getNextBuildJobItem());
    }

    // The key this installation's agent computes for the job, received into the session.
    CacheKeyHashes keyOf(const JobShape& shape, const std::string& session)
    {
        const BuildJobPtr job = jobOf(shape, session);
        return CompileCacheKey::computeHere(*environments, *job, *compileOf(*job));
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

namespace
{
// A key of someone else's making, well formed.
const CacheKeyHashes kForeignKey{std::string(40, 'a'), std::string(40, 'b')};

CacheKeyHashes carriedBy(const BuildJobItemMSVSCPP& compile)
{
    return {compile.getClExeArgsHash(), compile.getPreProcFileHash()};
}
} // namespace

// Whatever keys the item, this agent's own key takes the place of the carried
// one; where none can be computed here, the caller's choice says whether the
// carried key stays for a look-up only or goes.
TEST(CompileCacheKey, AnItemIsKeyedHereAndWithoutAKeyHereItsCarriedKeyIsKeptOrDroppedAsAsked)
{
    enum Carried
    {
        Nothing,
        Foreign,
        Own
    };
    struct Case
    {
        const char* what;
        Carried carries;
        bool inputHere;
        bool environmentHere;
        bool managerHere;
        WithoutKeyHere withoutKey;
        bool computed;
        Carried carriedAfter;
        bool logsTheReplacement;
    };
    const WithoutKeyHere keep = WithoutKeyHere::KeepCarriedForLookUp;
    const WithoutKeyHere drop = WithoutKeyHere::DropCarried;
    const std::vector<Case> cases{
        {"a carried key, kept otherwise", Foreign, true, true, true, keep, true, Own, true},
        {"a carried key, dropped otherwise", Foreign, true, true, true, drop, true, Own, true},
        {"the key here carried already", Own, true, true, true, drop, true, Own, false},
        {"no key carried: no cache asked for", Nothing, true, true, true, drop, false, Nothing, false},
        {"no input here (another agent's look-up)", Foreign, false, true, true, keep, false, Foreign, false},
        {"no input here, dropped", Foreign, false, true, true, drop, false, Nothing, true},
        {"no environment for the toolset, kept", Foreign, true, false, true, keep, false, Foreign, false},
        {"no environment for the toolset, dropped", Foreign, true, false, true, drop, false, Nothing, true},
        {"no environment manager, dropped", Foreign, true, true, false, drop, false, Nothing, true},
    };
    Installation installation;
    const CacheKeyHashes own = installation.keyOf(JobShape(), kSession);
    ASSERT_TRUE(own.complete());
    for (const Case& each : cases)
    {
        SCOPED_TRACE(each.what);
        const BuildJobPtr job =
            installation.jobOf(JobShape(), kSession, each.environmentHere ? "14.38.33130" : "14.99.99999");
        const auto compile = Installation::compileOf(*job);
        const CacheKeyHashes carried = each.carries == Own       ? own
                                       : each.carries == Foreign ? kForeignKey
                                                                 : CacheKeyHashes{};
        compile->setClExeArgsHash(carried.clExeArgsHash);
        compile->setPreProcFileHash(carried.preProcFileHash);
        if (!each.inputHere)
            std::remove(compile->getInputFileNamePath().c_str());
        const TestSupport::LogCapture log;
        const CacheKeyHashes key = CompileCacheKey::keyForCompile(
            each.managerHere ? installation.environments.get() : nullptr, *job, *compile, each.withoutKey);

        EXPECT_EQ(key, each.computed ? own : CacheKeyHashes{});
        const CacheKeyHashes after = carriedBy(*compile);
        EXPECT_EQ(after, each.carriedAfter == Own       ? own
                         : each.carriedAfter == Foreign ? kForeignKey
                                                        : CacheKeyHashes{});
        EXPECT_EQ(log.contains("this agent computed"), each.logsTheReplacement)
            << ::testing::PrintToString(log.lines());
    }
}

// An object is filed only under the key of the input it was compiled from: an
// input changed or gone since it was hashed is not filed, and says why.
TEST(CompileCacheKey, OnlyAnInputStillTheOneHashedIsFiled)
{
    struct Case
    {
        const char* what;
        std::function<void(const std::string& input)> change;
        bool filed;
    };
    const std::vector<Case> cases{
        {"unchanged", [](const std::string&) {}, true},
        {"rewritten with the same text",
         [](const std::string& input) { TestSupport::TempTree::overwrite(input, kInput); }, true},
        {"changed",
         [](const std::string& input) { TestSupport::TempTree::overwrite(input, "int planted;\n"); }, false},
        {"removed", [](const std::string& input) { std::remove(input.c_str()); }, false},
    };
    Installation installation;
    for (const Case& each : cases)
    {
        SCOPED_TRACE(each.what);
        const BuildJobPtr job = installation.jobOf(JobShape(), kSession);
        const auto compile = Installation::compileOf(*job);
        compile->setClExeArgsHash(kForeignKey.clExeArgsHash);
        compile->setPreProcFileHash(kForeignKey.preProcFileHash);
        const CacheKeyHashes key = CompileCacheKey::keyForCompile(installation.environments.get(), *job,
                                                                  *compile, WithoutKeyHere::DropCarried);
        ASSERT_TRUE(key.complete());
        each.change(compile->getInputFileNamePath());
        const TestSupport::LogCapture log;
        EXPECT_EQ(CompileCacheKey::inputStillHashed(*compile, key), each.filed);
        EXPECT_EQ(log.contains("changed after its cache key was computed; its object is not cached"),
                  !each.filed)
            << ::testing::PrintToString(log.lines());
    }
}
