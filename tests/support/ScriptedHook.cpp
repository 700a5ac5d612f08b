/*
 * Drives an installed agent as a compile hook would, over a ProtocolClient on the agent's port.
 * makeJob builds a job in the tree's work-temp directory, marks its first item Succeeded, gives
 * the compile item linked after it two cache-key hashes drawn from the seed, and copies the source
 * to that item's input path. submitJob opens one connection per job, handshakes with the default
 * cluster secret, submits the job and returns the connection and job together in a Submitted. The
 * static helpers use that Submitted to report pre-processing, ask for and receive the result, and
 * find the object path. Every job of one ScriptedHook shares the random session drawn at
 * construction.
 */
#include "support/ScriptedHook.h"

#include "support/ItemStates.h"
#include "support/TempTree.h"
#include "utils/Build/BuildJobItemMSVSCPP.h"
#include "utils/DefaultConfigTexts.h"
#include "utils/Messages/MsgBuildJobProgress.h"
#include "utils/Messages/MsgBuildJobSubmit.h"
#include "utils/Messages/MsgBuildJobSubmitResponse.h"
#include "utils/Messages/MsgBuildJobWaitForResult.h"
#include "utils/Messages/MsgClusterInfo.h"
#include "utils/Messages/MsgClusterInfoResponse.h"

#include <Poco/UUIDGenerator.h>

#include <gtest/gtest.h>

namespace Quarn::TestSupport
{
namespace
{
// The compile item is the one linked after the job's first item. The result is dereferenced
// without a check, so callers rely on that link existing.
Utils::Build::BuildJobItemPtr compileItem(const Utils::Build::BuildJobPtr& job)
{
    return job->getBuildJobItems().front()->getNextBuildJobItem();
}
} // namespace

// The session is a random UUID drawn once per hook. Every job this hook makes carries it, and jobs
// of two hooks never share a session.
ScriptedHook::ScriptedHook(const InstalledTree& installed, unsigned agentPort)
    : tree(installed), port(agentPort),
      session(Poco::UUIDGenerator::defaultGenerator().createRandom().toString())
{
}

Utils::Build::BuildJobPtr ScriptedHook::makeJob(const std::string& source, int seed) const
{
    using Utils::Build::BuildJob;
    // The same work-temp path goes to the constructor and to rederiveItemPaths, so the item paths
    // computed below lie inside this installed tree.
    const std::string workTemp = tree.path("var/opt/Quarn/work-temp/");
    auto job = std::make_shared<BuildJob>(
        session, BuildJob::PRE_PROCESS_AND_COMPILE, source,
        std::vector<std::string>{"/c", "/nologo", "/EHsc", "/Fo\"x64\\Debug\\\\\""}, tree.path("project"),
        workTemp, "VisualStudio.17.Release", "17.0", "x64", "14.38.33130", "10.0.22621.0", "");
    // This runs before the input file is written at the end, so the file goes to the path derived
    // here.
    job->rederiveItemPaths(workTemp, session);
    auto preProcessing = job->getBuildJobItems().front();
    // The job leaves here with its first item Succeeded. submitJob may set that item back to
    // Running for the still-pre-processing case.
    Quarn::TestSupport::setBuildStatus(*preProcessing, Utils::Build::Succeeded);
    auto compile = std::dynamic_pointer_cast<Utils::Build::BuildJobItemMSVSCPP>(compileItem(job));
    // Each key is 39 fixed letters plus the last digit of the seed. Seed 13 gives 39 'a' followed
    // by "3", 40 characters, the same as seed 3. The different letters keep the arguments hash and
    // the file hash apart.
    compile->setClExeArgsHash(std::string(39, 'a') + std::to_string(seed % 10));
    compile->setPreProcFileHash(std::string(39, 'b') + std::to_string(seed % 10));
    // The source text under <tree>/project is copied to the compile item's own input path, where
    // the agent looks for it.
    writeTextFile(compile->getInputFileNamePath(), TempTree::read(tree.path("project/" + source)));
    return job;
}

ScriptedHook::Submitted ScriptedHook::submit(const std::string& source, int seed) const
{
    return submitJob(source, seed, true);
}

ScriptedHook::Submitted ScriptedHook::submitWhilePreProcessing(const std::string& source, int seed) const
{
    return submitJob(source, seed, false);
}

ScriptedHook::Submitted ScriptedHook::submitJob(const std::string& source, int seed, bool preProcessed) const
{
    // Each job gets a connection of its own. Keeping the connection in Submitted lets the later
    // progress and result messages go out on the connection the job was submitted on.
    Submitted submitted{std::make_unique<ProtocolClient>(port), makeJob(source, seed)};
    // The first item is set back to Running before the job is sent, so the agent must wait for
    // reportPreProcessed.
    if (!preProcessed)
        Quarn::TestSupport::setBuildStatus(*submitted.job->getBuildJobItems().front(), Utils::Build::Running);
    // These are EXPECT checks, not ASSERT, so a failed step is recorded but the Submitted is still
    // returned to the caller.
    EXPECT_TRUE(submitted.hook->connect());
    EXPECT_EQ(submitted.hook->handshake(Utils::DEFAULT_CLUSTER_SECRET_KEY, "quarn-cl"), 0);
    Utils::Messages::MsgBuildJobSubmit request;
    request.setBuildJob(submitted.job);
    EXPECT_TRUE(submitted.hook->send(request));
    // Waits up to 20000 ms. A missing response or a non-zero status fails the test, and the source
    // name is added to the failure message.
    auto response = submitted.hook->receiveAs<Utils::Messages::MsgBuildJobSubmitResponse>(20000);
    EXPECT_TRUE(response && response->getStatus() == 0) << source;
    return submitted;
}

bool ScriptedHook::reportPreProcessed(Submitted& submitted)
{
    // The hashes are read back from the compile item, so the progress report carries exactly the
    // keys makeJob set.
    auto compile = std::dynamic_pointer_cast<Utils::Build::BuildJobItemMSVSCPP>(compileItem(submitted.job));
    // The report names the first item's UUID, not the compile item's, with status Succeeded.
    return submitted.hook->send(Utils::Messages::MsgBuildJobProgress(
        submitted.job->getUuid(), submitted.job->getBuildJobItems().front()->getUuid(),
        Utils::Build::Succeeded, compile->getClExeArgsHash(), compile->getPreProcFileHash()));
}

bool ScriptedHook::askForResult(Submitted& submitted)
{
    // The wait request names the compile item's UUID, so the answer is that item's result.
    return submitted.hook->send(Utils::Messages::MsgBuildJobWaitForResult(
        submitted.job->getUuid(), compileItem(submitted.job)->getUuid()));
}

std::unique_ptr<Utils::Messages::MsgBuildJobResult> ScriptedHook::receiveResult(Submitted& submitted,
                                                                                long milliseconds)
{
    return submitted.hook->receiveResult(milliseconds);
}

std::unique_ptr<Utils::Messages::MsgBuildJobResult> ScriptedHook::result(Submitted& submitted)
{
    // Uses receiveResult's default wait. A failed send is recorded, but the receive is still
    // attempted.
    EXPECT_TRUE(askForResult(submitted));
    return receiveResult(submitted);
}

std::string ScriptedHook::objectPath(const Submitted& submitted)
{
    return compileItem(submitted.job)->getOutputFileNamePath();
}

bool agentSeesSchedulerOnline(unsigned agentPort)
{
    // Uses a short connection of its own. Any failed connect, handshake or send returns false
    // rather than failing the test, and the reply is awaited for at most 5000 ms.
    ProtocolClient hook(agentPort);
    if (!hook.connect() || hook.handshake(Utils::DEFAULT_CLUSTER_SECRET_KEY, "quarn-cl") != 0 ||
        !hook.send(Utils::Messages::MsgClusterInfo()))
        return false;
    auto info = hook.receiveAs<Utils::Messages::MsgClusterInfoResponse>(5000);
    return info && info->getSchedulerInfo().isOnline();
}
} // namespace Quarn::TestSupport
